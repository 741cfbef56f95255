// ShredFile and its worker on real files of a temporary folder, through the
// build's native backend; the forwarding double records the writes and
// injects the faults a file system cannot give on demand.
#include "shredder/shred.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "forwarding_platform.h"
#include "test_support.h"

namespace vardle::shredder {
namespace {

using platform::PlatformError;
using test::Bytes;
using test::FileCall;
using test::ForwardingPlatform;
namespace fs = std::filesystem;

class ShredFileTest : public ::testing::Test {
 protected:
  std::string MakeFile(const std::string& name, const Bytes& content) {
    const std::string path = dir_.File(name);
    test::WriteBytes(path, content);
    return path;
  }

  int CountOf(FileCall::Kind kind) const {
    const std::vector<FileCall> calls = platform_.FileCalls();
    return static_cast<int>(std::ranges::count(calls, kind, &FileCall::kind));
  }

  // Position of the first recorded operation equal to `operation`, or -1.
  int IndexOf(const std::string& operation) const {
    const std::vector<std::string> operations = platform_.Operations();
    const auto it = std::ranges::find(operations, operation);
    return it == operations.end() ? -1 : static_cast<int>(it - operations.begin());
  }

  test::TempDir dir_;
  std::unique_ptr<platform::Platform> native_ = platform::CreateNativePlatform(0, nullptr);
  ForwardingPlatform platform_{*native_};
};

Bytes Filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

// --- what reaches the file

TEST_F(ShredFileTest, SinglePassWritesTheBlockThenTheTailFlushesClosesAndDeletes) {
  const std::string path = MakeFile("five-thousand", test::DistinctiveBytes(5000));

  EXPECT_TRUE(ShredFile(platform_, path, 1));

  EXPECT_FALSE(fs::exists(path));
  const std::vector<FileCall> expected = {
      {FileCall::Kind::SeekToStart, {}, 0},
      {FileCall::Kind::WriteBlockRepeatedly, Filled(4096, 0x00), 1},
      {FileCall::Kind::Write, Filled(904, 0x00), 0},
      {FileCall::Kind::Flush, {}, 0},
      {FileCall::Kind::Close, {}, 0},
  };
  EXPECT_EQ(platform_.FileCalls(), expected);
  const int closed = IndexOf("CloseFile " + path);
  EXPECT_GT(IndexOf("OpenExclusiveReadWrite " + path), IndexOf("ResetAttributes " + path));
  EXPECT_LT(closed, IndexOf("RemoveFile " + path));
  EXPECT_GE(closed, 0);
}

struct OnDiskCase {
  std::uint8_t method;
  std::size_t size;
  std::uint8_t lastPassByte;
};

TEST_F(ShredFileTest, EveryByteOfTheFileHoldsTheLastPassWhenTheDeleteFails) {
  const OnDiskCase cases[] = {
      {1, 5000, 0x00}, {7, 3 * 4096 + 10, 0xAA}, {8, 4096, 0xAA}, {6, 100, 0x14}, {9, 5000, 0},
  };
  platform_.faults.removeFileFails = true;
  for (const OnDiskCase& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + ", " + std::to_string(c.size) + " bytes");
    const std::string path =
        MakeFile("kept-" + std::to_string(c.method), test::DistinctiveBytes(c.size));

    EXPECT_FALSE(ShredFile(platform_, path, c.method));

    const Bytes content = test::ReadBytes(path);
    ASSERT_EQ(content.size(), c.size) << "overwritten in place, never truncated";
    const std::uint8_t expected = c.method == 9 ? content[0] : c.lastPassByte;  // 9 ends random
    EXPECT_EQ(content, Filled(c.size, expected));
    EXPECT_NE(expected, 0xFF);
  }
}

TEST_F(ShredFileTest, PatternRestartsAtEachBlockBoundaryOnDisk) {
  const std::string path = MakeFile("pattern", test::DistinctiveBytes(5000));
  platform_.faults.removeFileFails = true;
  TShredThread worker(platform_, path, {{{kFillPattern, 0x00, 0xFF, {0xB4, 0x7C, 0x24}}}, 1}, false,
                      {});

  worker.Execute();

  EXPECT_FALSE(worker.Succeeded);
  EXPECT_EQ(worker.FileSize, 5000);
  const Bytes pattern = {0xB4, 0x7C, 0x24};
  const Bytes content = test::ReadBytes(path);
  ASSERT_EQ(content.size(), 5000U);
  for (std::size_t i = 0; i < content.size(); ++i) {
    const std::size_t inBlock = i % 4096;
    ASSERT_EQ(content[i], pattern[inBlock % 3]) << "offset " << i;
  }
}

TEST_F(ShredFileTest, ReportsAndWritesTheWholeOfAFileBeyondTwoGigabytes) {
  // The size comes from the directory search; a reported 2 GiB + 5000 bytes
  // must give 524289 whole blocks and a 904-byte tail (writes not carried out).
  class HugeFilePlatform : public ForwardingPlatform {
   public:
    using ForwardingPlatform::ForwardingPlatform;
    std::optional<platform::DirEntry> FindEntry(const std::string& path) override {
      std::optional<platform::DirEntry> entry = Inner().FindEntry(path);
      if (entry) {
        entry->size = (std::uint64_t{1} << 31) + 5000;
      }
      return entry;
    }
  } huge(*native_);
  huge.faults.writesFail = true;
  const std::string path = MakeFile("huge", test::DistinctiveBytes(5000));
  TShredThread worker(huge, path, *PassListOf(1), false, {});

  worker.Execute();

  EXPECT_EQ(worker.FileSize, 2147488648);
  const std::vector<FileCall> calls = huge.FileCalls();
  ASSERT_GE(calls.size(), 3U);
  EXPECT_EQ(calls[1].kind, FileCall::Kind::WriteBlockRepeatedly);
  EXPECT_EQ(calls[1].times, 524289U);
  EXPECT_EQ(calls[1].bytes.size(), 4096U);
  EXPECT_EQ(calls[2].bytes.size(), 904U);
  EXPECT_TRUE(worker.Succeeded);
}

TEST_F(ShredFileTest, RandomPassesSeedFromTheCounterOrElseTheTickCount) {
  class SeedPlatform : public ForwardingPlatform {
   public:
    SeedPlatform(platform::Platform& inner, std::optional<std::uint32_t> counter)
        : ForwardingPlatform(inner), counter_(counter) {}
    std::optional<std::uint32_t> PerformanceCounterLow() override { return counter_; }
    std::uint32_t TickCount() override { return 5; }

   private:
    std::optional<std::uint32_t> counter_;
  };
  // Seed 1 draws 8 first; seed 5 draws 40, 45, then 145 (the first above 0x80).
  struct Case {
    std::optional<std::uint32_t> counter;
    std::uint8_t low;
    std::uint8_t expected;
  };
  for (const Case c : {Case{1, 0x00, 8}, Case{std::nullopt, 0x80, 145}}) {
    SeedPlatform seeded(*native_, c.counter);
    const std::string path = MakeFile("seeded", test::DistinctiveBytes(4096));
    TShredThread worker(seeded, path, {{{kFillRandom, c.low, 0xFF, {}}}, 1}, false, {});
    worker.Execute();
    const std::vector<FileCall> calls = seeded.FileCalls();
    ASSERT_GE(calls.size(), 2U);
    EXPECT_EQ(calls[1].bytes, Filled(4096, c.expected));
  }
}

// --- files that are only deleted, or refused

TEST_F(ShredFileTest, EmptyFileIsDeletedWithoutBeingOpenedForWriting) {
  const std::string path = MakeFile("empty", {});

  EXPECT_TRUE(ShredFile(platform_, path, 3));

  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(platform_.CallsOf("OpenExclusiveReadWrite"), 0);
  EXPECT_TRUE(platform_.FileCalls().empty());
}

TEST_F(ShredFileTest, MissingPathAndFolderCountAsInUseForEveryMethod) {
  const std::string missing = dir_.File("no-such-file");
  const std::string folder = dir_.File("a-folder");
  fs::create_directory(folder);
  for (const std::string& path : {missing, folder}) {
    EXPECT_TRUE(IsFileInUse(platform_, path)) << path;
    for (const int method : {0, 1, 3, 9, 11}) {
      EXPECT_FALSE(ShredFile(platform_, path, static_cast<std::uint8_t>(method)))
          << path << ", method " << method;
    }
  }
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(platform_.CallsOf("CreateSuspendedThread"), 0);
  EXPECT_EQ(platform_.CallsOf("RemoveFile"), 0);
}

TEST_F(ShredFileTest, PlainDeleteRemovesAWritableFileButNotAReadOnlyOne) {
  const Bytes content = test::DistinctiveBytes(300);
  const std::string writable = MakeFile("writable", content);
  const std::string readOnly = MakeFile("read-only", content);
  test::SetReadOnly(readOnly, true);

  EXPECT_TRUE(ShredFile(platform_, writable, 0));
  EXPECT_FALSE(ShredFile(platform_, readOnly, 0));

  EXPECT_FALSE(fs::exists(writable));
  EXPECT_EQ(test::ReadBytes(readOnly), content);
  EXPECT_TRUE(test::IsReadOnly(readOnly));
  EXPECT_EQ(platform_.CallsOf("OpenExclusiveReadWrite"), 0);
  EXPECT_EQ(platform_.CallsOf("ResetAttributes"), 0);
}

TEST_F(ShredFileTest, WipingMethodClearsReadOnlyOverwritesAndDeletes) {
  const std::string deleted = MakeFile("read-only", test::DistinctiveBytes(5000));
  test::SetReadOnly(deleted, true);
  EXPECT_TRUE(ShredFile(platform_, deleted, 3));
  EXPECT_FALSE(fs::exists(deleted));

  // The same with a delete that fails shows the cleared attribute and the bytes.
  const std::string kept = MakeFile("read-only-kept", test::DistinctiveBytes(5000));
  test::SetReadOnly(kept, true);
  platform_.faults.removeFileFails = true;
  EXPECT_FALSE(ShredFile(platform_, kept, 7));
  EXPECT_FALSE(test::IsReadOnly(kept));
  EXPECT_EQ(test::ReadBytes(kept), Filled(5000, 0xAA));
}

TEST_F(ShredFileTest, UnknownMethodLeavesTheFileUntouched) {
  const Bytes content = test::DistinctiveBytes(5000);
  const std::string path = MakeFile("kept", content);
  test::SetReadOnly(path, true);
  for (const int method : {11, 12, 255}) {
    EXPECT_FALSE(ShredFile(platform_, path, static_cast<std::uint8_t>(method))) << method;
  }
  EXPECT_EQ(test::ReadBytes(path), content);
  EXPECT_TRUE(test::IsReadOnly(path));
  EXPECT_EQ(platform_.CallsOf("ResetAttributes"), 0);
  EXPECT_EQ(platform_.CallsOf("OpenExclusiveReadWrite"), 0);
}

TEST_F(ShredFileTest, FileHeldOpenByAnotherProcessIsRefusedForEveryMethod) {
  const Bytes content = test::DistinctiveBytes(5000);
  const std::string path = MakeFile("held", content);
  {
    const test::HeldOpenFile held(path);
    EXPECT_TRUE(IsFileInUse(platform_, path));
    for (int method = 0; method <= 11; ++method) {
      EXPECT_FALSE(ShredFile(platform_, path, static_cast<std::uint8_t>(method))) << method;
    }
    EXPECT_EQ(test::ReadBytes(path), content);
    EXPECT_EQ(platform_.CallsOf("CreateSuspendedThread"), 0);
    EXPECT_EQ(platform_.CallsOf("RemoveFile"), 0);
  }
  EXPECT_FALSE(IsFileInUse(platform_, path)) << "free again once the holder lets go";
}

// --- renaming before the wipe

TEST_F(ShredFileTest, RenameWalksTheAlphabetKeepingTheDotsThenWipesZZZ) {
  const std::string path = MakeFile("a.b.c", test::DistinctiveBytes(5000));

  EXPECT_TRUE(ShredFile(platform_, path, 1, true));

  std::vector<std::pair<std::string, std::string>> expected;
  std::string previous = "a.b.c";
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string next = {letter, '.', letter, '.', letter};
    expected.emplace_back(dir_.File(previous), dir_.File(next));
    previous = next;
  }
  EXPECT_EQ(platform_.Renames(), expected);
  EXPECT_GE(IndexOf("OpenExclusiveReadWrite " + dir_.File("Z.Z.Z")), 0);
  EXPECT_GE(IndexOf("RemoveFile " + dir_.File("Z.Z.Z")), 0);
  EXPECT_TRUE(fs::is_empty(dir_.Path()));
}

