// What every FileSystem promises, checked against the real disk (in a temporary folder) and against
// the simulated disk that judges every power-cut test, so that the simulation cannot drift from
// the system it stands for: renames, creating and opening files, folders, listings, syncs, reads,
// and the kinds and messages of their failures. What only a real disk shows (file times, names
// the system refuses) is tested in real_file_system_test.cpp and file_system_*_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/real_file_system.h"
#include "support/fault_file_system.h"
#include "support/file_through.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

// A file system and an empty folder on it that a test may fill.
class Disk {
 public:
  virtual ~Disk() = default;
  virtual FileSystem& file_system() = 0;
  virtual const std::string& root() const = 0;
};

class RealDisk final : public Disk {
 public:
  RealDisk() {
    const std::u8string root = dir_.path().u8string();
    root_.assign(root.begin(), root.end());
  }
  FileSystem& file_system() override { return RealFileSystem(); }
  const std::string& root() const override { return root_; }

 private:
  testing::TempDir dir_;
  std::string root_;
};

class SimulatedDisk final : public Disk {
 public:
  SimulatedDisk() { disk_.AddDurableFolder(root_); }
  FileSystem& file_system() override { return disk_; }
  const std::string& root() const override { return root_; }

 private:
  testing::FaultFileSystem disk_{LocalTimeAt(0)};
  std::string root_ = "scratch";
};

struct DiskKind {
  const char* name;
  std::function<std::unique_ptr<Disk>()> make;
};

void PrintTo(const DiskKind& kind, std::ostream* out) {
  *out << kind.name;
}

class FileSystemContract : public ::testing::TestWithParam<DiskKind> {
 protected:
  FileSystemContract() : disk_(GetParam().make()), fs_(disk_->file_system()) {}

  std::string Path(const std::string& name) const { return disk_->root() + "/" + name; }

  void WriteFile(const std::string& name, const std::string& content) {
    testing::WriteFileThrough(fs_, Path(name), content);
  }
  std::string Read(const std::string& name) { return testing::ReadFileThrough(fs_, Path(name)); }

  ErrorKind KindOfAttributes(const std::string& name) {
    auto attributes = fs_.ReadAttributes(Path(name));
    return attributes ? ErrorKind::kOther : attributes.error().kind;
  }

  std::unique_ptr<Disk> disk_;
  FileSystem& fs_;
};

TEST_P(FileSystemContract, MissingEntriesAreNotFoundWithAReadableReason) {
  WriteFile("file.xml", "x");
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing file", "absent.xml"},
      {"missing folder on the way", "absent/record.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.path);
    auto attributes = fs_.ReadAttributes(path);
    ASSERT_FALSE(attributes.has_value());
    EXPECT_EQ(attributes.error().kind, ErrorKind::kNotFound);
    const std::string& message = attributes.error().message;
    EXPECT_TRUE(message.starts_with("stat " + path + ": ")) << message;
    EXPECT_GT(message.size(), ("stat " + path + ": ").size());
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;

    std::string content;
    auto read = fs_.ReadWholeFile(path, content);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, ErrorKind::kNotFound);
    EXPECT_TRUE(read.error().message.starts_with("open " + path + ": ")) << read.error().message;

    auto removed = fs_.RemoveFile(path);
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().kind, ErrorKind::kNotFound) << removed.error().message;
    EXPECT_TRUE(removed.error().message.starts_with("remove " + path + ": "))
        << removed.error().message;

    auto created = fs_.OpenFile(Path("absent/new.xml"), FileSystem::OpenMode::kCreateNew, 0666);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().kind, ErrorKind::kNotFound) << created.error().message;
  }
}

TEST_P(FileSystemContract, RenameReplacesAnExistingFile) {
  WriteFile("new.xml", "new");
  WriteFile("old.xml", "old");
  auto status = fs_.RenameReplace(Path("new.xml"), Path("old.xml"));
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(Read("old.xml"), "new");
  EXPECT_EQ(KindOfAttributes("new.xml"), ErrorKind::kNotFound);
}

TEST_P(FileSystemContract, RenameFailuresHaveKinds) {
  WriteFile("source.xml", "data");
  ASSERT_TRUE(fs_.MakeDirectory(Path("taken"), 0777).has_value());
  struct Case {
    const char* name;
    std::string from;
    std::string to;
    ErrorKind kind;
  } cases[] = {
      // Not a file that someone holds for a moment: the upload's rename does not wait for it.
      {"target is a folder", Path("source.xml"), Path("taken"), ErrorKind::kIo},
      {"missing source", Path("absent.xml"), Path("elsewhere.xml"), ErrorKind::kNotFound},
      {"missing target folder", Path("source.xml"), Path("absent/source.xml"),
       ErrorKind::kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = fs_.RenameReplace(c.from, c.to);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().kind, c.kind) << status.error().message;
    EXPECT_NE(status.error().message.find(c.from + " " + c.to), std::string::npos);
  }
  EXPECT_EQ(Read("source.xml"), "data");
}

