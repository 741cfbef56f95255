// The platform's contract against real files, as the Windows backend keeps it
// (run under Wine here). Only the Platform interface and the standard library
// reach the files under test; Win32 calls only set up what std::filesystem
// cannot (names beyond MAX_PATH, registry values, a redirected standard
// error). The cases any backend must pass come first; the Windows-only ones
// (names the ANSI calls would best-fit, paths beyond MAX_PATH, the log's code
// page, the registry) follow.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_support.h"
// After <windows.h>, which test_support.h includes.
#include <winioctl.h>

namespace vardle::platform {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Names the ANSI calls would best-fit into others: the fullwidth reverse
// solidus into "\" (a path out of the folder), "Ā" into "A" (another file).
const std::string kBestFitEscape = "x\uFF3C..\uFF3C..\uFF3CVictim";
const std::string kMacronName = "A\u0100b";

// The argument is taken as unsigned char because std::tolower is undefined for negative values,
// and the bytes of a non-ASCII UTF-8 character are negative where char is signed.
std::string Lower(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// gtest builds a new fixture for each test, so every test starts with its own folder and platform.
// Folders, claims and logs are locals of the test bodies and are closed before the fixture goes;
// keep it so, because an open handle can stop its file from being removed.
class ContractTest : public ::testing::Test {
 protected:
  // The name comes in the platform's 8-bit text and is converted before it is joined. Passing the
  // string straight to std::filesystem would read it in the system's narrow encoding and spell
  // names such as kMacronName wrongly.
  fs::path PathOf(const std::string& relative) const {
    return dir_.Path() / test::PathOfPlatformText(relative);
  }

  // Parent folders are made first, so a test can ask for "a/store/x" in one call. The default
  // content is a single byte, and some tests rely on that size of 1 to tell which file they hold.
  fs::path Make(const std::string& relative, const Bytes& content = Bytes{'x'}) const {
    const fs::path path = PathOf(relative);
    fs::create_directories(path.parent_path());
    test::WriteBytes(path, content);
    return path;
  }

  std::unique_ptr<Folder> Open(const fs::path& path) const {
    return platform_->OpenFolder(test::PlatformPathOf(path));
  }

  // Entries are keyed by name, so a name reported twice would leave one entry, the later one. A
  // failed listing is recorded as a test failure, but what was gathered up to then is still
  // returned.
  static std::map<std::string, FolderEntry> Listing(Folder& folder) {
    std::map<std::string, FolderEntry> entries;
    EXPECT_TRUE(folder.List([&](const FolderEntry& entry) { entries[entry.name] = entry; }));
    return entries;
  }

  // This throws where other helpers assert, because ASSERT macros return without a value and
  // cannot stand in a function that returns one. gtest reports the exception as a failure of the
  // test.
  static FolderEntry EntryOf(Folder& folder, const std::string& name) {
    auto entries = Listing(folder);
    const auto found = entries.find(name);
    if (found == entries.end()) throw std::runtime_error("not listed: " + name);
    return found->second;
  }

  // Claims `name`, overwrites it with `times` copies of a block, renames it
  // and deletes it, as the shredder does; whether it is gone.
  static bool ShredThrough(Folder& folder, const std::string& name, std::uint64_t times = 2) {
    // The identity comes from a fresh listing, so the claim also proves that listing and claim
    // agree on which file bears the name.
    Claim claim = folder.ClaimFile(name, EntryOf(folder, name).identity);
    if (claim.status != ClaimStatus::Claimed) return false;
    // The reset has to come before the open: a read-only file would refuse to be opened for
    // writing.
    EXPECT_TRUE(claim.file->ResetAttributes());
    {
      // The writer lives in its own block, so it is closed before the rename and the delete that
      // follow.
      const auto writable = claim.file->OpenForWriting();
      if (writable == nullptr) return false;
      EXPECT_TRUE(writable->SeekTo(0));
      // By default two blocks of 4096 bytes are written, 8192 in all. That covers the 5000-byte
      // files the tests shred and runs past their end; a caller with a larger file has to pass a
      // higher count.
      EXPECT_TRUE(writable->WriteBlockRepeatedly(Bytes(4096, 0x00), times));
      EXPECT_TRUE(writable->Flush());
    }
    // A refused rename is recorded, but the delete is still tried through the same claim, which
    // has to follow the file to its new name. The delete's answer alone decides the result.
    EXPECT_TRUE(claim.file->Rename("ZZZZZZZZ.ZZZ"));
    return claim.file->Delete();
  }

  test::TempDir dir_;
  // No arguments are handed over here, yet a later test expects Arguments() to be filled, so the
  // Windows backend has to get them from the process itself.
  std::unique_ptr<Platform> platform_ = CreateNativePlatform(0, nullptr);
};

// --- listings, claims and identities -------------------------------------------

TEST_F(ContractTest, AListingGivesNamesKindsAndIdentitiesThatClaimsAgreeWith) {
  // "AAb" is made beside kMacronName on purpose: if the second were opened under its best-fitted
  // spelling, it would land on the first and both would show one file index.
  for (const std::string& name :
       {std::string("index.dat"), kMacronName, std::string("AAb"), kBestFitEscape}) {
    Make(name);
  }
  fs::create_directory(PathOf("Content.IE5"));
  const auto folder = Open(dir_.Path());
  ASSERT_NE(folder, nullptr);

  auto entries = Listing(*folder);
  std::set<std::string> names;
  for (const auto& [name, entry] : entries) names.insert(name);
  // The whole set is compared, so an extra name fails as well as a missing one. "." and ".."
  // belong to it: List passes them on, and whoever walks a folder has to skip them.
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "AAb", kMacronName, "Content.IE5", "index.dat",
                                          kBestFitEscape}))
      << "exactly as the file system spells them";
  for (const char* name : {".", "..", "Content.IE5"}) {
    EXPECT_TRUE(entries[name].isFolder) << name;
  }

  // Four names must give four different indexes. Had one name been opened as another, the set
  // would hold three.
  std::set<std::uint64_t> fileIndexes;
  for (const std::string& name :
       {std::string("index.dat"), kMacronName, std::string("AAb"), kBestFitEscape}) {
    SCOPED_TRACE(name);
    const FolderEntry& entry = entries[name];
    EXPECT_FALSE(entry.isFolder);
    EXPECT_FALSE(entry.isLink);
    ASSERT_TRUE(entry.identity.has_value());
    fileIndexes.insert(entry.identity->index);
    // The claim is a temporary and is given up at the end of this statement, so no file stays held
    // when the loop goes on.
    EXPECT_EQ(folder->ClaimFile(name, entry.identity).status, ClaimStatus::Claimed)
        << "the claim sees the file the listing saw";
  }
  EXPECT_EQ(fileIndexes.size(), 4u) << "\"AĀb\" and \"AAb\" are two files";

  // A subfolder is opened from its listed entry, not from a bare name, so that the backend can
  // compare the identity it finds with the one listed.
  const auto sub = folder->OpenSubfolder(entries["Content.IE5"]);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->Identity(), entries["Content.IE5"].identity) << "one identity, either way";
  EXPECT_EQ(Open(dir_.Path())->Identity(), folder->Identity());
}

