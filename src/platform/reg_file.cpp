#include "platform/reg_file.h"

#include <algorithm>
#include <cstddef>

#include "platform/platform.h"
#include "platform/text_encoding.h"

namespace vardle::platform {

namespace {

enum class FileVersion { Regedit4, Regedit5 };

constexpr std::string_view kRegedit4Header = "REGEDIT4";
constexpr std::string_view kRegedit5Header = "Windows Registry Editor Version 5.00";
constexpr std::string_view kLongHive = "HKEY_CURRENT_USER";
constexpr std::string_view kShortHive = "HKCU";
constexpr std::uint32_t kRegMultiSz = 7;

// The registry's limits: a key name part of at most 255 characters, a tree
// at most 512 levels deep, a value name of at most 16,383 characters.
constexpr std::size_t kLongestKeyNamePart = 255;
constexpr std::size_t kDeepestKey = 512;
constexpr std::size_t kLongestValueName = 16383;
constexpr std::size_t kLongestUtf8Character = 4;

using Bytes = std::vector<std::uint8_t>;

// --- text encodings

// Calls `onCharacter` for each character of UTF-16LE `bytes`, zero code units
// included. A lone surrogate becomes U+FFFD, as the system's conversion
// gives it; an odd last byte is dropped.
template <typename OnCharacter>
void ForEachUtf16LeCharacter(std::string_view bytes, OnCharacter onCharacter) {
  const std::size_t units = bytes.size() / 2;
  const auto unitAt = [&](std::size_t i) -> char32_t {
    return static_cast<unsigned char>(bytes[2 * i]) |
           (static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t unit = unitAt(i);
    if (IsHighSurrogate(unit) && i + 1 < units && IsLowSurrogate(unitAt(i + 1))) {
      onCharacter(CodePointOfPair(unit, unitAt(i + 1)));
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      onCharacter(0xFFFD);
    } else {
      onCharacter(unit);
    }
  }
}

// UTF-16LE to UTF-8 into `out` (emptied first), which is given exactly the
// room it needs.
void DecodeUtf16Le(std::string_view bytes, Bytes& out) {
  std::size_t length = 0;
  ForEachUtf16LeCharacter(bytes, [&](char32_t c) { length += Utf8Length(c); });
  out.clear();
  out.reserve(length);
  ForEachUtf16LeCharacter(
      bytes, [&](char32_t c) { EncodeUtf8(c, [&](std::uint8_t byte) { out.push_back(byte); }); });
}

std::string_view TextOf(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool StartsWithBytes(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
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

// UTF-8 characters: every byte that does not continue a sequence.
std::size_t CharacterCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// --- lines

// The file's lines as 8-bit text (UTF-8 for a UTF-16 file). An 8-bit file's
// lines are views of its bytes; a UTF-16 file's are decoded one at a time
// into a buffer, so that the file is never held twice.
class LineReader {
 public:
  explicit LineReader(std::string_view bytes) : bytes_(bytes) {
    if (StartsWithBytes(bytes_, "\xFF\xFE")) {
      utf16_ = true;
      pos_ = 2;
    } else if (StartsWithBytes(bytes_, "\xEF\xBB\xBF")) {
      pos_ = 3;
    } else {
      // UTF-16LE without its mark: the zero high byte of an ASCII first character.
      utf16_ = bytes_.size() >= 2 && bytes_[0] != '\0' && bytes_[1] == '\0';
    }
  }

  // The next line without its CR LF or LF; false at the end. The line stays
  // valid until the next call, or until TakeWithZero takes it.
  bool Next(std::string_view& line) {
    if (pos_ >= bytes_.size()) return false;
    line = utf16_ ? NextDecodedLine() : NextByteLine();
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }

  // The byte where the next line starts (the file's size at the end).
  std::size_t Position() const { return std::min(pos_, bytes_.size()); }

  // `part` of the current line, rewritten by `rewrite(part, out)` (which
  // writes at most part.size() bytes to `out` and answers how many), with a
  // zero after it. A decoded line's own buffer is taken for it, so a long
  // value is never held twice; `part` and the line are invalid afterwards.
  template <typename Rewrite>
  Bytes TakeWithZero(std::string_view part, Rewrite rewrite) {
    Bytes bytes;
    if (utf16_) {
      bytes = std::move(decoded_);  // `part` lies inside, after its start
      decoded_.clear();
    } else {
      bytes.resize(part.size() + 1);
    }
    // Writing from the buffer's start never overtakes the reading in `part`.
    const std::size_t length = rewrite(part, reinterpret_cast<char*>(bytes.data()));
    bytes.resize(length);
    bytes.push_back(0);  // within the capacity: a line holds more than its part
    return bytes;
  }

 private:
  std::string_view NextByteLine() {
    const std::size_t end = std::min(bytes_.find('\n', pos_), bytes_.size());
    const std::string_view line = bytes_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return line;
  }

  std::string_view NextDecodedLine() {
    std::size_t end = pos_;
    while (end + 1 < bytes_.size() && !(bytes_[end] == '\n' && bytes_[end + 1] == '\0')) end += 2;
    DecodeUtf16Le(bytes_.substr(pos_, end - pos_), decoded_);
    pos_ = end + 2;
    return TextOf(decoded_);
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
  bool utf16_ = false;
  Bytes decoded_;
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

// "HKEY_CURRENT_USER\Software\X" -> "SOFTWARE\X"; nullopt for another hive, an
// empty or overlong name part, or a key too deep.
std::optional<std::string> CurrentUserKeyPath(std::string_view fullPath) {
  const std::size_t slash = std::min(fullPath.find('\\'), fullPath.size());
  if (slash > kLongHive.size()) return std::nullopt;
  const std::string hive = UpperAscii(fullPath.substr(0, slash));
  if (hive != kLongHive && hive != kShortHive) return std::nullopt;
  if (slash == fullPath.size()) return std::string();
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

std::string NormalizedKeyPath(std::string_view keyPath) {
  while (!keyPath.empty() && keyPath.front() == '\\') keyPath.remove_prefix(1);
  while (!keyPath.empty() && keyPath.back() == '\\') keyPath.remove_suffix(1);
  return UpperAscii(keyPath);
}

// Whether `path` is `key` or lies below it.
bool IsAtOrBelow(std::string_view path, std::string_view key) {
  if (key.empty() || path == key) return true;
  return path.size() > key.size() && path.starts_with(key) && path[key.size()] == '\\';
}

// --- values

// The length of a quoted text at the start of `s` (the quotes included),
// with the escapes \\ and \" (and \n, \r as regedit writes a line break);
// nullopt when it is not one.
std::optional<std::size_t> QuotedLength(std::string_view s) {
  if (s.empty() || s.front() != '"') return std::nullopt;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '"') return i + 1;
    if (s[i] != '\\') continue;
    if (++i == s.size()) return std::nullopt;
    if (s[i] != '\\' && s[i] != '"' && s[i] != 'n' && s[i] != 'r') return std::nullopt;
  }
  return std::nullopt;
}

// The text between the quotes of `quoted` (whose escapes QuotedLength
// checked), written to `out`, which may be the same memory at or before it.
std::size_t Unquote(std::string_view quoted, char* out) {
  std::size_t length = 0;
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    char c = quoted[i];
    if (c == '\\') {
      c = quoted[++i];
      c = c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    out[length++] = c;
  }
  return length;
}

// A value's quoted name at the start of `s`; `s` is left after it. Nullopt
// for a malformed name or one longer than the registry allows.
std::optional<std::string> TakeQuotedName(std::string_view& s) {
  const auto length = QuotedLength(s);
  if (!length || *length > kLongestValueName * kLongestUtf8Character + 2) return std::nullopt;
  std::string name(*length, '\0');
  name.resize(Unquote(s.substr(0, *length), name.data()));
  s.remove_prefix(*length);
  if (CharacterCount(name) > kLongestValueName) return std::nullopt;
  return name;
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

bool EndsInContinuation(std::string_view piece) { return !piece.empty() && piece.back() == '\\'; }

// The hexadecimal bytes of a value, with its continuation lines (each line but
// the last ends with a backslash) read from `lines`.
std::string GatherHexText(std::string_view first, LineReader& lines) {
  std::string text;
  std::string_view piece = TrimRight(first);
  while (EndsInContinuation(piece)) {
    piece.remove_suffix(1);
    text += piece;
    std::string_view next;
    if (!lines.Next(next)) return text;
    piece = Trim(next);
  }
  text += piece;
  return text;
}

// Reads past the continuation lines of a value that is not kept.
void SkipHexText(std::string_view first, LineReader& lines) {
  std::string_view piece = TrimRight(first);
  while (EndsInContinuation(piece) && lines.Next(piece)) piece = Trim(piece);
}

// "aa,bb,cc": bytes of one or two hexadecimal digits separated by commas; a
// trailing comma is allowed, an empty text is no bytes.
std::optional<Bytes> ParseHexBytes(std::string_view text) {
  Bytes bytes;
  text = Trim(text);
  if (text.empty()) return bytes;
  bytes.reserve(text.size() / 3 + 1);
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

std::optional<RegFileValue> ParseHexValue(std::string_view data, LineReader& lines,
                                          FileVersion version) {
  const auto type = TakeHexType(data);
  std::optional<Bytes> bytes;
  {
    // The continuation lines belong to this value even when its head is bad.
    const std::string hexText = GatherHexText(data, lines);
    if (!type) return std::nullopt;
    bytes = ParseHexBytes(hexText);
  }
  if (!bytes) return std::nullopt;
  if (version == FileVersion::Regedit5 && IsStringType(*type)) {
    Bytes utf8;
    DecodeUtf16Le(TextOf(*bytes), utf8);
    return RegFileValue{*type, std::move(utf8)};
  }
  return RegFileValue{*type, std::move(*bytes)};
}

std::optional<RegFileValue> ParseDwordValue(std::string_view data) {
  const auto number = ParseHexNumber(Trim(data.substr(6)), 8);
  if (!number) return std::nullopt;
  Bytes bytes(4);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(*number >> (8 * i));
  }
  return RegFileValue{kRegDword, std::move(bytes)};
}

// The text is already in the program's 8-bit form (UTF-8 for a 5.00 file, the
// bytes as they stand for REGEDIT4); its terminating zero counts.
std::optional<RegFileValue> ParseStringValue(std::string_view data, LineReader& lines) {
  const auto length = QuotedLength(data);
  if (!length || !Trim(data.substr(*length)).empty()) return std::nullopt;
  return RegFileValue{kRegSz, lines.TakeWithZero(data.substr(0, *length), Unquote)};
}

bool IsHexData(std::string_view data) { return StartsWithNoCase(data, "HEX"); }

}  // namespace

// --- what a parse keeps

class RegFile::Filter {
 public:
  Filter() = default;  // keeps everything
  explicit Filter(std::span<const RegFileKeptKey> kept) : keepsAll_(false) {
    for (const auto& key : kept) {
      auto& names = kept_[NormalizedKeyPath(key.keyPath)];
      for (const auto& name : key.valueNames) names.insert(UpperAscii(name));
    }
  }

  bool KeepsAll() const { return keepsAll_; }
  bool KeepsKey(const std::string& upperPath) const {
    return keepsAll_ || kept_.contains(upperPath);
  }
  bool KeepsValue(const std::string& upperPath, const std::string& upperName) const {
    if (keepsAll_) return true;
    const auto key = kept_.find(upperPath);
    return key != kept_.end() && key->second.contains(upperName);
  }
  // The kept keys at or above `upperPath`.
  template <typename OnKey>
  void ForEachKeptKeyAtOrAbove(std::string_view upperPath, OnKey onKey) const {
    for (const auto& [key, names] : kept_) {
      if (IsAtOrBelow(upperPath, key)) onKey(key);
    }
  }

 private:
  bool keepsAll_ = true;
  std::map<std::string, std::set<std::string>> kept_;  // upper-cased
};

RegFile RegFile::Parse(std::string_view fileBytes) { return Parse(fileBytes, Filter()); }

RegFile RegFile::Parse(std::string_view fileBytes, std::span<const RegFileKeptKey> kept) {
  return Parse(fileBytes, Filter(kept));
}

RegFile RegFile::Parse(std::string_view fileBytes, const StatementObserver& onStatement) {
  return Parse(fileBytes, Filter(), &onStatement);
}

RegFile RegFile::Parse(std::string_view fileBytes, const Filter& filter,
                       const StatementObserver* onStatement) {
  RegFile file;
  LineReader lines(fileBytes);
  const auto version = ReadHeader(lines);
  if (!version) return file;
  file.isRegistryExport_ = true;
  if (filter.KeepsKey("")) file.keys_[""];

  std::optional<std::string> currentKey;  // kept and valid
  std::string_view rawLine;
  std::size_t lineStart = lines.Position();
  // Called only with an observer: a statement copies the key's name.
  const auto report = [&](RegFileStatement statement) {
    statement.begin = lineStart;
    statement.end = lines.Position();
    (*onStatement)(statement);
  };
  for (; lines.Next(rawLine); lineStart = lines.Position()) {
    const std::string_view line = TrimLeft(rawLine);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      std::string deleted;
      currentKey = file.ApplyKeyLine(TrimRight(line), filter, &deleted);
      if (onStatement != nullptr)
        report({RegFileStatement::Kind::Key, currentKey, deleted, !deleted.empty()});
      continue;
    }
    if (line.front() != '"' && line.front() != '@') continue;

    std::string_view rest = line;
    std::optional<std::string> name;
    if (rest.front() == '@') {
      name = "";
      rest.remove_prefix(1);
    } else {
      name = TakeQuotedName(rest);
    }
    rest = TrimLeft(rest);
    if (!name || rest.empty() || rest.front() != '=') continue;
    const std::string_view data = TrimLeft(rest.substr(1));
    const std::string upperName = currentKey ? UpperAscii(*name) : std::string();
    if (!currentKey || !filter.KeepsValue(*currentKey, upperName)) {
      if (IsHexData(data)) SkipHexText(data, lines);
      if (onStatement != nullptr) report({RegFileStatement::Kind::Value, currentKey, upperName});
      continue;
    }

    std::optional<RegFileValue> value;
    bool remove = false;
    if (IsHexData(data)) {
      value = ParseHexValue(data, lines, *version);
    } else if (StartsWithNoCase(data, "DWORD:")) {
      value = ParseDwordValue(data);
    } else if (Trim(data) == "-") {
      remove = true;
    } else {
      value = ParseStringValue(data, lines);  // the line is gone afterwards
    }
    auto& values = file.keys_[*currentKey];
    if (value && !remove) {
      values[upperName] = std::move(*value);
    } else {
      values.erase(upperName);
    }
    if (onStatement != nullptr) report({RegFileStatement::Kind::Value, currentKey, upperName});
  }
  return file;
}

void RegFile::SetValue(std::string_view keyPath, std::string_view name, RegFileValue value) {
  const std::string path = NormalizedKeyPath(keyPath);
  for (std::size_t slash = path.find('\\'); slash != std::string::npos;
       slash = path.find('\\', slash + 1)) {
    keys_.try_emplace(path.substr(0, slash));
  }
  keys_[path][UpperAscii(name)] = std::move(value);
}

std::optional<std::string> RegFile::ApplyKeyLine(std::string_view line, const Filter& filter,
                                                 std::string* deleted) {
  if (line.size() < 2 || line.back() != ']') return std::nullopt;
  std::string_view fullPath = line.substr(1, line.size() - 2);
  const bool remove = !fullPath.empty() && fullPath.front() == '-';
  if (remove) fullPath.remove_prefix(1);
  const auto path = CurrentUserKeyPath(fullPath);
  if (!path || (remove && path->empty())) return std::nullopt;
  if (remove) {
    if (deleted != nullptr) *deleted = *path;
    // The keys below sort together: from "KEY\" up to, not including, "KEY]".
    keys_.erase(*path);
    keys_.erase(keys_.lower_bound(*path + '\\'), keys_.lower_bound(*path + ']'));
    return std::nullopt;
  }
  // Creating a key creates the keys above it, as the registry does.
  if (!filter.KeepsAll()) {
    filter.ForEachKeptKeyAtOrAbove(*path, [&](const std::string& key) { keys_.try_emplace(key); });
    if (!filter.KeepsKey(*path)) return std::nullopt;
    return path;
  }
  // Those of an existing key exist already: a deleted key takes its subkeys
  // with it.
  if (keys_.try_emplace(*path).second) {
    for (std::size_t slash = path->rfind('\\'); slash != std::string::npos && slash > 0;
         slash = path->rfind('\\', slash - 1)) {
      if (!keys_.try_emplace(path->substr(0, slash)).second) break;
    }
  }
  return path;
}

bool RegFile::HasKey(std::string_view keyPath) const {
  return keys_.contains(NormalizedKeyPath(keyPath));
}

std::optional<RegFileValue> RegFile::Value(std::string_view keyPath, std::string_view name) const {
  const auto key = keys_.find(NormalizedKeyPath(keyPath));
  if (key == keys_.end()) return std::nullopt;
  const auto value = key->second.find(UpperAscii(name));
  if (value == key->second.end()) return std::nullopt;
  return value->second;
}

}  // namespace vardle::platform
