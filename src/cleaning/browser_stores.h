// The "/RUN" mode: finds the three browser store folders, collects their
// "index.dat" files, shreds the cookie text files and cleans each store file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/file_cleaning.h"
#include "platform/platform.h"

namespace vardle::cleaning {

struct StoreFolders {
  std::string cache;    // CacheFolder
  std::string cookies;  // CookiesFolder
  std::string history;  // HistoryFolder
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

// Shreds each "*.txt" entry directly in `folder`; outcomes are not logged.
void ShredCookieTextFiles(platform::Platform& platform, platform::Folder& folder,
                          std::uint8_t method);

void CleanBrowserStores(RunContext& run);

}  // namespace vardle::cleaning
