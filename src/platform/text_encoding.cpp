/*
 * Converts names between 16-bit units and WTF-8, and spells what an output cannot hold as readable
 * escapes. DecodeNext reads one character for both consumers of WTF-8: Wtf8ToUtf16 gives up at the
 * first sequence it refuses, while EncodeEscaping writes an escape and goes on. Nothing is kept
 * between calls; the caller's position carries the progress.
 */
#include "platform/text_encoding.h"

#include <array>
#include <cstdint>

namespace vardle::platform {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char32_t kLastCodePoint = 0x10FFFF;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

void AppendUtf8(std::string& out, char32_t character) {
  EncodeUtf8(character, [&](std::uint8_t byte) { out += static_cast<char>(byte); });
}

void AppendUtf16(std::u16string& out, char32_t character) {
  if (character < 0x10000) {
    out += static_cast<char16_t>(character);
    return;
  }
  // U+1F600 leaves the offset F600: its upper ten bits, 3D, give D83D and its lower ten, 200, give
  // DE00.
  const char32_t offset = character - 0x10000;
  out += static_cast<char16_t>(0xD800 + (offset >> 10));
  out += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
}

// The character that starts at `pos` (a lone surrogate's value included),
// advancing `pos` past it; nullopt, with `pos` unchanged, when no WTF-8
// sequence starts there.
std::optional<char32_t> DecodeNext(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t character = 0;
  char32_t smallest = 0;  // anything below is an overlong form
  if ((lead & 0xE0) == 0xC0) {
    length = 2, character = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, character = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, character = lead & 0x07, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - pos < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if (!IsContinuation(byte)) return std::nullopt;
    character = (character << 6) | (byte & 0x3F);
  }
  // C0 AF would decode to 2F, below 80, and is refused as overlong. Four bytes can carry values up
  // to 1FFFFF, hence the upper limit.
  if (character < smallest || character > kLastCodePoint) return std::nullopt;
  pos += length;
  return character;
}

// A high surrogate's three-byte form followed by a low one's: the pair has
// a four-byte spelling, and WTF-8 allows only that one.
bool IsSplitPair(std::u16string_view decoded, char32_t next) {
  // A four-byte character leaves a low surrogate at the end, so a high one there came from a
  // three-byte form.
  return !decoded.empty() && IsHighSurrogate(decoded.back()) && IsLowSurrogate(next);
}

std::string Escape(char32_t character) {
  constexpr std::array<char, 16> kHexDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                               '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  std::string digits;
  // Digits come lowest first and go in front: 41 gives 0041, 1F600 gives five digits.
  for (char32_t rest = character; rest != 0 || digits.size() < 4; rest >>= 4) {
    digits.insert(digits.begin(), kHexDigits[rest & 0xF]);
  }
  return "<U+" + digits + ">";
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
  constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 80 up pass unchanged, so multi-byte characters stay whole; a line feed becomes
    // \x0A.
    if (byte >= 0x20 && byte != 0x7F) {
      line += c;
    } else {
      line += "\\x";
      line += kHexDigits[byte >> 4];
      line += kHexDigits[byte & 0x0F];
    }
  }
  return line;
}

std::string Utf16ToWtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    // A high surrogate in the last place has no partner and is written as a lone one.
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      AppendUtf8(out, CodePointOfPair(unit, text[i + 1]));
      ++i;
    } else {
      AppendUtf8(out, unit);  // a lone surrogate included
    }
  }
  return out;
}

std::optional<std::u16string> Wtf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: up to three bytes give one unit and four bytes give two.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto character = DecodeNext(text, pos);
    if (!character || IsSplitPair(out, *character)) return std::nullopt;
    AppendUtf16(out, *character);
  }
  return out;
}

std::string EncodeEscaping(std::string_view text, const CharacterEncoder& encode) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto character = DecodeNext(text, pos);
    if (!character) {
      out += Escape(kReplacementCharacter);
      // DecodeNext left `pos` in place, so this step keeps the loop moving. As it skips a single
      // byte, a cut-off E2 82 gives two escapes.
      ++pos;
      continue;
    }
    if (const auto bytes = encode(*character)) {
      out += *bytes;
    } else {
      out += Escape(*character);
    }
  }
  return out;
}

}  // namespace vardle::platform
