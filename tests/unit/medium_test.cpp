// The medium verdict: the drives under a block device, walked on a recorded
// /sys tree (tests/unit/data/sys_dev_block.txt), and the judge's table of
// facts and verdicts.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "medium/block_stack.h"
#include "medium/verdict.h"

namespace vardle::medium {
namespace {

using platform::FileSystemKind;
using platform::MediumFacts;

// The recorded tree: files, folder listings and the devices of files.
class RecordedTree final : public platform::DeviceTree {
 public:
  // Each line is split at its first space into a key and a value. A key that ends in '/' is a
  // folder whose value lists names parted by blanks, and any other key is a file whose value is
  // its text. So no recorded path may hold a space. A file that can't be opened throws nothing and
  // leaves both maps empty, which Loaded() then tells.
  explicit RecordedTree(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line.starts_with('#')) continue;
      // A line without a space is a key alone: find() gives npos, substr(0, npos) takes the whole
      // line, and the value is empty. The file then exists with no text, which ReadText() keeps
      // apart from a missing file.
      const std::size_t space = line.find(' ');
      const std::string key = line.substr(0, space);
      const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
      if (key.ends_with('/')) {
        std::istringstream names(value);
        // The slash is dropped because List() is asked for the bare path. The lookup creates the
        // entry even when no names follow, so an empty folder answers with an empty list and not
        // with nullopt. A second line for the same folder adds to its list, while a second line
        // for a file replaces its text.
        std::vector<std::string>& listing = folders_[key.substr(0, key.size() - 1)];
        for (std::string name; names >> name;) listing.push_back(name);
      } else {
        files_[key] = Unescaped(value);
      }
    }
  }
  bool Loaded() const { return !files_.empty(); }

