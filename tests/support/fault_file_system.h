// A simulated file system in memory that forgets, at a power cut, everything that was never made
// durable: file contents not synced, and folder entries (new names, renames, removals) of folders
// not synced. Each file and folder keeps its current state, which every call sees, and its durable
// state, which a power cut brings back. Files are objects that names refer to, so a rename made
// durable in one folder but not in the other leaves both names (as a journal may).
//
// Every call of the FileSystem interface, the writable files' calls included, is counted. After
// CutPowerAfter(n), the first n calls run and every later one fails with "power cut" and changes
// nothing, as if the machine had died then; PowerCut() then drops what was not durable and lets
// calls through again, like a restart. FailNext() injects an error of a given kind into the next
// calls of one operation, for the failures only a real disk or Windows gives (a full disk, a file
// held by another program).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/mutex.h"
#include "base/time.h"

namespace velmora::testing {

class FaultFileSystem final : public FileSystem {
 public:
  enum class Operation {
    kMakeDirectory,
    kRename,
    kRemove,
    kList,
    kAttributes,
    kRead,
    kOpenFile,
    kWrite,
    kSync,
    kClose,
    kSyncDirectory,
  };

  // An empty root folder; `modified` stamps every file written from then on.
  explicit FaultFileSystem(ZonedTime modified);

  // Set-up and inspection, outside the count: made durable at once; read from the current state.
  void AddDurableFolder(const std::string& path);
  void AddDurableFile(const std::string& path, const std::string& content);
  std::optional<std::string> Content(const std::string& path) const;
  std::vector<std::string> Names(const std::string& folder) const;
  void SetModificationTime(ZonedTime modified);

  void CutPowerAfter(std::size_t calls);
  // Whether a call was refused since CutPowerAfter: false means everything ran.
  bool PowerFailed() const;
  void PowerCut();
  // `reason` ends the error's message, where a real system puts its own words.
  void FailNext(Operation operation, ErrorKind kind, int times = 1,
                std::string reason = "injected failure");
  std::size_t Calls() const;
  // The calls of one operation, refused ones included.
  std::size_t Calls(Operation operation) const;

  Result<DirCreation> MakeDirectory(const std::string& path, unsigned mode) override;
  Status RenameReplace(const std::string& from, const std::string& to) override;
  Status RemoveFile(const std::string& path) override;
  Listing ListDirectory(const std::string& path) override;
  Result<FileAttributes> ReadAttributes(const std::string& path) override;
  Status ReadWholeFile(const std::string& path, std::string& out) override;
  Result<std::unique_ptr<WritableFile>> OpenFile(const std::string& path, OpenMode mode,
                                                 unsigned permission_bits) override;
  Status SyncDirectory(const std::string& path) override;

  struct Node {
    bool is_directory = false;
    std::string data;                                              // a file's current content
    std::string durable_data;                                      // what a power cut leaves of it
    std::map<std::string, std::shared_ptr<Node>> entries;          // a folder's current entries
    std::map<std::string, std::shared_ptr<Node>> durable_entries;  // what a power cut leaves
    ZonedTime modified;
  };

 private:
  class File;
  struct Injected {
    Operation operation;
    ErrorKind kind;
    int times;
    std::string reason;
  };

  // Counts the call and says whether it may run.
  Status Admit(Operation operation, const std::string& path) REQUIRES(mutex_);
  std::shared_ptr<Node> Find(const std::string& path) const REQUIRES(mutex_);
  // The folder that holds `path` and the last part of it; null when that folder is missing.
  std::shared_ptr<Node> Parent(const std::string& path, std::string* name) const REQUIRES(mutex_);

  // Guards the members below and every Node reached from root_ (the nodes' own fields are not
  // annotated: they are reached through shared pointers that open files hold too).
  mutable Mutex mutex_;
  std::shared_ptr<Node> root_ GUARDED_BY(mutex_);
  ZonedTime modified_ GUARDED_BY(mutex_);
  std::size_t calls_ GUARDED_BY(mutex_) = 0;
  std::map<Operation, std::size_t> calls_of_ GUARDED_BY(mutex_);
  std::optional<std::size_t> cut_after_ GUARDED_BY(mutex_);
  bool power_failed_ GUARDED_BY(mutex_) = false;
  // A power cut makes files opened before it useless.
  std::uint64_t generation_ GUARDED_BY(mutex_) = 0;
  std::vector<Injected> injected_ GUARDED_BY(mutex_);
};

}  // namespace velmora::testing
