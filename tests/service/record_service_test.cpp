// The record service over a temporary working folder, with an injected clock: archive, file times,
// cache, listing, deletion, signal and the intake's file handling.
#include "service/record_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "base/real_file_system.h"
#include "service/file_time.h"
#include "support/ecg_document.h"
#include "support/log_capture.h"
#include "support/scoped_tz.h"
#include "support/signal_document.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using testing::EcgDocumentOptions;
using testing::MakeEcgDocument;
using testing::ReadFile;
using testing::WriteFile;

// The instant of a local calendar time (TZ applies).
system_clock::time_point LocalInstant(int year, int month, int day, int hour, int minute,
                                      int second) {
  // std::tm counts years from 1900 and months from 0, so 31 March 2024 is stored as tm_year 124,
  // tm_mon 2, tm_mday 31.
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A negative tm_isdst leaves it to mktime to find out whether daylight saving time applies on
  // that date; a fixed 0 or 1 could shift the instant by an hour.
  local.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&local));
}

// The first instant of the local day after today's. A local day lasts 23 to 25 hours, so "now
// + 24 h" can still be today (the first hour after a fall-back night); 36 hours after today's
// start is always tomorrow.
system_clock::time_point StartOfTomorrow() {
  const ZonedTime today = LocalStartOfDay(LocalTimeAt(system_clock::now()));
  return system_clock::from_time_t(
      LocalStartOfDay(LocalTimeAt(today.unix_seconds + 36 * 3600)).unix_seconds);
}

// The file clock may have another epoch than system_clock, so the instant is converted before it
// is written.
void SetModificationTime(const fs::path& path, system_clock::time_point when) {
  fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

// One second at 20 Hz gives 20 samples in each lead, the number DeletionAndSignal expects. With
// the default time the stored name ends in "-20240115143000000.xml", which the tests spell out.
std::string SmallDocument(const std::string& patient, const std::string& time = "143000000") {
  return testing::MakeStoredEcgDocument(
      EcgDocumentOptions{.patient_id = patient, .time = time, .seconds = 1, .rate_hz = 20});
}

class RecordServiceTest : public ::testing::Test {
 protected:
  RecordServiceTest() {
    fs::create_directories(dir_ / "records");
    fs::create_directories(dir_ / "archive");
    now_ = system_clock::now().time_since_epoch().count();
  }

  RecordService& Service() {
    if (!service_) {
      service_ = std::make_unique<RecordService>(RecordService::Options{
          .root = dir_.str(),
          .clock = [this] { return system_clock::time_point(system_clock::duration(now_.load())); },
          .file_system = RealFileSystem(),
          .signal_documents = signal_documents_});
    }
    return *service_;
  }
  void SetNow(system_clock::time_point now) { now_ = now.time_since_epoch().count(); }

  // The cached record's signal document, or the error.
  Result<std::string> SignalOf(const std::string& name) {
    // The result holds a shared pointer to the text: the first dereference below opens the result,
    // the second the pointer, and the caller gets a copy of its own.
    auto document = Service().GetSignalDocument(name);
    if (!document) return std::unexpected(document.error());
    return **document;
  }

  // Runs a real listing with its side effects: it moves files of earlier days to the archive and
  // fills or trims the record cache. Some tests call it for those effects alone. A failed listing
  // is reported as a test failure and gives no names, as does a null one.
  std::vector<std::string> ListedNames() {
    auto listing = Service().GetRecordsMetadata();
    EXPECT_TRUE(listing.has_value());
    std::vector<std::string> names;
    if (listing && *listing) {
      for (const Metadata& metadata : **listing) names.push_back(metadata.FileName);
    }
    return names;
  }

  // Members are destroyed in reverse order, so the service goes first, while the clock value its
  // lambda reads and the folder it works in still exist.
  testing::TempDir dir_;
  // The clock's tick count since its epoch; SetNow and the clock lambda convert from and to a
  // time_point.
  std::atomic<system_clock::rep> now_;
  SignalDocumentCache::Limits signal_documents_;
  std::unique_ptr<RecordService> service_;
};

TEST_F(RecordServiceTest, UploadIsStoredAsTheDocumentAloneUnderItsDerivedName) {
  const std::string document = SmallDocument("P-1");
  ASSERT_TRUE(Service().PostRecord("junk before " + document + " junk after"));
  EXPECT_EQ(ReadFile(dir_ / "records" / testing::StoredFileName("P-1")), document);
  // A ">" in trailing text moves the end of the document there.
  ASSERT_TRUE(Service().PostRecord(document + " trailing > text"));
  EXPECT_EQ(ReadFile(dir_ / "records" / testing::StoredFileName("P-1")), document + " trailing >");
  // Nothing else was left in records/.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "records"), fs::directory_iterator()), 1);
}

TEST_F(RecordServiceTest, UploadRefusals) {
  testing::LogCapture log;
  struct Case {
    const char* name;
    std::string body;
    std::string error_prefix;
  } cases[] = {
      {"empty body", "", "content does not contain XML"},
      {"> before <", "a > b < c", "content does not contain XML"},
      {"traversal in the identifier", SmallDocument("../x"), "invalid file name"},
      {"slash", SmallDocument("a/b"), "invalid file name"},
      {"backslash", SmallDocument("a\\b"), "invalid file name"},
      {"colon", SmallDocument("c:x"), "invalid file name"},
      {"colon in the time", SmallDocument("p", "14:30:00"), "invalid file name"},
      {"Windows device name", SmallDocument("NUL."), "invalid file name"},
      {"question mark", SmallDocument("a?b"), "invalid file name"},
      {"asterisk", SmallDocument("a*b"), "invalid file name"},
      {"bar", SmallDocument("a|b"), "invalid file name"},
      {"less-than sign", SmallDocument("a&lt;b"), "invalid file name"},
      {"quotation mark", SmallDocument("a&quot;b"), "invalid file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status stored = Service().PostRecord(c.body);
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().message.starts_with(c.error_prefix)) << stored.error().message;
  }
  EXPECT_EQ(log.Count("Can not parse XML"), 0);
  EXPECT_TRUE(fs::is_empty(dir_ / "records"));
  EXPECT_TRUE(fs::is_empty(dir_ / "archive"));
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / testing::StoredFileName("x")));
}

