// A Platform that forwards every call to another one (usually the native
// backend) and can inject the faults a real file system will not give on
// demand: a thread that cannot be created or started, a rename or delete that
// fails, writes and flushes that fail or throw. It also records the file
// operations it forwards, so a test can check what was written where.
//
// For any other fault, derive from it and override the one method concerned;
// the rest keeps forwarding.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vardle::test {

// One call on a WritableFile opened through a ForwardingPlatform.
struct FileCall {
  enum class Kind { SeekToStart, WriteBlockRepeatedly, Write, Flush, Close };
  Kind kind{};
  std::vector<std::uint8_t> bytes;  // the block or bytes written; empty otherwise
  std::uint64_t times = 0;          // WriteBlockRepeatedly only
  friend bool operator==(const FileCall&, const FileCall&) = default;
};

// Faults to inject; set them before the code under test runs.
struct Faults {
  bool threadCreationFails = false;  // CreateSuspendedThread throws PlatformError
  bool threadStartFails = false;     // WorkerThread::Start throws PlatformError
  bool removeFileFails = false;      // RemoveFile answers false and removes nothing
  int renameFailsAtCall = 0;         // the k-th RenameFile call (1-based) fails; 0: none
  bool writesFail = false;           // WriteBlockRepeatedly and Write answer false, write nothing
  bool flushesFail = false;          // Flush answers false
  int writeThrowsAtCall = 0;         // the k-th write (1-based, either kind) throws; 0: none
};

class ForwardingPlatform : public platform::Platform {
 public:
  explicit ForwardingPlatform(platform::Platform& inner) : inner_(inner) {}

  Faults faults;

  // --- what was recorded (safe to read once the worker has ended)
  std::vector<FileCall> FileCalls() const {
    const std::lock_guard lock(mutex_);
    return fileCalls_;
  }
  std::vector<std::pair<std::string, std::string>> Renames() const {
    const std::lock_guard lock(mutex_);
    return renames_;
  }
  // Every operation by name and path, in order: "OpenExclusiveReadWrite <path>",
  // "RemoveFile <path>", "CloseFile <path>", "ResetAttributes <path>", ...
  std::vector<std::string> Operations() const {
    const std::lock_guard lock(mutex_);
    return operations_;
  }
  int CallsOf(const std::string& operation) const {
    const std::lock_guard lock(mutex_);
    int count = 0;
    for (const std::string& recorded : operations_) {
      count += recorded.starts_with(operation + " ") ? 1 : 0;
    }
    return count;
  }

  // --- Platform
  char PathSeparator() const override { return inner_.PathSeparator(); }
  std::string_view FolderPartEnds() const override { return inner_.FolderPartEnds(); }

  bool CanOpenExclusively(const std::string& path) override {
    Note("CanOpenExclusively", path);
    return inner_.CanOpenExclusively(path);
  }
  bool IsSymbolicLink(const std::string& path) override { return inner_.IsSymbolicLink(path); }
  std::unique_ptr<platform::WritableFile> OpenExclusiveReadWrite(const std::string& path) override {
    Note("OpenExclusiveReadWrite", path);
    std::unique_ptr<platform::WritableFile> file = inner_.OpenExclusiveReadWrite(path);
    if (!file) {
      return nullptr;
    }
    return std::make_unique<RecordingFile>(*this, path, std::move(file));
  }
  bool ResetAttributes(const std::string& path) override {
    Note("ResetAttributes", path);
    return inner_.ResetAttributes(path);
  }
  bool RenameFile(const std::string& from, const std::string& to) override {
    int call = 0;
    {
      const std::lock_guard lock(mutex_);
      call = ++renameCalls_;
      operations_.push_back("RenameFile " + from + " -> " + to);
    }
    if (call == faults.renameFailsAtCall) {
      return false;
    }
    const bool renamed = inner_.RenameFile(from, to);
    if (renamed) {
      const std::lock_guard lock(mutex_);
      renames_.emplace_back(from, to);
    }
    return renamed;
  }
  bool RemoveFile(const std::string& path) override {
    Note("RemoveFile", path);
    return !faults.removeFileFails && inner_.RemoveFile(path);
  }

  std::optional<platform::DirEntry> FindEntry(const std::string& path) override {
    return inner_.FindEntry(path);
  }
  bool SearchFolder(const std::string& folder, platform::SearchFilter filter,
                    const std::function<void(const platform::DirEntry&)>& onEntry) override {
    return inner_.SearchFolder(folder, filter, onEntry);
  }
  std::optional<platform::FileIdentity> IdentityOf(const std::string& path) override {
    return inner_.IdentityOf(path);
  }

