#include "support/fault_file_system.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "base/read_to_end.h"

namespace velmora::testing {
namespace {

using Node = FaultFileSystem::Node;

std::vector<std::string> Parts(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

std::unexpected<Error> Failure(std::string_view operation, const std::string& path,
                               std::string_view reason, ErrorKind kind) {
  return Fail(std::string(operation) + " " + path + ": " + std::string(reason), kind);
}

std::unexpected<Error> Missing(std::string_view operation, const std::string& path) {
  return Failure(operation, path, "No such file or directory", ErrorKind::kNotFound);
}

std::string_view NameOf(FaultFileSystem::Operation operation) {
  using Operation = FaultFileSystem::Operation;
  switch (operation) {
    case Operation::kMakeDirectory:
      return "mkdir";
    case Operation::kRename:
      return "rename";
    case Operation::kRemove:
      return "remove";
    case Operation::kList:
      return "open";
    case Operation::kAttributes:
      return "stat";
    case Operation::kRead:
      return "read";
    case Operation::kOpenFile:
      return "open";
    case Operation::kWrite:
      return "write";
    case Operation::kSync:
      return "fsync";
    case Operation::kClose:
      return "close";
    case Operation::kSyncDirectory:
      return "fsync";
  }
  return "?";
}

// Brings every folder and file reachable through durable entries back to its durable state. A
// node reached by two names (a rename durable in one folder only) is restored once.
void Restore(const std::shared_ptr<Node>& node, std::set<const Node*>& done) {
  if (!done.insert(node.get()).second) return;
  if (!node->is_directory) {
    node->data = node->durable_data;
    return;
  }
  node->entries = node->durable_entries;
  for (auto& [name, child] : node->entries) Restore(child, done);
}

}  // namespace

class FaultFileSystem::File final : public FileSystem::WritableFile {
 public:
  File(FaultFileSystem& owner, std::shared_ptr<Node> node, std::string path) REQUIRES(owner.mutex_)
      : owner_(owner),
        node_(std::move(node)),
        path_(std::move(path)),
        generation_(owner.generation_) {}

  Status Write(std::string_view data, std::size_t* written) override {
    MutexLock lock(owner_.mutex_);
    if (written != nullptr) *written = 0;
    if (Status usable = Usable(Operation::kWrite); !usable) return usable;
    node_->data += data;
    if (written != nullptr) *written = data.size();
    node_->modified = owner_.modified_;
    return {};
  }
  Status Sync() override {
    MutexLock lock(owner_.mutex_);
    if (Status usable = Usable(Operation::kSync); !usable) return usable;
    node_->durable_data = node_->data;
    return {};
  }
  Status Close() override {
    MutexLock lock(owner_.mutex_);
    if (closed_) return {};
    if (Status usable = Usable(Operation::kClose); !usable) return usable;
    closed_ = true;
    return {};
  }

 private:
  Status Usable(Operation operation) REQUIRES(owner_.mutex_) {
    if (Status admitted = owner_.Admit(operation, path_); !admitted) return admitted;
    if (closed_ || generation_ != owner_.generation_) {
      return Failure(NameOf(operation), path_, "Bad file descriptor", ErrorKind::kIo);
    }
    return {};
  }