  // Paths are compared letter by letter, with nothing resolved. A path that goes through ".." is
  // found only if the recording spells it the same way.
  std::optional<std::string> ReadText(const std::string& path) const override {
    const auto found = files_.find(path);
    if (found == files_.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::vector<std::string>> List(const std::string& path) const override {
    const auto found = folders_.find(path);
    if (found == folders_.end()) return std::nullopt;
    return found->second;
  }
  // Devices of files share the map with ordinary files, kept apart by the "file:" prefix. A
  // recorded line "file:/a.img 8:49" makes the path "/a.img" answer "8:49".
  std::optional<std::string> DeviceOfFile(const std::string& path) const override {
    return ReadText("file:" + path);
  }

 private:
  static std::string Unescaped(std::string text) {
    // The recording holds one entry a line, so a line break inside a text is written as a
    // backslash and an n. The search goes on from the place just replaced; the new line break
    // can't start another match, so the loop moves forward and ends.
    for (std::size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at)) {
      text.replace(at, 2, "\n");
    }
    return text;
  }

  std::map<std::string, std::string> files_;
  std::map<std::string, std::vector<std::string>> folders_;
};

TEST(BlockStackTest, WalksEachRecordedStackDownToItsDrives) {
  const RecordedTree tree(VARDLE_SYS_BLOCK_FIXTURE);
  // An empty tree would still pass the cases that expect nothing to be known, so a recording that
  // was not read stops the test here and shows its path.
  ASSERT_TRUE(tree.Loaded()) << VARDLE_SYS_BLOCK_FIXTURE;
  struct Case {
    const char* what;
    std::vector<std::string> devices;
    // Three answers are kept apart: nullopt means the tree does not tell, which is not the same as
    // false.
    std::optional<bool> rotational;
    std::optional<bool> discard;
    bool encrypted;
    std::vector<std::string> drives;
  };
  // The mixed stacks fix how several drives become one answer. A single non-rotating drive makes
  // the whole stack non-rotating, and a single drive with discard gives it discard. Encryption is
  // the other way round: 253:0 alone is encrypted below, but together with the bare 8:48 it is
  // not, since part of the data then lies in the clear.
  const std::vector<Case> cases = {
      {"dm-crypt over a partition of an SSD", {"253:0"}, false, true, true, {"sda"}},
      {"LVM over md raid1 of two rotating disks", {"253:1"}, true, false, false, {"sdb", "sdc"}},
      {"a partition of a rotating disk", {"8:49"}, true, false, false, {"sdd"}},
      {"an NVMe drive", {"259:0"}, false, true, false, {"nvme0n1"}},
      {"md over an NVMe drive and a rotating disk",
       {"9:1"},
       false,
       true,
       false,
       {"nvme0n1", "sdd"}},
      {"a loop device: its image file's disk, not its own queue",
       {"7:0"},
       true,
       false,
       false,
       {"sdd"}},
      {"btrfs over the SSD's crypt and a rotating disk",
       {"253:0", "8:48"},
       false,
       true,
       false,
       {"sda", "sdd"}},
      {"a drive without a queue", {"11:0"}, std::nullopt, std::nullopt, false, {"sr0"}},
      {"a device not in the tree", {"8:99"}, std::nullopt, std::nullopt, false, {}},
      {"no device at all (tmpfs, a network file system)",
       {},
       std::nullopt,
       std::nullopt,
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StorageFacts facts = WalkBlockStack(tree, c.devices);
    EXPECT_EQ(facts.rotational, c.rotational);
    EXPECT_EQ(facts.discard, c.discard);
    EXPECT_EQ(facts.encryptedBelow, c.encrypted);
    // The lists are compared in order, so the walk must name drives in the order in which the rows
    // give them.
    EXPECT_EQ(facts.drives, c.drives);
  }
}

// A tree whose devices lead back to each other ends the walk, unknown.
TEST(BlockStackTest, AStackThatLoopsEndsUnknown) {
  class LoopingTree final : public platform::DeviceTree {
   public:
    std::optional<std::string> ReadText(const std::string& path) const override {
      // 1:0 says that it is a partition, and the disk above it gives its device as 1:0 again. A
      // walk that climbs from partition to disk comes back to its start each time, so without a
      // stop of its own this call would not return.
      if (path == "1:0/partition") return "1";
      if (path == "1:0/../dev") return "1:0";
      return std::nullopt;
    }
    std::optional<std::vector<std::string>> List(const std::string&) const override {
      return std::nullopt;
    }
    std::optional<std::string> DeviceOfFile(const std::string&) const override {
      return std::nullopt;
    }
  };
  EXPECT_EQ(WalkBlockStack(LoopingTree(), {"1:0"}).rotational, std::nullopt);
}

// A base in which these questions are all answered with "no", so that a row changes just the fact
// it is about. Facts not set here, such as swapOn and seekPenalty, keep their defaults; the rows
// for unknown swap and for unanswered storage use the base unchanged for that reason.
MediumFacts On(FileSystemKind kind, const char* name) {
  MediumFacts facts;
  facts.fileSystem = kind;
  facts.fileSystemName = name;
  facts.sharedExtents = false;
  facts.encodedExtents = false;
  facts.inlineData = false;
  facts.unknownPlace = false;
  facts.compressed = false;
  facts.noCopyOnWrite = false;
  return facts;
}

// Encryption is off unless asked for, which the check of encryptedBelow in the table's loop needs.
StorageFacts Drive(std::optional<bool> rotational, bool encrypted = false) {
  StorageFacts storage;
  storage.rotational = rotational;
  storage.encryptedBelow = encrypted;
  storage.drives = {"sda"};
  return storage;
}

TEST(VerdictTest, FactsGiveTheirVerdictAndNameTheReason) {
  struct Case {
    const char* what;
    MediumFacts facts;
    // nullopt stands for no walk of a block device at all, while Drive(std::nullopt) is a walk
    // that found a drive but not its kind. Both must end in Unknown for ext4.
    std::optional<StorageFacts> storage;
    Reach reach;
    const char* reasonHolds;
  };
  // The facts come in by value, so a change stays in the returned copy and the shared bases below
  // keep their values for later rows.
  const auto with = [](MediumFacts facts, auto change) {
    change(facts);
    return facts;
  };
  const MediumFacts ext4 = On(FileSystemKind::Ext, "ext4");
  const MediumFacts btrfs = On(FileSystemKind::Btrfs, "btrfs");
  const MediumFacts btrfsNoCow = with(btrfs, [](MediumFacts& f) { f.noCopyOnWrite = true; });
  const MediumFacts tmpfs = On(FileSystemKind::Tmpfs, "tmpfs");
  const MediumFacts ntfs = On(FileSystemKind::Ntfs, "NTFS");
  // Many rows pair a file system's obstacle with Drive(true), the drive that lets plain ext4 reach
  // its data, so the verdict can only come from the file system. Unknown facts lean to the careful
  // side: btrfs with unknown flags counts as copy-on-write, and btrfs +C with unknown extents is
  // Unknown, not ReachesData. The NTFS rows pass no storage, because there seekPenalty takes the
  // place of the walked drive: true gives the rotating verdict, false the solid-state one.
  const std::vector<Case> cases = {
      {"ext4 on a rotating disk", ext4, Drive(true), Reach::ReachesData, "rotating disk"},
      {"ext4 on an SSD", ext4, Drive(false), Reach::DriveMayKeepCopies, "TRIM"},
      {"ext4, the drive unknown", ext4, Drive(std::nullopt), Reach::Unknown, "drive"},
      {"ext4, no device tree", ext4, std::nullopt, Reach::Unknown, "drive"},
      {"ext4, compressed extents", with(ext4, [](MediumFacts& f) { f.encodedExtents = true; }),
       Drive(true), Reach::DoesNotReach, "compressed"},
      {"ext4, inline data", with(ext4, [](MediumFacts& f) { f.inlineData = true; }), Drive(true),
       Reach::DoesNotReach, "inline"},
      {"ext4, blocks not placed", with(ext4, [](MediumFacts& f) { f.unknownPlace = true; }),
       Drive(true), Reach::Unknown, "no place"},
      {"xfs with a reflink copy",
       with(On(FileSystemKind::Xfs, "xfs"), [](MediumFacts& f) { f.sharedExtents = true; }),
       Drive(true), Reach::DoesNotReach, "shares blocks"},
      {"btrfs", btrfs, Drive(true), Reach::DoesNotReach, "copy-on-write"},
      {"btrfs, flags unknown", with(btrfs, [](MediumFacts& f) { f.noCopyOnWrite.reset(); }),
       Drive(true), Reach::DoesNotReach, "copy-on-write"},
      {"btrfs +C", btrfsNoCow, Drive(true), Reach::ReachesData, "in place on btrfs"},
      {"btrfs +C with a snapshot", with(btrfsNoCow, [](MediumFacts& f) { f.sharedExtents = true; }),
       Drive(true), Reach::DoesNotReach, "shares blocks"},
      {"btrfs +C, extents unknown",
       with(btrfsNoCow, [](MediumFacts& f) { f.sharedExtents.reset(); }), Drive(true),
       Reach::Unknown, "shared blocks"},
      {"zfs", On(FileSystemKind::Zfs, "zfs"), Drive(true), Reach::DoesNotReach, "copy-on-write"},
      {"tmpfs, no swap", with(tmpfs, [](MediumFacts& f) { f.swapOn = false; }), std::nullopt,
       Reach::ReachesData, "memory"},
      {"tmpfs with swap", with(tmpfs, [](MediumFacts& f) { f.swapOn = true; }), std::nullopt,
       Reach::DriveMayKeepCopies, "swap"},
      {"tmpfs, swap unknown", tmpfs, std::nullopt, Reach::Unknown, "swap"},
      {"overlayfs", On(FileSystemKind::Overlay, "overlay"), std::nullopt, Reach::DoesNotReach,
       "lower"},
      {"NFS", On(FileSystemKind::Nfs, "nfs"), std::nullopt, Reach::DoesNotReach, "network"},
      {"FUSE", On(FileSystemKind::Fuse, "fuse"), std::nullopt, Reach::Unknown, "FUSE"},
      {"an unknown file system", On(FileSystemKind::Other, "0x1234"), Drive(true), Reach::Unknown,
       "0x1234"},
      {"nothing told", MediumFacts{}, Drive(true), Reach::Unknown, "file system"},
      {"NTFS on a disk with a seek penalty",
       with(ntfs, [](MediumFacts& f) { f.seekPenalty = true; }), std::nullopt, Reach::ReachesData,
       "rotating"},
      {"NTFS on an SSD", with(ntfs, [](MediumFacts& f) { f.seekPenalty = false; }), std::nullopt,
       Reach::DriveMayKeepCopies, "solid-state"},
      {"NTFS, compressed file",
       with(ntfs, [](MediumFacts& f) { f.seekPenalty = true, f.compressed = true; }), std::nullopt,
       Reach::DoesNotReach, "compressed"},
      {"NTFS, storage not answered (Wine)", ntfs, std::nullopt, Reach::Unknown, "drive"},
      {"ReFS with block cloning",
       with(On(FileSystemKind::Refs, "ReFS"), [](MediumFacts& f) { f.blockRefcounting = true; }),
       std::nullopt, Reach::Unknown, "block cloning"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Verdict verdict = Judge(c.facts, c.storage);
    EXPECT_EQ(verdict.reach, c.reach) << verdict.reason;
    // Only a part of the reason is looked for, so its wording may change as long as the deciding
    // word stays.
    EXPECT_NE(verdict.reason.find(c.reasonHolds), std::string::npos) << verdict.reason;
    EXPECT_FALSE(verdict.encryptedBelow);
  }
}

// The words scripts rely on, and where "encrypted below" comes from.
TEST(VerdictTest, TheLineStartsWithTheVerdictAndTellsEncryptionBelow) {
  const MediumFacts ext4 = On(FileSystemKind::Ext, "ext4");
  // The whole line is compared: the verdict comes first, the reason follows in brackets, and the
  // note on encryption closes it. A change to any of this text has to be made here too.
  EXPECT_EQ(VerdictLine(Judge(ext4, Drive(false, /*encrypted=*/true))),
            "reaches the file's blocks, the drive may keep old copies (in place on ext4, "
            "solid-state or flash drive, sda: use full-disk encryption, and TRIM (--trim)), "
            "encrypted below");
  EXPECT_EQ(VerdictLine(Judge(On(FileSystemKind::Btrfs, "btrfs"), Drive(true))),
            "does not reach the old data (copy-on-write file system (btrfs))");
  // Neither of these two has storage facts, so encryption below must come from the file's own flag
  // in the first and from the kind of file system alone in the second. It leaves the reach as it
  // was: ecryptfs stays Unknown.
  MediumFacts efs = On(FileSystemKind::Ntfs, "NTFS");
  efs.encryptedFile = true;
  EXPECT_TRUE(Judge(efs, std::nullopt).encryptedBelow);
  MediumFacts ecryptfs = On(FileSystemKind::Ecryptfs, "ecryptfs");
  EXPECT_TRUE(Judge(ecryptfs, std::nullopt).encryptedBelow);
  EXPECT_EQ(Judge(ecryptfs, std::nullopt).reach, Reach::Unknown);
}

}  // namespace
}  // namespace vardle::medium
