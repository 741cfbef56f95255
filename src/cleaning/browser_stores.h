// The "/RUN" mode: finds the three browser store folders, collects their
// "index.dat" files, shreds the cookie text files and cleans each store file.
#pragma once

#include <string>
#include <vector>

#include "cleaning/run_driver.h"
#include "platform/platform.h"

namespace vardle::cleaning {

struct StoreFolders {
  std::string cache;    // CacheFolder
  std::string cookies;  // CookiesFolder
  std::string history;  // HistoryFolder
};

// Special folders first; the "Shell Folders" values only when all three
// lookups fail. Answers whether at least one folder is not empty. Throws
// platform::PlatformError for a "Shell Folders" value that is not text.
bool ResolveStoreFolders(platform::Platform& platform, StoreFolders& folders);

// Appends every "index.dat" at or below `folder`: a folder's own file before
// those of its subfolders, subfolders depth first in enumeration order. A
// folder already on the path from `folder` down (reached again through a
// link) is not entered again, nor is a folder link to a folder this search
// has been in already. Always answers true.
bool FindStoreIndexFiles(platform::Platform& platform, const std::string& folder,
                         std::vector<std::string>& found);

// Shreds each "*.txt" directly in `folder` (which ends with a separator).
void ShredCookieTextFiles(platform::Platform& platform, const std::string& folder,
                          std::uint8_t method);

void CleanBrowserStores(RunContext& run);

}  // namespace vardle::cleaning
