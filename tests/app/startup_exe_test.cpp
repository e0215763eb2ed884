// Start-up of the real executable in a temporary working folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/product.h"
#include "support/free_product_port.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ReadFile;

// Each test starts its own service on the fixed port.
class Startup : public testing::OnFreeProductPort<> {};

TEST_F(Startup, NormalStartWritesNothingAndServes) {
  testing::TempDir dir;
  testing::WriteFile(dir / "records", "a plain file named records is accepted");
  ChildProcess service(dir.str(), {VELMORA_EXECUTABLE, "--ignored-argument"},
                       (dir / "output").string());
  ASSERT_TRUE(testing::WaitForListener(kProductPort, 10s));
  testing::HttpConnection client(kProductPort);
  EXPECT_EQ(client.Request("GET", "/ping").body, "pong");
  testing::HttpConnection client6(kProductPort, "::1");
  EXPECT_EQ(client6.Request("GET", "/ping").body, "pong");
  EXPECT_TRUE(fs::is_directory(dir / "logs"));
  EXPECT_TRUE(fs::is_regular_file(dir / "records"));
  EXPECT_TRUE(fs::is_directory(dir / "archive"));
  EXPECT_FALSE(fs::exists(dir / "logs/velmora.log"));
  service.Kill();
  EXPECT_EQ(ReadFile(dir / "output"), "");
}

TEST_F(Startup, SecondInstanceFailsAndTheFirstGoesOn) {
  testing::TempDir first_dir, second_dir;
  ChildProcess first(first_dir.str(), {VELMORA_EXECUTABLE}, (first_dir / "output").string());
  ASSERT_TRUE(testing::WaitForListener(kProductPort, 10s));
  ChildProcess second(second_dir.str(), {VELMORA_EXECUTABLE}, (second_dir / "output").string());
  EXPECT_EQ(second.WaitForExit(10s), 1);
  const std::string log = ReadFile(second_dir / "logs/velmora.log");
  EXPECT_NE(log.find(" Server failed to start: "), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  for (const char* folder : {"logs", "records", "archive"})
    EXPECT_TRUE(fs::is_directory(second_dir / folder));
  // The failure also reaches standard error (the journal under the unit), with the disk the
  // log file is on perhaps the cause.
  EXPECT_TRUE(ReadFile(second_dir / "output").starts_with("velmora: Server failed to start: "))
      << ReadFile(second_dir / "output");
  testing::HttpConnection client(kProductPort);
  EXPECT_EQ(client.Request("GET", "/ping").status, 200);
}

TEST_F(Startup, FolderThatCannotBeCreatedIsFatal) {
  if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "running as root without setpriv to drop privileges";
  }
  testing::TempDir dir;
  fs::create_directories(dir / "work/logs");
  fs::permissions(dir / "work/logs", fs::perms::all);
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(dir / "work", fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  std::vector<std::string> argv = {VELMORA_EXECUTABLE};
  if (::geteuid() == 0) {
    // Root may create folders anywhere: run as nobody so that the read-only folder counts.
    argv.insert(argv.begin(),
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  ChildProcess service((dir / "work").string(), argv, (dir / "output").string());
  EXPECT_EQ(service.WaitForExit(10s), 1);
  const std::string log = ReadFile(dir / "work/logs/velmora.log");
  EXPECT_NE(log.find(" Can not create directory records: "), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_FALSE(fs::exists(dir / "work/archive"));
  const std::string output = ReadFile(dir / "output");
  EXPECT_TRUE(output.starts_with("velmora: Can not create directory records: ")) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1);
}

}  // namespace
}  // namespace velmora