// A raw line feed in an identifier would let an upload write what looks like a log line of its
// own. The name is therefore refused, and the log shows it in quotation marks with the control
// characters escaped.
TEST_F(RecordServiceTest, ControlCharactersInTheIdentifierAreRefusedAndQuotedInTheLog) {
  testing::LogCapture log;
  struct Case {
    const char* name;
    // The carriage return has to be written as a character reference, because an XML parser turns
    // a raw one into a line feed.
    std::string patient;  // as written in the document
    std::string quoted;   // the refused file name as the log line shows it
  } cases[] = {
      {"line feed", "forged\n2024/01/01 00:00:00 Server failed", "\"forged\\n2024/01/01 "},
      {"carriage return", "cr&#13;x", "\"cr\\rx-2024"},
      {"tab", "a\tb", "\"a\\tb-2024"},
      {"delete", "del\x7F", "\"del\\x7f-2024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so that exactly one message can be demanded below.
    log.Clear();
    Status stored = Service().PostRecord(SmallDocument(c.patient));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, ErrorKind::kInvalidName);
    ASSERT_EQ(log.Messages().size(), 1u);
    const std::string line = log.Messages()[0];
    EXPECT_TRUE(line.starts_with("Can not create file " + c.quoted)) << line;
    for (char byte : line) {
      // Without the cast, bytes from 0x80 up would be negative where char is signed and would
      // wrongly count as control characters.
      EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) << line;
    }
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "records"));
}

TEST_F(RecordServiceTest, UndecodableUploadIsLoggedTwice) {
  testing::LogCapture log;
  // The body has a "<" and a later ">", so it gets past the search for XML and fails only in the
  // decoding, before any file is written.
  Status stored = Service().PostRecord("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>");
  ASSERT_FALSE(stored);
  // One failed upload writes the parse error to the log two times, each with the message that the
  // caller also receives.
  EXPECT_EQ(log.Count("Can not parse XML: " + stored.error().message), 2);
  EXPECT_TRUE(fs::is_empty(dir_ / "records"));
}

TEST_F(RecordServiceTest, MissingRecordsFolder) {
  testing::LogCapture log;
  fs::remove(dir_ / "records");
  Status stored = Service().PostRecord(SmallDocument("P-3"));
  ASSERT_FALSE(stored);
  EXPECT_EQ(log.Count("Can not create file " + testing::StoredFileName("P-3") + ": "), 1);
  auto listing = Service().GetRecordsMetadata();
  ASSERT_FALSE(listing);
  EXPECT_EQ(log.Count("Can not open records directory: " + listing.error().message), 1);
}

