//===- win32_internal.h - What the Windows backend's files share ---------===//
//
// Windows backend: the pieces several of its files use. Only Win32 and native
// (ntdll) calls of Windows Vista and later live here and in the other files of
// this folder, and each was checked under Wine (see the notes where Wine
// differs from Windows).
//
// Map: handles; texts (WTF-8 and UTF-16); errors; names and paths; what an
// open handle tells (facts, identity, its NT path); opens relative to a
// folder handle; the folder held open, and the entry points of the other
// files (one concern each).
//
//===----------------------------------------------------------------------===//
#pragma once

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // Vista: no later call compiles
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/parked_thread.h"
#include "platform/platform.h"

namespace vardle::platform::win32 {

// --- handles -------------------------------------------------------------------

// A kernel handle closed by CloseHandle. Both "no handle" spellings (nullptr
// from CreateThread and NtCreateFile, INVALID_HANDLE_VALUE from CreateFileW)
// count as empty.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Close(); }

  bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }
  // Closes the handle now; false when CloseHandle failed.
  bool Close() {
    if (!Valid()) return true;
    return CloseHandle(std::exchange(handle_, nullptr)) != FALSE;
  }

 private:
  HANDLE handle_ = nullptr;
};

// --- texts ---------------------------------------------------------------------

// WTF-8 to the wide form the W calls take; nullopt when `text` is not WTF-8.
std::optional<std::wstring> WideOf(std::string_view text);
std::string Wtf8Of(std::wstring_view text);

// --- errors --------------------------------------------------------------------

// The system's text for an error code, without the line break and full stop
// FormatMessageW appends.
std::string SystemErrorText(DWORD code);

// The Win32 error code an NTSTATUS stands for.
DWORD Win32ErrorOf(NTSTATUS status);

// PlatformError(ErrorKind::InOut, ...) with the text the users know for the
// run log's errors: kAccessDeniedText, kDiskFullText, kLogInUseText, or the
// system's own.
[[noreturn]] void ThrowInOutError(DWORD code);

// --- names and paths -----------------------------------------------------------

// One name inside a folder: not empty, not "." or "..", and without a
// separator, a stream's ":" or a NUL (any of which would reach another file).
bool IsSingleName(std::wstring_view name);

// The "\\?\" form of an absolute path, made from GetFullPathNameW's (a "\\?\"
// path is taken as it stands by every later call, so it must be normalised
// first). A path already in "\\?\" or "\\.\" form stays as it is.
std::optional<std::wstring> LongPathOf(const std::wstring& absolutePath);

// --- what an open handle tells -------------------------------------------------

struct HandleFacts {
  DWORD attributes = 0;
  DWORD reparseTag = 0;  // meaningful with FILE_ATTRIBUTE_REPARSE_POINT
  DWORD links = 0;       // hard links, the name it was opened by included
  bool onDisk = false;   // a disk file or folder, not a pipe or a device
};

// Three calls of a few microseconds each (GetFileInformationByHandle costs
// about 0.25 ms under Wine, which asks its mount manager for the volume).
std::optional<HandleFacts> FactsOf(HANDLE handle);

// A symbolic link or a junction. Wine marks only its links to folders, and
// with no tag: a reparse point without a tag counts as a link too.
bool IsLinkReparseTag(DWORD tag);

// The file's index on its volume (the file ID the listing gives).
std::optional<std::uint64_t> FileIndexOf(HANDLE handle);

// The volume's serial number: slow under Wine, so asked once per folder
// opened by path.
std::optional<std::uint64_t> VolumeSerialOf(HANDLE handle);

// The name the system gives the handle's file: its NT path, such as
// "\Device\HarddiskVolume2\Users" (Windows) or "\??\Z:\home" (Wine), with
// every link on the way resolved when it was opened; nullopt when the system
// cannot tell.
std::optional<std::wstring> NtPathOf(HANDLE handle);

// --- opens relative to a folder handle ----------------------------------------

struct Opened {
  UniqueHandle handle;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
};

