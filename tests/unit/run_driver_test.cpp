// Errors that end a run, injected where a real system cannot fail on demand:
// a full disk, a thread that cannot be created, an out-of-memory condition.
// Each must wind the run up (log closed, nothing more touched) before the
// "Application Error" report, and end with exit code 1.
#include "cleaning/run_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "cleaning_test_platform.h"

namespace vardle::cleaning {
namespace {

using test_doubles::FakeKey;
using test_doubles::FakeValue;

enum class Fault { None, LogCreation, LogWrite, LogClose, ThreadCreation, OutOfMemory };

// Fails the line numbered `failAt` (1 = first) or the close, like a full disk.
class FailingLogFile : public platform::LogFile {
 public:
  FailingLogFile(std::unique_ptr<platform::LogFile> inner, std::vector<std::string>& events,
                 int failAt, bool failClose)
      : inner_(std::move(inner)), events_(events), failAt_(failAt), failClose_(failClose) {}
  ~FailingLogFile() override { events_.push_back("log released"); }

  void WriteLine(std::string_view line) override {
    if (++lines_ == failAt_) throw platform::PlatformError("InOutError", "Disk full");
    inner_->WriteLine(line);
  }
  void Close() override {
    inner_->Close();
    if (failClose_) throw platform::PlatformError("InOutError", "Disk full");
  }

 private:
  std::unique_ptr<platform::LogFile> inner_;
  std::vector<std::string>& events_;
  int lines_ = 0;
  const int failAt_;
  const bool failClose_;
};

// A "/RUN" with method 3 and the history store, whose folder holds two
// store files, failing at the one place `fault` names.
class FaultPlatform : public test_doubles::DelegatingPlatform {
 public:
  FaultPlatform(const test_doubles::ScratchFolder& scratch, Fault fault)
      : executable_(scratch / "vardle"), history_(scratch / "History"), fault_(fault) {}

  std::vector<std::string> Arguments() override { return {"vardle", "/RUN"}; }
  std::string ExecutablePath() override { return executable_; }
  std::unique_ptr<platform::RegistryKey> OpenCurrentUserKey(const std::string& subKey,
                                                            platform::KeyAccess) override {
    events.push_back("registry read");
    if (subKey != "Software\\Kelvane\\Trosset") return nullptr;
    return std::make_unique<FakeKey>(std::map<std::string, FakeValue>{
        {"SecureDeleteAlgorithm", FakeValue{platform::kRegDword, {3, 0, 0, 0}}},
        {"DelVARDLEHistory", FakeValue{platform::kRegDword, {1, 0, 0, 0}}}});
  }
  std::optional<std::string> SpecialFolder(int csidl) override {
    if (csidl != platform::kCsidlHistory) return std::nullopt;
    return history_;
  }
  std::unique_ptr<platform::LogFile> CreateLogFile(const std::string& path) override {
    if (fault_ == Fault::LogCreation) {
      throw platform::PlatformError("InOutError", "File access denied");
    }
    return std::make_unique<FailingLogFile>(DelegatingPlatform::CreateLogFile(path), events,
                                            fault_ == Fault::LogWrite ? 2 : 0,
                                            fault_ == Fault::LogClose);
  }
  std::unique_ptr<platform::WorkerThread> CreateSuspendedThread(
      std::function<void()> body) override {
    if (fault_ == Fault::ThreadCreation) {
      throw platform::PlatformError("ThreadError", "Thread creation error: out of resources");
    }
    return DelegatingPlatform::CreateSuspendedThread(std::move(body));
  }
  bool SearchFolder(const std::string& folder, platform::SearchFilter filter,
                    const std::function<void(const platform::DirEntry&)>& onEntry) override {
    if (fault_ == Fault::OutOfMemory) throw std::bad_alloc();
    return DelegatingPlatform::SearchFolder(folder, filter, onEntry);
  }
  void ReportError(const std::string& name, const std::string& text) override {
    events.push_back("report " + name + ": " + text);
  }

  std::vector<std::string> events;

 private:
  const std::string executable_;
  const std::string history_;
  const Fault fault_;
};

struct FaultCase {
  const char* what;
  Fault fault;
  std::string report;
  bool logCreated;
  int storeFilesLeft;
};

TEST(RunDriver, AnErrorWindsTheRunUpThenReportsAndExitsWithOne) {
  const std::vector<FaultCase> cases = {
      {"log cannot be created", Fault::LogCreation, "report InOutError: File access denied", false,
       2},
      {"disk full while writing", Fault::LogWrite, "report InOutError: Disk full", true, 2},
      {"disk full while closing", Fault::LogClose, "report InOutError: Disk full", true, 0},
      {"no worker thread", Fault::ThreadCreation,
       "report ThreadError: Thread creation error: out of resources", true, 2},
      {"out of memory", Fault::OutOfMemory, "report Exception: std::bad_alloc", true, 2},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    const test_doubles::ScratchFolder scratch;
    const std::string first = scratch.AddFile("History/index.dat");
    const std::string second = scratch.AddFile("History/sub/index.dat");
    FaultPlatform platform(scratch, c.fault);

    EXPECT_EQ(RunDriver(platform), 1);

    ASSERT_FALSE(platform.events.empty());
    EXPECT_EQ(platform.events.back(), c.report);
    EXPECT_EQ(std::count_if(platform.events.begin(), platform.events.end(),
                            [](const std::string& e) { return e.starts_with("report"); }),
              1);
    if (c.logCreated) {
      // The log is closed and released before the report.
      ASSERT_GE(platform.events.size(), 2u);
      EXPECT_EQ(platform.events[platform.events.size() - 2], "log released");
    } else {
      // Nothing was read or touched once the log could not be created.
      EXPECT_EQ(platform.events.size(), 1u);
      EXPECT_FALSE(std::filesystem::exists(scratch / "vardle.log"));
    }
    EXPECT_EQ(std::filesystem::exists(first) + std::filesystem::exists(second), c.storeFilesLeft);
  }
}

TEST(RunDriver, WithoutFaultsTheSameRunEndsWithZero) {
  const test_doubles::ScratchFolder scratch;
  const std::string first = scratch.AddFile("History/index.dat");
  const std::string second = scratch.AddFile("History/sub/index.dat");
  FaultPlatform platform(scratch, Fault::None);

  EXPECT_EQ(RunDriver(platform), 0);
  EXPECT_EQ(platform.events, (std::vector<std::string>{"registry read", "log released"}));
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_FALSE(std::filesystem::exists(second));
}

}  // namespace
}  // namespace vardle::cleaning
