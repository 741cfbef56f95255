/*
 * Sets one DWORD in a registry export by splicing bytes, so the rest is never rebuilt from parsed
 * data. Locate parses the file and notes the byte offsets of the statements that matter, Spelling
 * finds the encoding and line end that new text must match, and Edited uses both to replace,
 * insert or append. SetDwordInRegFile then parses the result and compares it with the first parse
 * plus the new value. Spelling and the offsets refer to the input bytes, which must stay unchanged
 * until the edit is built.
 */
#include "platform/reg_file_edit.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/platform.h"
#include "platform/reg_file.h"
#include "platform/text_encoding.h"

namespace vardle::platform {
namespace {

constexpr std::string_view kNewFileHeader = "REGEDIT4";
constexpr std::string_view kHive = "HKEY_CURRENT_USER";

// How the file spells its text: what its new lines must match.
class Spelling {
 public:
  // Settles the unit size and where the text begins. Without a mark, a zero second byte after a
  // nonzero first one means UTF-16LE, as in 52 00 for R.
  explicit Spelling(std::string_view bytes) : bytes_(bytes) {
    if (bytes.starts_with("\xFF\xFE")) {
      unit_ = 2;
      contentStart_ = 2;
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
      contentStart_ = 3;
    } else if (bytes.size() >= 2 && bytes[0] != '\0' && bytes[1] == '\0') {
      unit_ = 2;  // UTF-16LE without its mark, as the reader recognises it
    }
    if (unit_ == 2 && bytes.size() % 2 != 0) {
      throw RegFileEditError("is a UTF-16 file of an odd number of bytes");
    }
    lineEnd_ = FirstLineEndIsLfAlone() ? "\n" : "\r\n";
  }

  // `text` (UTF-8) in the file's encoding.
  std::string Encode(std::string_view text) const {
    if (unit_ == 1) return std::string(text);
    const auto units = Wtf8ToUtf16(text);
    if (!units) throw RegFileEditError("cannot hold the name in UTF-16");
    std::string out;
    for (const char16_t u : *units) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    }
    return out;
  }
  std::string Line(std::string_view text) const { return Encode(std::string(text) + lineEnd_); }
  std::string LineEnd() const { return Encode(lineEnd_); }

  // The end of the text of the line(s) ending at `end`: before its line end.
  std::size_t BeforeLineEnd(std::size_t begin, std::size_t end) const {
    // Takes off one line end at most, its line feed before its carriage return, and never reaches
    // back past `begin`.
    if (end >= begin + unit_ && UnitBefore(end) == '\n') end -= unit_;
    if (end >= begin + unit_ && UnitBefore(end) == '\r') end -= unit_;
    return end;
  }
  bool EndsWithLineEnd() const {
    return bytes_.size() >= contentStart_ + unit_ && UnitBefore(bytes_.size()) == '\n';
  }
  // Whether the file's last line (the one a line end at its end closes) is empty.
  bool LastLineIsEmpty() const {
    // Taking one line end off "a\r\n\r\n" leaves text that still ends in a line feed, so the last
    // line is empty; "a\r\n" leaves "a", so it is not.
    const std::size_t lastLineEnd = BeforeLineEnd(contentStart_, bytes_.size());
    return lastLineEnd == contentStart_ ||
           (lastLineEnd >= contentStart_ + unit_ && UnitBefore(lastLineEnd) == '\n');
  }
  bool HasText() const { return bytes_.size() > contentStart_; }

 private:
  char32_t UnitBefore(std::size_t end) const {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes_[i]); };
    if (unit_ == 1) return byte(end - 1);
    return byte(end - 2) | (static_cast<char32_t>(byte(end - 1)) << 8);
  }
  bool FirstLineEndIsLfAlone() const {
    // Whole units are compared, so the 0A byte of U+010A in UTF-16 is not taken for a line feed.
    for (std::size_t end = contentStart_ + unit_; end <= bytes_.size(); end += unit_) {
      if (UnitBefore(end) != '\n') continue;
      return end < contentStart_ + 2 * unit_ || UnitBefore(end - unit_) != '\r';
    }
    return false;
  }

  std::string_view bytes_;
  std::size_t unit_ = 1;
  std::size_t contentStart_ = 0;
  std::string lineEnd_;
};

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  return out;
}

std::string_view WithoutOuterBackslashes(std::string_view keyPath) {
  while (keyPath.starts_with('\\')) keyPath.remove_prefix(1);
  while (keyPath.ends_with('\\')) keyPath.remove_suffix(1);
  return keyPath;
}

