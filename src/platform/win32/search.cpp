//===- search.cpp - Folder listings -------------------------------------------===//
//
// Windows backend: Folder::List, read from the folder's own handle
// (GetFileInformationByHandleEx with FileIdBothDirectoryInfo, Vista and
// later; Wine has it too), never from its path.
//
//===----------------------------------------------------------------------===//
#include <cstddef>
#include <vector>

#include "platform/win32/win32_internal.h"

namespace vardle::platform::win32 {
namespace {

constexpr std::size_t kListingBufferBytes = 64 * 1024;

// The tag of a reparse point stands in the EaSize field of a listing entry.
bool IsLinkEntry(const FILE_ID_BOTH_DIR_INFO& info) {
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkReparseTag(info.EaSize);
}

FolderEntry EntryOf(const HeldFolder& folder, const FILE_ID_BOTH_DIR_INFO& info) {
  FolderEntry entry;
  entry.name = Wtf8Of(std::wstring_view(info.FileName, info.FileNameLength / sizeof(wchar_t)));
  // A link to a folder is marked as a folder, as FindFirstFile reports it.
  entry.isFolder = (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry.isLink = IsLinkEntry(info);
  // A file system without file IDs gives 0: the listing cannot tell.
  if (info.FileId.QuadPart != 0) {
    entry.identity = folder.IdentityOfEntry(static_cast<std::uint64_t>(info.FileId.QuadPart));
  }
  return entry;
}

}  // namespace

// Each listing reads a fresh handle to the same folder (reopened through the
// held one, with an empty name): Wine keeps the names a handle has listed, so
// that restarting a listing on it misses every entry made since.
bool ListFolder(const HeldFolder& folder, const std::function<void(const FolderEntry&)>& onEntry) {
  const Opened listing = OpenRelative(folder.handle.Get(), L"", kFolderAccess, kShareAll, FILE_OPEN,
                                      FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT);
  if (!listing.handle.Valid()) {
    SetLastError(Win32ErrorOf(listing.status));
    return false;
  }
  std::vector<std::uint64_t> buffer(kListingBufferBytes / sizeof(std::uint64_t));  // aligned
  FILE_INFO_BY_HANDLE_CLASS request = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(listing.handle.Get(), request, buffer.data(),
                                      static_cast<DWORD>(kListingBufferBytes))) {
      return GetLastError() == ERROR_NO_MORE_FILES;
    }
    request = FileIdBothDirectoryInfo;
    const auto* bytes = reinterpret_cast<const std::byte*>(buffer.data());
    for (;;) {
      const auto& info = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
      onEntry(EntryOf(folder, info));
      if (info.NextEntryOffset == 0) break;
      bytes += info.NextEntryOffset;
    }
  }
}

}  // namespace vardle::platform::win32