TEST_F(RecordServiceTest, ListingCachesParsesAndOrdersNewestFirst) {
  testing::LogCapture log;
  for (const char* patient : {"A", "B", "C"})
    ASSERT_TRUE(Service().PostRecord(SmallDocument(patient)));
  // Whole seconds: Windows keeps file times in 100 ns steps, and some file systems in seconds.
  const auto base =
      std::chrono::floor<std::chrono::seconds>(system_clock::now() + std::chrono::hours(1));
  SetModificationTime(dir_ / "records" / testing::StoredFileName("A"),
                      base + std::chrono::minutes(2));
  SetModificationTime(dir_ / "records" / testing::StoredFileName("B"),
                      base + std::chrono::minutes(3));
  SetModificationTime(dir_ / "records" / testing::StoredFileName("C"),
                      base + std::chrono::minutes(1));
  WriteFile(dir_ / "records/UPPER.XML", SmallDocument("U"));
  WriteFile(dir_ / "records/notes.txt", "x");
  WriteFile(dir_ / "records/broken.xml", "<a>");
  const std::vector<std::string> expected = {
      testing::StoredFileName("B"), testing::StoredFileName("A"), testing::StoredFileName("C")};
  EXPECT_EQ(ListedNames(), expected);
  EXPECT_EQ(ListedNames(), expected);
  // The file that does not parse is logged at every listing; ".XML" and ".txt" stay untouched.
  EXPECT_EQ(log.Count("Processing file broken.xml failed: "), 2);
  EXPECT_TRUE(fs::exists(dir_ / "records/UPPER.XML"));
  EXPECT_TRUE(fs::exists(dir_ / "records/notes.txt"));

  auto listing = Service().GetRecordsMetadata();
  const Metadata& b = (**listing)[0];
  EXPECT_EQ(b.PatientName, "B");
  EXPECT_EQ(b.RecordTime.unix_seconds, 1705329000);  // 2024-01-15T14:30:00Z
  EXPECT_EQ(b.RecordTime.offset_seconds, 0);
  EXPECT_EQ(b.ModificationTime, LocalTimeAt(base + std::chrono::minutes(3)));
}

TEST_F(RecordServiceTest, UnchangedFileTimeMeansNoSecondParse) {
  const fs::path file = dir_ / "records" / testing::StoredFileName("P");
  ASSERT_TRUE(Service().PostRecord(SmallDocument("P")));
  const auto when = system_clock::now() + std::chrono::hours(1);
  SetModificationTime(file, when);
  ASSERT_EQ(ListedNames().size(), 1u);
  // New content with the same file time: the cache keeps the earlier record.
  std::string changed = SmallDocument("P");
  changed.replace(changed.find("<id>P</id>"), 10, "<id>Q</id>");
  WriteFile(file, changed);
  SetModificationTime(file, when);
  EXPECT_EQ((**Service().GetRecordsMetadata())[0].PatientName, "P");
  // A new file time: parsed again.
  SetModificationTime(file, when + std::chrono::seconds(1));
  EXPECT_EQ((**Service().GetRecordsMetadata())[0].PatientName, "Q");
  // Replaced by a document that does not parse: the entry leaves the cache.
  WriteFile(file, "<broken>");
  SetModificationTime(file, when + std::chrono::seconds(2));
  EXPECT_TRUE(ListedNames().empty());
}

// In a POSIX zone text a plus sign means west of Greenwich. Local 23:30 on 31 March is 01:30 UTC
// on 1 April, so a month taken in UTC would give 04 instead of 03.
TEST_F(RecordServiceTest, EarlierDaysAreArchivedByLocalMonthOfModification) {
  testing::ScopedTz tz("XYZ+2");  // two hours behind UTC
  const fs::path file = dir_ / "records/old.xml";
  WriteFile(file, SmallDocument("old"));
  WriteFile(dir_ / "records/old-folder/inside.txt", "x");
  // 31 March 23:30 local is already 1 April in UTC: the month folder is still 03.
  SetModificationTime(file, LocalInstant(2024, 3, 31, 23, 30, 0));
  SetNow(system_clock::now() + std::chrono::hours(48));  // the files were created two days "ago"
  // The file is moved before it is ever parsed, so even the first listing does not show it.
  EXPECT_TRUE(ListedNames().empty());
  EXPECT_TRUE(fs::exists(dir_ / "archive/2024/03/old.xml"));
  // A folder is moved like a file, by its own modification time (now).
  const CivilTime today = ToCivil(LocalTimeAt(system_clock::now()));
  char month[8];
  // Month folders have two digits, so March is "03" and not "3".
  std::snprintf(month, sizeof month, "%02d", today.month);
  EXPECT_TRUE(
      fs::exists(dir_ / "archive" / std::to_string(today.year) / month / "old-folder/inside.txt"));
  EXPECT_TRUE(fs::is_empty(dir_ / "records"));
}