// Each row claims one name, with or without the identity it should have. InUse is also the answer
// for what cannot be claimed at all: a missing file, a folder, a fifo, a path or a malformed name.
// Replaced needs an expected identity that differs, and Link is kept for links to files.
TEST_F(ContractTest, AClaimTellsWhatStandsUnderTheName) {
  Make("index.dat");
  Make("other.dat");
  Make("held.dat");
  Make("target.dat", Bytes{'k', 'e', 'e', 'p'});
  fs::create_directory(PathOf("folder"));
  // The && stops at the first link that cannot be made, so one flag speaks for all three and their
  // rows are skipped together.
  const bool links = test::MakeSymlink("target.dat", PathOf("file-link")) &&
                     test::MakeSymlink("folder", PathOf("folder-link")) &&
                     test::MakeSymlink("nowhere", PathOf("dangling"));
  const bool fifo = test::MakeFifo(PathOf("fifo"));
  const auto folder = Open(dir_.Path());
  ASSERT_NE(folder, nullptr);
  // Taken from another file in the same folder, this identity is real but belongs to the wrong
  // name. Expecting it of "index.dat" has to give Replaced.
  const auto otherIdentity = EntryOf(*folder, "other.dat").identity;
  // The handle stays open to the end of the test, because the "held.dat" row needs it while the
  // table runs.
  const test::HeldOpenFile held(PathOf("held.dat"));

  // The two flags default to false, so rows that need neither links nor a fifo list three values.
  struct Case {
    std::string name;
    std::optional<FileIdentity> expected;
    ClaimStatus status;
    bool needsLinks = false;
    bool needsFifo = false;
  };
  const Case cases[] = {
      {"index.dat", std::nullopt, ClaimStatus::Claimed},
      {"missing.dat", std::nullopt, ClaimStatus::InUse},
      {"folder", std::nullopt, ClaimStatus::InUse},
      {"held.dat", std::nullopt, ClaimStatus::InUse},
      {"index.dat", otherIdentity, ClaimStatus::Replaced},
      {"folder\\index.dat", std::nullopt, ClaimStatus::InUse},  // one name, never a path (Windows)
      {"..", std::nullopt, ClaimStatus::InUse},
      {"bad\xFF", std::nullopt, ClaimStatus::InUse},  // no file has that name
      {"file-link", std::nullopt, ClaimStatus::Link, /*needsLinks=*/true},
      {"folder-link", std::nullopt, ClaimStatus::InUse, /*needsLinks=*/true},
      // Wine hides a dangling Unix link from every Win32 call: it looks missing.
      {"dangling", std::nullopt, test::UnderWine() ? ClaimStatus::InUse : ClaimStatus::Link,
       /*needsLinks=*/true},
      {"fifo", std::nullopt, ClaimStatus::InUse, /*needsLinks=*/false, /*needsFifo=*/true},
  };
  for (const Case& c : cases) {
    if ((c.needsLinks && !links) || (c.needsFifo && !fifo)) continue;
    SCOPED_TRACE(c.name);
    // The claim ends with each pass of the loop. "index.dat" is claimed by two rows, and if the
    // first claim lived on, the second row would see InUse where it expects Replaced.
    const Claim claim = folder->ClaimFile(c.name, c.expected);
    EXPECT_EQ(claim.status, c.status);
    // A caller may use the file pointer only after checking for Claimed: it is set for that status
    // and null for the others.
    EXPECT_EQ(claim.file != nullptr, c.status == ClaimStatus::Claimed);
  }

  // This claim is a named local, unlike a temporary, so it is still held when the same name is
  // claimed again below.
  const Claim claim = folder->ClaimFile("index.dat", std::nullopt);
  ASSERT_EQ(claim.status, ClaimStatus::Claimed);
  EXPECT_EQ(folder->ClaimFile("index.dat", std::nullopt).status, ClaimStatus::InUse)
      << "a handle of this process counts too";
}

// A link to a file is never written through: the link itself goes, or, where
// the system cannot reach the link itself (Wine's Unix links), nothing does.
TEST_F(ContractTest, RemovingALinkNeverTouchesWhatItLeadsTo) {
  // The content is compared at the end whichever way the removal went, since the target must
  // survive both a removed and a refused link.
  Make("target.dat", Bytes{'k', 'e', 'e', 'p'});
  Make("plain.dat");
  if (!test::MakeSymlink("target.dat", PathOf("file-link"))) GTEST_SKIP() << "no links here";
  const auto folder = Open(dir_.Path());
  ASSERT_NE(folder, nullptr);

  EXPECT_FALSE(folder->RemoveLink("plain.dat")) << "not a link";
  EXPECT_TRUE(fs::exists(PathOf("plain.dat")));
  EXPECT_FALSE(folder->RemoveLink("missing"));
  const bool removed = folder->RemoveLink("file-link");
  // Both answers are accepted, each on its own system, but the answer has to match: true means the
  // link is gone from the folder.
  if (test::UnderWine()) {
    EXPECT_FALSE(removed) << "Wine reaches only the target";
  } else {
    EXPECT_TRUE(removed);
    EXPECT_FALSE(fs::is_symlink(PathOf("file-link")));
  }
  EXPECT_EQ(test::ReadBytes(PathOf("target.dat")), (Bytes{'k', 'e', 'e', 'p'}));
}

// --- the claimed file ----------------------------------------------------------

