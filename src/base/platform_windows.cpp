#include <malloc.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "base/device_name.h"
#include "base/local_zone_override_windows.h"
#include "base/platform.h"
#include "base/wide_path_windows.h"

namespace velmora::platform {
namespace {

// FILETIME counts 100 ns intervals since 1601-01-01T00:00:00Z; this many of them lie before 1970.
constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000;
constexpr std::int64_t kTicksPerSecond = 10'000'000;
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

HANDLE AsHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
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

}  // namespace

std::string LastErrorMessage(const std::string& operation, const std::string& path) {
  const DWORD error = ::GetLastError();
  std::string reason = SystemErrorText(error);
  if (reason.empty()) reason = "error " + std::to_string(error);
  std::string message = operation + " ";
  for (char c : path) {
    if (c == '\0') {
      message += "\\0";  // a refused path with a NUL byte in it; the message must stay text
    } else {
      message += c;
    }
  }
  message += ": " + reason;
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

Status SyncDirectory(const std::string& path) {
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

Status RemoveFile(const std::string& path) {
  std::wstring wide;
  if (!Widen(path, wide)) return FailLastError("remove", path);
  if (::DeleteFileW(wide.c_str())) return {};
  return FailLastError("remove", path);
}

Result<std::vector<DirEntry>> ListDirectory(const std::string& path, ListingStage* failed_at) {
  if (failed_at != nullptr) *failed_at = ListingStage::kOpen;
  std::wstring pattern;
  if (!Widen(path, pattern)) return FailLastError("open", path);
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
    return FailLastError("open", path);
  }
  if (failed_at != nullptr) *failed_at = ListingStage::kRead;
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back(DirEntry{NarrowText({name.data(), name.size()}),
                               (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (::FindNextFileW(find.get(), &data));
  if (::GetLastError() != ERROR_NO_MORE_FILES) return FailLastError("readdir", path);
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

Status ReadWholeFile(const std::string& path, std::string& out) {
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
  // One byte more than the file's size, so the read that meets the end needs no further room.
  if (::GetFileSizeEx(file, &size) && size.QuadPart > 0) {
    out.reserve(static_cast<std::size_t>(size.QuadPart) + 1);
  }
  for (;;) {
    const std::size_t old_size = out.size();
    if (out.capacity() - old_size < 4096) {
      out.reserve(std::max<std::size_t>(2 * out.capacity(), 65536));
    }
    const std::size_t spare = out.capacity() - old_size;
    const DWORD want = static_cast<DWORD>(spare < kMaxIoChunk ? spare : kMaxIoChunk);
    DWORD got = 0;
    bool ok = false;
    // Reads straight into the spare capacity without filling it first.
    out.resize_and_overwrite(old_size + want, [&](char* data, std::size_t) {
      ok = ::ReadFile(file, data + old_size, want, &got, nullptr);
      return old_size + (ok ? got : 0);
    });
    if (!ok) return FailLastError("read", path);
    if (got == 0) break;
  }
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

// A destructor has nobody to report to: callers that care about the close call Close() themselves.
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

void RetainFreedMemory() {
  // The Windows heap keeps freed blocks for reuse by itself.
}

void ReturnFreedMemory() {
  // The C runtime's heap decommits what it holds free; a failure only keeps that memory.
  (void)::_heapmin();
}

void RaiseOpenFileLimit() {
  // Sockets are not counted against a per-process descriptor limit on Windows.
}

void LowerThreadPriority() {
  const HANDLE thread = ::GetCurrentThread();
  // A thread already running lower stays there.
  if (::GetThreadPriority(thread) > THREAD_PRIORITY_BELOW_NORMAL) {
    (void)::SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL);
  }
}

bool ThreadPriorityIsLowered() {
  return ::GetThreadPriority(::GetCurrentThread()) < THREAD_PRIORITY_NORMAL;
}

namespace {

// A zone that a test put in place of Windows' own; null while the service runs.
std::atomic<LocalOffsetFunction> local_zone_override{nullptr};
// Where the zone's settings are read; a test may put its own reader in place.
std::atomic<ZoneInformationReader> zone_information_reader{::GetDynamicTimeZoneInformation};

// Windows' zone settings and the rules of the years asked for, read from the registry once: a
// listing converts two file times per file. The settings are read again when the service is told
// the time changed, and at most once a minute otherwise (a zone changed in the settings app sends
// a service nothing); the years' rules go when the settings differ.
class ZoneRulesCache {
 public:
  // The rules of `year`; false when Windows has no zone to give.
  bool RulesFor(WORD year, TIME_ZONE_INFORMATION& rules, bool& daylight_disabled) {
    std::lock_guard lock(mutex_);
    const ULONGLONG now = ::GetTickCount64();
    if (!loaded_ || now - loaded_at_ >= kRecheckMs) {
      DYNAMIC_TIME_ZONE_INFORMATION zone{};
      if (zone_information_reader.load()(&zone) == TIME_ZONE_ID_INVALID) return false;
      if (!loaded_ || !SameSettings(zone, zone_)) years_.clear();
      zone_ = zone;
      loaded_ = true;
      loaded_at_ = now;
    }
    daylight_disabled = zone_.DynamicDaylightTimeDisabled != FALSE;
    for (const auto& [cached_year, cached] : years_) {
      if (cached_year == year) {
        rules = cached;
        return true;
      }
    }
    rules = TIME_ZONE_INFORMATION{};
    if (!::GetTimeZoneInformationForYear(year, &zone_, &rules)) {
      // A zone without per-year rules in the registry: its current rules hold for every year.
      rules.Bias = zone_.Bias;
      rules.StandardDate = zone_.StandardDate;
      rules.StandardBias = zone_.StandardBias;
      rules.DaylightDate = zone_.DaylightDate;
      rules.DaylightBias = zone_.DaylightBias;
    }
    // A listing touches a handful of years; a bound keeps odd file times from growing it.
    if (years_.size() >= kMaxYears) years_.clear();
    years_.emplace_back(year, rules);
    return true;
  }

  void Forget() {
    std::lock_guard lock(mutex_);
    loaded_ = false;
    years_.clear();
  }

 private:
  static constexpr ULONGLONG kRecheckMs = 60'000;
  static constexpr std::size_t kMaxYears = 64;

  static bool SameSettings(const DYNAMIC_TIME_ZONE_INFORMATION& a,
                           const DYNAMIC_TIME_ZONE_INFORMATION& b) {
    return std::wcsncmp(a.TimeZoneKeyName, b.TimeZoneKeyName, std::size(a.TimeZoneKeyName)) == 0 &&
           a.DynamicDaylightTimeDisabled == b.DynamicDaylightTimeDisabled && a.Bias == b.Bias &&
           a.StandardBias == b.StandardBias && a.DaylightBias == b.DaylightBias &&
           std::memcmp(&a.StandardDate, &b.StandardDate, sizeof a.StandardDate) == 0 &&
           std::memcmp(&a.DaylightDate, &b.DaylightDate, sizeof a.DaylightDate) == 0;
  }

  std::mutex mutex_;
  bool loaded_ = false;
  ULONGLONG loaded_at_ = 0;
  DYNAMIC_TIME_ZONE_INFORMATION zone_{};
  std::vector<std::pair<WORD, TIME_ZONE_INFORMATION>> years_;
};

ZoneRulesCache zone_rules;

// Windows' own zone with the rules of the year concerned (GetTimeZoneInformationForYear), not the
// C runtime's: that follows a TZ variable when one is set and then applies US daylight-saving
// dates to any zone. SystemTimeToTzSpecificLocalTimeEx would pick the year's rules by itself, but
// Wine 8 only stubs it. SYSTEMTIME covers the years 1601 to 30827; instants outside get the offset
// of the nearest covered day.
std::int32_t WindowsZoneOffset(std::int64_t unix_seconds) {
  constexpr std::int64_t kFileTimeEpochSeconds = kFileTimeUnixEpoch / kTicksPerSecond;
  constexpr std::int64_t kEarliest = -kFileTimeEpochSeconds + 2 * 86400;
  constexpr std::int64_t kLatest = 910670342400;  // 30827-12-30T00:00:00Z
  const std::int64_t clamped = std::clamp(unix_seconds, kEarliest, kLatest);
  const auto to_file_time = [](std::int64_t seconds) {
    const auto ticks =
        static_cast<std::uint64_t>((seconds + kFileTimeEpochSeconds) * kTicksPerSecond);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  };
  const auto seconds_of = [](const FILETIME& time) {
    const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / kTicksPerSecond) - kFileTimeEpochSeconds;
  };
  const FILETIME utc_file_time = to_file_time(clamped);
  SYSTEMTIME utc{};
  if (!::FileTimeToSystemTime(&utc_file_time, &utc)) return 0;
  TIME_ZONE_INFORMATION rules{};
  bool daylight_disabled = false;
  if (!zone_rules.RulesFor(utc.wYear, rules, daylight_disabled)) return 0;
  // "Adjust for daylight saving time automatically" turned off: standard time all year.
  if (daylight_disabled) return -(rules.Bias + rules.StandardBias) * 60;
  SYSTEMTIME local{};
  if (!::SystemTimeToTzSpecificLocalTime(&rules, &utc, &local)) return 0;
  FILETIME local_file_time{};
  if (!::SystemTimeToFileTime(&local, &local_file_time)) return 0;
  return static_cast<std::int32_t>(seconds_of(local_file_time) - clamped);
}

}  // namespace

LocalOffsetFunction OverrideLocalZone(LocalOffsetFunction offset) {
  return local_zone_override.exchange(offset);
}

ZoneInformationReader OverrideZoneInformationReader(ZoneInformationReader reader) {
  const ZoneInformationReader previous = zone_information_reader.exchange(
      reader != nullptr ? reader : ::GetDynamicTimeZoneInformation);
  zone_rules.Forget();
  return previous;
}

void ForgetLocalZoneRules() {
  zone_rules.Forget();
}

std::int32_t LocalUtcOffset(std::int64_t unix_seconds) {
  if (const LocalOffsetFunction offset = local_zone_override.load()) return offset(unix_seconds);
  return WindowsZoneOffset(unix_seconds);
}

std::int64_t LocalMidnight(std::int64_t year, int month, int day) {
  // Found from the offsets themselves, so that it agrees with LocalUtcOffset. Every zone lies
  // within 14 hours of UTC, so the instants 14 hours either side of the calendar reading taken
  // as UTC have the offsets before and after any change that day.
  const std::int64_t reading = DaysFromCivil(year, month, day) * 86400;
  constexpr std::int64_t kWidestOffset = 14 * 3600;
  const std::int32_t before = LocalUtcOffset(reading - kWidestOffset);
  const std::int32_t after = LocalUtcOffset(reading + kWidestOffset);
  // Midnight exists under one of the two offsets (twice when clocks go back over it: the earlier).
  std::int64_t best = 0;
  bool found = false;
  for (const std::int32_t offset : {before, after}) {
    const std::int64_t candidate = reading - offset;
    if (LocalUtcOffset(candidate) == offset && (!found || candidate < best)) {
      best = candidate;
      found = true;
    }
  }
  if (found) return best;
  // Clocks went forward over midnight: the day begins at the change, the first instant whose
  // local reading is not before midnight.
  std::int64_t low = reading - std::max(before, after);
  std::int64_t high = reading - std::min(before, after);
  while (low < high) {
    const std::int64_t middle = low + (high - low) / 2;
    if (middle + LocalUtcOffset(middle) >= reading) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

Result<std::wstring> WidePath(const std::string& path) {
  std::wstring wide;
  if (!Widen(path, wide)) return FailLastError("convert", path);
  return wide;
}

std::string NarrowText(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
  }
  return out;
}

std::string SystemErrorText(unsigned long code) {
  wchar_t buffer[512];
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) --length;
  return NarrowText({buffer, length});
}

}  // namespace velmora::platform