TEST_F(ShredFileTest, FailedRenameStopsWithTheLastNameAndTheContent) {
  const Bytes content = test::DistinctiveBytes(5000);
  const std::string path = MakeFile("a.b.c", content);
  platform_.faults.renameFailsAtCall = 4;  // C.C.C -> D.D.D

  EXPECT_FALSE(ShredFile(platform_, path, 3, true));

  EXPECT_EQ(platform_.Renames().size(), 3U);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(test::ReadBytes(dir_.File("C.C.C")), content);
  EXPECT_EQ(platform_.CallsOf("OpenExclusiveReadWrite"), 0);
  EXPECT_EQ(platform_.CallsOf("RemoveFile"), 0);
}

TEST_F(ShredFileTest, RenameNeverReplacesAnotherFile) {
  const Bytes content = test::DistinctiveBytes(5000);
  const Bytes other = test::DistinctiveBytes(77);
  const std::string path = MakeFile("x.y", content);
  MakeFile("F.F", other);

  EXPECT_FALSE(ShredFile(platform_, path, 1, true));

  EXPECT_EQ(test::ReadBytes(dir_.File("E.E")), content);
  EXPECT_EQ(test::ReadBytes(dir_.File("F.F")), other);
}

TEST_F(ShredFileTest, RenameSkipsTheStepWhoseNameTheFileAlreadyHas) {
  const std::string path = MakeFile("AA.A", test::DistinctiveBytes(100));

  EXPECT_TRUE(ShredFile(platform_, path, 1, true));

  const auto renames = platform_.Renames();
  ASSERT_EQ(renames.size(), 25U);
  EXPECT_EQ(renames.front(), std::pair(path, dir_.File("BB.B")));
  EXPECT_TRUE(fs::is_empty(dir_.Path()));
}

