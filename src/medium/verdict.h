// Whether overwriting a file in place reaches the bytes it held, judged from
// what the system tells (platform::MediumFacts and the drives below). The
// verdict's words are fixed, for people and scripts alike; the reason
// follows them. A fact the system did not tell gives "unknown", never a guess.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "medium/block_stack.h"
#include "platform/medium_facts.h"
#include "platform/platform.h"

namespace vardle::medium {

enum class Reach {
  ReachesData,         // in place, on a drive that writes where it is told
  DriveMayKeepCopies,  // in place, but the drive remaps writes (SSD, flash)
  DoesNotReach,        // the old bytes stay elsewhere: the reason says where
  Unknown,
};

inline constexpr std::string_view kReachesDataText = "reaches the data";
inline constexpr std::string_view kDriveMayKeepText =
    "reaches the file's blocks, the drive may keep old copies";
inline constexpr std::string_view kDoesNotReachText = "does not reach the old data";
inline constexpr std::string_view kUnknownText = "unknown";
inline constexpr std::string_view kEncryptedBelowText = "encrypted below";

std::string_view ReachText(Reach reach);

struct Verdict {
  Reach reach = Reach::Unknown;
  std::string reason;
  bool encryptedBelow = false;  // the medium never held the bytes readable
};

// `storage`: the drives below (Linux); nullopt where there is no device tree.
Verdict Judge(const platform::MediumFacts& facts, const std::optional<StorageFacts>& storage);

// "<verdict> (<reason>)[, encrypted below]": one short line, no line break.
std::string VerdictLine(const Verdict& verdict);

// The facts of the file `name` of `folder`, judged: the drives below walked
// through the platform's device tree.
Verdict JudgeFile(platform::Platform& platform, platform::Folder& folder, const std::string& name);

}  // namespace vardle::medium
