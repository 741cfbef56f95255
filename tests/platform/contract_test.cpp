// The contract every backend keeps, written once against the Platform
// interface (CreateNativePlatform): natively for the POSIX backend, under
// Wine for the Win32 one. Files are set up with std::filesystem. What only
// one system can set up (FIFOs, leases, /proc, mounts, another user) is
// POSIX-only; a difference between the backends is an #if inside the case.
//
//   folders            opening, listing, subfolders, LiesWithin, held open
//   claims             every ClaimStatus; rename, delete, reset, writing
//   the run log        CreateLog and LogFile
//   settings           registry, special folders, the Windows folder
//   process            locale, own path, error report, limits
//   in use when unsure the probe where it cannot see every process
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#endif

#include "platform/platform.h"
#include "test_support.h"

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
    return platform_->OpenFolder(path.string());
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
  fs::create_directories(dir_.Path() / "real" / "inner");
  fs::create_directory_symlink(dir_.Path() / "real", dir_.Path() / "link");
  WriteText(dir_.Path() / "file", "x");

  for (const std::string& refused :
       {std::string("relative"), std::string(""), (dir_.Path() / "missing").string(),
        (dir_.Path() / "file").string()}) {
    EXPECT_EQ(platform_->OpenFolder(refused), nullptr) << refused;
  }
  const auto inner = Open(dir_.Path() / "real" / "inner");
  ASSERT_NE(inner, nullptr);
  const auto throughLink = Open(dir_.Path() / "link" / "inner");
  ASSERT_NE(throughLink, nullptr);
  EXPECT_EQ(throughLink->Identity(), inner->Identity());
  EXPECT_NE(inner->Identity(), OpenDir()->Identity());
}

