// The operating-system calls vardle makes, as one abstract interface.
//
// The shredder and the cleaning code receive a Platform& and never call the
// system themselves. Two backends implement it: win32/ (the Windows
// program) and posix/ (a Linux stand-in that behaves the same way). Tests
// wrap a backend to record calls and inject faults.
//
// Files are reached through folders held open. A search lists a Folder; the
// file it found is then claimed, renamed, written and deleted through that
// same Folder, never by a path resolved again: a folder on the way that is
// swapped for a link meanwhile leads nowhere, and a file put in the place of
// the one found is recognised by its identity and left alone.
//
// Texts: paths and names are 8-bit strings. POSIX: the bytes as the file
// system spells them. Windows: UTF-8 (WTF-8 for a name holding a lone UTF-16
// surrogate), converted to and from the wide-character calls, so that no
// best-fit conversion can change a name; the run log turns them into the
// ANSI code page (LogFile). Registry string values arrive in the same 8-bit
// encoding (Windows: read through the wide calls and converted to UTF-8).
//
// No name here matches a <windows.h> macro (DeleteFile, MoveFile, ...), so
// this header can be included after it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/medium_facts.h"
#include "platform/path_style.h"
#include "platform/platform_error.h"

namespace vardle::platform {

// --- files and folders ---------------------------------------------------------

// Identity of a file or folder: device and inode; volume serial and file ID.
struct FileIdentity {
  std::uint64_t volume{};
  std::uint64_t index{};
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& identity) const noexcept {
    return static_cast<std::size_t>(identity.index * 0x9E3779B97F4A7C15ULL ^ identity.volume);
  }
};

// One entry of a folder listing.
struct FolderEntry {
  std::string name;  // no folder part; "." and ".." come like other entries
  // A folder, or a link (symbolic link, junction) that leads to one. A link
  // to a folder counts as a folder everywhere: it is never claimed or removed.
  bool isFolder = false;
  bool isLink = false;  // the entry itself is a link
  // The entry itself (a link's own identity, not its target's), as the
  // listing tells it; nullopt where the listing cannot tell.
  std::optional<FileIdentity> identity;
};

// A stretch of a file, in bytes from its start.
struct ByteRange {
  std::uint64_t offset{};
  std::uint64_t length{};
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// A claimed file opened for writing in place. Closed by the destructor.
// Failures are answered, never thrown.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // The stretches of the file's first `size` bytes that hold data, in order:
  // a sparse file's holes are left out (POSIX: SEEK_DATA/SEEK_HOLE; Windows:
  // FSCTL_QUERY_ALLOCATED_RANGES for a sparse file). An empty list: nothing
  // allocated. nullopt where the backend cannot tell: write the whole file.
  virtual std::optional<std::vector<ByteRange>> AllocatedRanges(std::uint64_t size) = 0;
  virtual bool SeekTo(std::uint64_t offset) = 0;
  // Writes `block` `times` times in a row from the current position. Backends
  // batch the copies (vectored writes, a larger buffer): the bytes on disk are
  // exactly `times` consecutive copies of `block`.
  virtual bool WriteBlockRepeatedly(std::span<const std::uint8_t> block, std::uint64_t times) = 0;
  virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
  // Returns when the data is on the disk; false when it could not be put there.
  virtual bool Flush() = 0;
  // Reads `into.size()` bytes from `offset` as the disk holds them, past the
  // page cache (POSIX: O_DIRECT, or the cached pages dropped and read again
  // where O_DIRECT is refused; Windows: through the file's own handle, after
  // Flush: a second, unbuffered handle would break the claim's no-sharing).
  // False when they cannot all be read. Call after Flush.
  virtual bool ReadBack(std::uint64_t offset, std::span<std::uint8_t> into) {
    (void)offset;
    (void)into;
    return false;
  }
};

// Why a claimed file must not be written in place, or deleted, as it stands.
enum class Refusal {
  MountPoint,    // POSIX: a mount point (what it covers and what is mounted)
  OtherNames,    // hard links: its content and attributes are shared
  ReparsePoint,  // Windows: a reparse point other than a link (compressed,
                 // deduplicated, cloud)
  Immutable,     // POSIX: immutable or append-only (chattr +i, +a), the file
                 // or, for a delete, its folder; no attribute reset undoes it
  ReadOnly,      // read-only (POSIX: no owner's write permission)
};

// Who owns a file and what its permission bits allow, as POSIX keeps them.
struct FileOwnership {
  std::uint32_t owner{};
  std::uint32_t group{};
  std::uint32_t mode{};  // the permission bits (07777)
  friend bool operator==(const FileOwnership&, const FileOwnership&) = default;
};