TEST_F(ContractTest, ARenameStaysInTheFolderAndNeverReplaces) {
  // The two files hold different bytes, so a rename that replaced "taken.dat" would show as '1'
  // where '2' is expected.
  Make("index.dat", Bytes{'1'});
  Make("taken.dat", Bytes{'2'});
  fs::create_directory(PathOf("sub"));
  const auto folder = Open(dir_.Path());
  ASSERT_NE(folder, nullptr);
  const Claim claim = folder->ClaimFile("index.dat", std::nullopt);
  ASSERT_EQ(claim.status, ClaimStatus::Claimed);

  // The refused names are a taken one, the same in another case, paths with either separator, the
  // parent, the empty name, and one whose colon would address a data stream of "x". After these
  // refusals the claim must still work, as the renames below show.
  for (const std::string& refused :
       {std::string("taken.dat"), std::string("TAKEN.DAT"), std::string("sub\\x"),
        std::string("sub/x"), std::string(".."), std::string(""), std::string("x:stream")}) {
    EXPECT_FALSE(claim.file->Rename(refused)) << refused;
  }
  EXPECT_EQ(test::ReadBytes(PathOf("taken.dat")), Bytes{'2'});
  EXPECT_TRUE(fs::is_empty(PathOf("sub")));

  EXPECT_TRUE(claim.file->Rename("AAAAAAAA.AAA"));
  EXPECT_TRUE(claim.file->Rename("BBBBBBBB.BBB")) << "again, from the new name";
  EXPECT_FALSE(fs::exists(PathOf("index.dat")));
  EXPECT_TRUE(fs::exists(PathOf("BBBBBBBB.BBB")));  // held: not to be read
  // The size is asked through the claim, which shows that two renames have not parted it from its
  // file.
  EXPECT_EQ(claim.file->Size(), 1u);
  EXPECT_TRUE(claim.file->Delete());
  EXPECT_FALSE(fs::exists(PathOf("BBBBBBBB.BBB")));
}

// The copies go out through a buffer of 1 MiB (256 blocks): two full buffers
// and part of a third, then a tail at an offset, must land byte for byte, and
// nothing is ever cut off.
TEST_F(ContractTest, WritesLandExactlyWhereTheyBelong) {
  constexpr std::size_t kBlock = 4096;
  constexpr std::uint64_t kTimes = 256 * 2 + 3;
  // 515 blocks of 4096 bytes are 2,109,440 bytes, and 1000 more make 2,110,440. The last 1000
  // bytes lie behind the final copy and must keep their 0xEE, so a write that rounds up to a full
  // block or buffer is noticed.
  const std::size_t size = kTimes * kBlock + 1000;
  Make("store", Bytes(size, 0xEE));
  const Bytes block = test::DistinctiveBytes(kBlock);
  const auto folder = Open(dir_.Path());
  ASSERT_NE(folder, nullptr);
  {
    // Claim and writer end with this block, because the file is read back by path afterwards and a
    // held file cannot be read that way.
    const Claim claim = folder->ClaimFile("store", std::nullopt);
    ASSERT_EQ(claim.status, ClaimStatus::Claimed);
    EXPECT_EQ(claim.file->Size(), size);
    const auto file = claim.file->OpenForWriting();
    ASSERT_NE(file, nullptr);
    // A backend may have nothing to say about ranges, and then nothing is checked. If it answers
    // for this file, it must give one range over the whole size.
    if (const auto ranges = file->AllocatedRanges(size)) {
      EXPECT_EQ(*ranges, (std::vector<ByteRange>{{0, size}})) << "a file with no holes";
    }
    ASSERT_TRUE(file->SeekTo(0));
    EXPECT_TRUE(file->WriteBlockRepeatedly(block, kTimes));
    // The write starts at 4096 + 10 = 4106 and covers bytes 4106 to 4205, inside the second copy.
    // It puts the block's first bytes where its eleventh and later ones stood, so a seek that is
    // ignored or rounded to a block shows.
    ASSERT_TRUE(file->SeekTo(kBlock + 10));
    EXPECT_TRUE(file->Write(std::span(block).first(100)));
    EXPECT_TRUE(file->Flush());
  }
  const Bytes written = test::ReadBytes(PathOf("store"));
  ASSERT_EQ(written.size(), size);
  Bytes expected(size, 0xEE);
  for (std::uint64_t copy = 0; copy < kTimes; ++copy) {
    std::ranges::copy(block, expected.begin() + copy * kBlock);
  }
  // The expected content is built in the order of the writes: the copies first, then these 100
  // bytes over them.
  std::copy_n(block.begin(), 100, expected.begin() + kBlock + 10);
  EXPECT_TRUE(written == expected);
}

// Resetting or writing a file with other names would change what they hold,
// and they may lie outside the stores.
TEST_F(ContractTest, AFileWithOtherNamesIsNeitherResetNorWritten) {
  Make("index.dat", Bytes{'k', 'e', 'e', 'p'});
  std::error_code failed;
  // The overload with an error code does not throw, so a file system without hard links leads to a
  // skip and not to a failure.
  fs::create_hard_link(PathOf("index.dat"), PathOf("elsewhere.dat"), failed);
  if (failed) GTEST_SKIP() << "no hard links here: " << failed.message();
  // The read-only attribute belongs to the file and not to one of its names. Set here through
  // "index.dat", it can be checked through "elsewhere.dat" once the reset has been refused.
  test::SetReadOnly(PathOf("index.dat"), true);
  const auto folder = Open(dir_.Path());
  ASSERT_NE(folder, nullptr);
  {
    const Claim claim = folder->ClaimFile("index.dat", std::nullopt);
    ASSERT_EQ(claim.status, ClaimStatus::Claimed);
    EXPECT_FALSE(claim.file->ResetAttributes());
    EXPECT_EQ(claim.file->OpenForWriting(), nullptr);
  }
  EXPECT_TRUE(test::IsReadOnly(PathOf("elsewhere.dat")));

  // A plain delete refuses a read-only file, so the attribute is cleared before the second name is
  // removed. That clears it for "index.dat" too, which is why it is set again afterwards.
  test::SetReadOnly(PathOf("elsewhere.dat"), false);
  fs::remove(PathOf("elsewhere.dat"));
  test::SetReadOnly(PathOf("index.dat"), true);
  const Claim claim = folder->ClaimFile("index.dat", std::nullopt);
  ASSERT_EQ(claim.status, ClaimStatus::Claimed);
  EXPECT_TRUE(claim.file->ResetAttributes()) << "once it is the only name";
  EXPECT_NE(claim.file->OpenForWriting(), nullptr);
}

