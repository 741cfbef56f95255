// The store search and folder resolution under scripted folder trees and
// registry values: what a real file system cannot give on demand (a fixed
// enumeration order, a tree deeper than any path limit, unreadable values).
#include "cleaning/browser_stores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "cleaning_test_platform.h"

namespace vardle::cleaning {
namespace {

using platform::DirEntry;
using platform::kAttributeDirectory;
using test_doubles::DelegatingPlatform;
using test_doubles::FakeKey;
using test_doubles::FakeValue;
using Values = std::map<std::string, FakeValue>;

// An in-memory folder tree below the root folder "R". Entries keep the order
// they were added in; a link is an entry that names another folder's node.
class TreePlatform : public DelegatingPlatform {
 public:
  static constexpr int kRoot = 0;

  TreePlatform() : folders_(1) {}

  int AddFolder(int parent, const std::string& name) {
    folders_.emplace_back();
    const int node = static_cast<int>(folders_.size()) - 1;
    folders_[parent].push_back({name, node});
    return node;
  }
  void AddFile(int parent, const std::string& name) { folders_[parent].push_back({name, -1}); }
  void AddLink(int parent, const std::string& name, int target) {
    folders_[parent].push_back({name, target});
  }

  // The path of "R" followed by `names`, in the platform's spelling.
  std::string PathOf(std::initializer_list<std::string> names) const {
    std::string path = "R";
    for (const std::string& name : names) path += PathSeparator() + name;
    return path;
  }

  bool SearchFolder(const std::string& folder, platform::SearchFilter,
                    const std::function<void(const DirEntry&)>& onEntry) override {
    if (recordSearches) searched.push_back(folder);
    const int node = Resolve(folder);
    if (node < 0) return false;
    onEntry({".", kAttributeDirectory, 0, false});
    onEntry({"..", kAttributeDirectory, 0, false});
    for (const Child& child : folders_[node]) {
      onEntry({child.name, child.node >= 0 ? kAttributeDirectory : 0u, 0, false});
    }
    return true;
  }

  std::optional<platform::FileIdentity> IdentityOf(const std::string& path) override {
    const int node = Resolve(path);
    if (node < 0) return std::nullopt;
    return platform::FileIdentity{1, static_cast<std::uint64_t>(node)};
  }

  bool recordSearches = true;
  std::vector<std::string> searched;

 private:
  struct Child {
    std::string name;
    int node;  // -1 for a file
  };

  // Paths are resolved from their parent's, which the search always met
  // first, so even a path 10,000 folders deep costs one lookup. Known paths
  // are kept by their hash only: all of them together would take 100 MB.
  int Resolve(std::string_view path) {
    while (path.size() > 1 && path.back() == PathSeparator()) path.remove_suffix(1);
    if (path == "R") return kRoot;
    const std::size_t hash = std::hash<std::string_view>{}(path);
    if (const auto known = resolved_.find(hash); known != resolved_.end()) return known->second;
    const std::size_t split = path.rfind(PathSeparator());
    if (split == std::string_view::npos) return -1;
    const int parent = Resolve(path.substr(0, split));
    if (parent < 0) return -1;
    const std::string_view name = path.substr(split + 1);
    const auto& children = folders_[parent];
    const auto child = std::find_if(children.begin(), children.end(),
                                    [&](const Child& c) { return c.node >= 0 && c.name == name; });
    const int node = child == children.end() ? -1 : child->node;
    resolved_.emplace(hash, node);
    return node;
  }

