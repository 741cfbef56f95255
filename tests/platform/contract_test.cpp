// The contract every backend keeps, written once against the Platform
// interface (CreateNativePlatform): natively for the POSIX backend, under
// Wine for the Win32 one. Files are set up with std::filesystem, links and
// FIFOs through test_support.h (which makes them under Wine with the native
// tools). A difference between the backends is an #if inside the case; what
// exists on one system only has a case of its own: leases, /proc, mounts,
// other users and the settings file on Linux; names the ANSI calls would
// best-fit and paths beyond MAX_PATH on Windows.
//
// Wine shows some things otherwise than Windows does; the cases say where
// (test::UnderWine()): a dangling Unix link is invisible, a Unix link to a
// file looks like the file, no file is ever sparse, and a rename or delete
// through a handle acts on the path the handle was opened by.
//
//   folders            opening, listing, subfolders, LiesWithin, held open
//   claims             every ClaimStatus; rename, delete, reset
//   writing in place   WritableFile
//   the run log        CreateLog and LogFile
//   settings           registry, special folders, the Windows folder
//   process            locale, clock, own path, error report, limits
//   in use when unsure the probe where it cannot see every process
//   Windows names      best-fit names, paths beyond MAX_PATH
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "test_support.h"

#ifdef _WIN32
#include <winioctl.h>  // after <windows.h>, which test_support.h includes
#else
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vardle::platform {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

// --- helpers

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

void WriteText(const fs::path& path, std::string_view text) {
  test::WriteBytes(path, BytesOf(text));
}

std::string ReadText(const fs::path& path) {
  const Bytes bytes = test::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

bool Exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

// Windows has none; under Wine the native tools make them.
bool FifosCanBeMade() {
#ifdef _WIN32
  return test::UnderWine();
#else
  return true;
#endif
}

void MakeFifo(const fs::path& path) {
  if (!test::MakeFifo(path)) throw std::runtime_error("cannot make the FIFO " + path.string());
}

// Makes `link` a symbolic link to `target` (relative to the link's folder).
void Link(const fs::path& target, const fs::path& link) {
  if (!test::MakeSymlink(target, link)) {
    throw std::runtime_error("cannot make the link " + link.string());
  }
}

std::map<std::string, FolderEntry> Listing(Folder& folder) {
  std::map<std::string, FolderEntry> entries;
  EXPECT_TRUE(folder.List([&](const FolderEntry& entry) {
    EXPECT_TRUE(entries.emplace(entry.name, entry).second) << "listed twice: " << entry.name;
  }));
  return entries;
}

std::optional<FolderEntry> ListedEntry(Folder& folder, const std::string& name) {
  const auto entries = Listing(folder);
  const auto found = entries.find(name);
  if (found == entries.end()) return std::nullopt;
  return found->second;
}

// Claims `name` as the search does: with the identity its listing gave.
Claim ClaimListed(Folder& folder, const std::string& name) {
  const auto entry = ListedEntry(folder, name);
  return folder.ClaimFile(name, entry ? entry->identity : std::nullopt);
}

// The PlatformError `action` throws; nullopt when it throws none.
std::optional<PlatformError> ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const PlatformError& error) {
    return error;
  }
  return std::nullopt;
}

// A block no wipe pass writes, and whether `content` is whole copies of it
// followed by its first bytes.
Bytes PatternBlock(std::size_t size) {
  Bytes block(size);
  for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return block;
}

bool IsRepeatedBlock(const std::string& content, const Bytes& block) {
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (static_cast<std::uint8_t>(content[i]) != block[i % block.size()]) return false;
  }
  return true;
}

class ContractTest : public testing::Test {
 protected:
  std::unique_ptr<Folder> Open(const fs::path& path) const {
    return platform_->OpenFolder(test::PlatformPathOf(path));
  }

  // The test's folder, held open.
  std::unique_ptr<Folder> OpenDir() const {
    auto folder = Open(dir_.Path());
    if (!folder) throw std::runtime_error("cannot open the test folder");
    return folder;
  }

  std::string Separator() const { return std::string(1, PreferredSeparator(platform_->Style())); }

  std::unique_ptr<Platform> platform_ = CreateNativePlatform(0, nullptr);
  TempDir dir_;
};

#ifndef _WIN32
bool IsRoot() { return ::geteuid() == 0; }

// In a child: a mount namespace of its own, whose mounts reach no other.
bool EnterPrivateMountNamespace() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Runs `body` in a child process as user nobody when the tests run as root
// (who reads and writes whatever it likes), else as the tests' own user.
int ExitCodeAsUnprivileged(const std::function<int()>& body) {
  return test::ExitCodeInChild([&] {
    if (IsRoot() && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 99;
    return body();
  });
}

bool CanUseMountNamespaces() {
  return IsRoot() &&
         test::ExitCodeInChild([] { return EnterPrivateMountNamespace() ? 0 : 1; }) == 0;
}

// Runs `body` in a child whose writes stop at `bytes` bytes per file.
int ExitCodeWithFileSizeLimit(rlim_t bytes, const std::function<int()>& body) {
  return test::ExitCodeInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);  // the write fails instead
    const rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
    return body();
  });
}
#endif

// --- folders

TEST_F(ContractTest, OpenFolderTakesAbsolutePathsOfFoldersAndFollowsLinks) {
  const fs::path& dir = dir_.Path();
  fs::create_directories(dir / "store" / "inner");
  WriteText(dir / "store" / "index.dat", "x");
  Link("store", dir / "store-link");
  const auto store = Open(dir / "store");
  ASSERT_NE(store, nullptr);
  const std::string path = test::PlatformPathOf(dir / "store");
  const std::string separator = Separator();

  std::vector<std::string> refused = {"store", "", path + separator + "index.dat",
                                      path + separator + "missing"};
#ifdef _WIN32
  // Relative to the current folder, to a drive's current folder, to its root.
  refused.insert(refused.end(), {".\\store", "C:store", path.substr(2)});
#else
  refused.push_back("./store");
#endif
  for (const std::string& refusal : refused) {
    EXPECT_EQ(platform_->OpenFolder(refusal), nullptr) << refusal;
  }

  std::vector<std::string> spellings = {path + separator, path + separator + "." + separator,
                                        path + separator + ".." + separator + "store"};
#ifdef _WIN32
  std::string forward = path;
  std::ranges::replace(forward, '\\', '/');
  spellings.push_back(forward);
#else
  spellings.push_back("/" + path);
#endif
  for (const std::string& spelling : spellings) {
    const auto folder = platform_->OpenFolder(spelling);
    ASSERT_NE(folder, nullptr) << spelling;
    EXPECT_EQ(folder->Identity(), store->Identity()) << spelling;
  }

  const auto inner = Open(dir / "store" / "inner");
  ASSERT_NE(inner, nullptr);
  const auto throughLink = Open(dir / "store-link" / "inner");
  ASSERT_NE(throughLink, nullptr) << "links on the way are followed";
  EXPECT_EQ(throughLink->Identity(), inner->Identity());
  EXPECT_NE(inner->Identity(), store->Identity());
}

TEST_F(ContractTest, ListingTellsKindsAndIdentities) {
  const fs::path& dir = dir_.Path();
  WriteText(dir / "file", "x");
  fs::create_hard_link(dir / "file", dir / "hard");
  fs::create_directory(dir / "folder");
  Link("folder", dir / "folder-link");
  Link("file", dir / "file-link");
  Link("nowhere", dir / "dangling");
  struct Kind {
    const char* name;
    bool isFolder;
    bool isLink;
  };
  std::vector<Kind> kinds = {
      {".", true, false},
      {"..", true, false},
      {"file", false, false},
      {"hard", false, false},
      {"folder", true, false},
      {"folder-link", true, true},
      {"file-link", false, !test::UnderWine()},  // Wine shows a Unix link to a file as the file
  };
  if (!test::UnderWine()) kinds.push_back({"dangling", false, true});  // invisible to Wine
  if (FifosCanBeMade()) {
    MakeFifo(dir / "fifo");
    kinds.push_back({"fifo", false, false});
  }

  const auto folder = OpenDir();
  const auto entries = Listing(*folder);
  EXPECT_EQ(entries.size(), kinds.size());
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    ASSERT_TRUE(entries.contains(kind.name));
    const FolderEntry& entry = entries.at(kind.name);
    EXPECT_EQ(entry.isFolder, kind.isFolder);
    EXPECT_EQ(entry.isLink, kind.isLink);
    EXPECT_TRUE(entry.identity.has_value());
  }
  EXPECT_EQ(entries.at(".").identity, folder->Identity());
  EXPECT_EQ(entries.at("hard").identity, entries.at("file").identity);
  if (!test::UnderWine()) {
    EXPECT_NE(entries.at("file-link").identity, entries.at("file").identity);  // the link's own
  }
  EXPECT_NE(entries.at("folder").identity, entries.at("file").identity);
  EXPECT_EQ(folder->ClaimFile("file", entries.at("file").identity).status, ClaimStatus::Claimed)
      << "the claim sees the file the listing saw";
  const auto sub = folder->OpenSubfolder(entries.at("folder"));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->Identity(), entries.at("folder").identity);
  EXPECT_EQ(folder->OpenSubfolder(entries.at("file")), nullptr);
}

// The search shreds what it finds while it lists: every entry comes once.
TEST_F(ContractTest, AListingGoesOnWhileItsFilesAreDeleted) {
  for (int i = 0; i < 50; ++i) WriteText(dir_.Path() / (std::to_string(i) + ".txt"), "x");
  const auto folder = OpenDir();
  int deleted = 0;
  EXPECT_TRUE(folder->List([&](const FolderEntry& entry) {
    if (entry.isFolder) return;
    auto claim = folder->ClaimFile(entry.name, entry.identity);
    ASSERT_EQ(claim.status, ClaimStatus::Claimed) << entry.name;
    EXPECT_TRUE(claim.file->Delete()) << entry.name;
    ++deleted;
  }));
  EXPECT_EQ(deleted, 50);
  EXPECT_TRUE(fs::is_empty(dir_.Path()));
}

