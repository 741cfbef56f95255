// A Platform that forwards every call to another one (usually the native
// backend), through wrapped folders, claimed files and writable files, and
// that can
// - record what it forwards: each operation by name and file name, and every
//   call on a file opened for writing, so a test can check what was written;
// - inject the faults a real file system will not give on demand: a thread
//   that cannot be created or started, a rename or delete that fails, writes
//   and flushes that fail or throw, a size or allocation it reports;
// - run a test's hook just before an operation reaches the backend, so that a
//   folder or file can be swapped at a named step of a run (after the search,
//   after the probe, between passes, before the delete) deterministically.
//
// For any other fault, derive from it and override the one method concerned;
// the rest keeps forwarding.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vardle::test {

// One call on a WritableFile opened through a ForwardingPlatform.
struct FileCall {
  enum class Kind { SeekTo, WriteBlockRepeatedly, Write, Flush, Close };
  Kind kind{};
  std::vector<std::uint8_t> bytes;  // the block or bytes written; empty otherwise
  std::uint64_t count = 0;          // WriteBlockRepeatedly: times; SeekTo: the offset
  friend bool operator==(const FileCall&, const FileCall&) = default;
};

// Faults to inject; set them before the code under test runs.
struct Faults {
  bool threadCreationFails = false;  // CreateSuspendedThread throws PlatformError
  bool threadStartFails = false;     // WorkerThread::Start throws PlatformError
  bool deleteFails = false;       // ClaimedFile::Delete and RemoveLink answer false, remove nothing
  int renameFailsAtCall = 0;      // the k-th Rename call (1-based) fails; 0: none
  bool writesFail = false;        // WriteBlockRepeatedly and Write answer false, write nothing
  int writeFailsAtCall = 0;       // the k-th write (1-based, either kind) answers false; 0: none
  bool flushesFail = false;       // Flush answers false
  int writeThrowsAtCall = 0;      // the k-th write (1-based, either kind) throws; 0: none
  bool logCreationFails = false;  // CreateLog throws InOutError "File access denied"
  int logLineFailsAt = 0;         // the k-th log line (1-based) throws InOutError "Disk full"
  bool logCloseFails = false;     // closing the log throws InOutError "Disk full"
  bool listThrows = false;        // Folder::List throws std::bad_alloc
  std::optional<std::uint64_t> size;  // what ClaimedFile::Size answers
  bool readBackFails = false;         // WritableFile::ReadBack answers false
  // ReadBack answers the byte at this offset of the file inverted, as a
  // drive that kept other bytes would.
  std::optional<std::uint64_t> readBackInvertsByteAt;
  // What WritableFile::AllocatedRanges answers (nullopt inside: "cannot tell").
  std::optional<std::optional<std::vector<platform::ByteRange>>> allocatedRanges;
};

class ForwardingPlatform : public platform::Platform {
 public:
  explicit ForwardingPlatform(platform::Platform& inner) : inner_(inner) {}

  Faults faults;
  // Called with each recorded operation (as Operations() lists it) just
  // before it is forwarded.
  std::function<void(const std::string& operation)> beforeOperation;