// A file claimed for the shredder: opened once, with no sharing (Windows) or
// after the in-use probe found no other descriptor (POSIX), and held until
// the object goes. Every operation acts on this very file, whatever happens
// to its name meanwhile. The Folder it was claimed from must outlive it.
class ClaimedFile {
 public:
  virtual ~ClaimedFile() = default;
  // The file's size now, 64 bits; nullopt when it cannot be read.
  virtual std::optional<std::uint64_t> Size() = 0;
  // Reads `into.size()` bytes from `offset` through the claim itself; false
  // when they cannot all be read.
  virtual bool Read(std::uint64_t offset, std::span<std::uint8_t> into) {
    (void)offset;
    (void)into;
    return false;
  }
  // The file's owner and permission bits; nullopt where the backend keeps
  // none of its own (Windows: a file takes what its folder passes on) or
  // cannot tell.
  virtual std::optional<FileOwnership> Ownership() { return std::nullopt; }
  // Gives the file `ownership`; false when it cannot (another owner than
  // this user, without the right to give files away).
  virtual bool TakeOwnership(const FileOwnership& ownership) {
    (void)ownership;
    return false;
  }
  // FILE_ATTRIBUTE_NORMAL alone (POSIX: adds the owner's write permission).
  // Refused (false) for a file with other names, whose attributes they share.
  virtual bool ResetAttributes() = 0;
  // Gives the file the name `newName` in its folder; false when a file of that
  // name exists there, or when the file no longer stands under its own name.
  virtual bool Rename(const std::string& newName) = 0;
  // The file opened for writing in place. nullptr when it must not be written:
  // it has other names (hard links; POSIX: it is a mount point), it is a
  // Windows reparse point other than a link (compressed, deduplicated, cloud),
  // or it cannot be opened for writing (read-only).
  virtual std::unique_ptr<WritableFile> OpenForWriting() = 0;
  // Why OpenForWriting would refuse the file now, looked at afresh and
  // changing nothing: the first of MountPoint, OtherNames, ReparsePoint,
  // Immutable, ReadOnly that applies; nullopt when none does (the open itself may still
  // fail). OpenForWriting refuses by this very check.
  virtual std::optional<Refusal> WriteRefusal() = 0;
  // Why Delete would refuse the file now, changing nothing: MountPoint,
  // Immutable (POSIX), ReadOnly; nullopt when none applies. Delete refuses by this
  // very check.
  virtual std::optional<Refusal> DeleteRefusal() = 0;
  // A plain delete of this file: a read-only file is refused, and so is one
  // another process opened, or that gained a name, since the claim (POSIX:
  // the held lease broke; Windows holds the file without sharing). True only
  // when the file is gone afterwards (checked). The file is no longer held
  // after the call, whatever the answer; no other call may follow.
  virtual bool Delete() = 0;
};

enum class ClaimStatus {
  Claimed,   // a regular file that no other process has open; see ClaimedFile
  InUse,     // held open by another process, missing, a folder or a link to
             // one, not a regular file (FIFO, device), or not to be reached;
             // also where the probe cannot see every process that might hold it
  Replaced,  // another file than the one expected stands under the name
  Link,      // the name is a link to a file (or a dangling link): never opened
};

// Why a claim answered InUse. The run logs "File in Use: " for each; the
// reason is for people (vardlectl).
enum class ClaimFailure {
  Held,              // another process has the file open: a holder was seen
  Unchecked,         // the probe cannot see every process that might hold it
                     // (another user's file where no lease is granted)
  Missing,           // no entry of that name (gone meanwhile)
  Folder,            // a folder, or a link to one
  NotRegular,        // a FIFO, a device, a socket
  PermissionDenied,  // the file cannot be opened, or never written, by this user
  Unreachable,       // a name no file can have here, or another error
};

struct Claim {
  ClaimStatus status = ClaimStatus::InUse;
  std::unique_ptr<ClaimedFile> file;                 // set exactly when Claimed
  ClaimFailure failure = ClaimFailure::Unreachable;  // InUse: why
};

// The run log: a text file others may read while it is open, held by one run
// at a time. Every line is written through to the file at once; a failure
// throws PlatformError(ErrorKind::InOut, "Disk full", "File access denied"...).
class LogFile {
 public:
  virtual ~LogFile() = default;
  // Appends `line` and CR LF. Windows: `line` is UTF-8; a character the ANSI
  // code page cannot hold exactly is written as an escape ("<U+FF3C>").
  virtual void WriteLine(std::string_view line) = 0;
  virtual void Close() = 0;  // flush and close; throws on failure
};

// A folder held open. Its files and subfolders are reached through it, never
// by a path resolved again.
class Folder {
 public:
  virtual ~Folder() = default;

  virtual FileIdentity Identity() const = 0;

  // Calls `onEntry` for each entry, "." and ".." included, in enumeration
  // order. False when the folder cannot be listed.
  virtual bool List(const std::function<void(const FolderEntry&)>& onEntry) = 0;

