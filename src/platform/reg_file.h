// The settings file of the POSIX backend: a Windows registry export
// ("REGEDIT4", or "Windows Registry Editor Version 5.00" in UTF-16LE or
// UTF-8). Pure code. Values are reported as the registry's 8-bit interface
// would: string types of a 5.00 file converted from UTF-16LE to UTF-8, with
// their terminating zero counted in the size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
  friend bool operator==(const RegFileValue&, const RegFileValue&) = default;
};

// One statement of a file as a parse reads it, for an editor that must change
// one and leave every other byte alone: a key line, or a value with its
// continuation lines. Offsets are bytes of the file; `end` lies after the
// last line's line end.
struct RegFileStatement {
  enum class Kind { Key, Value };
  Kind kind = Kind::Key;
  // The key the statement leaves values going to (Key) or the key the value
  // belongs to (Value), upper-cased as the parse keeps it; nullopt for none
  // (another hive, a malformed or a deleted key).
  std::optional<std::string> key;
  // Key: the key a "[-key]" line deletes, upper-cased. Value: its name,
  // upper-cased ("" is @).
  std::string name;
  bool deletes = false;  // "[-key]"
  std::size_t begin{};
  std::size_t end{};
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
  // Keeps every key and value, and hands each statement to `onStatement`
  // as it is applied.
  static RegFile Parse(std::string_view fileBytes,
                       const std::function<void(const RegFileStatement&)>& onStatement);

  // Sets `name` of `keyPath` as importing it would: the key, and those above
  // it, made when missing.
  void SetValue(std::string_view keyPath, std::string_view name, RegFileValue value);

  // Same header, same keys, same values.
  friend bool operator==(const RegFile&, const RegFile&) = default;

  // Whether the file starts with a registry export's header. A file that
  // does not has no keys.
  bool IsRegistryExport() const { return isRegistryExport_; }
  bool HasKey(std::string_view keyPath) const;
  std::optional<RegFileValue> Value(std::string_view keyPath, std::string_view name) const;

 private:
  class Filter;

  using StatementObserver = std::function<void(const RegFileStatement&)>;

  static RegFile Parse(std::string_view fileBytes, const Filter& filter,
                       const StatementObserver* onStatement = nullptr);
  // Applies a "[key]" or "[-key]" line; the key later values go to, if any.
  // `deleted` is set to the key a "[-key]" line deletes.
  std::optional<std::string> ApplyKeyLine(std::string_view line, const Filter& filter,
                                          std::string* deleted = nullptr);

  bool isRegistryExport_ = false;
  // key (upper-cased) -> value name (upper-cased) -> value
  std::map<std::string, std::map<std::string, RegFileValue>> keys_;
};

}  // namespace vardle::platform