  FaultFileSystem& owner_;
  std::shared_ptr<Node> node_;
  std::string path_;
  std::uint64_t generation_;
  bool closed_ = false;
};

FaultFileSystem::FaultFileSystem(ZonedTime modified)
    : root_(std::make_shared<Node>()), modified_(modified) {
  root_->is_directory = true;
}

std::shared_ptr<Node> FaultFileSystem::Find(const std::string& path) const {
  std::shared_ptr<Node> node = root_;
  for (const std::string& part : Parts(path)) {
    if (!node->is_directory) return nullptr;
    auto found = node->entries.find(part);
    if (found == node->entries.end()) return nullptr;
    node = found->second;
  }
  return node;
}

std::shared_ptr<Node> FaultFileSystem::Parent(const std::string& path, std::string* name) const {
  std::vector<std::string> parts = Parts(path);
  if (parts.empty()) return nullptr;
  *name = parts.back();
  std::shared_ptr<Node> node = root_;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto found = node->entries.find(parts[i]);
    if (found == node->entries.end() || !found->second->is_directory) return nullptr;
    node = found->second;
  }
  return node;
}

Status FaultFileSystem::Admit(Operation operation, const std::string& path) {
  ++calls_;
  ++calls_of_[operation];
  if (cut_after_ && calls_ > *cut_after_) {
    power_failed_ = true;
    return Failure(NameOf(operation), path, "power cut", ErrorKind::kIo);
  }
  for (Injected& injected : injected_) {
    if (injected.operation == operation && injected.times > 0) {
      --injected.times;
      return Failure(NameOf(operation), path, injected.reason, injected.kind);
    }
  }
  return {};
}

void FaultFileSystem::AddDurableFolder(const std::string& path) {
  MutexLock lock(mutex_);
  std::shared_ptr<Node> node = root_;
  for (const std::string& part : Parts(path)) {
    auto& child = node->entries[part];
    if (!child) {
      child = std::make_shared<Node>();
      child->is_directory = true;
      child->modified = modified_;
    }
    node->durable_entries[part] = child;
    node = child;
  }
}

void FaultFileSystem::AddDurableFile(const std::string& path, const std::string& content) {
  std::string name;
  std::shared_ptr<Node> parent;
  {
    MutexLock lock(mutex_);
    parent = Parent(path, &name);
  }
  if (!parent) {
    const std::size_t slash = path.rfind('/');
    AddDurableFolder(slash == std::string::npos ? "" : path.substr(0, slash));
  }
  MutexLock lock(mutex_);
  parent = Parent(path, &name);
  auto file = std::make_shared<Node>();
  file->data = file->durable_data = content;
  file->modified = modified_;
  parent->entries[name] = file;
  parent->durable_entries[name] = file;
}

std::optional<std::string> FaultFileSystem::Content(const std::string& path) const {
  MutexLock lock(mutex_);
  std::shared_ptr<Node> node = Find(path);
  if (!node || node->is_directory) return std::nullopt;
  return node->data;
}

std::vector<std::string> FaultFileSystem::Names(const std::string& folder) const {
  MutexLock lock(mutex_);
  std::vector<std::string> names;
  if (std::shared_ptr<Node> node = Find(folder); node && node->is_directory) {
    for (const auto& [name, child] : node->entries) names.push_back(name);
  }
  return names;
}

void FaultFileSystem::SetModificationTime(ZonedTime modified) {
  MutexLock lock(mutex_);
  modified_ = modified;
}

void FaultFileSystem::CutPowerAfter(std::size_t calls) {
  MutexLock lock(mutex_);
  cut_after_ = calls_ + calls;
  power_failed_ = false;
}

bool FaultFileSystem::PowerFailed() const {
  MutexLock lock(mutex_);
  return power_failed_;
}

void FaultFileSystem::PowerCut() {
  MutexLock lock(mutex_);
  std::set<const Node*> done;
  Restore(root_, done);
  cut_after_.reset();
  ++generation_;
}

void FaultFileSystem::FailNext(Operation operation, ErrorKind kind, int times, std::string reason) {
  MutexLock lock(mutex_);
  injected_.push_back({operation, kind, times, std::move(reason)});
}

std::size_t FaultFileSystem::Calls() const {
  MutexLock lock(mutex_);
  return calls_;
}

std::size_t FaultFileSystem::Calls(Operation operation) const {
  MutexLock lock(mutex_);
  auto found = calls_of_.find(operation);
  return found == calls_of_.end() ? 0 : found->second;
}

Result<DirCreation> FaultFileSystem::MakeDirectory(const std::string& path, unsigned /*mode*/) {
  MutexLock lock(mutex_);
  if (Status admitted = Admit(Operation::kMakeDirectory, path); !admitted) {
    return std::unexpected(admitted.error());
  }
  std::string name;
  std::shared_ptr<Node> parent = Parent(path, &name);
  if (!parent) return Missing("mkdir", path);
  if (parent->entries.contains(name)) return DirCreation::kAlreadyExists;
  auto folder = std::make_shared<Node>();
  folder->is_directory = true;
  folder->modified = modified_;
  parent->entries.emplace(name, std::move(folder));
  return DirCreation::kCreated;
}

Status FaultFileSystem::RenameReplace(const std::string& from, const std::string& to) {
  MutexLock lock(mutex_);
  const std::string both = from + " " + to;
  if (Status admitted = Admit(Operation::kRename, both); !admitted) return admitted;
  std::string from_name, to_name;
  std::shared_ptr<Node> from_parent = Parent(from, &from_name);
  std::shared_ptr<Node> to_parent = Parent(to, &to_name);
  if (!from_parent || !to_parent || !from_parent->entries.contains(from_name)) {
    return Missing("rename", both);
  }
  std::shared_ptr<Node> moving = from_parent->entries.at(from_name);
  if (auto target = to_parent->entries.find(to_name); target != to_parent->entries.end() &&
                                                      target->second->is_directory &&
                                                      target->second != moving) {
    return Failure("rename", both, "Is a directory", ErrorKind::kIo);
  }
  from_parent->entries.erase(from_name);
  to_parent->entries[to_name] = std::move(moving);
  return {};
}

Status FaultFileSystem::RemoveFile(const std::string& path) {
  MutexLock lock(mutex_);
  if (Status admitted = Admit(Operation::kRemove, path); !admitted) return admitted;
  std::string name;
  std::shared_ptr<Node> parent = Parent(path, &name);
  if (!parent || !parent->entries.contains(name)) return Missing("remove", path);
  if (parent->entries.at(name)->is_directory) {
    return Failure("remove", path, "Is a directory", ErrorKind::kIo);
  }
  parent->entries.erase(name);
  return {};
}

Listing FaultFileSystem::ListDirectory(const std::string& path) {
  MutexLock lock(mutex_);
  if (Status admitted = Admit(Operation::kList, path); !admitted) {
    return std::unexpected(ListingError{admitted.error(), ListingError::Stage::kOpen});
  }
  std::shared_ptr<Node> folder = Find(path);
  if (!folder || !folder->is_directory) {
    return std::unexpected(ListingError{Missing("open", path).error(), ListingError::Stage::kOpen});
  }
  std::vector<DirEntry> entries;
  for (const auto& [name, child] : folder->entries) {
    entries.push_back(DirEntry{name, child->is_directory});
  }
  return entries;
}

Result<FileAttributes> FaultFileSystem::ReadAttributes(const std::string& path) {
  MutexLock lock(mutex_);
  if (Status admitted = Admit(Operation::kAttributes, path); !admitted) {
    return std::unexpected(admitted.error());
  }
  std::shared_ptr<Node> node = Find(path);
  if (!node) return Missing("stat", path);
  FileAttributes attributes;
  attributes.is_directory = node->is_directory;
  attributes.size = static_cast<std::int64_t>(node->data.size());
  attributes.permission_bits = 0666;
  attributes.modification_time = node->modified;
  return attributes;
}

Status FaultFileSystem::ReadWholeFile(const std::string& path, std::string& out) {
  MutexLock lock(mutex_);
  out.clear();
  if (Status admitted = Admit(Operation::kRead, path); !admitted) return admitted;
  std::shared_ptr<Node> node = Find(path);
  if (!node) return Missing("open", path);
  if (node->is_directory) return Failure("read", path, "Is a directory", ErrorKind::kIo);
  // Through the real file systems' own buffer rule, so that the contract tests hold it to the same
  // capacity.
  std::string_view rest = node->data;
  ReadToEnd(out, rest.size(), [&rest](char* data, std::size_t count) -> long long {
    const std::size_t n = std::min(count, rest.size());
    rest.copy(data, n);
    rest.remove_prefix(n);
    return static_cast<long long>(n);
  });
  return {};
}

Result<std::unique_ptr<FileSystem::WritableFile>> FaultFileSystem::OpenFile(
    const std::string& path, OpenMode mode, unsigned /*permission_bits*/) {
  MutexLock lock(mutex_);
  if (Status admitted = Admit(Operation::kOpenFile, path); !admitted) {
    return std::unexpected(admitted.error());
  }
  std::string name;
  std::shared_ptr<Node> parent = Parent(path, &name);
  if (!parent) return Missing("open", path);
  auto existing = parent->entries.find(name);
  if (existing != parent->entries.end()) {
    if (mode == OpenMode::kCreateNew) return Failure("open", path, "File exists", ErrorKind::kIo);
    if (existing->second->is_directory) {
      return Failure("open", path, "Is a directory", ErrorKind::kIo);
    }
    if (mode == OpenMode::kCreateOrTruncate) {
      existing->second->data.clear();
      existing->second->modified = modified_;
    }
    return std::make_unique<File>(*this, existing->second, path);
  }
  if (mode == OpenMode::kAppend) return Missing("open", path);
  auto file = std::make_shared<Node>();
  file->modified = modified_;
  parent->entries.emplace(name, file);
  return std::make_unique<File>(*this, std::move(file), path);
}

Status FaultFileSystem::SyncDirectory(const std::string& path) {
  MutexLock lock(mutex_);
  if (Status admitted = Admit(Operation::kSyncDirectory, path); !admitted) return admitted;
  std::shared_ptr<Node> folder = Find(path);
  if (!folder || !folder->is_directory) return Missing("open", path);
  folder->durable_entries = folder->entries;
  return {};
}

}  // namespace velmora::testing
