// The one way the service reaches files: every file and folder operation is a call of FileSystem.
// The operating system's is implemented in file_system_linux.cpp and file_system_windows.cpp and
// nowhere else (see base/real_file_system.h); tests put a simulated one in its place to inject
// failures and power cuts that only a real disk or a real Windows would give. Implementations are
// thread-safe.
//
// Paths are UTF-8 (converted to wide strings at the Windows API boundary) and relative to the
// working folder or absolute. Every failure carries an ErrorKind: kNotFound for a missing entry or
// a missing folder on the way, kInvalidName for a path the file system refuses (a NUL byte, which
// is never cut short, a device name, text that is not UTF-8), kBusy for a file that another reader
// or writer holds (Windows), kIo for the rest. The message is "<operation> <path>: <system
// reason>", with no line break.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace velmora {

enum class DirCreation { kCreated, kAlreadyExists };

struct DirEntry {
  std::string name;  // bare name, never "." or ".."
  bool is_directory = false;
};

struct FileAttributes {
  bool is_directory = false;
  std::int64_t size = 0;
  unsigned permission_bits = 0;  // POSIX mode bits; on Windows 0666, or 0444 when read-only
  ZonedTime modification_time;   // last write, local zone
  bool has_creation_time = false;
  ZonedTime creation_time;  // birth time where the file system keeps one, local zone
};

// A listing that failed says whether the folder could not be opened or its entries could not be
// read: both can fail for the same reasons, so the error's kind cannot tell.
struct ListingError {
  enum class Stage { kOpen, kRead };
  Error error;
  Stage stage = Stage::kOpen;
};
using Listing = std::expected<std::vector<DirEntry>, ListingError>;

class FileSystem {
 public:
  // A file open for writing, closed by the destructor. Not inherited by child processes. Writes go
  // straight to the operating system (no user-space buffer), so nothing is lost at _Exit.
  class WritableFile {
   public:
    virtual ~WritableFile() = default;
    // Writes all of `data` unless an error stops it; `written`, when given, receives what was
    // stored.
    virtual Status Write(std::string_view data, std::size_t* written = nullptr) = 0;
    // Flushes what was written to the storage device.
    virtual Status Sync() = 0;
    virtual Status Close() = 0;
  };

  // kCreateNew fails when the file exists; kAppend fails when it does not.
  enum class OpenMode { kCreateNew, kCreateOrTruncate, kAppend };

  virtual ~FileSystem() = default;

  // Creates one folder level with permission bits `mode` (ignored on Windows). An existing entry
  // of that name, folder or not, is reported as kAlreadyExists.
  virtual Result<DirCreation> MakeDirectory(const std::string& path, unsigned mode) = 0;
  // Renames within one volume, replacing an existing target file. On Windows the rename writes
  // through: it returns once the move is on the disk.
  virtual Status RenameReplace(const std::string& from, const std::string& to) = 0;
  // Removes one file.
  virtual Status RemoveFile(const std::string& path) = 0;
  // The entries of a folder in the file system's own order.
  virtual Listing ListDirectory(const std::string& path) = 0;
  // Attributes of `path`, following symbolic links.
  virtual Result<FileAttributes> ReadAttributes(const std::string& path) = 0;
  // Reads a whole file into `out`. Its capacity is reused when the file fits; otherwise it ends
  // at the file's size (base/read_to_end.h), not at a growth step above it. The file is opened so
  // that others may rename or remove it meanwhile, and it is closed before returning.
  virtual Status ReadWholeFile(const std::string& path, std::string& out) = 0;
  // Opens `path` for writing; permission bits apply to a file this creates (ignored on Windows).
  virtual Result<std::unique_ptr<WritableFile>> OpenFile(const std::string& path, OpenMode mode,
                                                         unsigned permission_bits) = 0;
  // Makes the entries of the folder `path` durable: names made, renamed or removed in it survive
  // a power cut once this returns. A synced file is not enough; its name lives in its folder. On
  // Windows, where a folder flush is a best effort beside write-through renames, a volume's refusal
  // of the flush is reported as kNotSupported. Callers go through DurableFolders
  // (base/durable_folders.h), which keeps the order and the rules of these syncs and counts a
  // refusal as done.
  virtual Status SyncDirectory(const std::string& path) = 0;
};

// Forwards every call to another file system: a wrapper that watches or changes a few calls
// derives from it and overrides only those.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& target) : target_(target) {}

  Result<DirCreation> MakeDirectory(const std::string& path, unsigned mode) override {
    return target_.MakeDirectory(path, mode);
  }
  Status RenameReplace(const std::string& from, const std::string& to) override {
    return target_.RenameReplace(from, to);
  }
  Status RemoveFile(const std::string& path) override { return target_.RemoveFile(path); }
  Listing ListDirectory(const std::string& path) override { return target_.ListDirectory(path); }
  Result<FileAttributes> ReadAttributes(const std::string& path) override {
    return target_.ReadAttributes(path);
  }
  Status ReadWholeFile(const std::string& path, std::string& out) override {
    return target_.ReadWholeFile(path, out);
  }
  Result<std::unique_ptr<WritableFile>> OpenFile(const std::string& path, OpenMode mode,
                                                 unsigned permission_bits) override {
    return target_.OpenFile(path, mode, permission_bits);
  }
  Status SyncDirectory(const std::string& path) override { return target_.SyncDirectory(path); }

 private:
  FileSystem& target_;
};

}  // namespace velmora
