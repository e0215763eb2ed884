// The file-system calls that the record service makes, behind an object: the service runs on the
// real file system (RealFileSystem, which forwards to platform::), and tests put a simulated one in
// its place to inject failures and power cuts that only a real disk or a real Windows would give.
// Paths, errors and their kinds are those of base/platform.h. Implementations are thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/platform.h"

namespace velmora {

class FileSystem {
 public:
  // A new file open for writing; a file not closed explicitly is closed by the destructor.
  class WritableFile {
   public:
    virtual ~WritableFile() = default;
    virtual Status Write(std::string_view data) = 0;
    // Flushes what was written to the storage device.
    virtual Status Sync() = 0;
    virtual Status Close() = 0;
  };

  virtual ~FileSystem() = default;

  virtual Result<platform::DirCreation> MakeDirectory(const std::string& path, unsigned mode) = 0;
  virtual Status RenameReplace(const std::string& from, const std::string& to) = 0;
  virtual Status RemoveFile(const std::string& path) = 0;
  virtual Result<std::vector<platform::DirEntry>> ListDirectory(
      const std::string& path, platform::ListingStage* failed_at = nullptr) = 0;
  virtual Result<platform::FileAttributes> ReadAttributes(const std::string& path) = 0;
  virtual Status ReadWholeFile(const std::string& path, std::string& out) = 0;
  // Creates `path` for writing; fails when it exists.
  virtual Result<std::unique_ptr<WritableFile>> CreateNewFile(const std::string& path,
                                                              unsigned permission_bits) = 0;
  // Makes the entries of the folder `path` durable: names made, renamed or removed in it survive
  // a power cut once this returns. A system that refuses to flush folders answers kNotSupported.
  // Callers go through DurableFolders (base/durable_folders.h), which keeps the order and the
  // rules of these syncs.
  virtual Status SyncDirectory(const std::string& path) = 0;
};

// The operating system's file system, shared by everything that does not inject another.
FileSystem& RealFileSystem();

// Forwards every call to another file system: a wrapper that watches or changes a few calls
// derives from it and overrides only those.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& target = RealFileSystem()) : target_(target) {}

  Result<platform::DirCreation> MakeDirectory(const std::string& path, unsigned mode) override {
    return target_.MakeDirectory(path, mode);
  }
  Status RenameReplace(const std::string& from, const std::string& to) override {
    return target_.RenameReplace(from, to);
  }
  Status RemoveFile(const std::string& path) override { return target_.RemoveFile(path); }
  Result<std::vector<platform::DirEntry>> ListDirectory(
      const std::string& path, platform::ListingStage* failed_at) override {
    return target_.ListDirectory(path, failed_at);
  }
  Result<platform::FileAttributes> ReadAttributes(const std::string& path) override {
    return target_.ReadAttributes(path);
  }
  Status ReadWholeFile(const std::string& path, std::string& out) override {
    return target_.ReadWholeFile(path, out);
  }
  Result<std::unique_ptr<WritableFile>> CreateNewFile(const std::string& path,
                                                      unsigned permission_bits) override {
    return target_.CreateNewFile(path, permission_bits);
  }
  Status SyncDirectory(const std::string& path) override { return target_.SyncDirectory(path); }

 private:
  FileSystem& target_;
};

}  // namespace velmora