// A read-only file is claimed without write access: it is reset, then opened
// for writing anew; a plain delete refuses it.
TEST_F(ContractTest, AReadOnlyFileIsResetBeforeItIsWrittenAndRefusesADelete) {
  Make("refused.dat");
  Make("index.dat", Bytes(5000, 0xEE));
  test::SetReadOnly(PathOf("refused.dat"), true);
  test::SetReadOnly(PathOf("index.dat"), true);
  const auto folder = Open(dir_.Path());
  ASSERT_NE(folder, nullptr);

  // The refused claim stays held to the end of the test, while another file of the same folder is
  // shredded through the same Folder.
  Claim refused = folder->ClaimFile("refused.dat", std::nullopt);
  ASSERT_EQ(refused.status, ClaimStatus::Claimed);
  EXPECT_FALSE(refused.file->Delete());
  EXPECT_TRUE(fs::exists(PathOf("refused.dat")));

  EXPECT_TRUE(ShredThrough(*folder, "index.dat"));
  // One entry is left, "refused.dat". The count would be two if the shredded file remained under
  // its own name or under the one it was renamed to; directory_iterator leaves out "." and "..".
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 1);
}

// A file that cannot be opened for writing (read-only; immutable here, which
// root cannot write either) is claimed without write access; it is opened for
// writing anew once that is allowed, and stays claimed meanwhile.
TEST_F(ContractTest, AFileClaimedWithoutWriteAccessIsOpenedForWritingOnceAllowed) {
  Make("index.dat", Bytes(5000, 'x'));
  if (!test::SetImmutable(PathOf("index.dat"), true)) GTEST_SKIP() << "no immutable files here";
  const auto folder = Open(dir_.Path());
  ASSERT_NE(folder, nullptr);
  Claim claim = folder->ClaimFile("index.dat", std::nullopt);
  // The answer is stored and checked later, because a failing ASSERT here would leave the test
  // with the file still immutable and so impossible to clean up. The pointer is tested first,
  // since the claim itself may have failed.
  const bool refused = claim.file && claim.file->OpenForWriting() == nullptr;
  test::SetImmutable(PathOf("index.dat"), false);
  ASSERT_EQ(claim.status, ClaimStatus::Claimed);
  EXPECT_TRUE(refused);

  EXPECT_EQ(claim.file->Size(), 5000u) << "still claimed";
  // The failed attempt to write must not have let go of the file: a second claim still finds it in
  // use.
  EXPECT_EQ(folder->ClaimFile("index.dat", std::nullopt).status, ClaimStatus::InUse);
  {
    const auto file = claim.file->OpenForWriting();
    ASSERT_NE(file, nullptr);
    // Five blocks of 1000 bytes fill the 5000-byte file exactly. No seek comes first, so a newly
    // opened writer has to start at offset 0.
    EXPECT_TRUE(file->WriteBlockRepeatedly(Bytes(1000, 0), 5));
  }
  // The claim is given up before the file is read by path.
  claim.file.reset();
  EXPECT_EQ(test::ReadBytes(PathOf("index.dat")), Bytes(5000, 0));
}

// Wine answers success for a delete it could not do; the answer here is what
// became of the file.
TEST_F(ContractTest, ADeleteIsTrueOnlyWhenTheFileIsGone) {
  Make("store/index.dat");
  const auto folder = Open(PathOf("store"));
  ASSERT_NE(folder, nullptr);
  Claim claim = folder->ClaimFile("index.dat", std::nullopt);
  ASSERT_EQ(claim.status, ClaimStatus::Claimed);
  // The folder is made immutable and not the file, because deleting a file changes the folder that
  // lists it. The claim is taken before that, so the delete is the step that has to fail.
  if (!test::SetImmutable(PathOf("store"), true)) GTEST_SKIP() << "no immutable folders here";
  const bool deleted = claim.file->Delete();
  // The flag is taken off before anything is checked, so that a failure does not leave a folder
  // that cannot be removed.
  test::SetImmutable(PathOf("store"), false);
  EXPECT_FALSE(deleted);
  EXPECT_TRUE(fs::exists(PathOf("store/index.dat")));
}

// --- only the targets: folders swapped for links -------------------------------

// The folder found is swapped for a link to another folder holding files of
// the same names, by this process or by another one. Whatever the backend can
// still do through the folder it holds, the other folder's files are never
// touched, and every answer is true to what happened.
TEST_F(ContractTest, AFolderSwappedForALinkNeverLeadsToTheLinksTarget) {
  // These six bytes differ from the single 'x' in the store's files in size as well as content, so
  // the size alone tells whose file was claimed.
  const Bytes victim = {'v', 'i', 'c', 't', 'i', 'm'};
  const struct {
    const char* by;
    void (*move)(const fs::path&, const fs::path&);
  } swaps[] = {
      {"this process", [](const fs::path& from, const fs::path& to) { fs::rename(from, to); }},
      {"another process", test::MoveNatively},
  };
  for (const auto& swap : swaps) {
    SCOPED_TRACE(swap.by);
    // Each way of swapping works in its own subfolder, so what the first round leaves behind
    // cannot disturb the second.
    const std::string round = std::string(swap.by) + "/";
    Make(round + "victim/index.dat", victim);
    Make(round + "victim/later.dat", victim);
    Make(round + "store/index.dat");
    Make(round + "store/later.dat");
    const auto folder = Open(PathOf(round + "store"));
    ASSERT_NE(folder, nullptr);
    const auto listed = Listing(*folder);
    // The identities are taken before the swap and used on both sides of it. They still describe
    // the files in the moved folder, not those the link leads to.
    Claim claimedBefore = folder->ClaimFile("index.dat", listed.at("index.dat").identity);
    ASSERT_EQ(claimedBefore.status, ClaimStatus::Claimed);

    // From here on the real files stand under "moved", and the path "store" leads to "victim". A
    // backend that builds its paths anew from "store" would now reach the victim's files.
    swap.move(PathOf(round + "store"), PathOf(round + "moved"));
    if (!test::MakeSymlink("victim", PathOf(round + "store"))) GTEST_SKIP() << "no links here";

    // Claimed before the swap: written, renamed and deleted after it.
    if (auto file = claimedBefore.file->OpenForWriting()) {
      file->WriteBlockRepeatedly(Bytes(16, 0), 1);
    }
    // Neither the write nor the rename has its answer checked, since a backend may be unable to do
    // them after the swap.
    claimedBefore.file->Rename("renamed.dat");
    const bool deleted = claimedBefore.file->Delete();
    // Both names are looked for, because the rename may or may not have worked. True is right only
    // if the file is under neither, and false only if it is still under one of them.
    EXPECT_EQ(deleted, !fs::exists(PathOf(round + "moved/index.dat")) &&
                           !fs::exists(PathOf(round + "moved/renamed.dat")));

    // Claimed after the swap, through the folder held.
    Claim claimedAfter = folder->ClaimFile("later.dat", listed.at("later.dat").identity);
    // InUse and Replaced are fair answers here, but Link is not: the name is an ordinary file in
    // the held folder and in the victim's.
    EXPECT_NE(claimedAfter.status, ClaimStatus::Link);
    if (claimedAfter.status == ClaimStatus::Claimed) {
      EXPECT_EQ(claimedAfter.file->Size(), 1u) << "the held folder's file";
      EXPECT_TRUE(claimedAfter.file->Delete());
      EXPECT_FALSE(fs::exists(PathOf(round + "moved/later.dat")));
    }
    // By now "later.dat" is either deleted or still an ordinary file, and RemoveLink has to answer
    // false for both.
    EXPECT_FALSE(folder->RemoveLink("later.dat"));
    try {
      // The log may be made in the held folder or refused with a PlatformError. An exception of
      // another type would fail the test.
      folder->CreateLog("run.log");
      EXPECT_TRUE(fs::exists(PathOf(round + "moved/run.log"))) << "in the held folder";
    } catch (const PlatformError&) {
      // Wine cannot tell where a file of that folder stands any more.
    }

    EXPECT_EQ(test::ReadBytes(PathOf(round + "victim/index.dat")), victim);
    EXPECT_EQ(test::ReadBytes(PathOf(round + "victim/later.dat")), victim);
    EXPECT_FALSE(fs::exists(PathOf(round + "victim/renamed.dat")));
    EXPECT_FALSE(fs::exists(PathOf(round + "victim/run.log")));
  }
}