// Only a folder entry this folder listed is opened, and only while it is
// still the folder listed: between listing and opening, another process may
// put anything under its name.
TEST_F(ContractTest, ASubfolderIsTheOneListedOrNothing) {
  struct Swap {
    const char* what;
    std::function<void(const fs::path& sub)> change;
    bool opens;
  };
  fs::create_directory(dir_.Path() / "elsewhere");
  const auto moveAway = [](const fs::path& sub) { fs::rename(sub, sub.string() + ".old"); };
  const std::vector<Swap> swaps = {
      {"nothing changed", [](const fs::path&) {}, true},
      {"a link to another folder",
       [&](const fs::path& sub) {
         moveAway(sub);
         Link("../elsewhere", sub);
       },
       false},
      {"another folder",
       [&](const fs::path& sub) {
         moveAway(sub);
         fs::create_directory(sub);
       },
       false},
      {"a file",
       [&](const fs::path& sub) {
         moveAway(sub);
         WriteText(sub, "x");
       },
       false},
      {"nothing at all", [](const fs::path& sub) { fs::remove(sub); }, false},
  };
  for (std::size_t i = 0; i < swaps.size(); ++i) {
    SCOPED_TRACE(swaps[i].what);
    const fs::path parent = dir_.Path() / ("case" + std::to_string(i));
    fs::create_directories(parent / "sub");
    const auto folder = Open(parent);
    ASSERT_NE(folder, nullptr);
    const auto entry = ListedEntry(*folder, "sub");
    ASSERT_TRUE(entry.has_value());
    swaps[i].change(parent / "sub");
    const auto sub = folder->OpenSubfolder(*entry);
    EXPECT_EQ(sub != nullptr, swaps[i].opens);
    if (sub) {
      EXPECT_EQ(sub->Identity(), entry->identity);
    }
  }

  fs::create_directory(dir_.Path() / "sub");
  WriteText(dir_.Path() / "file.dat", "x");
  const auto folder = OpenDir();
  const auto entries = Listing(*folder);
  EXPECT_EQ(folder->OpenSubfolder(entries.at("file.dat")), nullptr) << "not a folder";
  EXPECT_EQ(folder->OpenSubfolder(entries.at("..")), nullptr) << "never up";
  FolderEntry madeUp = entries.at("sub");
  madeUp.identity->index += 1;
  EXPECT_EQ(folder->OpenSubfolder(madeUp), nullptr) << "not the folder listed";
}

TEST_F(ContractTest, LiesWithinFollowsTheFoldersAsTheyStand) {
  const fs::path& dir = dir_.Path();
  fs::create_directories(dir / "root" / "sub" / "deeper");
  fs::create_directory(dir / "outside");
  fs::create_directory(dir / "root.old");
  Link("sub", dir / "root" / "in-link");
  Link("../outside", dir / "root" / "out-link");

  const auto root = Open(dir / "root");
  ASSERT_NE(root, nullptr);
  const auto entries = Listing(*root);
  const auto sub = root->OpenSubfolder(entries.at("sub"));
  ASSERT_NE(sub, nullptr);
  const auto deeper = sub->OpenSubfolder(*ListedEntry(*sub, "deeper"));
  ASSERT_NE(deeper, nullptr);
  const auto outside = Open(dir / "outside");
  ASSERT_NE(outside, nullptr);
  EXPECT_TRUE(root->LiesWithin(*root));
  EXPECT_TRUE(deeper->LiesWithin(*root));
  EXPECT_TRUE(deeper->LiesWithin(*sub));
  EXPECT_FALSE(root->LiesWithin(*deeper));
  EXPECT_FALSE(outside->LiesWithin(*root));
  EXPECT_FALSE(root->LiesWithin(*outside));
  EXPECT_FALSE(Open(dir / "root.old")->LiesWithin(*root)) << "a sibling that starts alike";
#ifdef _WIN32
  const auto spelledOtherwise = Open(dir / "ROOT" / "." / "Sub" / "");
#else
  const auto spelledOtherwise = Open(dir / "root" / "." / "sub" / "");
#endif
  ASSERT_NE(spelledOtherwise, nullptr);
  EXPECT_TRUE(spelledOtherwise->LiesWithin(*root)) << "names compared as the file system does";

  // A link to a folder is followed; where it leads decides.
  ASSERT_TRUE(entries.at("in-link").isFolder);
  const auto inLink = root->OpenSubfolder(entries.at("in-link"));
  ASSERT_NE(inLink, nullptr);
  EXPECT_EQ(inLink->Identity(), sub->Identity());
  EXPECT_TRUE(inLink->LiesWithin(*root));
  const auto outLink = root->OpenSubfolder(entries.at("out-link"));
  ASSERT_NE(outLink, nullptr);
  EXPECT_FALSE(outLink->LiesWithin(*root));
  EXPECT_TRUE(outLink->LiesWithin(*outside));

  // Moved while held: where it stands now decides. Wine tells the path a
  // handle was opened by, even after a move: there a moved folder's place is
  // unknown, and it lies within nothing.
  fs::rename(dir / "root" / "sub" / "deeper", dir / "outside" / "deeper");
  EXPECT_FALSE(deeper->LiesWithin(*root));
  EXPECT_EQ(deeper->LiesWithin(*outside), !test::UnderWine());
  // The root moved away and another folder put at its path: what lies there
  // does not lie within the root.
  fs::rename(dir / "root", dir / "root.moved");
  fs::create_directories(dir / "root" / "sub");
  const auto impostor = Open(dir / "root" / "sub");
  ASSERT_NE(impostor, nullptr);
  EXPECT_FALSE(impostor->LiesWithin(*root));
  EXPECT_EQ(sub->LiesWithin(*root), !test::UnderWine()) << "moved along with the root";
}

// The folder found is swapped for a link to another folder holding files of
// the same names, by this process or by another one. The folder held open is
// where everything happens, whatever its path names meanwhile, and the other
// folder's files are never touched.
TEST_F(ContractTest, AFolderSwappedForALinkNeverLeadsToTheLinksTarget) {
  const struct {
    const char* by;
    const char* round;
    void (*move)(const fs::path&, const fs::path&);
  } swaps[] = {
      {"this process", "this",
       [](const fs::path& from, const fs::path& to) { fs::rename(from, to); }},
      {"another process", "other", test::MoveNatively},
  };
  for (const auto& swap : swaps) {
    SCOPED_TRACE(swap.by);
    const fs::path round = dir_.Path() / swap.round;
    const fs::path store = round / "store";
    const fs::path moved = round / "store.old";
    const fs::path victim = round / "victim";
    fs::create_directories(store);
    fs::create_directories(victim);
    for (const char* name : {"index.dat", "later.dat", "target"}) {
      WriteText(store / name, "store");
      WriteText(victim / name, "victim");
    }
    Link("target", victim / "link");
    const auto folder = Open(store);
    ASSERT_NE(folder, nullptr);
    const auto listed = Listing(*folder);
    Claim claimedBefore = folder->ClaimFile("index.dat", listed.at("index.dat").identity);
    ASSERT_EQ(claimedBefore.status, ClaimStatus::Claimed);

    swap.move(store, moved);
    Link("victim", store);

    // Claimed before the swap: written, renamed and deleted after it.
    bool wrote = false;
    if (const auto writable = claimedBefore.file->OpenForWriting()) {
      wrote = writable->Write(BytesOf("WIPED")) && writable->Flush();
    }
    const bool renamed = claimedBefore.file->Rename("renamed.dat");
    // Claimed after the swap, through the folder held.
    Claim claimedAfter = folder->ClaimFile("later.dat", listed.at("later.dat").identity);
    EXPECT_NE(claimedAfter.status, ClaimStatus::Link);
    const bool claimedAfterSwap = claimedAfter.status == ClaimStatus::Claimed;
    const bool deletedAfterSwap = claimedAfterSwap && claimedAfter.file->Delete();
    const std::optional<PlatformError> logError = ErrorOf([&] {
      auto log = folder->CreateLog("vardle.log");
      log->WriteLine("line");
      log->Close();
    });
    EXPECT_FALSE(folder->RemoveLink("link")) << "there is none in the held folder";

    if (test::UnderWine()) {
      // Wine renames through the path the handle was opened by, which now
      // leads into the victim: the backend refuses rather than go there, and
      // cannot always tell where a file of the moved folder stands.
      EXPECT_EQ(renamed, Exists(moved / "renamed.dat"));
      if (claimedAfterSwap) {
        EXPECT_EQ(deletedAfterSwap, !Exists(moved / "later.dat"));
      }
      if (!logError) {
        EXPECT_EQ(ReadText(moved / "vardle.log"), "line\r\n");
      }
    } else {
      EXPECT_TRUE(wrote);
      EXPECT_TRUE(renamed);
      EXPECT_TRUE(Exists(moved / "renamed.dat"));
      EXPECT_TRUE(claimedAfterSwap);
      EXPECT_TRUE(deletedAfterSwap);
      EXPECT_FALSE(Exists(moved / "later.dat"));
      EXPECT_FALSE(logError.has_value());
      EXPECT_EQ(ReadText(moved / "vardle.log"), "line\r\n");
    }
    const bool deleted = claimedBefore.file->Delete();
    EXPECT_EQ(deleted, !Exists(moved / "index.dat") && !Exists(moved / "renamed.dat"));
    if (!test::UnderWine()) {
      EXPECT_TRUE(deleted);
    }

    for (const char* name : {"index.dat", "later.dat", "target"}) {
      EXPECT_EQ(ReadText(victim / name), "victim") << name;
    }
    EXPECT_FALSE(Exists(victim / "renamed.dat"));
    EXPECT_FALSE(Exists(victim / "vardle.log"));
    EXPECT_TRUE(Exists(victim / "link"));
  }
}

TEST_F(ContractTest, RemoveLinkRemovesOnlyLinksToFiles) {
  const fs::path& dir = dir_.Path();
  WriteText(dir / "target", "target");
  fs::create_directories(dir / "folder" / "inner");
  Link("target", dir / "file-link");
  Link("nowhere", dir / "dangling");
  Link("folder", dir / "folder-link");
  const auto folder = OpenDir();

  for (const std::string& kept :
       {std::string("folder-link"), std::string("target"), std::string("folder"),
        std::string("missing"), "folder-link" + Separator() + "inner"}) {
    EXPECT_FALSE(folder->RemoveLink(kept)) << kept;
  }
  const bool removedFileLink = folder->RemoveLink("file-link");
  const bool removedDangling = folder->RemoveLink("dangling");
  if (test::UnderWine()) {
    // Wine reaches only a Unix link's target, and hides a dangling one:
    // neither can be removed, and nothing else is.
    EXPECT_FALSE(removedFileLink);
    EXPECT_FALSE(removedDangling);
  } else {
    EXPECT_TRUE(removedFileLink);
    EXPECT_TRUE(removedDangling);
    EXPECT_FALSE(Exists(dir / "file-link"));
    EXPECT_FALSE(Exists(dir / "dangling"));
  }
  EXPECT_EQ(ReadText(dir / "target"), "target");
  EXPECT_TRUE(Exists(dir / "folder-link"));
  EXPECT_TRUE(Exists(dir / "folder" / "inner"));
}

