// POSIX backend: what Linux tells about where a file's bytes are kept (the
// medium report), and the trim of a file system's free space. Only generic
// Linux code lives here: fstatfs, FIEMAP, FS_IOC_GETFLAGS, the btrfs device
// list, /proc/swaps, FITRIM.
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/posix/posix_internal.h"

namespace vardle::platform::posix {
namespace {

struct KnownFileSystem {
  std::uint64_t magic;
  FileSystemKind kind;
  const char* name;
};

// The f_type values of <linux/magic.h> (ZFS's and bcachefs's from their
// own sources, as the kernel headers leave them out).
constexpr std::array<KnownFileSystem, 17> kFileSystems = {{
    {0xEF53, FileSystemKind::Ext, "ext4"},
    {0x58465342, FileSystemKind::Xfs, "xfs"},
    {0x9123683E, FileSystemKind::Btrfs, "btrfs"},
    {0x2FC12FC1, FileSystemKind::Zfs, "zfs"},
    {0xCA451A4E, FileSystemKind::Bcachefs, "bcachefs"},
    {0x01021994, FileSystemKind::Tmpfs, "tmpfs"},
    {0x794C7630, FileSystemKind::Overlay, "overlay"},
    {0x6969, FileSystemKind::Nfs, "nfs"},
    {0xFF534D42, FileSystemKind::Cifs, "cifs"},
    {0xFE534D42, FileSystemKind::Cifs, "smb2"},
    {0x517B, FileSystemKind::Cifs, "smb"},
    {0x65735546, FileSystemKind::Fuse, "fuse"},
    {0xF15F, FileSystemKind::Ecryptfs, "ecryptfs"},
    {0x4D44, FileSystemKind::Fat, "vfat"},
    {0x2011BAB0, FileSystemKind::ExFat, "exfat"},
    {0x5346544E, FileSystemKind::Ntfs, "ntfs"},
    {0x00C36400, FileSystemKind::Other, "ceph"},
}};

void ReadFileSystem(int fd, MediumFacts& facts) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return;
  const auto magic = static_cast<std::uint64_t>(static_cast<std::uint32_t>(info.f_type));
  for (const KnownFileSystem& known : kFileSystems) {
    if (known.magic == magic) {
      facts.fileSystem = known.kind;
      facts.fileSystemName = known.name;
      return;
    }
  }
  char hex[24];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(magic));
  facts.fileSystem = FileSystemKind::Other;
  facts.fileSystemName = hex;
}

// A few calls whatever the file: a file of more extents than this leaves
// its extent facts unknown.
constexpr std::uint32_t kExtentsPerCall = 128;
constexpr int kMostCalls = 16;

void ReadExtents(int fd, MediumFacts& facts) {
  std::vector<std::uint8_t> buffer(sizeof(fiemap) + kExtentsPerCall * sizeof(fiemap_extent));
  bool shared = false, encoded = false, inlined = false, unplaced = false;
  std::uint64_t from = 0;
  for (int call = 0; call < kMostCalls; ++call) {
    std::memset(buffer.data(), 0, buffer.size());
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_start = from;
    map->fm_length = std::numeric_limits<std::uint64_t>::max() - from;
    map->fm_extent_count = kExtentsPerCall;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return;
    if (map->fm_mapped_extents == 0) break;  // no (more) data
    bool last = false;
    for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& extent = map->fm_extents[i];
      shared = shared || (extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0;
      encoded = encoded || (extent.fe_flags & FIEMAP_EXTENT_ENCODED) != 0;
      inlined = inlined || (extent.fe_flags & FIEMAP_EXTENT_DATA_INLINE) != 0;
      // Delayed allocation is unknown too, but those bytes never reached a
      // block: they are written in place when they do.
      unplaced = unplaced || ((extent.fe_flags & FIEMAP_EXTENT_UNKNOWN) != 0 &&
                              (extent.fe_flags & FIEMAP_EXTENT_DELALLOC) == 0);
      last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
      from = extent.fe_logical + extent.fe_length;
    }
    if (last || map->fm_mapped_extents < kExtentsPerCall) break;
    if (call + 1 == kMostCalls) return;
  }
  facts.sharedExtents = shared;
  facts.encodedExtents = encoded;
  facts.inlineData = inlined;
  facts.unknownPlace = unplaced;
}

