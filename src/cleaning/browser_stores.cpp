#include "cleaning/browser_stores.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/text_encoding.h"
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

// A folder of the search whose subfolders, met while listing it, are still
// to be visited, in order. Not held open: the walk reaches it again.
struct PendingFolder {
  std::shared_ptr<const FolderName> name;
  std::vector<platform::FolderEntry> subfolders;
  std::size_t next = 0;
};

std::shared_ptr<const FolderName> SubfolderName(const std::shared_ptr<const FolderName>& parent,
                                                const platform::FolderEntry& entry,
                                                platform::FileIdentity identity) {
  return std::make_shared<const FolderName>(
      FolderName{parent, entry.name, entry, identity, parent->depth + 1});
}

class StoreFileSearch {
 public:
  StoreFileSearch(std::shared_ptr<platform::Folder> root, StoreSearchResult& result)
      : root_(std::move(root)), result_(result) {}

  // Depth first without recursion: a tree thousands of folders deep must not
  // exhaust the stack. A folder is reached again through the walk only when
  // one of its subfolders is still to be visited, so a chain costs one open
  // per folder, however deep.
  void Run(const std::string& rootPath) {
    const platform::FileIdentity identity = root_->Identity();
    searched_.insert(identity);
    List(*root_,
         std::make_shared<const FolderName>(FolderName{nullptr, rootPath, {}, identity, 0}));
    while (!pending_.empty()) {
      PendingFolder& current = pending_.back();
      if (current.next == current.subfolders.size()) {
        pending_.pop_back();
        continue;
      }
      const platform::FolderEntry entry = std::move(current.subfolders[current.next++]);
      const std::shared_ptr<const FolderName> parentName = current.name;
      platform::Folder* parent = walk_.Reach(root_, parentName);
      if (parent == nullptr) {
        // Changed since it was listed: none of its subfolders is searched.
        current.next = current.subfolders.size();
        Unsearchable(parentName, std::string(platform::kFolderChangedText));
        continue;
      }
      // May grow pending_: `current` is not used after this.
      Visit(*parent, parentName, entry);
    }
  }

 private:
  // A link to a folder is followed only into the store's tree. Each folder is
  // searched once, whichever way reached it first: a folder met again
  // through a link (or under its own name after a link) adds nothing, and
  // links that lead to one folder many ways cannot multiply the paths.
  void Visit(platform::Folder& parent, const std::shared_ptr<const FolderName>& parentName,
             const platform::FolderEntry& entry) {
    std::unique_ptr<platform::Folder> subfolder = parent.OpenSubfolder(entry);
    if (!subfolder) {
      Unsearchable(SubfolderName(parentName, entry, {}), parent.LastFailure());
      return;
    }
    if (entry.isLink && !subfolder->LiesWithin(*root_)) return;
    const platform::FileIdentity identity = subfolder->Identity();
    if (!searched_.insert(identity).second) return;
    std::shared_ptr<const FolderName> name = SubfolderName(parentName, entry, identity);
    List(*walk_.Descend(name, std::move(subfolder)), std::move(name));
  }

  // Lists the folder's own "index.dat" at once and keeps its subfolders for
  // later, in enumeration order. A listing that fails midway keeps what it
  // gave.
  void List(platform::Folder& folder, std::shared_ptr<const FolderName> name) {
    PendingFolder pending{name, {}, 0};
    const bool listed = folder.List([&](const platform::FolderEntry& entry) {
      if (IsDotEntry(entry.name)) return;
      if (entry.isFolder) {
        pending.subfolders.push_back(entry);
      } else if (entry.name == kStoreFileName) {
        result_.found.push_back({root_, name, entry.name, entry.identity});
      }
    });
    if (!listed) Unsearchable(name, folder.LastFailure());
    if (!pending.subfolders.empty()) pending_.push_back(std::move(pending));
  }

  void Unsearchable(std::shared_ptr<const FolderName> folder, std::string reason) {
    result_.unsearchable.push_back({std::move(folder), std::move(reason)});
  }

  const std::shared_ptr<platform::Folder> root_;
  StoreSearchResult& result_;
  FolderWalk walk_;
  std::vector<PendingFolder> pending_;
  std::unordered_set<platform::FileIdentity, platform::FileIdentityHash> searched_;
};

void WriteHeaderLines(RunLog& log, const StoreFolders& folders, std::uint8_t method) {
  log.WriteHeaderLine("CSIDL_INTERNET_CACHE: " + folders.cache);
  log.WriteHeaderLine("CSIDL_COOKIES: " + folders.cookies);
  log.WriteHeaderLine("CSIDL_HISTORY: " + folders.history);
  log.WriteHeaderLine("SecureDeleteAlgorithm: " + std::to_string(method));
}

// The folder's path with a separator at its end.
std::string FolderPathOf(const FolderName* folder, platform::PathStyle style) {
  std::vector<const std::string*> parts;
  for (; folder != nullptr; folder = folder->parent.get()) parts.push_back(&folder->name);
  std::string path;
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    path = platform::WithTrailingSeparator(std::move(path) + **part, style);
  }
  return path;
}

}  // namespace

std::string FoundFile::Path(platform::PathStyle style) const {
  return FolderPathOf(folderName.get(), style) + name;
}

std::string UnsearchableFolder::Path(platform::PathStyle style) const {
  if (folder->parent == nullptr) return folder->name;  // the store folder, as resolved
  return FolderPathOf(folder->parent.get(), style) + folder->name;
}

