// The drives under a Linux block device, from the kernel's device tree: a
// partition leads to its disk, a device-mapper or md device to the devices
// it is made of (slaves/), a loop device to the device of its backing file.
// Pure code over platform::DeviceTree, so that a recorded tree tests it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/medium_facts.h"

namespace vardle::medium {

// What the drives below tell, all of them together.
struct StorageFacts {
  // Every drive below rotates (queue/rotational "1"); false when any does
  // not; nullopt when any cannot be told.
  std::optional<bool> rotational;
  // Any drive below accepts discards (queue/discard_max_bytes not "0").
  std::optional<bool> discard;
  // Every way down passes a dm-crypt layer (dm/uuid "CRYPT-...").
  bool encryptedBelow = false;
  // The drives reached, as the tree names them ("sda", "nvme0n1"), and
  // whether a loop device's backing file was followed.
  std::vector<std::string> drives;
  bool throughLoop = false;
};

// The facts of the devices `devices` ("MAJ:MIN") and everything below them.
// Unknown (rotational nullopt) when the list is empty or a device is missing.
StorageFacts WalkBlockStack(const platform::DeviceTree& tree,
                            const std::vector<std::string>& devices);

}  // namespace vardle::medium
