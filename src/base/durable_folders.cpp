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

Status DurableFolders::SyncAfterReceivers(const std::string& path) {
  ReaderMutexLock order(order_);
  std::set<std::string> receivers;
  {
    MutexLock lock(receivers_mutex_);
    receivers = unsynced_receivers_;
  }
  // Another sync may be syncing the same receivers now: each is forgotten only once synced.
  for (const std::string& receiver : receivers) {
    Status synced = SyncOne(receiver);
    // A receiver removed meanwhile holds nothing to protect any more.
    if (!synced && synced.error().kind != ErrorKind::kNotFound) return synced;
    MutexLock lock(receivers_mutex_);
    unsynced_receivers_.erase(receiver);
  }
  return receivers.contains(path) ? Status{} : SyncOne(path);
}

Status DurableFolders::Rename(const std::string& from, const std::string& to) {
  std::string receiver = FolderOf(to);
  // Within one folder nothing needs ordering: its next sync makes the rename durable whole.
  if (receiver == FolderOf(from)) return file_system_.RenameReplace(from, to);
  WriterMutexLock order(order_);
  Status renamed = file_system_.RenameReplace(from, to);
  if (renamed) {
    MutexLock lock(receivers_mutex_);
    unsynced_receivers_.insert(std::move(receiver));
  }
  return renamed;
}

Status DurableFolders::MakeFolder(const std::string& path, const std::string& parent,
                                  unsigned mode) {
  auto made = file_system_.MakeDirectory(path, mode);
  if (!made) return std::unexpected(made.error());
  {
    MutexLock lock(made_durable_mutex_);
    if (*made == DirCreation::kCreated) {
      made_durable_.erase(path);  // made again after someone removed it
    } else if (made_durable_.contains(path)) {
      return {};
    }
  }
  if (Status synced = SyncAfterReceivers(parent); !synced) return synced;
  MutexLock lock(made_durable_mutex_);
  made_durable_.insert(path);
  return {};
}

std::expected<void, DurableFolders::MoveError> DurableFolders::Move(
    const std::string& from, const std::string& to, std::chrono::milliseconds busy_retry_limit) {
  Status renamed = Rename(from, to);
  // A target held by another program changes nothing; its holds last milliseconds.
  for (auto delay = std::chrono::milliseconds(2);
       !renamed && renamed.error().kind == ErrorKind::kBusy && delay <= busy_retry_limit;
       delay *= 2) {
    std::this_thread::sleep_for(delay);
    renamed = Rename(from, to);
  }
  if (!renamed) return std::unexpected(MoveError{renamed.error(), MoveError::Step::kRename});
  if (Status synced = SyncAfterReceivers(FolderOf(from)); !synced) {
    return std::unexpected(MoveError{synced.error(), MoveError::Step::kSync});
  }
  return {};
}

Status DurableFolders::Batch::Move(const std::string& from, const std::string& to) {
  Status renamed = folders_.Rename(from, to);
  if (renamed) sources_.insert(FolderOf(from));
  return renamed;
}

Status DurableFolders::Batch::Commit() {
  for (const std::string& source : sources_) {
    if (Status synced = folders_.SyncAfterReceivers(source); !synced) return synced;
  }
  sources_.clear();
  return {};
}

}  // namespace velmora
