// The walk over a profile's category files (see profile_files.h).
#include "browsers/profile_files.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace vardle::browsers {
namespace {

using platform::FileIdentity;
using platform::Folder;
using platform::FolderEntry;

// Deeper than any browser's cache tree: a folder below it is told, not walked.
constexpr int kDeepest = 16;

// nullopt means the listing failed; an empty folder gives an empty vector. "." and ".." are
// dropped here because WalkSubfolder follows the folders it is given, and ".." would lead it up
// and out of the item.
std::optional<std::vector<FolderEntry>> ListingOf(Folder& folder) {
  std::vector<FolderEntry> entries;
  const bool listed = folder.List([&entries](const FolderEntry& entry) {
    if (entry.name != "." && entry.name != "..") entries.push_back(entry);
  });
  if (!listed) return std::nullopt;
  return entries;
}

// The pointer points into `entries` and holds only while that vector lives unchanged; nullptr when
// no name matches exactly.
const FolderEntry* EntryNamed(const std::vector<FolderEntry>& entries, std::string_view name) {
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [name](const FolderEntry& entry) { return entry.name == name; });
  return found == entries.end() ? nullptr : &*found;
}

// Goes from a root to each wanted item, then to the item's file or through its folder tree, and
// hands what it finds to Report. One object serves both roots of a profile, so that the identities
// it remembers cover the cache folder too.
class ProfileWalk {
 public:
  // The callbacks are kept by reference, so they must outlive the walk.
  ProfileWalk(platform::Platform& platform, const std::function<void(const FoundFile&)>& onFile,
              const std::function<void(const std::string&)>& onUnreadable)
      : platform_(platform),
        style_(platform.Style()),
        onFile_(onFile),
        onUnreadable_(onUnreadable) {}

  // The items of `categories` below the folder `rootPath`; `cacheOnly`: only
  // the cache's. A root already walked (a cache kept in the profile) is not
  // walked again.
  void WalkRoot(const std::string& rootPath, Family family, std::span<const Category> categories,
                bool cacheOnly) {
    const std::unique_ptr<Folder> root = platform_.OpenFolder(rootPath);
    // A root that cannot be opened is passed over without a call to onUnreadable_. The identity,
    // not the path, decides whether it was walked, so two spellings of one folder count once.
    if (!root || !roots_.insert(root->Identity()).second) return;
    for (const CatalogueItem& item : CatalogueOf(family)) {
      if (std::find(categories.begin(), categories.end(), item.category) == categories.end()) {
        continue;
      }
      if (cacheOnly && item.category != Category::Cache) continue;
      WalkItem(*root, rootPath, item.path, item);
    }
  }

 private:
  std::string Joined(const std::string& folder, std::string_view name) const {
    return platform::WithTrailingSeparator(folder, style_) + std::string(name);
  }

  void Unreadable(const std::string& path) {
    if (onUnreadable_) onUnreadable_(path);
  }