  // --- what was recorded (safe to read once the worker has ended)
  std::vector<FileCall> FileCalls() const {
    const std::lock_guard lock(mutex_);
    return fileCalls_;
  }
  // Every operation in order: "OpenFolder <path>", "List", "OpenSubfolder <name>",
  // "ClaimFile <name>", "RemoveLink <name>", "ResetAttributes <name>",
  // "Rename <name> -> <new name>", "OpenForWriting <name>", "Flush <name>",
  // "CloseFile <name>", "Delete <name>", "WriteRefusal <name>",
  // "DeleteRefusal <name>", "ReadBack <name>" (once per file), "CreateLog <name>", "LogLine
  // <line>", "CloseLog", "ReleaseLog", "CreateSuspendedThread".
  std::vector<std::string> Operations() const {
    const std::lock_guard lock(mutex_);
    return operations_;
  }
  int CallsOf(const std::string& operation) const {
    const std::lock_guard lock(mutex_);
    int count = 0;
    for (const std::string& recorded : operations_) {
      count += recorded == operation || recorded.starts_with(operation + " ") ? 1 : 0;
    }
    return count;
  }
  // Position of the first recorded operation equal to `operation`, or -1.
  int IndexOf(const std::string& operation) const {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < operations_.size(); ++i) {
      if (operations_[i] == operation) return static_cast<int>(i);
    }
    return -1;
  }

  // --- Platform
  platform::PathStyle Style() const override { return inner_.Style(); }

  std::unique_ptr<platform::Folder> OpenFolder(const std::string& absolutePath) override {
    Note("OpenFolder " + absolutePath);
    return Wrap(inner_.OpenFolder(absolutePath));
  }
  std::unique_ptr<platform::RegistryKey> OpenCurrentUserKey(const std::string& subKey) override {
    return inner_.OpenCurrentUserKey(subKey);
  }
  std::unique_ptr<platform::DeviceTree> OpenDeviceTree() override {
    return inner_.OpenDeviceTree();
  }
  platform::SettingsPlace SettingsLocation() override { return inner_.SettingsLocation(); }
  void WriteCurrentUserDword(const std::string& subKey, const std::string& name,
                             std::uint32_t value) override {
    Note("WriteCurrentUserDword " + subKey + " " + name + " " + std::to_string(value));
    inner_.WriteCurrentUserDword(subKey, name, value);
  }
  std::optional<std::string> SpecialFolder(int csidl) override {
    return inner_.SpecialFolder(csidl);
  }
  std::optional<std::string> WindowsFolder() override { return inner_.WindowsFolder(); }

  std::unique_ptr<platform::WorkerThread> CreateSuspendedThread(
      std::function<void()> body) override {
    Note("CreateSuspendedThread");
    if (faults.threadCreationFails) {
      throw platform::PlatformError(platform::ErrorKind::Thread,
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

  std::optional<std::string> ExecutablePath() override { return inner_.ExecutablePath(); }
  std::vector<std::string> Arguments() override { return inner_.Arguments(); }
  std::optional<std::string> EnvironmentValue(const std::string& name) override {
    return inner_.EnvironmentValue(name);
  }
  void ReportHint(const std::string& hint) override { inner_.ReportHint(hint); }
  void ReportError(platform::ErrorKind kind, const std::string& text) override {
    inner_.ReportError(kind, text);
  }

 protected:
  platform::Platform& Inner() { return inner_; }

  // Records `operation` and runs the hook; the hook runs outside the lock.
  void Note(const std::string& operation) {
    {
      const std::lock_guard lock(mutex_);
      operations_.push_back(operation);
    }
    if (beforeOperation) beforeOperation(operation);
  }

  // A folder of the inner backend, seen through this double.
  std::unique_ptr<platform::Folder> Wrap(std::unique_ptr<platform::Folder> folder) {
    if (!folder) return nullptr;
    return std::make_unique<RecordingFolder>(*this, std::move(folder));
  }

 private:
  class RecordingFolder : public platform::Folder {
   public:
    RecordingFolder(ForwardingPlatform& owner, std::unique_ptr<platform::Folder> inner)
        : owner_(owner), inner_(std::move(inner)) {}

    platform::FileIdentity Identity() const override { return inner_->Identity(); }
    bool List(const std::function<void(const platform::FolderEntry&)>& onEntry) override {
      owner_.Note("List");
      if (owner_.faults.listThrows) throw std::bad_alloc();
      return inner_->List(onEntry);
    }
    std::unique_ptr<platform::Folder> OpenSubfolder(const platform::FolderEntry& entry) override {
      owner_.Note("OpenSubfolder " + entry.name);
      return owner_.Wrap(inner_->OpenSubfolder(entry));
    }
    std::string LastFailure() const override { return inner_->LastFailure(); }
    bool LiesWithin(const platform::Folder& ancestor) override {
      const auto* recording = dynamic_cast<const RecordingFolder*>(&ancestor);
      return inner_->LiesWithin(recording ? *recording->inner_ : ancestor);
    }
    platform::Claim ClaimFile(const std::string& name,
                              const std::optional<platform::FileIdentity>& expected) override {
      owner_.Note("ClaimFile " + name);
      platform::Claim claim = inner_->ClaimFile(name, expected);
      if (claim.file) {
        claim.file = std::make_unique<RecordingClaimedFile>(owner_, name, std::move(claim.file));
      }
      return claim;
    }
    std::optional<platform::FileIdentity> CreateEmptyFile(const std::string& name) override {
      owner_.Note("CreateEmptyFile " + name);
      return inner_->CreateEmptyFile(name);
    }
    bool RemoveLink(const std::string& name) override {
      owner_.Note("RemoveLink " + name);
      return !owner_.faults.deleteFails && inner_->RemoveLink(name);
    }
    std::unique_ptr<platform::LogFile> CreateLog(const std::string& name) override {
      owner_.Note("CreateLog " + name);
      if (owner_.faults.logCreationFails) {
        throw platform::PlatformError(platform::ErrorKind::InOut,
                                      std::string(platform::kAccessDeniedText));
      }
      return std::make_unique<RecordingLogFile>(owner_, inner_->CreateLog(name));
    }
    platform::MediumFacts MediumFactsOf(const std::string& name) override {
      return inner_->MediumFactsOf(name);
    }
    TrimResult TrimFreeSpace() override { return inner_->TrimFreeSpace(); }

   private:
    ForwardingPlatform& owner_;
    std::unique_ptr<platform::Folder> inner_;
  };

  class RecordingClaimedFile : public platform::ClaimedFile {
   public:
    RecordingClaimedFile(ForwardingPlatform& owner, std::string name,
                         std::unique_ptr<platform::ClaimedFile> inner)
        : owner_(owner), name_(std::move(name)), inner_(std::move(inner)) {}

    std::optional<std::uint64_t> Size() override {
      const std::optional<std::uint64_t> size = inner_->Size();
      return owner_.faults.size ? owner_.faults.size : size;
    }
    bool Read(std::uint64_t offset, std::span<std::uint8_t> into) override {
      return inner_->Read(offset, into);
    }
    std::optional<platform::FileOwnership> Ownership() override { return inner_->Ownership(); }
    bool TakeOwnership(const platform::FileOwnership& ownership) override {
      owner_.Note("TakeOwnership " + name_);
      return inner_->TakeOwnership(ownership);
    }
    bool ResetAttributes() override {
      owner_.Note("ResetAttributes " + name_);
      return inner_->ResetAttributes();
    }
    bool Rename(const std::string& newName) override {
      owner_.Note("Rename " + name_ + " -> " + newName);
      int call = 0;
      {
        const std::lock_guard lock(owner_.mutex_);
        call = ++owner_.renameCalls_;
      }
      if (call == owner_.faults.renameFailsAtCall || !inner_->Rename(newName)) return false;
      name_ = newName;
      return true;
    }
    std::unique_ptr<platform::WritableFile> OpenForWriting() override {
      owner_.Note("OpenForWriting " + name_);
      std::unique_ptr<platform::WritableFile> file = inner_->OpenForWriting();
      if (!file) return nullptr;
      return std::make_unique<RecordingFile>(owner_, name_, std::move(file));
    }
    std::optional<platform::Refusal> WriteRefusal() override {
      owner_.Note("WriteRefusal " + name_);
      return inner_->WriteRefusal();
    }
    std::optional<platform::Refusal> DeleteRefusal() override {
      owner_.Note("DeleteRefusal " + name_);
      return inner_->DeleteRefusal();
    }
    bool Delete() override {
      owner_.Note("Delete " + name_);
      if (owner_.faults.deleteFails) {
        inner_.reset();  // let go, as a delete that fails does
        return false;
      }
      return inner_->Delete();
    }

   private:
    ForwardingPlatform& owner_;
    std::string name_;
    std::unique_ptr<platform::ClaimedFile> inner_;
  };

  // Records each call and applies the write faults; closing is recorded when
  // the wrapped file has been closed.
  class RecordingFile : public platform::WritableFile {
   public:
    RecordingFile(ForwardingPlatform& owner, std::string name,
                  std::unique_ptr<platform::WritableFile> inner)
        : owner_(owner), name_(std::move(name)), inner_(std::move(inner)) {}
    ~RecordingFile() override {
      inner_.reset();
      owner_.Record({FileCall::Kind::Close, {}, 0});
      owner_.Note("CloseFile " + name_);
    }

    std::optional<std::vector<platform::ByteRange>> AllocatedRanges(std::uint64_t size) override {
      if (owner_.faults.allocatedRanges) return *owner_.faults.allocatedRanges;
      return inner_->AllocatedRanges(size);
    }
    bool SeekTo(std::uint64_t offset) override {
      owner_.Record({FileCall::Kind::SeekTo, {}, offset});
      return inner_->SeekTo(offset);
    }
    bool WriteBlockRepeatedly(std::span<const std::uint8_t> block, std::uint64_t times) override {
      owner_.Record({FileCall::Kind::WriteBlockRepeatedly, {block.begin(), block.end()}, times});
      return owner_.WriteAllowed() && inner_->WriteBlockRepeatedly(block, times);
    }
    bool Write(std::span<const std::uint8_t> bytes) override {
      owner_.Record({FileCall::Kind::Write, {bytes.begin(), bytes.end()}, 0});
      return owner_.WriteAllowed() && inner_->Write(bytes);
    }
    bool Flush() override {
      owner_.Record({FileCall::Kind::Flush, {}, 0});
      owner_.Note("Flush " + name_);
      return !owner_.faults.flushesFail && inner_->Flush();
    }
    bool ReadBack(std::uint64_t offset, std::span<std::uint8_t> into) override {
      if (!readBackNoted_) owner_.Note("ReadBack " + name_);
      readBackNoted_ = true;
      if (owner_.faults.readBackFails || !inner_->ReadBack(offset, into)) return false;
      if (const auto at = owner_.faults.readBackInvertsByteAt;
          at && *at >= offset && *at - offset < into.size()) {
        into[static_cast<std::size_t>(*at - offset)] ^= 0xFF;
      }
      return true;
    }

   private:
    ForwardingPlatform& owner_;
    const std::string name_;
    std::unique_ptr<platform::WritableFile> inner_;
    bool readBackNoted_ = false;
  };

  class RecordingLogFile : public platform::LogFile {
   public:
    RecordingLogFile(ForwardingPlatform& owner, std::unique_ptr<platform::LogFile> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    ~RecordingLogFile() override {
      inner_.reset();
      owner_.Note("ReleaseLog");
    }
    void WriteLine(std::string_view line) override {
      owner_.Note("LogLine " + std::string(line));
      if (++lines_ == owner_.faults.logLineFailsAt) ThrowDiskFull();
      inner_->WriteLine(line);
    }
    void Close() override {
      owner_.Note("CloseLog");
      inner_->Close();
      if (owner_.faults.logCloseFails) ThrowDiskFull();
    }

   private:
    [[noreturn]] static void ThrowDiskFull() {
      throw platform::PlatformError(platform::ErrorKind::InOut,
                                    std::string(platform::kDiskFullText));
    }

    ForwardingPlatform& owner_;
    std::unique_ptr<platform::LogFile> inner_;
    int lines_ = 0;
  };

  class FaultyStartThread : public platform::WorkerThread {
   public:
    FaultyStartThread(std::unique_ptr<platform::WorkerThread> inner, bool startFails)
        : inner_(std::move(inner)), startFails_(startFails) {}
    void Start() override {
      if (startFails_) {
        throw platform::PlatformError(platform::ErrorKind::Thread,
                                      "Thread Error: Access is denied (5)");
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

  // Counts a write and applies the write faults: false to fail it (nothing
  // written); throws for the write chosen to throw.
  bool WriteAllowed() {
    int call = 0;
    {
      const std::lock_guard lock(mutex_);
      call = ++writeCalls_;
    }
    if (call == faults.writeThrowsAtCall) {
      throw platform::PlatformError(platform::ErrorKind::InOut, "injected write failure");
    }
    return !faults.writesFail && call != faults.writeFailsAtCall;
  }

  platform::Platform& inner_;
  mutable std::mutex mutex_;
  std::vector<FileCall> fileCalls_;
  std::vector<std::string> operations_;
  int renameCalls_ = 0;
  int writeCalls_ = 0;
};

}  // namespace vardle::test