TEST_F(ContractTest, ASubfolderIsOpenedOnlyAsTheFolderListed) {
  fs::create_directories(PathOf("store/sub"));
  fs::create_directories(PathOf("store/Low"));
  fs::create_directories(PathOf("outside"));
  // The path of "store.old" begins with the whole path of "store", so comparing beginnings is not
  // enough for LiesWithin: the match has to end at a separator.
  fs::create_directories(PathOf("store.old"));
  Make("store/file.dat");
  const bool links = test::MakeSymlink("Low", PathOf("store/inside-link")) &&
                     test::MakeSymlink("../outside", PathOf("store/outside-link"));
  const auto store = Open(PathOf("store"));
  ASSERT_NE(store, nullptr);
  auto entries = Listing(*store);

  EXPECT_EQ(store->OpenSubfolder(entries.at("file.dat")), nullptr);
  EXPECT_EQ(store->OpenSubfolder(entries.at("..")), nullptr) << "never up";
  FolderEntry madeUp = entries.at("sub");
  // The copy keeps the name of a real folder and differs in the index alone, so a refusal can come
  // from nothing but the comparison of identities.
  madeUp.identity->index += 1;
  EXPECT_EQ(store->OpenSubfolder(madeUp), nullptr) << "not the folder listed";

  const auto sub = store->OpenSubfolder(entries.at("sub"));
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->LiesWithin(*store));
  // A folder counts as lying within itself, so a caller that wants true subfolders has to rule out
  // equal identities separately.
  EXPECT_TRUE(store->LiesWithin(*store));
  EXPECT_FALSE(store->LiesWithin(*sub));
  const auto outside = Open(PathOf("outside"));
  ASSERT_NE(outside, nullptr);
  EXPECT_FALSE(outside->LiesWithin(*store)) << "a sibling";
  EXPECT_FALSE(Open(PathOf("store.old"))->LiesWithin(*store)) << "a sibling that starts alike";
  EXPECT_FALSE(store->LiesWithin(*outside));
  // This spelling differs in case and has a "." component and a trailing slash, so comparing the
  // text as given would fail.
  const auto spelledOtherwise = Open(PathOf("STORE/./Sub/"));
  ASSERT_NE(spelledOtherwise, nullptr);
  EXPECT_TRUE(spelledOtherwise->LiesWithin(*store)) << "names compared as the file system does";

  if (links) {
    ASSERT_TRUE(entries.at("inside-link").isFolder);
    EXPECT_TRUE(entries.at("inside-link").isLink);
    // A followed link gives the folder it leads to: the identity is the target's, and LiesWithin
    // goes by where the target stands. OpenSubfolder does open a link that leaves the store, so
    // the caller has to ask LiesWithin before working there.
    const auto inside = store->OpenSubfolder(entries.at("inside-link"));
    ASSERT_NE(inside, nullptr) << "a link to a folder is followed";
    EXPECT_TRUE(inside->LiesWithin(*store));
    EXPECT_EQ(inside->Identity(), Open(PathOf("store/Low"))->Identity());
    const auto leaving = store->OpenSubfolder(entries.at("outside-link"));
    ASSERT_NE(leaving, nullptr);
    EXPECT_FALSE(leaving->LiesWithin(*store));
    EXPECT_TRUE(leaving->LiesWithin(*outside));
  }

  // Swapped for a link after the listing: the open must not follow it.
  fs::rename(PathOf("store/sub"), PathOf("store/sub-moved"));
  if (!test::MakeSymlink("../outside", PathOf("store/sub"))) return;
  // The listed entry says "sub" is a plain folder with a known identity, and the link now under
  // that name leads elsewhere. A null result keeps a walk from entering "outside".
  EXPECT_EQ(store->OpenSubfolder(entries.at("sub")), nullptr);
}

TEST_F(ContractTest, OpenFolderTakesOnlyAnAbsolutePathToAFolder) {
  Make("store/index.dat");
  const bool link = test::MakeSymlink("store", PathOf("store-link"));
  const auto store = Open(PathOf("store"));
  ASSERT_NE(store, nullptr);
  const std::string path = test::PlatformPathOf(PathOf("store"));

  // Each of these is relative in some way, empty, or not a folder. "C:store" names a drive but
  // depends on that drive's current folder, so it is no more absolute than "store".
  for (const std::string& refused :
       {std::string("store"), std::string(".\\store"), std::string("C:store"), std::string(""),
        path + "\\index.dat", path + "\\missing", path.substr(2) /* "\...": this drive's */}) {
    EXPECT_EQ(platform_->OpenFolder(refused), nullptr) << refused;
  }
  std::string forward = path + "/";
  // This replaces every backslash, so forward slashes are tried throughout the path and at its
  // end, not merely as the last character.
  std::ranges::replace(forward, '\\', '/');
  for (const std::string& spelling : {path + "\\", forward, path + "\\..\\store"}) {
    const auto folder = platform_->OpenFolder(spelling);
    ASSERT_NE(folder, nullptr) << spelling;
    EXPECT_EQ(folder->Identity(), store->Identity()) << spelling;
  }
  if (link) {
    const auto throughLink = Open(PathOf("store-link"));
    ASSERT_NE(throughLink, nullptr) << "links on the way are followed";
    EXPECT_EQ(throughLink->Identity(), store->Identity());
  }
}

