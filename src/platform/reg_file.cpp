#include "platform/reg_file.h"

#include <algorithm>
#include <cstddef>

#include "platform/platform.h"

namespace vardle::platform {

namespace {

enum class FileVersion { Regedit4, Regedit5 };

constexpr std::string_view kRegedit4Header = "REGEDIT4";
constexpr std::string_view kRegedit5Header = "Windows Registry Editor Version 5.00";
constexpr std::string_view kLongHive = "HKEY_CURRENT_USER";
constexpr std::string_view kShortHive = "HKCU";
constexpr std::uint32_t kRegMultiSz = 7;

// --- text encodings

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// UTF-16LE to UTF-8, zero code units included. A lone surrogate becomes
// U+FFFD, as the system's conversion gives it; an odd last byte is dropped.
std::string Utf8FromUtf16Le(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  const auto unitAt = [&](std::size_t i) -> char32_t {
    return static_cast<unsigned char>(bytes[2 * i]) |
           (static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t unit = unitAt(i);
    if (IsHighSurrogate(unit) && i + 1 < units && IsLowSurrogate(unitAt(i + 1))) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

bool StartsWithBytes(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The file as 8-bit text: UTF-16LE (with its BOM, or recognised by the zero
// high byte of an ASCII first character) becomes UTF-8; a UTF-8 BOM is dropped.
std::string FileText(std::string_view bytes) {
  if (StartsWithBytes(bytes, "\xFF\xFE")) return Utf8FromUtf16Le(bytes.substr(2));
  if (StartsWithBytes(bytes, "\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  if (bytes.size() >= 2 && bytes[0] != '\0' && bytes[1] == '\0') return Utf8FromUtf16Le(bytes);
  return std::string(bytes);
}

// --- small text helpers

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Registry names compare without regard to case; only ASCII letters fold.
std::string UpperAscii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return UpperAscii(c); });
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && UpperAscii(text.substr(0, prefix.size())) == prefix;
}

std::optional<unsigned> HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// 1 to `maxDigits` hexadecimal digits, nothing else.
std::optional<std::uint32_t> ParseHexNumber(std::string_view digits, std::size_t maxDigits) {
  if (digits.empty() || digits.size() > maxDigits) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    const auto digit = HexDigit(c);
    if (!digit) return std::nullopt;
    value = (value << 4) | *digit;
  }
  return value;
}

// --- lines

class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  // The next line without its CR LF or LF; false at the end.
  bool Next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const std::size_t end = std::min(text_.find('\n', pos_), text_.size());
    line = text_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = end + 1;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<FileVersion> ReadHeader(LineReader& lines) {
  std::string_view line;
  while (lines.Next(line)) {
    const std::string_view header = Trim(line);
    if (header.empty()) continue;
    if (header == kRegedit4Header) return FileVersion::Regedit4;
    if (header == kRegedit5Header) return FileVersion::Regedit5;
    return std::nullopt;
  }
  return std::nullopt;
}

// --- keys

// The registry's limits: a key name part of at most 255 characters, a tree
// at most 512 levels deep.
constexpr std::size_t kLongestKeyNamePart = 255;
constexpr std::size_t kDeepestKey = 512;

// UTF-8 characters: every byte that does not continue a sequence.
std::size_t CharacterCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// "HKEY_CURRENT_USER\Software\X" -> "SOFTWARE\X"; nullopt for another hive, an
// empty or overlong name part, or a key too deep.
std::optional<std::string> CurrentUserKeyPath(std::string_view fullPath) {
  const std::size_t slash = fullPath.find('\\');
  const std::string hive = UpperAscii(fullPath.substr(0, slash));
  if (hive != kLongHive && hive != kShortHive) return std::nullopt;
  if (slash == std::string_view::npos) return std::string();
  const std::string_view path = fullPath.substr(slash + 1);
  std::size_t start = 0;
  for (std::size_t depth = 1; depth <= kDeepestKey; ++depth) {
    const std::size_t end = std::min(path.find('\\', start), path.size());
    if (end == start || CharacterCount(path.substr(start, end - start)) > kLongestKeyNamePart) {
      return std::nullopt;
    }
    if (end == path.size()) return UpperAscii(path);
    start = end + 1;
  }
  return std::nullopt;
}

std::string NormalizedLookupPath(std::string_view keyPath) {
  while (!keyPath.empty() && keyPath.front() == '\\') keyPath.remove_prefix(1);
  while (!keyPath.empty() && keyPath.back() == '\\') keyPath.remove_suffix(1);
  return UpperAscii(keyPath);
}

// --- values

// A quoted text at the start of `s` with the escapes \\ and \" (and \n, \r as
// regedit writes a line break); `s` is left after the closing quote.
std::optional<std::string> TakeQuoted(std::string_view& s) {
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::string text;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return text;
    }
    if (c != '\\') {
      text += c;
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    switch (s[i]) {
      case '\\':
      case '"':
        text += s[i];
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// "hex:" or "hex(N):" at the start of `data`: the type and what follows.
std::optional<std::uint32_t> TakeHexType(std::string_view& data) {
  if (!StartsWithNoCase(data, "HEX")) return std::nullopt;
  std::string_view rest = data.substr(3);
  std::uint32_t type = kRegBinary;
  if (!rest.empty() && rest.front() == '(') {
    const std::size_t close = rest.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    const auto number = ParseHexNumber(rest.substr(1, close - 1), 8);
    if (!number) return std::nullopt;
    type = *number;
    rest.remove_prefix(close + 1);
  }
  if (rest.empty() || rest.front() != ':') return std::nullopt;
  data = rest.substr(1);
  return type;
}

// The hexadecimal bytes of a value, with its continuation lines (each line but
// the last ends with a backslash) read from `lines`.
std::string GatherHexText(std::string_view first, LineReader& lines) {
  std::string text;
  std::string_view piece = TrimRight(first);
  while (!piece.empty() && piece.back() == '\\') {
    piece.remove_suffix(1);
    text += piece;
    std::string_view next;
    if (!lines.Next(next)) return text;
    piece = TrimRight(TrimLeft(next));
  }
  text += piece;
  return text;
}

// "aa,bb,cc": bytes of one or two hexadecimal digits separated by commas; a
// trailing comma is allowed, an empty text is no bytes.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  text = Trim(text);
  if (text.empty()) return bytes;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view token = Trim(text.substr(start, comma - start));
    const bool lastToken = comma == text.size();
    if (token.empty() && lastToken && !bytes.empty()) break;
    const auto byte = ParseHexNumber(token, 2);
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(*byte));
    start = comma + 1;
  }
  return bytes;
}

bool IsStringType(std::uint32_t type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

std::vector<std::uint8_t> BytesOf(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::optional<RegFileValue> ParseHexValue(std::string_view data, LineReader& lines,
                                          FileVersion version) {
  const auto type = TakeHexType(data);
  // The continuation lines belong to this value even when its head is bad.
  const std::string hexText = GatherHexText(data, lines);
  if (!type) return std::nullopt;
  auto bytes = ParseHexBytes(hexText);
  if (!bytes) return std::nullopt;
  if (version == FileVersion::Regedit5 && IsStringType(*type)) {
    const std::string_view utf16(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return RegFileValue{*type, BytesOf(Utf8FromUtf16Le(utf16))};
  }
  return RegFileValue{*type, std::move(*bytes)};
}

std::optional<RegFileValue> ParseDwordValue(std::string_view data) {
  const auto number = ParseHexNumber(Trim(data.substr(6)), 8);
  if (!number) return std::nullopt;
  std::vector<std::uint8_t> bytes(4);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(*number >> (8 * i));
  }
  return RegFileValue{kRegDword, std::move(bytes)};
}

// The text is already in the program's 8-bit form (UTF-8 for a 5.00 file, the
// bytes as they stand for REGEDIT4); its terminating zero counts.
std::optional<RegFileValue> ParseStringValue(std::string_view data) {
  auto text = TakeQuoted(data);
  if (!text || !Trim(data).empty()) return std::nullopt;
  auto bytes = BytesOf(*text);
  bytes.push_back(0);
  return RegFileValue{kRegSz, std::move(bytes)};
}

}  // namespace

RegFile RegFile::Parse(std::string_view fileBytes) {
  RegFile file;
  const std::string text = FileText(fileBytes);
  LineReader lines(text);
  const auto version = ReadHeader(lines);
  if (!version) return file;
  file.keys_[""];

  std::optional<std::string> currentKey;
  std::string_view rawLine;
  while (lines.Next(rawLine)) {
    const std::string_view line = TrimLeft(rawLine);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      currentKey = file.ApplyKeyLine(TrimRight(line));
      continue;
    }
    if (line.front() != '"' && line.front() != '@') continue;

    std::string_view rest = line;
    std::optional<std::string> name;
    if (rest.front() == '@') {
      name = "";
      rest.remove_prefix(1);
    } else {
      name = TakeQuoted(rest);
    }
    rest = TrimLeft(rest);
    if (!name || rest.empty() || rest.front() != '=') continue;
    const std::string_view data = TrimLeft(rest.substr(1));

    std::optional<RegFileValue> value;
    bool remove = false;
    if (StartsWithNoCase(data, "HEX")) {
      value = ParseHexValue(data, lines, *version);
    } else if (StartsWithNoCase(data, "DWORD:")) {
      value = ParseDwordValue(data);
    } else if (Trim(data) == "-") {
      remove = true;
    } else {
      value = ParseStringValue(data);
    }
    if (!currentKey) continue;
    auto& values = file.keys_[*currentKey];
    if (value && !remove) {
      values[UpperAscii(*name)] = std::move(*value);
    } else {
      values.erase(UpperAscii(*name));
    }
  }
  return file;
}

std::optional<std::string> RegFile::ApplyKeyLine(std::string_view line) {
  if (line.size() < 2 || line.back() != ']') return std::nullopt;
  std::string_view fullPath = line.substr(1, line.size() - 2);
  const bool remove = !fullPath.empty() && fullPath.front() == '-';
  if (remove) fullPath.remove_prefix(1);
  const auto path = CurrentUserKeyPath(fullPath);
  if (!path || (remove && path->empty())) return std::nullopt;
  if (remove) {
    // The keys below sort together: from "KEY\" up to, not including, "KEY]".
    keys_.erase(*path);
    keys_.erase(keys_.lower_bound(*path + '\\'), keys_.lower_bound(*path + ']'));
    return std::nullopt;
  }
  // Creating a key creates the keys above it, as the registry does. Those of
  // an existing key exist already: a deleted key takes its subkeys with it.
  if (keys_.try_emplace(*path).second) {
    for (std::size_t slash = path->rfind('\\'); slash != std::string::npos && slash > 0;
         slash = path->rfind('\\', slash - 1)) {
      if (!keys_.try_emplace(path->substr(0, slash)).second) break;
    }
  }
  return path;
}

bool RegFile::HasKey(std::string_view keyPath) const {
  return keys_.contains(NormalizedLookupPath(keyPath));
}

std::optional<RegFileValue> RegFile::Value(std::string_view keyPath, std::string_view name) const {
  const auto key = keys_.find(NormalizedLookupPath(keyPath));
  if (key == keys_.end()) return std::nullopt;
  const auto value = key->second.find(UpperAscii(name));
  if (value == key->second.end()) return std::nullopt;
  return value->second;
}

}  // namespace vardle::platform