// NtCreateFile of `name` relative to `folder` (its RootDirectory): the name is
// looked up in the folder the handle holds, whatever became of its path. An
// empty name opens that folder itself anew; without a folder, `name` is a
// whole NT path. Synchronous I/O; `options` adds to that.
Opened OpenRelative(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share,
                    ULONG disposition, ULONG options);

// --- a folder held open --------------------------------------------------------

inline constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
inline constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct HeldFolder {
  UniqueHandle handle;
  FileIdentity identity;
  std::wstring ntPath;  // when it was opened

  // A file of this folder is known by this folder's volume and its own index,
  // as the listing gives them.
  FileIdentity IdentityOfEntry(std::uint64_t index) const { return {identity.volume, index}; }

  // Where `file`, opened by `name` relative to this folder, stands: the entry
  // itself, elsewhere, or where the system cannot tell. Wine shows a Unix
  // link to a file as a plain file, and every open of it, reparse point flag
  // or not, reaches its target: the handle's NT path then names the target,
  // while this folder still stands at its own path (a name ending in dots or
  // spaces, which Wine's paths drop, is taken for such a link too). A file
  // reached after this folder was moved names some other place, or nothing.
  // Paths are compared exactly, unit by unit: a link's target whose name
  // differs only in case is another file where names are case sensitive
  // (Wine's host folders, a case-sensitive folder on Windows).
  enum class Place { Itself, Elsewhere, Unknown };
  Place PlaceOf(HANDLE file, std::wstring_view name) const;

  // The NT path `name` had in this folder when the folder was opened.
  std::wstring ChildNtPath(std::wstring_view name) const;

  // Whether the NT path `path` leads to the file `index` of this folder's
  // volume now: Wine renames and deletes through the path a handle was
  // opened by, so that a folder on it swapped for a link redirects them.
  static bool PathLeadsTo(const std::wstring& path, std::uint64_t index, ULONG options);
};

// The folder `handle` holds, with the volume serial when known (a subfolder
// reached without a link is on its parent's volume); nullopt when the handle
// is not a folder's.
std::optional<HeldFolder> HoldFolder(UniqueHandle handle, std::optional<std::uint64_t> volume);

// --- the entry points of the other files ---------------------------------------

// folders.cpp
std::unique_ptr<Folder> OpenFolderAt(const std::string& absolutePath);

// search.cpp; on failure the thread's last error says why.
bool ListFolder(const HeldFolder& folder, const std::function<void(const FolderEntry&)>& onEntry);

// claimed_file.cpp
Claim ClaimFileIn(const HeldFolder& folder, const std::wstring& name,
                  const std::optional<FileIdentity>& expected);
bool RemoveLinkIn(const HeldFolder& folder, const std::wstring& name);
std::optional<FileIdentity> CreateEmptyFileIn(const HeldFolder& folder, const std::wstring& name);

// medium_facts.cpp
MediumFacts MediumFactsIn(const HeldFolder& folder, const std::wstring& name);

// run_log.cpp
std::unique_ptr<LogFile> CreateLogIn(const HeldFolder& folder, const std::wstring& name);
// `text` (WTF-8) in the ANSI code page, as the log writes it: a character the
// code page cannot hold exactly becomes "<U+XXXX>".
std::string AnsiEscapedOf(std::string_view text);

// registry.cpp
std::unique_ptr<RegistryKey> OpenCurrentUserKeyAt(const std::string& subKey);
// Throws PlatformError(ErrorKind::Settings, "HKEY_CURRENT_USER\<subKey>: <reason>").
void WriteCurrentUserDwordAt(const std::string& subKey, const std::string& name,
                             std::uint32_t value);
std::optional<std::string> SpecialFolderPath(int csidl);
std::optional<std::string> WindowsFolderPath();

// locale.cpp
LocaleValues ReadThreadLocaleValues();

// threads.cpp: a worker whose body goes to `parked` when it is free.
std::unique_ptr<WorkerThread> CreateWorker(std::shared_ptr<ParkedThread> parked,
                                           std::function<void()> body);

}  // namespace vardle::platform::win32