  std::unordered_map<std::size_t, int> resolved_;
  std::vector<std::vector<Child>> folders_;
};

std::vector<std::string> Search(platform::Platform& platform, const std::string& folder) {
  std::vector<std::string> found;
  EXPECT_TRUE(FindStoreIndexFiles(platform, folder, found));
  return found;
}

TEST(FindStoreIndexFiles, OwnFileFirstThenSubfoldersDepthFirstInEnumerationOrder) {
  TreePlatform tree;
  const int zeta = tree.AddFolder(TreePlatform::kRoot, "zeta");
  tree.AddFile(TreePlatform::kRoot, "index.dat");
  const int alpha = tree.AddFolder(TreePlatform::kRoot, "alpha");
  tree.AddFile(TreePlatform::kRoot, "INDEX.DAT");
  tree.AddFile(TreePlatform::kRoot, "Index.dat");
  tree.AddFile(TreePlatform::kRoot, "index.dat.bak");
  const int namedLikeStore = tree.AddFolder(TreePlatform::kRoot, "index.dat");
  tree.AddFile(zeta, "index.dat");
  const int inner = tree.AddFolder(zeta, "inner");
  tree.AddFile(inner, "index.dat");
  tree.AddFile(alpha, "index.dat");
  tree.AddFile(namedLikeStore, "index.dat");

  const std::vector<std::string> expected = {
      tree.PathOf({"index.dat"}),
      tree.PathOf({"zeta", "index.dat"}),
      tree.PathOf({"zeta", "inner", "index.dat"}),
      tree.PathOf({"alpha", "index.dat"}),
      tree.PathOf({"index.dat", "index.dat"}),
  };
  EXPECT_EQ(Search(tree, "R"), expected);
  EXPECT_EQ(Search(tree, std::string("R") + tree.PathSeparator()), expected);
}

TEST(FindStoreIndexFiles, NeverEntersAFolderAlreadyOnThePathFromTheStoreDown) {
  TreePlatform tree;
  tree.AddFile(TreePlatform::kRoot, "index.dat");
  tree.AddLink(TreePlatform::kRoot, "loop", TreePlatform::kRoot);
  const int a = tree.AddFolder(TreePlatform::kRoot, "a");
  const int c = tree.AddFolder(TreePlatform::kRoot, "c");
  tree.AddFile(a, "index.dat");
  tree.AddLink(a, "up", TreePlatform::kRoot);
  tree.AddLink(a, "self", a);
  tree.AddLink(a, "sibling", c);  // not an ancestor: searched like any folder
  tree.AddFile(c, "index.dat");

  EXPECT_EQ(Search(tree, "R"),
            (std::vector<std::string>{tree.PathOf({"index.dat"}), tree.PathOf({"a", "index.dat"}),
                                      tree.PathOf({"a", "sibling", "index.dat"}),
                                      tree.PathOf({"c", "index.dat"})}));
  for (const std::string& folder : tree.searched) {
    EXPECT_EQ(folder.find("loop"), std::string::npos) << folder;
    EXPECT_EQ(folder.find("up"), std::string::npos) << folder;
    EXPECT_EQ(folder.find("self"), std::string::npos) << folder;
  }
}

TEST(FindStoreIndexFiles, SearchesATreeTenThousandFoldersDeep) {
  constexpr int kDepth = 10'000;
  TreePlatform tree;
  tree.recordSearches = false;  // 10,000 long paths would take 100 MB
  tree.AddFile(TreePlatform::kRoot, "index.dat");
  int folder = TreePlatform::kRoot;
  for (int level = 0; level < kDepth; ++level) folder = tree.AddFolder(folder, "d");
  tree.AddFile(folder, "index.dat");

  const std::vector<std::string> found = Search(tree, "R");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], tree.PathOf({"index.dat"}));
  std::string deepest = "R";
  for (int level = 0; level < kDepth; ++level) deepest += tree.PathSeparator() + std::string("d");
  EXPECT_EQ(found[1], deepest + tree.PathSeparator() + "index.dat");
}

TEST(FindStoreIndexFiles, AFolderThatCannotBeEnumeratedContributesNothing) {
  TreePlatform tree;
  EXPECT_TRUE(Search(tree, "missing").empty());
}

// Special folders from a script; the "Shell Folders" key from fake values.
class FolderPlatform : public DelegatingPlatform {
 public:
  std::optional<std::string> SpecialFolder(int csidl) override {
    const auto found = special.find(csidl);
    if (found == special.end()) return std::nullopt;
    return found->second;
  }
  std::unique_ptr<platform::RegistryKey> OpenCurrentUserKey(const std::string& subKey,
                                                            platform::KeyAccess access) override {
    openedKeys.push_back(subKey);
    accesses.push_back(access);
    if (!shellFolders) return nullptr;
    return std::make_unique<FakeKey>(*shellFolders);
  }

  std::map<int, std::string> special;
  std::optional<std::map<std::string, FakeValue>> shellFolders;
  std::vector<std::string> openedKeys;
  std::vector<platform::KeyAccess> accesses;
};

FakeValue Text(std::uint32_t type, const std::string& text) {
  FakeValue value{type, std::vector<std::uint8_t>(text.begin(), text.end())};
  value.data.push_back(0);
  return value;
}

TEST(ResolveStoreFolders, SpecialFoldersFirst) {
  FolderPlatform platform;
  platform.special = {{platform::kCsidlHistory, "H"}};
  platform.shellFolders = Values{{"Cache", Text(platform::kRegSz, "C")}};
  StoreFolders folders;
  EXPECT_TRUE(ResolveStoreFolders(platform, folders));
  EXPECT_EQ(folders.cache, "");
  EXPECT_EQ(folders.cookies, "");
  EXPECT_EQ(folders.history, "H");
  EXPECT_TRUE(platform.openedKeys.empty());
}

TEST(ResolveStoreFolders, ShellFoldersValuesWhenEveryLookupFails) {
  FolderPlatform platform;
  FakeValue cache = Text(platform::kRegSz, "C:\\Cache");
  cache.data.insert(cache.data.end(), {'x', 'y', 0});  // ends at the first zero byte
  platform.shellFolders =
      Values{{"Cache", cache},
             {"Cookies", Text(platform::kRegExpandSz, "%USERPROFILE%\\Cookies")},
             {"History", FakeValue{platform::kRegSz, {}}}};
  StoreFolders folders;
  EXPECT_TRUE(ResolveStoreFolders(platform, folders));
  EXPECT_EQ(folders.cache, "C:\\Cache");
  EXPECT_EQ(folders.cookies, "%USERPROFILE%\\Cookies");  // not expanded
  EXPECT_EQ(folders.history, "");
  EXPECT_EQ(platform.openedKeys,
            std::vector<std::string>{
                "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"});
  EXPECT_EQ(platform.accesses, std::vector<platform::KeyAccess>{platform::KeyAccess::Read});
}

