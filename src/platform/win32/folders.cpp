//===- folders.cpp - Folders held open --------------------------------------===//
//
// Windows backend: the Folder of platform.h, held by a directory handle
// (FILE_FLAG_BACKUP_SEMANTICS), and the opens of folders by path and by entry.
// Win32 and ntdll calls of Vista and later only.
//
//===----------------------------------------------------------------------===//
#include <utility>

#include "platform/win32/win32_internal.h"

namespace vardle::platform::win32 {
namespace {

class Win32Folder final : public Folder {
 public:
  explicit Win32Folder(HeldFolder held) : held_(std::move(held)) {}

  FileIdentity Identity() const override { return held_.identity; }

  bool List(const std::function<void(const FolderEntry&)>& onEntry) override {
    failure_.clear();
    SetLastError(ERROR_SUCCESS);
    if (ListFolder(held_, onEntry)) return true;
    failure_ = FailureText(GetLastError());
    return false;
  }

  std::unique_ptr<Folder> OpenSubfolder(const FolderEntry& entry) override {
    SetLastError(ERROR_SUCCESS);
    std::unique_ptr<Folder> folder = OpenListedSubfolder(entry);
    failure_ = folder ? std::string() : FailureText(GetLastError());
    return folder;
  }

  std::string LastFailure() const override { return failure_; }

  bool LiesWithin(const Folder& ancestor) override;

  Claim ClaimFile(const std::string& name, const std::optional<FileIdentity>& expected) override {
    const auto wide = WideOf(name);
    if (!wide) return Claim{};  // no file has that name: not to be reached
    return ClaimFileIn(held_, *wide, expected);
  }

  std::optional<FileIdentity> CreateEmptyFile(const std::string& name) override {
    const auto wide = WideOf(name);
    if (!wide) return std::nullopt;
    return CreateEmptyFileIn(held_, *wide);
  }

  bool RemoveLink(const std::string& name) override {
    const auto wide = WideOf(name);
    return wide && RemoveLinkIn(held_, *wide);
  }

  std::unique_ptr<LogFile> CreateLog(const std::string& name) override {
    const auto wide = WideOf(name);
    if (!wide) ThrowInOutError(ERROR_INVALID_NAME);
    return CreateLogIn(held_, *wide);
  }

  MediumFacts MediumFactsOf(const std::string& name) override {
    const auto wide = WideOf(name);
    if (!wide) return {};
    return MediumFactsIn(held_, *wide);
  }

 private:
  // The system's text for a failure that set the last error; one that did
  // not is a folder found other than the listing saw it.
  static std::string FailureText(DWORD code) {
    return code == ERROR_SUCCESS ? std::string(kFolderChangedText) : SystemErrorText(code);
  }

  std::unique_ptr<Folder> OpenListedSubfolder(const FolderEntry& entry);

  HeldFolder held_;
  std::string failure_;  // LastFailure
};

// A folder entry is opened as itself (FILE_OPEN_REPARSE_POINT) and must be
// the folder the listing saw: one that became a link meanwhile is not. A
// link is followed; where it leads is for LiesWithin to judge. A folder
// reached without a link is on this folder's volume (Windows mounts volumes
// through junctions, which are links).
std::unique_ptr<Folder> Win32Folder::OpenListedSubfolder(const FolderEntry& entry) {
  const auto name = WideOf(entry.name);
  if (!entry.isFolder || !name || !IsSingleName(*name)) return nullptr;
  const ULONG options = FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT |
                        (entry.isLink ? 0 : FILE_OPEN_REPARSE_POINT);
  Opened opened =
      OpenRelative(held_.handle.Get(), *name, kFolderAccess, kShareAll, FILE_OPEN, options);
  if (!opened.handle.Valid()) {
    SetLastError(Win32ErrorOf(opened.status));
    return nullptr;
  }
  if (entry.isLink) {
    auto held = HoldFolder(std::move(opened.handle), /*volume=*/std::nullopt);
    return held ? std::make_unique<Win32Folder>(std::move(*held)) : nullptr;
  }
  const auto index = FileIndexOf(opened.handle.Get());
  if (!index || (entry.identity && held_.IdentityOfEntry(*index) != *entry.identity)) {
    SetLastError(ERROR_SUCCESS);  // not the folder listed
    return nullptr;
  }
  auto held = HoldFolder(std::move(opened.handle), held_.identity.volume);
  return held ? std::make_unique<Win32Folder>(std::move(*held)) : nullptr;
}

// Where `folder` stands now: the NT path the system gives its handle, every
// link resolved, while that path still leads to it. Wine gives the path the
// handle was opened by, even once the folder has moved: its place is then
// unknown (nullopt).
std::optional<std::wstring> PlaceNow(const HeldFolder& folder) {
  auto path = NtPathOf(folder.handle.Get());
  if (!path || !HeldFolder::PathLeadsTo(*path, folder.identity.index,
                                        FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT)) {
    return std::nullopt;
  }
  return path;
}

// By the folders' places now: one moved since it was opened lies where it
// stands, and one whose place is unknown lies within nothing. Paths, because
// Wine cannot open ".." relative to a handle to walk up by identities
// (GetFinalPathNameByHandleW would give the same paths, but Wine's fails
// beyond MAX_PATH characters). Compared exactly: where names are case
// sensitive (Wine's host folders, a case-sensitive folder on Windows), a
// folder whose path differs only in case lies elsewhere.
bool Win32Folder::LiesWithin(const Folder& ancestor) {
  const auto* other = dynamic_cast<const Win32Folder*>(&ancestor);
  if (other == nullptr) return false;  // not one of this backend's folders
  if (other->held_.identity == held_.identity) return true;
  const auto path = PlaceNow(held_);
  auto prefix = PlaceNow(other->held_);
  if (!path || !prefix) return false;
  if (!prefix->ends_with(L'\\')) *prefix += L'\\';
  return path->size() > prefix->size() && path->starts_with(*prefix);
}

}  // namespace

// The path is the user's or the system's own: links on the way are followed.
std::unique_ptr<Folder> OpenFolderAt(const std::string& absolutePath) {
  if (!IsAbsolutePath(absolutePath, PathStyle::Windows)) return nullptr;
  const auto wide = WideOf(absolutePath);
  const auto path = wide ? LongPathOf(*wide) : std::nullopt;
  if (!path) return nullptr;
  UniqueHandle handle(CreateFileW(path->c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  auto held = HoldFolder(std::move(handle), /*volume=*/std::nullopt);
  return held ? std::make_unique<Win32Folder>(std::move(*held)) : nullptr;
}

}  // namespace vardle::platform::win32
