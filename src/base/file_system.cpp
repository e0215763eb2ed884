#include "base/file_system.h"

namespace velmora {
namespace {

class RealWritableFile final : public FileSystem::WritableFile {
 public:
  explicit RealWritableFile(platform::WritableFile file) : file_(std::move(file)) {}
  Status Write(std::string_view data) override { return file_.Write(data); }
  Status Sync() override { return file_.Sync(); }
  Status Close() override { return file_.Close(); }

 private:
  platform::WritableFile file_;
};

class PlatformFileSystem final : public FileSystem {
 public:
  Result<platform::DirCreation> MakeDirectory(const std::string& path, unsigned mode) override {
    return platform::MakeDirectory(path, mode);
  }
  Status RenameReplace(const std::string& from, const std::string& to) override {
    return platform::RenameReplace(from, to);
  }
  Status RemoveFile(const std::string& path) override { return platform::RemoveFile(path); }
  Result<std::vector<platform::DirEntry>> ListDirectory(
      const std::string& path, platform::ListingStage* failed_at) override {
    return platform::ListDirectory(path, failed_at);
  }
  Result<platform::FileAttributes> ReadAttributes(const std::string& path) override {
    return platform::ReadAttributes(path);
  }
  Status ReadWholeFile(const std::string& path, std::string& out) override {
    return platform::ReadWholeFile(path, out);
  }
  Result<std::unique_ptr<WritableFile>> CreateNewFile(const std::string& path,
                                                      unsigned permission_bits) override {
    auto file = platform::WritableFile::Open(path, platform::WritableFile::Mode::kCreateNew,
                                             permission_bits);
    if (!file) return std::unexpected(file.error());
    return std::make_unique<RealWritableFile>(std::move(*file));
  }
  Status SyncDirectory(const std::string& path) override { return platform::SyncDirectory(path); }
};

}  // namespace

FileSystem& RealFileSystem() {
  static PlatformFileSystem file_system;
  return file_system;
}

}  // namespace velmora
