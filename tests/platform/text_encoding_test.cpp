// WTF-8 for Windows names, and the log's escapes for what a code page cannot
// hold. Pure code: runs on both builds.
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace vardle::platform {
namespace {

struct RoundTrip {
  std::string_view what;
  std::u16string utf16;
  std::string wtf8;
};

// Each name converts to exactly one 8-bit spelling and back.
TEST(TextEncodingTest, EveryNtfsNameConvertsToOneSpellingAndBack) {
  const RoundTrip cases[] = {
      {"empty", u"", ""},
      {"ASCII", u"index.dat", "index.dat"},
      {"two bytes", u"A\u0100b",
       "A\xC4\x80"
       "b"},
      {"three bytes", u"x\uFF3C..", "x\xEF\xBC\xBC.."},
      {"a surrogate pair: four bytes", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"the last code point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {"a lone high surrogate", std::u16string{u'a', char16_t(0xD800), u'b'},
       "a\xED\xA0\x80"
       "b"},
      {"a lone low surrogate", std::u16string{char16_t(0xDC00)}, "\xED\xB0\x80"},
      {"low then high: two lone ones", std::u16string{char16_t(0xDC00), char16_t(0xD800)},
       "\xED\xB0\x80\xED\xA0\x80"},
      {"a high surrogate at the end", std::u16string{u'x', char16_t(0xDBFF)}, "x\xED\xAF\xBF"},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf16ToWtf8(c.utf16), c.wtf8);
    EXPECT_EQ(Wtf8ToUtf16(c.wtf8), c.utf16);
  }
}

// A text that is not WTF-8 names no file: it must not be turned into one.
TEST(TextEncodingTest, TextThatIsNotWtf8ConvertsToNothing) {
  const std::string_view cases[] = {
      "\xFF",              // never a UTF-8 byte
      "\x80",              // a continuation without a lead
      "ab\xC4",            // cut short
      "\xE0\x80",          // cut short, three-byte form
      "\xC0\xAF",          // overlong "/"
      "\xE0\x81\x9C",      // overlong "\"
      "\xF0\x80\x80\xAF",  // overlong, four-byte form
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "\xC4"
      "A",                         // lead followed by no continuation
      "\xED\xA0\xBD\xED\xB8\x80",  // U+1F600 as a split pair (CESU-8)
  };
  for (const std::string_view text : cases) {
    EXPECT_EQ(Wtf8ToUtf16(text), std::nullopt) << testing::PrintToString(std::string(text));
  }
}

// Latin-1 as a stand-in for an ANSI code page: one byte for U+0000..U+00FF.
std::optional<std::string> Latin1(char32_t character) {
  if (character > 0xFF) return std::nullopt;
  return std::string(1, static_cast<char>(character));
}

TEST(TextEncodingTest, WhatTheCodePageCannotHoldIsEscaped) {
  const struct {
    std::string_view wtf8;
    std::string encoded;
  } cases[] = {
      {"C:\\History\\index.dat", "C:\\History\\index.dat"},
      {"caf\xC3\xA9", "caf\xE9"},          // held: one byte
      {"x\xEF\xBC\xBC..", "x<U+FF3C>.."},  // never best-fitted to "\"
      {"A\xC4\x80"
       "b",
       "A<U+0100>b"},                     // never best-fitted to "A"
      {"\xF0\x9F\x98\x80", "<U+1F600>"},  // five digits when needed
      {"\xED\xA0\x80", "<U+D800>"},       // a lone surrogate
      {"ab\xFF"
       "c",
       "ab<U+FFFD>c"},       // a stray byte
      {"\xC4", "<U+FFFD>"},  // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeEscaping(c.wtf8, Latin1), c.encoded)
        << testing::PrintToString(std::string(c.wtf8));
  }
  EXPECT_EQ(EncodeEscaping("\x01", [](char32_t) { return std::nullopt; }), "<U+0001>")
      << "four digits at least";
}

}  // namespace
}  // namespace vardle::platform
