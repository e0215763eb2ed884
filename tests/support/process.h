// Runs the real executable as a child process in a given working folder (Linux only).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace velmora::testing {

class ChildProcess {
 public:
  // Starts `argv` in `cwd`, with stdout and stderr going to `output_path`, or stderr to the open
  // file descriptor `error_fd` when one is given (a pipe, say).
  ChildProcess(const std::string& cwd, std::vector<std::string> argv,
               const std::string& output_path, int error_fd = -1) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(error_fd >= 0 ? error_fd : out, 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      std::vector<char*> args;
      for (auto& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~ChildProcess() {
    if (!exit_status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status once the process has ended within `timeout`; nullopt if it still runs.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exit_status_;
  }

  pid_t pid() const { return pid_; }

  void Kill() {
    ::kill(pid_, SIGKILL);
    WaitForExit(std::chrono::seconds(10));
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

// True once something accepts connections on 127.0.0.1:`port`, within `timeout`.
inline bool WaitForListener(std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace velmora::testing