void ReadFlags(int fd, MediumFacts& facts) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return;
  facts.noCopyOnWrite = (flags & FS_NOCOW_FL) != 0;
  facts.compressed = (flags & FS_COMPR_FL) != 0;
  if ((flags & FS_INLINE_DATA_FL) != 0) facts.inlineData = true;
}

std::string DeviceNumber(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// A btrfs file's st_dev is a number of its own: its devices are asked of the
// file system (the paths it gives are only read, to learn their numbers).
std::vector<std::string> BtrfsDevices(int fd) {
  btrfs_ioctl_fs_info_args info{};
  if (::ioctl(fd, BTRFS_IOC_FS_INFO, &info) != 0) return {};
  std::vector<std::string> devices;
  for (std::uint64_t id = 0; id <= info.max_id && devices.size() < info.num_devices; ++id) {
    btrfs_ioctl_dev_info_args device{};
    device.devid = id;
    if (::ioctl(fd, BTRFS_IOC_DEV_INFO, &device) != 0) continue;
    struct stat status {};
    const auto* path = reinterpret_cast<const char*>(device.path);
    if (::stat(path, &status) != 0 || !S_ISBLK(status.st_mode)) return {};
    devices.push_back(DeviceNumber(status.st_rdev));
  }
  if (devices.size() != info.num_devices) return {};
  return devices;
}

void ReadDevices(int fd, MediumFacts& facts) {
  if (facts.fileSystem == FileSystemKind::Btrfs) {
    facts.blockDevices = BtrfsDevices(fd);
    return;
  }
  const auto status = StatOf(fd);
  if (status && major(status->st_dev) != 0) facts.blockDevices = {DeviceNumber(status->st_dev)};
}

// More than the heading line: some swap is on.
std::optional<bool> SwapIsOn() {
  const UniqueFd fd(::open("/proc/swaps", O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::array<char, 4096> buffer{};
  const ssize_t read = ::read(fd.Get(), buffer.data(), buffer.size());
  if (read <= 0) return std::nullopt;
  const std::string_view text(buffer.data(), static_cast<std::size_t>(read));
  const std::size_t endOfHeading = text.find('\n');
  return endOfHeading != std::string_view::npos && endOfHeading + 1 < text.size();
}

}  // namespace

MediumFacts MediumFactsOfDescriptor(int fd) {
  MediumFacts facts;
  ReadFileSystem(fd, facts);
  ReadExtents(fd, facts);
  ReadFlags(fd, facts);
  ReadDevices(fd, facts);
  if (facts.fileSystem == FileSystemKind::Tmpfs) facts.swapOn = SwapIsOn();
  return facts;
}

// Opened for reading only: an overlay file is not copied up by it.
MediumFacts PosixFolder::MediumFactsOf(const std::string& name) {
  if (name.empty()) return MediumFactsOfDescriptor(fd_.Get());
  if (!IsPlainName(name)) return {};
  const UniqueFd fd(
      ::openat(fd_.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  const auto status = fd ? StatOf(fd.Get()) : std::nullopt;
  if (!status || !S_ISREG(status->st_mode)) return {};
  return MediumFactsOfDescriptor(fd.Get());
}

// FITRIM on any file of the file system trims all of it.
Folder::TrimResult PosixFolder::TrimFreeSpace() {
  fstrim_range range{};
  range.len = std::numeric_limits<std::uint64_t>::max();
  if (::ioctl(fd_.Get(), FITRIM, &range) == 0) return TrimResult::Trimmed;
  if (errno == EPERM || errno == EACCES) return TrimResult::NotPermitted;
  if (errno == EOPNOTSUPP || errno == ENOTTY || errno == ENOSYS) return TrimResult::NotSupported;
  return TrimResult::Failed;
}

}  // namespace vardle::platform::posix
