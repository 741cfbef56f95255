// ShredFile and its worker on real files of a temporary folder, through the
// build's native backend; the forwarding double records the writes and
// injects the faults a file system cannot give on demand.
#include "shredder/shred.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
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

// Parentheses pick the count-and-value constructor, so Filled(904, 0x00) is 904 zero bytes; braces
// would list the two numbers as elements.
Bytes Filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

// Each test gets a new folder and call log. The member order matters: platform_ is built on
// *native_, so native_ comes before it, and destruction runs backwards, so folder_ goes before the
// platforms and the temporary folder last of all.
class ShredFileTest : public ::testing::Test {
 protected:
  std::string MakeFile(const std::string& name, const Bytes& content) {
    const std::string path = dir_.File(name);
    test::WriteBytes(path, content);
    return path;
  }

  // Counts calls over the whole life of platform_, not since the last ShredFile, so a test that
  // shreds several files gets the sum.
  int CountOf(FileCall::Kind kind) const {
    const std::vector<FileCall> calls = platform_.FileCalls();
    return static_cast<int>(std::ranges::count(calls, kind, &FileCall::kind));
  }

  // A worker for the file `name` of the folder, claimed as ShredFile claims it.
  TShredThread Worker(const std::string& name, PassList passes, bool rename = false,
                      TShredProgressEvent onProgress = {}) {
    // The folder is kept in the fixture rather than in a local, so it stays open while the
    // returned worker runs. A second call replaces it.
    folder_ = platform_.OpenFolder(dir_.Path().string());
    platform::Claim claim = folder_->ClaimFile(name, std::nullopt);
    EXPECT_EQ(claim.status, platform::ClaimStatus::Claimed) << name;
    return TShredThread(std::move(claim.file), name, std::move(passes), rename,
                        std::move(onProgress), [] { return 1u; });
  }

  test::TempDir dir_;
  std::unique_ptr<platform::Platform> native_ = platform::CreateNativePlatform(0, nullptr);
  ForwardingPlatform platform_{*native_};
  std::unique_ptr<platform::Folder> folder_;
};

// --- what reaches the file

TEST_F(ShredFileTest, SinglePassWritesTheBlockThenTheTailFlushesClosesAndDeletes) {
  // 5000 bytes are one whole block of 4096 and a tail of 904, the two sizes expected in the write
  // calls below.
  const std::string path = MakeFile("five-thousand", test::DistinctiveBytes(5000));

  EXPECT_TRUE(ShredFile(platform_, path, 1));

  EXPECT_FALSE(fs::exists(path));
  const std::vector<FileCall> expected = {
      {FileCall::Kind::SeekTo, {}, 0},
      {FileCall::Kind::WriteBlockRepeatedly, Filled(4096, 0x00), 1},
      {FileCall::Kind::Write, Filled(904, 0x00), 0},
      {FileCall::Kind::Flush, {}, 0},
      {FileCall::Kind::Close, {}, 0},
  };
  EXPECT_EQ(platform_.FileCalls(), expected);
  // Only the first index is compared with 0. Each later one must be greater than the one before
  // it, so none of them can be the negative answer for an operation that did not take place.
  const int reset = platform_.IndexOf("ResetAttributes five-thousand");
  const int opened = platform_.IndexOf("OpenForWriting five-thousand");
  const int closed = platform_.IndexOf("CloseFile five-thousand");
  const int deleted = platform_.IndexOf("Delete five-thousand");
  EXPECT_GE(reset, 0);
  EXPECT_LT(reset, opened);
  EXPECT_LT(opened, closed);
  EXPECT_LT(closed, deleted);
}

// For method 9 lastPassByte is only a filler: its last pass is random, so the loop takes the
// expected value from the file itself.
struct OnDiskCase {
  std::uint8_t method;
  std::size_t size;
  std::uint8_t lastPassByte;
};

TEST_F(ShredFileTest, EveryByteOfTheFileHoldsTheLastPassWhenTheDeleteFails) {
  // The sizes cover the ways a file can divide into blocks: 5000 is a block and a tail, 3 * 4096 +
  // 10 several blocks and a tail, 4096 a block with no tail, 100 a tail with no block.
  const OnDiskCase cases[] = {
      {1, 5000, 0x00}, {7, 3 * 4096 + 10, 0xAA}, {8, 4096, 0xAA}, {6, 100, 0x14}, {9, 5000, 0},
  };
  // The failing delete is what leaves the overwritten file on disk to be read; it is also why
  // ShredFile answers false in every case here.
  platform_.faults.deleteFails = true;
  for (const OnDiskCase& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + ", " + std::to_string(c.size) + " bytes");
    // The kept files stay in the folder, so each method needs a name of its own.
    const std::string path =
        MakeFile("kept-" + std::to_string(c.method), test::DistinctiveBytes(c.size));

    EXPECT_FALSE(ShredFile(platform_, path, c.method));

    const Bytes content = test::ReadBytes(path);
    // Must be an ASSERT: method 9 reads content[0] next, which an empty file would not have.
    ASSERT_EQ(content.size(), c.size) << "overwritten in place, never truncated";
    const std::uint8_t expected = c.method == 9 ? content[0] : c.lastPassByte;  // 9 ends random
    // Comparing with a single value also shows for method 9 that the random pass fills the block
    // and the tail with one and the same byte.
    EXPECT_EQ(content, Filled(c.size, expected));
    // Matters for method 9 only, whose byte is not known beforehand: the random byte must not be
    // 0xFF. The table's fixed bytes satisfy this by themselves.
    EXPECT_NE(expected, 0xFF);
  }
}

