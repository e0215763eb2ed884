#include <windows.h>

#include <algorithm>
#include <ctime>
#include <cwchar>
#include <iterator>
#include <limits>

#include "base/platform.h"

namespace velmora::platform {
namespace {

// FILETIME counts 100 ns intervals since 1601-01-01T00:00:00Z; this many of them lie before 1970.
constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000;
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kMaxIoChunk = 1u << 30;

bool IsNotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::unexpected<Error> FailLastError(const std::string& operation, const std::string& path) {
  const DWORD error = ::GetLastError();
  std::string message = LastErrorMessage(operation, path);
  return Fail(std::move(message), IsNotFound(error));
}

std::string Narrow(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                          nullptr);
  }
  return out;
}

// Whether one path component names a DOS device. Opening "NUL.xml" or "com1.txt" reaches the device
// and not a file, so such names are refused before any file API sees them.
bool IsDeviceName(std::wstring_view component) {
  const std::size_t dot = component.find(L'.');
  std::wstring_view stem = component.substr(0, dot);
  while (!stem.empty() && (stem.back() == L' ' || stem.back() == L':')) stem.remove_suffix(1);
  auto upper = [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; };
  auto is = [&](std::wstring_view name) {
    if (stem.size() < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (upper(stem[i]) != name[i]) return false;
    }
    return true;
  };
  if (stem.size() == 3) return is(L"CON") || is(L"PRN") || is(L"AUX") || is(L"NUL");
  if (stem.size() == 6 && is(L"CONIN$")) return true;
  if (stem.size() == 7 && is(L"CONOUT$")) return true;
  if (stem.size() == 4 && (is(L"COM") || is(L"LPT"))) {
    const wchar_t digit = stem[3];
    return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
           digit == L'\u00B3';
  }
  return false;
}

