// The operating system's file system on Windows (the calls are described in base/file_system.h).
#include <windows.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "base/device_name.h"
#include "base/file_time_windows.h"
#include "base/read_to_end.h"
#include "base/real_file_system.h"
#include "base/wide_path_windows.h"

namespace velmora {
namespace {

using platform::kFileTimeUnixEpoch;
using platform::kTicksPerSecond;
using platform::LastErrorMessage;
using platform::NarrowText;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kMaxIoChunk = 1u << 30;

ErrorKind KindOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ErrorKind::kNotFound;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_NO_UNICODE_TRANSLATION:
      return ErrorKind::kInvalidName;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return ErrorKind::kBusy;
    default:
      return ErrorKind::kIo;
  }
}

std::unexpected<Error> FailLastError(const std::string& operation, const std::string& path,
                                     ErrorKind kind) {
  std::string message = LastErrorMessage(operation, path);
  return Fail(std::move(message), kind);
}

std::unexpected<Error> FailLastError(const std::string& operation, const std::string& path) {
  return FailLastError(operation, path, KindOf(::GetLastError()));
}

// The UTF-8 path as the wide string that the W functions take. Text that is not UTF-8, a NUL byte
// (which would end the path early: "records/\0" is "records/") and device names fail with the
// thread's last error set, so callers report them like any other failure.
bool Widen(const std::string& path, std::wstring& out) {
  out.clear();
  if (path.empty()) {
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (path.find('\0') != std::string::npos) {
    ::SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (IsWindowsDeviceName(std::string_view(path).substr(start, end - start))) {
      ::SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    start = end + 1;
  }
  if (path.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  const int length = static_cast<int>(path.size());
  const int size =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, nullptr, 0);
  if (size <= 0) return false;  // ERROR_NO_UNICODE_TRANSLATION
  out.resize(static_cast<std::size_t>(size));
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, out.data(), size);
  return true;
}

ZonedTime LocalFromFileTime(const FILETIME& time) {
  const std::uint64_t count =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  const std::int64_t ticks = static_cast<std::int64_t>(count) - kFileTimeUnixEpoch;
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {  // instants before 1970 round towards the past, like timespec
    rest += kTicksPerSecond;
    --seconds;
  }
  return LocalTimeAt(seconds, static_cast<std::int32_t>(rest * 100));
}

// Owners that close a file or a directory search on every way out, an exception from a growing
// string or vector included.
template <BOOL(WINAPI* close)(HANDLE)>
class Owned {
 public:
  explicit Owned(HANDLE handle) : handle_(handle) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (handle_ != INVALID_HANDLE_VALUE) close(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};
using OwnedHandle = Owned<&::CloseHandle>;
using OwnedFind = Owned<&::FindClose>;

// How a folder flush failed. Flushing a folder is not a documented use of FlushFileBuffers (its
// documentation speaks of files and volumes), so a volume may refuse it for what it is, and that
// refusal is reported as kNotSupported, which callers count as done (renames write through):
// - ERROR_INVALID_FUNCTION: the file system does not implement the request for a folder (the
//   Win32 form of STATUS_INVALID_DEVICE_REQUEST);
// - ERROR_NOT_SUPPORTED: the file system or the redirector declines the request outright;
// - ERROR_ACCESS_DENIED: the flush needs a handle open for writing, and a folder open for writing
//   needs rights (attributes, extended attributes) that the account need not hold to add files.
// Anything else (a failing disk, a vanished folder) is what it is everywhere.
ErrorKind FolderFlushKindOf(DWORD error) {
  switch (error) {
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_ACCESS_DENIED:
      return ErrorKind::kNotSupported;
    default:
      return KindOf(error);
  }
}

// A file handle open for writing, with the path its errors name.
class WindowsFile final : public FileSystem::WritableFile {
 public:
  WindowsFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  WindowsFile(const WindowsFile&) = delete;
  WindowsFile& operator=(const WindowsFile&) = delete;
  ~WindowsFile() override;

  Status Write(std::string_view data, std::size_t* written) override;
  Status Sync() override;
  Status Close() override;

 private:
  HANDLE handle_;
  std::string path_;
};

class WindowsFileSystem final : public FileSystem {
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
  static auto* const file_system = new WindowsFileSystem();
  return *file_system;
}

Result<DirCreation> WindowsFileSystem::MakeDirectory(const std::string& path, unsigned /*mode*/) {
  std::wstring wide;
  if (!Widen(path, wide)) return FailLastError("mkdir", path);
  if (::CreateDirectoryW(wide.c_str(), nullptr)) return DirCreation::kCreated;
  switch (::GetLastError()) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
      return DirCreation::kAlreadyExists;
    default:
      return FailLastError("mkdir", path);
  }
}

Status WindowsFileSystem::RenameReplace(const std::string& from, const std::string& to) {
  std::wstring wide_from, wide_to;
  if (!Widen(from, wide_from) || !Widen(to, wide_to))
    return FailLastError("rename", from + " " + to);
  // No MOVEFILE_COPY_ALLOWED: a move to another volume fails instead of copying. Write-through:
  // the move is on the disk when this returns, so a power cut cannot undo an answered upload.
  if (::MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  const DWORD error = ::GetLastError();
  ErrorKind kind = KindOf(error);
  if (error == ERROR_ACCESS_DENIED) {
    // Windows also answers "access denied" while another reader or writer holds the target (or a
    // removal of it is pending): that passes. A folder or a read-only file in the way does not.
    const DWORD target = ::GetFileAttributesW(wide_to.c_str());
    const bool held = target == INVALID_FILE_ATTRIBUTES ||
                      (target & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
    if (held) kind = ErrorKind::kBusy;
    ::SetLastError(error);
  }
  return FailLastError("rename", from + " " + to, kind);
}

Status WindowsFileSystem::SyncDirectory(const std::string& path) {
  std::wstring wide;
  if (!Widen(path, wide)) return FailLastError("fsync", path);
  // FlushFileBuffers on a folder handle (opened with backup semantics, and for writing, which the
  // flush requires) commits the folder's pending metadata where the volume accepts it. Only a best
  // effort: the durability that Windows documents is the write-through rename (RenameReplace).
  const OwnedHandle folder(::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (folder.get() == INVALID_HANDLE_VALUE) {
    return FailLastError("open", path, FolderFlushKindOf(::GetLastError()));
  }
  if (!::FlushFileBuffers(folder.get())) {
    return FailLastError("fsync", path, FolderFlushKindOf(::GetLastError()));
  }
  return {};
}

Status WindowsFileSystem::RemoveFile(const std::string& path) {
  std::wstring wide;
  if (!Widen(path, wide)) return FailLastError("remove", path);
  if (::DeleteFileW(wide.c_str())) return {};
  return FailLastError("remove", path);
}

Listing WindowsFileSystem::ListDirectory(const std::string& path) {
  const auto failed = [](std::unexpected<Error> error, ListingError::Stage stage) {
    return std::unexpected(ListingError{std::move(error).error(), stage});
  };
  std::wstring pattern;
  if (!Widen(path, pattern)) return failed(FailLastError("open", path), ListingError::Stage::kOpen);
  if (pattern.back() != L'/' && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data;
  const OwnedFind find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                          FindExSearchNameMatch, nullptr,
                                          FIND_FIRST_EX_LARGE_FETCH));
  std::vector<DirEntry> entries;
  if (find.get() == INVALID_HANDLE_VALUE) {
    // A folder without any entry (a drive's root can be one) answers "not found" for the pattern.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
      std::wstring folder = pattern.substr(0, pattern.size() - 1);
      const DWORD attributes = ::GetFileAttributesW(folder.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return entries;
      }
      ::SetLastError(ERROR_PATH_NOT_FOUND);
    }
    return failed(FailLastError("open", path), ListingError::Stage::kOpen);
  }
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back(DirEntry{NarrowText({name.data(), name.size()}),
                               (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (::FindNextFileW(find.get(), &data));
  if (::GetLastError() != ERROR_NO_MORE_FILES) {
    return failed(FailLastError("readdir", path), ListingError::Stage::kRead);
  }
  return entries;
}

Result<FileAttributes> WindowsFileSystem::ReadAttributes(const std::string& path) {
  std::wstring wide;
  if (!Widen(path, wide)) return FailLastError("stat", path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    return FailLastError("stat", path);
  }
  DWORD attributes = data.dwFileAttributes;
  FILETIME creation = data.ftCreationTime;
  FILETIME last_write = data.ftLastWriteTime;
  std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A symbolic link or junction: the attributes above are the link's own; follow it to its
    // target.
    const OwnedHandle file(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return FailLastError("stat", path);
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(file.get(), &info)) return FailLastError("stat", path);
    attributes = info.dwFileAttributes;
    creation = info.ftCreationTime;
    last_write = info.ftLastWriteTime;
    size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  FileAttributes result;
  result.is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  result.size = result.is_directory ? 0 : static_cast<std::int64_t>(size);
  result.permission_bits = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  result.modification_time = LocalFromFileTime(last_write);
  result.has_creation_time = true;
  result.creation_time = LocalFromFileTime(creation);
  return result;
}

Status WindowsFileSystem::ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  std::wstring wide;
  if (!Widen(path, wide)) return FailLastError("open", path);
  // Full sharing: a rename or removal of the file meanwhile must not fail because of this reader.
  const OwnedHandle owned(
      ::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  const HANDLE file = owned.get();
  if (file == INVALID_HANDLE_VALUE) return FailLastError("open", path);
  LARGE_INTEGER size;
  const std::size_t expected = ::GetFileSizeEx(file, &size) && size.QuadPart > 0
                                   ? static_cast<std::size_t>(size.QuadPart)
                                   : 0;
  DWORD read_error = ERROR_SUCCESS;
  const bool read = ReadToEnd(out, expected, [&](char* data, std::size_t count) -> long long {
    const DWORD want = static_cast<DWORD>(count < kMaxIoChunk ? count : kMaxIoChunk);
    DWORD got = 0;
    if (!::ReadFile(file, data, want, &got, nullptr)) {
      read_error = ::GetLastError();
      return -1;
    }
    return got;
  });
  if (!read) {
    // The buffer's growth between the failed read and here may have touched the thread's error.
    ::SetLastError(read_error);
    return FailLastError("read", path);
  }
  return {};
}

Result<std::unique_ptr<FileSystem::WritableFile>> WindowsFileSystem::OpenFile(
    const std::string& path, OpenMode mode, unsigned /*permission_bits*/) {
  std::wstring wide;
  if (!Widen(path, wide)) return FailLastError("open", path);
  DWORD access = GENERIC_WRITE;
  DWORD disposition = CREATE_NEW;
  switch (mode) {
    case OpenMode::kCreateNew:
      disposition = CREATE_NEW;
      break;
    case OpenMode::kCreateOrTruncate:
      disposition = CREATE_ALWAYS;
      break;
    case OpenMode::kAppend:
      // Without FILE_WRITE_DATA every write goes to the current end of the file.
      access = FILE_APPEND_DATA | SYNCHRONIZE;
      disposition = OPEN_EXISTING;
      break;
  }
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof security;
  security.bInheritHandle = FALSE;
  HANDLE file = ::CreateFileW(wide.c_str(), access, kShareAll, &security, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FailLastError("open", path);
  return std::make_unique<WindowsFile>(file, path);
}

// A destructor has nobody to report to: callers that care about the close call Close() themselves.
WindowsFile::~WindowsFile() {
  (void)Close();
}

Status WindowsFile::Write(std::string_view data, std::size_t* written) {
  std::size_t done = 0;
  Status status;
  while (done < data.size()) {
    const std::size_t rest = data.size() - done;
    const DWORD want = static_cast<DWORD>(rest < kMaxIoChunk ? rest : kMaxIoChunk);
    DWORD n = 0;
    if (!::WriteFile(handle_, data.data() + done, want, &n, nullptr)) {
      status = FailLastError("write", path_);
      break;
    }
    done += n;
  }
  if (written != nullptr) *written = done;
  return status;
}

Status WindowsFile::Sync() {
  if (!::FlushFileBuffers(handle_)) return FailLastError("fsync", path_);
  return {};
}

Status WindowsFile::Close() {
  if (handle_ == INVALID_HANDLE_VALUE) return {};
  const HANDLE file = std::exchange(handle_, INVALID_HANDLE_VALUE);
  if (!::CloseHandle(file)) return FailLastError("close", path_);
  return {};
}

namespace platform {

Result<std::wstring> WidePath(const std::string& path) {
  std::wstring wide;
  if (!Widen(path, wide)) return FailLastError("convert", path);
  return wide;
}

}  // namespace platform
}  // namespace velmora
