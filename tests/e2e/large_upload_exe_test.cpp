// Large uploads to the real executable (200 MiB announced, 48 MiB chunked): stored byte for byte,
// and the service's peak memory stays within the body held twice. Documents are made and checked in
// pieces, never held whole here.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/product.h"
#include "support/ecg_document.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/sanitizers.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kLineBytes = 64;
constexpr std::size_t kBlockLines = 16384;  // one piece of the comment: 1 MiB

// A small examination whose root ends with a <comment> of numbered 64-byte lines, `comment_bytes`
// long (a multiple of 1 MiB), given out in pieces of at most 1 MiB.
class BigDocument {
 public:
  BigDocument(const std::string& patient, std::size_t comment_bytes)
      : lines_(comment_bytes / kLineBytes) {
    std::string small =
        testing::MakeEcgDocument({.patient_id = patient, .seconds = 1, .rate_hz = 20});
    const std::size_t root_end = small.rfind("</ecgexam>");
    head_ = small.substr(0, root_end) + "<comment>\n";
    tail_ = "</comment>\n</ecgexam>";
  }

  std::size_t size() const { return head_.size() + lines_ * kLineBytes + tail_.size(); }

  void ForEachPiece(const std::function<void(std::string_view)>& sink) const {
    sink(head_);
    std::string block;
    for (std::size_t first = 0; first < lines_; first += kBlockLines) {
      block.clear();
      for (std::size_t line = first; line < std::min(lines_, first + kBlockLines); ++line) {
        char number[24];
        const int length = std::snprintf(number, sizeof number, "line %012zu ", line);
        block.append(number, static_cast<std::size_t>(length));
        block.append(kLineBytes - 1 - static_cast<std::size_t>(length), '.');
        block += '\n';
      }
      sink(block);
    }
    sink(tail_);
  }

 private:
  std::size_t lines_;
  std::string head_;
  std::string tail_;
};

// Whether the file holds exactly the document's bytes.
bool FileHolds(const fs::path& path, const BigDocument& document) {
  std::ifstream in(path, std::ios::binary);
  std::error_code no_file;
  bool same = fs::file_size(path, no_file) == document.size();
  std::string read;
  document.ForEachPiece([&](std::string_view piece) {
    if (!same) return;
    read.resize(piece.size());
    same = static_cast<bool>(in.read(read.data(), static_cast<std::streamsize>(read.size()))) &&
           read == piece;
  });
  return same;
}

// A /proc/<pid>/status figure in bytes ("VmHWM", "VmRSS", "VmData").
std::size_t StatusBytes(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  ADD_FAILURE() << key << " not found";
  return 0;
}

