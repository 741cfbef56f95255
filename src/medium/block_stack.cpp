// Walks the block device tree downwards from a file system's device. Each
// device is one of: a partition ("partition" present: its disk is the
// folder above), a stacked device (device-mapper, md: the devices in
// "slaves/"), a loop device (the device of "loop/backing_file"), or a drive
// (its "queue/" tells how it stores).
#include "medium/block_stack.h"

#include <algorithm>

namespace vardle::medium {
namespace {

// Deep enough for any real stack (partition, crypt, LVM, md, loop...), and a
// stop for a tree that loops.
constexpr int kDeepest = 16;

struct Walk {
  const platform::DeviceTree& tree;
  StorageFacts facts;
  bool anyUnknown = false;
  bool anyNonRotational = false;
  bool anyDiscard = false;
  bool discardKnown = false;

  // Whether every way below `device` passes an encrypting layer.
  bool Visit(const std::string& device, int depth) {
    if (depth > kDeepest || device.empty()) {
      anyUnknown = true;
      return false;
    }
    const bool crypt = tree.ReadText(device + "/dm/uuid").value_or("").starts_with("CRYPT-");
    if (tree.ReadText(device + "/partition")) {
      return VisitNamed(tree.ReadText(device + "/../dev"), depth) || crypt;
    }
    if (const auto backing = tree.ReadText(device + "/loop/backing_file")) {
      facts.throughLoop = true;
      return VisitNamed(tree.DeviceOfFile(*backing), depth) || crypt;
    }
    const std::vector<std::string> slaves =
        tree.List(device + "/slaves").value_or(std::vector<std::string>{});
    if (!slaves.empty()) {
      bool allBelowEncrypted = true;
      for (const std::string& slave : slaves) {
        const bool encrypted =
            VisitNamed(tree.ReadText(device + "/slaves/" + slave + "/dev"), depth);
        allBelowEncrypted = allBelowEncrypted && encrypted;
      }
      return crypt || allBelowEncrypted;
    }
    VisitDrive(device);
    return crypt;
  }

  bool VisitNamed(const std::optional<std::string>& device, int depth) {
    if (!device) {
      anyUnknown = true;
      return false;
    }
    return Visit(*device, depth + 1);
  }

  // A device the tree does not hold (no uevent) is unknown, not a drive.
  void VisitDrive(const std::string& device) {
    const std::optional<std::string> uevent = tree.ReadText(device + "/uevent");
    if (!uevent) {
      anyUnknown = true;
      return;
    }
    const std::optional<std::string> rotational = tree.ReadText(device + "/queue/rotational");
    if (rotational == "0") {
      anyNonRotational = true;
    } else if (rotational != "1") {
      anyUnknown = true;
    }
    if (const auto discard = tree.ReadText(device + "/queue/discard_max_bytes")) {
      discardKnown = true;
      anyDiscard = anyDiscard || *discard != "0";
    }
    std::string name = NameOf(device, *uevent);
    if (std::ranges::find(facts.drives, name) == facts.drives.end()) {
      facts.drives.push_back(std::move(name));
    }
  }

  // "DEVNAME=sda" from the uevent, else the number.
  static std::string NameOf(const std::string& device, const std::string& uevent) {
    const std::size_t at = uevent.find("DEVNAME=");
    if (at == std::string::npos) return device;
    const std::size_t from = at + 8;
    return uevent.substr(from, uevent.find('\n', from) - from);
  }
};

}  // namespace

StorageFacts WalkBlockStack(const platform::DeviceTree& tree,
                            const std::vector<std::string>& devices) {
  Walk walk{tree, {}};
  bool allEncrypted = !devices.empty();
  for (const std::string& device : devices) {
    allEncrypted = walk.Visit(device, 0) && allEncrypted;
  }
  StorageFacts facts = std::move(walk.facts);
  facts.encryptedBelow = allEncrypted;
  // A drive that does not rotate decides, even beside one that cannot be
  // told: some of the bytes may be kept by it.
  if (walk.anyNonRotational) {
    facts.rotational = false;
  } else if (!walk.anyUnknown && !devices.empty()) {
    facts.rotational = true;
  }
  if (walk.discardKnown) facts.discard = walk.anyDiscard;
  return facts;
}

}  // namespace vardle::medium