// The UTF-8 path as the wide string that the W functions take. Text that is not UTF-8 and device
// names fail with the thread's last error set, so callers report them like any other failure.
bool Widen(const std::string& path, std::wstring& out) {
  out.clear();
  if (path.empty()) {
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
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
  std::size_t start = 0;
  while (start <= out.size()) {
    std::size_t end = out.find_first_of(L"/\\", start);
    if (end == std::wstring::npos) end = out.size();
    if (IsDeviceName(std::wstring_view(out).substr(start, end - start))) {
      ::SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    start = end + 1;
  }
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

HANDLE AsHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

std::string LastErrorMessage(const std::string& operation, const std::string& path) {
  const DWORD error = ::GetLastError();
  wchar_t buffer[512];
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) --length;
  std::string reason = length > 0 ? Narrow(buffer, length) : "error " + std::to_string(error);
  std::string message = operation + " " + path + ": " + reason;
  ::SetLastError(error);
  return message;
}

Result<DirCreation> MakeDirectory(const std::string& path, unsigned /*mode*/) {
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

Status RenameReplace(const std::string& from, const std::string& to) {
  std::wstring wide_from, wide_to;
  if (!Widen(from, wide_from) || !Widen(to, wide_to))
    return FailLastError("rename", from + " " + to);
  // No MOVEFILE_COPY_ALLOWED: a move to another volume fails instead of copying.
  if (::MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
  return FailLastError("rename", from + " " + to);
}

Status RemoveFile(const std::string& path) {
  std::wstring wide;
  if (!Widen(path, wide)) return FailLastError("remove", path);
  if (::DeleteFileW(wide.c_str())) return {};
  return FailLastError("remove", path);
}

Result<std::vector<DirEntry>> ListDirectory(const std::string& path) {
  std::wstring pattern;
  if (!Widen(path, pattern)) return FailLastError("open", path);
  if (pattern.back() != L'/' && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<DirEntry> entries;
  if (find == INVALID_HANDLE_VALUE) {
    // A folder without any entry (a drive's root can be one) answers "not found" for the pattern.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
      std::wstring folder = pattern.substr(0, pattern.size() - 1);
      const DWORD attributes = ::GetFileAttributesW(folder.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return entries;
      }
      ::SetLastError(ERROR_PATH_NOT_FOUND);
    }
    return FailLastError("open", path);
  }
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back(DirEntry{Narrow(name.data(), name.size()),
                               (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (::FindNextFileW(find, &data));
  if (::GetLastError() != ERROR_NO_MORE_FILES) {
    auto failure = FailLastError("readdir", path);
    ::FindClose(find);
    return failure;
  }
  ::FindClose(find);
  return entries;
}

Result<FileAttributes> ReadAttributes(const std::string& path) {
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
    HANDLE file = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FailLastError("stat", path);
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = ::GetFileInformationByHandle(file, &info);
    if (!ok) {
      auto failure = FailLastError("stat", path);
      ::CloseHandle(file);
      return failure;
    }
    ::CloseHandle(file);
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

Status ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  std::wstring wide;
  if (!Widen(path, wide)) return FailLastError("open", path);
  // Full sharing: a rename or removal of the file meanwhile must not fail because of this reader.
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FailLastError("open", path);
  LARGE_INTEGER size;
  if (::GetFileSizeEx(file, &size) && size.QuadPart > 0) {
    out.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  char chunk[65536];
  for (;;) {
    // Read straight into the string's spare capacity when it has room, else through `chunk`.
    const std::size_t spare = out.capacity() - out.size();
    DWORD got = 0;
    bool ok;
    if (spare >= 4096) {
      const std::size_t old_size = out.size();
      const DWORD want = static_cast<DWORD>(spare < kMaxIoChunk ? spare : kMaxIoChunk);
      out.resize(old_size + want);
      ok = ::ReadFile(file, out.data() + old_size, want, &got, nullptr);
      out.resize(old_size + (ok ? got : 0));
    } else {
      ok = ::ReadFile(file, chunk, sizeof chunk, &got, nullptr);
      if (ok) out.append(chunk, got);
    }
    if (!ok) {
      auto failure = FailLastError("read", path);
      ::CloseHandle(file);
      return failure;
    }
    if (got == 0) break;
  }
  ::CloseHandle(file);
  return {};
}

Result<WritableFile> WritableFile::Open(const std::string& path, Mode mode,
                                        unsigned /*permission_bits*/) {
  std::wstring wide;
  if (!Widen(path, wide)) return FailLastError("open", path);
  DWORD access = GENERIC_WRITE;
  DWORD disposition = CREATE_NEW;
  switch (mode) {
    case Mode::kCreateNew:
      disposition = CREATE_NEW;
      break;
    case Mode::kCreateOrTruncate:
      disposition = CREATE_ALWAYS;
      break;
    case Mode::kAppend:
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
  return WritableFile(reinterpret_cast<std::intptr_t>(file), path);
}

WritableFile::~WritableFile() {
  (void)Close();
}

Status WritableFile::Write(std::string_view data, std::size_t* written) {
  std::size_t done = 0;
  Status status;
  while (done < data.size()) {
    const std::size_t rest = data.size() - done;
    const DWORD want = static_cast<DWORD>(rest < kMaxIoChunk ? rest : kMaxIoChunk);
    DWORD n = 0;
    if (!::WriteFile(AsHandle(handle_), data.data() + done, want, &n, nullptr)) {
      status = FailLastError("write", path_);
      break;
    }
    done += n;
  }
  if (written != nullptr) *written = done;
  return status;
}

Status WritableFile::Sync() {
  if (!::FlushFileBuffers(AsHandle(handle_))) return FailLastError("fsync", path_);
  return {};
}

Status WritableFile::Close() {
  if (handle_ == kInvalid) return {};
  const HANDLE file = AsHandle(std::exchange(handle_, kInvalid));
  if (!::CloseHandle(file)) return FailLastError("close", path_);
  return {};
}

// The C runtime's local zone, so that TZ applies as it does for the C library on POSIX. msvcrt's
// strftime("%z") gives a zone name, so the offset is the difference between the local calendar
// reading and the same reading taken as UTC. The runtime covers 1970 to 3000 only; outside that
// the nearest covered day's offset is used (a pre-1970 file time still gets the zone's offset).
void RetainFreedMemory() {
  // The Windows heap keeps freed blocks for reuse by itself.
}

void RaiseOpenFileLimit() {
  // Sockets are not counted against a per-process descriptor limit on Windows.
}

std::int32_t LocalUtcOffset(std::int64_t unix_seconds) {
  constexpr std::int64_t kEarliest = 86400;
  constexpr std::int64_t kLatest = 32535215999 - 86400;  // 3000-12-30T23:59:59Z
  const __time64_t t = static_cast<__time64_t>(std::clamp(unix_seconds, kEarliest, kLatest));
  std::tm local{};
  if (::_localtime64_s(&local, &t) != 0) return 0;
  const __time64_t as_utc = ::_mkgmtime64(&local);
  if (as_utc == -1) return 0;
  return static_cast<std::int32_t>(as_utc - t);
}

std::int64_t LocalMidnight(std::int64_t year, int month, int day) {
  std::tm local{};
  local.tm_year = static_cast<int>(year - 1900);
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(::_mktime64(&local));
}

}  // namespace velmora::platform
