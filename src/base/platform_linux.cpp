#include <dirent.h>
#include <malloc.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/parallel_for.h"
#include "base/platform.h"

namespace velmora::platform {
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

}  // namespace

std::string LastErrorMessage(const std::string& operation, const std::string& path) {
  const int error = errno;
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* reason = strerror_r(error, buffer, sizeof buffer);
  std::string message = operation + " " + path + ": " + reason;
  errno = error;
  return message;
}

Result<DirCreation> MakeDirectory(const std::string& path, unsigned mode) {
  if (HasNul(path)) return FailNul("mkdir", path);
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return DirCreation::kCreated;
  if (errno == EEXIST) return DirCreation::kAlreadyExists;
  return FailErrno("mkdir", path);
}

Status RenameReplace(const std::string& from, const std::string& to) {
  if (HasNul(from) || HasNul(to)) return FailNul("rename", from + " " + to);
  if (std::rename(from.c_str(), to.c_str()) == 0) return {};
  return FailErrno("rename", from + " " + to);
}

Status SyncDirectory(const std::string& path) {
  if (HasNul(path)) return FailNul("fsync", path);
  const OwnedFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return FailErrno("open", path);
  if (::fsync(folder.get()) != 0) return FailErrno("fsync", path);
  return {};
}

Status RemoveFile(const std::string& path) {
  if (HasNul(path)) return FailNul("remove", path);
  if (::unlink(path.c_str()) == 0) return {};
  return FailErrno("remove", path);
}

Result<std::vector<DirEntry>> ListDirectory(const std::string& path, ListingStage* failed_at) {
  if (failed_at != nullptr) *failed_at = ListingStage::kOpen;
  if (HasNul(path)) return FailNul("open", path);
  const OwnedDir dir(::opendir(path.c_str()));
  if (dir.get() == nullptr) return FailErrno("open", path);
  if (failed_at != nullptr) *failed_at = ListingStage::kRead;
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
  if (errno != 0) return FailErrno("readdir", path);
  return entries;
}

Result<FileAttributes> ReadAttributes(const std::string& path) {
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

Status ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  if (HasNul(path)) return FailNul("open", path);
  const OwnedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return FailErrno("open", path);
  const int fd = file.get();
  struct stat st {};
  // One byte more than the file's size, so the read that meets the end needs no further room.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size) + 1);
  for (;;) {
    const std::size_t old_size = out.size();
    if (out.capacity() - old_size < 4096) out.reserve(std::max<std::size_t>(2 * out.capacity(), 65536));
    ssize_t n = 0;
    // Reads straight into the spare capacity without filling it first.
    out.resize_and_overwrite(out.capacity(), [&](char* data, std::size_t capacity) {
      n = ::read(fd, data + old_size, capacity - old_size);
      return old_size + (n > 0 ? static_cast<std::size_t>(n) : 0);
    });
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno("read", path);
    }
  }
  return {};
}

Result<WritableFile> WritableFile::Open(const std::string& path, Mode mode, unsigned permission_bits) {
  if (HasNul(path)) return FailNul("open", path);
  int flags = O_WRONLY | O_CLOEXEC;
  switch (mode) {
    case Mode::kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case Mode::kCreateOrTruncate: flags |= O_CREAT | O_TRUNC; break;
    case Mode::kAppend: flags |= O_APPEND; break;
  }
  const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(permission_bits));
  if (fd < 0) return FailErrno("open", path);
  return WritableFile(fd, path);
}

// A destructor has nobody to report to: callers that care about the close call Close() themselves.
WritableFile::~WritableFile() { (void)Close(); }

Status WritableFile::Write(std::string_view data, std::size_t* written) {
  std::size_t done = 0;
  Status status;
  while (done < data.size()) {
    const ssize_t n = ::write(static_cast<int>(handle_), data.data() + done, data.size() - done);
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

Status WritableFile::Sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return FailErrno("fsync", path_);
  return {};
}

Status WritableFile::Close() {
  if (handle_ == kInvalid) return {};
  const int fd = static_cast<int>(std::exchange(handle_, kInvalid));
  if (::close(fd) != 0) return FailErrno("close", path_);
  return {};
}

void RetainFreedMemory() {
  // Sample arrays of a long recording are a few hundred KiB each: below the mmap threshold they
  // come from the heap, not from fresh mappings. Larger blocks (the bodies and file contents of
  // long recordings) use mmap and go back to the kernel when freed: kept, a burst of such uploads
  // would leave a body's size in every thread heap, as a heap's free top is given back only past
  // the trim threshold. Each heap keeps up to that threshold at its top for the next document;
  // ReturnFreedMemory gives back the rest once the service is idle.
  constexpr int kMmapThreshold = 1 << 20;
  constexpr int kTrimThreshold = 2 << 20;
  ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  // glibc gives threads up to eight heaps (arenas) per core, and each keeps what its threads
  // freed: with the blocking pool's threads each in a heap of its own, 200 polling front ends took
  // the peak from 0.6 to 1.5 GB. One heap per core still lets every running thread allocate
  // without waiting for another.
  ::mallopt(M_ARENA_MAX, static_cast<int>(ProcessorCount()));
}

void ReturnFreedMemory() {
  // Returns the pages of every free block that lies between blocks in use, in every heap; what
  // is free at a heap's top is already bounded by the trim threshold.
  (void)::malloc_trim(0);
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);  // without it the usual limit stays: fewer connections
}

namespace {
// The nice value of a lowered thread: +5 gives it about a third of the CPU share of a normal one
// when both want it.
constexpr int kLoweredNice = 5;
}  // namespace

void LowerThreadPriority() {
  // On Linux the nice value is per thread (and inherited by the threads it starts). A thread that
  // already runs lower stays there.
  const auto thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, thread);
  if (errno == 0 && nice >= kLoweredNice) return;
  (void)::setpriority(PRIO_PROCESS, thread, kLoweredNice);
}

bool ThreadPriorityIsLowered() {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  return errno == 0 && nice > 0;
}

void ForgetLocalZoneRules() {
  // The C library reads the zone file again when asked to.
  ::tzset();
}

std::int32_t LocalUtcOffset(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

std::int64_t LocalMidnight(std::int64_t year, int month, int day) {
  std::tm local{};
  local.tm_year = static_cast<int>(year - 1900);
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local));
}

}  // namespace velmora::platform
