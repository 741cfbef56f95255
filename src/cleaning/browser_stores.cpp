#include "cleaning/browser_stores.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "shredder/shred.h"

namespace vardle::cleaning {
namespace {

constexpr const char* kShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr std::string_view kStoreFileName = "index.dat";

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

// "*.txt" as Windows matches it: names ending in ".txt", case aside.
bool IsTextFileName(std::string_view name) {
  constexpr std::string_view kExtension = ".txt";
  if (name.size() < kExtension.size()) return false;
  const std::string_view tail = name.substr(name.size() - kExtension.size());
  return std::equal(tail.begin(), tail.end(), kExtension.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

// A store folder must be an absolute path: a relative one would be taken
// from the current folder, which could be anybody's.
std::string AbsoluteOrEmpty(std::string folder, platform::PathStyle style) {
  return platform::IsAbsolutePath(folder, style) ? std::move(folder) : std::string{};
}

std::string SpecialFolderOrEmpty(platform::Platform& platform, int csidl) {
  return AbsoluteOrEmpty(platform.SpecialFolder(csidl).value_or(std::string{}), platform.Style());
}

// A text value up to its first zero byte, taken as stored (no expansion).
// Missing or empty: an empty path. Not text, or unfetchable: a registry error.
std::string ReadShellFolder(platform::RegistryKey& key, const std::string& name) {
  const auto info = key.QueryValueInfo(name);
  if (!info || info->size == 0) return {};
  const auto data = key.ReadValueData(name);
  if (!data) {
    throw platform::PlatformError(platform::ErrorKind::Registry,
                                  "Failed to get data for '" + name + "'");
  }
  if (info->type != platform::kRegSz && info->type != platform::kRegExpandSz) {
    throw platform::PlatformError(platform::ErrorKind::Registry,
                                  "Invalid data type for '" + name + "'");
  }
  const auto end = std::find(data->begin(), data->end(), std::uint8_t{0});
  return std::string(data->begin(), end);
}

void ReadShellFolders(platform::Platform& platform, StoreFolders& folders) {
  const auto key = platform.OpenCurrentUserKey(kShellFoldersKey);
  if (!key) return;
  const platform::PathStyle style = platform.Style();
  folders.cache = AbsoluteOrEmpty(ReadShellFolder(*key, "Cache"), style);
  folders.cookies = AbsoluteOrEmpty(ReadShellFolder(*key, "Cookies"), style);
  folders.history = AbsoluteOrEmpty(ReadShellFolder(*key, "History"), style);
}

// One folder of the search, on the path from the store folder down: held open
// while its subfolders, met while listing it, are visited in order.
struct PendingFolder {
  std::shared_ptr<platform::Folder> folder;
  std::shared_ptr<const FolderName> name;
  platform::FileIdentity identity;
  std::vector<platform::FolderEntry> subfolders;
  std::size_t next = 0;
};

class StoreFileSearch {
 public:
  StoreFileSearch(std::shared_ptr<platform::Folder> root, std::vector<FoundFile>& found)
      : root_(std::move(root)), found_(found) {}

  // Depth first without recursion: a tree thousands of folders deep must not
  // exhaust the stack.
  void Run(const std::string& rootPath) {
    Enter(root_, std::make_shared<const FolderName>(FolderName{nullptr, rootPath}),
          /*throughLink=*/false);
    while (!path_.empty()) {
      PendingFolder& current = path_.back();
      if (current.next == current.subfolders.size()) {
        onPath_.erase(current.identity);
        path_.pop_back();  // lets go of the folder unless a found file holds it
        continue;
      }
      const platform::FolderEntry entry = std::move(current.subfolders[current.next++]);
      std::shared_ptr<platform::Folder> subfolder = current.folder->OpenSubfolder(entry);
      if (!subfolder || (entry.isLink && !subfolder->LiesWithin(*root_))) continue;
      auto name = std::make_shared<const FolderName>(FolderName{current.name, entry.name});
      // May grow path_: `current` is not used after this.
      Enter(std::move(subfolder), std::move(name), entry.isLink);
    }
  }

 private:
  // Lists the folder's own "index.dat" at once and keeps its subfolders for
  // later, in enumeration order. A folder already on the path is not entered
  // again: a link back to an ancestor would never end. A folder reached
  // through a link is entered only if this search has not been in it yet:
  // links that lead to one folder many ways (each level linking twice to the
  // next) would multiply the paths beyond any end.
  void Enter(std::shared_ptr<platform::Folder> folder, std::shared_ptr<const FolderName> name,
             bool throughLink) {
    const platform::FileIdentity identity = folder->Identity();
    if (onPath_.contains(identity)) return;
    if (!searched_.insert(identity).second && throughLink) return;
    PendingFolder pending{folder, name, identity, {}, 0};
    folder->List([&](const platform::FolderEntry& entry) {
      if (IsDotEntry(entry.name)) return;
      if (entry.isFolder) {
        pending.subfolders.push_back(entry);
      } else if (entry.name == kStoreFileName) {
        found_.push_back({folder, name, entry.name, entry.identity});
      }
    });
    onPath_.insert(identity);
    path_.push_back(std::move(pending));
  }

  const std::shared_ptr<platform::Folder> root_;
  std::vector<FoundFile>& found_;
  std::vector<PendingFolder> path_;
  std::unordered_set<platform::FileIdentity, platform::FileIdentityHash> onPath_;
  std::unordered_set<platform::FileIdentity, platform::FileIdentityHash> searched_;
};

void WriteHeaderLines(RunLog& log, const StoreFolders& folders, std::uint8_t method) {
  log.WriteHeaderLine("CSIDL_INTERNET_CACHE: " + folders.cache);
  log.WriteHeaderLine("CSIDL_COOKIES: " + folders.cookies);
  log.WriteHeaderLine("CSIDL_HISTORY: " + folders.history);
  log.WriteHeaderLine("SecureDeleteAlgorithm: " + std::to_string(method));
}

}  // namespace

std::string FoundFile::Path(platform::PathStyle style) const {
  std::vector<const std::string*> parts;
  for (const FolderName* folder = folderName.get(); folder != nullptr;
       folder = folder->parent.get()) {
    parts.push_back(&folder->name);
  }
  std::string path;
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    path = platform::WithTrailingSeparator(std::move(path) + **part, style);
  }
  return path + name;
}

FolderSource StoreFolders::SourceOf(const std::string& folder) const {
  if (folder.empty()) return FolderSource::NotFound;
  return fromShellFolders ? FolderSource::ShellFolders : FolderSource::SpecialFolder;
}

bool ResolveStoreFolders(platform::Platform& platform, StoreFolders& folders) {
  folders.cache = SpecialFolderOrEmpty(platform, platform::kCsidlInternetCache);
  folders.cookies = SpecialFolderOrEmpty(platform, platform::kCsidlCookies);
  folders.history = SpecialFolderOrEmpty(platform, platform::kCsidlHistory);
  folders.fromShellFolders = false;
  if (folders.cache.empty() && folders.cookies.empty() && folders.history.empty()) {
    folders.fromShellFolders = true;
    ReadShellFolders(platform, folders);
  }
  return !folders.cache.empty() || !folders.cookies.empty() || !folders.history.empty();
}

bool FindStoreIndexFiles(const std::shared_ptr<platform::Folder>& root, const std::string& rootPath,
                         std::vector<FoundFile>& found) {
  StoreFileSearch(root, found).Run(rootPath);
  return true;
}

bool FindStoreIndexFiles(platform::Platform& platform, const std::string& folder,
                         std::vector<FoundFile>& found) {
  if (const std::shared_ptr<platform::Folder> root = platform.OpenFolder(folder)) {
    FindStoreIndexFiles(root, folder, found);
  }
  return true;
}

std::vector<platform::FolderEntry> ListCookieTextFiles(platform::Folder& folder) {
  std::vector<platform::FolderEntry> cookies;
  folder.List([&](const platform::FolderEntry& entry) {
    if (IsTextFileName(entry.name) && !IsDotEntry(entry.name)) cookies.push_back(entry);
  });
  return cookies;
}

void ShredCookieTextFiles(platform::Platform& platform, platform::Folder& folder,
                          std::uint8_t method) {
  for (const platform::FolderEntry& cookie : ListCookieTextFiles(folder)) {
    shredder::ShredFile(platform, {folder, cookie.name, cookie.identity}, method);
  }
}

std::shared_ptr<platform::Folder> BrowserStorePlan::CookieTextFolder() const {
  return found.empty() ? nullptr : stores[kCookiesStore].opened;
}

// Each selected store folder is opened once: the search, the cookie pass and
// every wipe reach their files through it.
BrowserStorePlan PlanBrowserStores(platform::Platform& platform, const Settings& settings) {
  BrowserStorePlan plan;
  ResolveStoreFolders(platform, plan.folders);
  const StoreFolders& folders = plan.folders;
  const auto store = [&](const char* name, bool selected, const std::string& folder) {
    return StorePlan{name, selected, folder, folders.SourceOf(folder), nullptr};
  };
  plan.stores = {store("cache", settings.cache, folders.cache),
                 store("cookies", settings.cookies, folders.cookies),
                 store("history", settings.history, folders.history)};
  for (StorePlan& store : plan.stores) {
    if (!store.selected || store.folder.empty()) continue;
    store.opened = platform.OpenFolder(store.folder);
    if (store.opened) FindStoreIndexFiles(store.opened, store.folder, plan.found);
  }
  return plan;
}

void CleanBrowserStores(RunContext& run) {
  const BrowserStorePlan plan = PlanBrowserStores(run.platform, run.settings);
  if (plan.found.empty()) return;

  WriteHeaderLines(run.log, plan.folders, run.settings.method);
  if (const auto cookies = plan.CookieTextFolder()) {
    ShredCookieTextFiles(run.platform, *cookies, run.settings.method);
  }
  const platform::PathStyle style = run.platform.Style();
  for (const FoundFile& file : plan.found) {
    CleanAndLogFile(run, {*file.folder, file.name, file.identity}, file.Path(style));
  }
}

}  // namespace vardle::cleaning
