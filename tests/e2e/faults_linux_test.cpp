// File-system faults while the service runs, through HTTP in-process (Linux): working folders that
// disappear and come back, and a disk that fills up during an upload. The service answers each
// request, logs the fault, loses no stored examination and recovers once the fault is gone.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "support/ecg_document.h"
#include "support/log_capture.h"
#include "support/test_server.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

// A small device document as stored, optionally with a <comment> of `padding` bytes.
std::string Document(const std::string& patient, std::size_t padding = 0) {
  return testing::MakeStoredEcgDocument(testing::EcgDocumentOptions{
      .patient_id = patient, .seconds = 1, .rate_hz = 20, .comment_bytes = padding});
}

// Where a file of that name lies under `folder`, searched at every depth; empty if nowhere.
fs::path FindUnder(const fs::path& folder, const std::string& name) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename() == name) return entry.path();
  }
  return {};
}

TEST(Faults, FolderRemovedWhileServingThenRestored) {
  struct Case {
    const char* name;
    const char* folder;  // removed before the request and restored after
    const char* method;
    std::string target;
    std::string body;
    int status;              // the answer while the folder is missing
    std::string log;         // the line that it writes
    std::string answer_has;  // found in that answer
    const char* kept;        // once restored, the request leaves this patient's document...
    const char* kept_in;     // ...under this folder
  } cases[] = {
      {"upload without records", "records", "POST", "/SCS/SCSServlet", Document("B"), 500,
       "Can not create file " + testing::StoredFileName("B") + ": ", "records", "B", "records"},
      {"listing without records", "records", "GET", "/records", "", 500,
       "Can not open records directory: ", "records", nullptr, nullptr},
      {"deletion without archive", "archive", "DELETE",
       "/records?filename=" + testing::StoredFileName("A"), "", 200,
       "Can not create directory: ", testing::StoredFileName("A"), "A", "archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestServer server;
    auto client = server.Connect();
    ASSERT_EQ(client.Request("POST", "/SCS/SCSServlet", {}, Document("A")).status, 200);
    ASSERT_EQ(client.Request("GET", "/records").status, 200);  // A in the cache

    fs::remove_all(server.dir() / c.folder);
    testing::LogCapture log;
    auto missing = client.Request(c.method, c.target, {}, c.body);
    EXPECT_EQ(missing.status, c.status);
    EXPECT_NE(missing.body.find(c.answer_has), std::string::npos) << missing.body;
    EXPECT_EQ(log.Count(c.log), 1) << ::testing::PrintToString(log.Messages());
    EXPECT_EQ(client.Request("GET", "/ping").body, "pong");

    fs::create_directory(server.dir() / c.folder);
    auto restored = client.Request(c.method, c.target, {}, c.body);
    EXPECT_EQ(restored.status, 200) << restored.body;
    if (c.kept != nullptr) {
      const fs::path where = FindUnder(server.dir() / c.kept_in, testing::StoredFileName(c.kept));
      ASSERT_FALSE(where.empty()) << testing::StoredFileName(c.kept);
      EXPECT_EQ(ReadFile(where), Document(c.kept));
    }
  }
}

// A tmpfs of 1 MiB mounted over records/ where the machine allows it (root); else a file size
// limit on this process, which fails the write the same way.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& folder) : folder_(folder) {
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~SmallDisk() {
    Release();
    if (mounted_) ::umount(folder_.c_str());
  }
  bool mounted() const { return mounted_; }

  // Without the mount: from now on writes past 512 bytes fail, until Release().
  void Fill() {
    if (mounted_) return;
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit small = saved_;
    small.rlim_cur = 512;
    limited_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  void Release() {
    if (limited_) ::setrlimit(RLIMIT_FSIZE, &saved_);
    limited_ = false;
  }

 private:
  fs::path folder_;
  bool mounted_ = false;
  bool limited_ = false;
  rlimit saved_{};
};

TEST(Faults, DiskFullDuringUploadKeepsTheEarlierFile) {
  testing::TestServer server;
  SmallDisk disk(server.dir() / "records");
  std::printf("[ disk ] %s\n", disk.mounted() ? "tmpfs of 1 MiB" : "file size limit");
  auto client = server.Connect();
  const std::string first = Document("FULL");
  ASSERT_EQ(client.Request("POST", "/SCS/SCSServlet", {}, first).status, 200);

  disk.Fill();
  testing::LogCapture log;
  auto full = client.Request("POST", "/SCS/SCSServlet", {}, Document("FULL", 2 << 20));
  disk.Release();
  EXPECT_EQ(full.status, 500);
  EXPECT_NE(full.body.find("write "), std::string::npos) << full.body;
  EXPECT_EQ(log.Count("Can not write to file " + testing::StoredFileName("FULL") + ": "), 1);
  EXPECT_TRUE(ReadFile(server.dir() / "records" / testing::StoredFileName("FULL")) == first);
  EXPECT_EQ(
      std::distance(fs::directory_iterator(server.dir() / "records"), fs::directory_iterator()),
      1);  // no temporary file left

  // The space that the failed upload took is free again.
  const std::string next = Document("NEXT", 100 << 10);
  EXPECT_EQ(client.Request("POST", "/SCS/SCSServlet", {}, next).status, 200);
  EXPECT_TRUE(ReadFile(server.dir() / "records" / testing::StoredFileName("NEXT")) == next);
  const std::string listing = client.Request("GET", "/records").body;
  EXPECT_NE(listing.find(testing::StoredFileName("FULL")), std::string::npos) << listing;
  EXPECT_NE(listing.find(testing::StoredFileName("NEXT")), std::string::npos) << listing;
}

}  // namespace
}  // namespace velmora