TEST_F(ShredFileTest, PatternRestartsAtEachBlockBoundaryOnDisk) {
  MakeFile("pattern", test::DistinctiveBytes(5000));
  platform_.faults.deleteFails = true;
  TShredThread worker = Worker("pattern", {{{kFillPattern, 0x00, 0xFF, {0xB4, 0x7C, 0x24}}}, 1});

  worker.Execute();

  // False because of the injected delete failure, not because the pass went wrong.
  EXPECT_FALSE(worker.Succeeded);
  EXPECT_EQ(worker.FileSize, 5000);
  const Bytes pattern = {0xB4, 0x7C, 0x24};
  const Bytes content = test::ReadBytes(dir_.File("pattern"));
  ASSERT_EQ(content.size(), 5000U);
  for (std::size_t i = 0; i < content.size(); ++i) {
    // The block offset is taken first, then the place in the pattern. Offset 4095 gives 4095 % 3 =
    // 0, so 0xB4, and offset 4096 starts the next block with 0xB4 again. A pattern running on
    // across the boundary would put 0x7C there, as 4096 % 3 = 1.
    ASSERT_EQ(content[i], pattern[(i % 4096) % 3]) << "offset " << i;
  }
}

// A sparse file's holes hold no data: only the allocated stretches are
// written, each byte the pass's byte for its offset in the file.
TEST_F(ShredFileTest, OnlyAllocatedRangesAreWrittenThePatternKeepingItsPlace) {
  const Bytes original = test::DistinctiveBytes(3 * 4096 + 500);
  MakeFile("sparse", original);
  // Offset and length. The first range lies inside block 0. The second covers 4000 to 8199: the
  // end of block 0, all of block 1 and 8 bytes of block 2. The third is the 500-byte tail up to
  // the end of the file.
  const std::vector<platform::ByteRange> ranges = {{100, 50}, {4000, 4200}, {3 * 4096, 500}};
  platform_.faults.allocatedRanges = ranges;
  platform_.faults.deleteFails = true;
  TShredThread worker = Worker("sparse", {{{kFillPattern, 0x00, 0xFF, {0xB4, 0x7C, 0x24}}}, 1});

  worker.Execute();

  const Bytes pattern = {0xB4, 0x7C, 0x24};
  const Bytes content = test::ReadBytes(dir_.File("sparse"));
  ASSERT_EQ(content.size(), original.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    const bool inRange = std::ranges::any_of(ranges, [i](const platform::ByteRange& r) {
      return i >= r.offset && i < r.offset + r.length;
    });
    // The pattern's place depends on the offset in the file, not in the range: the range at 100
    // begins with 0x7C, since 100 % 3 = 1, where a pattern started afresh would give 0xB4. Outside
    // the ranges the original bytes must still stand.
    ASSERT_EQ(content[i], inRange ? pattern[(i % 4096) % 3] : original[i]) << "offset " << i;
  }
}

TEST_F(ShredFileTest, AFileWithNothingAllocatedIsOnlyDeleted) {
  const std::string path = MakeFile("hollow", test::DistinctiveBytes(5000));
  // A list that is present but empty says that nothing is allocated. That differs from an empty
  // optional, which says that the allocation is unknown and leads to the whole file being written.
  platform_.faults.allocatedRanges = std::vector<platform::ByteRange>{};

  EXPECT_TRUE(ShredFile(platform_, path, 3));

  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(CountOf(FileCall::Kind::Write) + CountOf(FileCall::Kind::WriteBlockRepeatedly), 0);
  // Method 3 has seven passes, and each still ends with its flush although it had nothing to
  // write.
  EXPECT_EQ(CountOf(FileCall::Kind::Flush), 7);
}

TEST_F(ShredFileTest, WritesTheWholeOfAFileBeyondTwoGigabytes) {
  // A claimed size of 2 GiB + 5000 bytes where the backend cannot tell the
  // allocation must give 524289 whole blocks, in batches, and a 904-byte
  // tail (writes not carried out, so the file is kept).
  platform_.faults.size = (std::uint64_t{1} << 31) + 5000;
  // No ranges known, as opposed to a known empty list: the worker then has to take the full size
  // as one stretch to write.
  platform_.faults.allocatedRanges = std::optional<std::vector<platform::ByteRange>>{};
  platform_.faults.writesFail = true;
  MakeFile("huge", test::DistinctiveBytes(5000));
  TShredThread worker = Worker("huge", *PassListOf(1));

  worker.Execute();

  // 2^31 + 5000, a size that a signed 32-bit number cannot hold.
  EXPECT_EQ(worker.FileSize, 2147488648);
  const std::vector<FileCall> calls = platform_.FileCalls();
  std::uint64_t blocks = 0;
  for (const FileCall& call : calls) {
    if (call.kind != FileCall::Kind::WriteBlockRepeatedly) continue;
    EXPECT_LE(call.count, kBlocksPerBatch);
    EXPECT_EQ(call.bytes.size(), 4096U);
    // Adds up the repetitions, not the calls: one call writes its 4096-byte block count times.
    // 2^31 / 4096 is 524288, and the 5000 bytes beyond it give one more block.
    blocks += call.count;
  }
  EXPECT_EQ(blocks, 524289U);
  // The sizes are unsigned, so with fewer than three calls the subtraction below would wrap round
  // to a huge index.
  ASSERT_GE(calls.size(), 3U);
  EXPECT_EQ(calls[calls.size() - 3].kind, FileCall::Kind::Write);
  EXPECT_EQ(calls[calls.size() - 3].bytes.size(), 904U);  // then Flush, Close
  EXPECT_FALSE(worker.Succeeded);
}