// Sets the process's peak resident size back to its current one.
void ResetPeak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// One upload with an announced length (sent after "Expect: 100-continue") and one chunked. Either
// body grows with what has arrived. The chunked one grows by doubling and is held twice over, for a
// moment, at its last growth; the announced one grows through halves of its length, so its last
// growth copies half the body into a buffer of its final size (the earlier, smaller buffers stay
// with the heap). One more copy of the body anywhere on its way would break these bounds.
TEST(LargeUpload, StoredIntactWithinExpectedMemory) {
  if (testing::kUnderAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's allocator decides what memory is kept";
  }
  struct Case {
    const char* name;
    const char* patient;
    std::size_t comment_bytes;
    bool chunked;
    double body_factor;  // the peak's bound: body_factor * body + slack
    std::size_t slack;
  } cases[] = {
      {"announced length", "BIG-LENGTH", 200 * kMiB, false, 1.5, 32 * kMiB},
      {"chunked", "BIG-CHUNKED", 48 * kMiB, true, 2.0, 48 * kMiB},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A service of its own for each case: memory that the heap kept from an earlier upload would
    // count in this one's peak, or hide a copy that reuses it.
    testing::TempDir dir;
    testing::ChildProcess service(dir.str(), {VELMORA_EXECUTABLE}, (dir / "output").string());
    ASSERT_TRUE(testing::WaitForListener(kProductPort, 10s));
    const BigDocument document(c.patient, c.comment_bytes);
    testing::HttpConnection client(kProductPort);
    ResetPeak(service.pid());
    const std::size_t before = StatusBytes(service.pid(), "VmRSS");

    const std::string head =
        "POST /SCS/SCSServlet HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml\r\n";
    if (c.chunked) {
      client.SendRaw(head + "Transfer-Encoding: chunked\r\n\r\n");
    } else {
      client.SendRaw(head + "Content-Length: " + std::to_string(document.size()) +
                     "\r\nExpect: 100-continue\r\n\r\n");
      ASSERT_EQ(client.ReadReply().status, 100);
    }
    document.ForEachPiece([&](std::string_view piece) {
      if (!c.chunked) return client.SendRaw(piece);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      client.SendRaw(size);
      client.SendRaw(piece);
      client.SendRaw("\r\n");
    });
    if (c.chunked) client.SendRaw("0\r\n\r\n");
    auto reply = client.ReadReply();
    ASSERT_EQ(reply.status, 200) << reply.body;

    const std::size_t peak = StatusBytes(service.pid(), "VmHWM");
    std::printf("[ %s ] body %zu MiB: resident %zu MiB before, peak %zu MiB (%.2f x body)\n",
                c.name, document.size() / kMiB, before / kMiB, peak / kMiB,
                static_cast<double>(peak) / static_cast<double>(document.size()));
    EXPECT_LT(static_cast<double>(peak),
              c.body_factor * static_cast<double>(document.size()) + static_cast<double>(c.slack));
    EXPECT_TRUE(FileHolds(dir / "records" / testing::StoredFileName(c.patient), document));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "records"), fs::directory_iterator()), 1);
  }
}

// Clients that announce a gigabyte each and send 24 MiB make the service take memory (on Windows:
// commit memory) for what they sent, not for what they announced. Measured as private writable
// memory (VmData), which a buffer sized from the announced length takes in full the moment it is
// made, touched or not. Not the whole address space (VmSize): each thread that allocates gets a
// heap of its own that reserves 64 MiB, mostly inaccessible, so VmSize grows with the number of
// serving threads, that is with the machine's cores.
TEST(LargeUpload, AnnouncedLengthIsNotReservedBeforeItArrives) {
  testing::TempDir dir;
  testing::ChildProcess service(dir.str(), {VELMORA_EXECUTABLE}, (dir / "output").string());
  ASSERT_TRUE(testing::WaitForListener(kProductPort, 10s));
  const std::size_t before = StatusBytes(service.pid(), "VmData");
  constexpr int kClients = 3;
  constexpr std::size_t kSent = 24 * kMiB;
  std::vector<std::unique_ptr<testing::HttpConnection>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<testing::HttpConnection>(kProductPort));
    clients.back()->SendRaw("POST /SCS/SCSServlet HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                            std::to_string(1024 * kMiB) + "\r\n\r\n");
    const std::string piece(kMiB, 'x');
    for (std::size_t sent = 0; sent < kSent; sent += piece.size()) clients.back()->SendRaw(piece);
  }
  // Wait until the service has taken in what was sent (its resident size shows it).
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (StatusBytes(service.pid(), "VmRSS") < kClients * kSent &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  const std::size_t taken = StatusBytes(service.pid(), "VmData") - before;
  std::printf(
      "private writable memory taken for %d x %zu MiB sent (1 GiB announced each): %zu MiB\n",
      kClients, kSent / kMiB, taken / kMiB);
  // Each body's buffer is at most twice what arrived; a reservation of the announced length
  // would take 3 GiB.
  EXPECT_LT(taken, kClients * (2 * kSent + 16 * kMiB) + 64 * kMiB);
}

}  // namespace
}  // namespace velmora