#ifndef _WIN32
// A store tree 10,000 folders deep: its paths pass PATH_MAX, and a walk down
// it holds one descriptor per level, more than a usual soft limit allows.
TEST_F(ContractTest, ADeepTreeIsWalkedAndOpenedByItsLongPath) {
  constexpr int kDepth = 10'000;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kDepth + 100) {
    GTEST_SKIP() << "the hard limit of open files (" << limit.rlim_max << ") is below the depth";
  }
  // Made and removed through descriptors: std::filesystem stops at PATH_MAX.
  // Only one is open at a time while the child walks: it needs its own.
  std::string deepest = dir_.Path().string();
  int level = ::open(dir_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < kDepth && level >= 0; ++i) {
    ::mkdirat(level, "d", 0755);
    const int next = ::openat(level, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(level);
    level = next;
    deepest += "/d";
  }
  ASSERT_GE(level, 0);
  ::close(level);

  const int code = test::ExitCodeInChild([&] {
    const rlimit low{256, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return 10;
    const auto platform = CreateNativePlatform(0, nullptr);  // raises the soft limit
    std::vector<std::unique_ptr<Folder>> walk;
    walk.push_back(platform->OpenFolder(dir_.Path().string()));
    for (int i = 0; i < kDepth; ++i) {
      const auto entry = ListedEntry(*walk.back(), "d");
      if (!entry) return 1;
      walk.push_back(walk.back()->OpenSubfolder(*entry));
      if (!walk.back()) return 2;
    }
    if (!walk.back()->LiesWithin(*walk.front())) return 3;
    const auto byPath = platform->OpenFolder(deepest);
    if (!byPath || byPath->Identity() != walk.back()->Identity()) return 4;
    return 0;
  });
  EXPECT_EQ(code, 0) << "1, 2: a level not listed or opened; 3: LiesWithin; 4: the long path";

  std::vector<int> levels = {::open(dir_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  while (levels.back() >= 0) {
    levels.push_back(::openat(levels.back(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  levels.pop_back();
  for (std::size_t i = levels.size() - 1; i > 0; --i) {
    ::close(levels[i]);
    ::unlinkat(levels[i - 1], "d", AT_REMOVEDIR);
  }
  ::close(levels.front());
}
#endif

// --- claims

TEST_F(ContractTest, EveryClaimStatus) {
  WriteText(dir_.Path() / "victim", "victim");
  fs::create_directory(dir_.Path() / "victim-folder");
  using Keep = std::shared_ptr<void>;
  const auto file = [](const fs::path& target) { WriteText(target, "store"); };
  const auto movedAway = [](const fs::path& target) {
    fs::rename(target, target.string() + ".moved");
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path& target)> beforeListing;
    std::function<Keep(const fs::path& target)> afterListing;  // kept during the claim
    ClaimStatus expected;
  };
  const auto unchanged = [](const fs::path&) { return Keep(); };
  // Each case has a folder of its own beside the victims.
  std::vector<Case> cases = {
      {"a file", file, unchanged, ClaimStatus::Claimed},
      {"no file", [](const fs::path&) {}, unchanged, ClaimStatus::InUse},
      {"a file deleted since the listing", file,
       [](const fs::path& target) {
         fs::remove(target);
         return Keep();
       },
       ClaimStatus::InUse},
      {"a folder", [](const fs::path& target) { fs::create_directory(target); }, unchanged,
       ClaimStatus::InUse},
      {"a link to a folder", [](const fs::path& target) { Link("../victim-folder", target); },
       unchanged, ClaimStatus::InUse},
      {"a link to a file", [](const fs::path& target) { Link("../victim", target); }, unchanged,
       ClaimStatus::Link},
      // Wine hides a dangling Unix link from every Win32 call: it looks missing.
      {"a dangling link", [](const fs::path& target) { Link("../nowhere", target); }, unchanged,
       test::UnderWine() ? ClaimStatus::InUse : ClaimStatus::Link},
      {"another file under the name", file,
       [&](const fs::path& target) {
         movedAway(target);
         WriteText(target, "newcomer");
         return Keep();
       },
       ClaimStatus::Replaced},
      {"a link put in the file's place", file,
       [&](const fs::path& target) {
         movedAway(target);
         Link("../victim", target);
         return Keep();
       },
       ClaimStatus::Replaced},
      {"a file another process holds open", file,
       [](const fs::path& target) { return Keep(std::make_shared<test::HeldOpenFile>(target)); },
       ClaimStatus::InUse},
      {"a file this process holds open", file,
       [](const fs::path& target) { return Keep(std::make_shared<std::ifstream>(target)); },
       ClaimStatus::InUse},
      {"a file this process has claimed", file,
       [&](const fs::path& target) {
         struct Held {
           std::unique_ptr<Folder> folder;
           Claim claim;  // goes before its folder
         };
         auto held = std::make_shared<Held>();
         held->folder = Open(target.parent_path());
         held->claim = held->folder->ClaimFile("index.dat", std::nullopt);
         return Keep(held);
       },
       ClaimStatus::InUse},
  };
  if (FifosCanBeMade()) {
    cases.push_back({"a FIFO", MakeFifo, unchanged, ClaimStatus::InUse});
    cases.push_back({"a FIFO put in the file's place", file,
                     [&](const fs::path& target) {
                       movedAway(target);
                       MakeFifo(target);
                       return Keep();
                     },
                     ClaimStatus::InUse});
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const fs::path caseDir = dir_.Path() / ("case" + std::to_string(i));
    fs::create_directory(caseDir);
    const fs::path target = caseDir / "index.dat";
    c.beforeListing(target);
    const auto folder = Open(caseDir);
    ASSERT_NE(folder, nullptr);
    const auto entry = ListedEntry(*folder, "index.dat");
    const Keep kept = c.afterListing(target);
    const Claim claim = folder->ClaimFile("index.dat", entry ? entry->identity : std::nullopt);
    EXPECT_EQ(claim.status, c.expected);
    EXPECT_EQ(claim.file != nullptr, c.expected == ClaimStatus::Claimed);
  }
  EXPECT_EQ(ReadText(dir_.Path() / "victim"), "victim");
}

TEST_F(ContractTest, AClaimReachesNoFurtherThanItsFolder) {
  fs::create_directory(dir_.Path() / "sub");
  WriteText(dir_.Path() / "sub" / "index.dat", "store");
  const auto folder = OpenDir();
  for (const std::string& name :
       {"sub" + Separator() + "index.dat", std::string("sub/index.dat"), std::string(".."),
        std::string("."), std::string(""),
        std::string("bad\xFF")}) {  // not UTF-8: no file on Windows has that name
    EXPECT_EQ(folder->ClaimFile(name, std::nullopt).status, ClaimStatus::InUse) << name;
  }
}

// A claim shares its file with no one on Windows: what the claimed file
// holds is read once the claim has gone, its name and size meanwhile.
TEST_F(ContractTest, ARenameStaysInTheFolderAndNeverReplaces) {
  const fs::path& dir = dir_.Path();
  WriteText(dir / "a.dat", "claimed");
  WriteText(dir / "b.dat", "b");
  fs::create_directory(dir / "sub");
  const auto folder = OpenDir();
  auto claim = ClaimListed(*folder, "a.dat");
  ASSERT_EQ(claim.status, ClaimStatus::Claimed);

  std::vector<std::string> refused = {"b.dat", "sub" + Separator() + "a.dat", "sub/a.dat", "..",
                                      ""};
#ifdef _WIN32
  // Names compared case aside; "\" is a separator too; ":" names a stream.
  refused.insert(refused.end(), {"B.DAT", "sub\\a.dat", "a.dat:stream"});
#endif
  for (const std::string& name : refused) {
    EXPECT_FALSE(claim.file->Rename(name)) << name;
  }
  EXPECT_TRUE(Exists(dir / "a.dat"));
  EXPECT_EQ(ReadText(dir / "b.dat"), "b");
  EXPECT_TRUE(fs::is_empty(dir / "sub"));

  EXPECT_TRUE(claim.file->Rename("c.dat"));
  EXPECT_FALSE(Exists(dir / "a.dat"));
  EXPECT_EQ(fs::file_size(dir / "c.dat"), 7u);
  EXPECT_TRUE(claim.file->Rename("d.dat")) << "again, from the new name";
  EXPECT_FALSE(Exists(dir / "c.dat"));
  EXPECT_EQ(fs::file_size(dir / "d.dat"), 7u);
  EXPECT_EQ(claim.file->Size(), 7u);
  EXPECT_TRUE(claim.file->Delete());
  EXPECT_FALSE(Exists(dir / "d.dat"));
  EXPECT_EQ(ReadText(dir / "b.dat"), "b");
}

// Once the claimed file's name leads to another file, neither a rename nor
// a delete goes through that name.
TEST_F(ContractTest, RenameAndDeleteRefuseOnceTheNameLeadsElsewhere) {
  const fs::path& dir = dir_.Path();
  WriteText(dir / "a.dat", "claimed");
  const auto folder = OpenDir();
  auto claim = ClaimListed(*folder, "a.dat");
  ASSERT_EQ(claim.status, ClaimStatus::Claimed);

#ifdef _WIN32
  std::error_code refused;
  fs::rename(dir / "a.dat", dir / "moved.dat", refused);
  EXPECT_TRUE(refused) << "the claim, shared with no one, keeps its name";
  // Only a Unix program, which Wine's sharing does not reach, can move it.
  if (!test::UnderWine()) return;
#endif
  test::MoveNatively(dir / "a.dat", dir / "moved.dat");
  WriteText(dir / "a.dat", "newcomer");
  EXPECT_FALSE(claim.file->Rename("c.dat"));
  EXPECT_FALSE(Exists(dir / "c.dat"));
  EXPECT_FALSE(claim.file->Delete());
  EXPECT_EQ(ReadText(dir / "a.dat"), "newcomer");
  EXPECT_EQ(ReadText(dir / "moved.dat"), "claimed");
}

TEST_F(ContractTest, AReadOnlyFileIsDeletedOnlyOnceReset) {
  const fs::path file = dir_.Path() / "index.dat";
  WriteText(file, "store");
  test::SetReadOnly(file, true);
  const auto folder = OpenDir();
  {
    auto claim = ClaimListed(*folder, "index.dat");
    ASSERT_EQ(claim.status, ClaimStatus::Claimed);
    EXPECT_EQ(claim.file->WriteRefusal(), Refusal::ReadOnly);
    EXPECT_EQ(claim.file->DeleteRefusal(), Refusal::ReadOnly);
    EXPECT_EQ(claim.file->OpenForWriting(), nullptr);
    EXPECT_FALSE(claim.file->Delete());
  }
  EXPECT_EQ(ReadText(file), "store");
  EXPECT_TRUE(test::IsReadOnly(file));

  {
    auto claim = ClaimListed(*folder, "index.dat");
    ASSERT_EQ(claim.status, ClaimStatus::Claimed);
    EXPECT_TRUE(claim.file->ResetAttributes());
    EXPECT_FALSE(test::IsReadOnly(file));
    EXPECT_EQ(claim.file->WriteRefusal(), std::nullopt);
    EXPECT_EQ(claim.file->DeleteRefusal(), std::nullopt);
    auto writable = claim.file->OpenForWriting();
    ASSERT_NE(writable, nullptr);
    EXPECT_TRUE(writable->Write(BytesOf("STORE")));
    EXPECT_TRUE(writable->Flush());
  }
  EXPECT_EQ(ReadText(file), "STORE");
  auto claim = ClaimListed(*folder, "index.dat");
  ASSERT_EQ(claim.status, ClaimStatus::Claimed);
  EXPECT_TRUE(claim.file->Delete());
  EXPECT_FALSE(Exists(file));
}

// A file that cannot be opened for writing (immutable: not even root can
// write it) is claimed without write access; it is opened for writing anew
// once that is allowed, and stays claimed meanwhile.
TEST_F(ContractTest, AFileClaimedWithoutWriteAccessIsOpenedForWritingOnceAllowed) {
  const fs::path file = dir_.Path() / "index.dat";
  WriteText(file, std::string(5000, 'x'));
  if (!test::SetImmutable(file, true)) {
    GTEST_SKIP() << "needs root: no immutable files can be made here";
  }
  const auto folder = OpenDir();
  Claim claim = ClaimListed(*folder, "index.dat");
  const bool refused = claim.file && claim.file->OpenForWriting() == nullptr;
  test::SetImmutable(file, false);
  ASSERT_EQ(claim.status, ClaimStatus::Claimed);
  EXPECT_TRUE(refused);

  EXPECT_EQ(claim.file->Size(), 5000u) << "still claimed";
  EXPECT_EQ(folder->ClaimFile("index.dat", std::nullopt).status, ClaimStatus::InUse);
#ifdef _WIN32
  {
    const auto writable = claim.file->OpenForWriting();
    ASSERT_NE(writable, nullptr);
    EXPECT_TRUE(writable->WriteBlockRepeatedly(Bytes(1000, 0), 5));
  }
  claim.file.reset();
  EXPECT_EQ(test::ReadBytes(file), Bytes(5000, 0));
#else
  // Linux: the flag was cleared, and the second claim tried, through opens
  // of the file, which break the lease the claim holds: it is no longer
  // written, nor deleted.
  EXPECT_EQ(claim.file->OpenForWriting(), nullptr);
  EXPECT_FALSE(claim.file->Delete());
  EXPECT_EQ(test::ReadBytes(file), Bytes(5000, 'x'));
#endif
}

#ifndef _WIN32
// A file claimed for reading (read-only, as its owner) is opened again for
// writing after the reset only if its name still leads to it. Root opens any
// file for writing, so the check runs as another user.
TEST_F(ContractTest, AFileClaimedReadOnlyIsReopenedOnlyWhileItIsTheSameFile) {
  const fs::path shared = dir_.Path() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all);
  const int code = ExitCodeAsUnprivileged([&] {
    const auto folder = CreateNativePlatform(0, nullptr)->OpenFolder(shared.string());
    for (const char* name : {"kept.dat", "swapped.dat"}) {
      WriteText(shared / name, "store");
      test::SetReadOnly(shared / name, true);
    }
    auto kept = ClaimListed(*folder, "kept.dat");
    auto swapped = ClaimListed(*folder, "swapped.dat");
    if (kept.status != ClaimStatus::Claimed || swapped.status != ClaimStatus::Claimed) return 1;
    fs::rename(shared / "swapped.dat", shared / "moved.dat");
    WriteText(shared / "swapped.dat", "newcomer");
    if (!kept.file->ResetAttributes() || !swapped.file->ResetAttributes()) return 2;
    if (kept.file->OpenForWriting() == nullptr) return 3;
    if (swapped.file->OpenForWriting() != nullptr) return 4;
    if (test::IsReadOnly(shared / "moved.dat")) return 5;  // the reset reached the claimed file
    return 0;
  });
  EXPECT_EQ(code, 0) << "1: not claimed; 2: not reset; 3: not reopened; 4: reopened another "
                        "file; 5: reset another file";
  EXPECT_EQ(ReadText(shared / "swapped.dat"), "newcomer");
}
#endif

// Wine answers success for a delete it could not do; the answer here is what
// became of the file.
TEST_F(ContractTest, ADeleteIsTrueOnlyWhenTheFileIsGone) {
  const fs::path store = dir_.Path() / "store";
  fs::create_directory(store);
  WriteText(store / "index.dat", "store");
  const auto folder = Open(store);
  ASSERT_NE(folder, nullptr);
  Claim claim = ClaimListed(*folder, "index.dat");
  ASSERT_EQ(claim.status, ClaimStatus::Claimed);
  if (!test::SetImmutable(store, true)) {
    GTEST_SKIP() << "needs root: no immutable folders can be made here";
  }
  const bool deleted = claim.file->Delete();
  test::SetImmutable(store, false);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(ReadText(store / "index.dat"), "store");
}

// A file with another name is claimed (nobody holds it) but never written or
// reset: the other name, which may lie outside the stores, would change too.
TEST_F(ContractTest, AFileWithAnotherNameIsNeverWrittenOrReset) {
  const fs::path& dir = dir_.Path();
  WriteText(dir / "index.dat", "shared");
  fs::create_hard_link(dir / "index.dat", dir / "elsewhere.dat");
  test::SetReadOnly(dir / "index.dat", true);
  const auto folder = OpenDir();
  {
    auto claim = ClaimListed(*folder, "index.dat");
    ASSERT_EQ(claim.status, ClaimStatus::Claimed);
    EXPECT_EQ(claim.file->WriteRefusal(), Refusal::OtherNames);
    EXPECT_EQ(claim.file->DeleteRefusal(), Refusal::ReadOnly);
    EXPECT_FALSE(claim.file->ResetAttributes());
    EXPECT_EQ(claim.file->OpenForWriting(), nullptr);
  }
  EXPECT_TRUE(test::IsReadOnly(dir / "elsewhere.dat"));
  EXPECT_EQ(ReadText(dir / "elsewhere.dat"), "shared");

  test::SetReadOnly(dir / "elsewhere.dat", false);
  fs::remove(dir / "elsewhere.dat");
  test::SetReadOnly(dir / "index.dat", true);
  auto claim = ClaimListed(*folder, "index.dat");
  ASSERT_EQ(claim.status, ClaimStatus::Claimed);
  EXPECT_TRUE(claim.file->ResetAttributes()) << "once it is the only name";
  EXPECT_NE(claim.file->OpenForWriting(), nullptr);
}

#ifndef _WIN32
// A needless chmod would dirty the inode, and each pass's flush would then
// write it out as well.
TEST_F(ContractTest, AResetOfAWritableFileChangesNothing) {
  const fs::path file = dir_.Path() / "index.dat";
  WriteText(file, "x");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the clock's granularity
  auto claim = ClaimListed(*OpenDir(), "index.dat");
  ASSERT_EQ(claim.status, ClaimStatus::Claimed);
  EXPECT_TRUE(claim.file->ResetAttributes());
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

// What is mounted over a file or folder is both the mount and what it
// covers: claimed and entered (it is in its place), never written or reset,
// never the log.
TEST_F(ContractTest, AMountPointIsNeverWrittenResetOrTheLog) {
  if (!CanUseMountNamespaces()) {
    GTEST_SKIP() << "needs root and a mount namespace of its own for a child process";
  }
  const fs::path& dir = dir_.Path();
  WriteText(dir / "index.dat", "covered");
  WriteText(dir / "mounted.dat", "mounted");
  fs::create_directory(dir / "sub");
  fs::create_directory(dir / "over");
  const int code = test::ExitCodeInChild([&] {
    if (!EnterPrivateMountNamespace()) return 20;
    if (::mount((dir / "mounted.dat").c_str(), (dir / "index.dat").c_str(), nullptr, MS_BIND,
                nullptr) != 0 ||
        ::mount((dir / "over").c_str(), (dir / "sub").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return 21;
    }
    const auto platform = CreateNativePlatform(0, nullptr);
    const auto folder = platform->OpenFolder(dir.string());
    auto claim = ClaimListed(*folder, "index.dat");
    if (claim.status != ClaimStatus::Claimed) return 1;
    if (claim.file->WriteRefusal() != Refusal::MountPoint) return 6;
    if (claim.file->DeleteRefusal() != Refusal::MountPoint) return 7;
    if (claim.file->OpenForWriting() != nullptr) return 2;
    if (claim.file->ResetAttributes()) return 3;
    claim.file.reset();  // its lease would keep the log's open waiting
    const auto error = ErrorOf([&] { folder->CreateLog("index.dat"); });
    if (!error || error->what() != kAccessDeniedText) return 4;
    const auto sub = folder->OpenSubfolder(*ListedEntry(*folder, "sub"));
    if (!sub || !sub->LiesWithin(*folder)) return 5;
    return 0;
  });
  EXPECT_EQ(code, 0) << "1: not claimed; 2: opened for writing; 3: reset; 4: the log; "
                        "5: the mounted folder; 6, 7: not refused as a mount point";
  EXPECT_EQ(ReadText(dir / "index.dat"), "covered");
  EXPECT_EQ(ReadText(dir / "mounted.dat"), "mounted");
}
#endif

// --- environment

// A value longer than a first guess at its size comes whole.
TEST_F(ContractTest, EnvironmentValueAnswersTheValueOrNothing) {
  constexpr const char* kName = "VARDLE_CONTRACT_VARIABLE";
  const std::string longValue = "C:\\Users\\ann\\" + std::string(300, 'x') + "\\state";
  {
    const test::ScopedEnvironment set(kName, longValue);
    EXPECT_EQ(platform_->EnvironmentValue(kName), longValue);
  }
  const test::ScopedEnvironment unset(kName, std::nullopt);
  EXPECT_EQ(platform_->EnvironmentValue(kName), std::nullopt);
}

// --- writing in place

class WritableFileTest : public ContractTest {
 protected:
  // `content` in a file claimed and opened for writing.
  std::unique_ptr<WritableFile> Writable(const std::string& content) {
    claimed_.reset();
    WriteText(Path(), content);
    return ClaimForWriting();
  }

  std::unique_ptr<WritableFile> ClaimForWriting() {
    claimed_.reset();
    folder_ = OpenDir();
    auto claim = ClaimListed(*folder_, "index.dat");
    if (claim.status != ClaimStatus::Claimed) return nullptr;
    claimed_ = std::move(claim.file);
    return claimed_->OpenForWriting();
  }

  // What the file holds once the claim has gone (on Windows it shares the
  // file with no one).
  std::string ContentOnceReleased() {
    claimed_.reset();
    return ReadText(Path());
  }

  fs::path Path() const { return dir_.Path() / "index.dat"; }

  std::unique_ptr<Folder> folder_;
  std::unique_ptr<ClaimedFile> claimed_;
};

// Copies go out in batches (POSIX: IOV_MAX blocks per writev; Windows: a
// buffer of 256 blocks): several whole batches and part of one more, then a
// tail, must land byte for byte, and nothing is cut off behind them.
TEST_F(WritableFileTest, RepeatedBlocksLandExactlyAndNothingIsTruncated) {
  constexpr std::uint64_t kTimes = 2 * 1024 + 3;
  constexpr std::size_t kTail = 904;
  constexpr std::size_t kUntouched = 5000;
  constexpr std::uint64_t kSize = kTimes * 4096 + kTail + kUntouched;
  const Bytes block = PatternBlock(4096);
  auto writable = Writable(std::string(kSize, 'x'));
  ASSERT_NE(writable, nullptr);
  EXPECT_EQ(claimed_->Size(), kSize);
  ASSERT_TRUE(writable->SeekTo(0));
  ASSERT_TRUE(writable->WriteBlockRepeatedly(block, kTimes));
  ASSERT_TRUE(writable->Write(std::span(block).first(kTail)));
  ASSERT_TRUE(writable->WriteBlockRepeatedly(block, 0));
  ASSERT_TRUE(writable->Flush());
  writable.reset();
  const std::string content = ContentOnceReleased();
  ASSERT_EQ(content.size(), kSize);
  EXPECT_TRUE(IsRepeatedBlock(content.substr(0, kTimes * 4096 + kTail), block));
  EXPECT_EQ(content.substr(kTimes * 4096 + kTail), std::string(kUntouched, 'x'));
}

TEST_F(WritableFileTest, SeekToPlacesTheNextWrite) {
  auto writable = Writable(std::string(10000, 'x'));
  ASSERT_NE(writable, nullptr);
  ASSERT_TRUE(writable->SeekTo(6000));
  ASSERT_TRUE(writable->WriteBlockRepeatedly(BytesOf("ab"), 3));
  ASSERT_TRUE(writable->SeekTo(0));
  ASSERT_TRUE(writable->Write(BytesOf("start")));
  ASSERT_TRUE(writable->Flush());
  writable.reset();
  const std::string content = ContentOnceReleased();
  ASSERT_EQ(content.size(), 10000u);
  EXPECT_EQ(content.substr(0, 5), "start");
  EXPECT_EQ(content.substr(5999, 8), "xabababx");
}

bool Covers(const std::vector<ByteRange>& ranges, const ByteRange& wanted) {
  return std::ranges::any_of(ranges, [&](const ByteRange& range) {
    return range.offset <= wanted.offset &&
           wanted.offset + wanted.length <= range.offset + range.length;
  });
}

// In order, apart, and within the first `size` bytes.
bool AreOrderedWithin(const std::vector<ByteRange>& ranges, std::uint64_t size) {
  std::uint64_t end = 0;
  for (const ByteRange& range : ranges) {
    if (range.length == 0 || range.offset < end || range.offset + range.length > size) return false;
    end = range.offset + range.length;
  }
  return true;
}

#ifdef _WIN32
// Marks `path` sparse and gives the stretches `holes` back to the volume;
// whether the file system shows it sparse then.
bool MakeSparse(const fs::path& path, const std::vector<ByteRange>& holes) {
  const HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD bytes = 0;
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &bytes, nullptr);
  for (const ByteRange& hole : holes) {
    FILE_ZERO_DATA_INFORMATION zero{};
    zero.FileOffset.QuadPart = static_cast<LONGLONG>(hole.offset);
    zero.BeyondFinalZero.QuadPart = static_cast<LONGLONG>(hole.offset + hole.length);
    DeviceIoControl(file, FSCTL_SET_ZERO_DATA, &zero, sizeof zero, nullptr, 0, &bytes, nullptr);
  }
  CloseHandle(file);
  return (GetFileAttributesW(path.wstring().c_str()) & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
}
#endif

// Holes hold no data and are left out; a file without holes is written whole.
// Windows tells the ranges of a file marked sparse only, in its own units.
TEST_F(WritableFileTest, AllocatedRangesLeaveOutTheHoles) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  {
    auto whole = Writable(std::string(5000, 'x'));
    ASSERT_NE(whole, nullptr);
    const auto ranges = whole->AllocatedRanges(5000);
#ifndef _WIN32
    EXPECT_TRUE(ranges.has_value());
#endif
    if (ranges) {
      EXPECT_EQ(*ranges, (std::vector<ByteRange>{{0, 5000}})) << "no holes";
    }
  }

  claimed_.reset();
  const Bytes data = PatternBlock(4096);
  {
    std::ofstream out(Path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), 4096);
    out.seekp(static_cast<std::streamoff>(kMiB));
    out.write(reinterpret_cast<const char*>(data.data()), 4096);
  }
  fs::resize_file(Path(), 3 * kMiB);
#ifdef _WIN32
  const bool sparse = MakeSparse(Path(), {{4096, kMiB - 4096}, {kMiB + 4096, 2 * kMiB - 4096}});
#endif
  auto writable = ClaimForWriting();
  ASSERT_NE(writable, nullptr);
  const auto ranges = writable->AllocatedRanges(3 * kMiB);
#ifdef _WIN32
  if (!sparse) {
    EXPECT_EQ(ranges, std::nullopt) << "not sparse to Windows: written whole";
    GTEST_SKIP() << "the file system marks no file sparse (Wine)";
  }
#endif
  ASSERT_TRUE(ranges.has_value());
  EXPECT_TRUE(AreOrderedWithin(*ranges, 3 * kMiB));
  EXPECT_TRUE(Covers(*ranges, {0, 4096}) && Covers(*ranges, {kMiB, 4096}));
  EXPECT_FALSE(Covers(*ranges, {2 * kMiB, 1})) << "a hole";
  const auto firstPart = writable->AllocatedRanges(6000);
  ASSERT_TRUE(firstPart.has_value());
  EXPECT_TRUE(AreOrderedWithin(*firstPart, 6000));
  EXPECT_TRUE(Covers(*firstPart, {0, 4096}));
  EXPECT_EQ(writable->AllocatedRanges(0), std::vector<ByteRange>{});
#ifndef _WIN32
  // Exactly the data, in the file system's blocks of 4 KiB.
  EXPECT_EQ(*ranges, (std::vector<ByteRange>{{0, 4096}, {kMiB, 4096}}));
  EXPECT_EQ(*firstPart, (std::vector<ByteRange>{{0, 4096}}));
  fs::resize_file(Path(), 0);
  fs::resize_file(Path(), 2 * kMiB);
  EXPECT_EQ(writable->AllocatedRanges(2 * kMiB), std::vector<ByteRange>{});
#endif
}

#ifndef _WIN32
// A file size limit cuts a vectored write short in the middle of a copy: the
// rest of that copy is tried, the failure answered (never thrown), and no
// byte is lost or doubled.
TEST_F(WritableFileTest, AFailingWriteIsAnsweredNotThrown) {
  auto writable = Writable("");
  ASSERT_NE(writable, nullptr);
  const Bytes block = PatternBlock(4096);
  const int code = ExitCodeWithFileSizeLimit(10000, [&] {
    const bool wrote = writable->WriteBlockRepeatedly(block, 5);
    const bool wroteMore = writable->Write(block);
    return !wrote && !wroteMore ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  const std::string content = ReadText(Path());
  EXPECT_EQ(content.size(), 10000u);
  EXPECT_TRUE(IsRepeatedBlock(content, block));
}
#endif

// --- the run log

// Others may read the log while a run writes it.
TEST_F(ContractTest, TheLogReplacesAnOldOneAndWritesThroughAtOnce) {
  const fs::path path = dir_.Path() / "vardle.log";
  WriteText(path, "an older run's much longer log");
  auto log = OpenDir()->CreateLog("vardle.log");
  EXPECT_EQ(ReadText(path), "");
  log->WriteLine("CSIDL_HISTORY: C:\\History");
  EXPECT_EQ(ReadText(path), "CSIDL_HISTORY: C:\\History\r\n");
  log->WriteLine("");
  log->Close();
  EXPECT_EQ(ReadText(path), "CSIDL_HISTORY: C:\\History\r\n\r\n");
}

TEST_F(ContractTest, TheLogIsNeverThroughALinkOrOverAnotherFile) {
  const fs::path& dir = dir_.Path();
  const fs::path precious = dir / "precious";
  struct Case {
    const char* what;
    std::function<void(const fs::path& log)> setUp;
    bool accessDenied = true;  // else any InOut error
  };
  std::vector<Case> cases = {
      {"a link to a file", [](const fs::path& log) { Link("../precious", log); }},
      // Wine hides the link: its create answers that the name is not found.
      {"a dangling link", [](const fs::path& log) { Link("../nowhere", log); },
       /*accessDenied=*/!test::UnderWine()},
      {"a read-only file",
       [](const fs::path& log) {
         WriteText(log, "old");
         test::SetReadOnly(log, true);
       }},
      {"a second name of another file",
       [&](const fs::path& log) { fs::create_hard_link(precious, log); }},
      {"a folder", [](const fs::path& log) { fs::create_directory(log); }},
  };
  if (FifosCanBeMade()) {  // never opened in a way that waits for a reader
    cases.push_back({"a FIFO", MakeFifo, /*accessDenied=*/false});
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    WriteText(precious, "precious");
    const fs::path caseDir = dir / ("case" + std::to_string(i));
    fs::create_directory(caseDir);
    cases[i].setUp(caseDir / "vardle.log");
    const auto folder = Open(caseDir);
    ASSERT_NE(folder, nullptr);
    const auto error = ErrorOf([&] { folder->CreateLog("vardle.log"); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), ErrorKind::InOut);
    if (cases[i].accessDenied) {
      EXPECT_EQ(error->what(), kAccessDeniedText);
    }
    EXPECT_EQ(ReadText(precious), "precious");
    EXPECT_FALSE(Exists(dir / "nowhere"));
  }
  EXPECT_EQ(ReadText(dir / "case2" / "vardle.log"), "old");
}

// One run at a time: a second run finds the log held and leaves it as it is.
TEST_F(ContractTest, ASecondRunFindsTheLogHeld) {
  const auto folder = OpenDir();
  auto first = folder->CreateLog("vardle.log");
  first->WriteLine("first run");
  const auto error = ErrorOf([&] { OpenDir()->CreateLog("vardle.log"); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind(), ErrorKind::InOut);
  EXPECT_EQ(error->what(), kLogInUseText);
  EXPECT_EQ(ReadText(dir_.Path() / "vardle.log"), "first run\r\n");
  EXPECT_NE(folder->CreateLog("other.log"), nullptr) << "another log of the same folder is free";
  first->WriteLine("still mine");
  first->Close();
  EXPECT_EQ(ReadText(dir_.Path() / "vardle.log"), "first run\r\nstill mine\r\n");
  auto third = folder->CreateLog("vardle.log");  // free again
  EXPECT_EQ(ReadText(dir_.Path() / "vardle.log"), "");
}

TEST_F(ContractTest, ALogNameReachesNoFurtherThanItsFolder) {
  fs::create_directory(dir_.Path() / "sub");
  const auto folder = OpenDir();
  for (const std::string& name : {"sub" + Separator() + "vardle.log", std::string("sub/vardle.log"),
                                  std::string(".."), std::string("")}) {
    const auto error = ErrorOf([&] { folder->CreateLog(name); });
    ASSERT_TRUE(error.has_value()) << name;
    EXPECT_EQ(error->kind(), ErrorKind::InOut) << name;
  }
  EXPECT_TRUE(fs::is_empty(dir_.Path() / "sub"));
}

// The log is 8-bit text: on Windows in the ANSI code page, where a character
// the code page cannot hold exactly is escaped; on POSIX the bytes of the
// names as the file system spells them.
TEST_F(ContractTest, TheLogWritesEachLineInTheSystemsEightBitForm) {
  const std::string line =
      "caf\u00E9 x\uFF3C..\uFF3CVictim A\u0100b \U0001F600 \xED\xA0\x80";  // "\xED\xA0\x80": U+D800
#ifdef _WIN32
  if (GetACP() != 1252) GTEST_SKIP() << "the escapes are written for code page 1252";
  const std::string expected = "caf\xE9 x<U+FF3C>..<U+FF3C>Victim A<U+0100>b <U+1F600> <U+D800>";
#else
  const std::string expected = line;
#endif
  auto log = OpenDir()->CreateLog("vardle.log");
  log->WriteLine(line);
  log->Close();
  EXPECT_EQ(ReadText(dir_.Path() / "vardle.log"), expected + "\r\n");
}

#ifndef _WIN32
TEST_F(ContractTest, ALogLineThatCannotBeWrittenThrows) {
  const auto folder = OpenDir();
  const int code = ExitCodeWithFileSizeLimit(10, [&] {
    auto log = folder->CreateLog("vardle.log");
    const auto error = ErrorOf([&] { log->WriteLine("0123456789abcdef"); });
    return error && error->kind() == ErrorKind::InOut ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadText(dir_.Path() / "vardle.log"), "0123456789");
}
#endif

// --- settings

#ifdef _WIN32
// A key of this test process's own below HKEY_CURRENT_USER, removed with all
// below it when the object goes.
class ScratchKey {
 public:
  ScratchKey() {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, Path().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key_, nullptr) != ERROR_SUCCESS) {
      throw std::runtime_error("cannot create a registry key");
    }
  }
  ~ScratchKey() {
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, Path().c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, kParent);  // unless another test process has a key there
  }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  HKEY Get() const { return key_; }
  std::string SubKey() const {
    const std::wstring path = Path();
    return std::string(path.begin(), path.end());  // ASCII
  }

  // Sets the value `name` of the key `below` this one, made when missing.
  void Set(const wchar_t* below, const wchar_t* name, DWORD type, const void* data,
           std::size_t bytes) const {
    HKEY key = nullptr;
    if (RegCreateKeyExW(key_, below, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
      throw std::runtime_error("cannot create a registry key");
    }
    const LSTATUS status = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data),
                                          static_cast<DWORD>(bytes));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) throw std::runtime_error("cannot set a registry value");
  }
  void SetText(const wchar_t* below, const wchar_t* name, DWORD type,
               const std::wstring& text) const {
    Set(below, name, type, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  }

 private:
  static constexpr const wchar_t* kParent = L"Software\\VardleContractTest";
  static std::wstring Path() {
    return std::wstring(kParent) + L"\\" + std::to_wstring(GetCurrentProcessId());
  }

  HKEY key_ = nullptr;
};

// This process's HKEY_CURRENT_USER is `key` for one scope: what the shell
// reads there (its User Shell Folders) is the test's, not the prefix's.
class CurrentUserRedirected {
 public:
  explicit CurrentUserRedirected(HKEY key) {
    if (RegOverridePredefKey(HKEY_CURRENT_USER, key) != ERROR_SUCCESS) {
      throw std::runtime_error("cannot redirect HKEY_CURRENT_USER");
    }
  }
  ~CurrentUserRedirected() { RegOverridePredefKey(HKEY_CURRENT_USER, nullptr); }
  CurrentUserRedirected(const CurrentUserRedirected&) = delete;
  CurrentUserRedirected& operator=(const CurrentUserRedirected&) = delete;
};
#endif

// UTF-16LE hex bytes of `text` and its zero, as regedit writes a hex(N) value.
[[maybe_unused]] std::string HexUtf16(std::u16string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char16_t unit : std::u16string(text) + u'\0') {
    for (const unsigned byte : {unit & 0xFFu, unsigned{unit} >> 8}) {
      hex += {kDigits[byte >> 4], kDigits[byte & 0xF], ','};
    }
  }
  hex.pop_back();
  return hex;
}

// String values arrive in UTF-8 with one terminating zero, sized as read;
// the others as stored. Windows: the registry through the wide calls; POSIX:
// the settings file (a version 5.00 export in UTF-8: quoted strings as they
// stand, hex(N) strings in UTF-16LE), read once at the first use, and only
// the program's own values kept.
TEST_F(ContractTest, RegistryValuesArriveInUtf8WithTheirTypeAndSize) {
  const std::u16string text = u"C:\\Caf\u00E9\\A\u0100b\\\uFF3C";
  const std::string utf8Text = "C:\\Caf\u00E9\\A\u0100b\\\uFF3C";
  const std::u16string multi(u"a\0\u00E9\0", 4);  // two strings; the empty one ends them
  const auto withZero = [](std::string_view value) {
    Bytes bytes(value.begin(), value.end());
    bytes.push_back(0);
    return bytes;
  };
  struct Case {
    const char* name;
    std::uint32_t type;
    Bytes data;
  };
  std::vector<Case> cases = {
      {"SecureDeleteAlgorithm", kRegDword, Bytes{0x03, 0x01, 0, 0}},
      {"DelVARDLECache", kRegSz, withZero(utf8Text)},
      {"DelVARDLECookies", kRegExpandSz, withZero(utf8Text)},
      {"DelVARDLEHistory", 7, withZero(std::string("a\0\u00E9\0", 5))},
  };
#ifdef _WIN32
  const ScratchKey scratch;
  const std::string subKey = scratch.SubKey();
  const auto set = [&](const wchar_t* name, DWORD type, const void* data, std::size_t bytes) {
    scratch.Set(L"", name, type, data, bytes);
  };
  const DWORD number = 0x103;
  const wchar_t unterminated[] = {L'x', L'y'};
  const std::uint8_t binary[] = {0, 1, 2};
  set(L"SecureDeleteAlgorithm", REG_DWORD, &number, sizeof number);
  set(L"DelVARDLECache", REG_SZ, text.c_str(), (text.size() + 1) * 2);
  set(L"DelVARDLECookies", REG_EXPAND_SZ, text.c_str(), (text.size() + 1) * 2);
  set(L"DelVARDLEHistory", REG_MULTI_SZ, multi.c_str(), (multi.size() + 1) * 2);
  set(L"Unterminated", REG_SZ, unterminated, sizeof unterminated);
  set(L"Binary", REG_BINARY, binary, sizeof binary);
  cases.push_back({"Unterminated", kRegSz, withZero("xy")});
  cases.push_back({"Binary", kRegBinary, Bytes{0, 1, 2}});
  const auto platform = CreateNativePlatform(0, nullptr);
#else
  const std::string subKey = "Software\\Kelvane\\Trosset";
  const fs::path file = dir_.Path() / "settings.reg";
  const test::ScopedEnvironment registry("VARDLE_REGISTRY", file.string());
  const auto platform = CreateNativePlatform(0, nullptr);
  WriteText(
      file,  // after start-up, before the first key is opened
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Kelvane\\Trosset]\r\n"
      "\"SecureDeleteAlgorithm\"=dword:00000103\r\n"
      "\"DelVARDLECache\"=\"C:\\\\Caf\u00E9\\\\A\u0100b\\\\\uFF3C\"\r\n"  // UTF-8 as it stands
      "\"DelVARDLECookies\"=hex(2):" +
          HexUtf16(text) + "\r\n\"DelVARDLEHistory\"=hex(7):" + HexUtf16(multi) + "\r\n");
#endif

  const auto key = platform->OpenCurrentUserKey(subKey);
  ASSERT_NE(key, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = key->QueryValueInfo(c.name);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->type, c.type);
    EXPECT_EQ(info->size, c.data.size());
    EXPECT_EQ(key->ReadValueData(c.name), c.data);
  }
  EXPECT_EQ(key->ReadValueData("securedeletealgorithm"), (Bytes{0x03, 0x01, 0, 0}))
      << "names compared case aside";
  EXPECT_FALSE(key->QueryValueInfo("Missing").has_value());
  EXPECT_FALSE(key->ReadValueData("Missing").has_value());
  EXPECT_EQ(platform->OpenCurrentUserKey(subKey + "\\Missing"), nullptr);
#ifndef _WIN32
  EXPECT_NE(platform->OpenCurrentUserKey(subKey + "\\"), nullptr);
  WriteText(file, "REGEDIT4\r\n");  // read once: the first reading stands
  EXPECT_NE(platform->OpenCurrentUserKey(subKey), nullptr);
#endif
}

// A DWORD written reads back through the same platform, into a key that is
// made and into one that is there. Windows: below a scratch key of the
// test's own, so that the prefix's registry is left as it was. POSIX: the
// first write makes the settings file (and its folder) with the key; the
// reader knows only its own keys, so the key made is the settings key.
TEST_F(ContractTest, ADwordWrittenReadsBack) {
#ifdef _WIN32
  const ScratchKey scratch;
  const std::string subKey = scratch.SubKey();
  const std::string madeKey = subKey + "\\Made\\Below";
#else
  const std::string subKey = "Software\\Kelvane\\Trosset";
  const std::string madeKey = subKey;
  const test::ScopedEnvironment registry("VARDLE_REGISTRY",
                                         (dir_.Path() / "config" / "user.reg").string());
#endif
  const auto platform = CreateNativePlatform(0, nullptr);
  const auto dwordAt = [&](const std::string& key, const std::string& name) {
    const auto opened = platform->OpenCurrentUserKey(key);
    return opened ? opened->ReadValueData(name) : std::nullopt;
  };
  struct Case {
    std::string key;
    std::string name;
    std::uint32_t value;
  };
  for (const Case& c :
       {Case{madeKey, "DelVARDLEHistory", 1}, Case{subKey, "SecureDeleteAlgorithm", 10},
        Case{subKey, "DelVARDLECache", 0}, Case{subKey, "SecureDeleteAlgorithm", 0x01020304}}) {
    SCOPED_TRACE(c.key + " " + c.name);
    platform->WriteCurrentUserDword(c.key, c.name, c.value);
    const auto key = platform->OpenCurrentUserKey(c.key);
    ASSERT_NE(key, nullptr);
    const auto info = key->QueryValueInfo(c.name);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->type, kRegDword);
    EXPECT_EQ(dwordAt(c.key, c.name),
              (Bytes{std::uint8_t(c.value), std::uint8_t(c.value >> 8), std::uint8_t(c.value >> 16),
                     std::uint8_t(c.value >> 24)}));
  }
  EXPECT_EQ(dwordAt(subKey, "DelVARDLECache"), (Bytes{0, 0, 0, 0})) << "earlier values kept";
  EXPECT_EQ(dwordAt(madeKey, "DelVARDLEHistory"), (Bytes{1, 0, 0, 0}));
}

#ifndef _WIN32
constexpr std::string_view kSettings =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Kelvane\\Trosset]\r\n"
    "\"SecureDeleteAlgorithm\"=dword:00000103\r\n"
    "\"DelVARDLECache\"=\"1\"\r\n";