TEST_P(FileSystemContract, MakeDirectoryTellsExistingEntriesApart) {
  WriteFile("file", "");
  ASSERT_TRUE(fs_.MakeDirectory(Path("existing"), 0777).has_value());
  struct Case {
    const char* name;
    std::string path;
    DirCreation creation;
  } cases[] = {
      {"new folder", Path("fresh"), DirCreation::kCreated},
      {"existing folder", Path("existing"), DirCreation::kAlreadyExists},
      {"existing file of that name", Path("file"), DirCreation::kAlreadyExists},
  };
  for (const Case& c : cases) {
    auto result = fs_.MakeDirectory(c.path, 0777);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
    EXPECT_EQ(*result, c.creation) << c.name;
  }
  auto fresh = fs_.ReadAttributes(Path("fresh"));
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
  EXPECT_TRUE(fresh->is_directory);
  auto orphan = fs_.MakeDirectory(Path("absent/child"), 0777);
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().kind, ErrorKind::kNotFound) << orphan.error().message;
}

TEST_P(FileSystemContract, SyncDirectoryOfExistingAndMissingFolders) {
  ASSERT_TRUE(fs_.MakeDirectory(Path("made"), 0777).has_value());
  WriteFile("made/new.xml", "data");
  auto synced = fs_.SyncDirectory(Path("made"));
  EXPECT_TRUE(synced.has_value()) << synced.error().message;
  auto missing = fs_.SyncDirectory(Path("absent"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::kNotFound) << missing.error().message;
  EXPECT_NE(missing.error().message.find(Path("absent")), std::string::npos);
}

// A listing names each entry once and tells folders from files; its order is the file system's
// own, which no caller may rely on.
TEST_P(FileSystemContract, ListDirectoryNamesEveryEntryOnce) {
  ASSERT_TRUE(fs_.MakeDirectory(Path("folder"), 0777).has_value());
  WriteFile("b.xml", "b");
  WriteFile("a.xml", "a");
  WriteFile("folder/inner.xml", "not listed");
  auto entries = fs_.ListDirectory(disk_->root());
  ASSERT_TRUE(entries.has_value()) << entries.error().error.message;
  std::vector<std::pair<std::string, bool>> listed;
  for (const DirEntry& entry : *entries) listed.emplace_back(entry.name, entry.is_directory);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, bool>>{
                        {"a.xml", false}, {"b.xml", false}, {"folder", true}}));
}

TEST_P(FileSystemContract, ListDirectoryOfEmptyAndMissingFolders) {
  ASSERT_TRUE(fs_.MakeDirectory(Path("empty"), 0777).has_value());
  auto empty = fs_.ListDirectory(Path("empty"));
  ASSERT_TRUE(empty.has_value()) << empty.error().error.message;
  EXPECT_TRUE(empty->empty());

  WriteFile("file.xml", "x");
  for (const char* name : {"absent", "file.xml"}) {
    SCOPED_TRACE(name);
    auto missing = fs_.ListDirectory(Path(name));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().stage, ListingError::Stage::kOpen);
    EXPECT_TRUE(missing.error().error.message.starts_with("open " + Path(name) + ": "))
        << missing.error().error.message;
  }
  // A file listed as a folder has no kind of its own: Windows calls the name invalid.
  EXPECT_EQ(fs_.ListDirectory(Path("absent")).error().error.kind, ErrorKind::kNotFound);
}

