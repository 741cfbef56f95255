// The Win32 backend against real files, processes and the registry, as a
// Windows program (under Wine here). Only the platform interface and the
// standard library: what these tests see is what the program sees.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_support.h"

namespace vardle::platform {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Works on its own copy, since the text comes in by value. The lambda takes an unsigned char
// because std::tolower is undefined for a negative value, which a path byte above 0x7F would be
// where plain char is signed.
std::string Lower(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

class Win32PlatformTest : public ::testing::Test {
 protected:
  // The default content is one byte, so a file made without content is still not empty. Returns
  // the full path, ready to hand to the platform calls.
  std::string MakeFile(const std::string& name, const Bytes& content = Bytes{'x'}) {
    const std::string path = dir_.File(name);
    test::WriteBytes(path, content);
    return path;
  }

  test::TempDir dir_;
  // Passes zero and null, yet the last test expects Arguments() to hold the program's name. The
  // backend therefore has to get the command line from the system and not from these parameters.
  std::unique_ptr<Platform> platform_ = CreateNativePlatform(0, nullptr);
};

// --- the in-use probe and the exclusive opens

TEST_F(Win32PlatformTest, AFileHeldByAnotherProcessCannotBeOpenedExclusively) {
  const std::string path = MakeFile("index.dat");
  {
    // The inner block ends the hold before the last check, so the same path is seen refused and
    // then accepted. Without the block the file would still be held at that point.
    const test::HeldOpenFile held(path);
    EXPECT_FALSE(platform_->CanOpenExclusively(path));
    EXPECT_EQ(platform_->OpenExclusiveReadWrite(path), nullptr);
  }
  EXPECT_TRUE(platform_->CanOpenExclusively(path));
}

TEST_F(Win32PlatformTest, OnlyAnExistingFileNobodyHoldsPassesTheProbe) {
  const std::string path = MakeFile("index.dat");
  // A folder exists but is not a file, so both the probe and the exclusive open must turn it down,
  // just as they do a missing name.
  fs::create_directory(dir_.Path() / "folder");
  EXPECT_TRUE(platform_->CanOpenExclusively(path));
  EXPECT_FALSE(platform_->CanOpenExclusively(dir_.File("missing")));
  EXPECT_FALSE(platform_->CanOpenExclusively(dir_.File("folder")));
  EXPECT_EQ(platform_->OpenExclusiveReadWrite(dir_.File("folder")), nullptr);
  EXPECT_EQ(platform_->OpenExclusiveReadWrite(dir_.File("missing")), nullptr);
  EXPECT_FALSE(fs::exists(dir_.Path() / "missing")) << "an open never creates the file";

  // The handle has to stay alive until the check below. If the result were dropped at once the
  // file would be free again and the probe would succeed.
  const auto open = platform_->OpenExclusiveReadWrite(path);
  ASSERT_NE(open, nullptr);
  EXPECT_FALSE(platform_->CanOpenExclusively(path)) << "a handle of this process counts too";
}

// The copies go out through a 1 MiB buffer (256 blocks): a count that needs
// two full buffers and part of a third, then a tail, must land byte for byte.
TEST_F(Win32PlatformTest, RepeatedBlocksAndTheTailLandExactlyWhereTheyBelong) {
  constexpr std::size_t kBlock = 4096;
  // 515 copies: two buffers of 256 blocks and three blocks over.
  constexpr std::uint64_t kTimes = 256 * 2 + 3;
  // Shorter than a block, so the file does not end on a block boundary.
  constexpr std::size_t kTail = 904;
  const std::size_t size = kTimes * kBlock + kTail;
  // The file starts at its final size, 515 * 4096 + 904 = 2110344 bytes, and filled with 0xEE. A
  // stretch that was never written shows up as old bytes, and a write that ran too far shows up as
  // a larger file.
  const std::string path = MakeFile("store", Bytes(size, 0xEE));
  const Bytes block = test::DistinctiveBytes(kBlock);

  {
    // The handle must be closed before the file is read back, because it was opened without
    // sharing. The inner block does that.
    const auto file = platform_->OpenExclusiveReadWrite(path);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->SeekToStart());
    EXPECT_TRUE(file->WriteBlockRepeatedly(block, kTimes));
    // There is no seek in between: the tail must continue where the repeated blocks stopped, at
    // offset 2109440.
    EXPECT_TRUE(file->Write(std::span(block).first(kTail)));
    EXPECT_TRUE(file->Flush());
  }

  const Bytes written = test::ReadBytes(path);
  // Must stop the test on a mismatch, since the comparisons below compute iterators from the
  // expected size and would run past the end of a shorter file.
  ASSERT_EQ(written.size(), size);
  for (std::uint64_t copy = 0; copy < kTimes; ++copy) {
    // An ASSERT ends the test at the first wrong copy and names it, instead of reporting up to 515
    // failures.
    ASSERT_TRUE(std::equal(block.begin(), block.end(), written.begin() + copy * kBlock))
        << "copy " << copy;
  }
  EXPECT_TRUE(std::equal(block.begin(), block.begin() + kTail, written.end() - kTail));
}

// The first pass covers 8192 of the 10000 bytes and the second only 4096. What must remain is 4096
// ones, 4096 zeros and the last 1808 bytes of 0xEE, which shows that a shorter pass leaves the
// rest of the file in place.
TEST_F(Win32PlatformTest, EachPassStartsAgainAtOffsetZeroAndNeverTruncates) {
  const std::string path = MakeFile("store", Bytes(10000, 0xEE));
  const Bytes zeros(4096, 0x00);
  const Bytes ones(4096, 0x01);
  {
    const auto file = platform_->OpenExclusiveReadWrite(path);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->SeekToStart());
    ASSERT_TRUE(file->WriteBlockRepeatedly(zeros, 2));
    // Without this seek the ones would land at offset 8192 and the file would grow to 12288 bytes.
    ASSERT_TRUE(file->SeekToStart());
    ASSERT_TRUE(file->WriteBlockRepeatedly(ones, 1));
  }
  Bytes expected(10000, 0xEE);
  // The fills follow the order of the passes, the later one overwriting the start of the earlier
  // one.
  std::fill_n(expected.begin(), 8192, 0x00);
  std::fill_n(expected.begin(), 4096, 0x01);
  EXPECT_EQ(test::ReadBytes(path), expected);
}

