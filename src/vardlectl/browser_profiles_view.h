// What "vardlectl browsers" and "vardlectl clean" both show of a profile.
#pragma once

#include <cstdint>
#include <string>

#include "browsers/profiles.h"

namespace vardle::ctl {

// "Firefox profile 'default-release' in /home/u/.mozilla/firefox/x.default-release",
// names made printable.
std::string ProfileTitle(const browsers::Profile& profile);

// The size of the file `absolutePath` (0 when it cannot be told; a link's
// own size is not counted). For people only: the wipe judges the file anew.
std::uint64_t FileSizeOf(const std::string& absolutePath);

// "1234567 bytes" as "1,234,567 bytes".
std::string ByteCount(std::uint64_t bytes);

}  // namespace vardle::ctl
