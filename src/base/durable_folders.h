// Where a change to a folder's entries becomes durable, for every caller: a new folder, a file
// put in place or moved. A name lives in its folder, so the folder whose entries changed is synced
// before anyone is told of the change; a folder made by anyone (another request, an earlier run)
// counts as durable only once its parent was synced after it was made.
//
// A folder flush that the system refuses for what it is (ErrorKind::kNotSupported: Windows, where
// flushing a folder is not a documented call and some volumes refuse it) counts as done, and the
// first refusal in the process is logged with its reason: there the rename writes through, which
// is what makes it durable. Any other failure of a sync fails the operation.
//
// Moves between folders keep one order whoever syncs: the folder that received a file is synced
// before the folder that lost it, so a power cut leaves the file in both, never in neither. A
// folder that lost files is therefore synced only after every folder that received them, even
// when the one syncing it is another request (an upload syncing records/ while a listing archives).
// Thread-safe.
#pragma once

#include <chrono>
#include <expected>
#include <set>
#include <string>
#include <unordered_set>

#include "base/error.h"
#include "base/file_system.h"
#include "base/mutex.h"

namespace velmora {

class DurableFolders {
 public:
  explicit DurableFolders(FileSystem& file_system);

  // Makes the folder `path` (one level, in the folder `parent`) unless it exists, and makes its
  // name durable: `parent` is synced unless this object saw that done after the folder was made.
  Status MakeFolder(const std::string& path, const std::string& parent, unsigned mode);

  // A move that failed says whether the rename itself failed (nothing changed) or the sync (the
  // rename stands).
  struct MoveError {
    enum class Step { kRename, kSync };
    Error error;
    Step step = Step::kRename;
  };

  // Renames `from` over `to` and makes the change durable before returning: `to`'s folder, then
  // `from`'s when it is another. A target that another program holds (kBusy, Windows) is tried
  // again with growing pauses for up to `busy_retry_limit`.
  std::expected<void, MoveError> Move(
      const std::string& from, const std::string& to,
      std::chrono::milliseconds busy_retry_limit = std::chrono::milliseconds(0));

  // Many moves whose syncs wait for Commit: each folder that received files is synced once, then
  // each folder that lost files. Until Commit returns, a power cut may undo the batch's moves
  // (each file is then where it was, or in both places, never in neither); tell no one of them
  // before. A batch not committed is made durable by the next sync of its sources by anyone.
  class Batch {
   public:
    explicit Batch(DurableFolders& folders) : folders_(folders) {}
    // Renames `from` over `to`; nothing is synced yet.
    Status Move(const std::string& from, const std::string& to);
    // Syncs the folders the batch's moves changed; the first failure stops it and is returned.
    Status Commit();

   private:
    DurableFolders& folders_;
    std::set<std::string> sources_;
  };

 private:
  // Renames; a rename between folders is made with order_ held exclusively and notes `to`'s folder
  // as received-but-not-synced.
  Status Rename(const std::string& from, const std::string& to) EXCLUDES(order_);
  // Syncs every folder that received files and is not synced yet, then `path`, with order_ held
  // shared: syncs run side by side, and no rename between folders lands among them.
  Status SyncAfterReceivers(const std::string& path) EXCLUDES(order_);
  // SyncDirectory, with a refusal of the flush counted as done.
  Status SyncOne(const std::string& path);

  FileSystem& file_system_;
  // Exclusive across each rename between folders and the note of its receiver; shared across each
  // sync. A sync of a folder that lost a file thus never runs between that rename and the sync
  // of the folder that received it.
  //
  // The lock order: order_, then receivers_mutex_ under it; made_durable_mutex_ is held alone.
  // A sync may write a log line under order_. Callers may hold their own locks above these (the
  // record service's listing lock), never the other way round.
  SharedMutex order_ ACQUIRED_BEFORE(receivers_mutex_);
  Mutex receivers_mutex_;
  // Folders that received files by a rename and were not synced since; added to only with order_
  // held exclusively.
  std::set<std::string> unsynced_receivers_ GUARDED_BY(receivers_mutex_);
  Mutex made_durable_mutex_;
  // Folders whose parent was synced after them.
  std::unordered_set<std::string> made_durable_ GUARDED_BY(made_durable_mutex_);
};

// The folder that holds `path`: what comes before its last '/', or "." when there is none.
std::string FolderOf(const std::string& path);

}  // namespace velmora