// --- progress and failures inside the worker

TEST_F(ShredFileTest, ProgressRoundsEachPassOnTheWorkerThread) {
  std::vector<std::int32_t> percents;
  std::vector<std::thread::id> threads;
  const auto record = [&](std::int32_t percent) {
    percents.push_back(percent);
    threads.push_back(std::this_thread::get_id());
  };

  EXPECT_TRUE(
      ShredFile(platform_, MakeFile("three", test::DistinctiveBytes(10)), 2, false, record));
  EXPECT_EQ(percents, (std::vector<std::int32_t>{33, 67, 100}));
  EXPECT_TRUE(std::ranges::none_of(
      threads, [](std::thread::id id) { return id == std::this_thread::get_id(); }));

  percents.clear();
  EXPECT_TRUE(
      ShredFile(platform_, MakeFile("gutmann", test::DistinctiveBytes(10)), 9, false, record));
  ASSERT_EQ(percents.size(), 35U);
  for (std::size_t i = 0; i < percents.size(); ++i) {
    EXPECT_EQ(percents[i], std::lround(100.0 * static_cast<double>(i + 1) / 35))
        << "pass " << i + 1;
  }

  // Eight passes meet exact halves: 12.5, 37.5, 62.5 and 87.5 go to the even neighbour.
  percents.clear();
  const std::vector<TShredTypeInfo> eight(8, {kFillByte, 0x00, 0xFF, {}});
  TShredThread worker(platform_, MakeFile("eight", test::DistinctiveBytes(10)), {eight, 8}, false,
                      record);
  worker.Execute();
  EXPECT_EQ(percents, (std::vector<std::int32_t>{12, 25, 38, 50, 62, 75, 88, 100}));
}

