// A log file that rotates: lines are appended to `<folder>/<file_name>` across restarts; when a
// line would take the file past the size limit, the file is set aside as a backup named
// "<stem>-<yyyy-mm-ddThh-mm-ss.mmm UTC><extension>" and a fresh one is started. Surplus and old
// backups are removed by a background thread, never on the writing path.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file_system.h"
#include "base/log_writer.h"
#include "base/mutex.h"
#include "base/time.h"

namespace velmora {

class RotatingWriter final : public LogWriter {
 public:
  // The product's values are in app/log_file.h; tests inject a small limit, their own folder
  // and clock.
  struct Options {
    std::string folder;
    std::string file_name;
    std::int64_t size_limit = 0;
    int max_backups = 0;
    std::chrono::hours max_age{0};
    // Called from the writing thread and from the pruning thread, so it must be thread-safe.
    Clock clock = SystemNow;
  };

  // Touches no file: the log file is opened by the first line written. Every file call goes to
  // `file_system`, which must outlive the writer.
  RotatingWriter(FileSystem& file_system, Options options);
  // Waits for a pass that is under way; a pass still waiting to start is dropped.
  ~RotatingWriter() override;

  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Appends one whole line, opening or rotating the file first when needed. A line longer than the
  // size limit, or one that meets any file-system failure, is lost; the writer then has no file
  // open and the next line starts over. Thread-safe.
  Result<std::size_t> Write(std::string_view line) override;

  // Blocks until no pruning pass is running or waiting to run.
  void WaitForPruningForTesting();

  struct PruneState;  // shared with the pruning thread, which may outlive the writer

 private:
  Status OpenFile(std::int64_t line_length) REQUIRES(mutex_);
  Status Rotate() REQUIRES(mutex_);
  Status StartNewFile() REQUIRES(mutex_);
  void RequestPruning();

  FileSystem& file_system_;
  const Options options_;
  const std::string path_;
  std::shared_ptr<PruneState> pruning_;

  // Held for the whole of a write, including opening and rotating; taken under the log's lock,
  // and the pruning state's lock is taken under it.
  Mutex mutex_;
  std::unique_ptr<FileSystem::WritableFile> file_ GUARDED_BY(mutex_);
  // Bytes in file_, counted here rather than asked of the file system.
  std::int64_t size_ GUARDED_BY(mutex_) = 0;
};

}  // namespace velmora
