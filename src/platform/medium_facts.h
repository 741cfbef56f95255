// What the system tells about where a file's bytes are kept: its file system,
// its extents and flags, and the block devices below. Gathered by the
// backends (Folder::MediumFactsOf, Platform::OpenDeviceTree) and judged by
// src/medium/. Every fact is optional: nullopt is "the system did not say",
// which the judge turns into "unknown", never into a guess.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vardle::platform {

// The file systems the judge knows how each one writes.
enum class FileSystemKind {
  Unknown,  // the system did not answer
  Other,    // answered, but none of these
  Ext,      // ext2, ext3, ext4
  Xfs,
  Btrfs,
  Zfs,
  Bcachefs,
  Tmpfs,
  Overlay,
  Nfs,
  Cifs,  // CIFS, SMB
  Fuse,
  Ecryptfs,
  Ntfs,
  Refs,
  Fat,  // FAT12/16/32
  ExFat,
};

struct MediumFacts {
  FileSystemKind fileSystem = FileSystemKind::Unknown;
  std::string fileSystemName;  // as the system names it ("btrfs", "NTFS", "0x1234abcd")

  // The file's extents (Linux FIEMAP): any shared with another file (a
  // reflink copy, a snapshot); encoded (compressed, encrypted by the file
  // system); data inline in the metadata; a place not known yet (delayed
  // allocation, or the file system will not say).
  std::optional<bool> sharedExtents;
  std::optional<bool> encodedExtents;
  std::optional<bool> inlineData;
  std::optional<bool> unknownPlace;

  // The file's flags: compressed (FS_COMPR_FL, FILE_ATTRIBUTE_COMPRESSED), no
  // copy-on-write (FS_NOCOW_FL, chattr +C), encrypted by the file system
  // (FILE_ATTRIBUTE_ENCRYPTED).
  std::optional<bool> compressed;
  std::optional<bool> noCopyOnWrite;
  std::optional<bool> encryptedFile;

  // Windows: the volume shares blocks between files (FILE_SUPPORTS_BLOCK_REFCOUNTING).
  std::optional<bool> blockRefcounting;
  // tmpfs: whether any swap is on (/proc/swaps).
  std::optional<bool> swapOn;

  // Linux: the block devices the file system lives on ("MAJ:MIN"; several
  // for a multi-device btrfs); empty when none can be told. Walked through
  // the device tree.
  std::vector<std::string> blockDevices;
  // Windows: the disk below, as IOCTL_STORAGE_QUERY_PROPERTY tells it.
  std::optional<bool> seekPenalty;
  std::optional<bool> trim;
};

// The kernel's block device tree (Linux /sys/dev/block), read-only. Paths
// are relative to its root: "8:1/partition", "253:0/slaves", "8:1/../dev".
class DeviceTree {
 public:
  virtual ~DeviceTree() = default;
  // The text of a file, trailing line break removed; nullopt when missing.
  virtual std::optional<std::string> ReadText(const std::string& path) const = 0;
  // The names in a folder; nullopt when missing.
  virtual std::optional<std::vector<std::string>> List(const std::string& path) const = 0;
  // The "MAJ:MIN" of the device holding the file `absolutePath` (a loop
  // device's backing file); nullopt when it cannot be told.
  virtual std::optional<std::string> DeviceOfFile(const std::string& absolutePath) const = 0;
};

}  // namespace vardle::platform
