// The settings file of the POSIX backend: a Windows registry export
// ("REGEDIT4", or "Windows Registry Editor Version 5.00" in UTF-16LE or
// UTF-8). Pure code. Values are reported as the registry's 8-bit interface
// would: string types of a 5.00 file converted from UTF-16LE to UTF-8, with
// their terminating zero counted in the size.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vardle::platform {

struct RegFileValue {
  std::uint32_t type{};
  std::vector<std::uint8_t> data;
};

// A key a parse keeps, with the names of the values it keeps of it; all
// others are read past and dropped at once.
struct RegFileKeptKey {
  std::string keyPath;                  // as RegFile::Value takes it
  std::vector<std::string> valueNames;  // likewise
};

// Key paths are compared without regard to case, as the registry does, and
// without the hive: "Software\\Kelvane\\Trosset" for
// [HKEY_CURRENT_USER\Software\Kelvane\Trosset]. Value names likewise ("" is @).
class RegFile {
 public:
  // Never throws on malformed input: a bad key or value counts as missing.
  // Keeps every key and value.
  static RegFile Parse(std::string_view fileBytes);
  // Keeps only the keys and values of `kept`. Besides what it keeps, a parse
  // holds one line at a time (a UTF-16 file's lines are decoded one by one,
  // and a kept text takes its line's buffer), so that it needs at most twice
  // the file's size.
  static RegFile Parse(std::string_view fileBytes, std::span<const RegFileKeptKey> kept);

  // Whether the file starts with a registry export's header. A file that
  // does not has no keys.
  bool IsRegistryExport() const { return isRegistryExport_; }
  bool HasKey(std::string_view keyPath) const;
  std::optional<RegFileValue> Value(std::string_view keyPath, std::string_view name) const;

 private:
  class Filter;

  static RegFile Parse(std::string_view fileBytes, const Filter& filter);
  // Applies a "[key]" or "[-key]" line; the key later values go to, if any.
  std::optional<std::string> ApplyKeyLine(std::string_view line, const Filter& filter);

  bool isRegistryExport_ = false;
  // key (upper-cased) -> value name (upper-cased) -> value
  std::map<std::string, std::map<std::string, RegFileValue>> keys_;
};

}  // namespace vardle::platform
