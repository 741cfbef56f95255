// "vardlectl shred" through the fault-injecting platform: a folder swapped
// for a link after the command opened it, and the faults a real file system
// does not give on demand.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "forwarding_platform.h"
#include "test_support.h"
#include "vardlectl/command.h"

namespace vardle::ctl {
namespace {

namespace fs = std::filesystem;

class CapturedOutput final : public Output {
 public:
  void Out(std::string_view text) override { out.append(text); }
  void Err(std::string_view text) override { err.append(text); }
  bool OutIsTerminal() const override { return false; }

  std::string out;
  std::string err;
};

class ShredCommandTest : public ::testing::Test {
 protected:
  int Shred(const std::vector<std::string>& arguments) {
    return RunShredCommand(platform_, arguments, io_);
  }

  test::TempDir dir_;
  std::unique_ptr<platform::Platform> native_ = platform::CreateNativePlatform(0, nullptr);
  test::ForwardingPlatform platform_{*native_};
  CapturedOutput io_;
};

// The folder is held from the moment it is opened: a link put in its place
// before the claim leads nowhere, and the file behind the link stays.
TEST_F(ShredCommandTest, AFolderSwappedForALinkAfterItWasOpenedLeadsNowhere) {
  const fs::path folder = dir_.Path() / "Work";
  const fs::path moved = dir_.Path() / "Work.moved";
  const fs::path outside = dir_.Path() / "Outside";
  fs::create_directories(folder);
  fs::create_directories(outside);
  const test::Bytes secret = test::DistinctiveBytes(10'000);
  const test::Bytes original = test::DistinctiveBytes(20'000);
  test::WriteBytes(folder / "notes.dat", original);
  test::WriteBytes(outside / "notes.dat", secret);
  bool swapped = false;
  platform_.beforeOperation = [&](const std::string& operation) {
    if (swapped || operation != "ClaimFile notes.dat") return;
    swapped = true;
    test::MoveNatively(folder, moved);
    ASSERT_TRUE(test::MakeSymlink(outside, folder));
  };

  const int exitCode = Shred({test::PlatformPathOf(folder / "notes.dat")});

  ASSERT_TRUE(swapped);
  EXPECT_EQ(test::ReadBytes(outside / "notes.dat"), secret);
  // The file named, in the folder opened, is shredded (POSIX) or, where the
  // backend declines the claim (Win32 under Wine), left as it was: never a
  // success that did not happen.
  if (exitCode == kExitOk) {
    EXPECT_FALSE(fs::exists(moved / "notes.dat"));
    EXPECT_EQ(io_.err, "");
  } else {
    EXPECT_EQ(exitCode, kExitFailed);
    EXPECT_EQ(test::ReadBytes(moved / "notes.dat"), original);
    EXPECT_NE(io_.err, "");
  }
#ifndef _WIN32
  EXPECT_EQ(exitCode, kExitOk) << io_.err;
#endif
}

TEST_F(ShredCommandTest, AFileThatCouldNotBeWipedStaysAndIsReported) {
  struct Case {
    const char* what;
    test::Faults faults;
    std::string reason;
  };
  test::Faults writesFail;
  writesFail.writesFail = true;
  test::Faults flushesFail;
  flushesFail.flushesFail = true;
  test::Faults noThread;
  noThread.threadCreationFails = true;
  const std::vector<Case> cases = {
      {"writes fail", writesFail, "could not be written or deleted"},
      {"flushes fail", flushesFail, "could not be written or deleted"},
      {"no worker thread", noThread, "Thread creation error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir_.Path() / "kept.dat";
    const test::Bytes content = test::DistinctiveBytes(5'000);
    test::WriteBytes(file, content);
    platform_.faults = c.faults;
    io_ = CapturedOutput();

    EXPECT_EQ(Shred({test::PlatformPathOf(file)}), kExitFailed);

    EXPECT_TRUE(fs::exists(file));
    if (c.faults.threadCreationFails) {
      EXPECT_EQ(test::ReadBytes(file), content);  // untouched: the wipe never began
    }
    EXPECT_EQ(io_.out.find("shredded"), std::string::npos) << io_.out;
    // A pass that did not reach the disk is never "done".
    EXPECT_EQ(io_.out.find(" done "), std::string::npos) << io_.out;
    if (!c.faults.threadCreationFails) {
      EXPECT_NE(io_.out.find(": pass 7 of 7 failed ("), std::string::npos) << io_.out;
    }
    EXPECT_TRUE(io_.err.starts_with("vardlectl: shred: " + test::PlatformPathOf(file) + ": "))
        << io_.err;
    EXPECT_NE(io_.err.find(c.reason), std::string::npos) << io_.err;
  }
}

}  // namespace
}  // namespace vardle::ctl
