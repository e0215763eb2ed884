// The read buffer's rule for files whose size changed since it was taken, or is not known, and
// for a read that fails midway: what the real file systems meet only in a race or in /proc.
#include "base/read_to_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

namespace velmora {
namespace {

// A file of `content` read `chunk` bytes at a time at most, failing once `fail_at` bytes are read.
struct FakeFile {
  std::string content;
  std::size_t chunk = 1 << 20;
  std::size_t fail_at = std::string::npos;
  std::size_t position = 0;

  long long operator()(char* data, std::size_t count) {
    if (position >= fail_at) return -1;
    const std::size_t n = std::min({count, chunk, content.size() - position});
    content.copy(data, n, position);
    position += n;
    return static_cast<long long>(n);
  }
};

std::string Bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

TEST(ReadToEnd, ReadsWhatTheFileHoldsWhateverItsSizeWasSaid) {
  struct Case {
    const char* name;
    std::size_t expected_size;
    std::size_t actual_size;
    std::size_t chunk;
  } cases[] = {
      {"as said, in one read", 100'000, 100'000, 1 << 20},
      {"as said, in short reads", 100'000, 100'000, 777},
      {"grew by less than a probe", 100'000, 100'100, 1 << 20},
      {"grew to many times its size", 1'000, 300'000, 1 << 20},
      {"shrank", 100'000, 10, 1 << 20},
      {"size not known (as in /proc)", 0, 70'000, 4096},
      {"empty", 0, 0, 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFile file{.content = Bytes(c.actual_size), .chunk = c.chunk};
    std::string out = "left over";
    ASSERT_TRUE(ReadToEnd(out, c.expected_size, std::ref(file)));
    EXPECT_EQ(out, file.content);
    if (c.actual_size == c.expected_size && c.actual_size > 0) {
      EXPECT_EQ(out.capacity(), c.expected_size) << "the probe for the end took no room";
    }
  }
}

TEST(ReadToEnd, AFailedReadEndsItWithWhatCameBefore) {
  for (std::size_t fail_at : {0uz, 1000uz, 5000uz}) {
    SCOPED_TRACE(fail_at);
    FakeFile file{.content = Bytes(5000), .chunk = 1000, .fail_at = fail_at};
    std::string out;
    EXPECT_FALSE(ReadToEnd(out, 5000, std::ref(file)));
    EXPECT_EQ(out, file.content.substr(0, fail_at));
  }
}

}  // namespace
}  // namespace velmora
