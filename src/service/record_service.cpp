#include "service/record_service.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <utility>

#include "base/log.h"
#include "base/parallel_for.h"
#include "base/quote.h"
#include "service/file_name.h"
#include "service/file_time.h"
#include "service/record_json.h"
#include "service/xml_parser.h"

namespace velmora {
namespace {

constexpr unsigned kFolderBits = 0777;
constexpr unsigned kRecordFileBits = 0666;
constexpr std::chrono::milliseconds kRenameRetryLimit{512};

// A name in records/ for an upload in progress: unique per upload, and never ending in ".xml",
// so a listing never takes a half-written upload for an examination.
constexpr std::string_view kUploadPrefix = ".upload-";
constexpr std::string_view kUploadSuffix = ".tmp";
static_assert(!kUploadSuffix.ends_with(".xml"));

std::string TemporaryUploadName() {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t start =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return std::string(kUploadPrefix) + std::to_string(start) + "-" +
         std::to_string(counter.fetch_add(1)) + std::string(kUploadSuffix);
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Exactly the shape TemporaryUploadName makes: ".upload-<digits>-<digits>.tmp". Such a file is an
// upload being put in place, not a record: listings leave it alone, a deletion cannot name it.
bool IsTemporaryUploadName(std::string_view name) {
  if (!name.starts_with(kUploadPrefix) || !name.ends_with(kUploadSuffix)) return false;
  name.remove_prefix(kUploadPrefix.size());
  name.remove_suffix(kUploadSuffix.size());
  const std::size_t dash = name.find('-');
  return dash != std::string_view::npos && AllDigits(name.substr(0, dash)) &&
         AllDigits(name.substr(dash + 1));
}

// A name refused before it reaches the file system. It is outside text (an upload's patient
// identifier, a deletion's query): quoted, so that it cannot break or forge the log line.
Error RefusedName(std::string_view name, std::string_view reason) {
  return Error{"invalid file name " + QuoteForMessage(name) + ": " + std::string(reason),
               ErrorKind::kInvalidName};
}

}  // namespace

RecordService::RecordService(Options options)
    : options_(std::move(options)), signalDocuments_(options_.signal_documents) {}

std::string RecordService::Path(std::string_view relative) const {
  if (options_.root.empty()) return std::string(relative);
  std::string path = options_.root;
  path += '/';
  path += relative;
  return path;
}

Status RecordService::PostRecord(std::string_view content) {
  const std::size_t first = content.find('<');
  const std::size_t last = content.rfind('>');
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
    return Fail("content does not contain XML", ErrorKind::kParse);
  }
  const std::string_view document = content.substr(first, last - first + 1);

  auto name = ParseXmlToFileName(document);
  if (!name) {
    Logf("Can not parse XML: %v", name.error());
    return std::unexpected(name.error());
  }
  if (!IsPlainFileName(*name)) {
    Error refused = RefusedName(*name, "not a plain file name");
    Logf("Can not create file %v: %v", QuoteForMessage(*name), refused);
    return std::unexpected(refused);
  }

