// The encoded signal documents kept between requests: a cache bounded by the bytes it holds and
// by its number of entries, which drops the least recently used document first. Recency is what
// predicts the next request here: the front end asks again for the record on the screen and the
// few a clinician goes back to, while how often a record was asked for earlier in the day says
// little. A dropped document costs one encoding from the record's samples when asked for again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/mutex.h"

namespace velmora {

class SignalDocumentCache {
 public:
  using Document = std::shared_ptr<const std::string>;

  struct Limits {
    // About twenty typical documents (10 s at 500 Hz, 372 kB each): the records a clinician goes
    // back and forth between stay encoded, while a day of viewed records costs each of them only
    // its samples.
    std::size_t bytes = 8 << 20;
    // A bound on the number too, whatever their size: a day of short examinations keeps a few
    // dozen of the latest documents, not thousands of entries.
    std::size_t entries = 64;
  };

  explicit SignalDocumentCache(Limits limits) : limits_(limits) {}

  // The document kept under `key`, now the most recently used one; nullptr when none is.
  Document Find(std::uint64_t key);
  // Keeps `document` under `key` (replacing what was kept under it) and drops the least recently
  // used documents until both limits hold. A document larger than the byte limit is not kept.
  // A dropped document stays valid for every holder of it.
  void Insert(std::uint64_t key, Document document);
  void Erase(std::uint64_t key);

  // The bytes the kept documents take, as counted against the limit.
  std::size_t bytes() const;
  std::size_t entries() const;

 private:
  struct Entry {
    std::uint64_t key;
    Document document;
    std::size_t bytes;
  };
  using Recency = std::list<Entry>;  // most recently used first

  // Takes an entry out of the cache into `dropped`.
  void MoveOut(Recency::iterator entry, Recency& dropped) REQUIRES(mutex_);

  const Limits limits_;
  // Innermost of the record service's locks: taken under the record cache's lock and under a
  // record's encoding lock; nothing is taken under it.
  mutable Mutex mutex_;
  Recency recency_ GUARDED_BY(mutex_);
  std::unordered_map<std::uint64_t, Recency::iterator> index_ GUARDED_BY(mutex_);
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;
};

}  // namespace velmora
