// The settings file of the POSIX backend: a Windows registry export
// ("REGEDIT4", or "Windows Registry Editor Version 5.00" in UTF-16LE or
// UTF-8). Pure code. Values are reported as the registry's 8-bit interface
// would: string types of a 5.00 file converted from UTF-16LE to UTF-8, with
// their terminating zero counted in the size.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vardle::platform {

struct RegFileValue {
  std::uint32_t type{};
  std::vector<std::uint8_t> data;
};

// Key paths are compared without regard to case, as the registry does, and
// without the hive: "Software\\Kelvane\\Trosset" for
// [HKEY_CURRENT_USER\Software\Kelvane\Trosset]. Value names likewise ("" is @).
class RegFile {
 public:
  // Never throws on malformed input: a bad key or value counts as missing.
  static RegFile Parse(std::string_view fileBytes);

  bool HasKey(std::string_view keyPath) const;
  std::optional<RegFileValue> Value(std::string_view keyPath, std::string_view name) const;

 private:
  // Applies a "[key]" or "[-key]" line; the key later values go to, if any.
  std::optional<std::string> ApplyKeyLine(std::string_view line);

  // key (upper-cased) -> value name (upper-cased) -> value
  std::map<std::string, std::map<std::string, RegFileValue>> keys_;
};

}  // namespace vardle::platform