// The backslash test keeps siblings apart: A\B is below A, but AB is not. An empty key stands
// above every path.
bool IsAtOrBelow(std::string_view path, std::string_view key) {
  return key.empty() || path == key ||
         (path.size() > key.size() && path.starts_with(key) && path[key.size()] == '\\');
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

// "Name"=dword:0000000a, as regedit writes it.
std::string DwordLine(std::string_view name, std::uint32_t value) {
  std::array<char, 16> digits{};
  std::snprintf(digits.data(), digits.size(), "%08x", static_cast<unsigned>(value));
  return (name.empty() ? std::string("@") : Quoted(name)) + "=dword:" + digits.data();
}

RegFileValue DwordData(std::uint32_t value) {
  RegFileValue data{kRegDword, std::vector<std::uint8_t>(4)};
  for (std::size_t i = 0; i < 4; ++i) data.data[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return data;
}

// Where the reader meets the key and the value: the statement it takes the
// value from, and the end of the key's last statement, both after the last
// deletion of the key (or of a key above it).
struct Places {
  struct Span {
    std::size_t begin{};
    std::size_t end{};
  };
  std::optional<Span> value;
  std::optional<std::size_t> afterKey;
};

// The file as the reader sees it, and where the value stands in it.
std::pair<RegFile, Places> Locate(std::string_view bytes, const std::string& upperKey,
                                  const std::string& upperName) {
  Places places;
  RegFile file = RegFile::Parse(bytes, [&](const RegFileStatement& statement) {
    // Forgets places before a deletion, since a value put there would be dropped again on reading.
    // It precedes the key test because a deleting line carries no key.
    if (statement.deletes && IsAtOrBelow(upperKey, statement.name)) places = Places{};
    if (statement.key != upperKey) return;
    if (statement.kind == RegFileStatement::Kind::Value && statement.name == upperName) {
      // A repeated name overwrites the span, so the last statement is the one replaced.
      places.value = Places::Span{statement.begin, statement.end};
    }
    places.afterKey = statement.end;
  });
  return {std::move(file), places};
}

std::string Edited(std::string_view bytes, const Spelling& spelling, const Places& places,
                   std::string_view keyPath, const std::string& valueLine) {
  std::string out(bytes);
  if (places.value) {
    // The old line end stays, so `valueLine` goes in without one, and a last line that had none
    // still has none.
    const std::size_t end = spelling.BeforeLineEnd(places.value->begin, places.value->end);
    return out.replace(places.value->begin, end - places.value->begin, spelling.Encode(valueLine));
  }
  if (places.afterKey) {
    const std::size_t at = *places.afterKey;
    // With no line end after the key's last statement, the value would join that line, so a line
    // end goes in between.
    if (at == bytes.size() && !spelling.EndsWithLineEnd()) {
      return out + spelling.LineEnd() + spelling.Encode(valueLine);
    }
    return out.insert(at, spelling.Line(valueLine));
  }
  // Both tests look at the original bytes, not at `out`. After "REGEDIT4" two line ends are added,
  // after "REGEDIT4\r\n" one, after an empty last line none, so an empty line precedes the key.
  if (spelling.HasText() && !spelling.EndsWithLineEnd()) out += spelling.LineEnd();
  if (!spelling.LastLineIsEmpty() || !spelling.EndsWithLineEnd()) out += spelling.LineEnd();
  out += spelling.Line("[" + std::string(kHive) + "\\" + std::string(keyPath) + "]");
  return out + spelling.Line(valueLine);
}

}  // namespace

std::string SetDwordInRegFile(const std::optional<std::string_view>& fileBytes,
                              std::string_view keyPath, std::string_view name,
                              std::uint32_t value) {
  const std::string newFile = std::string(kNewFileHeader) + "\r\n";
  const std::string_view bytes = fileBytes ? *fileBytes : std::string_view(newFile);
  const std::string_view key = WithoutOuterBackslashes(keyPath);
  const Spelling spelling(bytes);
  auto [expected, places] = Locate(bytes, UpperAscii(key), UpperAscii(name));
  // A file that exists but is empty ends here; a new one is started just for nullopt.
  if (!expected.IsRegistryExport()) throw RegFileEditError(std::string(kNotRegistryExportText));

  std::string edited = Edited(bytes, spelling, places, key, DwordLine(name, value));
  // The first parse with the value set directly is what the edited bytes must read as. A
  // difference in any other key or value throws, and no bytes are returned.
  expected.SetValue(key, name, DwordData(value));
  if (!(RegFile::Parse(edited) == expected)) {
    throw RegFileEditError("cannot be changed without changing how its other values read");
  }
  return edited;
}

}  // namespace vardle::platform