TEST_F(ContractTest, TheSettingsFileDefaultsToTheUsersConfigFolder) {
  const fs::path& dir = dir_.Path();
  fs::create_directories(dir / "home" / ".config" / "vardle");
  WriteText(dir / "home" / ".config" / "vardle" / "user.reg", kSettings);
  fs::create_directories(dir / "xdg" / "vardle");
  WriteText(dir / "xdg" / "vardle" / "user.reg",
            "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\Kelvane\\Trosset]\r\n");
  const test::ScopedEnvironment registry("VARDLE_REGISTRY", std::nullopt);
  const test::ScopedEnvironment home("HOME", (dir / "home").string());
  const auto trossetValue = [] {
    const auto key =
        CreateNativePlatform(0, nullptr)->OpenCurrentUserKey("Software\\Kelvane\\Trosset");
    return key ? key->QueryValueInfo("SecureDeleteAlgorithm").has_value() : std::optional<bool>();
  };
  struct Case {
    std::optional<std::string> xdgConfigHome;
    std::optional<bool> expected;  // nullopt: no key; false: the key without the value
  };
  for (const Case& c :
       {Case{std::nullopt, true}, Case{"relative/config", true},
        Case{(dir / "xdg").string(), false}, Case{(dir / "empty").string(), std::nullopt}}) {
    SCOPED_TRACE(c.xdgConfigHome.value_or("(unset)"));
    const test::ScopedEnvironment xdg("XDG_CONFIG_HOME", c.xdgConfigHome);
    EXPECT_EQ(trossetValue(), c.expected);
  }

  // The location shown to people is the file the reader reads, there or not.
  for (const bool there : {true, false}) {
    const fs::path config = there ? dir / "home" / ".config" : dir / "empty";
    const test::ScopedEnvironment xdg("XDG_CONFIG_HOME", config.string());
    const SettingsPlace place = CreateNativePlatform(0, nullptr)->SettingsLocation();
    EXPECT_EQ(place.name, (config / "vardle" / "user.reg").string());
    EXPECT_EQ(place.exists, there);
  }
}