TEST_P(FileSystemContract, OpenModes) {
  using Mode = FileSystem::OpenMode;
  struct Case {
    const char* name;
    bool exists_before;
    Mode mode;
    bool ok;
    ErrorKind kind;
    std::string content_after;
  } cases[] = {
      {"create new", false, Mode::kCreateNew, true, ErrorKind::kOther, "+"},
      {"create new over an existing file", true, Mode::kCreateNew, false, ErrorKind::kIo, "before"},
      {"truncate", true, Mode::kCreateOrTruncate, true, ErrorKind::kOther, "+"},
      {"create by truncating", false, Mode::kCreateOrTruncate, true, ErrorKind::kOther, "+"},
      {"append", true, Mode::kAppend, true, ErrorKind::kOther, "before+"},
      {"append to a missing file", false, Mode::kAppend, false, ErrorKind::kNotFound, ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "mode-" + std::to_string(i++) + ".log";
    if (c.exists_before) WriteFile(name, "before");
    auto file = fs_.OpenFile(Path(name), c.mode, 0666);
    ASSERT_EQ(file.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(file.error().kind, c.kind) << file.error().message;
      EXPECT_EQ(KindOfAttributes(name), c.exists_before ? ErrorKind::kOther : ErrorKind::kNotFound);
      if (c.exists_before) {
        EXPECT_EQ(Read(name), c.content_after);
      }
      continue;
    }
    std::size_t written = 0;
    ASSERT_TRUE((*file)->Write("+", &written).has_value());
    EXPECT_EQ(written, 1u);
    ASSERT_TRUE((*file)->Sync().has_value());
    ASSERT_TRUE((*file)->Close().has_value());
    EXPECT_TRUE((*file)->Close().has_value()) << "a second close is no error";
    EXPECT_EQ(Read(name), c.content_after);
  }
}

TEST_P(FileSystemContract, OpenFilesCanBeReadAndRenamed) {
  // The log file is read and rotated while the service's writer holds it open.
  auto writer = fs_.OpenFile(Path("velmora.log"), FileSystem::OpenMode::kCreateOrTruncate, 0600);
  ASSERT_TRUE(writer.has_value()) << writer.error().message;
  ASSERT_TRUE((*writer)->Write("first\n").has_value());
  EXPECT_EQ(Read("velmora.log"), "first\n");

  auto moved = fs_.RenameReplace(Path("velmora.log"), Path("velmora-backup.log"));
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  ASSERT_TRUE((*writer)->Write("second\n").has_value());
  ASSERT_TRUE((*writer)->Close().has_value());
  EXPECT_EQ(Read("velmora-backup.log"), "first\nsecond\n");
  EXPECT_EQ(KindOfAttributes("velmora.log"), ErrorKind::kNotFound);
}

TEST_P(FileSystemContract, ReadWholeFileAndAttributesOfItsSize) {
  std::string large(300'001, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"binary bytes", std::string("\0\r\n\x1a\xff", 5)},
      {"larger than one read", large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("content.bin", c.content);
    std::string out = "left over";
    ASSERT_TRUE(fs_.ReadWholeFile(Path("content.bin"), out).has_value());
    EXPECT_EQ(out, c.content);
    auto attributes = fs_.ReadAttributes(Path("content.bin"));
    ASSERT_TRUE(attributes.has_value()) << attributes.error().message;
    EXPECT_FALSE(attributes->is_directory);
    EXPECT_EQ(attributes->size, static_cast<std::int64_t>(c.content.size()));
  }
}

// A listing's parsing threads each hold a read buffer: it must be the size of the file, not the
// next growth step above it. Increasing sizes make the reused buffer grow on every read.
TEST_P(FileSystemContract, ReadWholeFileTakesTheMemoryOfTheFile) {
  constexpr std::size_t kSlack = 4096;
  std::string reused;
  for (std::size_t size : {1000uz, 4096uz, 65'537uz, 200'000uz, 300'001uz, 1'048'576uz}) {
    SCOPED_TRACE(size);
    const std::string content(size, 'x');
    WriteFile("content.bin", content);
    std::string fresh;
    ASSERT_TRUE(fs_.ReadWholeFile(Path("content.bin"), fresh).has_value());
    EXPECT_EQ(fresh, content);
    EXPECT_LE(fresh.capacity(), size + kSlack);
    ASSERT_TRUE(fs_.ReadWholeFile(Path("content.bin"), reused).has_value());
    EXPECT_EQ(reused, content);
    EXPECT_LE(reused.capacity(), size + kSlack);
  }
  // A smaller file after a larger one keeps the buffer it fits in.
  WriteFile("content.bin", "small");
  const std::size_t before = reused.capacity();
  ASSERT_TRUE(fs_.ReadWholeFile(Path("content.bin"), reused).has_value());
  EXPECT_EQ(reused, "small");
  EXPECT_EQ(reused.capacity(), before);
}

TEST_P(FileSystemContract, RemoveFileTakesFilesNotFolders) {
  WriteFile("record.xml", "x");
  ASSERT_TRUE(fs_.MakeDirectory(Path("folder"), 0777).has_value());
  ASSERT_TRUE(fs_.RemoveFile(Path("record.xml")).has_value());
  EXPECT_EQ(KindOfAttributes("record.xml"), ErrorKind::kNotFound);
  auto folder = fs_.RemoveFile(Path("folder"));
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, ErrorKind::kIo) << folder.error().message;
  EXPECT_EQ(KindOfAttributes("folder"), ErrorKind::kOther) << "the folder stays";
}

INSTANTIATE_TEST_SUITE_P(
    Disks, FileSystemContract,
    ::testing::Values(DiskKind{"RealDisk", [] { return std::make_unique<RealDisk>(); }},
                      DiskKind{"SimulatedDisk", [] { return std::make_unique<SimulatedDisk>(); }}),
    [](const ::testing::TestParamInfo<DiskKind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora
