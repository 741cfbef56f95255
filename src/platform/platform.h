// The operating-system calls vardle makes, as one abstract interface.
//
// The shredder and the cleaning code receive a Platform& and never call the
// system themselves. Two backends implement it: platform_win32.cpp (the ANSI
// Win32 interfaces) and platform_posix.cpp (a Linux stand-in that behaves the
// same way). Tests may wrap a backend to inject faults.
//
// Paths are 8-bit strings in the backend's own syntax ("\" on Windows, "/" on
// POSIX). No method name here matches a <windows.h> macro (DeleteFile,
// MoveFile, ...), so this header can be included after it.
#pragma once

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

namespace vardle::platform {

// An error the platform reports and the run does not catch: it ends the run
// with the "Application Error" report. `name` says what kind of error it is
// ("InOutError", "ThreadError", "RegistryError"), `what()` is its text.
class PlatformError : public std::runtime_error {
 public:
  PlatformError(std::string name, const std::string& text)
      : std::runtime_error(text), name_(std::move(name)) {}
  const std::string& name() const noexcept { return name_; }

 private:
  std::string name_;
};

// Windows' FILE_ATTRIBUTE_DIRECTORY; the POSIX backend reports the same bit.
inline constexpr std::uint32_t kAttributeDirectory = 0x10;

// One entry of a directory search, as FindFirstFileA/FindNextFileA give it.
struct DirEntry {
  std::string name;            // long name, no folder part
  std::uint32_t attributes{};  // kAttributeDirectory marks a folder (a link to a folder included)
  std::uint64_t size{};        // the entry's own size, 64 bits
  bool isLink{};               // the entry itself is a symbolic link / reparse point
};

// Which entries a folder search returns.
enum class SearchFilter {
  AllEntries,  // "*.*": every entry, "." and ".." included
  TextFiles,   // "*.txt": names ending in ".txt", case-insensitively
};

// Identity of a file or folder (device and inode; volume serial and file index).
struct FileIdentity {
  std::uint64_t volume{};
  std::uint64_t index{};
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A file opened for reading and writing with no sharing. Closing is the
// destructor's job. Write failures are returned, never thrown: the worker does
// not check them.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual bool SeekToStart() = 0;
  // Writes `block` `times` times in a row from the current position. Backends
  // batch the copies (vectored writes, a larger buffer): the bytes on disk are
  // exactly `times` consecutive copies of `block`.
  virtual bool WriteBlockRepeatedly(std::span<const std::uint8_t> block, std::uint64_t times) = 0;
  virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
  // Returns when the data is on the disk.
  virtual bool Flush() = 0;
};

// The run log: a text file others may read while it is open. Every line is
// written through to the file at once; a failure throws PlatformError
// ("InOutError": "Disk full", "File access denied", ...).
class LogFile {
 public:
  virtual ~LogFile() = default;
  virtual void WriteLine(std::string_view line) = 0;  // appends line + CR LF
  virtual void Close() = 0;                           // flush and close; throws on failure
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

// An open key under HKEY_CURRENT_USER. Closed by the destructor.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // Type and size of a value; nullopt when the value does not exist.
  virtual std::optional<RegistryValueInfo> QueryValueInfo(const std::string& name) = 0;
  // The value's data; nullopt when it cannot be fetched.
  virtual std::optional<std::vector<std::uint8_t>> ReadValueData(const std::string& name) = 0;
};

enum class KeyAccess { Read, FullAccess };

// A thread created suspended. Start() runs the body; Wait() returns when the
// body has ended, dispatching the calling thread's window messages meanwhile.
// The destructor waits for a started thread and releases its handle.
class WorkerThread {
 public:
  virtual ~WorkerThread() = default;
  virtual void Start() = 0;  // throws PlatformError("ThreadError", "Thread Error: %s (%d)")
  virtual void Wait() = 0;
};

struct LocalTime {
  int year{}, month{}, day{}, hour{}, minute{}, second{}, millisecond{};
};

// The locale values of the thread's locale, as GetLocaleInfoA gives them
// (LOCALE_SSHORTDATE, LOCALE_SDATE, LOCALE_STIME, LOCALE_ITIME, LOCALE_ITLZERO,
// LOCALE_ITIMEMARKPOSN, LOCALE_S1159, LOCALE_S2359). A value that cannot be
// read is nullopt; the formatter applies the defaults.
struct LocaleValues {
  std::optional<std::string> shortDate;
  std::optional<std::string> dateSeparator;
  std::optional<std::string> timeSeparator;
  std::optional<std::string> timeFormat;       // "0": 12-hour, "1": 24-hour
  std::optional<std::string> hourLeadingZero;  // "0" or "1"
  std::optional<std::string> markerPosition;   // "0": after the time, "1": before
  std::optional<std::string> morningText;
  std::optional<std::string> afternoonText;
};

// Special folder numbers.
inline constexpr int kCsidlInternetCache = 0x20;
inline constexpr int kCsidlCookies = 0x21;
inline constexpr int kCsidlHistory = 0x22;

class Platform {
 public:
  virtual ~Platform() = default;

