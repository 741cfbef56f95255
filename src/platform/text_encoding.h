// Text conversions of the Windows backend, as pure code so that both builds
// test them.
//
// Windows names are sequences of 16-bit units that need not be valid UTF-16
// (a lone surrogate is a legal NTFS name). They cross the platform interface
// as WTF-8: UTF-8, where a lone surrogate takes the three-byte form UTF-8
// itself forbids. Every name then converts to 8 bits and back unchanged, and
// no two names share a spelling.
//
// The run log stays in the 8-bit ANSI code page; a character the code page
// cannot hold exactly is written as an escape ("<U+FF3C>"). "<" and ">"
// cannot occur in a Windows name, so an escape inside a logged name is never
// ambiguous.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vardle::platform {

// --- the pieces of UTF-16 and UTF-8 (the .reg parser's decoding uses them too)

constexpr bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code point a surrogate pair stands for.
constexpr char32_t CodePointOfPair(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// How many bytes UTF-8 takes for `character` (a lone surrogate's value: 3).
constexpr std::size_t Utf8Length(char32_t character) {
  return character < 0x80 ? 1 : character < 0x800 ? 2 : character < 0x10000 ? 3 : 4;
}

// Hands each UTF-8 byte of `character` to `put` (a lone surrogate's value
// gets the three-byte form WTF-8 gives it).
template <typename Put>
void EncodeUtf8(char32_t character, Put put) {
  const auto byte = [&](char32_t value) { put(static_cast<std::uint8_t>(value)); };
  switch (Utf8Length(character)) {
    case 1:
      byte(character);
      return;
    case 2:
      byte(0xC0 | (character >> 6));
      break;
    case 3:
      byte(0xE0 | (character >> 12));
      byte(0x80 | ((character >> 6) & 0x3F));
      break;
    default:
      byte(0xF0 | (character >> 18));
      byte(0x80 | ((character >> 12) & 0x3F));
      byte(0x80 | ((character >> 6) & 0x3F));
      break;
  }
  byte(0x80 | (character & 0x3F));
}

// --- Windows names and the log

// `text` with each control character (C0 and DEL, bytes a POSIX name may
// hold and a Windows one never) written as \xHH, so that a name can neither
// end a line early, forge one, nor steer a terminal: what the run log writes,
// and what vardlectl prints where it foretells the log.
std::string EscapeControlCharacters(std::string_view text);

// Any sequence of 16-bit units, as WTF-8.
std::string Utf16ToWtf8(std::u16string_view text);

// The reverse. nullopt when `text` is not WTF-8: a malformed or overlong
// sequence, a code point beyond U+10FFFF, or a surrogate pair written as two
// three-byte forms (its only spelling is the four-byte one). Such a text names
// nothing, so no call is made with a guess at it.
std::optional<std::u16string> Wtf8ToUtf16(std::string_view text);

// One character (a Unicode code point, or a lone surrogate's value) in an
// 8-bit encoding; nullopt when the encoding has no bytes that stand for
// exactly this character.
using CharacterEncoder = std::function<std::optional<std::string>(char32_t character)>;

// `text` (WTF-8) re-encoded character by character. A character the encoder
// cannot hold becomes "<U+XXXX>": the code point in upper-case hex, at least
// four digits. A byte that does not belong to a WTF-8 sequence becomes
// "<U+FFFD>", the replacement character.
std::string EncodeEscaping(std::string_view text, const CharacterEncoder& encode);

}  // namespace vardle::platform
