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

// A folder the search went through: named as the log names it (the store
// folder as resolved, then each subfolder's name below its parent), and what
// the search saw of it, so that it can be reached again from the store
// folder, one checked step at a time, without being held open meanwhile.
struct FolderName {
  std::shared_ptr<const FolderName> parent;  // null for the store folder
  std::string name;                          // the store folder's path, or a subfolder's name
  platform::FolderEntry entry;               // as the parent listed it (not for the store folder)
  platform::FileIdentity identity;           // the folder's own, as the search entered it
  std::size_t depth = 0;                     // steps below the store folder
};

// A store file the search found: its store folder (held open), the folder it
// was found in, its name there and its identity as listed.
struct FoundFile {
  std::shared_ptr<platform::Folder> store;
  std::shared_ptr<const FolderName> folderName;
  std::string name;
  std::optional<platform::FileIdentity> identity;

  // The file's full path, for the log.
  std::string Path(platform::PathStyle style) const;
};

// A folder of a store that could not be opened or listed: its files (and
// those below it) are not in the found list.
struct UnsearchableFolder {
  std::shared_ptr<const FolderName> folder;  // its identity unknown when it did not open
  std::string reason;                        // the system's text ("Permission denied")

  // The folder's full path, as the log would spell it.
  std::string Path(platform::PathStyle style) const;
};

// What a store search gives.
struct StoreSearchResult {
  std::vector<FoundFile> found;
  std::vector<UnsearchableFolder> unsearchable;
};

// Appends every "index.dat" at or below `root` (the store folder `rootPath`
// names, held open): a folder's own file before those of its subfolders,
// subfolders depth first in enumeration order. A link to a folder is entered
// only when it leads inside the store folder's tree; each folder is searched
// once, by identity, however many ways lead to it (the first one met names
// its files). However deep or wide the tree, the search holds at most
// FolderWalk::kHeldFolders folders open besides `root`. Always answers true.
bool FindStoreIndexFiles(const std::shared_ptr<platform::Folder>& root, const std::string& rootPath,
                         StoreSearchResult& result);

// The same for the store folder an absolute path names (nothing when it
// cannot be opened).
bool FindStoreIndexFiles(platform::Platform& platform, const std::string& folder,
                         StoreSearchResult& result);

// Reaches the folders a search went through again, from their store folder,
// each step checked against what the search saw: a folder entry must still
// be the folder listed, a link must still lead to the same folder inside the
// store. Folders on the way are kept open for the next reach (a run takes
// its files in the search's order, so consecutive files share most of their
// path), at most kHeldFolders of them: the deepest are kept, the others
// reached again from the closest one held when they are needed.
class FolderWalk {
 public:
  static constexpr std::size_t kHeldFolders = 32;

  // The folder `folder` names, below the store folder `store`; nullptr when a
  // step on the way is no longer what the search saw, or cannot be opened.
  // Valid until the next call.
  platform::Folder* Reach(const std::shared_ptr<platform::Folder>& store,
                          const std::shared_ptr<const FolderName>& folder);

  // Adds `subfolder`, just opened from the folder the last Reach answered
  // (whose subfolder `name` names it), as the end of the walk; answers it.
  platform::Folder* Descend(std::shared_ptr<const FolderName> name,
                            std::unique_ptr<platform::Folder> subfolder);

 private:
  struct Step {
    std::shared_ptr<const FolderName> name;
    std::unique_ptr<platform::Folder> folder;  // null while not held
  };

  platform::Folder* StepFolder(std::size_t index) const;
  std::unique_ptr<platform::Folder> OpenAsSeen(platform::Folder& parent,
                                               const FolderName& name) const;
  bool Reopen(std::size_t index);
  void Truncate(std::size_t depth);
  void LetGoOfShallowest();

  std::shared_ptr<platform::Folder> store_;
  std::vector<Step> steps_;  // below the store folder, down to the last folder reached
  std::size_t held_ = 0;     // steps whose folder is held
};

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
  std::vector<UnsearchableFolder> unsearchable;  // in the order the searches met them

  // The cookies store's folder when its text files are shredded: the store
  // is selected, its folder opened, and the search found at least one
  // "index.dat" at all. Null otherwise.
  std::shared_ptr<platform::Folder> CookieTextFolder() const;
};

// Resolves the store folders, opens each selected one once and searches it.
// Throws platform::PlatformError as ResolveStoreFolders does.
BrowserStorePlan PlanBrowserStores(platform::Platform& platform, const Settings& settings);

// Cleans what PlanBrowserStores finds; each folder that could not be
// searched gets one UnsearchableLine on standard error (Windows: where the
// caller gave one).
void CleanBrowserStores(RunContext& run);

// "Cannot search folder (<reason>): <path>" and a line end, control
// characters escaped as the log escapes them.
std::string UnsearchableLine(const UnsearchableFolder& folder, platform::PathStyle style);

}  // namespace vardle::cleaning
