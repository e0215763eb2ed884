// A global operator new that fails on request, for the tests of what happens when memory runs out:
// set `allocations_until_failure` to n and the n-th allocation after it on the same thread throws
// std::bad_alloc, once (0: the next one). It replaces the program's operator new, so include it in
// one source file of a test program only.
#pragma once

#include <cstdlib>
#include <new>

namespace {

thread_local long allocations_until_failure = -1;  // -1: never fail

void* Allocate(std::size_t size) {
  if (allocations_until_failure == 0) {
    allocations_until_failure = -1;
    throw std::bad_alloc();
  }
  if (allocations_until_failure > 0) --allocations_until_failure;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
