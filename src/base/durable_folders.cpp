#include "base/durable_folders.h"

#include <atomic>
#include <thread>

#include "base/log.h"

namespace velmora {
namespace {

// Once per process: on a volume that refuses folder flushes every sync would say so again.
void ReportRefusedFlush(const Error& refusal) {
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true)) {
    Logf("Folder flush refused, relying on write-through renames: %v", refusal);
  }
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

DurableFolders::DurableFolders(FileSystem& file_system) : file_system_(file_system) {}

Status DurableFolders::SyncOne(const std::string& path) {
  Status synced = file_system_.SyncDirectory(path);
  if (!synced && synced.error().kind == ErrorKind::kNotSupported) {
    ReportRefusedFlush(synced.error());
    return {};
  }
  return synced;
}

Status DurableFolders::SyncAfterReceiversLocked(const std::string& path) {
  bool path_synced = false;
  for (auto receiver = unsynced_receivers_.begin(); receiver != unsynced_receivers_.end();) {
    Status synced = SyncOne(*receiver);
    // A receiver removed meanwhile holds nothing to protect any more.
    if (!synced && synced.error().kind != ErrorKind::kNotFound) return synced;
    path_synced = path_synced || *receiver == path;
    receiver = unsynced_receivers_.erase(receiver);
  }
  return path_synced ? Status{} : SyncOne(path);
}

Status DurableFolders::RenameLocked(const std::string& from, const std::string& to) {
  Status renamed = file_system_.RenameReplace(from, to);
  if (renamed) {
    std::string receiver = FolderOf(to);
    if (receiver != FolderOf(from)) unsynced_receivers_.insert(std::move(receiver));
  }
  return renamed;
}

Status DurableFolders::MakeFolder(const std::string& path, const std::string& parent,
                                  unsigned mode) {
  auto made = file_system_.MakeDirectory(path, mode);
  if (!made) return std::unexpected(made.error());
  {
    std::lock_guard lock(made_durable_mutex_);
    if (*made == platform::DirCreation::kCreated) {
      made_durable_.erase(path);  // made again after someone removed it
    } else if (made_durable_.contains(path)) {
      return {};
    }
  }
  {
    std::lock_guard order(order_);
    if (Status synced = SyncAfterReceiversLocked(parent); !synced) return synced;
  }
  std::lock_guard lock(made_durable_mutex_);
  made_durable_.insert(path);
  return {};
}

Status DurableFolders::Move(const std::string& from, const std::string& to,
                            std::chrono::milliseconds busy_retry_limit, MoveStep* failed_at) {
  if (failed_at != nullptr) *failed_at = MoveStep::kRename;
  std::unique_lock order(order_);
  Status renamed = RenameLocked(from, to);
  // Nothing changed while the target is held, so the others need not wait for the pauses.
  for (auto delay = std::chrono::milliseconds(2);
       !renamed && renamed.error().kind == ErrorKind::kBusy && delay <= busy_retry_limit;
       delay *= 2) {
    order.unlock();
    std::this_thread::sleep_for(delay);
    order.lock();
    renamed = RenameLocked(from, to);
  }
  if (!renamed) return renamed;
  if (failed_at != nullptr) *failed_at = MoveStep::kSync;
  return SyncAfterReceiversLocked(FolderOf(from));
}

Status DurableFolders::Batch::Move(const std::string& from, const std::string& to) {
  std::lock_guard order(folders_.order_);
  Status renamed = folders_.RenameLocked(from, to);
  if (renamed) sources_.insert(FolderOf(from));
  return renamed;
}

Status DurableFolders::Batch::Commit() {
  std::lock_guard order(folders_.order_);
  for (const std::string& source : sources_) {
    if (Status synced = folders_.SyncAfterReceiversLocked(source); !synced) return synced;
  }
  sources_.clear();
  return {};
}

}  // namespace velmora