  // The document goes to a temporary file first and is renamed over records/<name> only when it
  // is complete: a failed write never destroys an earlier examination of that name, a listing
  // never reads half a document, and two uploads of one name cannot mix their bytes.
  const std::string temporary = Path("records/" + TemporaryUploadName());
  auto file =
      options_.file_system.OpenFile(temporary, FileSystem::OpenMode::kCreateNew, kRecordFileBits);
  if (!file) {
    Logf("Can not create file %v: %v", *name, file.error());
    return std::unexpected(file.error());
  }
  Status written = (*file)->Write(document);
  if (written) written = (*file)->Sync();
  if (written) written = (*file)->Close();
  if (!written) {
    // The write has failed already and that error is the one to report; a temporary file that
    // cannot be removed now goes at the next start (RemoveStaleUploads).
    (void)(*file)->Close();
    (void)options_.file_system.RemoveFile(temporary);
    Logf("Can not write to file %v: %v", *name, written.error());
    return written;
  }
  // The rename is a change to the records folder, which a power cut forgets (leaving the synced
  // temporary file, which the next start removes) unless the folder is synced too: only then is
  // the examination stored and the device told so. On Windows a rename over a file fails while a
  // listing reads that file or another upload of the same name is being put in place. Such holds
  // last milliseconds: the move tries again for about a second before the device is told that the
  // upload failed.
  auto placed = durableFolders_.Move(temporary, Path("records/" + *name), kRenameRetryLimit);
  if (!placed && placed.error().step == DurableFolders::MoveError::Step::kRename) {
    (void)options_.file_system.RemoveFile(temporary);  // a stray one goes at the next start
    Logf("Can not create file %v: %v", *name, placed.error().error);
    return std::unexpected(placed.error().error);
  }
  // A failed sync is a failed write; the document stays where the rename put it, and the device,
  // told 500, sends it again.
  if (!placed) {
    Logf("Can not write to file %v: %v", *name, placed.error().error);
    return std::unexpected(placed.error().error);
  }
  return {};
}

void RecordService::RemoveStaleUploads() {
  auto entries = options_.file_system.ListDirectory(Path("records"));
  if (!entries) return;  // the first listing reports a records folder that cannot be read
  // Removing them loses nothing: intake answers 200 only once the rename to the examination's own
  // name is durable, so an upload whose temporary file survived was never answered as stored.
  for (const DirEntry& entry : *entries) {
    if (!entry.is_directory && IsTemporaryUploadName(entry.name)) {
      // Best effort: a file that stays is skipped by every listing and harms nothing.
      (void)options_.file_system.RemoveFile(Path("records/" + entry.name));
    }
  }
}

Status RecordService::moveToArchive(const std::string& fileName, DurableFolders::Batch* batch) {
  if (!IsPlainFileName(fileName) || IsTemporaryUploadName(fileName)) {
    Error refused = RefusedName(
        fileName, IsPlainFileName(fileName) ? "an upload in progress" : "not a plain file name");
    Logf("Can not move file %v: %v", QuoteForMessage(fileName), refused);
    return std::unexpected(refused);
  }
  const std::string source = Path("records/" + fileName);
  auto attributes = options_.file_system.ReadAttributes(source);
  if (!attributes) {
    Logf("Can not read attributes of file %v: %v", fileName, attributes.error());
    return std::unexpected(attributes.error());
  }
  const CivilTime modified = ToCivil(attributes->modification_time);
  const std::string year_folder = "archive/" + FormatDigits(modified.year, 4);
  const std::string month_folder = year_folder + "/" + FormatDigits(modified.month, 2);
  // Each folder's name is durable before anything is moved into it, whoever made the folder.
  for (const auto& [folder, parent] :
       {std::pair{year_folder, std::string("archive")}, std::pair{month_folder, year_folder}}) {
    if (Status made = durableFolders_.MakeFolder(Path(folder), Path(parent), kFolderBits); !made) {
      Logf("Can not create directory: %v", made.error());
      return made;
    }
  }
  // The move changes two folders; the month folder is synced first, so a power cut between the
  // two syncs leaves the file in both places, never in neither.
  const std::string target = Path(month_folder + "/" + fileName);
  Status moved;
  if (batch) {
    moved = batch->Move(source, target);
  } else if (auto alone = durableFolders_.Move(source, target); !alone) {
    moved = std::unexpected(alone.error().error);
  }
  if (!moved) {
    Logf("Can not move file %v: %v", fileName, moved.error());
    return moved;
  }
  return {};
}

void RecordService::processFile(const std::string& fileName, const ZonedTime& fileTime,
                                Result<Record> parsed) {
  if (!parsed) {
    Logf("Processing file %v failed: %v", fileName, parsed.error());
    parsedRecords_.erase(fileName);
    return;
  }
  parsed->Metadata.FileName = fileName;
  parsed->Metadata.ModificationTime = fileTime;
  parsedRecords_.insert_or_assign(fileName, std::make_shared<CachedRecord>(std::move(*parsed)));
}

Result<std::optional<std::vector<Metadata>>> RecordService::GetRecordsMetadata() {
  // Listings take turns: one that arrives while another parses waits for it and then finds its
  // records cached, so concurrent listings parse each file once. Nothing else waits on this lock.
  MutexLock listing(listingMutex_);
  {
    MutexLock lock(parsedRecordsMutex_);
    listingRunning_ = true;
    deletedDuringListing_.clear();
  }
  struct EndOfListing {
    RecordService& service;
    ~EndOfListing() {
      MutexLock lock(service.parsedRecordsMutex_);
      service.listingRunning_ = false;
      service.deletedDuringListing_.clear();
    }
  } end_of_listing{*this};

  // From here until the results are brought in, the cache lock is taken only for moments, so
  // signal lookups and deletions answer while the files are scanned and parsed.
  Scan scan;
  if (Status scanned = scanAndArchive(scan); !scanned) return std::unexpected(scanned.error());
  std::vector<ListedFile> stale;
  {
    MutexLock lock(parsedRecordsMutex_);
    stale = findStale(scan.today);
  }
  std::vector<Result<Record>> parsed = parse(stale);

  // The outcomes come in and the sweep follows in one step under the lock, so other requests see
  // the listing's changes to the cache at once.
  MutexLock lock(parsedRecordsMutex_);
  merge(stale, parsed);
  return sweep(scan);
}

Status RecordService::scanAndArchive(Scan& scan) {
  auto entries = options_.file_system.ListDirectory(Path("records"));
  if (!entries) {
    if (entries.error().stage == ListingError::Stage::kOpen) {
      Logf("Can not open records directory: %v", entries.error().error);
    } else {
      Logf("Can not read files: %v", entries.error().error);
    }
    return std::unexpected(entries.error().error);
  }
  scan.entries = std::move(*entries);

  const ZonedTime startOfDay = LocalStartOfDay(LocalTimeAt(options_.clock()));
  scan.names.reserve(scan.entries.size());
  // The day's first listing may archive a whole day of files: each folder it changes is synced
  // once after all its moves, not once per file, and before it answers.
  DurableFolders::Batch archived(durableFolders_);
  for (const DirEntry& entry : scan.entries) {
    // An upload being put in place: it may even be renamed away while this listing runs.
    if (IsTemporaryUploadName(entry.name)) continue;
    scan.names.insert(entry.name);
    auto fileTime = getFileCreationOrModTime(Path("records/" + entry.name), options_.file_system);
    if (!fileTime) {
      Logf("Can not read file attributes: %v", fileTime.error());
      continue;
    }
    if (*fileTime < startOfDay) {
      // A failed move is logged by moveToArchive; the entry is tried again at the next listing.
      (void)moveToArchive(entry.name, &archived);
    } else if (entry.name.ends_with(".xml")) {
      scan.today.push_back({&entry.name, *fileTime});
    }
  }
  // A failed sync leaves the files in records/ as far as a power cut is concerned; the next sync
  // of records/, by anyone, syncs the month folders first.
  if (Status durable = archived.Commit(); !durable) {
    Logf("Can not move files to the archive: %v", durable.error());
  }
  return {};
}

std::vector<RecordService::ListedFile> RecordService::findStale(
    const std::vector<ListedFile>& today) const {
  std::vector<ListedFile> stale;
  for (const ListedFile& entry : today) {
    auto cached = parsedRecords_.find(*entry.fileName);
    if (cached == parsedRecords_.end() ||
        cached->second->record.Metadata.ModificationTime != entry.fileTime) {
      stale.push_back(entry);
    }
  }
  return stale;
}

std::vector<Result<Record>> RecordService::parse(const std::vector<ListedFile>& stale) const {
  // Parsing is nearly all of a cold listing's work (after a restart every file of the day is
  // stale), so it is spread over every core. The parsing threads touch neither the cache nor each
  // other's slots. Each keeps one read buffer for all its files, given back when the parse ends.
  const unsigned threads = ProcessorCount();
  std::vector<Result<Record>> parsed(stale.size());
  std::vector<std::string> read_buffers(threads);
  ParallelFor(stale.size(), threads, [&](std::size_t i, unsigned worker) {
    parsed[i] = ParseXmlToRecord(Path("records/" + *stale[i].fileName), options_.file_system,
                                 read_buffers[worker]);
  });
  return parsed;
}

void RecordService::merge(const std::vector<ListedFile>& stale,
                          std::vector<Result<Record>>& parsed) {
  assert(parsed.size() == stale.size());
  // A record deleted since the scan stays out: its parse may have read the file before the
  // deletion moved it.
  for (std::size_t i = 0; i < stale.size(); ++i) {
    if (deletedDuringListing_.contains(*stale[i].fileName)) continue;
    processFile(*stale[i].fileName, stale[i].fileTime, std::move(parsed[i]));
  }
}

std::optional<std::vector<Metadata>> RecordService::sweep(const Scan& scan) {
  // The sweep compares with the scan taken before the moves: a record archived by this listing
  // is still answered now and leaves the cache at the next listing.
  std::vector<Metadata> result;
  for (auto it = parsedRecords_.begin(); it != parsedRecords_.end();) {
    if (scan.names.contains(it->first)) {
      result.push_back(it->second->record.Metadata);
      ++it;
    } else {
      it = parsedRecords_.erase(it);
    }
  }
  if (result.empty()) return std::nullopt;
  std::sort(result.begin(), result.end(), [](const Metadata& a, const Metadata& b) {
    return a.ModificationTime > b.ModificationTime;
  });
  return result;
}

Status RecordService::DeleteRecord(const std::string& fileName) {
  // The move runs outside the cache lock, beside any listing: a listing that scanned the file
  // before it moved either fails to read it or parses it, and then leaves it out of the cache.
  Status moved = moveToArchive(fileName);
  MutexLock lock(parsedRecordsMutex_);
  parsedRecords_.erase(fileName);
  if (listingRunning_) deletedDuringListing_.insert(fileName);
  return moved;
}

std::shared_ptr<RecordService::CachedRecord> RecordService::FindCached(
    const std::string& fileName) {
  MutexLock lock(parsedRecordsMutex_);
  auto found = parsedRecords_.find(fileName);
  return found == parsedRecords_.end() ? nullptr : found->second;
}

RecordService::CachedRecord::~CachedRecord() {
  if (documents != nullptr) documents->Erase(document_key);
}

std::uint64_t RecordService::CachedRecord::NextDocumentKey() {
  static std::atomic<std::uint64_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}

Result<std::shared_ptr<const std::string>> RecordService::GetSignalDocument(
    const std::string& fileName) {
  auto cached = FindCached(fileName);
  if (!cached) return Fail("Signal not found", ErrorKind::kNotFound);
  if (auto kept = signalDocuments_.Find(cached->document_key)) return kept;
  // Encoded outside the record cache's lock: the record is immutable, and other requests need not
  // wait. One that waited here for another's encoding finds its document kept.
  MutexLock encoding(cached->encoding);
  if (auto kept = signalDocuments_.Find(cached->document_key)) return kept;
  auto encoded = EncodeSignal(cached->record.Signal);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  auto document = std::make_shared<const std::string>(std::move(*encoded));
  signalDocuments_.Insert(cached->document_key, document);
  cached->documents = &signalDocuments_;
  return document;
}

}  // namespace velmora
