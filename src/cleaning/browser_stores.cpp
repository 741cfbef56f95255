#include "cleaning/browser_stores.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shredder/shred.h"

namespace vardle::cleaning {
namespace {

constexpr const char* kShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr std::string_view kStoreFileName = "index.dat";

bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

bool IsFolder(const platform::DirEntry& entry) {
  return (entry.attributes & platform::kAttributeDirectory) != 0;
}

std::string SpecialFolderOrEmpty(platform::Platform& platform, int csidl) {
  return platform.SpecialFolder(csidl).value_or(std::string{});
}

// A text value up to its first zero byte, taken as stored (no expansion).
// Missing or empty: an empty path. Not text, or unfetchable: a registry error.
std::string ReadShellFolder(platform::RegistryKey& key, const std::string& name) {
  const auto info = key.QueryValueInfo(name);
  if (!info || info->size == 0) return {};
  const auto data = key.ReadValueData(name);
  if (!data)
    throw platform::PlatformError("RegistryError", "Failed to get data for '" + name + "'");
  if (info->type != platform::kRegSz && info->type != platform::kRegExpandSz) {
    throw platform::PlatformError("RegistryError", "Invalid data type for '" + name + "'");
  }
  const auto end = std::find(data->begin(), data->end(), std::uint8_t{0});
  return std::string(data->begin(), end);
}

// Read access is all this needs, so the key is never opened for writing.
void ReadShellFolders(platform::Platform& platform, StoreFolders& folders) {
  const auto key = platform.OpenCurrentUserKey(kShellFoldersKey, platform::KeyAccess::Read);
  if (!key) return;
  folders.cache = ReadShellFolder(*key, "Cache");
  folders.cookies = ReadShellFolder(*key, "Cookies");
  folders.history = ReadShellFolder(*key, "History");
}

// A subfolder met while enumerating a folder, still to be visited.
struct Subfolder {
  std::string path;
  bool throughLink = false;  // its entry is a link to a folder
};

// One folder of the search: its identity (to recognise a link back to it)
// and the subfolders met while enumerating it, still to be visited.
struct PendingFolder {
  std::optional<platform::FileIdentity> identity;
  std::vector<Subfolder> subfolders;
  std::size_t next = 0;
};

class StoreFileSearch {
 public:
  StoreFileSearch(platform::Platform& platform, std::vector<std::string>& found)
      : platform_(platform), found_(found) {}

  // Depth first without recursion: a tree thousands of folders deep must not
  // exhaust the stack.
  void Run(const std::string& folder) {
    Enter(folder, false);
    while (!path_.empty()) {
      PendingFolder& current = path_.back();
      if (current.next == current.subfolders.size()) {
        path_.pop_back();
      } else {
        Subfolder subfolder = std::move(current.subfolders[current.next++]);
        // May grow path_: `current` is not used after this.
        Enter(subfolder.path, subfolder.throughLink);
      }
    }
  }

 private:
  // A folder already on the path from the store folder down is not entered
  // again: a link back to an ancestor would never end.
  bool IsOnPath(const std::optional<platform::FileIdentity>& identity) const {
    return identity && std::any_of(path_.begin(), path_.end(), [&](const PendingFolder& folder) {
             return folder.identity == identity;
           });
  }

  // A folder reached through a link is entered only if this search has not
  // been in it yet: links that lead to one folder many ways (each level
  // linking twice to the next) would multiply the paths beyond any end.
  bool SearchedBefore(const std::optional<platform::FileIdentity>& identity) {
    return identity && !searched_.emplace(identity->volume, identity->index).second;
  }

  // Lists the folder's own "index.dat" at once and keeps its subfolders for
  // later, in enumeration order.
  void Enter(const std::string& folder, bool throughLink) {
    PendingFolder pending{platform_.IdentityOf(folder), {}, 0};
    if (IsOnPath(pending.identity)) return;
    if (SearchedBefore(pending.identity) && throughLink) return;
    const std::string prefix = WithTrailingSeparator(platform_, folder);
    // Names and the folder bit are all this needs.
    platform_.SearchFolderWithoutSizes(
        prefix, platform::SearchFilter::AllEntries, [&](const platform::DirEntry& entry) {
          if (IsFolder(entry) && !IsDotEntry(entry.name)) {
            pending.subfolders.push_back({prefix + entry.name, entry.isLink});
          } else if (!IsFolder(entry) && entry.name == kStoreFileName) {
            found_.push_back(prefix + entry.name);
          }
        });
    path_.push_back(std::move(pending));
  }

  platform::Platform& platform_;
  std::vector<std::string>& found_;
  std::vector<PendingFolder> path_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> searched_;
};

void WriteHeaderLines(RunLog& log, const StoreFolders& folders, std::uint8_t method) {
  log.WriteHeaderLine("CSIDL_INTERNET_CACHE: " + folders.cache);
  log.WriteHeaderLine("CSIDL_COOKIES: " + folders.cookies);
  log.WriteHeaderLine("CSIDL_HISTORY: " + folders.history);
  log.WriteHeaderLine("SecureDeleteAlgorithm: " + std::to_string(method));
}

}  // namespace

bool ResolveStoreFolders(platform::Platform& platform, StoreFolders& folders) {
  folders.cache = SpecialFolderOrEmpty(platform, platform::kCsidlInternetCache);
  folders.cookies = SpecialFolderOrEmpty(platform, platform::kCsidlCookies);
  folders.history = SpecialFolderOrEmpty(platform, platform::kCsidlHistory);
  if (folders.cache.empty() && folders.cookies.empty() && folders.history.empty()) {
    ReadShellFolders(platform, folders);
  }
  return !folders.cache.empty() || !folders.cookies.empty() || !folders.history.empty();
}

bool FindStoreIndexFiles(platform::Platform& platform, const std::string& folder,
                         std::vector<std::string>& found) {
  StoreFileSearch(platform, found).Run(folder);
  return true;
}

void ShredCookieTextFiles(platform::Platform& platform, const std::string& folder,
                          std::uint8_t method) {
  std::vector<std::string> names;
  platform.SearchFolderWithoutSizes(folder, platform::SearchFilter::TextFiles,
                                    [&](const platform::DirEntry& entry) {
                                      if (!IsDotEntry(entry.name)) names.push_back(entry.name);
                                    });
  for (const std::string& name : names) {
    shredder::ShredFile(platform, folder + name, method);
  }
}

void CleanBrowserStores(RunContext& run) {
  StoreFolders folders;
  ResolveStoreFolders(run.platform, folders);

  std::vector<std::string> found;
  const auto search = [&](bool selected, const std::string& folder) {
    if (selected && !folder.empty()) FindStoreIndexFiles(run.platform, folder, found);
  };
  search(run.settings.cache, folders.cache);
  search(run.settings.cookies, folders.cookies);
  search(run.settings.history, folders.history);
  if (found.empty()) return;

  WriteHeaderLines(run.log, folders, run.settings.method);
  if (run.settings.cookies && !folders.cookies.empty()) {
    ShredCookieTextFiles(run.platform, WithTrailingSeparator(run.platform, folders.cookies),
                         run.settings.method);
  }
  for (const std::string& path : found) CleanAndLogFile(run, path);
}

}  // namespace vardle::cleaning
