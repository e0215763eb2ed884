// The real executable with the real size limit: a log file left ten bytes short of 100 MiB is set
// aside as a backup by the service's first line, which then stands alone in a fresh file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uintmax_t kNearlyFull = 104857590;
constexpr char kSetpriv[] = "/usr/bin/setpriv";

TEST(LogRotationExe, FirstLineSetsNearlyFullFileAside) {
  if (::geteuid() == 0 && ::access(kSetpriv, X_OK) != 0) {
    GTEST_SKIP() << "running as root without setpriv to drop privileges";
  }
  testing::TempDir dir;
  const fs::path work = dir / "work";
  const fs::path logs = work / "logs";
  fs::create_directories(logs);
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(logs, fs::perms(0777));
  {
    const int fd = ::open((logs / "velmora.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    // Sparse: the size is there without 100 MB being written.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kNearlyFull)), 0);
    ::close(fd);
  }
  fs::permissions(logs / "velmora.log", fs::perms(0666));
  // Only `logs` is open to the service, so creating `records` fails and ends it with one line.
  fs::permissions(work, fs::perms(0555));

  std::vector<std::string> argv = {VELMORA_EXECUTABLE};
  if (::geteuid() == 0) {
    // Root may create folders anywhere: run as nobody so that the read-only folder counts.
    argv.insert(argv.begin(), {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  testing::ChildProcess service(work.string(), argv, (dir / "output").string());
  EXPECT_EQ(service.WaitForExit(30s), 1);

  const std::regex backup_name(R"(velmora-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.log)");
  std::vector<std::string> backups;
  for (const auto& entry : fs::directory_iterator(logs)) {
    const std::string name = entry.path().filename().string();
    if (name == "velmora.log") continue;
    EXPECT_TRUE(std::regex_match(name, backup_name)) << name;
    EXPECT_EQ(fs::file_size(entry.path()), kNearlyFull) << name;
    backups.push_back(name);
  }
  EXPECT_EQ(backups.size(), 1u);
  const std::string log = testing::ReadFile(logs / "velmora.log");
  EXPECT_TRUE(std::regex_match(
      log,
      std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Can not create directory records: [^\n]+\n)")))
      << log;
  EXPECT_FALSE(fs::exists(work / "archive"));
  // A failure that ends the service goes to standard error too.
  EXPECT_EQ(testing::ReadFile(dir / "output"), "velmora: " + log.substr(20));
  fs::permissions(work, fs::perms(0755));  // so that the folder can be removed without root
}

}  // namespace
}  // namespace velmora
