// Faults a real file system will not give on demand, injected through the
// forwarding double into whole runs of the driver: each must end in exactly
// the outcome the run promises. Wiping itself under faults (writes, flushes,
// callbacks, a thread that cannot start) is in shred_test.cpp; these are the
// run-level outcomes and the rename steps it leaves out.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/run_driver.h"
#include "cleaning/run_log.h"
#include "cleaning_test_platform.h"
#include "forwarding_platform.h"
#include "shredder/shred.h"
#include "test_support.h"

namespace vardle {
namespace {

using cleaning::test_doubles::FakeKey;
using cleaning::test_doubles::FakeValue;
using test::Bytes;
using test::ForwardingPlatform;
namespace fs = std::filesystem;

// A whole run in a temporary folder: the program's folder (where its log
// goes) is the folder itself, and so is the Windows folder; the history and
// cookie stores are its subfolders. Everything else reaches the native
// backend through the forwarding double, with its faults.
class RunPlatform : public ForwardingPlatform {
 public:
  RunPlatform(platform::Platform& inner, const test::TempDir& dir, std::string mode,
              std::uint32_t method)
      : ForwardingPlatform(inner), dir_(dir), mode_(std::move(mode)), method_(method) {}

  std::string ExecutablePath() override { return dir_.File("vardle"); }
  std::vector<std::string> Arguments() override { return {"vardle", mode_}; }
  std::string WindowsFolder() override { return dir_.Path().string(); }
  std::optional<std::string> SpecialFolder(int csidl) override {
    if (csidl == platform::kCsidlHistory) return dir_.File("History");
    if (csidl == platform::kCsidlCookies) return dir_.File("Cookies");
    return std::nullopt;
  }
  std::unique_ptr<platform::RegistryKey> OpenCurrentUserKey(const std::string& subKey,
                                                            platform::KeyAccess) override {
    if (subKey != "Software\\Kelvane\\Trosset") return nullptr;
    const auto dword = [](std::uint32_t value) {
      return FakeValue{platform::kRegDword,
                       {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                        std::uint8_t(value >> 24)}};
    };
    return std::make_unique<FakeKey>(
        std::map<std::string, FakeValue>{{"SecureDeleteAlgorithm", dword(method_)},
                                         {"DelVARDLEHistory", dword(1)},
                                         {"DelVARDLECookies", dword(1)}});
  }
  // Records the report and whether the log was closed by then: no handle of
  // this process may still hold it.
  void ReportError(const std::string& name, const std::string& text) override {
    reports.push_back(name + ": " + text);
    logClosedAtReport = Inner().CanOpenExclusively(dir_.File("vardle.log"));
    if (reportThrows) throw std::runtime_error("the report itself failed");
  }

  std::vector<std::string> reports;
  std::optional<bool> logClosedAtReport;
  bool reportThrows = false;

 private:
  const test::TempDir& dir_;
  const std::string mode_;
  const std::uint32_t method_;
};

class FaultInjectionTest : public ::testing::Test {
 protected:
  // `relative` with "/" between its parts, spelled as the platform spells paths.
  std::string MakeFile(const std::string& relative, const Bytes& content) {
    const fs::path path = dir_.Path() / fs::path(relative).make_preferred();
    fs::create_directories(path.parent_path());
    test::WriteBytes(path, content);
    return path.string();
  }

  // The log's lines without their CR LF, each with its time stamp taken off
  // (everything before the label): header lines stay as they are.
  std::vector<std::string> LogLines() const {
    const Bytes bytes = test::ReadBytes(dir_.File("vardle.log"));
    const std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find("\r\n", start);
      std::string line = text.substr(start, end - start);
      for (const std::string_view label :
           {cleaning::kLabelInUse, cleaning::kLabelDeleted, cleaning::kLabelCannotDelete}) {
        if (const std::size_t at = line.find(label); at != std::string::npos) {
          line.erase(0, at);
        }
      }
      lines.push_back(line);
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return lines;
  }

  std::string Line(std::string_view label, const std::string& path) const {
    return std::string(label) + path;
  }