TEST_F(ShredFileTest, RandomPassesSeedFromTheCounterOrElseTheTickCount) {
  // Fixes both seed sources. Their values differ, so the byte written tells which of the two was
  // used: the counter when it has a value, the tick count of 5 when it has none.
  class SeedPlatform : public ForwardingPlatform {
   public:
    SeedPlatform(platform::Platform& inner, std::optional<std::uint32_t> counter)
        : ForwardingPlatform(inner), counter_(counter) {}
    std::optional<std::uint32_t> PerformanceCounterLow() override { return counter_; }
    std::uint32_t TickCount() override { return 5; }

   private:
    std::optional<std::uint32_t> counter_;
  };
  // Method 2 ends with a random pass. Seed 1 draws 8 first; seed 5 draws 40.
  struct Case {
    std::optional<std::uint32_t> counter;
    std::uint8_t expected;
  };
  for (const Case c : {Case{1, 8}, Case{std::nullopt, 40}}) {
    // A platform for each case, so that its call log begins empty and the fixed index below holds.
    SeedPlatform seeded(*native_, c.counter);
    EXPECT_TRUE(ShredFile(seeded, MakeFile("seeded", test::DistinctiveBytes(4096)), 2));
    const std::vector<FileCall> calls = seeded.FileCalls();
    ASSERT_EQ(calls.size(), 10U);  // three passes of seek, write, flush; close
    // The file is exactly one block, so a pass is three calls with no tail. Pass 3 takes the
    // indexes 6 to 8, seek, write and flush, which makes 7 its write; index 9 is the close.
    EXPECT_EQ(calls[7].bytes, Filled(4096, c.expected));
  }
}

// --- files that are only deleted, or refused

TEST_F(ShredFileTest, EmptyFileIsDeletedWithoutBeingOpenedForWriting) {
  const std::string path = MakeFile("empty", {});

  EXPECT_TRUE(ShredFile(platform_, path, 3));

  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(platform_.CallsOf("OpenForWriting"), 0);
  // Not even a flush or a close is recorded, although method 3 would run seven passes on a file
  // with content.
  EXPECT_TRUE(platform_.FileCalls().empty());
}

TEST_F(ShredFileTest, MissingPathAndFoldersCountAsInUseForEveryMethod) {
  const std::string missing = dir_.File("no-such-file");
  const std::string folder = dir_.File("a-folder");
  fs::create_directory(folder);
  std::vector<std::string> paths = {missing, folder};
  std::error_code noLinks;
  // The overload with an error code does not throw, so a system that refuses symbolic links only
  // leaves out the third path.
  fs::create_directory_symlink(folder, dir_.File("folder-link"), noLinks);
  if (!noLinks) paths.push_back(dir_.File("folder-link"));  // a link to a folder is a folder
  const auto parent = platform_.OpenFolder(dir_.Path().string());
  for (const std::string& path : paths) {
    EXPECT_TRUE(IsFileInUse({*parent, fs::path(path).filename().string(), std::nullopt})) << path;
    // Takes in the plain delete (0), wiping methods and an unknown method (11): the refusal must
    // not depend on which one is asked for.
    for (const int method : {0, 1, 3, 9, 11}) {
      EXPECT_FALSE(ShredFile(platform_, path, static_cast<std::uint8_t>(method)))
          << path << ", method " << method;
    }
  }
  EXPECT_TRUE(fs::is_directory(folder));
  if (!noLinks) {
    EXPECT_TRUE(fs::is_symlink(dir_.File("folder-link")));
  }
  // The refusal comes before a worker thread is created. The counts cover every path and method
  // tried above.
  EXPECT_EQ(platform_.CallsOf("CreateSuspendedThread"), 0);
  EXPECT_EQ(platform_.CallsOf("Delete") + platform_.CallsOf("RemoveLink"), 0);
}