// A file that is there but cannot be used is reported, naming the file and
// why; no file at all is no keys, silently.
TEST_F(ContractTest, SettingsThatCannotBeReadAreErrors) {
  const fs::path& dir = dir_.Path();
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> setUp;
    std::string_view reason;
  };
  const std::vector<Case> cases = {
      {"a folder", [](const fs::path& file) { fs::create_directory(file); },
       "is not a regular file"},
      {"a FIFO", MakeFifo, "is not a regular file"},
      {"a dangling link", [&](const fs::path& file) { Link(dir / "nowhere", file); },
       "is a link that leads nowhere"},
      {"a file over 64 MiB",
       [](const fs::path& file) {
         WriteText(file, kSettings);
         fs::resize_file(file, 64 * 1024 * 1024 + 1);
       },
       "is larger than 64 MiB"},
      {"no registry export",
       [](const fs::path& file) { WriteText(file, "[HKEY_CURRENT_USER\\Software]\r\n"); },
       "is not a registry export file"},
      {"an unreadable file",
       [](const fs::path& file) {
         WriteText(file, kSettings);
         fs::permissions(file, fs::perms::none);
       },
       "cannot be read (Permission denied)"},
  };
  // What is wrong with the error either use of the settings throws; "" when
  // nothing is.
  const auto errorMismatch = [](const fs::path& file, std::string_view reason) {
    const test::ScopedEnvironment registry("VARDLE_REGISTRY", file.string());
    const auto platform = CreateNativePlatform(0, nullptr);
    for (const auto& use : std::vector<std::function<void()>>{
             [&] { platform->OpenCurrentUserKey("Software\\Kelvane\\Trosset"); },
             [&] { platform->SpecialFolder(kCsidlCookies); }}) {
      const auto error = ErrorOf(use);
      if (!error) return std::string("no error");
      const std::string_view text = error->what();
      if (error->kind() != ErrorKind::Settings || !text.starts_with(file.string() + ": ") ||
          text.find(reason) == std::string_view::npos) {
        return std::string(text);
      }
    }
    return std::string();
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const fs::path file = dir / ("settings" + std::to_string(i) + ".reg");
    cases[i].setUp(file);
    if (IsRoot() && cases[i].reason.starts_with("cannot be read")) {  // root reads it
      EXPECT_EQ(ExitCodeAsUnprivileged(
                    [&] { return errorMismatch(file, cases[i].reason).empty() ? 0 : 1; }),
                0);
    } else {
      EXPECT_EQ(errorMismatch(file, cases[i].reason), "");
    }
  }

  const test::ScopedEnvironment none("VARDLE_REGISTRY", (dir / "no-such.reg").string());
  const auto platform = CreateNativePlatform(0, nullptr);
  EXPECT_EQ(platform->OpenCurrentUserKey("Software\\Kelvane\\Trosset"), nullptr);
  EXPECT_EQ(platform->SpecialFolder(kCsidlCookies), std::nullopt);
}
#endif