// --- attributes, rename, delete
// Writing or resetting a file with other names would change what they hold,
// and those names may lie outside the stores.
TEST_F(Win32PlatformTest, AFileWithOtherNamesIsNeitherOpenedForWritingNorReset) {
  const std::string path = MakeFile("index.dat", Bytes{'k', 'e', 'e', 'p'});
  std::error_code failed;
  // The overload with an error code does not throw, so a file system without hard links leads to a
  // skip and not to a failure.
  fs::create_hard_link(path, dir_.Path() / "elsewhere.dat", failed);
  if (failed) GTEST_SKIP() << "no hard links here: " << failed.message();

  EXPECT_EQ(platform_->OpenExclusiveReadWrite(path), nullptr);
  test::SetReadOnly(path, true);
  // Attributes belong to the file and not to one of its names. Clearing read-only through this
  // path would clear it for elsewhere.dat too, which the next check rules out.
  EXPECT_FALSE(platform_->ResetAttributes(path));
  EXPECT_TRUE(test::IsReadOnly(dir_.Path() / "elsewhere.dat"));

  // Windows refuses to delete a read-only file, so the flag has to go before the second name can
  // be removed. That clears it for the first name as well.
  test::SetReadOnly(dir_.Path() / "elsewhere.dat", false);
  fs::remove(dir_.Path() / "elsewhere.dat");
  // Set again because the step above cleared it. Otherwise the reset below would have nothing to
  // do.
  test::SetReadOnly(path, true);
  EXPECT_TRUE(platform_->ResetAttributes(path)) << "once it is the only name";
  EXPECT_NE(platform_->OpenExclusiveReadWrite(path), nullptr);
}

TEST_F(Win32PlatformTest, AReadOnlyFileSurvivesADeleteUntilItsAttributesAreReset) {
  const std::string path = MakeFile("index.dat");
  test::SetReadOnly(path, true);

  // The refusal must come back as false with the file still there. RemoveFile does not clear the
  // attribute by itself, so a caller has to call ResetAttributes first.
  EXPECT_FALSE(platform_->RemoveFile(path));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(platform_->ResetAttributes(path));
  EXPECT_FALSE(test::IsReadOnly(path));
  EXPECT_TRUE(platform_->RemoveFile(path));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(platform_->RemoveFile(path)) << "nothing left to delete";
}

// Differs from std::filesystem::rename, which replaces an existing file. A caller gets false for a
// taken name and can try another, as the second rename does with the same source.
TEST_F(Win32PlatformTest, ARenameNeverReplacesItsTarget) {
  const std::string from = MakeFile("a.b.c", Bytes{'1'});
  const std::string taken = MakeFile("A.A.A", Bytes{'2'});

  EXPECT_FALSE(platform_->RenameFile(from, taken));
  // Both files must outlive the refused rename: the target with its own content, and the source so
  // that it can be renamed next.
  EXPECT_EQ(test::ReadBytes(taken), Bytes{'2'});
  EXPECT_TRUE(platform_->RenameFile(from, dir_.File("B.B.B")));
  EXPECT_EQ(test::ReadBytes(dir_.File("B.B.B")), Bytes{'1'});
  EXPECT_FALSE(fs::exists(from));
}

