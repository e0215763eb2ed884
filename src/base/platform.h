// The few operating-system calls that differ between Windows and Linux. Paths are UTF-8 (converted
// to wide strings at the Windows API boundary) and relative to the working folder or absolute.
// Implementations live in platform_linux.cpp and platform_windows.cpp and nowhere else.
//
// Every failure carries an ErrorKind: kNotFound for a missing entry or a missing folder on the way,
// kInvalidName for a path the file system refuses (a NUL byte, which is never cut short, a device
// name, text that is not UTF-8), kBusy for a file that another reader or writer holds (Windows),
// kIo for the rest. The message is "<operation> <path>: <system reason>", with no line break.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace velmora::platform {

enum class DirCreation { kCreated, kAlreadyExists };

// Creates one folder level with permission bits `mode` (ignored on Windows). An existing entry of
// that name, folder or not, is reported as kAlreadyExists.
Result<DirCreation> MakeDirectory(const std::string& path, unsigned mode);

// Renames within one volume, replacing an existing target file. On Windows the rename writes
// through: it returns once the move is on the disk.
Status RenameReplace(const std::string& from, const std::string& to);

// Makes the entries of a folder durable: the names made, renamed or removed in it survive a power
// cut once this returns. A synced file is not enough; its name lives in its folder. On Windows,
// where a folder flush is a best effort beside write-through renames, a volume's refusal of the
// flush is reported as kNotSupported (DurableFolders counts it as done).
Status SyncDirectory(const std::string& path);

// Removes one file.
Status RemoveFile(const std::string& path);

struct DirEntry {
  std::string name;  // bare name, never "." or ".."
  bool is_directory = false;
};

enum class ListingStage { kOpen, kRead };

// The entries of a folder in the file system's own order. On failure `failed_at`, when given,
// tells whether the folder could not be opened or its entries could not be read: both can fail
// for the same reasons, so the error's kind cannot tell.
Result<std::vector<DirEntry>> ListDirectory(const std::string& path,
                                            ListingStage* failed_at = nullptr);

struct FileAttributes {
  bool is_directory = false;
  std::int64_t size = 0;
  unsigned permission_bits = 0;  // POSIX mode bits; on Windows 0666, or 0444 when read-only
  ZonedTime modification_time;   // last write, local zone
  bool has_creation_time = false;
  ZonedTime creation_time;  // birth time where the file system keeps one, local zone
};

// Attributes of `path`, following symbolic links.
Result<FileAttributes> ReadAttributes(const std::string& path);

// Reads a whole file into `out` (its capacity is reused). The file is opened so that others may
// rename or remove it meanwhile, and it is closed before returning.
Status ReadWholeFile(const std::string& path, std::string& out);

// A file open for writing, closed by the destructor. Not inherited by child processes. Writes go
// straight to the operating system (no user-space buffer), so nothing is lost at _Exit.
class WritableFile {
 public:
  enum class Mode { kCreateNew, kCreateOrTruncate, kAppend };
  // kCreateNew fails when the file exists; kAppend fails when it does not.
  static Result<WritableFile> Open(const std::string& path, Mode mode, unsigned permission_bits);

  WritableFile(WritableFile&& other) noexcept
      : handle_(std::exchange(other.handle_, kInvalid)), path_(std::move(other.path_)) {}
  WritableFile& operator=(WritableFile&& other) noexcept {
    if (this != &other) {
      (void)Close();  // as in the destructor: a caller that cares closes first
      handle_ = std::exchange(other.handle_, kInvalid);
      path_ = std::move(other.path_);
    }
    return *this;
  }
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  ~WritableFile();

  // Writes all of `data` unless an error stops it; `written` receives what was stored.
  Status Write(std::string_view data, std::size_t* written = nullptr);
  // Flushes what was written to the storage device.
  Status Sync();
  Status Close();
  bool is_open() const { return handle_ != kInvalid; }

 private:
  static constexpr std::intptr_t kInvalid = -1;
  WritableFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_ = kInvalid;  // fd on POSIX, HANDLE on Windows
  std::string path_;
};

// Lets the memory allocator keep memory that records and requests gave back, up to a bound,
// instead of handing it to the kernel at once: fresh pages cost a fault each (about 2.7 ms per MiB
// here), and the next document would pay for them again. Threads share one heap per core, so what
// is kept does not grow with the number of threads. Called once at start-up. What is kept goes
// back through ReturnFreedMemory.
void RetainFreedMemory();

// Gives the memory that the allocator holds free back to the system, in every heap, beyond what
// RetainFreedMemory lets a heap keep at its top. Without it, what lies free between blocks still
// in use stays with its heap for good. Takes each heap's lock in turn: for a moment when the
// service is idle (see IdleMemoryReturn), off the serving threads.
void ReturnFreedMemory();

// Raises this process's limit of open files to the most it may have, so that the number of
// concurrent connections is not capped at the usual default of 1024. Called once at start-up.
void RaiseOpenFileLimit();

// Lowers the calling thread's scheduling priority one step below normal, so that the threads
// serving sockets run first when the CPU is short. For threads doing blocking or processor-bound
// work: the blocking pool's, and the helpers a listing parses with. Each such thread calls it
// itself, as Windows starts every thread at normal priority whatever its parent's. Failing only
// costs latency, so nothing is reported.
void LowerThreadPriority();

// Whether the calling thread runs below normal priority. For tests.
bool ThreadPriorityIsLowered();

// Offset of the local zone from UTC, in seconds, at the given instant.
std::int32_t LocalUtcOffset(std::int64_t unix_seconds);

// Forgets what is kept of the local zone's rules, so that the next conversion reads them again. The
// service calls it when told that the time or the zone changed; Windows reads the settings again
// by itself at most a minute after a change.
void ForgetLocalZoneRules();

// The instant of 00:00:00 local time on the given local date (if the zone skips that hour, the
// first existing moment of the day).
std::int64_t LocalMidnight(std::int64_t year, int month, int day);

// "<operation> <path>: <system reason>" for the last error of the calling thread.
std::string LastErrorMessage(const std::string& operation, const std::string& path);

}  // namespace velmora::platform
