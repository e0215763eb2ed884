// The record service: intake of uploads, the archive store, the record cache and the listing,
// deletion and signal lookup. Takes and returns plain values; knows nothing of HTTP.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/durable_folders.h"
#include "base/error.h"
#include "base/file_system.h"
#include "base/time.h"
#include "service/dto.h"
#include "service/signal_document_cache.h"

namespace velmora {

class RecordService {
 public:
  struct Options {
    std::string root;         // working folder; empty means the current one
    Clock clock = SystemNow;  // "now" for the start of today
    // Every file-system call of the service goes here; tests put a simulated disk in its place.
    FileSystem& file_system;
    // The bounds of the encoded signal documents kept between requests.
    SignalDocumentCache::Limits signal_documents = {};
  };

  explicit RecordService(Options options);

  // Stores the document found in an upload's body under the name derived from it.
  Status PostRecord(std::string_view content);

  // Removes temporary upload files (exactly the names intake makes for them) that a process killed
  // in the middle of an upload left in records/. Call only while no upload runs: once this process
  // owns the port, before serving.
  void RemoveStaleUploads();

  // Archives earlier days' files, brings today's ".xml" files into the cache and returns their
  // Metadata, latest modification time first; nullopt when there is none.
  Result<std::optional<std::vector<Metadata>>> GetRecordsMetadata();

  // Moves records/<fileName> to the archive and drops it from the cache. A name that is not plain,
  // or that names an upload in progress, moves nothing. The result is for information only: the
  // endpoint answers with a fresh listing whatever happened.
  Status DeleteRecord(const std::string& fileName);

  // The cached record's Signal as the signal endpoint's JSON document. Records never change once
  // cached, so a document once made is kept in a bounded cache and served again while it stays
  // there; a record whose document is not kept is encoded again from its samples, to the same
  // bytes. A record that cannot be encoded gives the writer's error; a name not cached gives
  // "Signal not found" of kind kNotFound.
  Result<std::shared_ptr<const std::string>> GetSignalDocument(const std::string& fileName);

  // The durability rules of the service's file system. Start-up makes the working folders through
  // them, so that one object keeps the order of every folder sync on that file system.
  DurableFolders& durableFolders() { return durableFolders_; }

 private:
  struct CachedRecord {
    explicit CachedRecord(Record r) : record(std::move(r)) {}
    // A record that goes takes its document out of the document cache with it.
    ~CachedRecord();
    const Record record;
    // The record's key in the document cache: unique to this record, unlike its file name, which
    // a newer parse of the file takes over.
    const std::uint64_t document_key = NextDocumentKey();
    // Encoding is done by one request at a time, so that requests arriving together for a
    // document not kept wait for one encoding instead of each making its own.
    std::mutex encoding;
    // Set, under `encoding`, once a document of this record went into the cache.
    SignalDocumentCache* documents = nullptr;

    static std::uint64_t NextDocumentKey();
  };

  std::string Path(std::string_view relative) const;
  // Moves records/<fileName> to its month folder in the archive, durably before returning; or,
  // with a batch, leaves the syncs of the two folders to the batch's Commit.
  Status moveToArchive(const std::string& fileName, DurableFolders::Batch* batch = nullptr);
  // Brings the outcome of parsing records/<fileName> into the cache: the record, stamped with the
  // name and `fileTime` (the file time the listing read before the parse), or, when the parse
  // failed, a log line and no entry of that name.
  void processFile(const std::string& fileName, const ZonedTime& fileTime, Result<Record> parsed);
  std::shared_ptr<CachedRecord> FindCached(const std::string& fileName);

  const Options options_;
  // Every new folder and every rename of the service become durable through it.
  DurableFolders durableFolders_{options_.file_system};
  // Before the record cache: the records' destructors take their documents out of it.
  SignalDocumentCache signalDocuments_;
  // Held by a listing from start to end: listings take turns, nothing else takes it.
  std::mutex listingMutex_;
  // Held only for moments: never across a scan, a parse or a move.
  std::mutex parsedRecordsMutex_;
  // Guarded by parsedRecordsMutex_. Entries are added, replaced and removed whole, never changed.
  std::unordered_map<std::string, std::shared_ptr<CachedRecord>> parsedRecords_;
  // Guarded by parsedRecordsMutex_: whether a listing runs, and the names deleted since it began,
  // which it must not bring back into the cache.
  bool listingRunning_ = false;
  std::unordered_set<std::string> deletedDuringListing_;
};

}  // namespace velmora