// The User Shell Folders values, %NAME% references expanded. Windows: as the
// shell resolves them, from a HKEY_CURRENT_USER of the test's own (the
// prefix's may have been redirected by other tests). POSIX: from the
// settings file; %USERPROFILE% is $HOME there when unset.
TEST_F(ContractTest, SpecialFoldersComeFromTheUserShellFolders) {
  const fs::path& dir = dir_.Path();
  fs::create_directories(dir / "stores" / "Cache");
  fs::create_directories(dir / "home" / "Cookies");
  const test::ScopedEnvironment stores("VARDLE_TEST_STORES", test::PlatformPathOf(dir / "stores"));
#ifdef _WIN32
  const ScratchKey scratch;
  const wchar_t* const folders =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  scratch.SetText(folders, L"Cache", REG_EXPAND_SZ, L"%VARDLE_TEST_STORES%\\Cache");
  scratch.SetText(folders, L"Cookies", REG_SZ, (dir / "home" / "Cookies").wstring());
  scratch.SetText(folders, L"History", REG_SZ, (dir / "not-there").wstring());
  const CurrentUserRedirected redirected(scratch.Get());
  const auto& platform = platform_;
#else
  const fs::path file = dir / "user.reg";
  WriteText(file,
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
            "User Shell Folders]\r\n"
            "\"Cache\"=hex(2):" +
                HexUtf16(u"%VARDLE_TEST_STORES%/Cache") +
                "\r\n"
                "\"Cookies\"=\"%USERPROFILE%/Cookies\"\r\n"
                "\"History\"=\"" +
                (dir / "not-there").string() + "\"\r\n");
  const test::ScopedEnvironment registry("VARDLE_REGISTRY", file.string());
  const test::ScopedEnvironment profile("USERPROFILE", std::nullopt);
  const test::ScopedEnvironment home("HOME", (dir / "home").string());
  const auto platform = CreateNativePlatform(0, nullptr);
#endif
  const auto isFolder = [&](const std::optional<std::string>& found, const fs::path& expected) {
    return found && IsAbsolutePath(*found, platform->Style()) &&
           fs::equivalent(test::PathOfPlatformText(*found), expected);
  };
  EXPECT_TRUE(isFolder(platform->SpecialFolder(kCsidlInternetCache), dir / "stores" / "Cache"));
  EXPECT_TRUE(isFolder(platform->SpecialFolder(kCsidlCookies), dir / "home" / "Cookies"));
  EXPECT_EQ(platform->SpecialFolder(kCsidlHistory), std::nullopt) << "no such folder";
  EXPECT_EQ(platform->SpecialFolder(0x7F), std::nullopt) << "no such folder number";
}

