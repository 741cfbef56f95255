// Test doubles for the cleaning run: a platform that forwards every call to
// the build's native backend, so that a test overrides only the calls it
// needs to script or break.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vardle::cleaning::test_doubles {

// A registry value as a fake key holds it.
struct FakeValue {
  std::uint32_t type{};
  std::vector<std::uint8_t> data;
  bool fetchable = true;
};

// A registry key with scripted values.
class FakeKey : public platform::RegistryKey {
 public:
  // Records each queried value name in `reads` when given.
  explicit FakeKey(std::map<std::string, FakeValue> values,
                   std::vector<std::string>* reads = nullptr)
      : values_(std::move(values)), reads_(reads) {}

  std::optional<platform::RegistryValueInfo> QueryValueInfo(const std::string& name) override {
    if (reads_) reads_->push_back(name);
    const auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return platform::RegistryValueInfo{found->second.type,
                                       static_cast<std::uint32_t>(found->second.data.size())};
  }
  std::optional<std::vector<std::uint8_t>> ReadValueData(const std::string& name) override {
    const auto found = values_.find(name);
    if (found == values_.end() || !found->second.fetchable) return std::nullopt;
    return found->second.data;
  }

 private:
  std::map<std::string, FakeValue> values_;
  std::vector<std::string>* reads_;
};

class DelegatingPlatform : public platform::Platform {
 public:
  DelegatingPlatform() : inner_(MakeNative()) {}

  char PathSeparator() const override { return inner_->PathSeparator(); }
  std::string_view FolderPartEnds() const override { return inner_->FolderPartEnds(); }
  bool CanOpenExclusively(const std::string& path) override {
    return inner_->CanOpenExclusively(path);
  }
  bool IsSymbolicLink(const std::string& path) override { return inner_->IsSymbolicLink(path); }
  std::unique_ptr<platform::WritableFile> OpenExclusiveReadWrite(const std::string& path) override {
    return inner_->OpenExclusiveReadWrite(path);
  }
  bool ResetAttributes(const std::string& path) override { return inner_->ResetAttributes(path); }
  bool RenameFile(const std::string& from, const std::string& to) override {
    return inner_->RenameFile(from, to);
  }
  bool RemoveFile(const std::string& path) override { return inner_->RemoveFile(path); }
  std::optional<platform::DirEntry> FindEntry(const std::string& path) override {
    return inner_->FindEntry(path);
  }
  bool SearchFolder(const std::string& folder, platform::SearchFilter filter,
                    const std::function<void(const platform::DirEntry&)>& onEntry) override {
    return inner_->SearchFolder(folder, filter, onEntry);
  }
  std::optional<platform::FileIdentity> IdentityOf(const std::string& path) override {
    return inner_->IdentityOf(path);
  }
  std::unique_ptr<platform::LogFile> CreateLogFile(const std::string& path) override {
    return inner_->CreateLogFile(path);
  }
  std::unique_ptr<platform::RegistryKey> OpenCurrentUserKey(const std::string& subKey,
                                                            platform::KeyAccess access) override {
    return inner_->OpenCurrentUserKey(subKey, access);
  }
  std::optional<std::string> SpecialFolder(int csidl) override {
    return inner_->SpecialFolder(csidl);
  }
  std::string WindowsFolder() override { return inner_->WindowsFolder(); }
  std::unique_ptr<platform::WorkerThread> CreateSuspendedThread(
      std::function<void()> body) override {
    return inner_->CreateSuspendedThread(std::move(body));
  }
  std::optional<std::uint32_t> PerformanceCounterLow() override {
    return inner_->PerformanceCounterLow();
  }
  std::uint32_t TickCount() override { return inner_->TickCount(); }
  platform::LocalTime Now() override { return inner_->Now(); }
  platform::LocaleValues ReadLocaleValues() override { return inner_->ReadLocaleValues(); }
  std::string ExecutablePath() override { return inner_->ExecutablePath(); }
  std::vector<std::string> Arguments() override { return inner_->Arguments(); }
  void ReportError(const std::string& name, const std::string& text) override {
    inner_->ReportError(name, text);
  }

 protected:
  platform::Platform& Inner() { return *inner_; }

 private:
  static std::unique_ptr<platform::Platform> MakeNative() {
    static char programName[] = "vardle_unit_tests";
    char* argv[] = {programName, nullptr};
    return platform::CreateNativePlatform(1, argv);
  }

  std::unique_ptr<platform::Platform> inner_;
};

// A fresh temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("vardle-cleaning-" + std::to_string(std::random_device{}()))) {
    std::filesystem::create_directories(path_);
    path_ = std::filesystem::canonical(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The native spelling of `relative` ("a/b" also on Windows) below the folder.
  std::string operator/(const std::string& relative) const { return Below(relative).string(); }

  // Creates the file (and its folders) with a few bytes; answers its path.
  std::string AddFile(const std::string& relative, const std::string& content = "content") const {
    const std::filesystem::path file = Below(relative);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }

  std::string AddFolder(const std::string& relative) const {
    std::filesystem::create_directories(Below(relative));
    return Below(relative).string();
  }

 private:
  std::filesystem::path Below(const std::string& relative) const {
    return (path_ / relative).make_preferred();
  }

  std::filesystem::path path_;
};

// A log file that records its lines in `events` ("log:" + line, "close",
// "released") before passing them on.
class RecordingLogFile : public platform::LogFile {
 public:
  RecordingLogFile(std::unique_ptr<platform::LogFile> inner, std::vector<std::string>& events)
      : inner_(std::move(inner)), events_(events) {}
  ~RecordingLogFile() override { events_.push_back("released"); }

  void WriteLine(std::string_view line) override {
    events_.push_back("log:" + std::string(line));
    inner_->WriteLine(line);
  }
  void Close() override {
    events_.push_back("close");
    inner_->Close();
  }

 private:
  std::unique_ptr<platform::LogFile> inner_;
  std::vector<std::string>& events_;
};

}  // namespace vardle::cleaning::test_doubles
