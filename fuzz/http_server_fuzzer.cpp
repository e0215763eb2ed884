// Arbitrary bytes through the real server: each input is written to a fresh loopback connection
// of one server started for the whole run, the sending side is closed, and everything the server
// answers is read until it closes. The answers must be well-framed HTTP/1.1 responses with
// statuses the service uses, and the server must neither crash nor hang.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz_check.h"
#include "http/connection_server.h"
#include "http/http_server.h"
#include "service_sandbox.h"

namespace {

using namespace velmora;

// Far beyond what serving one small input takes, even under the sanitizers.
constexpr int kHangMilliseconds = 10'000;

struct LiveServer {
  fuzz::ServiceSandbox sandbox;
  std::unique_ptr<http::ConnectionServer> server;
  std::thread serving;
};

LiveServer* live = nullptr;

void StopServer() {
  live->server->Stop();
  live->serving.join();
  delete live;
  live = nullptr;
}

struct Exchange {
  std::string received;
  bool reset = false;  // the server dropped the connection with unread input
};

// Writes `input`, closes the sending side and reads until the server closes, all at once so that
// neither side can block the other.
Exchange Talk(std::string_view input) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  FUZZ_REQUIRE(fd >= 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(live->server->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  FUZZ_REQUIRE(connected == 0 || errno == EINPROGRESS);

  Exchange exchange;
  std::size_t sent = 0;
  bool write_open = true;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMilliseconds);
  for (;;) {
    if (write_open && sent == input.size()) {
      shutdown(fd, SHUT_WR);
      write_open = false;
    }
    pollfd wait{fd, static_cast<short>(POLLIN | (write_open ? POLLOUT : 0)), 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      std::fprintf(stderr, "server hangs: no end of its answer after %d ms\n", kHangMilliseconds);
      std::abort();
    }
    if (poll(&wait, 1, static_cast<int>(left.count())) < 0) {
      FUZZ_REQUIRE(errno == EINTR);
      continue;
    }
    if (write_open && (wait.revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        write_open = false;  // the server closed early; what it said is still to be read
        sent = input.size();
      }
    }
    if (wait.revents & (POLLIN | POLLERR | POLLHUP)) {
      char buffer[16384];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        exchange.received.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EAGAIN && errno != EINTR) {
        FUZZ_REQUIRE(errno == ECONNRESET || errno == EPIPE);
        exchange.reset = true;
        break;
      }
    }
  }
  close(fd);
  return exchange;
}

// What the server sent, for the report of a broken rule.
void PrintAnswers(std::string_view text) {
  std::string shown;
  for (char c : text.substr(0, 4096)) {
    if (c == '\n') {
      shown += "\\n\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
      shown += escape;
    } else {
      shown += c;
    }
  }
  std::fprintf(stderr, "server answered %zu bytes:\n%s\n", text.size(), shown.c_str());
}

#define ANSWER_REQUIRE(condition) \
  do {                            \
    if (!(condition)) {           \
      PrintAnswers(all);          \
      FUZZ_REQUIRE(condition);    \
    }                             \
  } while (0)

bool HasField(std::string_view head, std::string_view name) {
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string_view::npos) {
    at += 2;
    if (head.size() - at > name.size() && head.substr(at, name.size()) == name &&
        head[at + name.size()] == ':') {
      return true;
    }
  }
  return false;
}

// Every answer: a status line, fields, and a body of the announced length, except that the answer
// to a HEAD request that the server could read carries no body. Which answers those are is known
// for the first request only; a later answer may go without its body when the input holds a HEAD
// request and another answer (or the end) follows at once. No body the service sends starts like
// a status line. The last answer may be cut only when the server reset the connection.
void CheckAnswers(std::string_view text, bool reset, bool first_is_head, bool any_head) {
  const std::string_view all = text;
  bool first = true;
  while (!text.empty()) {
    const std::size_t head_end = text.find("\r\n\r\n");
    if (head_end == std::string_view::npos) {
      ANSWER_REQUIRE(reset);
      return;
    }
    const std::string_view head = text.substr(0, head_end + 2);
    ANSWER_REQUIRE(head.starts_with("HTTP/1.1 ") && head.size() > 12 && head[12] == ' ');
    const int status = std::atoi(std::string(head.substr(9, 3)).c_str());
    ANSWER_REQUIRE(status == 100 || status == 200 || status == 400 || status == 403 ||
                   status == 404 || status == 405 || status == 431 || status == 500);
    text.remove_prefix(head_end + 4);
    if (status == 100) continue;
    // Answers from the route table carry the CORS policy's Vary; only the server's own framing
    // errors (400, 431, a body that cannot be read) come without it.
    if (status != 400 && status != 431 && status != 500) ANSWER_REQUIRE(HasField(head, "Vary"));
    const std::size_t length_at = head.find("\r\nContent-Length: ");
    ANSWER_REQUIRE(length_at != std::string_view::npos);
    std::size_t length = std::strtoull(head.data() + length_at + 18, nullptr, 10);
    const bool framing_error = status == 400 || status == 431;
    if (first && first_is_head && !framing_error) length = 0;
    if (!first && any_head && !framing_error && (text.empty() || text.starts_with("HTTP/1.1 "))) {
      length = 0;
    }
    first = false;
    if (text.size() < length) {
      ANSWER_REQUIRE(reset);
      return;
    }
    text.remove_prefix(length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::fuzz::MuteLog();
  live = new LiveServer;
  auto server =
      http::ConnectionServer::Listen(0, http::BuildServiceRoutes(live->sandbox.service()), 1);
  if (!server) {
    std::fprintf(stderr, "cannot listen: %s\n", server.error().message.c_str());
    std::abort();
  }
  live->server = std::move(*server);
  live->serving = std::thread([] { (void)live->server->Serve(); });
  std::atexit(StopServer);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = velmora::fuzz::AsText(data, size);
  const Exchange exchange = Talk(input);
  CheckAnswers(exchange.received, exchange.reset, input.starts_with("HEAD "),
               input.find("HEAD ") != std::string_view::npos);
  live->sandbox.Restore();
  return 0;
}
