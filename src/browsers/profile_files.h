// The files of a profile's categories, found through folders held open: the
// walk starts at the profile's folder (and its cache folder, for the cache),
// never enters a link to a folder, and visits each folder once by identity.
// A link to a file is reported as found: the shredder removes the link
// itself and leaves its target alone.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "browsers/catalogue.h"
#include "browsers/profiles.h"
#include "platform/platform.h"

namespace vardle::browsers {

struct FoundFile {
  Category category;
  ItemKind kind;                                   // of the catalogue item it belongs to
  std::string path;                                // absolute, for people
  platform::Folder& folder;                        // held open; valid during the call only
  std::string name;                                // in `folder`
  std::optional<platform::FileIdentity> identity;  // as the listing gave it
  bool isLink = false;
  // A database rebuilt, not shredded whole (ItemKind::PartialDatabase): its
  // sidecars that exist, as listed, in the same folder. They are reported
  // with it, never on their own.
  std::vector<platform::FolderEntry> sidecars;

  // The path of an entry of the same folder (a sidecar), for people.
  std::string PathBeside(const std::string& entryName) const {
    return path.substr(0, path.size() - name.size()) + entryName;
  }
};

// Calls `onFile` for each file of `categories` in `profile`, in catalogue
// order. A database's sidecars (-wal, -shm, -journal) come after it, those
// that exist (a database to rebuild carries them in `sidecars`). A folder of the catalogue that
// exists but cannot be opened or listed is passed to `onUnreadable`.
void ForEachProfileFile(platform::Platform& platform, const Profile& profile,
                        std::span<const Category> categories,
                        const std::function<void(const FoundFile&)>& onFile,
                        const std::function<void(const std::string& path)>& onUnreadable = {});

}  // namespace vardle::browsers