// --- the run log ---------------------------------------------------------------

TEST_F(ContractTest, TheLogIsEmptiedWrittenThroughAndHeldByOneRun) {
  Make("vardle.log", Bytes(100, 'o'));
  const auto folder = Open(dir_.Path());
  ASSERT_NE(folder, nullptr);

  // The log stays open through the checks below, so reading the file by path also shows that it is
  // shared for reading while it is held.
  auto log = folder->CreateLog("vardle.log");
  EXPECT_TRUE(test::ReadBytes(PathOf("vardle.log")).empty()) << "others may read it";
  log->WriteLine("CSIDL_HISTORY: C:\\History");
  const Bytes firstLine = test::ReadBytes(PathOf("vardle.log"));
  EXPECT_EQ(std::string(firstLine.begin(), firstLine.end()), "CSIDL_HISTORY: C:\\History\r\n")
      << "each line goes straight to the file";

  // A log is emptied when it is created, so the refusal has to come before the emptying. The
  // comparison after Close shows that the first line survived this attempt.
  try {
    folder->CreateLog("vardle.log");
    ADD_FAILURE() << "a second run got the log";
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::InOut);
    EXPECT_EQ(error.what(), std::string(kLogInUseText));
  }
  // An empty line still writes its line end, which is the second "\r\n" expected below.
  log->WriteLine("");
  log->Close();
  const Bytes all = test::ReadBytes(PathOf("vardle.log"));
  EXPECT_EQ(std::string(all.begin(), all.end()), "CSIDL_HISTORY: C:\\History\r\n\r\n")
      << "the second run left the log as it was";

  // This log is a temporary and is closed at once; the file remains, as the next check shows.
  EXPECT_NE(folder->CreateLog("new.log"), nullptr);
  EXPECT_TRUE(fs::exists(PathOf("new.log")));
}

TEST_F(ContractTest, TheLogIsNeverMadeThroughALinkOrOverAnotherFilesContent) {
  const Bytes keep = {'k', 'e', 'e', 'p'};
  Make("read-only.log", keep);
  test::SetReadOnly(PathOf("read-only.log"), true);
  fs::create_directory(PathOf("folder.log"));
  Make("precious.txt", keep);
  std::error_code noHardLink;
  fs::create_hard_link(PathOf("precious.txt"), PathOf("second-name.log"), noHardLink);
  Make("linked.txt", keep);  // no other name: only the link may keep it
  // The second link has no target. Creating a log through it would make
  // "created-through-link.txt", so the absence of that file is checked at the end.
  const bool links = test::MakeSymlink("linked.txt", PathOf("file-link.log")) &&
                     test::MakeSymlink("created-through-link.txt", PathOf("dangling.log"));
  const auto folder = Open(dir_.Path());
  ASSERT_NE(folder, nullptr);

  // These two can be set up everywhere; the other names join the list where the system could make
  // them, so a missing feature shortens the list without skipping the test.
  std::vector<std::string> refused = {"read-only.log", "folder.log"};
  if (test::MakeFifo(PathOf("fifo.log"))) refused.push_back("fifo.log");
  if (!noHardLink) refused.push_back("second-name.log");
  if (links) refused.insert(refused.end(), {"file-link.log", "dangling.log"});
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    try {
      folder->CreateLog(name);
      ADD_FAILURE() << "the log was created";
    } catch (const PlatformError& error) {
      // The kind is the same for every refusal. The text may differ with the reason, so it need
      // only be present.
      EXPECT_EQ(error.kind(), ErrorKind::InOut);
      EXPECT_FALSE(std::string(error.what()).empty());
    }
  }
  EXPECT_EQ(test::ReadBytes(PathOf("read-only.log")), keep);
  EXPECT_EQ(test::ReadBytes(PathOf("precious.txt")), keep);
  EXPECT_EQ(test::ReadBytes(PathOf("linked.txt")), keep);
  EXPECT_FALSE(fs::exists(PathOf("created-through-link.txt")));
}

// --- Windows only: names as the file system spells them ------------------------

// Through the ANSI calls "x＼..＼..＼Victim" would reach the Victim two folders
// up, and "AĀb" the file "AAb" beside it.
TEST_F(ContractTest, NamesTheAnsiCallsWouldBestFitReachOnlyTheirOwnFiles) {
  const Bytes keep = {'k', 'e', 'e', 'p'};
  Make("Victim", keep);
  Make("a/AAb", keep);
  Make("a/store/Victim", keep);
  Make("a/store/" + kBestFitEscape, Bytes(5000, 'x'));
  Make("a/store/" + kMacronName, Bytes(5000, 'x'));
  const auto store = Open(PathOf("a/store"));
  ASSERT_NE(store, nullptr);

  EXPECT_TRUE(ShredThrough(*store, kBestFitEscape));
  // Both runs rename their file to the same "ZZZZZZZZ.ZZZ". As a rename never replaces a file, the
  // second works only if the first run's file is really gone.
  EXPECT_TRUE(ShredThrough(*store, kMacronName));
  // One entry remains, "a/store/Victim", which was not shredded.
  EXPECT_EQ(std::distance(fs::directory_iterator(PathOf("a/store")), fs::directory_iterator()), 1);
  for (const char* untouched : {"Victim", "a/AAb", "a/store/Victim"}) {
    EXPECT_EQ(test::ReadBytes(PathOf(untouched)), keep) << untouched;
  }
  const auto wide = Open(PathOf("a/store"));
  ASSERT_NE(wide, nullptr) << "a folder path outside the code page opens as well";
}

// Every call takes a "\\?\" path or a handle: MAX_PATH limits none of them.
TEST_F(ContractTest, PathsLongerThanMaxPathWorkLikeAnyOther) {
  // With this prefix CreateDirectoryW accepts paths beyond MAX_PATH, but takes them literally: the
  // path has to be absolute and use backslashes.
  std::wstring deep = L"\\\\?\\" + dir_.Path().wstring();
  // Each level adds a backslash and 24 characters, so twelve add 300 and pass MAX_PATH, which is
  // 260. They are made one by one because CreateDirectoryW does not create missing parents.
  for (int level = 0; level < 12; ++level) {
    deep += L"\\folder-of-twenty-four-ch";
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
  }
  ASSERT_GT(deep.size(), 300u);
  deep += L"\\index.dat";
  { std::ofstream(fs::path(deep), std::ios::binary) << "content"; }
  // substr(4) takes the four characters of the prefix off again: OpenFolder is given an ordinary
  // long path and has to cope with its length itself.
  const std::string folderPath = test::PlatformPathOf(fs::path(deep.substr(4)).parent_path());
  const auto folder = platform_->OpenFolder(folderPath);
  ASSERT_NE(folder, nullptr);
  const auto root = Open(dir_.Path());
  EXPECT_TRUE(folder->LiesWithin(*root));

  EXPECT_TRUE(ShredThrough(*folder, "index.dat"));
  auto log = folder->CreateLog("vardle.log");
  log->WriteLine("deep");
  log->Close();
  EXPECT_EQ(Listing(*folder).count("vardle.log"), 1u);
  EXPECT_EQ(Listing(*folder).count("index.dat"), 0u);
}