TEST_F(ContractTest, ListingTellsKindsAndIdentities) {
  const fs::path& dir = dir_.Path();
  WriteText(dir / "file", "x");
  fs::create_hard_link(dir / "file", dir / "hard");
  fs::create_directory(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "folder-link");
  fs::create_symlink(dir / "file", dir / "file-link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
#endif
  struct Kind {
    const char* name;
    bool isFolder;
    bool isLink;
  };
  const std::vector<Kind> kinds = {
      {".", true, false},         {"..", true, false},       {"file", false, false},
      {"hard", false, false},     {"folder", true, false},   {"folder-link", true, true},
      {"file-link", false, true}, {"dangling", false, true},
#ifndef _WIN32
      {"fifo", false, false},
#endif
  };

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
  EXPECT_NE(entries.at("file-link").identity, entries.at("file").identity);  // the link's own
  EXPECT_NE(entries.at("folder").identity, entries.at("file").identity);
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

// Between listing and opening, another process may put anything under the
// subfolder's name: only the folder listed is opened.
TEST_F(ContractTest, ASubfolderIsTheOneListedOrNothing) {
  struct Swap {
    const char* what;
    std::function<void(const fs::path& sub)> change;
    bool opens;
  };
  const fs::path elsewhere = dir_.Path() / "elsewhere";
  fs::create_directory(elsewhere);
  const std::vector<Swap> swaps = {
      {"nothing changed", [](const fs::path&) {}, true},
      {"a link to another folder",
       [&](const fs::path& sub) {
         fs::rename(sub, sub.string() + ".old");
         fs::create_directory_symlink(elsewhere, sub);
       },
       false},
      {"another folder",
       [](const fs::path& sub) {
         fs::rename(sub, sub.string() + ".old");
         fs::create_directory(sub);
       },
       false},
      {"a file",
       [](const fs::path& sub) {
         fs::rename(sub, sub.string() + ".old");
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
}

TEST_F(ContractTest, LiesWithinFollowsTheFoldersAsTheyStand) {
  const fs::path& dir = dir_.Path();
  fs::create_directories(dir / "root" / "sub" / "deeper");
  fs::create_directory(dir / "outside");
  fs::create_directory_symlink(dir / "root" / "sub", dir / "root" / "in-link");
  fs::create_directory_symlink(dir / "outside", dir / "root" / "out-link");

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

  // A link to a folder is followed; where it leads decides.
  const auto inLink = root->OpenSubfolder(entries.at("in-link"));
  ASSERT_NE(inLink, nullptr);
  EXPECT_EQ(inLink->Identity(), sub->Identity());
  EXPECT_TRUE(inLink->LiesWithin(*root));
  const auto outLink = root->OpenSubfolder(entries.at("out-link"));
  ASSERT_NE(outLink, nullptr);
  EXPECT_FALSE(outLink->LiesWithin(*root));

  fs::rename(dir / "root" / "sub" / "deeper", dir / "outside" / "deeper");
  EXPECT_FALSE(deeper->LiesWithin(*root));
  EXPECT_TRUE(deeper->LiesWithin(*outside));
}

// The folder held open is where everything happens, whatever its path names
// meanwhile: here the path comes to lead to another folder.
TEST_F(ContractTest, AFolderHeldOpenStaysTheFolderWhenItsPathIsSwapped) {
  const fs::path& dir = dir_.Path();
  fs::create_directories(dir / "store");
  fs::create_directories(dir / "victim");
  WriteText(dir / "store" / "index.dat", "store");
  WriteText(dir / "victim" / "index.dat", "victim");
  WriteText(dir / "victim" / "target", "target");
  fs::create_symlink(dir / "victim" / "target", dir / "victim" / "link");
  const auto folder = Open(dir / "store");
  ASSERT_NE(folder, nullptr);
  const auto entry = ListedEntry(*folder, "index.dat");
  ASSERT_TRUE(entry.has_value());

  fs::rename(dir / "store", dir / "store.old");
  fs::create_directory_symlink(dir / "victim", dir / "store");

  auto claim = folder->ClaimFile("index.dat", entry->identity);
  ASSERT_EQ(claim.status, ClaimStatus::Claimed);
  EXPECT_TRUE(claim.file->Delete());
  EXPECT_FALSE(Exists(dir / "store.old" / "index.dat"));
  EXPECT_EQ(ReadText(dir / "victim" / "index.dat"), "victim");

  auto log = folder->CreateLog("vardle.log");
  log->WriteLine("line");
  log->Close();
  EXPECT_EQ(ReadText(dir / "store.old" / "vardle.log"), "line\r\n");
  EXPECT_FALSE(Exists(dir / "victim" / "vardle.log"));

  EXPECT_FALSE(folder->RemoveLink("link"));  // there is none in the held folder
  EXPECT_TRUE(Exists(dir / "victim" / "link"));
}

TEST_F(ContractTest, RemoveLinkRemovesOnlyLinksToFiles) {
  const fs::path& dir = dir_.Path();
  WriteText(dir / "target", "target");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "target", dir / "file-link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_directory_symlink(dir / "folder", dir / "folder-link");
  fs::create_directory(dir / "folder" / "inner");
  const auto folder = OpenDir();

  EXPECT_TRUE(folder->RemoveLink("file-link"));
  EXPECT_TRUE(folder->RemoveLink("dangling"));
  for (const std::string& kept :
       {std::string("folder-link"), std::string("target"), std::string("folder"),
        std::string("missing"), "folder-link" + Separator() + "inner"}) {
    EXPECT_FALSE(folder->RemoveLink(kept)) << kept;
  }
  EXPECT_FALSE(Exists(dir / "file-link"));
  EXPECT_FALSE(Exists(dir / "dangling"));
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
  const fs::path victim = dir_.Path() / "victim";
  const fs::path victimFolder = dir_.Path() / "victim-folder";
  WriteText(victim, "victim");
  fs::create_directory(victimFolder);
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
  const std::vector<Case> cases = {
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
      {"a link to a folder",
       [&](const fs::path& target) { fs::create_directory_symlink(victimFolder, target); },
       unchanged, ClaimStatus::InUse},
      {"a link to a file", [&](const fs::path& target) { fs::create_symlink(victim, target); },
       unchanged, ClaimStatus::Link},
      {"a dangling link",
       [&](const fs::path& target) { fs::create_symlink(victim.string() + ".none", target); },
       unchanged, ClaimStatus::Link},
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
         fs::create_symlink(victim, target);
         return Keep();
       },
       ClaimStatus::Replaced},
      {"a file another process holds open", file,
       [](const fs::path& target) { return Keep(std::make_shared<test::HeldOpenFile>(target)); },
       ClaimStatus::InUse},
      {"a file this process holds open", file,
       [](const fs::path& target) { return Keep(std::make_shared<std::ifstream>(target)); },
       ClaimStatus::InUse},
#ifndef _WIN32
      {"a FIFO", [](const fs::path& target) { ::mkfifo(target.c_str(), 0600); }, unchanged,
       ClaimStatus::InUse},
      {"a FIFO put in the file's place", file,
       [&](const fs::path& target) {
         movedAway(target);
         ::mkfifo(target.c_str(), 0600);
         return Keep();
       },
       ClaimStatus::InUse},
#endif
  };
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
  EXPECT_EQ(ReadText(victim), "victim");
}

TEST_F(ContractTest, AClaimReachesNoFurtherThanItsFolder) {
  fs::create_directory(dir_.Path() / "sub");
  WriteText(dir_.Path() / "sub" / "index.dat", "store");
  const auto folder = OpenDir();
  for (const std::string& name :
       {"sub" + Separator() + "index.dat", std::string(".."), std::string("."), std::string("")}) {
    EXPECT_EQ(folder->ClaimFile(name, std::nullopt).status, ClaimStatus::InUse) << name;
  }
}

TEST_F(ContractTest, ARenameNeverReplacesAndTheFileKeepsItsNewName) {
  const fs::path& dir = dir_.Path();
  WriteText(dir / "a.dat", "a");
  WriteText(dir / "b.dat", "b");
  fs::create_directory(dir / "sub");
  const auto folder = OpenDir();
  auto claim = ClaimListed(*folder, "a.dat");
  ASSERT_EQ(claim.status, ClaimStatus::Claimed);

  EXPECT_FALSE(claim.file->Rename("b.dat"));
  EXPECT_FALSE(claim.file->Rename("sub" + Separator() + "a.dat"));
  EXPECT_EQ(ReadText(dir / "a.dat"), "a");
  EXPECT_EQ(ReadText(dir / "b.dat"), "b");
  EXPECT_FALSE(Exists(dir / "sub" / "a.dat"));

  EXPECT_TRUE(claim.file->Rename("c.dat"));
  EXPECT_FALSE(Exists(dir / "a.dat"));
  EXPECT_EQ(ReadText(dir / "c.dat"), "a");
  EXPECT_TRUE(claim.file->Rename("d.dat"));
  EXPECT_EQ(ReadText(dir / "d.dat"), "a");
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

  std::error_code moved;
  fs::rename(dir / "a.dat", dir / "moved.dat", moved);
#ifdef _WIN32
  EXPECT_TRUE(moved) << "the claim, shared with no one, keeps its name";
#else
  ASSERT_FALSE(moved);
  WriteText(dir / "a.dat", "newcomer");
  EXPECT_FALSE(claim.file->Rename("c.dat"));
  EXPECT_FALSE(Exists(dir / "c.dat"));
  EXPECT_FALSE(claim.file->Delete());
  EXPECT_EQ(ReadText(dir / "a.dat"), "newcomer");
  EXPECT_EQ(ReadText(dir / "moved.dat"), "claimed");
#endif
}

TEST_F(ContractTest, AReadOnlyFileIsDeletedOnlyOnceReset) {
  const fs::path file = dir_.Path() / "index.dat";
  WriteText(file, "store");
  test::SetReadOnly(file, true);
  const auto folder = OpenDir();
  {
    auto claim = ClaimListed(*folder, "index.dat");
    ASSERT_EQ(claim.status, ClaimStatus::Claimed);
    EXPECT_EQ(claim.file->OpenForWriting(), nullptr);
    EXPECT_FALSE(claim.file->Delete());
  }
  EXPECT_EQ(ReadText(file), "store");
  EXPECT_TRUE(test::IsReadOnly(file));

  auto claim = ClaimListed(*folder, "index.dat");
  ASSERT_EQ(claim.status, ClaimStatus::Claimed);
  EXPECT_TRUE(claim.file->ResetAttributes());
  EXPECT_FALSE(test::IsReadOnly(file));
  auto writable = claim.file->OpenForWriting();
  ASSERT_NE(writable, nullptr);
  EXPECT_TRUE(writable->Write(BytesOf("STORE")));
  EXPECT_TRUE(writable->Flush());
  writable.reset();
  EXPECT_EQ(ReadText(file), "STORE");
  EXPECT_TRUE(claim.file->Delete());
  EXPECT_FALSE(Exists(file));
}

#ifndef _WIN32
// A file that cannot be opened for writing is claimed for reading, and
// opened again for writing after the reset: only if its name still leads to
// it. Root opens any file for writing, so the check runs as another user.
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

// A file with another name is claimed (nobody holds it) but never written or
// reset: the other name would change too.
TEST_F(ContractTest, AFileWithAnotherNameIsNeverWrittenOrReset) {
  const fs::path& dir = dir_.Path();
  WriteText(dir / "index.dat", "shared");
  fs::create_hard_link(dir / "index.dat", dir / "elsewhere.dat");
  test::SetReadOnly(dir / "index.dat", true);
  const auto folder = OpenDir();
  auto claim = ClaimListed(*folder, "index.dat");
  ASSERT_EQ(claim.status, ClaimStatus::Claimed);
  EXPECT_FALSE(claim.file->ResetAttributes());
  EXPECT_EQ(claim.file->OpenForWriting(), nullptr);
  EXPECT_TRUE(test::IsReadOnly(dir / "elsewhere.dat"));
  EXPECT_EQ(ReadText(dir / "elsewhere.dat"), "shared");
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
    if (claim.file->OpenForWriting() != nullptr) return 2;
    if (claim.file->ResetAttributes()) return 3;
    const auto error = ErrorOf([&] { folder->CreateLog("index.dat"); });
    if (!error || error->what() != kAccessDeniedText) return 4;
    const auto sub = folder->OpenSubfolder(*ListedEntry(*folder, "sub"));
    if (!sub || !sub->LiesWithin(*folder)) return 5;
    return 0;
  });
  EXPECT_EQ(code, 0) << "1: not claimed; 2: opened for writing; 3: reset; 4: the log; "
                        "5: the mounted folder";
  EXPECT_EQ(ReadText(dir / "index.dat"), "covered");
  EXPECT_EQ(ReadText(dir / "mounted.dat"), "mounted");
}
#endif

// --- writing in place

class WritableFileTest : public ContractTest {
 protected:
  // `content` in a file claimed and opened for writing.
  std::unique_ptr<WritableFile> Writable(const std::string& content) {
    WriteText(Path(), content);
    folder_ = OpenDir();
    auto claim = ClaimListed(*folder_, "index.dat");
    if (claim.status != ClaimStatus::Claimed) return nullptr;
    claimed_ = std::move(claim.file);
    return claimed_->OpenForWriting();
  }
  fs::path Path() const { return dir_.Path() / "index.dat"; }

  std::unique_ptr<Folder> folder_;
  std::unique_ptr<ClaimedFile> claimed_;
};

TEST_F(WritableFileTest, RepeatedBlocksLandExactlyAndNothingIsTruncated) {
  constexpr std::uint64_t kTimes = 2 * 1024 + 3;  // above Linux's IOV_MAX of 1024
  constexpr std::size_t kTail = 904;
  constexpr std::size_t kUntouched = 5000;
  const Bytes block = PatternBlock(4096);
  auto writable = Writable(std::string(kTimes * 4096 + kTail + kUntouched, 'x'));
  ASSERT_NE(writable, nullptr);
  ASSERT_TRUE(writable->SeekTo(0));
  ASSERT_TRUE(writable->WriteBlockRepeatedly(block, kTimes));
  ASSERT_TRUE(writable->Write(std::span(block).first(kTail)));
  ASSERT_TRUE(writable->WriteBlockRepeatedly(block, 0));
  ASSERT_TRUE(writable->Flush());
  writable.reset();
  const std::string content = ReadText(Path());
  ASSERT_EQ(content.size(), kTimes * 4096 + kTail + kUntouched);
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
  const std::string content = ReadText(Path());
  ASSERT_EQ(content.size(), 10000u);
  EXPECT_EQ(content.substr(0, 5), "start");
  EXPECT_EQ(content.substr(5999, 8), "xabababx");
}

TEST_F(WritableFileTest, AllocatedRangesLeaveOutTheHoles) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const Bytes data = PatternBlock(4096);
  {
    std::ofstream out(Path(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), 4096);
    out.seekp(static_cast<std::streamoff>(kMiB));
    out.write(reinterpret_cast<const char*>(data.data()), 4096);
  }
  fs::resize_file(Path(), 3 * kMiB);
  folder_ = OpenDir();
  auto claim = ClaimListed(*folder_, "index.dat");
  ASSERT_EQ(claim.status, ClaimStatus::Claimed);
  auto writable = claim.file->OpenForWriting();
  ASSERT_NE(writable, nullptr);
  const auto ranges = writable->AllocatedRanges(3 * kMiB);
#ifdef _WIN32
  if (!ranges) return;  // not a sparse file to Windows: written whole
#endif
  ASSERT_TRUE(ranges.has_value());
  EXPECT_EQ(*ranges, (std::vector<ByteRange>{{0, 4096}, {kMiB, 4096}}));
  EXPECT_EQ(writable->AllocatedRanges(6000), (std::vector<ByteRange>{{0, 4096}}));
  EXPECT_EQ(writable->AllocatedRanges(0), std::vector<ByteRange>{});

  fs::resize_file(Path(), 0);
  fs::resize_file(Path(), 2 * kMiB);
  EXPECT_EQ(writable->AllocatedRanges(2 * kMiB), std::vector<ByteRange>{});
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

TEST_F(ContractTest, TheLogReplacesAnOldOneAndWritesThroughAtOnce) {
  const fs::path path = dir_.Path() / "vardle.log";
  WriteText(path, "an older run's much longer log");
  auto log = OpenDir()->CreateLog("vardle.log");
  EXPECT_EQ(ReadText(path), "");
  log->WriteLine("first");
  EXPECT_EQ(ReadText(path), "first\r\n");
  log->WriteLine("");
  log->Close();
  EXPECT_EQ(ReadText(path), "first\r\n\r\n");
}

TEST_F(ContractTest, TheLogIsNeverThroughALinkOrOverAnotherFile) {
  const fs::path& dir = dir_.Path();
  const fs::path precious = dir / "precious";
  struct Case {
    const char* what;
    std::function<void(const fs::path& log)> setUp;
  };
  const std::vector<Case> cases = {
      {"a link to a file", [&](const fs::path& log) { fs::create_symlink(precious, log); }},
      {"a dangling link", [&](const fs::path& log) { fs::create_symlink(dir / "nowhere", log); }},
      {"a read-only file",
       [](const fs::path& log) {
         WriteText(log, "old");
         test::SetReadOnly(log, true);
       }},
      {"a second name of another file",
       [&](const fs::path& log) { fs::create_hard_link(precious, log); }},
      {"a folder", [](const fs::path& log) { fs::create_directory(log); }},
  };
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
    EXPECT_EQ(error->what(), kAccessDeniedText);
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
  first->WriteLine("still mine");
  first->Close();
  EXPECT_EQ(ReadText(dir_.Path() / "vardle.log"), "first run\r\nstill mine\r\n");
  auto third = folder->CreateLog("vardle.log");  // free again
  EXPECT_EQ(ReadText(dir_.Path() / "vardle.log"), "");
}

TEST_F(ContractTest, ALogNameReachesNoFurtherThanItsFolder) {
  fs::create_directory(dir_.Path() / "sub");
  const auto error = ErrorOf([&] { OpenDir()->CreateLog("sub" + Separator() + "vardle.log"); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind(), ErrorKind::InOut);
  EXPECT_FALSE(Exists(dir_.Path() / "sub" / "vardle.log"));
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

// A FIFO is never opened in a way that waits for a reader.
TEST_F(ContractTest, AFifoIsNeverTheLog) {
  ASSERT_EQ(::mkfifo((dir_.Path() / "vardle.log").c_str(), 0600), 0);
  const auto error = ErrorOf([&] { OpenDir()->CreateLog("vardle.log"); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind(), ErrorKind::InOut);
}
#endif

// --- settings

#ifndef _WIN32
constexpr std::string_view kSettings =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Kelvane\\Trosset]\r\n"
    "\"SecureDeleteAlgorithm\"=dword:00000103\r\n"
    "\"DelVARDLECache\"=\"1\"\r\n";

TEST_F(ContractTest, TheSettingsFileIsTheRegistryReadAtFirstUse) {
  const fs::path file = dir_.Path() / "settings.reg";
  const test::ScopedEnvironment registry("VARDLE_REGISTRY", file.string());
  const auto platform = CreateNativePlatform(0, nullptr);
  WriteText(file, kSettings);  // after start-up, before the first key is opened

  const auto key = platform->OpenCurrentUserKey("Software\\Kelvane\\Trosset\\");
  ASSERT_NE(key, nullptr);
  const auto info = key->QueryValueInfo("SecureDeleteAlgorithm");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->type, kRegDword);
  EXPECT_EQ(info->size, 4u);
  EXPECT_EQ(key->ReadValueData("securedeletealgorithm"), (Bytes{0x03, 0x01, 0, 0}));
  EXPECT_EQ(key->QueryValueInfo("DelVARDLECache")->type, kRegSz);
  EXPECT_EQ(key->ReadValueData("DelVARDLECache"), (Bytes{'1', 0}));
  EXPECT_FALSE(key->QueryValueInfo("DelVARDLEHistory").has_value());
  EXPECT_FALSE(key->ReadValueData("DelVARDLEHistory").has_value());
  EXPECT_EQ(platform->OpenCurrentUserKey("Software\\Kelvane\\Other"), nullptr);

  WriteText(file, "REGEDIT4\r\n");  // read once: the first reading stands
  EXPECT_NE(platform->OpenCurrentUserKey("Software\\Kelvane\\Trosset"), nullptr);
}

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
      {"a FIFO", [](const fs::path& file) { ::mkfifo(file.c_str(), 0600); },
       "is not a regular file"},
      {"a dangling link", [&](const fs::path& file) { fs::create_symlink(dir / "nowhere", file); },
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

// UTF-16LE hex bytes of `text` and its zero, as regedit writes a hex(2) value.
std::string HexUtf16(const std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : text + '\0') {
    const auto byte = static_cast<unsigned char>(c);
    hex += {kDigits[byte >> 4], kDigits[byte & 0xF], ',', '0', '0', ','};
  }
  hex.pop_back();
  return hex;
}

TEST_F(ContractTest, SpecialFoldersComeFromTheUserShellFolders) {
  const fs::path& dir = dir_.Path();
  fs::create_directories(dir / "stores" / "Cache");
  fs::create_directories(dir / "home" / "Cookies");
  const fs::path file = dir / "user.reg";
  WriteText(file,
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
            "User Shell Folders]\r\n"
            "\"Cache\"=hex(2):" +
                HexUtf16("%VARDLE_TEST_STORES%/Cache") +
                "\r\n"
                "\"Cookies\"=\"%USERPROFILE%/Cookies\"\r\n"
                "\"History\"=dword:00000001\r\n");
  const test::ScopedEnvironment registry("VARDLE_REGISTRY", file.string());
  const test::ScopedEnvironment stores("VARDLE_TEST_STORES", (dir / "stores").string());
  const test::ScopedEnvironment profile("USERPROFILE", std::nullopt);
  const test::ScopedEnvironment home("HOME", (dir / "home").string());
  const auto platform = CreateNativePlatform(0, nullptr);
  EXPECT_EQ(platform->SpecialFolder(kCsidlInternetCache), (dir / "stores" / "Cache").string());
  EXPECT_EQ(platform->SpecialFolder(kCsidlCookies), (dir / "home" / "Cookies").string());
  EXPECT_EQ(platform->SpecialFolder(kCsidlHistory), std::nullopt);  // not text
  EXPECT_EQ(platform->SpecialFolder(0x1A), std::nullopt);
}

TEST_F(ContractTest, ASpecialFolderThatIsEmptyMissingOrNoFolderFailsSilently) {
  const fs::path& dir = dir_.Path();
  WriteText(dir / "a-file", "x");
  const fs::path file = dir / "user.reg";
  WriteText(file,
            "REGEDIT4\r\n"
            "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
            "User Shell Folders]\r\n"
            "\"Cache\"=\"\"\r\n"
            "\"Cookies\"=\"" +
                (dir / "not-there").string() +
                "\"\r\n"
                "\"History\"=\"" +
                (dir / "a-file").string() + "\"\r\n");
  const test::ScopedEnvironment registry("VARDLE_REGISTRY", file.string());
  const auto platform = CreateNativePlatform(0, nullptr);
  for (const int csidl : {kCsidlInternetCache, kCsidlCookies, kCsidlHistory}) {
    EXPECT_EQ(platform->SpecialFolder(csidl), std::nullopt) << csidl;
  }
}
#endif

TEST_F(ContractTest, TheWindowsFolder) {
#ifdef _WIN32
  const auto folder = platform_->WindowsFolder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(IsAbsolutePath(*folder, PathStyle::Windows)) << *folder;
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

#ifndef _WIN32
TEST_F(ContractTest, TheCLocaleGivesA24HourClockAndEnglishNames) {
  const test::ScopedEnvironment all("LC_ALL", "C");
  const LocaleValues values = platform_->ReadLocaleValues();
  EXPECT_EQ(values.shortDate, "MM/dd/yy");
  EXPECT_EQ(values.dateSeparator, "/");
  EXPECT_EQ(values.timeSeparator, ":");
  EXPECT_EQ(values.timeFormat, "1");
  EXPECT_EQ(values.hourLeadingZero, "1");
  EXPECT_EQ(values.markerPosition, "0");
  EXPECT_EQ(values.morningText, "AM");
  EXPECT_EQ(values.afternoonText, "PM");
  ASSERT_TRUE(values.dayNames && values.abbreviatedDayNames);
  EXPECT_EQ(values.dayNames->front(), "Sunday");
  EXPECT_EQ(values.abbreviatedDayNames->back(), "Sat");
  ASSERT_TRUE(values.monthNames && values.abbreviatedMonthNames);
  EXPECT_EQ(values.monthNames->front(), "January");
  EXPECT_EQ(values.abbreviatedMonthNames->back(), "Dec");
}
#endif

TEST_F(ContractTest, TheOwnPathIsTheSystemsWhateverTheCurrentFolder) {
  const auto own = platform_->ExecutablePath();
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(IsAbsolutePath(*own, platform_->Style())) << *own;
  EXPECT_TRUE(fs::equivalent(*own, testing::internal::GetArgvs().front())) << *own;
  const fs::path before = fs::current_path();
  fs::current_path(dir_.Path());
  EXPECT_EQ(platform_->ExecutablePath(), own);
  fs::current_path(before);
}

TEST_F(ContractTest, ArgumentsAndPathStyle) {
#ifdef _WIN32
  EXPECT_EQ(platform_->Style(), PathStyle::Windows);
  EXPECT_FALSE(platform_->Arguments().empty());  // from the command line itself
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
#endif

#ifndef _WIN32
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

TEST_F(ContractTest, TheErrorReportIsOneLineOnStandardError) {
  testing::internal::CaptureStderr();
  platform_->ReportError(ErrorKind::InOut, "Disk full");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Application Error: InOutError: Disk full\n");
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

}  // namespace
}  // namespace vardle::platform