TEST_F(RecordServiceTest, ArchivedNameReplacesTheEarlierArchivedFile) {
  testing::LogCapture log;
  fs::create_directories(dir_ / "archive/2024/01");
  WriteFile(dir_ / "archive/2024/01/same.xml", "earlier");
  WriteFile(dir_ / "records/same.xml", "later");
  SetModificationTime(dir_ / "records/same.xml", LocalInstant(2024, 1, 20, 12, 0, 0));
  SetNow(system_clock::now() + std::chrono::hours(48));
  // Called only to make the service archive the file; the names do not matter.
  ListedNames();
  EXPECT_EQ(ReadFile(dir_ / "archive/2024/01/same.xml"), "later");
  // Replacing a file is no error. "later" is not XML, so the empty log also shows that the file
  // was moved without an attempt to parse it.
  EXPECT_TRUE(log.Messages().empty());
}

TEST_F(RecordServiceTest, MidnightRule) {
  ASSERT_TRUE(Service().PostRecord(SmallDocument("Y")));
  ASSERT_EQ(ListedNames().size(), 1u);
  // The first listing after midnight archives yesterday's file but still answers its cached record.
  SetNow(StartOfTomorrow() + std::chrono::seconds(1));
  EXPECT_EQ(ListedNames().size(), 1u);
  EXPECT_FALSE(fs::exists(dir_ / "records" / testing::StoredFileName("Y")));
  EXPECT_TRUE(ListedNames().empty());
  EXPECT_FALSE(SignalOf(testing::StoredFileName("Y")));
}

TEST_F(RecordServiceTest, FileExactlyAtMidnightIsToday) {
  ASSERT_TRUE(Service().PostRecord(SmallDocument("M")));
  const ZonedTime later_day =
      LocalStartOfDay(LocalTimeAt(system_clock::now() + std::chrono::hours(48)));
  const auto midnight = system_clock::from_time_t(later_day.unix_seconds);
  SetModificationTime(dir_ / "records" / testing::StoredFileName("M"), midnight);
  SetNow(midnight + std::chrono::hours(10));
  EXPECT_EQ(ListedNames().size(), 1u);
  SetModificationTime(dir_ / "records" / testing::StoredFileName("M"),
                      midnight - std::chrono::seconds(1));
  EXPECT_EQ(ListedNames().size(), 1u);  // archived now, dropped at the next listing
  EXPECT_TRUE(ListedNames().empty());
}

// A stored examination whose twelve leads hold `samples` each, written as given.
std::string DocumentWithSamples(const std::string& patient, const std::string& samples) {
  std::string channels;
  for (const char* label :
       {"I", "II", "III", "AVR", "AVL", "AVF", "V1", "V2", "V3", "V4", "V5", "V6"}) {
    channels +=
        std::string("<channel><name>") + label + "</name><data>" + samples + "</data></channel>";
  }
  // Date and time are put together in the stored name: 20240115 and 143000000 give
  // "INT-20240115143000000.xml".
  return "<r><patdata><id>" + patient +
         "</id></patdata><examdescript><startdatetime><date>20240115</date>"
         "<time>143000000</time></startdatetime></examdescript><eventdata><event><wavedata>"
         "<type>ECG_RHYTHMS</type>" +
         channels + "</wavedata></event></eventdata></r>";
}

