// Starting a thread can fail like any allocation: the process may be out of threads
// (std::system_error) or out of memory for the thread's state (std::bad_alloc). The service's
// threads are started through here, and each caller decides what to do without one: go on with
// fewer threads, do the work itself, try again later, or keep the default (the signal watcher).
#pragma once

#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace velmora {

// Starts a thread running `body`; returns it, or a thread that is not joinable when none could be
// started. Never throws.
template <typename Body>
std::thread TryStartThread(Body&& body) noexcept {
  try {
    return std::thread(std::forward<Body>(body));
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return {};
}

}  // namespace velmora
