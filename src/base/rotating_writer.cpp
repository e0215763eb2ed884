#include "base/rotating_writer.h"

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "base/thread_start.h"

namespace velmora {
namespace {

constexpr unsigned kFolderBits = 0755;
constexpr unsigned kFirstFileBits = 0600;
constexpr unsigned kPermissionMask = 0777;    // never carry set-id or sticky bits to a new file
constexpr std::size_t kTimestampLength = 23;  // yyyy-mm-ddThh-mm-ss.mmm
constexpr std::string_view kCompressedSuffix = ".gz";

using Milliseconds = std::chrono::sys_time<std::chrono::milliseconds>;

// The log folder is our own setting, never outside input: taking a backslash as a separator
// everywhere keeps Windows paths right and costs nothing on Linux.
bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && !IsSeparator(path.back())) path += '/';
  path += name;
  return path;
}

// The folder that holds `path`, or "" when `path` has no folder part.
std::string ParentFolder(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  while (end > 0 && !IsSeparator(path[end - 1])) --end;
  while (end > 1 && IsSeparator(path[end - 1])) --end;  // a root "/" stays
  return std::string(path.substr(0, end));
}

// Creates `folder` one level at a time, starting from the deepest parent that exists, so that no
// level above it (a drive or the root) is ever asked for.
Status MakeFolderAndParents(FileSystem& file_system, const std::string& folder) {
  auto made = file_system.MakeDirectory(folder, kFolderBits);
  if (made) return {};
  if (made.error().kind != ErrorKind::kNotFound) return std::unexpected(made.error());
  const std::string parent = ParentFolder(folder);
  if (parent.empty() || parent == folder) return std::unexpected(made.error());
  if (auto status = MakeFolderAndParents(file_system, parent); !status) return status;
  if (auto again = file_system.MakeDirectory(folder, kFolderBits); !again) {
    return std::unexpected(again.error());
  }
  return {};
}

// The stem and the extension of a file name, split at its last full stop (the extension keeps it).
std::pair<std::string, std::string> SplitFileName(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {std::string(name), std::string()};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string FormatTimestamp(std::chrono::system_clock::time_point when) {
  const auto millis =
      std::chrono::floor<std::chrono::milliseconds>(when.time_since_epoch()).count();
  std::int64_t seconds = millis / 1000;
  std::int64_t fraction = millis % 1000;
  if (fraction < 0) {
    fraction += 1000;
    --seconds;
  }
  char text[48];
  char* end = WriteDateAndTime(text, CivilFromUnixSeconds(seconds), '-', 'T', '-');
  *end++ = '.';
  end = WriteDigits(end, fraction, 3);
  return std::string(text, end);
}

// The UTC instant of a timestamp as written by FormatTimestamp, or nothing when `text` has another
// form or names no real date and time (month 13, 30 February, hour 24).
std::optional<Milliseconds> ParseTimestamp(std::string_view text) {
  if (text.size() != kTimestampLength) return std::nullopt;
  constexpr std::pair<std::size_t, char> kPunctuation[] = {{4, '-'},  {7, '-'},  {10, 'T'},
                                                           {13, '-'}, {16, '-'}, {19, '.'}};
  for (const auto& [at, c] : kPunctuation) {
    if (text[at] != c) return std::nullopt;
  }
  const CivilTime civil{ReadDigits(text, 0, 4),  ReadDigits(text, 5, 2),  ReadDigits(text, 8, 2),
                        ReadDigits(text, 11, 2), ReadDigits(text, 14, 2), ReadDigits(text, 17, 2)};
  const int millis = ReadDigits(text, 20, 3);
  if (civil.year < 0 || civil.month < 1 || civil.month > 12 || civil.day < 1 ||
      civil.day > DaysInMonth(civil.year, civil.month) || civil.hour < 0 || civil.hour > 23 ||
      civil.minute < 0 || civil.minute > 59 || civil.second < 0 || civil.second > 59 ||
      millis < 0) {
    return std::nullopt;
  }
  return Milliseconds(std::chrono::milliseconds(UnixSecondsFromCivil(civil) * 1000 + millis));
}

}  // namespace

