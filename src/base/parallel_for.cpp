#include "base/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/platform.h"

namespace velmora {

unsigned ProcessorCount() {
  return std::max(1u, std::thread::hardware_concurrency());
}

void ParallelFor(std::size_t count, unsigned threads,
                 const std::function<void(std::size_t index, unsigned worker)>& body) {
  if (count <= 1 || threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) body(i, 0);
    return;
  }

  std::atomic<std::size_t> next{0};
  Mutex failure_mutex;
  std::exception_ptr failure;  // the first exception thrown by body; guarded by failure_mutex
  auto work = [&](unsigned worker) {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        body(i, worker);
      } catch (...) {
        MutexLock lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        next.store(count, std::memory_order_relaxed);  // hand out nothing more
      }
    }
  };

  const std::size_t helpers = std::min<std::size_t>(threads, count) - 1;
  std::vector<std::thread> started;
  try {
    started.reserve(helpers);  // so that a helper, once started, is always kept to be joined
    for (std::size_t i = 0; i < helpers; ++i) {
      // Each helper lowers itself: a new thread starts at normal priority on Windows, and the
      // parsing must not compete with the threads serving sockets.
      started.emplace_back([&work, worker = static_cast<unsigned>(i + 1)] {
        platform::LowerThreadPriority();
        work(worker);
      });
    }
  } catch (const std::system_error&) {
    // Out of threads: the calling thread and the helpers already started share the rest.
  } catch (const std::bad_alloc&) {
    // Out of memory for one more thread's state: the same.
  }
  work(0);
  for (std::thread& thread : started) thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace velmora
