// The rules, most decisive first: where the old bytes are known to stay
// (network, overlay, shared extents, copy-on-write, compressed or inline
// data) the drive does not matter; a file overwritten in place is then
// judged by the drive below it.
#include "medium/verdict.h"

namespace vardle::medium {
namespace {

using platform::FileSystemKind;

// Leaves encryptedBelow false; Judge fills it in once the reach is settled.
Verdict Says(Reach reach, std::string reason) { return {reach, std::move(reason), false}; }

// A fact the system did not tell counts as false here, so a rule built on this fires only on a
// definite yes. Where "not told" must differ from "no", the optional itself has to be tested, as
// ByFile does for btrfs.
bool Is(const std::optional<bool>& fact) { return fact.value_or(false); }

std::string Named(const platform::MediumFacts& facts) {
  return facts.fileSystemName.empty() ? std::string("?") : facts.fileSystemName;
}

// Verdicts the file system alone decides; nullopt when it writes in place.
std::optional<Verdict> ByFileSystem(const platform::MediumFacts& facts) {
  const std::string name = Named(facts);
  switch (facts.fileSystem) {
    case FileSystemKind::Unknown:
      return Says(Reach::Unknown, "the file system cannot be told");
    case FileSystemKind::Other:
      return Says(Reach::Unknown, "file system " + name + ": how it writes is not known here");
    case FileSystemKind::Nfs:
    case FileSystemKind::Cifs:
      return Says(Reach::DoesNotReach,
                  "network file system (" + name + "): the server decides where bytes go");
    case FileSystemKind::Fuse:
      return Says(Reach::Unknown, "FUSE file system (" + name + "): its program decides");
    case FileSystemKind::Overlay:
      return Says(Reach::DoesNotReach,
                  "overlay file system: a file of a lower layer is copied up, the lower copy "
                  "stays");
    case FileSystemKind::Ecryptfs:
      return Says(Reach::Unknown, "ecryptfs: the file system below decides");
    case FileSystemKind::Zfs:
    case FileSystemKind::Bcachefs:
      return Says(Reach::DoesNotReach, "copy-on-write file system (" + name + ")");
    // Only a definite yes to block cloning ends the judgement here; otherwise the file goes on to
    // ByFile and then to the drive.
    case FileSystemKind::Refs:
      if (Is(facts.blockRefcounting)) {
        return Says(Reach::Unknown, "ReFS with block cloning: shared blocks cannot be told");
      }
      return std::nullopt;
    // These kinds need more facts: btrfs is settled by ByFile unless copy-on-write is off, tmpfs
    // by ByMemory, and the rest by their extents and drive.
    case FileSystemKind::Btrfs:
    case FileSystemKind::Tmpfs:
    case FileSystemKind::Ext:
    case FileSystemKind::Xfs:
    case FileSystemKind::Ntfs:
    case FileSystemKind::Fat:
    case FileSystemKind::ExFat:
      break;
  }
  return std::nullopt;
}

// Verdicts the file's own extents and flags decide.
std::optional<Verdict> ByFile(const platform::MediumFacts& facts) {
  // Comes before the btrfs rules, so a btrfs file known to share blocks gets this reason whether
  // or not copy-on-write is off.
  if (Is(facts.sharedExtents)) {
    return Says(Reach::DoesNotReach,
                "shares blocks with another file (a reflink copy or a snapshot)");
  }
  if (Is(facts.encodedExtents) || Is(facts.compressed)) {
    return Says(Reach::DoesNotReach, "compressed data: new bytes are written elsewhere");
  }
  if (Is(facts.inlineData)) {
    return Says(Reach::DoesNotReach, "data kept inline in the file system's metadata");
  }
  if (facts.fileSystem == FileSystemKind::Btrfs) {
    if (!Is(facts.noCopyOnWrite))
      return Says(Reach::DoesNotReach, "copy-on-write file system (btrfs)");
    // Tests whether the fact was told, not its value: a yes has already returned above. Only a
    // definite no lets a btrfs file without copy-on-write go on to the drive.
    if (!facts.sharedExtents) {
      return Says(Reach::Unknown, "btrfs without copy-on-write, but shared blocks cannot be told");
    }
  }
  if (Is(facts.unknownPlace)) return Says(Reach::Unknown, "the file's blocks have no place yet");
  return std::nullopt;
}

// Tests that swapOn was told before reading it, so unknown swap gives Unknown and not "no swap".
Verdict ByMemory(const platform::MediumFacts& facts) {
  if (!facts.swapOn) return Says(Reach::Unknown, "in memory (tmpfs), swap cannot be told");
  if (*facts.swapOn) {
    return Says(Reach::DriveMayKeepCopies,
                "in memory (tmpfs) with swap on: old pages may sit in swap; encrypt the swap");
  }
  return Says(Reach::ReachesData, "in memory (tmpfs), no swap");
}

constexpr std::string_view kFlashAdvice = "use full-disk encryption, and TRIM (--trim)";

// The walked drives take precedence: seekPenalty is read only when there is no storage at all, not
// when the walk left rotational unknown. With drives "sda" and "sdb", both rotating, on "ext4",
// the reason reads "in place on ext4, rotating disk, sda, sdb".
Verdict ByDrive(const platform::MediumFacts& facts, const std::optional<StorageFacts>& storage) {
  const std::string where = "in place on " + Named(facts);
  std::optional<bool> rotational;
  std::string drive;
  if (storage) {
    rotational = storage->rotational;
    for (const std::string& name : storage->drives) drive += (drive.empty() ? "" : ", ") + name;
    // With no drive named, the loop device stands in for the name; otherwise it is a note after
    // the list, as in "sda (through a loop device)".
    if (storage->throughLoop)
      drive += drive.empty() ? "a loop device's file" : " (through a loop device)";
  } else if (facts.seekPenalty) {
    rotational = facts.seekPenalty;
  }
  const std::string onDrive = drive.empty() ? std::string() : ", " + drive;
  if (!rotational) return Says(Reach::Unknown, where + ", the drive cannot be told");
  if (*rotational) return Says(Reach::ReachesData, where + ", rotating disk" + onDrive);
  return Says(Reach::DriveMayKeepCopies,
              where + ", solid-state or flash drive" + onDrive + ": " + std::string(kFlashAdvice));
}

}  // namespace

std::string_view ReachText(Reach reach) {
  switch (reach) {
    case Reach::ReachesData:
      return kReachesDataText;
    case Reach::DriveMayKeepCopies:
      return kDriveMayKeepText;
    case Reach::DoesNotReach:
      return kDoesNotReachText;
    case Reach::Unknown:
      break;
  }
  return kUnknownText;
}

// The first rule to give a verdict wins, so the drive is consulted only when neither the file
// system nor the file's own data has decided.
Verdict Judge(const platform::MediumFacts& facts, const std::optional<StorageFacts>& storage) {
  Verdict verdict;
  if (auto byFileSystem = ByFileSystem(facts)) {
    verdict = std::move(*byFileSystem);
  } else if (auto byFile = ByFile(facts)) {
    verdict = std::move(*byFile);
  } else if (facts.fileSystem == FileSystemKind::Tmpfs) {
    verdict = ByMemory(facts);
  } else {
    verdict = ByDrive(facts, storage);
  }
  // Set after the branches because each of them replaces the whole verdict. Encryption never
  // changes the reach: an ecryptfs file stays Unknown and is still marked encrypted.
  verdict.encryptedBelow = Is(facts.encryptedFile) ||
                           facts.fileSystem == FileSystemKind::Ecryptfs ||
                           (storage && storage->encryptedBelow);
  return verdict;
}

// A tmpfs file without swap gives "reaches the data (in memory (tmpfs), no swap)"; an empty reason
// leaves out its parentheses.
std::string VerdictLine(const Verdict& verdict) {
  std::string line(ReachText(verdict.reach));
  if (!verdict.reason.empty()) line += " (" + verdict.reason + ")";
  if (verdict.encryptedBelow) line += ", " + std::string(kEncryptedBelowText);
  return line;
}

Verdict JudgeFile(platform::Platform& platform, platform::Folder& folder, const std::string& name) {
  const platform::MediumFacts facts = folder.MediumFactsOf(name);
  std::optional<StorageFacts> storage;
  // Without a tree, storage stays nullopt and ByDrive turns to seekPenalty. With a tree but no
  // block devices, storage is set with rotational unknown, which ByDrive reports as a drive that
  // cannot be told.
  if (const std::unique_ptr<platform::DeviceTree> tree = platform.OpenDeviceTree()) {
    storage = WalkBlockStack(*tree, facts.blockDevices);
  }
  return Judge(facts, storage);
}

}  // namespace vardle::medium
