// POSIX backend: what several of its files share. Only Linux code lives in
// this folder (statx, leases, renameat2, /proc); nothing here is seen outside
// src/platform/posix/ except by the backend's own tests.
//
//   descriptors      UniqueFd, UniqueDir
//   file facts       identities, owner's write permission, mount roots, names
//   error texts      the run log's texts for errno values
//   folders          PosixFolder (folders.cpp, search.cpp, claimed_file.cpp,
//                    run_log.cpp each hold a part of it)
//   the medium       medium_facts.cpp, device_tree.cpp
//   in-use probe     in_use_probe.cpp
//   the rest         settings, threads, locale: each file's own entry point
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/parked_thread.h"
#include "platform/platform.h"

namespace vardle::platform::posix {

// --- descriptors

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int Release() noexcept { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// A second descriptor of the same open file (invalid on failure, errno set).
UniqueFd Duplicate(int fd);

// --- file facts

FileIdentity IdentityOf(const struct stat& status);
// The status of the open file `fd`; nullopt when fstat fails.
std::optional<struct stat> StatOf(int fd);
bool IsOwnerWritable(const struct stat& status);

// A name of one entry of a folder: not empty, no "/", not "." or "..".
// Anything else would reach beyond the folder held open.
bool IsPlainName(std::string_view name);

// Whether the open file `fd` (whose status is `status`) is the root of a
// mount: statx's STATX_ATTR_MOUNT_ROOT; where the kernel cannot tell, a
// device other than that of the folder it was reached from.
bool IsMountRoot(int fd, const struct stat& status, dev_t folderDevice);

// A file whose writes would reach other names: more than one link, or a
// mount point (what it covers and what is mounted there are both in use).
bool HasOtherNames(const struct stat& status, bool mountRoot);

// The status of the open file `fd` and whether it is a mount root (as
// IsMountRoot tells it), in one statx call where the kernel has it.
struct FileStatus {
  struct stat stat;
  bool mountRoot = false;
};
std::optional<FileStatus> StatusOf(int fd, dev_t folderDevice);

// --- error texts

std::string SystemErrorText(int error);
// The run log's text for an errno value: kAccessDeniedText, kDiskFullText,
// else the system's text.
std::string InOutErrorText(int error);
PlatformError InOutError(int error);

// Writes all of `bytes`, going on after short writes; false on failure, with
// errno set.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes);

// --- folders

// A folder held open by an O_RDONLY | O_DIRECTORY descriptor. Everything
// below it is reached through *at calls relative to that descriptor, never
// following a link unless the caller asked to.
class PosixFolder final : public Folder {
 public:
  PosixFolder(UniqueFd fd, const struct stat& status);

  FileIdentity Identity() const override { return identity_; }
  bool List(const std::function<void(const FolderEntry&)>& onEntry) override;  // search.cpp
  std::unique_ptr<Folder> OpenSubfolder(const FolderEntry& entry) override;
  std::string LastFailure() const override { return failure_; }
  bool LiesWithin(const Folder& ancestor) override;
  Claim ClaimFile(const std::string& name,
                  const std::optional<FileIdentity>& expected) override;  // claimed_file.cpp
  std::optional<FileIdentity> CreateEmptyFile(
      const std::string& name) override;  // claimed_file.cpp
  bool RemoveLink(const std::string& name) override;
  std::unique_ptr<LogFile> CreateLog(const std::string& name) override;  // run_log.cpp
  MediumFacts MediumFactsOf(const std::string& name) override;           // medium_facts.cpp
  TrimResult TrimFreeSpace() override;                                   // medium_facts.cpp

  int Descriptor() const { return fd_.Get(); }
  dev_t Device() const { return static_cast<dev_t>(identity_.volume); }

 private:
  // The subfolder `entry` names (OpenSubfolder without the failure's text).
  std::unique_ptr<Folder> OpenListedSubfolder(const FolderEntry& entry);
  // Whether the open folder `fd` is a mount root whose ".." is this folder.
  bool IsMountRootBelowThis(int fd, const struct stat& status) const;

  UniqueFd fd_;
  FileIdentity identity_;
  std::string failure_;  // LastFailure
};

// The folder `absolutePath` names, links on the way followed; a path of
// PATH_MAX bytes or more is opened in pieces. nullptr when the path is not
// absolute or names no folder that can be opened.
std::unique_ptr<Folder> OpenFolderByPath(const std::string& absolutePath);

// --- the medium (medium_facts.cpp, device_tree.cpp)

// The facts of the open regular file `fd`.
MediumFacts MediumFactsOfDescriptor(int fd);
// The kernel's /sys/dev/block, or a tree shaped like it under `root`.
std::unique_ptr<DeviceTree> OpenDeviceTreeAt(std::string root);

// --- in-use probe (in_use_probe.cpp)

enum class Holders {
  None,     // no other descriptor of the file is open anywhere
  Seen,     // another descriptor was seen
  Unknown,  // some process's descriptors cannot be seen
};

// Keeps watch over a claimed file from the probe to the delete: that no
// other process opens it and that it gains no name meanwhile. Where the
// kernel grants a write lease on the claim's descriptor it is held the whole
// time, and another process's open breaks it: the kernel then waits (up to
// /proc/sys/fs/lease-break-time) for it to be let go, and Intact lets it go
// at once. Where no lease is granted (not the file's owner, a file system
// without leases), only the /proc scan can tell, and Confirm repeats it.
// The kernel's break signal (F_SETSIG SIGURG) is ignored by default: the
// lease itself is asked, so no handler and no process-wide flag are needed.
class OpenWatch {
 public:
  OpenWatch() = default;
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  ~OpenWatch() { Release(); }

  // The probe for the open file `fd` (whose status is `file`); on None the
  // watch starts on `fd`, which must stay open until Release.
  Holders Start(int fd, const struct stat& file);
  // Cheap (one fcntl, one fstat), before each write: false once the lease
  // broke or the file gained a name; the lease is then let go at once, and
  // every later check answers false.
  bool Intact();
  // Intact and, without a lease, a fresh /proc scan that sees no holder:
  // after each pass and before the delete.
  bool Confirm();
  // Lets the lease go (before the descriptor closes, or a new one is opened
  // by this process, which would break it).
  void Release();

 private:
  bool Broken();

  int fd_ = -1;
  struct stat file_ {};
  bool leased_ = false;
  bool broken_ = false;
};

// Looks through `procFolder` (/proc, or a tree shaped like it) for a
// descriptor of the file `file`, leaving out descriptor `ownFd` of process
// `ownPid`. Unknown for a process whose descriptors cannot be read, for a
// missing `procFolder`, and for a listing that hides processes (no "1").
Holders ProcessesHoldFile(const std::string& procFolder, const struct stat& file, pid_t ownPid,
                          int ownFd);

// --- settings (registry.cpp)

// The settings file, read at the first use and kept; the special folders
// and the Windows folder that come from it and the environment.
class Settings {
 public:
  Settings();
  ~Settings();
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  std::unique_ptr<RegistryKey> OpenCurrentUserKey(const std::string& subKey);
  // Writes the settings file (settings_file_writer.cpp); the next use reads
  // it again.
  void WriteCurrentUserDword(const std::string& subKey, const std::string& name,
                             std::uint32_t value);
  std::optional<std::string> SpecialFolder(int csidl);

 private:
  struct Loaded;
  const Loaded& Load();

  std::unique_ptr<Loaded> loaded_;
};

std::string WindowsFolderPath();

// $VARDLE_REGISTRY, else ${XDG_CONFIG_HOME:-$HOME/.config}/vardle/user.reg.
std::string SettingsFilePath();
// PlatformError(ErrorKind::Settings, "<path>: <reason>").
PlatformError SettingsError(const std::string& path, std::string_view reason);
std::string CannotBeRead(int error);
// The whole of the open settings file `fd` (whose status is `status`);
// throws SettingsError for what is not a regular file, is larger than 64 MiB
// or cannot be read.
std::string ReadSettingsBytes(int fd, const struct stat& status, const std::string& path);

// Sets the REG_DWORD `name` of `subKey` in the settings file `path`, every
// other byte of it kept, replacing the file atomically (settings_file_writer.cpp).
// `beforeRename` runs after the new file is written and before the check that
// the name still leads to the file read: tests change the file there.
void WriteSettingsDword(const std::string& path, const std::string& subKey, const std::string& name,
                        std::uint32_t value, const std::function<void()>& beforeRename = {});

// --- threads (threads.cpp)

std::unique_ptr<WorkerThread> CreateWorker(const std::shared_ptr<ParkedThread>& parked,
                                           std::function<void()> body);

// --- locale (locale.cpp)

// The user's time locale (LC_ALL, LC_TIME, LANG), read without changing the
// process's own locale.
LocaleValues UserLocaleValues();

}  // namespace vardle::platform::posix
