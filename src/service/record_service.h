// The record service: intake of uploads, the archive store, the record cache and the listing,
// deletion and signal lookup. Takes and returns plain values; knows nothing of HTTP.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/durable_folders.h"
#include "base/error.h"
#include "base/file_system.h"
#include "base/mutex.h"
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
    // document not kept wait for one encoding instead of each making its own. Taken with no other
    // lock of the service held; the document cache's lock is taken inside it.
    Mutex encoding;
    // Set, under `encoding`, once a document of this record went into the cache. Read unlocked
    // only by the destructor, when no request holds the record any more.
    SignalDocumentCache* documents GUARDED_BY(encoding) = nullptr;

    static std::uint64_t NextDocumentKey();
  };

  // A listing's scan of records/: its entries, the names among them that the cache may keep, and
  // today's ".xml" files with the file time read before any parse (a file that changes while it
  // is parsed keeps the older time in the cache and is parsed again by the next listing).
  struct ListedFile {
    const std::string* fileName;  // in Scan::entries
    ZonedTime fileTime;
  };
  struct Scan {
    std::vector<DirEntry> entries;
    std::unordered_set<std::string_view> names;  // every entry but uploads in progress
    std::vector<ListedFile> today;
  };

  std::string Path(std::string_view relative) const;
  // Moves records/<fileName> to its month folder in the archive, durably before returning; or,
  // with a batch, leaves the syncs of the two folders to the batch's Commit.
  Status moveToArchive(const std::string& fileName, DurableFolders::Batch* batch = nullptr)
      EXCLUDES(parsedRecordsMutex_);
  // Brings the outcome of parsing records/<fileName> into the cache: the record, stamped with the
  // name and `fileTime` (the file time the listing read before the parse), or, when the parse
  // failed, a log line and no entry of that name.
  void processFile(const std::string& fileName, const ZonedTime& fileTime, Result<Record> parsed)
      REQUIRES(parsedRecordsMutex_);
  std::shared_ptr<CachedRecord> FindCached(const std::string& fileName)
      EXCLUDES(parsedRecordsMutex_);

  // The steps of GetRecordsMetadata, in their order. Each runs within a listing's turn; only
  // findStale, merge and sweep touch the cache, and with its lock held.
  //
  // Scan and archive: fills `scan` from records/ and moves earlier days' files to the archive,
  // durably once for all of them. Fails, logged, when records/ cannot be listed.
  Status scanAndArchive(Scan& scan) REQUIRES(listingMutex_) EXCLUDES(parsedRecordsMutex_);
  // Find stale: today's files that the cache lacks or holds with another file time, in scan order.
  std::vector<ListedFile> findStale(const std::vector<ListedFile>& today) const
      REQUIRES(listingMutex_, parsedRecordsMutex_);
  // Parse: each stale file parsed, on every core, into the slot of its index.
  std::vector<Result<Record>> parse(const std::vector<ListedFile>& stale) const
      REQUIRES(listingMutex_) EXCLUDES(parsedRecordsMutex_);
  // Merge: the outcomes into the cache, in scan order, but for records deleted since the scan.
  // Moves from `parsed`, which the caller lets go of outside the lock.
  void merge(const std::vector<ListedFile>& stale, std::vector<Result<Record>>& parsed)
      REQUIRES(listingMutex_, parsedRecordsMutex_);
  // Sweep: drops the cached records the scan did not see and returns the Metadata of the rest,
  // latest modification time first; nullopt when there is none.
  std::optional<std::vector<Metadata>> sweep(const Scan& scan)
      REQUIRES(listingMutex_, parsedRecordsMutex_);

  const Options options_;
  // Every new folder and every rename of the service become durable through it.
  DurableFolders durableFolders_{options_.file_system};
  // Before the record cache: the records' destructors take their documents out of it.
  SignalDocumentCache signalDocuments_;

  // The lock order of the record service, outermost first; a lock is taken only while holding
  // locks above it, never one below it:
  //   listingMutex_                    a listing's turn, from its start to its end
  //   parsedRecordsMutex_              the record cache, for moments
  //   CachedRecord::encoding           one record's encoding, with neither of the above held
  //   DurableFolders' locks            a move or a sync (within a listing's turn, never under the
  //                                    cache's lock)
  //   SignalDocumentCache's lock       taken under the cache's lock by a record that goes, and
  //                                    under `encoding`
  //   the log's lock                   a log line, under any of the above: the innermost
  // SharedRun's lock (the listing endpoint's) is held with none of these and takes none of them.
  // Clang checks the first pair only (ACQUIRED_BEFORE below, both taken in one function); the
  // others are locks of other objects, taken in those objects' own functions, and kept by reading
  // (docs/architecture.md lists the whole order).
  //
  // Held by a listing from start to end: listings take turns, nothing else takes it.
  Mutex listingMutex_ ACQUIRED_BEFORE(parsedRecordsMutex_);
  // Held only for moments: never across a scan, a parse or a move.
  Mutex parsedRecordsMutex_;
  // Entries are added, replaced and removed whole, never changed.
  std::unordered_map<std::string, std::shared_ptr<CachedRecord>> parsedRecords_
      GUARDED_BY(parsedRecordsMutex_);
  // Whether a listing runs, and the names deleted since it began, which it must not bring back
  // into the cache.
  bool listingRunning_ GUARDED_BY(parsedRecordsMutex_) = false;
  std::unordered_set<std::string> deletedDuringListing_ GUARDED_BY(parsedRecordsMutex_);
};

}  // namespace velmora