struct RotatingWriter::PruneState {
  PruneState(FileSystem& file_system, const Options& options)
      : file_system(file_system),
        folder(options.folder),
        max_backups(static_cast<std::size_t>(std::max(options.max_backups, 0))),
        max_age(options.max_age),
        clock(options.clock) {
    std::tie(stem, extension) = SplitFileName(options.file_name);
  }

  FileSystem& file_system;
  const std::string folder;
  std::string stem;
  std::string extension;
  const std::size_t max_backups;
  const std::chrono::hours max_age;
  const Clock clock;

  // Held for moments, never across a pass; taken under the writer's lock (a write that opens or
  // rotates the file requests a pass), never the other way round.
  Mutex mutex;
  std::condition_variable_any wake;  // a request or a stop for the worker
  std::condition_variable_any idle;  // the worker has nothing left to do
  bool worker_started GUARDED_BY(mutex) = false;
  // One waiting request stands for any number made meanwhile.
  bool requested GUARDED_BY(mutex) = false;
  bool running GUARDED_BY(mutex) = false;
  bool stopping GUARDED_BY(mutex) = false;
};

namespace {

using PruneState = RotatingWriter::PruneState;

// The time in the name of a backup of the log file, or nothing when `name` is not one.
std::optional<Milliseconds> BackupTime(const PruneState& state, std::string_view name) {
  const std::string prefix = state.stem + "-";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const std::string suffixes[] = {state.extension,
                                  state.extension + std::string(kCompressedSuffix)};
  for (const std::string& suffix : suffixes) {
    if (name.size() == kTimestampLength + suffix.size() && name.ends_with(suffix)) {
      return ParseTimestamp(name.substr(0, kTimestampLength));
    }
  }
  return std::nullopt;
}

// One pass: keeps the newest backups (a compressed twin counts with its plain name) and removes the
// rest and those older than the maximum age. Failures are ignored; the next pass tries again.
void PruneOnce(const PruneState& state) {
  auto entries = state.file_system.ListDirectory(state.folder.empty() ? "." : state.folder);
  if (!entries) return;

  struct Backup {
    std::string name;
    Milliseconds time;
    bool marked = false;
  };
  std::vector<Backup> backups;
  for (const DirEntry& entry : *entries) {
    if (entry.is_directory) continue;
    if (auto time = BackupTime(state, entry.name)) backups.push_back({entry.name, *time});
  }
  std::stable_sort(backups.begin(), backups.end(),
                   [](const Backup& a, const Backup& b) { return a.time > b.time; });

  if (backups.size() > state.max_backups) {
    std::set<std::string_view> seen;
    for (Backup& backup : backups) {
      std::string_view name = backup.name;
      if (name.ends_with(kCompressedSuffix)) name.remove_suffix(kCompressedSuffix.size());
      seen.insert(name);
      backup.marked = seen.size() > state.max_backups;
    }
  }

  const auto oldest_kept = state.clock() - state.max_age;
  for (Backup& backup : backups) {
    if (backup.time < oldest_kept) backup.marked = true;
  }

  // A backup that cannot be removed now is judged again by the next pass; nobody is told.
  for (const Backup& backup : backups) {
    if (backup.marked) (void)state.file_system.RemoveFile(JoinPath(state.folder, backup.name));
  }
}

// The worker holds its own reference to the state, so it is detached and never joined: a process
// that ends (even through _Exit after a fatal line) is not held up by it.
void RunPruner(std::shared_ptr<PruneState> state) {
  MutexLock lock(state->mutex);
  for (;;) {
    state->wake.wait(state->mutex,
                     [&]() REQUIRES(state->mutex) { return state->requested || state->stopping; });
    if (state->stopping) break;
    state->requested = false;
    state->running = true;
    lock.Unlock();
    PruneOnce(*state);
    lock.Lock();
    state->running = false;
    state->idle.notify_all();
  }
  state->requested = false;
  state->idle.notify_all();
}

}  // namespace

RotatingWriter::RotatingWriter(FileSystem& file_system, Options options)
    : file_system_(file_system),
      options_(std::move(options)),
      path_(JoinPath(options_.folder, options_.file_name)),
      pruning_(std::make_shared<PruneState>(file_system_, options_)) {}

