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

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vardle::platform {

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