TEST_F(RecordServiceTest, SignalDocumentsLeftOutOfTheCacheAreEncodedAgainToTheSameBytes) {
  signal_documents_ = {.bytes = 1 << 20, .entries = 1};
  struct Case {
    const char* kind;
    std::string document;
    std::string expected_start;
  } cases[] = {
      {"integer samples", DocumentWithSamples("INT", "1,-2,300,32767,-32768,0"),
       "{\"I\":[0.001,-0.002,0.3,32.767,-32.768,0],"},
      {"samples held as doubles", DocumentWithSamples("DBL", "1.5,-0.25,1e3,.5,5.,7"),
       "{\"I\":[0.0015,-0.00025,1,0.0005,0.005,0.007],"},
  };
  for (const Case& c : cases) ASSERT_TRUE(Service().PostRecord(c.document)) << c.kind;
  ASSERT_EQ(ListedNames().size(), 2u);
  const std::string names[] = {testing::StoredFileName("INT"), testing::StoredFileName("DBL")};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto first = Service().GetSignalDocument(names[i]);
    ASSERT_TRUE(first) << cases[i].kind;
    EXPECT_TRUE((*first)->starts_with(cases[i].expected_start)) << cases[i].kind << ": " << **first;
    auto again = Service().GetSignalDocument(names[i]);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), first->get()) << cases[i].kind << ": kept while it is the latest";

    // The other record's document takes the one place in the cache.
    ASSERT_TRUE(Service().GetSignalDocument(names[1 - i]));
    auto encoded_again = Service().GetSignalDocument(names[i]);
    ASSERT_TRUE(encoded_again);
    EXPECT_NE(encoded_again->get(), first->get()) << cases[i].kind << ": dropped from the cache";
    EXPECT_EQ(**encoded_again, **first) << cases[i].kind;
  }
}

TEST_F(RecordServiceTest, ASignalDocumentOutlivesItsDeletedRecordOnlyWhileItIsHeld) {
  ASSERT_TRUE(Service().PostRecord(SmallDocument("S")));
  const std::string name = testing::StoredFileName("S");
  ASSERT_EQ(ListedNames().size(), 1u);
  auto document = Service().GetSignalDocument(name);
  ASSERT_TRUE(document);
  const std::string sent = **document;
  std::weak_ptr<const std::string> watched = *document;

  // Deleted while a response still sends it: that response keeps the whole document.
  ASSERT_TRUE(Service().DeleteRecord(name));
  EXPECT_FALSE(Service().GetSignalDocument(name));
  EXPECT_EQ(**document, sent);
  // The cache let go of it with its record: the last sender frees it.
  document->reset();
  EXPECT_TRUE(watched.expired());
}

TEST_F(RecordServiceTest, DeletionAndSignal) {
  testing::LogCapture log;
  ASSERT_TRUE(Service().PostRecord(SmallDocument("D")));
  const std::string name = testing::StoredFileName("D");
  auto before_listing = SignalOf(name);  // nothing is cached before a listing
  ASSERT_FALSE(before_listing);
  EXPECT_EQ(before_listing.error().kind, ErrorKind::kNotFound);
  EXPECT_EQ(before_listing.error().message, "Signal not found");
  ASSERT_EQ(ListedNames().size(), 1u);
  auto signal = SignalOf(name);
  ASSERT_TRUE(signal);
  EXPECT_EQ(testing::LeadSampleCount(*signal, "V6"), 20u);
  EXPECT_FALSE(SignalOf(testing::StoredFileName("d")));

  for (const char* refused : {"../x.xml", "a/b.xml", "a\\b.xml", "c:x.xml", ".", "..", "",
                              "a?b.xml", "a*b.xml", "a|b.xml", "a<b.xml", "a>b.xml", "a\"b.xml"}) {
    EXPECT_FALSE(Service().DeleteRecord(refused)) << refused;
  }
  EXPECT_TRUE(fs::exists(dir_ / "records" / name));

  // Filed by the month of the file's last change: noon mid-month is that month in every zone.
  SetModificationTime(dir_ / "records" / name, LocalInstant(2024, 3, 15, 12, 0, 0));
  ASSERT_TRUE(Service().DeleteRecord(name));
  EXPECT_TRUE(fs::exists(dir_ / "archive" / "2024" / "03" / name));
  EXPECT_FALSE(SignalOf(name));
  EXPECT_TRUE(ListedNames().empty());

  // A NUL byte cuts a C-string path short: "records/\0" would be the records folder itself, and
  // "X.xml\0" the file X.xml. Neither moves anything, and uploads keep working.
  WriteFile(dir_ / "records/X.xml", "x");
  log.Clear();
  for (const std::string& refused :
       {std::string(1, '\0'), std::string("X.xml\0", 6), std::string("line\nbreak.xml")}) {
    Status deleted = Service().DeleteRecord(refused);
    ASSERT_FALSE(deleted) << ::testing::PrintToString(refused);
    EXPECT_EQ(deleted.error().kind, ErrorKind::kInvalidName);
  }
  EXPECT_EQ(log.Count("Can not move file \"\\x00\": "), 1);
  EXPECT_EQ(log.Count("Can not move file \"X.xml\\x00\": "), 1);
  EXPECT_EQ(log.Count("Can not move file \"line\\nbreak.xml\": "), 1);
  EXPECT_TRUE(fs::is_directory(dir_ / "records"));
  EXPECT_TRUE(fs::exists(dir_ / "records/X.xml"));
  ASSERT_TRUE(Service().PostRecord(SmallDocument("after")));
  EXPECT_TRUE(fs::exists(dir_ / "records" / testing::StoredFileName("after")));

  // A name that is gone logs the attribute failure and creates no folder.
  log.Clear();
  EXPECT_FALSE(Service().DeleteRecord("missing.xml"));
  EXPECT_EQ(log.Count("Can not read attributes of file missing.xml: "), 1);
}