  test::TempDir dir_;
  std::unique_ptr<platform::Platform> native_ = platform::CreateNativePlatform(0, nullptr);
};

// --- the worker thread cannot be had

TEST_F(FaultInjectionTest, ThreadThatCannotBeCreatedOrStartedEndsTheRunAfterClosingTheLog) {
  struct Case {
    const char* what;
    const char* mode;
    bool creationFails;
    std::string reportStart;
    std::size_t logLines;  // written before the error
  };
  const std::vector<Case> cases = {
      {"swap file, creation fails", "/DELETESWAP", true, "ThreadError: Thread creation error: ", 0},
      {"cookie pass of /RUN, start fails", "/RUN", false, "ThreadError: Thread Error: ", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes content = test::DistinctiveBytes(5000);
    const std::string swapFile = MakeFile("WIN386.SWP", content);
    const std::string store = MakeFile("History/index.dat", content);
    const std::string cookie = MakeFile("Cookies/user@site.txt", content);
    RunPlatform platform(*native_, dir_, c.mode, 3);
    platform.faults.threadCreationFails = c.creationFails;
    platform.faults.threadStartFails = !c.creationFails;

    EXPECT_EQ(cleaning::RunDriver(platform), 1);

    ASSERT_EQ(platform.reports.size(), 1u);
    EXPECT_EQ(platform.reports[0].rfind(c.reportStart, 0), 0u) << platform.reports[0];
    EXPECT_EQ(platform.logClosedAtReport, true);
    EXPECT_EQ(LogLines().size(), c.logLines);
    for (const std::string& file : {swapFile, store, cookie}) {
      EXPECT_EQ(test::ReadBytes(file), content) << file;
    }
    EXPECT_EQ(platform.CallsOf("ResetAttributes"), 0);
  }
}

TEST_F(FaultInjectionTest, AReportThatFailsItselfStillEndsTheRunWithOne) {
  MakeFile("WIN386.SWP", test::DistinctiveBytes(100));
  RunPlatform platform(*native_, dir_, "/DELETESWAP", 1);
  platform.faults.threadCreationFails = true;
  platform.reportThrows = true;

  EXPECT_EQ(cleaning::RunDriver(platform), 1);
  EXPECT_EQ(platform.reports.size(), 1u);
}

// --- what each fault inside a wipe leaves in the log and on disk

TEST_F(FaultInjectionTest, EachWipeFaultGivesItsLineAndLeavesTheFileAsTheLineSays) {
  struct Case {
    const char* what;
    test::Faults faults;
    std::uint32_t method;
    std::string_view label;
  };
  const auto with = [](auto set) {
    test::Faults faults;
    set(faults);
    return faults;
  };
  const std::vector<Case> cases = {
      {"no fault", {}, 3, cleaning::kLabelDeleted},
      {"every write fails", with([](auto& f) { f.writesFail = true; }), 3, cleaning::kLabelDeleted},
      {"every flush fails", with([](auto& f) { f.flushesFail = true; }), 3,
       cleaning::kLabelDeleted},
      {"a write throws in pass 2", with([](auto& f) { f.writeThrowsAtCall = 3; }), 3,
       cleaning::kLabelDeleted},
      {"the delete fails", with([](auto& f) { f.removeFileFails = true; }), 3,
       cleaning::kLabelCannotDelete},
      {"the plain delete fails", with([](auto& f) { f.removeFileFails = true; }), 0,
       cleaning::kLabelCannotDelete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes content = test::DistinctiveBytes(5000);
    const std::string first = MakeFile("History/index.dat", content);
    const std::string second = MakeFile("History/Low/index.dat", content);
    RunPlatform platform(*native_, dir_, "/RUN", c.method);
    platform.faults = c.faults;

    EXPECT_EQ(cleaning::RunDriver(platform), 0);

    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], Line(c.label, first));
    EXPECT_EQ(lines[5], Line(c.label, second));
    EXPECT_TRUE(platform.reports.empty());
    for (const std::string& file : {first, second}) {
      const bool kept = c.label == cleaning::kLabelCannotDelete;
      ASSERT_EQ(fs::exists(file), kept) << file;
      // A file that stays was overwritten (methods 1 to 10), or not touched.
      if (kept) {
        EXPECT_EQ(test::ReadBytes(file) == content, c.method == 0) << file;
      }
    }
    fs::remove_all(dir_.Path() / "History");
  }
}

// --- renaming before the wipe (not used by the program, offered by ShredFile)

TEST_F(FaultInjectionTest, RenameFailingAtStepKKeepsTheLastNameTheContentAndClearedAttributes) {
  struct Case {
    int failingStep;
    std::string nameLeft;
  };
  const std::vector<Case> cases = {{1, "a.b.c"}, {2, "A.A.A"}, {13, "L.L.L"}, {26, "Y.Y.Y"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.failingStep));
    const Bytes content = test::DistinctiveBytes(5000);
    const std::string path = MakeFile("rename/a.b.c", content);
    test::SetReadOnly(path, true);
    ForwardingPlatform platform(*native_);
    platform.faults.renameFailsAtCall = c.failingStep;

    EXPECT_FALSE(shredder::ShredFile(platform, path, 3, true));

    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir_.Path() / "rename")) {
      left.push_back(entry.path());
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].filename().string(), c.nameLeft);
    EXPECT_EQ(test::ReadBytes(left[0]), content);
    EXPECT_FALSE(test::IsReadOnly(left[0]));
    EXPECT_EQ(platform.CallsOf("OpenExclusiveReadWrite"), 0);
    EXPECT_EQ(platform.CallsOf("RemoveFile"), 0);
    fs::remove_all(dir_.Path() / "rename");
  }
}

}  // namespace
}  // namespace vardle