  // `relative` ('/' between parts) below `folder`, reached one part at a
  // time through subfolders that are no links.
  void WalkItem(Folder& folder, const std::string& path, std::string_view relative,
                const CatalogueItem& item) {
    // One listing serves the item and its sidecars, so both are judged from the same state of the
    // folder.
    const std::optional<std::vector<FolderEntry>> entries = ListingOf(folder);
    if (!entries) return Unreadable(path);
    // For "Network/Cookies" the slash is at 7: the step is "Network", and the call below it looks
    // for "Cookies".
    const std::size_t slash = relative.find('/');
    if (slash != std::string_view::npos) {
      const FolderEntry* step = EntryNamed(*entries, relative.substr(0, slash));
      // A missing part is normal, as no profile need have every item, so it is not told as
      // unreadable.
      if (!step || !step->isFolder || step->isLink) return;
      const std::unique_ptr<Folder> below = folder.OpenSubfolder(*step);
      if (!below) return Unreadable(Joined(path, step->name));
      return WalkItem(*below, Joined(path, step->name), relative.substr(slash + 1), item);
    }
    const FolderEntry* entry = EntryNamed(*entries, relative);
    if (item.kind == ItemKind::Folder) {
      // The item's own folder counts as depth 1.
      if (entry && entry->isFolder && !entry->isLink) WalkSubfolder(folder, path, *entry, item, 1);
      return;
    }
    std::vector<FolderEntry> sidecars;
    if (item.kind != ItemKind::File) {
      // Sidecars are sought whether or not the database itself exists.
      for (const std::string& name : SidecarsOf(relative)) {
        const FolderEntry* sidecar = EntryNamed(*entries, name);
        if (sidecar && !sidecar->isFolder) sidecars.push_back(*sidecar);
      }
    }
    // The rebuild needs the database and its sidecars together, so they go out in one call. If the
    // database is missing, Report drops them as well.
    if (item.kind == ItemKind::PartialDatabase) return Report(folder, path, entry, item, sidecars);
    Report(folder, path, entry, item);
    // For a whole database, sidecars left behind without it are still reported, since Report only
    // skips the null entry before them.
    for (const FolderEntry& sidecar : sidecars) Report(folder, path, &sidecar, item);
  }

  // Takes a null entry so that callers need not check whether the item exists. A folder under a
  // file's name is ignored; a link is passed on with isLink set.
  void Report(Folder& folder, const std::string& path, const FolderEntry* entry,
              const CatalogueItem& item, std::vector<FolderEntry> sidecars = {}) {
    if (!entry || entry->isFolder) return;
    onFile_(FoundFile{item.category, item.kind, Joined(path, entry->name), folder, entry->name,
                      entry->identity, entry->isLink, std::move(sidecars)});
  }

  void WalkSubfolder(Folder& parent, const std::string& parentPath, const FolderEntry& entry,
                     const CatalogueItem& item, int depth) {
    const std::string path = Joined(parentPath, entry.name);
    const std::unique_ptr<Folder> folder = parent.OpenSubfolder(entry);
    if (!folder) return Unreadable(path);
    // A folder reached a second time, for instance through a mount that loops back, ends here
    // instead of being reported twice or walked without end.
    if (!folders_.insert(folder->Identity()).second) return;
    const std::optional<std::vector<FolderEntry>> entries = ListingOf(*folder);
    // Depth 16 is the last one walked; a folder at depth 17 is passed to onUnreadable_ and its
    // files are not reported.
    if (!entries || depth > kDeepest) return Unreadable(path);
    for (const FolderEntry& child : *entries) {
      if (!child.isFolder) {
        Report(*folder, path, &child, item);
      } else if (!child.isLink) {
        // A child that is both folder and link is neither entered nor reported.
        WalkSubfolder(*folder, path, child, item, depth + 1);
      }
    }
  }

  platform::Platform& platform_;
  const platform::PathStyle style_;
  const std::function<void(const FoundFile&)>& onFile_;
  const std::function<void(const std::string&)>& onUnreadable_;
  // Roots are kept apart from the folders below them: a root walked for one item must not block a
  // later item's folder.
  std::unordered_set<FileIdentity, platform::FileIdentityHash> roots_;
  std::unordered_set<FileIdentity, platform::FileIdentityHash> folders_;
};

}  // namespace

void ForEachProfileFile(platform::Platform& platform, const Profile& profile,
                        std::span<const Category> categories,
                        const std::function<void(const FoundFile&)>& onFile,
                        const std::function<void(const std::string& path)>& onUnreadable) {
  ProfileWalk walk(platform, onFile, onUnreadable);
  const Family family = FamilyOf(profile.browser);
  // The profile folder goes first, with all the categories asked for. In the other order, a cache
  // folder equal to it would enter roots_ first and leave only cache items walked.
  walk.WalkRoot(profile.folder, family, categories, /*cacheOnly=*/false);
  if (!profile.cacheFolder.empty()) {
    walk.WalkRoot(profile.cacheFolder, family, categories, /*cacheOnly=*/true);
  }
}

}  // namespace vardle::browsers