TEST_F(ShredFileTest, PlainDeleteRemovesAWritableFileButNotAReadOnlyOne) {
  const Bytes content = test::DistinctiveBytes(300);
  const std::string writable = MakeFile("writable", content);
  const std::string readOnly = MakeFile("read-only", content);
  test::SetReadOnly(readOnly, true);

  EXPECT_TRUE(ShredFile(platform_, writable, 0));
  // Method 0 does not clear the attribute first, so the read-only file stays, with content and
  // attribute as they were.
  EXPECT_FALSE(ShredFile(platform_, readOnly, 0));

  EXPECT_FALSE(fs::exists(writable));
  EXPECT_EQ(test::ReadBytes(readOnly), content);
  EXPECT_TRUE(test::IsReadOnly(readOnly));
  EXPECT_EQ(platform_.CallsOf("OpenForWriting"), 0);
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
  platform_.faults.deleteFails = true;
  // Method 7 is used because its last pass is a known byte, 0xAA, which the kept file can be
  // compared with.
  EXPECT_FALSE(ShredFile(platform_, kept, 7));
  EXPECT_FALSE(test::IsReadOnly(kept));
  EXPECT_EQ(test::ReadBytes(kept), Filled(5000, 0xAA));
}

TEST_F(ShredFileTest, UnknownMethodLeavesTheFileUntouched) {
  const Bytes content = test::DistinctiveBytes(5000);
  const std::string path = MakeFile("kept", content);
  test::SetReadOnly(path, true);
  // 11 is the first number past the known methods 0 to 10, and 255 the largest the parameter can
  // hold.
  for (const int method : {11, 12, 255}) {
    EXPECT_FALSE(ShredFile(platform_, path, static_cast<std::uint8_t>(method))) << method;
  }
  EXPECT_EQ(test::ReadBytes(path), content);
  // The file was made read-only to show the order of steps: an unknown method must be turned down
  // before the attribute is cleared, or this would be false.
  EXPECT_TRUE(test::IsReadOnly(path));
  EXPECT_EQ(platform_.CallsOf("ResetAttributes"), 0);
  EXPECT_EQ(platform_.CallsOf("OpenForWriting"), 0);
}

TEST_F(ShredFileTest, FileHeldOpenByAnotherProcessIsRefusedForEveryMethod) {
  const Bytes content = test::DistinctiveBytes(5000);
  const std::string path = MakeFile("held", content);
  const auto folder = platform_.OpenFolder(dir_.Path().string());
  const ShredTarget target{*folder, "held", std::nullopt};
  {
    const test::HeldOpenFile held(path);
    EXPECT_TRUE(IsFileInUse(target));
    // Runs one past the last known method, so the unknown method 11 is tried on a held file too.
    for (int method = 0; method <= 11; ++method) {
      EXPECT_FALSE(ShredFile(platform_, path, static_cast<std::uint8_t>(method))) << method;
    }
    EXPECT_EQ(test::ReadBytes(path), content);
    EXPECT_EQ(platform_.CallsOf("CreateSuspendedThread"), 0);
    EXPECT_EQ(platform_.CallsOf("Delete"), 0);
  }
  // Asks again with the same target, so the answer comes from the file's present state. It also
  // shows that the twelve refused attempts left no claim of their own on the file.
  EXPECT_FALSE(IsFileInUse(target)) << "free again once the holder lets go";
}

TEST_F(ShredFileTest, AnotherFileThanTheOneFoundIsNeverTouched) {
  const Bytes content = test::DistinctiveBytes(5000);
  const std::string path = MakeFile("index.dat", content);
  const auto folder = platform_.OpenFolder(dir_.Path().string());
  std::optional<platform::FileIdentity> found;
  // The identity is taken from the folder listing, as a search that found the file would hand it
  // on.
  folder->List([&](const platform::FolderEntry& entry) {
    if (entry.name == "index.dat") found = entry.identity;
  });
  ASSERT_TRUE(found);
  // A rename keeps the file's identity, so the one found now belongs to "moved". The newcomer has
  // the same name and the same content; the identity alone tells the two apart.
  fs::rename(path, dir_.File("moved"));
  MakeFile("index.dat", content);  // put in its place

  const ShredTarget target{*folder, "index.dat", found};
  EXPECT_TRUE(IsFileInUse(target));
  for (const int method : {0, 3}) {
    // A file that is not the one found is reported like a file in use, by the plain delete and by
    // a wiping method alike.
    EXPECT_EQ(Shred(platform_, target, static_cast<std::uint8_t>(method)), ShredOutcome::InUse);
  }
  EXPECT_EQ(test::ReadBytes(path), content);
  EXPECT_EQ(test::ReadBytes(dir_.File("moved")), content);
}

// --- renaming before the wipe

TEST_F(ShredFileTest, RenameWalksTheAlphabetKeepingTheDotsThenWipesZZZ) {
  const std::string path = MakeFile("a.b.c", test::DistinctiveBytes(5000));

  EXPECT_TRUE(ShredFile(platform_, path, 1, true));

  std::vector<std::string> renames;
  // The operations also hold the opening, closing and deleting; the prefix keeps only the renames,
  // in the order they were made.
  for (const std::string& operation : platform_.Operations()) {
    if (operation.starts_with("Rename ")) renames.push_back(operation);
  }
  std::vector<std::string> expected;
  std::string previous = "a.b.c";
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // Every character but the dots becomes the step's letter, so the length and the place of the
    // dots stay: a.b.c, A.A.A, B.B.B and so on to Z.Z.Z, 26 renames in all.
    const std::string next = {letter, '.', letter, '.', letter};
    expected.push_back("Rename " + previous + " -> " + next);
    previous = next;
  }
  EXPECT_EQ(renames, expected);
  // The later steps must use the name the last rename gave; the name passed to ShredFile no longer
  // exists by then.
  EXPECT_GE(platform_.IndexOf("OpenForWriting Z.Z.Z"), 0);
  EXPECT_GE(platform_.IndexOf("Delete Z.Z.Z"), 0);
  EXPECT_TRUE(fs::is_empty(dir_.Path()));
}

