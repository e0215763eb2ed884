// Misuses of the service's locks that the thread-safety build must refuse. The ThreadSafety tests
// (CMakeLists.txt) compile this file with the thread-safety flags once per PLANTED_FAULT: 0 plants
// none and must compile, each other value plants one fault and must fail with its diagnostic.
#include <condition_variable>

#include "base/mutex.h"

namespace velmora {

// The shape of the record service: a turn lock taken before a cache lock held for moments, and a
// shared lock beside them.
class Cache {
 public:
  int Read() {
#if PLANTED_FAULT == 1
    return entries_;  // read without the cache's lock
#else
    MutexLock lock(cache_mutex_);
    return entries_;
#endif
  }

  void Refresh() {
#if PLANTED_FAULT == 2
    MutexLock cache(cache_mutex_);  // the inner lock first
    MutexLock turn(turn_mutex_);
#else
    MutexLock turn(turn_mutex_);
    MutexLock cache(cache_mutex_);
#endif
    ++refreshes_;
    entries_ = 0;
    changed_.notify_all();
  }

  void WaitAndFill(int entries) {
    MutexLock lock(cache_mutex_);
    changed_.wait(cache_mutex_, [this]() REQUIRES(cache_mutex_) { return entries_ == 0; });
    lock.Unlock();
#if PLANTED_FAULT == 3
    entries_ = entries;  // written after letting go of the lock
#endif
    lock.Lock();
    entries_ = entries;
  }

  void Record(int entries) {
#if PLANTED_FAULT == 4
    ReaderMutexLock lock(history_mutex_);  // a write under a shared hold
#else
    WriterMutexLock lock(history_mutex_);
#endif
    last_ = entries;
  }

  int Last() {
    ReaderMutexLock lock(history_mutex_);
    return last_;
  }

 private:
  Mutex turn_mutex_ ACQUIRED_BEFORE(cache_mutex_);
  Mutex cache_mutex_;
  std::condition_variable_any changed_;
  int refreshes_ GUARDED_BY(turn_mutex_) = 0;
  int entries_ GUARDED_BY(cache_mutex_) = 0;
  SharedMutex history_mutex_;
  int last_ GUARDED_BY(history_mutex_) = 0;
};

int Use() {
  Cache cache;
  cache.Refresh();
  cache.WaitAndFill(1);
  cache.Record(cache.Read());
  return cache.Last();
}

}  // namespace velmora
