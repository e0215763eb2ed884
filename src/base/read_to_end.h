// How FileSystem::ReadWholeFile fills its buffer on every platform: a file of known size takes a
// buffer of that size, and one small read on the stack finds its end. Growing the buffer to look
// for the end would double it (a string's growth is geometric), so a listing's parsing threads
// would each hold twice the largest document. A file that grew since its size was taken, or whose
// size is not known beforehand (0 for files in /proc), is read on with the buffer growing.
#pragma once

#include <cstddef>
#include <string>

namespace velmora {

// The bytes read at most at once past the known size: on the stack, and appended only when the
// file turns out longer.
inline constexpr std::size_t kEndProbeBytes = 512;

// Reads through `read` into `out` until the end: `read(char* data, std::size_t count)` returns the
// number of bytes it stored at `data` (at most `count`), 0 at the end, or a negative number for an
// error, which ends the read (the callable keeps what it needs to report it). `expected_size` is
// the file's size when it was opened (0 when unknown). `out`'s capacity is reused when it holds
// the file; otherwise the old buffer goes before the new one is taken, so that the two are never
// held together and the new one is the file's size, not a growth step above the old one's.
// Returns false on an error, with what was read so far in `out`.
template <typename Read>
bool ReadToEnd(std::string& out, std::size_t expected_size, Read read) {
  out.clear();
  if (out.capacity() < expected_size) {
    std::string().swap(out);
    out.reserve(expected_size);
  }
  for (;;) {
    const std::size_t old_size = out.size();
    const std::size_t spare = out.capacity() - old_size;
    long long n = 0;
    if (spare == 0 || (old_size >= expected_size && spare < kEndProbeBytes)) {
      char probe[kEndProbeBytes];
      n = read(probe, sizeof probe);
      if (n > 0) out.append(probe, static_cast<std::size_t>(n));
    } else {
      // Reads straight into the spare capacity without filling it first.
      out.resize_and_overwrite(out.capacity(), [&](char* data, std::size_t capacity) {
        n = read(data + old_size, capacity - old_size);
        return old_size + (n > 0 ? static_cast<std::size_t>(n) : 0);
      });
    }
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

}  // namespace velmora