TEST_F(ShredFileTest, FailedRenameStopsWithTheLastNameAndTheContent) {
  const Bytes content = test::DistinctiveBytes(5000);
  const std::string path = MakeFile("a.b.c", content);
  // Call 1 makes A.A.A, call 2 B.B.B and call 3 C.C.C, so the fourth is the first to fail.
  platform_.faults.renameFailsAtCall = 4;  // C.C.C -> D.D.D

  EXPECT_FALSE(ShredFile(platform_, path, 3, true));

  // The count includes the failed call: it is not tried again, and no later letter is tried
  // either.
  EXPECT_EQ(platform_.CallsOf("Rename"), 4);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(test::ReadBytes(dir_.File("C.C.C")), content);
  EXPECT_EQ(platform_.CallsOf("OpenForWriting"), 0);
  EXPECT_EQ(platform_.CallsOf("Delete"), 0);
}

TEST_F(ShredFileTest, RenameNeverReplacesAnotherFile) {
  const Bytes content = test::DistinctiveBytes(5000);
  const Bytes other = test::DistinctiveBytes(77);
  const std::string path = MakeFile("x.y", content);
  // Stands in the way of the sixth step: x.y gets as far as E.E, and the rename to F.F must fail
  // rather than replace this file.
  MakeFile("F.F", other);

  EXPECT_FALSE(ShredFile(platform_, path, 1, true));

  EXPECT_EQ(test::ReadBytes(dir_.File("E.E")), content);
  EXPECT_EQ(test::ReadBytes(dir_.File("F.F")), other);
}

TEST_F(ShredFileTest, RenameSkipsTheStepWhoseNameTheFileAlreadyHas) {
  const std::string path = MakeFile("AA.A", test::DistinctiveBytes(100));

  EXPECT_TRUE(ShredFile(platform_, path, 1, true));

  // The step for A would give AA.A, the name the file already has, so only the 25 steps from B to
  // Z are carried out.
  EXPECT_EQ(platform_.CallsOf("Rename"), 25);
  EXPECT_EQ(platform_.IndexOf("Rename AA.A -> BB.B") >= 0, true);
  EXPECT_TRUE(fs::is_empty(dir_.Path()));
}

// --- progress and failures inside the worker

TEST_F(ShredFileTest, ProgressRoundsEachPassOnTheWorkerThread) {
  std::vector<std::int32_t> percents;
  std::vector<std::thread::id> threads;
  // Needs no lock: the vectors are read only after ShredFile has returned, when the worker has
  // made its last call.
  const auto record = [&](std::int32_t percent) {
    percents.push_back(percent);
    threads.push_back(std::this_thread::get_id());
  };

  EXPECT_TRUE(
      ShredFile(platform_, MakeFile("three", test::DistinctiveBytes(10)), 2, false, record));
  // Method 2 has three passes: 33.3 goes down to 33, 66.7 up to 67, and the last pass gives
  // exactly 100.
  EXPECT_EQ(percents, (std::vector<std::int32_t>{33, 67, 100}));
  // Has to come before the direct call of Execute further down, which runs the callback on the
  // test's own thread.
  EXPECT_TRUE(std::ranges::none_of(
      threads, [](std::thread::id id) { return id == std::this_thread::get_id(); }));

  percents.clear();
  EXPECT_TRUE(
      ShredFile(platform_, MakeFile("gutmann", test::DistinctiveBytes(10)), 9, false, record));
  ASSERT_EQ(percents.size(), 35U);
  for (std::size_t i = 0; i < percents.size(); ++i) {
    // std::lround takes halves away from zero, unlike the worker, but the two agree here: 100 * k
    // / 35 is 20 * k / 7, which never falls on an exact half.
    EXPECT_EQ(percents[i], std::lround(100.0 * static_cast<double>(i + 1) / 35))
        << "pass " << i + 1;
  }

  // Eight passes meet exact halves: 12.5, 37.5, 62.5 and 87.5 go to the even neighbour.
  percents.clear();
  MakeFile("eight", test::DistinctiveBytes(10));
  const std::vector<TShredTypeInfo> eight(8, {kFillByte, 0x00, 0xFF, {}});
  TShredThread worker = Worker("eight", {eight, 8}, false, record);
  worker.Execute();
  EXPECT_EQ(percents, (std::vector<std::int32_t>{12, 25, 38, 50, 62, 75, 88, 100}));
}

TEST_F(ShredFileTest, PassListWithoutPassesStillWritesOnePassAndDeletes) {
  MakeFile("no-passes", test::DistinctiveBytes(10));
  TShredThread worker = Worker("no-passes", {});

  worker.Execute();

  EXPECT_TRUE(worker.Succeeded);
  // Each pass ends with one flush, so the number of flushes is the number of passes, here one for
  // an empty list.
  EXPECT_EQ(CountOf(FileCall::Kind::Flush), 1);
  EXPECT_FALSE(fs::exists(dir_.File("no-passes")));
}

