// The "/RUN" mode: finds the three browser store folders, collects their
// "index.dat" files, shreds the cookie text files and cleans each store file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/file_cleaning.h"
#include "platform/platform.h"

namespace vardle::cleaning {

// Where a store folder came from.
enum class FolderSource {
  SpecialFolder,  // the special folder lookup
  ShellFolders,   // the "Shell Folders" value, as every lookup failed
  NotFound,       // no lookup gave an absolute path
};

struct StoreFolders {
  std::string cache;              // CacheFolder
  std::string cookies;            // CookiesFolder
  std::string history;            // HistoryFolder
  bool fromShellFolders = false;  // every special folder lookup failed

  // Where `folder` (one of the three above) came from.
  FolderSource SourceOf(const std::string& folder) const;
};

// Special folders first; the "Shell Folders" values only when all three
// lookups fail. A folder that is not an absolute path counts as a failed
// lookup. Answers whether at least one folder is not empty. Throws
// platform::PlatformError for a "Shell Folders" value that is not text.
bool ResolveStoreFolders(platform::Platform& platform, StoreFolders& folders);

// A folder the search went through, named as the log names it: the store
// folder as resolved, then each subfolder's name below its parent.
struct FolderName {
  std::shared_ptr<const FolderName> parent;  // null for the store folder
  std::string name;                          // the store folder's path, or a subfolder's name
};

// A store file the search found: the folder it was found in, held open until
// the file has been cleaned, its name there and its identity as listed.
struct FoundFile {
  std::shared_ptr<platform::Folder> folder;
  std::shared_ptr<const FolderName> folderName;
  std::string name;
  std::optional<platform::FileIdentity> identity;

  // The file's full path, for the log.
  std::string Path(platform::PathStyle style) const;
};

// Appends every "index.dat" at or below `root` (the store folder `rootPath`
// names, held open): a folder's own file before those of its subfolders,
// subfolders depth first in enumeration order. A link to a folder is entered
// only when it leads inside the store folder's tree; a folder already on the
// path from the store folder down is never entered again, nor is a folder a
// link leads to that this search has been in already. Always answers true.
bool FindStoreIndexFiles(const std::shared_ptr<platform::Folder>& root, const std::string& rootPath,
                         std::vector<FoundFile>& found);

// The same for the store folder an absolute path names (nothing when it
// cannot be opened).
bool FindStoreIndexFiles(platform::Platform& platform, const std::string& folder,
                         std::vector<FoundFile>& found);

// Each "*.txt" entry directly in `folder`, in enumeration order.
std::vector<platform::FolderEntry> ListCookieTextFiles(platform::Folder& folder);

// Shreds each "*.txt" entry directly in `folder`; outcomes are not logged.
void ShredCookieTextFiles(platform::Platform& platform, platform::Folder& folder,
                          std::uint8_t method);

// The stores, in the order the run searches them.
inline constexpr std::size_t kCacheStore = 0;
inline constexpr std::size_t kCookiesStore = 1;
inline constexpr std::size_t kHistoryStore = 2;

// One store as a "/RUN" sees it.
struct StorePlan {
  const char* name;  // "cache", "cookies", "history"
  bool selected = false;
  std::string folder;  // as resolved; empty when not found
  FolderSource source = FolderSource::NotFound;
  std::shared_ptr<platform::Folder> opened;  // selected, found and opened
};

// What a "/RUN" acts on, found without changing anything; the run walks it
// and the preview foresees it.
struct BrowserStorePlan {
  StoreFolders folders;
  std::array<StorePlan, 3> stores;  // kCacheStore, kCookiesStore, kHistoryStore: the run's order
  std::vector<FoundFile> found;     // every "index.dat", in the run's order

  // The cookies store's folder when its text files are shredded: the store
  // is selected, its folder opened, and the search found at least one
  // "index.dat" at all. Null otherwise.
  std::shared_ptr<platform::Folder> CookieTextFolder() const;
};

// Resolves the store folders, opens each selected one once and searches it.
// Throws platform::PlatformError as ResolveStoreFolders does.
BrowserStorePlan PlanBrowserStores(platform::Platform& platform, const Settings& settings);

void CleanBrowserStores(RunContext& run);

}  // namespace vardle::cleaning