// --- directory search

TEST_F(Win32PlatformTest, ASearchReportsEveryEntryAsFindFirstFileDoes) {
  MakeFile("index.dat", Bytes(5, 'x'));
  fs::create_directory(dir_.Path() / "Content.IE5");
  const std::string big = MakeFile("big");
  fs::resize_file(big, (std::uint64_t{5} << 30) + 7);  // sparse: no 5 GiB written

  // The map sorts by name in byte order, so the expected list does not depend on the order in
  // which the search reports. Capital letters come before small ones, which puts Content.IE5 ahead
  // of big.
  std::map<std::string, DirEntry> entries;
  EXPECT_TRUE(platform_->SearchFolder(dir_.Path().string(), SearchFilter::AllEntries,
                                      [&](const DirEntry& entry) { entries[entry.name] = entry; }));

  std::vector<std::string> names;
  for (const auto& [name, entry] : entries) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "Content.IE5", "big", "index.dat"}));
  // The dot entries are passed on like the others, so a caller that descends into folders must
  // leave them out or it would never finish.
  EXPECT_NE(entries["."].attributes & kAttributeDirectory, 0u);
  EXPECT_NE(entries["Content.IE5"].attributes & kAttributeDirectory, 0u);
  EXPECT_EQ(entries["index.dat"].attributes & kAttributeDirectory, 0u);
  EXPECT_EQ(entries["index.dat"].size, 5u);
  // The size reaches Win32 callers as two 32-bit halves. Here the high half is 1 and the low half
  // 1073741831, so dropping the high half would report about 1 GiB.
  EXPECT_EQ(entries["big"].size, (std::uint64_t{5} << 30) + 7) << "all 64 bits of the size";
  EXPECT_FALSE(entries["index.dat"].isLink);
}

TEST_F(Win32PlatformTest, TheTextFileSearchTakesOnlyNamesEndingInTxt) {
  // A Windows wildcard can also match a file's short 8.3 name, whose extension is cut to three
  // letters, so long.txtx could slip through a plain *.txt. The other names cover case, a further
  // extension and a file in a subfolder, which the search must not enter.
  for (const char* name : {"user@a[1].txt", "USER@B[2].TXT", "notes.txt.bak", "long.txtx",
                           "cookie.dat", "Low/inner.txt"}) {
    // For a plain name the parent is the test folder itself, which already exists, and nothing is
    // created.
    fs::create_directories((dir_.Path() / name).parent_path());
    MakeFile(name);
  }
  std::vector<std::string> found;
  // Both spellings of the folder: with and without the trailing separator.
  for (const std::string& folder : {dir_.Path().string(), dir_.Path().string() + "\\"}) {
    // One vector serves both rounds, so it must be emptied or the second would also hold the first
    // round's names.
    found.clear();
    EXPECT_TRUE(
        platform_->SearchFolder(folder, SearchFilter::TextFiles,
                                [&](const DirEntry& entry) { found.push_back(entry.name); }));
    std::ranges::sort(found);
    EXPECT_EQ(found, (std::vector<std::string>{"USER@B[2].TXT", "user@a[1].txt"})) << folder;
  }
}

TEST_F(Win32PlatformTest, AFolderThatCannotBeSearchedSaysSoAndAnEmptyMatchDoesNot) {
  // One counter runs through the three searches: neither a failed search nor one without a match
  // may call back.
  int calls = 0;
  const auto count = [&](const DirEntry&) { ++calls; };
  EXPECT_FALSE(platform_->SearchFolder(dir_.File("missing"), SearchFilter::AllEntries, count));
  // An empty folder name is a failure and must not turn into a search of some default folder.
  EXPECT_FALSE(platform_->SearchFolder("", SearchFilter::AllEntries, count));
  // The folder exists but holds no text file. The result tells whether the search could be made,
  // not whether it found something.
  EXPECT_TRUE(platform_->SearchFolder(dir_.Path().string(), SearchFilter::TextFiles, count));
  EXPECT_EQ(calls, 0);
}

