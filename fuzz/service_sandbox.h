// A record service over a private temporary folder that holds one stored examination. Restore()
// puts the folder back as it was, so every fuzz input meets the same state whatever the previous
// one uploaded or archived. The service only ever touches this folder: file names from requests
// must be plain names, and the folder is removed when the process exits normally.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "base/real_file_system.h"
#include "service/record_service.h"
#include "support/ecg_document.h"

namespace velmora::fuzz {

class ServiceSandbox {
 public:
  // The stored examination's name, as its document derives it.
  static constexpr const char* kStoredName = "PAT001-20240115143000000.xml";

  ServiceSandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    root_ = pattern;
    std::filesystem::create_directories(root_ / "records");
    std::filesystem::create_directories(root_ / "archive");
    testing::EcgDocumentOptions options;
    options.seconds = 1;
    options.rate_hz = 20;
    document_ = testing::MakeEcgDocument(options);
    WriteStored();
    // "Today" stays the day the run started: a run that goes past midnight must not see the
    // stored examination archived as yesterday's.
    service_ = std::make_unique<RecordService>(
        RecordService::Options{.root = root_.string(),
                               .clock = [start = SystemNow()] { return start; },
                               .file_system = RealFileSystem()});
  }

  ~ServiceSandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  ServiceSandbox(const ServiceSandbox&) = delete;
  ServiceSandbox& operator=(const ServiceSandbox&) = delete;

  RecordService& service() { return *service_; }
  const std::string& document() const { return document_; }

  // Removes every upload and archived file and brings the stored examination back unchanged.
  void Restore() {
    std::error_code ec;
    bool stored_intact = false;
    for (const auto& entry : std::filesystem::directory_iterator(root_ / "records", ec)) {
      if (entry.path().filename() == kStoredName && ReadFile(entry.path()) == document_) {
        stored_intact = true;
        continue;
      }
      std::filesystem::remove_all(entry.path(), ec);
    }
    for (const auto& entry : std::filesystem::directory_iterator(root_ / "archive", ec)) {
      std::filesystem::remove_all(entry.path(), ec);
    }
    if (!stored_intact) WriteStored();
  }

 private:
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void WriteStored() {
    std::ofstream(root_ / "records" / kStoredName, std::ios::binary) << document_;
  }

  std::filesystem::path root_;
  std::string document_;
  std::unique_ptr<RecordService> service_;
};

}  // namespace velmora::fuzz