  // --- paths
  virtual char PathSeparator() const = 0;  // '\\' or '/'
  // Characters that end a path's folder part ("\\/:" on Windows, "/" on POSIX).
  virtual std::string_view FolderPartEnds() const = 0;

  // --- files
  // Opens the existing file for reading with no sharing and closes it again.
  // False when another process has it open (whatever it opened it for), when
  // it is missing, a folder, or anything else that is not a regular file.
  virtual bool CanOpenExclusively(const std::string& path) = 0;
  // Whether the path itself is a symbolic link (or another reparse point).
  virtual bool IsSymbolicLink(const std::string& path) = 0;
  // Exclusive read/write open of an existing file; nullptr on failure.
  // Never follows a symbolic link, and refuses a file that has other names
  // (hard links): writing it would change what those names hold.
  virtual std::unique_ptr<WritableFile> OpenExclusiveReadWrite(const std::string& path) = 0;
  // FILE_ATTRIBUTE_NORMAL. Refuses a link, and a file that has other names.
  virtual bool ResetAttributes(const std::string& path) = 0;
  // Fails when `to` exists.
  virtual bool RenameFile(const std::string& from, const std::string& to) = 0;
  // Plain delete; a read-only file is not deleted.
  virtual bool RemoveFile(const std::string& path) = 0;

  // --- directory search (critical-error boxes suppressed around each search)
  // The entry a search for exactly `path` finds, or nullopt.
  virtual std::optional<DirEntry> FindEntry(const std::string& path) = 0;
  // Calls `onEntry` for each entry of `folder` that passes `filter`, in
  // enumeration order. False when the folder cannot be enumerated.
  virtual bool SearchFolder(const std::string& folder, SearchFilter filter,
                            const std::function<void(const DirEntry&)>& onEntry) = 0;
  // As SearchFolder, for a caller that needs no sizes: `size` may be left 0.
  // The name, the folder bit and the link flag are as SearchFolder gives them.
  // A backend whose search finds the size only at the cost of one more call
  // per entry (POSIX: a stat) leaves it out; the others search as usual.
  virtual bool SearchFolderWithoutSizes(const std::string& folder, SearchFilter filter,
                                        const std::function<void(const DirEntry&)>& onEntry) {
    return SearchFolder(folder, filter, onEntry);
  }
  virtual std::optional<FileIdentity> IdentityOf(const std::string& path) = 0;

  // --- run log
  // Creates (replaces) a log file; throws PlatformError("InOutError", ...)
  // when it cannot. Never writes through a link or over a read-only file,
  // nor empties a file that has other names (hard links).
  virtual std::unique_ptr<LogFile> CreateLogFile(const std::string& path) = 0;

  // --- registry (HKEY_CURRENT_USER; the key path without a leading "\")
  virtual std::unique_ptr<RegistryKey> OpenCurrentUserKey(const std::string& subKey,
                                                          KeyAccess access) = 0;

  // --- folders
  virtual std::optional<std::string> SpecialFolder(int csidl) = 0;
  virtual std::string WindowsFolder() = 0;

  // --- threads
  // Throws PlatformError("ThreadError", "Thread creation error: %s").
  virtual std::unique_ptr<WorkerThread> CreateSuspendedThread(std::function<void()> body) = 0;

  // --- seeds, time, locale
  virtual std::optional<std::uint32_t> PerformanceCounterLow() = 0;
  virtual std::uint32_t TickCount() = 0;
  virtual LocalTime Now() = 0;
  virtual LocaleValues ReadLocaleValues() = 0;

  // --- process
  virtual std::string ExecutablePath() = 0;
  // All arguments, the program's name first.
  virtual std::vector<std::string> Arguments() = 0;
  // The "Application Error" report.
  virtual void ReportError(const std::string& name, const std::string& text) = 0;
};

// The build's native backend.
std::unique_ptr<Platform> CreateNativePlatform(int argc, char** argv);

}  // namespace vardle::platform