// A pass that did not reach the disk leaves data behind: the remaining
// passes still run, and the file is kept and reported as not deleted.
TEST_F(ShredFileTest, AFailedWriteOrFlushInAnyPassKeepsTheFile) {
  struct Case {
    const char* what;
    test::Faults faults;
  };
  // Builds a set of faults from the one setting a case is about; the rest keep their defaults.
  const auto with = [](auto set) {
    test::Faults faults;
    set(faults);
    return faults;
  };
  // With 5000 bytes a pass makes two writes, the block and the tail, so the seven passes of method
  // 3 make 14. Write 13 is thus the block of pass 7, and write 3 the block of pass 2.
  const std::vector<Case> cases = {
      {"every write fails", with([](auto& f) { f.writesFail = true; })},
      {"one write of the last pass fails", with([](auto& f) { f.writeFailsAtCall = 13; })},
      {"a write throws in pass 2", with([](auto& f) { f.writeThrowsAtCall = 3; })},
      {"every flush fails", with([](auto& f) { f.flushesFail = true; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A platform for each case, because the faults are set by call number and the counting has to
    // start again.
    ForwardingPlatform faulty(*native_);
    faulty.faults = c.faults;
    const std::string path = MakeFile("failing", test::DistinctiveBytes(5000));

    // The folder is a temporary that lives until the end of this whole expression, so it stays
    // open for as long as Shred uses it.
    EXPECT_EQ(Shred(faulty, {*faulty.OpenFolder(dir_.Path().string()), "failing", std::nullopt}, 3),
              ShredOutcome::NotDeleted);

    EXPECT_TRUE(fs::exists(path));
    const std::vector<FileCall> calls = faulty.FileCalls();
    // All seven passes flush, even after a write that failed or threw: a fault spoils the result
    // but does not cut the wipe short.
    EXPECT_EQ(std::ranges::count(calls, FileCall::Kind::Flush, &FileCall::kind), 7);
    EXPECT_EQ(faulty.CallsOf("Delete"), 0);
    fs::remove(path);
  }
}

// --- the verify pass

TEST_F(ShredFileTest, VerifyReadsTheLastPassBackAndKeepsAFileThatDiffers) {
  struct Case {
    const char* what;
    std::function<void(ForwardingPlatform&, const std::string& path)> fault;
    bool kept;
  };
  // The inverted byte at 9000 lies in block 2, within the 12298 bytes that MakeFile writes and not
  // in the stretch added by the resize, which may be a hole that is not read back.
  const std::vector<Case> cases = {
      {"read back as written, a hole left out", [](ForwardingPlatform&, const std::string&) {},
       false},
      {"the drive answers another byte",
       [](ForwardingPlatform& p, const std::string&) { p.faults.readBackInvertsByteAt = 9000; },
       true},
      {"the read-back fails",
       [](ForwardingPlatform& p, const std::string&) { p.faults.readBackFails = true; }, true},
#ifndef _WIN32  // the claim shares the file with nobody on Windows
      {"changed between the last pass and the read-back",
       [](ForwardingPlatform& p, const std::string& path) {
         // The hook is called later, during the wipe, so it holds its own copy of the path. It
         // changes offset 4097, the second byte of block 1, to '!' (0x21), where the last pass of
         // method 7 left 0xAA.
         p.beforeOperation = [path](const std::string& operation) {
           if (!operation.starts_with("ReadBack ")) return;
           std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
           file.seekp(4097);
           file.put('!');
         };
       },
       true},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForwardingPlatform faulty(*native_);
    const std::string path = MakeFile("verified", test::DistinctiveBytes(3 * 4096 + 10));
    fs::resize_file(path, 64 * 4096);  // a hole at the end, where the file system makes one
    c.fault(faulty, path);

    const ShredResult result =
        ShredChecked(faulty, {*faulty.OpenFolder(dir_.Path().string()), "verified", std::nullopt},
                     7, false, {}, {/*verifyLastPass=*/true});

    // One read-back for the whole wipe, not one for each pass.
    EXPECT_EQ(faulty.CallsOf("ReadBack"), 1);
    EXPECT_EQ(result.verifyFailed, c.kept);
    EXPECT_EQ(result.outcome, c.kept ? ShredOutcome::NotDeleted : ShredOutcome::Deleted);
    EXPECT_EQ(fs::exists(path), c.kept);
    EXPECT_EQ(faulty.CallsOf("Delete"), c.kept ? 0 : 1);
    // Clears away a kept file for the next case; where the wipe has deleted it already, remove
    // just answers false.
    fs::remove(path);
  }
}

TEST_F(ShredFileTest, WithoutVerifyNothingIsReadBack) {
  const std::string path = MakeFile("unverified", test::DistinctiveBytes(5000));
  // A read-back would now fail and keep the file, so the successful delete below also shows that
  // none was made.
  platform_.faults.readBackFails = true;
  EXPECT_TRUE(ShredFile(platform_, path, 3));
  EXPECT_EQ(platform_.CallsOf("ReadBack"), 0);
}

TEST_F(ShredFileTest, AProgressCallbackThatThrowsEndsThePassesThenTheFileIsClosedAndDeleted) {
  const std::string path = MakeFile("throwing", test::DistinctiveBytes(5000));
  const TShredProgressEvent progress = [](std::int32_t) {
    throw std::runtime_error("callback failed");
  };

  // True although only the first of the seven passes ran: the exception stays inside the worker
  // and, unlike a failed write or flush, does not keep the file.
  EXPECT_TRUE(ShredFile(platform_, path, 3, false, progress));

  EXPECT_FALSE(fs::exists(path));
  // The callback runs once a pass has been flushed, so pass 1 is complete before the exception
  // ends the rest.
  EXPECT_EQ(CountOf(FileCall::Kind::Flush), 1);
  EXPECT_LT(platform_.IndexOf("CloseFile throwing"), platform_.IndexOf("Delete throwing"));
}

// Records what a watcher is told and asks to stop at a chosen moment.
class RecordingWatcher final : public WipeWatcher {
 public:
  // Stop once this many StopRequested calls have answered false (-1: never).
  int stopAfterQuestions = -1;
  std::vector<std::string> events;

  void Renamed(const std::string& name) override { events.push_back("renamed " + name); }
  // Gives lines such as "pass 1/3 4096/5000": the pass, then the bytes of this pass so far out of
  // all it has to write.
  void Written(const WipeProgress& p) override {
    events.push_back("pass " + std::to_string(p.pass) + "/" + std::to_string(p.passCount) + " " +
                     std::to_string(p.passBytesWritten) + "/" + std::to_string(p.passBytes));
  }
  void PassEnded(const WipeProgress& p, bool failed) override {
    events.push_back("end " + std::to_string(p.pass) + (failed ? " failed" : " ok"));
  }
  bool StopRequested() override {
    // Only false answers are counted, so once the limit is reached every later question is
    // answered true as well. With a limit of 0 the very first one is.
    if (stopAfterQuestions >= 0 && questions_ >= stopAfterQuestions) return true;
    ++questions_;
    return false;
  }

 private:
  int questions_ = 0;
};

// Progress comes per batch of kBlocksPerBatch blocks (and per head or tail
// piece), each pass counted from 1; a pass whose write or flush failed ends
// "failed", the others "ok".
TEST_F(ShredFileTest, AWatcherIsToldEachBatchAndEachPassWithItsOutcome) {
  constexpr std::uint64_t kBatch = kBlocksPerBatch * kBlockSize;
  // Two full batches and a 100-byte tail, so each pass makes three writes and reports progress
  // three times.
  const std::uint64_t size = 2 * kBatch + 100;
  const std::string sizeText = std::to_string(size);
  struct Case {
    const char* what;
    test::Faults faults;
    std::vector<std::string> ends;
  };
  test::Faults flushes;
  flushes.flushesFail = true;
  test::Faults secondPassWrite;
  // Pass 1 uses up writes 1 to 3, so the fourth opens pass 2.
  secondPassWrite.writeFailsAtCall = 4;  // pass 2's first batch
  const std::vector<Case> cases = {
      {"all well", {}, {"end 1 ok", "end 2 ok", "end 3 ok"}},
      {"every flush fails", flushes, {"end 1 failed", "end 2 failed", "end 3 failed"}},
      {"a write of pass 2 fails", secondPassWrite, {"end 1 ok", "end 2 failed", "end 3 ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForwardingPlatform platform(*native_);
    platform.faults = c.faults;
    const std::string path = MakeFile("watched", Bytes(size, 0x5A));
    RecordingWatcher watcher;

    const ShredOutcome outcome =
        Shred(platform, {*platform.OpenFolder(dir_.Path().string()), "watched", std::nullopt}, 2,
              false, {}, &watcher);

    std::vector<std::string> expected;
    // The progress lines are the same in all three cases: a batch whose write failed is still
    // reported and counted. Only the line that ends the pass tells the outcome.
    for (int pass = 1; pass <= 3; ++pass) {
      const std::string prefix = "pass " + std::to_string(pass) + "/3 ";
      expected.push_back(prefix + std::to_string(kBatch) + "/" + sizeText);
      expected.push_back(prefix + std::to_string(2 * kBatch) + "/" + sizeText);
      expected.push_back(prefix + sizeText + "/" + sizeText);
      expected.push_back(c.ends[pass - 1]);
    }
    EXPECT_EQ(watcher.events, expected);
    // A writeFailsAtCall of 0 means that no write is set to fail.
    const bool allWell = c.faults.writeFailsAtCall == 0 && !c.faults.flushesFail;
    EXPECT_EQ(outcome, allWell ? ShredOutcome::Deleted : ShredOutcome::NotDeleted);
    fs::remove(path);
  }
}

// A stop asked for ends the wipe after the write in flight: no further
// write, no flush of the pass cut short, no delete; the file stays under the
// name it had then (renames included) with what was written.
TEST_F(ShredFileTest, AStopKeepsTheFileWhereTheWipeStood) {
  constexpr std::uint64_t kBatch = kBlocksPerBatch * kBlockSize;
  struct Case {
    const char* what;
    int questionsAnswered;  // before the stop
    bool rename;
    std::string leftAs;
    std::uint64_t zeroBytes;  // overwritten by pass 1 (method 1: zeros)
    int flushes;
  };
  // The number of questions fixes the moment, as one is asked before each rename and each write.
  // With 3 answered false, the renames to A, B and C go through and the fourth question stops the
  // wipe at CCCCCCC.CCC. 26 lets all renames pass and stops before the first write; 1 without
  // renaming lets one batch through.
  const std::vector<Case> cases = {
      {"at once", 0, false, "stopped.dat", 0, 0},
      {"after three renames", 3, true, "CCCCCCC.CCC", 0, 0},
      {"after all renames", 26, true, "ZZZZZZZ.ZZZ", 0, 0},
      {"after the first batch", 1, false, "stopped.dat", kBatch, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForwardingPlatform platform(*native_);
    // Filled with 0x5A, so that every zero counted afterwards was written by the wipe.
    MakeFile("stopped.dat", Bytes(3 * kBatch, 0x5A));
    RecordingWatcher watcher;
    watcher.stopAfterQuestions = c.questionsAnswered;

    const ShredOutcome outcome =
        Shred(platform, {*platform.OpenFolder(dir_.Path().string()), "stopped.dat", std::nullopt},
              1, c.rename, {}, &watcher);

    EXPECT_EQ(outcome, ShredOutcome::NotDeleted);
    EXPECT_EQ(platform.CallsOf("Delete"), 0);
    EXPECT_EQ(std::ranges::count(platform.FileCalls(), FileCall::Kind::Flush, &FileCall::kind),
              c.flushes);
    const Bytes left = test::ReadBytes(dir_.File(c.leftAs));
    ASSERT_EQ(left.size(), 3 * kBatch);
    EXPECT_EQ(std::count(left.begin(), left.end(), 0), static_cast<std::ptrdiff_t>(c.zeroBytes));
    // back() needs at least one event. That the last one is a rename also shows that no write was
    // reported after it.
    if (c.rename && !watcher.events.empty()) {
      EXPECT_EQ(watcher.events.back(), "renamed " + c.leftAs);
    }
    fs::remove(dir_.File(c.leftAs));
  }
}

TEST_F(ShredFileTest, ThreadThatCannotBeCreatedOrStartedIsAnErrorAndTouchesNothing) {
  const Bytes content = test::DistinctiveBytes(5000);
  const std::string path = MakeFile("no-thread", content);
  // Both ways a thread can fail: not created at all, or created and then not started.
  for (const bool creationFails : {true, false}) {
    SCOPED_TRACE(creationFails ? "creation fails" : "start fails");
    ForwardingPlatform faulty(*native_);
    faulty.faults.threadCreationFails = creationFails;
    faulty.faults.threadStartFails = !creationFails;
    try {
      ShredFile(faulty, path, 3);
      // Reached only if ShredFile returns normally, so a missing exception fails the test rather
      // than passing unnoticed.
      ADD_FAILURE() << "no error left ShredFile";
    } catch (const PlatformError& error) {
      EXPECT_EQ(error.kind(), platform::ErrorKind::Thread);
    }
    EXPECT_EQ(test::ReadBytes(path), content);
    // The attribute is cleared only once the worker runs, so a thread that never starts leaves it
    // alone.
    EXPECT_EQ(faulty.CallsOf("ResetAttributes"), 0);
  }
}

// --- symbolic links

TEST_F(ShredFileTest, LinkIsRemovedItselfAndItsTargetNeverTouched) {
  const Bytes content = test::DistinctiveBytes(5000);
  const std::string target = MakeFile("target", content);
  // Read-only, so that clearing the attribute or writing through the link would show on the
  // target.
  test::SetReadOnly(target, true);
  const std::string link = dir_.File("link");
  std::error_code error;
  fs::create_symlink(target, link, error);
  if (error) {
    GTEST_SKIP() << "no symbolic links here: " << error.message();
  }
  const auto folder = platform_.OpenFolder(dir_.Path().string());

  EXPECT_FALSE(IsFileInUse({*folder, "link", std::nullopt}));
  EXPECT_FALSE(ShredFile(platform_, link, 11));
  // symlink_status looks at the link itself; fs::status would follow it to the target.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  // The refused link is still there and would make the first create_symlink of the loop fail.
  fs::remove(link);
  for (int method = 0; method <= 10; ++method) {
    SCOPED_TRACE("method " + std::to_string(method));
    fs::create_symlink(target, link, error);
    ASSERT_FALSE(error) << error.message();
    // Renaming is asked for, yet no rename may be recorded below: a link is removed under the name
    // it has.
    EXPECT_TRUE(ShredFile(platform_, link, static_cast<std::uint8_t>(method), true));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  }
  EXPECT_EQ(test::ReadBytes(target), content);
  EXPECT_TRUE(test::IsReadOnly(target));
  EXPECT_EQ(platform_.CallsOf("OpenForWriting"), 0);
  EXPECT_EQ(platform_.CallsOf("ResetAttributes"), 0);
  EXPECT_EQ(platform_.CallsOf("Rename"), 0);

  // A link whose target is gone is removed just the same.
  fs::create_symlink(dir_.File("gone"), link, error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_FALSE(IsFileInUse({*folder, "link", std::nullopt}));
  EXPECT_TRUE(ShredFile(platform_, link, 3));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

}  // namespace
}  // namespace vardle::shredder