// log.txt.old begins with the wanted name, and log is the beginning of an existing one. Neither
// may be taken for a match.
TEST_F(Win32PlatformTest, FindEntryFindsExactlyThatPath) {
  MakeFile("log.txt", Bytes(3, 'x'));
  MakeFile("log.txt.old");

  const auto entry = platform_->FindEntry(dir_.File("log.txt"));
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->name, "log.txt");
  EXPECT_EQ(entry->size, 3u);
  EXPECT_FALSE(platform_->FindEntry(dir_.File("log")).has_value());
  EXPECT_FALSE(platform_->FindEntry(dir_.File("missing.txt")).has_value());
}

TEST_F(Win32PlatformTest, AFolderHasOneIdentityWhateverTheSpelling) {
  fs::create_directories(dir_.Path() / "History" / "Low");
  const std::string history = dir_.File("History");

  const auto identity = platform_->IdentityOf(history);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(platform_->IdentityOf(history + "\\"), identity);
  EXPECT_EQ(platform_->IdentityOf(history + "\\Low\\.."), identity);
  EXPECT_NE(platform_->IdentityOf(history + "\\Low"), identity);
  EXPECT_FALSE(platform_->IdentityOf(dir_.File("missing")).has_value());
}

// --- the run log

TEST_F(Win32PlatformTest, TheLogReplacesAnOldOneAndOthersMayReadItWhileOpen) {
  // The old log is 100 bytes and the new one 29, so old text would remain at the end if the file
  // were not emptied.
  const std::string path = MakeFile("vardle.log", Bytes(100, 'o'));

  auto log = platform_->CreateLogFile(path);
  log->WriteLine("CSIDL_HISTORY: C:\\History");
  // Opened while the log is still open and before Close, so the line must already have been
  // written out. Binary mode keeps the carriage return visible.
  std::ifstream reader(path, std::ios::binary);
  ASSERT_TRUE(reader.is_open()) << "the log is shared for reading";
  const std::string seen{std::istreambuf_iterator<char>(reader), {}};
  EXPECT_EQ(seen, "CSIDL_HISTORY: C:\\History\r\n") << "each line goes straight to the file";
  reader.close();
  // An empty line still writes its line ending, which is why the expected bytes end in two pairs
  // of \r\n.
  log->WriteLine("");
  log->Close();

  const Bytes expected = {'C', 'S', 'I', 'D', 'L', '_',  'H',  'I',  'S', 'T',
                          'O', 'R', 'Y', ':', ' ', 'C',  ':',  '\\', 'H', 'i',
                          's', 't', 'o', 'r', 'y', '\r', '\n', '\r', '\n'};
  EXPECT_EQ(test::ReadBytes(path), expected);
}

TEST_F(Win32PlatformTest, ALogThatCannotBeCreatedIsAnInOutErrorAndTouchesNothing) {
  const std::string readOnly = MakeFile("vardle.log", Bytes{'k', 'e', 'e', 'p'});
  test::SetReadOnly(readOnly, true);
  fs::create_directory(dir_.Path() / "folder.log");

  struct Case {
    std::string what;
    std::string path;
    // Left empty where the message is not fixed. The test then only asks that there is one.
    std::string text;
  };
  for (const Case& c : {Case{"a read-only file", readOnly, "File access denied"},
                        Case{"a folder", dir_.File("folder.log"), "File access denied"},
                        Case{"a missing folder", dir_.File("missing\\vardle.log"), ""}}) {
    SCOPED_TRACE(c.what);
    try {
      platform_->CreateLogFile(c.path);
      // Reached only when no exception was thrown, so a log created against expectation counts as
      // a failure.
      ADD_FAILURE() << "the log was created";
    } catch (const PlatformError& error) {
      EXPECT_EQ(error.name(), "InOutError");
      if (!c.text.empty()) {
        EXPECT_EQ(std::string(error.what()), c.text);
      }
      EXPECT_FALSE(std::string(error.what()).empty());
    }
  }
  EXPECT_EQ(test::ReadBytes(readOnly), (Bytes{'k', 'e', 'e', 'p'}));
}

// Emptying a log that is a second name of another file would empty that file.
TEST_F(Win32PlatformTest, ALogThatIsASecondNameOfAnotherFileIsLeftAsItIs) {
  const std::string other = MakeFile("precious.txt", Bytes{'k', 'e', 'e', 'p'});
  std::error_code failed;
  fs::create_hard_link(other, dir_.Path() / "vardle.log", failed);
  if (failed) GTEST_SKIP() << "no hard links here: " << failed.message();

  try {
    platform_->CreateLogFile(dir_.File("vardle.log"));
    ADD_FAILURE() << "the log was created";
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.name(), "InOutError");
    EXPECT_STREQ(error.what(), "File access denied");
  }
  // Read through the other name, since both names share one content. The refusal has to come
  // before the file is emptied.
  EXPECT_EQ(test::ReadBytes(other), (Bytes{'k', 'e', 'e', 'p'}));
}

