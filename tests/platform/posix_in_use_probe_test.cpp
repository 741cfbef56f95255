// The POSIX in-use probe's look through /proc, where no lease answers: on
// the real /proc, and on small trees shaped like it for what /proc will not
// show on demand (a process whose descriptors cannot be read, a listing that
// hides processes, no /proc at all).
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/posix_internal.h"
#include "test_support.h"

namespace vardle::platform::posix {
namespace {

namespace fs = std::filesystem;

// ProcessesHoldFile gets a proc folder, the stat result of a file, and the process and descriptor
// number to leave out; it answers None, Seen or Unknown. The fixture makes the file to look for
// and another that must not match. One test opens real descriptors; the other builds a fresh tree
// for each row and passes 42 and 7 as the probe's own numbers.
class ProcScanTest : public testing::Test {
 protected:
  ProcScanTest() {
    // The temporary stream closes at the end of the statement, so it leaves no descriptor that
    // would count as a holder. The file has to exist before stat reads it.
    std::ofstream(file_) << "store";
    ::stat(file_.c_str(), &status_);
    std::ofstream(other_) << "other";
  }

  // Declared before the two paths because they are built from it, and members are initialised in
  // order of declaration.
  const test::TempDir dir_;
  const fs::path file_ = dir_.Path() / "index.dat";
  const fs::path other_ = dir_.Path() / "other.dat";
  struct stat status_ {};
};

TEST_F(ProcScanTest, TheRealProcShowsAnotherProcessButNotTheProbesOwnDescriptor) {
  const UniqueFd own(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(own);
  // Only root can look through every process; anyone else is unsure.
  EXPECT_EQ(ProcessesHoldFile("/proc", status_, ::getpid(), own.Get()),
            ::geteuid() == 0 ? Holders::None : Holders::Unknown);
  {
    // Only one descriptor is left out, not the whole process, so this second one counts. It closes
    // with the block, so the last check cannot pass on its account.
    const UniqueFd second(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(ProcessesHoldFile("/proc", status_, ::getpid(), own.Get()), Holders::Seen);
  }
  const test::HeldOpenFile held(file_);
  EXPECT_EQ(ProcessesHoldFile("/proc", status_, ::getpid(), own.Get()), Holders::Seen);
}

TEST_F(ProcScanTest, WhatCannotBeSeenIsUnknownAndAHolderSeenOutweighsIt) {
  const fs::path proc = dir_.Path() / "proc";
  const auto descriptor = [&](const std::string& pid, const std::string& fd, const fs::path& to) {
    fs::create_directories(proc / pid / "fd");
    fs::create_symlink(to, proc / pid / "fd" / fd);
  };
  struct Case {
    const char* what;
    std::function<void()> setUp;
    Holders holds;
  };
  // Process 1 is in every row that expects None, because a listing without it gives Unknown.
  const std::vector<Case> cases = {
      {"no /proc at all", [] {}, Holders::Unknown},
      {"processes with other files",
       [&] {
         descriptor("1", "0", other_);
         descriptor("77", "3", other_);
         fs::create_directories(proc / "self");  // not a process number
       },
       Holders::None},
      {"a process with the file",
       [&] {
         descriptor("1", "0", other_);
         descriptor("77", "4", file_);
       },
       Holders::Seen},
      {"the probe's own descriptor",
       [&] {
         descriptor("1", "0", other_);
         descriptor("42", "7", file_);
       },
       Holders::None},
      {"the probe's other descriptor",
       [&] {
         descriptor("1", "0", other_);
         descriptor("42", "8", file_);
       },
       Holders::Seen},
      {"a process gone meanwhile",
       [&] {
         descriptor("1", "0", other_);
         // With no fd entry at all, the process counts as ended and is passed over.
         fs::create_directories(proc / "77");
       },
       Holders::None},
      {"a process whose descriptors cannot be read",
       [&] {
         descriptor("1", "0", other_);
         fs::create_directories(proc / "77");
         // A plain file cannot be listed as a folder even by root, whom permission bits would not
         // stop.
         std::ofstream(proc / "77" / "fd") << "not a folder";
       },
       Holders::Unknown},
      {"a holder besides a process that cannot be read",
       [&] {
         descriptor("1", "0", other_);
         fs::create_directories(proc / "50");
         std::ofstream(proc / "50" / "fd") << "not a folder";
         descriptor("77", "4", file_);
       },
       Holders::Seen},
      {"a listing that hides processes (no 1)", [&] { descriptor("77", "3", other_); },
       Holders::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // This deletes the links, not the files they point to, so file_ still matches status_ in the
    // next row.
    fs::remove_all(proc);
    c.setUp();
    EXPECT_EQ(ProcessesHoldFile(proc.string(), status_, 42, 7), c.holds);
  }
}

}  // namespace
}  // namespace vardle::platform::posix

#endif  // _WIN32
