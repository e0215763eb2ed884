#include "service/signal_document_cache.h"

#include <cassert>
#include <utility>

namespace velmora {
namespace {

// What a document costs in memory: its buffer, not only the text in it.
std::size_t BytesOf(const std::string& document) {
  return document.capacity();
}

}  // namespace

SignalDocumentCache::Document SignalDocumentCache::Find(std::uint64_t key) {
  MutexLock lock(mutex_);
  auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  recency_.splice(recency_.begin(), recency_, found->second);
  return found->second->document;
}

void SignalDocumentCache::Insert(std::uint64_t key, Document document) {
  const std::size_t bytes = BytesOf(*document);
  // Dropped documents are released once the lock is left: the last holder frees a large buffer.
  Recency dropped;
  MutexLock lock(mutex_);
  if (auto found = index_.find(key); found != index_.end()) MoveOut(found->second, dropped);
  if (bytes > limits_.bytes || limits_.entries == 0) return;
  while (!recency_.empty() &&
         (bytes_ + bytes > limits_.bytes || recency_.size() + 1 > limits_.entries)) {
    MoveOut(std::prev(recency_.end()), dropped);
  }
  recency_.push_front(Entry{key, std::move(document), bytes});
  index_.emplace(key, recency_.begin());
  bytes_ += bytes;
  assert(bytes_ <= limits_.bytes && recency_.size() <= limits_.entries);
  assert(index_.size() == recency_.size());
}

void SignalDocumentCache::Erase(std::uint64_t key) {
  Recency dropped;
  MutexLock lock(mutex_);
  if (auto found = index_.find(key); found != index_.end()) MoveOut(found->second, dropped);
}

void SignalDocumentCache::MoveOut(Recency::iterator entry, Recency& dropped) {
  bytes_ -= entry->bytes;
  index_.erase(entry->key);
  dropped.splice(dropped.end(), recency_, entry);
}

std::size_t SignalDocumentCache::bytes() const {
  MutexLock lock(mutex_);
  return bytes_;
}

std::size_t SignalDocumentCache::entries() const {
  MutexLock lock(mutex_);
  return recency_.size();
}

}  // namespace velmora