  // The subfolder `entry` (an entry this folder listed, isFolder set) names.
  // A folder entry is opened without following a link and must still be the
  // folder listed (its identity; a mount point counts as listed). A link to a
  // folder is followed: the caller decides with LiesWithin whether it may go
  // there. nullptr when it cannot be opened or is not what the listing saw.
  virtual std::unique_ptr<Folder> OpenSubfolder(const FolderEntry& entry) = 0;

  // Why this folder's last List or OpenSubfolder failed, for people: the
  // system's text ("Permission denied"), or kFolderChangedText for a
  // subfolder that is no longer what the listing saw. Empty after a success.
  virtual std::string LastFailure() const = 0;

  // Whether this folder is `ancestor` or lies below it, as the file system
  // places them (links resolved).
  virtual bool LiesWithin(const Folder& ancestor) = 0;

  // Claims the file `name` of this folder: the in-use probe and the open the
  // shredder works through, in one. `expected` is the identity the listing
  // gave; another file under the name is Replaced. Nothing is written.
  virtual Claim ClaimFile(const std::string& name, const std::optional<FileIdentity>& expected) = 0;

  // Makes the new, empty file `name` in this folder (POSIX: readable and
  // writable by this user only; Windows: with what the folder passes on) and
  // answers its identity to claim it by. Never over
  // an existing entry (a link, a dangling one included); nullopt when it
  // cannot be made.
  virtual std::optional<FileIdentity> CreateEmptyFile(const std::string& name) {
    (void)name;
    return std::nullopt;
  }

  // Removes the link `name` itself, never what it leads to; false when `name`
  // is not (or no longer) a link to a file, or cannot be removed.
  virtual bool RemoveLink(const std::string& name) = 0;

  // Creates (or empties) the run log `name` in this folder and holds it for
  // this run. Never through a link (a dangling one included), never over a
  // folder, a read-only file or a file with other names (hard links, a mount
  // point). Another run holding it: PlatformError(ErrorKind::InOut,
  // kLogInUseText), and the log is left as it is. Other failures throw
  // PlatformError(ErrorKind::InOut, ...).
  virtual std::unique_ptr<LogFile> CreateLog(const std::string& name) = 0;

  // What the system tells about where the file `name` of this folder keeps
  // its bytes, read from the file opened relative to this folder (never
  // through a link, never blocking, nothing written). Facts it cannot tell
  // stay unknown; a name that is not a regular file gives nothing. An empty
  // name: the folder itself (its file system and drives).
  virtual MediumFacts MediumFactsOf(const std::string& name) {
    (void)name;
    return {};
  }

  // Asks the file system this folder is on to tell the drive which of its
  // blocks are free (Linux FITRIM), so that a flash drive may forget what
  // they held.
  enum class TrimResult { Trimmed, NotSupported, NotPermitted, Failed };
  virtual TrimResult TrimFreeSpace() { return TrimResult::NotSupported; }
};

// --- registry ------------------------------------------------------------------

// Where the settings are read from, for people.
struct SettingsPlace {
  // POSIX: the settings file's path; Windows:
  // "HKEY_CURRENT_USER\Software\Kelvane\Trosset".
  std::string name;
  bool exists = false;  // the file is there; Windows: the key opens
};

// Registry value types, as in winnt.h.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;

struct RegistryValueInfo {
  std::uint32_t type{};
  std::uint32_t size{};  // bytes of data, as RegQueryValueExA reports it
};

// A key under HKEY_CURRENT_USER, open for reading. Closed by the destructor.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // Type and size of a value; nullopt when the value does not exist.
  virtual std::optional<RegistryValueInfo> QueryValueInfo(const std::string& name) = 0;
  // The value's data; nullopt when it cannot be fetched.
  virtual std::optional<std::vector<std::uint8_t>> ReadValueData(const std::string& name) = 0;
};

// --- threads -------------------------------------------------------------------

// A thread created suspended. Start() runs the body; Wait() returns when the
// body has ended, dispatching the calling thread's window messages meanwhile.
// The destructor waits for a started thread and releases it. An error that
// escapes the body ends the body and is reported nowhere.
class WorkerThread {
 public:
  virtual ~WorkerThread() = default;
  // Throws PlatformError(ErrorKind::Thread, "Thread Error: %s (%d)").
  virtual void Start() = 0;
  virtual void Wait() = 0;
};

// --- time and locale -----------------------------------------------------------

struct LocalTime {
  int year{}, month{}, day{}, hour{}, minute{}, second{}, millisecond{};
};