// --- reaching folders again

platform::Folder* FolderWalk::Reach(const std::shared_ptr<platform::Folder>& store,
                                    const std::shared_ptr<const FolderName>& folder) {
  if (store != store_) {
    steps_.clear();
    held_ = 0;
    store_ = store;
  }
  // Up from `folder` to the last folder it shares with the walk: the steps
  // form one chain, so a step that is `folder`'s ancestor by identity of its
  // name has all of `folder`'s ancestors above it.
  std::vector<std::shared_ptr<const FolderName>> missing;  // the deepest first
  std::shared_ptr<const FolderName> shared = folder;
  while (shared->depth > 0 &&
         !(shared->depth <= steps_.size() && steps_[shared->depth - 1].name == shared)) {
    missing.push_back(shared);
    shared = shared->parent;
  }
  Truncate(shared->depth);
  if (!steps_.empty() && !steps_.back().folder && !Reopen(steps_.size() - 1)) return nullptr;
  for (auto step = missing.rbegin(); step != missing.rend(); ++step) {
    std::unique_ptr<platform::Folder> opened = OpenAsSeen(*StepFolder(steps_.size()), **step);
    if (!opened) return nullptr;
    Descend(*step, std::move(opened));
  }
  return StepFolder(steps_.size());
}

platform::Folder* FolderWalk::Descend(std::shared_ptr<const FolderName> name,
                                      std::unique_ptr<platform::Folder> subfolder) {
  steps_.push_back({std::move(name), std::move(subfolder)});
  ++held_;
  if (held_ > kHeldFolders) LetGoOfShallowest();
  return steps_.back().folder.get();
}

// The folder step `index - 1` holds: the store folder for 0. Not held: null.
platform::Folder* FolderWalk::StepFolder(std::size_t index) const {
  return index == 0 ? store_.get() : steps_[index - 1].folder.get();
}

std::unique_ptr<platform::Folder> FolderWalk::OpenAsSeen(platform::Folder& parent,
                                                         const FolderName& name) const {
  std::unique_ptr<platform::Folder> folder = parent.OpenSubfolder(name.entry);
  if (!folder || folder->Identity() != name.identity) return nullptr;
  if (name.entry.isLink && !folder->LiesWithin(*store_)) return nullptr;
  return folder;
}

// From the closest folder held above it (the store folder at worst), every
// step down to `index` opened again.
bool FolderWalk::Reopen(std::size_t index) {
  std::size_t from = index;
  while (from > 0 && !steps_[from - 1].folder) --from;
  for (std::size_t step = from; step <= index; ++step) {
    std::unique_ptr<platform::Folder> opened = OpenAsSeen(*StepFolder(step), *steps_[step].name);
    if (!opened) {
      Truncate(step);
      return false;
    }
    steps_[step].folder = std::move(opened);
    ++held_;
    if (held_ > kHeldFolders) LetGoOfShallowest();
  }
  return true;
}

void FolderWalk::Truncate(std::size_t depth) {
  while (steps_.size() > depth) {
    if (steps_.back().folder) --held_;
    steps_.pop_back();
  }
}

void FolderWalk::LetGoOfShallowest() {
  for (Step& step : steps_) {
    if (step.folder) {
      step.folder.reset();
      --held_;
      return;
    }
  }
}

// --- the search and the run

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
                         StoreSearchResult& result) {
  StoreFileSearch(root, result).Run(rootPath);
  return true;
}

bool FindStoreIndexFiles(platform::Platform& platform, const std::string& folder,
                         StoreSearchResult& result) {
  if (const std::shared_ptr<platform::Folder> root = platform.OpenFolder(folder)) {
    FindStoreIndexFiles(root, folder, result);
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
  StoreSearchResult searched;
  for (StorePlan& store : plan.stores) {
    if (!store.selected || store.folder.empty()) continue;
    store.opened = platform.OpenFolder(store.folder);
    if (store.opened) FindStoreIndexFiles(store.opened, store.folder, searched);
  }
  plan.found = std::move(searched.found);
  plan.unsearchable = std::move(searched.unsearchable);
  return plan;
}

// A folder left unsearched is told on standard error, not in the log, whose
// lines other tools read: the log says what was done to each file found.
void CleanBrowserStores(RunContext& run) {
  const BrowserStorePlan plan = PlanBrowserStores(run.platform, run.settings);
  const platform::PathStyle style = run.platform.Style();
  for (const UnsearchableFolder& folder : plan.unsearchable) {
    platform::console::WriteStandardError(UnsearchableLine(folder, style));
  }
  if (plan.found.empty()) return;

  WriteHeaderLines(run.log, plan.folders, run.settings.method);
  if (const auto cookies = plan.CookieTextFolder()) {
    ShredCookieTextFiles(run.platform, *cookies, run.settings.method);
  }
  FolderWalk walk;
  for (const FoundFile& file : plan.found) {
    const std::string path = file.Path(style);
    if (platform::Folder* folder = walk.Reach(file.store, file.folderName)) {
      CleanAndLogFile(run, {*folder, file.name, file.identity}, path);
    } else {
      LogUnreachableFile(run, path);  // its folder is no longer the one searched
    }
  }
}

std::string UnsearchableLine(const UnsearchableFolder& folder, platform::PathStyle style) {
  return "Cannot search folder (" + platform::EscapeControlCharacters(folder.reason) +
         "): " + platform::EscapeControlCharacters(folder.Path(style)) + "\n";
}

}  // namespace vardle::cleaning