#ifndef _WIN32
// A value that is empty, is not text or names a file is a failed lookup, as
// one naming no folder is.
TEST_F(ContractTest, ASpecialFolderThatIsEmptyNotTextOrAFileFailsSilently) {
  const fs::path& dir = dir_.Path();
  WriteText(dir / "a-file", "x");
  for (const std::string& value : {std::string("\"\""), std::string("dword:00000001"),
                                   "\"" + (dir / "a-file").string() + "\""}) {
    SCOPED_TRACE(value);
    const fs::path file = dir / "user.reg";
    WriteText(file,
              "REGEDIT4\r\n"
              "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
              "User Shell Folders]\r\n"
              "\"Cache\"=" +
                  value + "\r\n");
    const test::ScopedEnvironment registry("VARDLE_REGISTRY", file.string());
    EXPECT_EQ(CreateNativePlatform(0, nullptr)->SpecialFolder(kCsidlInternetCache), std::nullopt);
  }
}
#endif

TEST_F(ContractTest, TheWindowsFolder) {
#ifdef _WIN32
  constexpr int kCsidlWindows = 0x24;
  const auto windows = platform_->WindowsFolder();
  ASSERT_TRUE(windows.has_value());
  EXPECT_TRUE(IsAbsolutePath(*windows, PathStyle::Windows)) << *windows;
  const auto lower = [](std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) {
      return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
  };
  EXPECT_EQ(lower(*windows), lower(platform_->SpecialFolder(kCsidlWindows).value_or("")));
  EXPECT_NE(platform_->OpenFolder(*windows), nullptr);
#else
  const test::ScopedEnvironment home("HOME", "/home/u");
  struct Case {
    std::optional<std::string> windir;
    std::optional<std::string> xdgDataHome;
    std::string expected;
  };
  for (const Case& c : {
           Case{"/srv/windows", "/data", "/srv/windows"},
           Case{"", "/data", "/data/vardle/Windows"},
           Case{std::nullopt, "relative/data", "/home/u/.local/share/vardle/Windows"},
           Case{std::nullopt, std::nullopt, "/home/u/.local/share/vardle/Windows"},
       }) {
    const test::ScopedEnvironment windir("WINDIR", c.windir);
    const test::ScopedEnvironment data("XDG_DATA_HOME", c.xdgDataHome);
    EXPECT_EQ(platform_->WindowsFolder(), c.expected);
  }
#endif
}

// --- process

// The values of a known locale: Windows's for English (United States) on
// this thread, glibc's for the C locale.
TEST_F(ContractTest, TheLocaleValuesOfAKnownLocale) {
#ifdef _WIN32
  const LCID before = GetThreadLocale();
  ASSERT_TRUE(
      SetThreadLocale(MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT)));
  const LocaleValues values = platform_->ReadLocaleValues();
  SetThreadLocale(before);
  const std::vector<std::string> expected = {"M/d/yyyy", "/", ":", "0", "0", "0", "AM", "PM"};
#else
  const test::ScopedEnvironment all("LC_ALL", "C");
  const LocaleValues values = platform_->ReadLocaleValues();
  const std::vector<std::string> expected = {"MM/dd/yy", "/", ":", "1", "1", "0", "AM", "PM"};