TEST(ResolveStoreFolders, NothingWhenTheShellFoldersKeyIsMissing) {
  FolderPlatform platform;
  StoreFolders folders{"stale", "stale", "stale"};
  EXPECT_FALSE(ResolveStoreFolders(platform, folders));
  EXPECT_EQ(folders.cache, "");
  EXPECT_EQ(folders.cookies, "");
  EXPECT_EQ(folders.history, "");
}

TEST(ResolveStoreFolders, AShellFoldersValueThatIsNotTextIsARegistryError) {
  struct Case {
    const char* name;
    FakeValue value;
    std::string text;
  };
  FakeValue unfetchable = Text(platform::kRegSz, "C:\\Cookies");
  unfetchable.fetchable = false;
  const std::vector<Case> cases = {
      {"Cache", FakeValue{platform::kRegDword, {1, 0, 0, 0}}, "Invalid data type for 'Cache'"},
      {"History", FakeValue{platform::kRegBinary, {'C', 0}}, "Invalid data type for 'History'"},
      {"Cookies", unfetchable, "Failed to get data for 'Cookies'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderPlatform platform;
    platform.shellFolders = Values{{c.name, c.value}};
    StoreFolders folders;
    try {
      ResolveStoreFolders(platform, folders);
      ADD_FAILURE() << "no error";
    } catch (const platform::PlatformError& error) {
      EXPECT_EQ(error.name(), "RegistryError");
      EXPECT_EQ(std::string(error.what()), c.text);
    }
  }
}

// Records deletions and log lines in one sequence, over real files.
class RecordingPlatform : public DelegatingPlatform {
 public:
  bool RemoveFile(const std::string& path) override {
    events.push_back("remove:" + path);
    return DelegatingPlatform::RemoveFile(path);
  }
  std::unique_ptr<platform::LogFile> CreateLogFile(const std::string& path) override {
    return std::make_unique<test_doubles::RecordingLogFile>(DelegatingPlatform::CreateLogFile(path),
                                                            events);
  }
  std::optional<std::string> SpecialFolder(int csidl) override {
    const auto found = special.find(csidl);
    if (found == special.end()) return std::nullopt;
    return found->second;
  }

  std::map<int, std::string> special;
  std::vector<std::string> events;
};

TEST(CleanBrowserStores, ShredsTheCookieTextFilesBetweenHeaderAndFirstFileLine) {
  const test_doubles::ScratchFolder scratch;
  const std::string cookies = scratch.AddFolder("Cookies");
  const std::string history = scratch.AddFolder("History");
  const std::string cookieA = scratch.AddFile("Cookies/a.txt");
  const std::string cookieB = scratch.AddFile("Cookies/B.TXT");
  const std::string cookieStore = scratch.AddFile("Cookies/index.dat");
  const std::string historyStore = scratch.AddFile("History/index.dat");

  RecordingPlatform platform;
  platform.special = {{platform::kCsidlCookies, cookies}, {platform::kCsidlHistory, history}};
  RunLog log(platform, scratch / "vardle.log", TimeFormat{});
  RunContext run{platform, log, Settings{0, false, true, true}};
  CleanBrowserStores(run);
  log.Close();

  const auto& events = platform.events;
  ASSERT_EQ(events.size(), 11u);
  EXPECT_EQ(events[0], "log:CSIDL_INTERNET_CACHE: ");
  EXPECT_EQ(events[1], "log:CSIDL_COOKIES: " + cookies);
  EXPECT_EQ(events[2], "log:CSIDL_HISTORY: " + history);
  EXPECT_EQ(events[3], "log:SecureDeleteAlgorithm: 0");
  std::vector<std::string> cookieRemovals(events.begin() + 4, events.begin() + 6);
  std::sort(cookieRemovals.begin(), cookieRemovals.end());
  EXPECT_EQ(cookieRemovals, (std::vector<std::string>{"remove:" + cookieB, "remove:" + cookieA}));
  EXPECT_EQ(events[6], "remove:" + cookieStore);
  EXPECT_TRUE(events[7].ends_with("Deleted File: " + cookieStore)) << events[7];
  EXPECT_EQ(events[8], "remove:" + historyStore);
  EXPECT_TRUE(events[9].ends_with("Deleted File: " + historyStore)) << events[9];
  EXPECT_EQ(events[10], "close");
  EXPECT_FALSE(std::filesystem::exists(cookieA));
  EXPECT_FALSE(std::filesystem::exists(cookieB));
}

}  // namespace
}  // namespace vardle::cleaning