// A file whose sparse attribute Windows shows is written only where it holds
// data; Wine shows none (and has no FSCTL_QUERY_ALLOCATED_RANGES): the whole
// file is written.
TEST_F(ContractTest, OnlyASparseFilesAllocatedRangesAreListed) {
  constexpr std::uint64_t kSize = 4 << 20;
  Make("sparse.dat", Bytes(kSize, 0xEE));
  {
    const HANDLE file =
        CreateFileW(PathOf("sparse.dat").wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD bytes = 0;
    // The answers of both control calls are left unchecked, because a system without sparse files
    // refuses them. The file's attribute, read afterwards, decides which result is expected.
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &bytes, nullptr);
    FILE_ZERO_DATA_INFORMATION hole{};
    hole.FileOffset.QuadPart = 1 << 20;
    // BeyondFinalZero is the first byte after the hole, so the hole runs from 1 MiB up to but not
    // including 3 MiB, which is 2 MiB of the 4.
    hole.BeyondFinalZero.QuadPart = 3 << 20;
    DeviceIoControl(file, FSCTL_SET_ZERO_DATA, &hole, sizeof hole, nullptr, 0, &bytes, nullptr);
    // The handle was opened without sharing, so it has to be closed before the claim, which would
    // otherwise find the file in use.
    CloseHandle(file);
  }
  const bool markedSparse = (GetFileAttributesW(PathOf("sparse.dat").wstring().c_str()) &
                             FILE_ATTRIBUTE_SPARSE_FILE) != 0;
  const auto folder = Open(dir_.Path());
  ASSERT_NE(folder, nullptr);
  const Claim claim = folder->ClaimFile("sparse.dat", std::nullopt);
  ASSERT_EQ(claim.status, ClaimStatus::Claimed);
  const auto file = claim.file->OpenForWriting();
  ASSERT_NE(file, nullptr);

  const auto ranges = file->AllocatedRanges(kSize);
  if (!markedSparse) {
    EXPECT_EQ(ranges, std::nullopt) << "nothing to tell: the whole file is written";
    return;
  }
  ASSERT_TRUE(ranges.has_value());
  std::uint64_t covered = 0;
  for (const ByteRange& range : *ranges) {
    // The data may come in any number of ranges, so each is checked by itself: it ends by 1 MiB or
    // starts at 3 MiB or later.
    EXPECT_TRUE(range.offset + range.length <= (1u << 20) || range.offset >= (3u << 20));
    covered += range.length;
  }
  // The position check alone would pass an empty list. The sum closes that gap: 4 MiB less the 2
  // MiB hole leaves 2 MiB that must be covered.
  EXPECT_EQ(covered, kSize - (2 << 20));
}

// --- Windows only: the log's code page -----------------------------------------

TEST_F(ContractTest, TheLogWritesWhatItsCodePageCannotHoldAsEscapes) {
  if (GetACP() != 1252) GTEST_SKIP() << "the cases are written for code page 1252";
  const auto folder = Open(dir_.Path());
  ASSERT_NE(folder, nullptr);
  auto log = folder->CreateLog("vardle.log");
  // One line mixes what the code page holds with what it does not: "é" becomes the single byte E9,
  // while the others come out as escapes, the lone surrogate at the end included.
  log->WriteLine("caf\u00E9 " + kBestFitEscape + " " + kMacronName + " \U0001F600 \xED\xA0\x80");
  log->Close();
  const Bytes bytes = test::ReadBytes(PathOf("vardle.log"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "caf\xE9 x<U+FF3C>..<U+FF3C>..<U+FF3C>Victim A<U+0100>b <U+1F600> <U+D800>\r\n");
}

// --- Windows only: registry ----------------------------------------------------

class RegistryTest : public ContractTest {
 protected:
  void SetUp() override {
    keyPath_ = L"Software\\VardleContractTest\\" + std::to_wstring(GetCurrentProcessId());
    // RegCreateKeyExW also makes the keys missing on the way, so the parent key needs no call of
    // its own.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, keyPath_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\VardleContractTest");
  }
  // The size is in bytes and stored as given. sizeof on a string literal includes its terminating
  // zero, so a value without one has to come from a plain array. A failing ASSERT here leaves this
  // helper, not the test that called it.
  void Set(const wchar_t* name, DWORD type, const void* data, std::size_t bytes) {
    ASSERT_EQ(RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data),
                             static_cast<DWORD>(bytes)),
              ERROR_SUCCESS);
  }
  std::string KeyPath() const { return std::string(keyPath_.begin(), keyPath_.end()); }  // ASCII

  std::wstring keyPath_;
  HKEY key_ = nullptr;
};