RotatingWriter::~RotatingWriter() {
  MutexLock lock(pruning_->mutex);
  pruning_->stopping = true;
  pruning_->requested = false;
  pruning_->wake.notify_all();
  // The pass may call the injected clock, which need not outlive the writer.
  pruning_->idle.wait(pruning_->mutex,
                      [&]() REQUIRES(pruning_->mutex) { return !pruning_->running; });
}

void RotatingWriter::RequestPruning() {
  PruneState& state = *pruning_;
  MutexLock lock(state.mutex);
  if (state.requested) return;
  if (!state.worker_started) {
    std::thread pruner = TryStartThread([state = pruning_] { RunPruner(state); });
    if (!pruner.joinable()) return;  // no thread to be had now; a later request tries again
    pruner.detach();
    state.worker_started = true;
  }
  state.requested = true;
  state.wake.notify_one();
}

void RotatingWriter::WaitForPruningForTesting() {
  MutexLock lock(pruning_->mutex);
  pruning_->idle.wait(pruning_->mutex, [&]() REQUIRES(pruning_->mutex) {
    return !pruning_->requested && !pruning_->running;
  });
}

Result<std::size_t> RotatingWriter::Write(std::string_view line) {
  const auto length = static_cast<std::int64_t>(line.size());
  if (length > options_.size_limit) {
    return Fail("log line of " + std::to_string(length) + " bytes exceeds the limit of " +
                std::to_string(options_.size_limit) + " bytes");
  }
  MutexLock lock(mutex_);
  if (!file_) {
    if (auto opened = OpenFile(length); !opened) return std::unexpected(opened.error());
  }
  if (size_ + length > options_.size_limit) {
    if (auto rotated = Rotate(); !rotated) return std::unexpected(rotated.error());
  }
  std::size_t written = 0;
  const Status status = file_->Write(line, &written);
  // Bytes that reached the file count even when the rest of the line did not.
  size_ += static_cast<std::int64_t>(written);
  if (!status) return std::unexpected(status.error());
  return written;
}

Status RotatingWriter::OpenFile(std::int64_t line_length) {
  RequestPruning();
  auto existing = file_system_.ReadAttributes(path_);
  if (!existing) {
    if (existing.error().kind == ErrorKind::kNotFound) return StartNewFile();
    return std::unexpected(existing.error());
  }
  // Unlike a running file, one found at opening is set aside when the line would just fill it.
  if (existing->size + line_length >= options_.size_limit) return Rotate();
  auto appended = file_system_.OpenFile(path_, FileSystem::OpenMode::kAppend, 0);
  if (!appended) return StartNewFile();
  file_ = std::move(*appended);
  size_ = existing->size;
  return {};
}

Status RotatingWriter::Rotate() {
  if (file_) {
    // Windows renames no open file; the writer forgets the file even if closing it failed.
    const Status closed = file_->Close();
    file_.reset();
    if (!closed) return closed;
  }
  if (auto started = StartNewFile(); !started) return started;
  RequestPruning();
  return {};
}

Status RotatingWriter::StartNewFile() {
  if (!options_.folder.empty()) {
    if (auto made = MakeFolderAndParents(file_system_, options_.folder); !made) return made;
  }
  unsigned bits = kFirstFileBits;
  auto existing = file_system_.ReadAttributes(path_);
  if (existing) {
    bits = existing->permission_bits & kPermissionMask;
    const auto [stem, extension] = SplitFileName(options_.file_name);
    const std::string backup = stem + "-" + FormatTimestamp(options_.clock()) + extension;
    // If the old file cannot be set aside, it stays as it is: the line is lost, not the file.
    if (auto renamed = file_system_.RenameReplace(path_, JoinPath(options_.folder, backup));
        !renamed) {
      return renamed;
    }
  } else if (existing.error().kind != ErrorKind::kNotFound) {
    return std::unexpected(existing.error());
  }
  // Create-new rather than truncate: whatever stands at the path now was not set aside, so keep it.
  auto created = file_system_.OpenFile(path_, FileSystem::OpenMode::kCreateNew, bits);
  if (!created) return std::unexpected(created.error());
  file_ = std::move(*created);
  size_ = 0;
  return {};
}

}  // namespace velmora
