/*
 * Fills the run's settings from one registry key of the current user. Each value is looked up by
 * name, checked for type and size, and cut down to its low byte, which is either kept as a number
 * or turned into an on/off flag. A missing key leaves the whole struct at its defaults.
 */
#include "cleaning/settings.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace vardle::cleaning {
namespace {

constexpr const char* kSettingsKey = "Software\\Kelvane\\Trosset";
constexpr std::uint32_t kDwordSize = 4;

// The value's low 8 bits when it is a REG_DWORD of at most 4 bytes; data
// shorter than 4 bytes is read little-endian as far as it goes.
std::optional<std::uint8_t> ReadDwordLowByte(platform::RegistryKey& key, const std::string& name) {
  const auto info = key.QueryValueInfo(name);
  if (!info || info->type != platform::kRegDword || info->size > kDwordSize) return std::nullopt;
  const auto data = key.ReadValueData(name);
  if (!data) return std::nullopt;
  // The size was queried before the data was read, so the smaller of the two counts, and an empty
  // result is caught below before indexing.
  const std::size_t length = std::min<std::size_t>({info->size, data->size(), kDwordSize});
  // The first byte is the low one: 258 is stored as 02 01 00 00 and gives 2.
  return length == 0 ? std::uint8_t{0} : (*data)[0];
}

// A value that is missing or of the wrong type counts as off, like a stored 0.
bool IsOn(const std::optional<std::uint8_t>& lowByte) { return lowByte.value_or(0) != 0; }

}  // namespace

Settings ReadSettings(platform::Platform& platform) {
  Settings settings;
  const auto key = platform.OpenCurrentUserKey(kSettingsKey);
  if (!key) return settings;
  settings.method = ReadDwordLowByte(*key, "SecureDeleteAlgorithm").value_or(0);
  settings.cache = IsOn(ReadDwordLowByte(*key, "DelVARDLECache"));
  settings.cookies = IsOn(ReadDwordLowByte(*key, "DelVARDLECookies"));
  settings.history = IsOn(ReadDwordLowByte(*key, "DelVARDLEHistory"));
  settings.verifyLastPass = IsOn(ReadDwordLowByte(*key, "VerifyLastPass"));
  settings.browserCache = IsOn(ReadDwordLowByte(*key, "CleanBrowserCache"));
  settings.browserCookies = IsOn(ReadDwordLowByte(*key, "CleanBrowserCookies"));
  settings.browserHistory = IsOn(ReadDwordLowByte(*key, "CleanBrowserHistory"));
  settings.browserSessions = IsOn(ReadDwordLowByte(*key, "CleanBrowserSessions"));
  return settings;
}

}  // namespace vardle::cleaning