// String values arrive in UTF-8 with one terminating zero, sized as read;
// the others as stored.
TEST_F(RegistryTest, ValuesArriveAsTheAnsiCallsWouldGiveThemButInUtf8) {
  const wchar_t text[] = L"C:\\Caf\u00E9\\A\u0100b\\\xFF3C";
  const wchar_t multi[] = L"a\0\u00E9\0";  // two strings, then the empty one
  // An array filled character by character gets no terminating zero, so four bytes are stored. The
  // value must still arrive as 'x', 'y' and one zero, three bytes.
  const wchar_t unterminated[] = {L'x', L'y'};
  const DWORD number = 10;
  const std::uint8_t binary[] = {0, 1, 2};
  Set(L"Cache", REG_SZ, text, sizeof text);
  Set(L"Expand", REG_EXPAND_SZ, text, sizeof text);
  Set(L"Multi", REG_MULTI_SZ, multi, sizeof multi);
  Set(L"Unterminated", REG_SZ, unterminated, sizeof unterminated);
  Set(L"Number", REG_DWORD, &number, sizeof number);
  Set(L"Binary", REG_BINARY, binary, sizeof binary);
  const auto key = platform_->OpenCurrentUserKey(KeyPath());
  ASSERT_NE(key, nullptr);

  const std::string utf8Text = "C:\\Caf\u00E9\\A\u0100b\\\uFF3C";
  // This adds the one zero the backend is expected to end strings with. For the multi-string the
  // input is five bytes, "a", 0, C3, A9, 0, given with its length because a plain literal would
  // stop at the first zero; with the added zero it is six.
  const auto withZero = [](std::string_view value) {
    Bytes bytes(value.begin(), value.end());
    bytes.push_back(0);
    return bytes;
  };
  const struct {
    const char* name;
    std::uint32_t type;
    Bytes data;
  } cases[] = {
      {"Cache", kRegSz, withZero(utf8Text)},
      {"Expand", kRegExpandSz, withZero(utf8Text)},
      {"Multi", 7, withZero(std::string("a\0\u00E9\0", 5))},
      {"Unterminated", kRegSz, withZero("xy")},
      {"Number", kRegDword, Bytes{10, 0, 0, 0}},
      {"Binary", kRegBinary, Bytes{0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = key->QueryValueInfo(c.name);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->type, c.type);
    // The size has to be that of the converted data, so that a buffer of this size fits what
    // ReadValueData returns. "Cache" is stored as 14 UTF-16 units, 28 bytes, but reported as 18:
    // 17 bytes of UTF-8 and the zero.
    EXPECT_EQ(info->size, c.data.size());
    EXPECT_EQ(key->ReadValueData(c.name), c.data);
  }
  EXPECT_FALSE(key->QueryValueInfo("Missing").has_value());
  EXPECT_FALSE(key->ReadValueData("Missing").has_value());
  EXPECT_EQ(platform_->OpenCurrentUserKey(KeyPath() + "\\Missing"), nullptr);
}

// --- Windows only: system folders and the process ------------------------------

TEST_F(ContractTest, TheWindowsFolderIsTheShellsOwnAndOpens) {
  constexpr int kCsidlWindows = 0x24;
  const auto windows = platform_->WindowsFolder();
  ASSERT_TRUE(windows.has_value());
  // The two answers may differ in case, so both are lowered first. A missing special folder
  // becomes an empty string, which matches no path that OpenFolder would accept below.
  EXPECT_EQ(Lower(*windows), Lower(platform_->SpecialFolder(kCsidlWindows).value_or("")));
  EXPECT_NE(platform_->OpenFolder(*windows), nullptr);
  for (const int csidl : {kCsidlInternetCache, kCsidlCookies, kCsidlHistory}) {
    const auto folder = platform_->SpecialFolder(csidl);
    ASSERT_TRUE(folder.has_value()) << csidl;
    EXPECT_TRUE(IsAbsolutePath(*folder, PathStyle::Windows)) << *folder;
  }
  EXPECT_FALSE(platform_->SpecialFolder(0x7F).has_value()) << "no such folder number";
}

TEST_F(ContractTest, TheProcessKnowsItsPathArgumentsAndTime) {
  const auto self = platform_->ExecutablePath();
  ASSERT_TRUE(self.has_value());
  // The executable's name is fixed here and in the check of arguments[0], so renaming the test
  // program means changing both. The argument is merely searched for the name, since it is
  // whatever the caller typed and may lack the extension.
  EXPECT_TRUE(Lower(*self).ends_with("vardle_platform_tests.exe")) << *self;
  EXPECT_TRUE(fs::exists(test::PathOfPlatformText(*self)));
  const auto arguments = platform_->Arguments();
  ASSERT_FALSE(arguments.empty());
  EXPECT_NE(Lower(arguments[0]).find("vardle_platform_tests"), std::string::npos);
  EXPECT_TRUE(platform_->PerformanceCounterLow().has_value());
  const LocalTime now = platform_->Now();
  EXPECT_GE(now.year, 2020);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12);
}

// The box cannot be seen where nobody watches: the same line goes to the
// standard error handle, which the end-to-end tests read.
TEST_F(ContractTest, TheErrorReportAlsoGoesToStandardError) {
  const fs::path capture = PathOf("stderr.txt");
  const HANDLE file = CreateFileW(capture.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE previous = GetStdHandle(STD_ERROR_HANDLE);
  // The platform was created before this redirection, so the line reaches the file only if
  // ReportError looks the handle up when it is called.
  SetStdHandle(STD_ERROR_HANDLE, file);
  platform_->ReportError(ErrorKind::InOut, std::string(kAccessDeniedText));
  // The handle is put back before anything is checked, since it belongs to the whole process and
  // later tests would otherwise write to a closed file.
  SetStdHandle(STD_ERROR_HANDLE, previous);
  CloseHandle(file);
  const Bytes written = test::ReadBytes(capture);
  EXPECT_EQ(std::string(written.begin(), written.end()),
            "Application Error: InOutError: File access denied\r\n");
}

TEST_F(ContractTest, LocaleNamesComeSundayAndJanuaryFirst) {
  const LocaleValues values = platform_->ReadLocaleValues();
  for (const auto* value : {&values.shortDate, &values.dateSeparator, &values.timeSeparator,
                            &values.timeFormat, &values.hourLeadingZero, &values.markerPosition}) {
    ASSERT_TRUE(value->has_value());
    EXPECT_FALSE((*value)->empty());
    // Windows counts the terminating zero in the length it returns for locale texts. A string
    // built with that length would carry the zero at its end, unseen in print but wrong in
    // comparisons.
    EXPECT_EQ((*value)->find('\0'), std::string::npos);
  }
  // The names must be present in every language; their spelling and order are checked in English
  // alone.
  ASSERT_TRUE(values.dayNames && values.abbreviatedDayNames && values.monthNames &&
              values.abbreviatedMonthNames);
  if (PRIMARYLANGID(LANGIDFROMLCID(GetThreadLocale())) != LANG_ENGLISH) {
    GTEST_SKIP() << "the names are checked in English";
  }
  // Windows numbers its day names from Monday, so having Sunday at index 0 means the backend has
  // to shift them: Monday is at 1 and Saturday at 6. The months need no shift.
  EXPECT_EQ((*values.dayNames)[0], "Sunday");
  EXPECT_EQ((*values.dayNames)[6], "Saturday");
  EXPECT_EQ((*values.abbreviatedDayNames)[1], "Mon");
  EXPECT_EQ((*values.monthNames)[0], "January");
  EXPECT_EQ((*values.abbreviatedMonthNames)[11], "Dec");
}

}  // namespace
}  // namespace vardle::platform

#endif  // _WIN32
