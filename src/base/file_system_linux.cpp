// The operating system's file system on Linux (the calls are described in base/file_system.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/read_to_end.h"
#include "base/real_file_system.h"

namespace velmora {
namespace {

ErrorKind KindOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::kNotFound;
    case ENAMETOOLONG:
    case EILSEQ:
      return ErrorKind::kInvalidName;
    default:
      return ErrorKind::kIo;  // nothing on POSIX holds a file against a rename or a removal
  }
}

// "<operation> <path>: <system reason>" for errno, which it leaves as it was.
std::string LastErrorMessage(const std::string& operation, const std::string& path) {
  const int error = errno;
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* reason = strerror_r(error, buffer, sizeof buffer);
  std::string message = operation + " " + path + ": " + reason;
  errno = error;
  return message;
}

std::unexpected<Error> FailErrno(const std::string& operation, const std::string& path) {
  const ErrorKind kind = KindOf(errno);
  return Fail(LastErrorMessage(operation, path), kind);
}

// A NUL byte ends a path at the C-string boundary: "records/\0" would reach the system as
// "records/". Such a path is refused whole, never shortened.
bool HasNul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

std::unexpected<Error> FailNul(const std::string& operation, std::string_view path) {
  std::string shown;
  for (char c : path) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return Fail(operation + " " + shown + ": path contains a NUL byte", ErrorKind::kInvalidName);
}

ZonedTime LocalFromTimespec(std::int64_t seconds, std::int64_t nanos) {
  return LocalTimeAt(seconds, static_cast<std::int32_t>(nanos));
}

// Owners that close a descriptor or a directory stream on every way out, an exception from a
// growing string or vector included.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

class OwnedDir {
 public:
  explicit OwnedDir(DIR* dir) : dir_(dir) {}
  OwnedDir(const OwnedDir&) = delete;
  OwnedDir& operator=(const OwnedDir&) = delete;
  ~OwnedDir() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// A descriptor open for writing, with the path its errors name.
class LinuxFile final : public FileSystem::WritableFile {
 public:
  LinuxFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  LinuxFile(const LinuxFile&) = delete;
  LinuxFile& operator=(const LinuxFile&) = delete;
  ~LinuxFile() override;

  Status Write(std::string_view data, std::size_t* written) override;
  Status Sync() override;
  Status Close() override;

 private:
  int fd_;
  std::string path_;
};

class LinuxFileSystem final : public FileSystem {
 public:
  Result<DirCreation> MakeDirectory(const std::string& path, unsigned mode) override;
  Status RenameReplace(const std::string& from, const std::string& to) override;
  Status RemoveFile(const std::string& path) override;
  Listing ListDirectory(const std::string& path) override;
  Result<FileAttributes> ReadAttributes(const std::string& path) override;
  Status ReadWholeFile(const std::string& path, std::string& out) override;
  Result<std::unique_ptr<WritableFile>> OpenFile(const std::string& path, OpenMode mode,
                                                 unsigned permission_bits) override;
  Status SyncDirectory(const std::string& path) override;
};

}  // namespace

FileSystem& RealFileSystem() {
  // Never destroyed: the log writer, which lives until the process ends, and its pruning thread
  // use it while static objects are being destroyed.
  static auto* const file_system = new LinuxFileSystem();
  return *file_system;
}

Result<DirCreation> LinuxFileSystem::MakeDirectory(const std::string& path, unsigned mode) {
  if (HasNul(path)) return FailNul("mkdir", path);
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return DirCreation::kCreated;
  if (errno == EEXIST) return DirCreation::kAlreadyExists;
  return FailErrno("mkdir", path);
}

Status LinuxFileSystem::RenameReplace(const std::string& from, const std::string& to) {
  if (HasNul(from) || HasNul(to)) return FailNul("rename", from + " " + to);
  if (std::rename(from.c_str(), to.c_str()) == 0) return {};
  return FailErrno("rename", from + " " + to);
}

Status LinuxFileSystem::SyncDirectory(const std::string& path) {
  if (HasNul(path)) return FailNul("fsync", path);
  const OwnedFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return FailErrno("open", path);
  if (::fsync(folder.get()) != 0) return FailErrno("fsync", path);
  return {};
}

Status LinuxFileSystem::RemoveFile(const std::string& path) {
  if (HasNul(path)) return FailNul("remove", path);
  if (::unlink(path.c_str()) == 0) return {};
  return FailErrno("remove", path);
}

Listing LinuxFileSystem::ListDirectory(const std::string& path) {
  const auto failed = [](std::unexpected<Error> error, ListingError::Stage stage) {
    return std::unexpected(ListingError{std::move(error).error(), stage});
  };
  if (HasNul(path)) return failed(FailNul("open", path), ListingError::Stage::kOpen);
  const OwnedDir dir(::opendir(path.c_str()));
  if (dir.get() == nullptr) return failed(FailErrno("open", path), ListingError::Stage::kOpen);
  std::vector<DirEntry> entries;
  errno = 0;
  while (dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat st {};
      is_directory = ::stat((path + "/" + entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(DirEntry{std::string(name), is_directory});
    errno = 0;
  }
  if (errno != 0) return failed(FailErrno("readdir", path), ListingError::Stage::kRead);
  return entries;
}

Result<FileAttributes> LinuxFileSystem::ReadAttributes(const std::string& path) {
  if (HasNul(path)) return FailNul("stat", path);
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    return FailErrno("stat", path);
  }
  FileAttributes attributes;
  attributes.is_directory = S_ISDIR(st.stx_mode);
  attributes.size = static_cast<std::int64_t>(st.stx_size);
  attributes.permission_bits = st.stx_mode & 07777;
  attributes.modification_time = LocalFromTimespec(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
  if (st.stx_mask & STATX_BTIME) {
    attributes.has_creation_time = true;
    attributes.creation_time = LocalFromTimespec(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
  }
  return attributes;
}

Status LinuxFileSystem::ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  if (HasNul(path)) return FailNul("open", path);
  const OwnedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return FailErrno("open", path);
  const int fd = file.get();
  struct stat st {};
  const std::size_t size =
      ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  const bool read = ReadToEnd(out, size, [fd](char* data, std::size_t count) -> long long {
    for (;;) {
      const ssize_t n = ::read(fd, data, count);
      if (n >= 0 || errno != EINTR) return n;
    }
  });
  if (!read) return FailErrno("read", path);
  return {};
}

Result<std::unique_ptr<FileSystem::WritableFile>> LinuxFileSystem::OpenFile(
    const std::string& path, OpenMode mode, unsigned permission_bits) {
  if (HasNul(path)) return FailNul("open", path);
  int flags = O_WRONLY | O_CLOEXEC;
  switch (mode) {
    case OpenMode::kCreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
    case OpenMode::kCreateOrTruncate:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OpenMode::kAppend:
      flags |= O_APPEND;
      break;
  }
  const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(permission_bits));
  if (fd < 0) return FailErrno("open", path);
  return std::make_unique<LinuxFile>(fd, path);
}

// A destructor has nobody to report to: callers that care about the close call Close() themselves.
LinuxFile::~LinuxFile() {
  (void)Close();
}

Status LinuxFile::Write(std::string_view data, std::size_t* written) {
  std::size_t done = 0;
  Status status;
  while (done < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      status = FailErrno("write", path_);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written != nullptr) *written = done;
  return status;
}

Status LinuxFile::Sync() {
  if (::fsync(fd_) != 0) return FailErrno("fsync", path_);
  return {};
}

Status LinuxFile::Close() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return FailErrno("close", path_);
  return {};
}

}  // namespace velmora
