// Faults a real file system will not give on demand, injected through the
// forwarding double into whole runs of the driver: each must end in exactly
// the outcome the run promises. Wiping itself under faults is in
// shred_test.cpp; these are the run-level outcomes and the rename steps it
// leaves out.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/run_driver.h"
#include "cleaning/run_log.h"
#include "run_sandbox.h"
#include "shredder/shred.h"

namespace vardle {
namespace {

using test::Bytes;
using test::RunSandbox;
namespace fs = std::filesystem;

// --- the worker thread cannot be had

TEST(FaultInjection, ThreadThatCannotBeCreatedOrStartedEndsTheRunAfterClosingTheLog) {
  struct Case {
    const char* what;
    const char* mode;
    // True injects the creation fault, false the start fault, so each case has exactly one of the
    // two.
    bool creationFails;
    std::string report;
    std::size_t logLines;  // written before the error
  };
  const std::vector<Case> cases = {
      {"swap file, creation fails", "/DELETESWAP", true, "ThreadError: Thread creation error: ", 0},
      {"cookie pass of /RUN, start fails", "/RUN", false, "ThreadError: Thread Error: ", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunSandbox sandbox;
    const Bytes content = test::DistinctiveBytes(5000);
    const std::string swapFile = sandbox.MakeFile("WIN386.SWP", content);
    const std::string store = sandbox.MakeFile("History/index.dat", content);
    const std::string cookie = sandbox.MakeFile("Cookies/user@site.txt", content);
    sandbox.PointStore(platform::kCsidlHistory, "History");
    sandbox.PointStore(platform::kCsidlCookies, "Cookies");
    sandbox.Select(3, false, true, true);
    sandbox.platform.faults.threadCreationFails = c.creationFails;
    sandbox.platform.faults.threadStartFails = !c.creationFails;

    EXPECT_EQ(sandbox.Run(c.mode), 1);

    ASSERT_EQ(sandbox.platform.reports.size(), 1u);
    // Only the start is compared, because the injected text goes on with a detail, as in "Thread
    // creation error: Not enough memory resources".
    EXPECT_TRUE(sandbox.platform.reports[0].starts_with(c.report)) << sandbox.platform.reports[0];
    EXPECT_EQ(sandbox.LogLines().size(), c.logLines);
    for (const std::string& file : {swapFile, store, cookie}) {
      EXPECT_EQ(test::ReadBytes(file), content) << file;
    }
    // Operations are recorded before they are forwarded, so zero means that no attempt was made,
    // not merely that none succeeded.
    EXPECT_EQ(sandbox.platform.CallsOf("ResetAttributes"), 0);
    // The log was let go before the report: nothing of this run holds it.
    const auto folder = sandbox.platform.OpenFolder(sandbox.dir.Path().string());
    EXPECT_EQ(folder->ClaimFile(cleaning::kRunLogName, std::nullopt).status,
              platform::ClaimStatus::Claimed);
  }
}

TEST(FaultInjection, AReportThatFailsItselfStillEndsTheRunWithOne) {
  RunSandbox sandbox;
  sandbox.MakeFile("WIN386.SWP", test::DistinctiveBytes(100));
  sandbox.Select(1, false, false, false);
  sandbox.platform.faults.threadCreationFails = true;
  sandbox.platform.reportThrows = true;

  // The scripted platform records the report and then throws, so a count of one shows that the
  // failed report is not tried again.
  EXPECT_EQ(sandbox.Run("/DELETESWAP"), 1);
  EXPECT_EQ(sandbox.platform.reports.size(), 1u);
}

// --- what each fault inside a wipe leaves in the log and on disk

TEST(FaultInjection, EachWipeFaultGivesItsLineAndLeavesTheFileAsTheLineSays) {
  // Nothing: the file is gone. Overwritten: it exists with other bytes. Untouched: it exists with
  // its original bytes.
  enum class Left { Nothing, Overwritten, Untouched };
  struct Case {
    const char* what;
    test::Faults faults;
    std::uint32_t method;
    std::string_view label;
    Left left;
    bool firstFileOnly = false;  // the fault hits the first file; the second is deleted
  };
  // Starts from faults that are all off and lets the lambda switch on the one a case needs.
  const auto with = [](auto set) {
    test::Faults faults;
    set(faults);
    return faults;
  };
  // What is left depends on how far the wipe got. A failing write never reaches the backend, so
  // the content stays; a failing flush or delete comes after the writes, so the content is already
  // lost. Method 0 deletes without writing, so its failed delete leaves the original bytes. The
  // write counter belongs to the platform and runs on across files: only call 3 throws, and the
  // second file's writes have higher numbers and succeed.
  const std::vector<Case> cases = {
      {"no fault", {}, 3, cleaning::kLabelDeleted, Left::Nothing},
      {"every write fails", with([](auto& f) { f.writesFail = true; }), 3,
       cleaning::kLabelCannotDelete, Left::Untouched},
      {"every flush fails", with([](auto& f) { f.flushesFail = true; }), 3,
       cleaning::kLabelCannotDelete, Left::Overwritten},
      {"a write throws in pass 2", with([](auto& f) { f.writeThrowsAtCall = 3; }), 3,
       cleaning::kLabelCannotDelete, Left::Overwritten, /*firstFileOnly=*/true},
      {"the delete fails", with([](auto& f) { f.deleteFails = true; }), 3,
       cleaning::kLabelCannotDelete, Left::Overwritten},
      {"the plain delete fails", with([](auto& f) { f.deleteFails = true; }), 0,
       cleaning::kLabelCannotDelete, Left::Untouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunSandbox sandbox;
    const Bytes content = test::DistinctiveBytes(5000);
    const std::string first = sandbox.MakeFile("History/index.dat", content);
    const std::string second = sandbox.MakeFile("History/Low/index.dat", content);
    sandbox.PointStore(platform::kCsidlHistory, "History");
    sandbox.Select(c.method, false, false, true);
    sandbox.platform.faults = c.faults;

    // A file that cannot be wiped shows up in the log only; unlike a thread fault, it changes
    // neither the exit code nor the reports.
    EXPECT_EQ(sandbox.Run("/RUN"), 0);

    const std::string_view secondLabel = c.firstFileOnly ? cleaning::kLabelDeleted : c.label;
    // Skips the four lines that come before the file lines. The whole vector is compared, so an
    // extra line or a subfolder's file logged ahead of its parent's would fail.
    EXPECT_EQ(sandbox.LogLinesAfter(4),
              (std::vector<std::string>{RunSandbox::Line(c.label, first),
                                        RunSandbox::Line(secondLabel, second)}));
    EXPECT_TRUE(sandbox.platform.reports.empty());
    for (const std::string& file : {first, second}) {
      const Left left = file == second && c.firstFileOnly ? Left::Nothing : c.left;
      ASSERT_EQ(fs::exists(file), left != Left::Nothing) << file;
      if (left != Left::Nothing) {
        // Checks both ways: Untouched needs equal bytes, Overwritten needs different ones.
        EXPECT_EQ(test::ReadBytes(file) == content, left == Left::Untouched) << file;
      }
    }
  }
}

// --- renaming before the wipe (not used by the program, offered by ShredFile)

TEST(FaultInjection, RenameFailingAtStepKKeepsTheLastNameTheContentAndClearedAttributes) {
  struct Case {
    int failingStep;
    std::string nameLeft;
  };
  // Rename k turns every character except the dots into the k-th letter, so a failure at step k
  // leaves letter k - 1: step 13 leaves the 12th, L. At step 1 nothing has been renamed yet and
  // the original name stays.
  const std::vector<Case> cases = {{1, "a.b.c"}, {2, "A.A.A"}, {13, "L.L.L"}, {26, "Y.Y.Y"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.failingStep));
    RunSandbox sandbox;
    const Bytes content = test::DistinctiveBytes(5000);
    const std::string path = sandbox.MakeFile("rename/a.b.c", content);
    // Set so that the attribute check below can fail; even with step 1 failing, the attribute must
    // already be cleared.
    test::SetReadOnly(path, true);
    // Calls are counted per platform, and each case has a new sandbox, so the count starts again
    // at zero.
    sandbox.platform.faults.renameFailsAtCall = c.failingStep;

    EXPECT_FALSE(shredder::ShredFile(sandbox.platform, path, 3, true));

    // The folder is listed because the name has changed; a single entry also rules out leftovers
    // under earlier names.
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(sandbox.PathOf("rename"))) {
      left.push_back(entry.path());
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].filename().string(), c.nameLeft);
    EXPECT_EQ(test::ReadBytes(left[0]), content);
    EXPECT_FALSE(test::IsReadOnly(left[0]));
    // A failed rename must end the attempt before the file is opened for writing or deleted.
    EXPECT_EQ(sandbox.platform.CallsOf("OpenForWriting"), 0);
    EXPECT_EQ(sandbox.platform.CallsOf("Delete"), 0);
  }
}

}  // namespace
}  // namespace vardle