TEST_F(ShredFileTest, PassListWithoutPassesStillWritesOnePassAndDeletes) {
  const std::string path = MakeFile("no-passes", test::DistinctiveBytes(10));
  TShredThread worker(platform_, path, {}, false, {});

  worker.Execute();

  EXPECT_TRUE(worker.Succeeded);
  EXPECT_EQ(CountOf(FileCall::Kind::Flush), 1);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(ShredFileTest, FailingWritesAndFlushesDoNotStopThePassesOrTheDelete) {
  const std::string path = MakeFile("failing", test::DistinctiveBytes(5000));
  platform_.faults.writesFail = true;
  platform_.faults.flushesFail = true;

  EXPECT_TRUE(ShredFile(platform_, path, 3));

  EXPECT_EQ(CountOf(FileCall::Kind::SeekToStart), 7);
  EXPECT_EQ(CountOf(FileCall::Kind::Write), 7);
  EXPECT_EQ(CountOf(FileCall::Kind::Flush), 7);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(ShredFileTest, ErrorInsideAPassStillClosesThenDeletesTheFile) {
  struct Case {
    const char* what;
    int writeThrowsAtCall;
    bool callbackThrows;
    int flushesBeforeTheError;
  };
  const Case cases[] = {{"a throwing progress callback", 0, true, 1},
                        {"a write that throws in pass 2", 3, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForwardingPlatform faulty(*native_);
    faulty.faults.writeThrowsAtCall = c.writeThrowsAtCall;
    const std::string path = MakeFile("throwing", test::DistinctiveBytes(5000));
    const TShredProgressEvent progress = [&c](std::int32_t) {
      if (c.callbackThrows) {
        throw std::runtime_error("callback failed");
      }
    };

    EXPECT_TRUE(ShredFile(faulty, path, 3, false, progress));

    EXPECT_FALSE(fs::exists(path));
    const std::vector<FileCall> calls = faulty.FileCalls();
    EXPECT_EQ(std::ranges::count(calls, FileCall::Kind::Flush, &FileCall::kind),
              c.flushesBeforeTheError);
    const std::vector<std::string> operations = faulty.Operations();
    const auto closed = std::ranges::find(operations, "CloseFile " + path);
    const auto removed = std::ranges::find(operations, "RemoveFile " + path);
    EXPECT_TRUE(closed < removed && removed != operations.end());
  }
}

TEST_F(ShredFileTest, ThreadThatCannotBeCreatedOrStartedIsAnErrorAndTouchesNothing) {
  const Bytes content = test::DistinctiveBytes(5000);
  const std::string path = MakeFile("no-thread", content);
  for (const bool creationFails : {true, false}) {
    SCOPED_TRACE(creationFails ? "creation fails" : "start fails");
    ForwardingPlatform faulty(*native_);
    faulty.faults.threadCreationFails = creationFails;
    faulty.faults.threadStartFails = !creationFails;
    try {
      ShredFile(faulty, path, 3);
      ADD_FAILURE() << "no error left ShredFile";
    } catch (const PlatformError& error) {
      EXPECT_EQ(error.name(), "ThreadError");
    }
    EXPECT_EQ(test::ReadBytes(path), content);
    EXPECT_EQ(faulty.CallsOf("ResetAttributes"), 0);
  }
}

// --- symbolic links

TEST_F(ShredFileTest, LinkIsRemovedItselfAndItsTargetNeverTouched) {
  const Bytes content = test::DistinctiveBytes(5000);
  const std::string target = MakeFile("target", content);
  test::SetReadOnly(target, true);
  const std::string link = dir_.File("link");
  std::error_code error;
  fs::create_symlink(target, link, error);
  if (error) {
    GTEST_SKIP() << "no symbolic links here: " << error.message();
  }

  EXPECT_FALSE(IsFileInUse(platform_, link));
  EXPECT_FALSE(ShredFile(platform_, link, 11));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  fs::remove(link);
  for (int method = 0; method <= 10; ++method) {
    SCOPED_TRACE("method " + std::to_string(method));
    fs::create_symlink(target, link, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_TRUE(ShredFile(platform_, link, static_cast<std::uint8_t>(method), true));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  }
  EXPECT_EQ(test::ReadBytes(target), content);
  EXPECT_TRUE(test::IsReadOnly(target));
  EXPECT_EQ(platform_.CallsOf("OpenExclusiveReadWrite"), 0);
  EXPECT_EQ(platform_.CallsOf("ResetAttributes"), 0);
  EXPECT_EQ(platform_.CallsOf("RenameFile"), 0);

  // A link whose target is gone is removed just the same.
  fs::create_symlink(dir_.File("gone"), link, error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_FALSE(IsFileInUse(platform_, link));
  EXPECT_TRUE(ShredFile(platform_, link, 3));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

}  // namespace
}  // namespace vardle::shredder