TEST_F(RecordServiceTest, TemporaryUploadFilesAreNoRecords) {
  testing::LogCapture log;
  // Exactly the shape intake gives an upload in progress, and names that only look like it.
  const std::string temporary = ".upload-123-4.tmp";
  const std::vector<std::string> lookalikes = {".upload-a-4.tmp", ".upload-123.tmp",
                                               ".upload-1-2.tmp.xml", "x.upload-1-2.tmp"};
  const auto yesterday = system_clock::now() - std::chrono::hours(30);
  WriteFile(dir_ / "records" / temporary, "<half an upload");
  SetModificationTime(dir_ / "records" / temporary, yesterday);
  for (const std::string& name : lookalikes) {
    WriteFile(dir_ / "records" / name, "x");
    SetModificationTime(dir_ / "records" / name, yesterday);
  }
  // Just after midnight the upload's temporary file must stay where intake will rename it from.
  SetNow(StartOfTomorrow() + std::chrono::seconds(1));
  EXPECT_TRUE(ListedNames().empty());
  EXPECT_TRUE(fs::exists(dir_ / "records" / temporary));
  EXPECT_TRUE(log.Messages().empty());
  for (const std::string& name : lookalikes)
    EXPECT_FALSE(fs::exists(dir_ / "records" / name)) << name;

  // A deletion cannot name it.
  Status deleted = Service().DeleteRecord(temporary);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind, ErrorKind::kInvalidName);
  EXPECT_TRUE(fs::exists(dir_ / "records" / temporary));

  // The start-up clean-up removes that shape and nothing else.
  for (const std::string& name : lookalikes) WriteFile(dir_ / "records" / name, "x");
  Service().RemoveStaleUploads();
  EXPECT_FALSE(fs::exists(dir_ / "records" / temporary));
  for (const std::string& name : lookalikes)
    EXPECT_TRUE(fs::exists(dir_ / "records" / name)) << name;
}

TEST_F(RecordServiceTest, UploadOverAFolderFailsAndLeavesNoTemporaryFile) {
  testing::LogCapture log;
  fs::create_directories(dir_ / "records" / testing::StoredFileName("P"));
  Status stored = Service().PostRecord(SmallDocument("P"));
  ASSERT_FALSE(stored);
  // Not a file that someone holds for a moment: nothing to wait for.
  EXPECT_NE(stored.error().kind, ErrorKind::kBusy);
  EXPECT_EQ(log.Count("Can not create file " + testing::StoredFileName("P") + ": " +
                      stored.error().message),
            1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "records"), fs::directory_iterator()), 1);
}

TEST(FileTime, LaterOfCreationAndModification) {
  FileAttributes attributes;
  attributes.modification_time = ZonedTime{100, 5, 0};
  EXPECT_EQ(LaterOfCreationAndModification(attributes), attributes.modification_time);
  attributes.has_creation_time = true;
  attributes.creation_time = ZonedTime{100, 5, 0};
  EXPECT_EQ(LaterOfCreationAndModification(attributes).nanos, 5);
  attributes.creation_time = ZonedTime{100, 6, 0};  // copied in after its last change
  EXPECT_EQ(LaterOfCreationAndModification(attributes), attributes.creation_time);
  attributes.creation_time = ZonedTime{99, 0, 0};
  EXPECT_EQ(LaterOfCreationAndModification(attributes), attributes.modification_time);
}

}  // namespace
}  // namespace velmora