// --- registry

// Wine and Windows both keep the locale's short date pattern here.
constexpr const char* kInternational = "Control Panel\\International";

TEST_F(Win32PlatformTest, ARegistryValueComesWithTypeSizeAndDataAsTheAnsiInterfaceGivesThem) {
  // Both access modes must give the same answers.
  for (const KeyAccess access : {KeyAccess::Read, KeyAccess::FullAccess}) {
    const auto key = platform_->OpenCurrentUserKey(kInternational, access);
    ASSERT_NE(key, nullptr);
    const auto info = key->QueryValueInfo("sShortDate");
    const auto data = key->ReadValueData("sShortDate");
    ASSERT_TRUE(info.has_value());
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(info->type, kRegSz);
    // Guards back() and end() - 1 below, which are undefined for empty data.
    ASSERT_FALSE(data->empty());
    EXPECT_EQ(data->back(), 0) << "the data ends in its terminating zero";
    // Drops the terminating zero. The next check then finds no further one, so the data holds
    // exactly one zero, at its end.
    const std::string text(data->begin(), data->end() - 1);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(std::string(text), *platform_->ReadLocaleValues().shortDate)
        << "the same pattern GetLocaleInfoA reads";
    EXPECT_FALSE(key->QueryValueInfo("NoSuchValue").has_value());
    EXPECT_FALSE(key->ReadValueData("NoSuchValue").has_value());
  }
  EXPECT_EQ(platform_->OpenCurrentUserKey("Software\\Kelvane\\NoSuchKey", KeyAccess::Read),
            nullptr);
  EXPECT_NE(platform_->OpenCurrentUserKey(std::string(kInternational) + "\\", KeyAccess::Read),
            nullptr)
      << "a trailing separator names the same key";
}

// --- folders, threads, process

TEST_F(Win32PlatformTest, TheWindowsFolderIsTheOneTheShellNames) {
  constexpr int kCsidlWindows = 0x24;
  const std::string windows = platform_->WindowsFolder();
  ASSERT_FALSE(windows.empty());
  EXPECT_TRUE(fs::is_directory(windows));
  const auto shell = platform_->SpecialFolder(kCsidlWindows);
  ASSERT_TRUE(shell.has_value());
  // Compared in lower case because two sources may spell the same Windows path with different
  // capitals.
  EXPECT_EQ(Lower(*shell), Lower(windows));
  EXPECT_FALSE(platform_->SpecialFolder(0x7F).has_value()) << "no such folder number";
}

TEST_F(Win32PlatformTest, SeedsTimeAndLocaleAnswer) {
  EXPECT_TRUE(platform_->PerformanceCounterLow().has_value());
  const LocalTime now = platform_->Now();
  EXPECT_GE(now.year, 2000);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12);
  const LocaleValues locale = platform_->ReadLocaleValues();
  // Pointers avoid copying the optionals. The ASSERT inside leaves the test when a value is
  // missing, so the time format can be read after the loop.
  for (const auto* value : {&locale.shortDate, &locale.dateSeparator, &locale.timeSeparator,
                            &locale.timeFormat, &locale.hourLeadingZero, &locale.markerPosition}) {
    ASSERT_TRUE(value->has_value());
    EXPECT_FALSE((*value)->empty());
    EXPECT_EQ((*value)->find('\0'), std::string::npos);
  }
  EXPECT_TRUE(*locale.timeFormat == "0" || *locale.timeFormat == "1");
}

TEST_F(Win32PlatformTest, TheOwnPathAndTheArgumentsNameThisProgram) {
  const std::string self = platform_->ExecutablePath();
  EXPECT_TRUE(Lower(self).ends_with("vardle_unit_tests.exe")) << self;
  EXPECT_TRUE(fs::exists(self));
  const std::vector<std::string> arguments = platform_->Arguments();
  ASSERT_FALSE(arguments.empty());
  // Argument zero is whatever the program was started with, which may lack the extension. The path
  // of the executable always has to carry it.
  EXPECT_TRUE(Lower(arguments[0]).ends_with("vardle_unit_tests.exe") ||
              Lower(arguments[0]).ends_with("vardle_unit_tests"))
      << arguments[0];
  EXPECT_EQ(platform_->PathSeparator(), '\\');
}

}  // namespace
}  // namespace vardle::platform

#endif  // _WIN32