#endif
  const std::vector<std::optional<std::string>> read = {
      values.shortDate,       values.dateSeparator,  values.timeSeparator, values.timeFormat,
      values.hourLeadingZero, values.markerPosition, values.morningText,   values.afternoonText};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(read[i], expected[i]) << "value " << i;
  }
  ASSERT_TRUE(values.dayNames && values.abbreviatedDayNames);
  EXPECT_EQ(values.dayNames->front(), "Sunday");
  EXPECT_EQ(values.dayNames->back(), "Saturday");
  EXPECT_EQ((*values.abbreviatedDayNames)[1], "Mon");
  ASSERT_TRUE(values.monthNames && values.abbreviatedMonthNames);
  EXPECT_EQ(values.monthNames->front(), "January");
  EXPECT_EQ(values.abbreviatedMonthNames->back(), "Dec");
}

TEST_F(ContractTest, NowIsTheLocalTimeAndTheCounterIsThere) {
  const auto minutesOf = [](long long year, long long month, long long day, long long hour,
                            long long minute) {
    return (((year * 13 + month) * 32 + day) * 24 + hour) * 60 + minute;
  };
  const auto localMinutes = [&] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return minutesOf(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min);
  };
  const long long before = localMinutes();
  const LocalTime now = platform_->Now();
  const long long after = localMinutes();
  const long long minutes = minutesOf(now.year, now.month, now.day, now.hour, now.minute);
  EXPECT_GE(minutes, before);
  EXPECT_LE(minutes, after);
  EXPECT_TRUE(now.second >= 0 && now.second <= 60) << now.second;
  EXPECT_TRUE(now.millisecond >= 0 && now.millisecond < 1000) << now.millisecond;
  EXPECT_TRUE(platform_->PerformanceCounterLow().has_value());
}

TEST_F(ContractTest, TheOwnPathIsTheSystemsWhateverTheCurrentFolder) {
  const auto own = platform_->ExecutablePath();
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(IsAbsolutePath(*own, platform_->Style())) << *own;
  EXPECT_TRUE(fs::equivalent(test::PathOfPlatformText(*own), testing::internal::GetArgvs().front()))
      << *own;
  const fs::path before = fs::current_path();
  fs::current_path(dir_.Path());
  EXPECT_EQ(platform_->ExecutablePath(), own);
  fs::current_path(before);
}

TEST_F(ContractTest, ArgumentsAndPathStyle) {
#ifdef _WIN32
  EXPECT_EQ(platform_->Style(), PathStyle::Windows);
  const auto arguments = platform_->Arguments();  // from the command line itself
  ASSERT_FALSE(arguments.empty());
  EXPECT_TRUE(
      fs::equivalent(test::PathOfPlatformText(arguments[0]), testing::internal::GetArgvs().front()))
      << arguments[0];
#else
  EXPECT_EQ(platform_->Style(), PathStyle::Posix);
  char program[] = "/opt/vardle/vardle";
  char run[] = "/RUN";
  char* argv[] = {program, run, nullptr};
  EXPECT_EQ(CreateNativePlatform(2, argv)->Arguments(),
            (std::vector<std::string>{"/opt/vardle/vardle", "/RUN"}));
  EXPECT_TRUE(platform_->Arguments().empty());
#endif
}

#ifndef _WIN32
// Without /proc the path the kernel executed is taken, never argv[0].
TEST_F(ContractTest, TheOwnPathWithoutProcIsThePathTheKernelExecuted) {
  if (!CanUseMountNamespaces()) {
    GTEST_SKIP() << "needs root and a mount namespace of its own for a child process";
  }
  const std::string expected = fs::canonical("/proc/self/exe").string();
  const int code = test::ExitCodeInChild([&] {
    if (!EnterPrivateMountNamespace() || ::umount2("/proc", MNT_DETACH) != 0) return 20;
    if (::access("/proc/self/exe", F_OK) == 0) return 21;
    char fake[] = "/somewhere/else";
    char* argv[] = {fake, nullptr};
    const auto own = CreateNativePlatform(1, argv)->ExecutablePath();
    return own == expected ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

TEST_F(ContractTest, AThreadThatCannotBeCreatedIsAThreadError) {
  const int code = ExitCodeAsUnprivileged([] {
    const rlimit none{0, 0};  // no more processes or threads for this user
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) return 10;
    const auto worker = CreateNativePlatform(0, nullptr)->CreateSuspendedThread([] {});
    const auto error = ErrorOf([&] { worker->Start(); });
    if (!error) return 1;
    const bool asSaid = error->kind() == ErrorKind::Thread &&
                        std::string_view(error->what()).starts_with("Thread creation error: ");
    return asSaid ? 0 : 2;
  });
  EXPECT_EQ(code, 0) << "1: no error; 2: another error";
}
#endif

// Windows shows a box as well, which nobody may watch: the line on the
// standard error handle is what the end-to-end tests read.
TEST_F(ContractTest, TheErrorReportIsOneLineOnStandardError) {
#ifdef _WIN32
  const fs::path capture = dir_.Path() / "stderr.txt";
  const HANDLE file = CreateFileW(capture.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE previous = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, file);
  platform_->ReportError(ErrorKind::InOut, std::string(kDiskFullText));
  SetStdHandle(STD_ERROR_HANDLE, previous);
  CloseHandle(file);
  EXPECT_EQ(ReadText(capture), "Application Error: InOutError: Disk full\r\n");
#else
  testing::internal::CaptureStderr();
  platform_->ReportError(ErrorKind::InOut, std::string(kDiskFullText));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Application Error: InOutError: Disk full\n");
#endif
}

// --- in use when unsure

#ifndef _WIN32
// While the probe holds its lease, another process's open breaks it and the
// kernel signals the probing process: that must not end it.
TEST_F(ContractTest, ALeaseBrokenByAnotherProcessDoesNotEndTheProbe) {
  const fs::path file = dir_.Path() / "index.dat";
  WriteText(file, "store");
  const auto busyFor = [](std::chrono::milliseconds span, const auto& work) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) work();
  };
  std::fflush(nullptr);
  const pid_t opener = ::fork();
  ASSERT_GE(opener, 0);
  if (opener == 0) {
    busyFor(std::chrono::milliseconds(300), [&] { ::close(::open(file.c_str(), O_RDONLY)); });
    ::_exit(0);
  }
  const int code = test::ExitCodeInChild([&] {
    const auto folder = CreateNativePlatform(0, nullptr)->OpenFolder(dir_.Path().string());
    busyFor(std::chrono::milliseconds(300), [&] { folder->ClaimFile("index.dat", std::nullopt); });
    return 0;
  });
  int status = 0;
  ::waitpid(opener, &status, 0);
  EXPECT_EQ(code, 0) << "the probing process was ended by a signal";
}

// The probe as user nobody: no lease on root's file, and root's processes
// cannot be looked through, so the file is in use whether or not a root
// process holds it.
TEST_F(ContractTest, AFileIsInUseWhenTheProbeCannotSeeEveryProcess) {
  if (!IsRoot()) GTEST_SKIP() << "needs root: a root-owned file probed by user nobody";
  const fs::path file = dir_.Path() / "index.dat";
  WriteText(file, "store");
  const auto statusAsNobody = [&] {
    return ExitCodeAsUnprivileged([&] {
      const auto folder = CreateNativePlatform(0, nullptr)->OpenFolder(dir_.Path().string());
      if (!folder) return 11;
      return static_cast<int>(folder->ClaimFile("index.dat", std::nullopt).status);
    });
  };
  EXPECT_EQ(statusAsNobody(), static_cast<int>(ClaimStatus::InUse));
  {
    const test::HeldOpenFile held(file);
    EXPECT_EQ(statusAsNobody(), static_cast<int>(ClaimStatus::InUse));
  }
  EXPECT_EQ(OpenDir()->ClaimFile("index.dat", std::nullopt).status, ClaimStatus::Claimed);
}
#endif

// --- Windows names

#ifdef _WIN32
// Through the ANSI calls "x＼..＼..＼Victim" would reach the Victim two folders
// up, and "AĀb" the file "AAb" beside it. Listed, claimed, written, renamed
// and deleted, each reaches only its own file.
TEST_F(ContractTest, NamesTheAnsiCallsWouldBestFitReachOnlyTheirOwnFiles) {
  const std::string escape = "x\uFF3C..\uFF3C..\uFF3CVictim";
  const std::string macron = "A\u0100b";
  const fs::path& dir = dir_.Path();
  const fs::path store = dir / "a" / "store";
  fs::create_directories(store);
  for (const fs::path& kept : {dir / "Victim", dir / "a" / "AAb", store / "Victim"}) {
    WriteText(kept, "keep");
  }
  for (const std::string& name : {escape, macron}) {
    WriteText(store / test::PathOfPlatformText(name), std::string(5000, 'x'));
  }
  const auto folder = Open(store);
  ASSERT_NE(folder, nullptr);
  const auto entries = Listing(*folder);
  std::vector<std::string> names;
  for (const auto& [name, entry] : entries) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", macron, "Victim", escape}))
      << "exactly as the file system spells them";

  for (const std::string& name : {escape, macron}) {
    SCOPED_TRACE(name);
    Claim claim = folder->ClaimFile(name, entries.at(name).identity);
    ASSERT_EQ(claim.status, ClaimStatus::Claimed);
    {
      const auto writable = claim.file->OpenForWriting();
      ASSERT_NE(writable, nullptr);
      EXPECT_TRUE(writable->WriteBlockRepeatedly(Bytes(1000, 0), 5));
      EXPECT_TRUE(writable->Flush());
    }
    EXPECT_TRUE(claim.file->Rename("ZZZZZZZZ.ZZZ"));
    EXPECT_TRUE(claim.file->Delete());
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(store), fs::directory_iterator()), 1);
  for (const fs::path& kept : {dir / "Victim", dir / "a" / "AAb", store / "Victim"}) {
    EXPECT_EQ(ReadText(kept), "keep") << kept;
  }
}

// Every call takes a "\\?\" path or a handle: MAX_PATH limits none of them.
TEST_F(ContractTest, PathsLongerThanMaxPathWorkLikeAnyOther) {
  std::wstring deep = L"\\\\?\\" + dir_.Path().wstring();
  for (int level = 0; level < 12; ++level) {
    deep += L"\\folder-of-twenty-four-ch";
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
  }
  ASSERT_GT(deep.size(), 300u);
  { std::ofstream(fs::path(deep + L"\\index.dat"), std::ios::binary) << "content"; }
  const auto folder = platform_->OpenFolder(test::PlatformPathOf(fs::path(deep.substr(4))));
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(folder->LiesWithin(*OpenDir()));

  {
    Claim claim = ClaimListed(*folder, "index.dat");
    ASSERT_EQ(claim.status, ClaimStatus::Claimed);
    EXPECT_NE(claim.file->OpenForWriting(), nullptr);
    EXPECT_TRUE(claim.file->Rename("ZZZZZZZZ.ZZZ"));
    EXPECT_TRUE(claim.file->Delete());
  }
  auto log = folder->CreateLog("vardle.log");
  log->WriteLine("deep");
  log->Close();
  const auto entries = Listing(*folder);
  EXPECT_EQ(entries.count("vardle.log"), 1u);
  EXPECT_EQ(entries.count("index.dat") + entries.count("ZZZZZZZZ.ZZZ"), 0u);
}
#endif

}  // namespace
}  // namespace vardle::platform
