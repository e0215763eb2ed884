// Spreading independent pieces of processor-bound work over the machine's cores.
#pragma once

#include <cstddef>
#include <functional>

namespace velmora {

// How many threads processor-bound work should use: the machine's hardware threads, at least 1.
unsigned ProcessorCount();

// Calls body(i, worker) once for every i in [0, count) on up to `threads` threads, the calling
// thread being one of them, and returns when every call has returned. Indices are handed out one
// at a time, so pieces of uneven size even out. `worker` names the thread making the call: the
// calling thread is 0, each helper has a number of its own below `threads`, so that a body can
// keep state for the next piece in a slot per worker (which a thread-local object must not do:
// see the layer check). No thread is started when count or threads is at most 1, and never more
// threads than there are pieces; when the system refuses a thread (or the memory to start one),
// the threads already running do its share. `body` must be safe to call concurrently for
// different indices and workers. An exception from `body` stops the handing out of further
// indices; the first one is rethrown here once every thread has stopped.
void ParallelFor(std::size_t count, unsigned threads,
                 const std::function<void(std::size_t index, unsigned worker)>& body);

}  // namespace velmora