// The locale values of the thread's locale, as GetLocaleInfo gives them
// (LOCALE_SSHORTDATE, LOCALE_SDATE, LOCALE_STIME, LOCALE_ITIME,
// LOCALE_ITLZERO, LOCALE_ITIMEMARKPOSN, LOCALE_S1159, LOCALE_S2359, and the
// day and month names). A value that cannot be read is nullopt; the
// formatter applies the defaults.
struct LocaleValues {
  std::optional<std::string> shortDate;
  std::optional<std::string> dateSeparator;
  std::optional<std::string> timeSeparator;
  std::optional<std::string> timeFormat;       // "0": 12-hour, "1": 24-hour
  std::optional<std::string> hourLeadingZero;  // "0" or "1"
  std::optional<std::string> markerPosition;   // "0": after the time, "1": before
  std::optional<std::string> morningText;
  std::optional<std::string> afternoonText;
  // Sunday first (the order of tm_wday), as "dddd" and "ddd" write them.
  std::optional<std::array<std::string, 7>> dayNames;
  std::optional<std::array<std::string, 7>> abbreviatedDayNames;
  // January first, as "MMMM" and "MMM" write them.
  std::optional<std::array<std::string, 12>> monthNames;
  std::optional<std::array<std::string, 12>> abbreviatedMonthNames;
};

// --- the platform --------------------------------------------------------------

// Special folder numbers.
inline constexpr int kCsidlInternetCache = 0x20;
inline constexpr int kCsidlCookies = 0x21;
inline constexpr int kCsidlHistory = 0x22;

class Platform {
 public:
  virtual ~Platform() = default;

  // How this backend spells paths.
  virtual PathStyle Style() const = 0;

  // --- folders
  // The folder `absolutePath` names, links on the way followed (the path is
  // the user's or the system's own). nullptr when the path is not absolute,
  // names no folder, or the folder cannot be opened.
  virtual std::unique_ptr<Folder> OpenFolder(const std::string& absolutePath) = 0;

  // --- registry (HKEY_CURRENT_USER, for reading; the key path without a
  // leading "\"). nullptr when the key does not open. Throws
  // PlatformError(ErrorKind::Settings) when the settings themselves cannot
  // be read (POSIX: a settings file that exists but cannot be read, is too
  // large, or is not a registry export), naming the file and the reason.
  virtual std::unique_ptr<RegistryKey> OpenCurrentUserKey(const std::string& subKey) = 0;
  // Where the settings are read from (POSIX: the file the settings reader
  // reads, whether or not it is there). Reads nothing; never throws.
  virtual SettingsPlace SettingsLocation() = 0;
  // Sets the REG_DWORD value `name` of the key `subKey` (made when missing)
  // of HKEY_CURRENT_USER. POSIX: in the settings file, every other byte of it
  // kept, the file replaced atomically (made as REGEDIT4 when missing); a
  // settings file that is a link, has other names or is anything the reader
  // refuses is left alone. Throws PlatformError(ErrorKind::Settings,
  // "<where>: <reason>") when the value cannot be set.
  virtual void WriteCurrentUserDword(const std::string& subKey, const std::string& name,
                                     std::uint32_t value) = 0;

  // --- system folders, as the system or the settings name them (the caller
  // checks that they are absolute)
  virtual std::optional<std::string> SpecialFolder(int csidl) = 0;
  virtual std::optional<std::string> WindowsFolder() = 0;

  // --- threads
  // Throws PlatformError(ErrorKind::Thread, "Thread creation error: %s").
  virtual std::unique_ptr<WorkerThread> CreateSuspendedThread(std::function<void()> body) = 0;

  // --- seeds, time, locale
  virtual std::optional<std::uint32_t> PerformanceCounterLow() = 0;
  virtual std::uint32_t TickCount() = 0;
  virtual LocalTime Now() = 0;
  virtual LocaleValues ReadLocaleValues() = 0;

  // --- process
  // The executable's own absolute path, as the system tells it (POSIX:
  // /proc/self/exe, else the path the kernel executed); never argv[0] or the
  // current folder. nullopt when the system cannot tell.
  virtual std::optional<std::string> ExecutablePath() = 0;
  // All arguments, the program's name first.
  virtual std::vector<std::string> Arguments() = 0;
  // The process environment's variable `name` (Windows: read through the
  // wide call, as UTF-8); nullopt when it is not set. An empty value is
  // answered as it is: the caller decides what it means.
  virtual std::optional<std::string> EnvironmentValue(const std::string& name) = 0;
  // The "Application Error" report.
  virtual void ReportError(ErrorKind kind, const std::string& text) = 0;
  // One more line after the report, on the standard error only (where the
  // caller gave one; never in the message box): what the user can do about
  // the error.
  virtual void ReportHint(const std::string& hint) = 0;

  // --- the medium
  // The block device tree (Linux /sys/dev/block); nullptr where there is none.
  virtual std::unique_ptr<DeviceTree> OpenDeviceTree() { return nullptr; }
};

// The build's native backend.
std::unique_ptr<Platform> CreateNativePlatform(int argc, char** argv);

}  // namespace vardle::platform