  std::unique_ptr<platform::LogFile> CreateLogFile(const std::string& path) override {
    return inner_.CreateLogFile(path);
  }
  std::unique_ptr<platform::RegistryKey> OpenCurrentUserKey(const std::string& subKey,
                                                            platform::KeyAccess access) override {
    return inner_.OpenCurrentUserKey(subKey, access);
  }
  std::optional<std::string> SpecialFolder(int csidl) override {
    return inner_.SpecialFolder(csidl);
  }
  std::string WindowsFolder() override { return inner_.WindowsFolder(); }

  std::unique_ptr<platform::WorkerThread> CreateSuspendedThread(
      std::function<void()> body) override {
    Note("CreateSuspendedThread", "");
    if (faults.threadCreationFails) {
      throw platform::PlatformError("ThreadError",
                                    "Thread creation error: Not enough memory resources");
    }
    return std::make_unique<FaultyStartThread>(inner_.CreateSuspendedThread(std::move(body)),
                                               faults.threadStartFails);
  }

  std::optional<std::uint32_t> PerformanceCounterLow() override {
    return inner_.PerformanceCounterLow();
  }
  std::uint32_t TickCount() override { return inner_.TickCount(); }
  platform::LocalTime Now() override { return inner_.Now(); }
  platform::LocaleValues ReadLocaleValues() override { return inner_.ReadLocaleValues(); }

  std::string ExecutablePath() override { return inner_.ExecutablePath(); }
  std::vector<std::string> Arguments() override { return inner_.Arguments(); }
  void ReportError(const std::string& name, const std::string& text) override {
    inner_.ReportError(name, text);
  }

 protected:
  platform::Platform& Inner() { return inner_; }

  void Note(const std::string& operation, const std::string& path) {
    const std::lock_guard lock(mutex_);
    operations_.push_back(operation + " " + path);
  }

 private:
  // Records each call and applies the write faults; closing is recorded when
  // the wrapped file has been closed.
  class RecordingFile : public platform::WritableFile {
   public:
    RecordingFile(ForwardingPlatform& owner, std::string path,
                  std::unique_ptr<platform::WritableFile> inner)
        : owner_(owner), path_(std::move(path)), inner_(std::move(inner)) {}
    ~RecordingFile() override {
      inner_.reset();
      owner_.Record({FileCall::Kind::Close, {}, 0});
      owner_.Note("CloseFile", path_);
    }

    bool SeekToStart() override {
      owner_.Record({FileCall::Kind::SeekToStart, {}, 0});
      return inner_->SeekToStart();
    }
    bool WriteBlockRepeatedly(std::span<const std::uint8_t> block, std::uint64_t times) override {
      owner_.Record({FileCall::Kind::WriteBlockRepeatedly, {block.begin(), block.end()}, times});
      owner_.CountWrite();
      return !owner_.faults.writesFail && inner_->WriteBlockRepeatedly(block, times);
    }
    bool Write(std::span<const std::uint8_t> bytes) override {
      owner_.Record({FileCall::Kind::Write, {bytes.begin(), bytes.end()}, 0});
      owner_.CountWrite();
      return !owner_.faults.writesFail && inner_->Write(bytes);
    }
    bool Flush() override {
      owner_.Record({FileCall::Kind::Flush, {}, 0});
      return !owner_.faults.flushesFail && inner_->Flush();
    }

   private:
    ForwardingPlatform& owner_;
    const std::string path_;
    std::unique_ptr<platform::WritableFile> inner_;
  };

  class FaultyStartThread : public platform::WorkerThread {
   public:
    FaultyStartThread(std::unique_ptr<platform::WorkerThread> inner, bool startFails)
        : inner_(std::move(inner)), startFails_(startFails) {}
    void Start() override {
      if (startFails_) {
        throw platform::PlatformError("ThreadError", "Thread Error: Access is denied (5)");
      }
      inner_->Start();
    }
    void Wait() override { inner_->Wait(); }

   private:
    std::unique_ptr<platform::WorkerThread> inner_;
    const bool startFails_;
  };

  void Record(FileCall call) {
    const std::lock_guard lock(mutex_);
    fileCalls_.push_back(std::move(call));
  }

  void CountWrite() {
    int call = 0;
    {
      const std::lock_guard lock(mutex_);
      call = ++writeCalls_;
    }
    if (call == faults.writeThrowsAtCall) {
      throw platform::PlatformError("InOutError", "injected write failure");
    }
  }

  platform::Platform& inner_;
  mutable std::mutex mutex_;
  std::vector<FileCall> fileCalls_;
  std::vector<std::pair<std::string, std::string>> renames_;
  std::vector<std::string> operations_;
  int renameCalls_ = 0;
  int writeCalls_ = 0;
};

}  // namespace vardle::test
