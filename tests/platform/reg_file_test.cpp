/*
 * Checks how RegFile::Parse turns the bytes of a registry export into keys and typed values, seen
 * through Value, HasKey and IsRegistryExport. The parameterized cases put one value line at a time
 * into a small version 5.00 file; the later tests parse whole files for encodings, deletions,
 * malformed keys, limits and damage. Data is expected as the ANSI registry calls give it: DWORDs
 * as little-endian bytes, strings as UTF-8 from a 5.00 file and as unchanged bytes from a REGEDIT4
 * one. A malformed line costs its own value or key, not the rest of the file. Each test parses its
 * own text, so their order does not matter.
 */
#include "platform/reg_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vardle::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes a view, so text with zeros inside survives if its length is given, as in
// string_view("a\0b\0\0", 5). A char such as \xE9 becomes the byte 0xE9 whether or not char is
// signed.
Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Text and its terminating zero, as RegQueryValueExA hands a string over.
Bytes WithZero(std::string_view text) {
  // Adds exactly one zero. Lists of strings, which end in two, are spelled out with BytesOf
  // instead.
  Bytes bytes = BytesOf(text);
  bytes.push_back(0);
  return bytes;
}

// Looks in the data folder beside this source, in binary mode so that line ends and zero bytes
// arrive unchanged. A missing fixture is reported with its path and gives an empty text.
std::string ReadFixture(const char* name) {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "data" / name;
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << "missing fixture " << path;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// UTF-8 text to UTF-16LE, as regedit writes a 5.00 file.
std::string Utf16Le(std::u16string_view text) {
  // Works unit by unit, low byte first, so a surrogate pair needs no special care: U+1F30E is D83C
  // DF0E and becomes 3C D8 0E DF. The byte order mark is left to the caller.
  std::string bytes;
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// UTF-16 text to UTF-8, as a 5.00 file may also be written.
std::string Utf8Of(std::u16string_view text) {
  // Joins surrogate pairs first, then picks the length by the size of the code point. The unit
  // after a high surrogate is taken as its low half, so the text passed in must be well formed.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      // For D83C DF0E: 0x10000 + (0x3C << 10) + 0x30E = 0x1F30E. The ++i uses up the second unit,
      // which would otherwise be written again as a character of its own.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Five bits, then six: U+00E9 gives C3 A9.
      out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      // Four bits, then six and six: U+6642 gives E6 99 82.
      out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      // Three bits, then three times six: U+1F30E gives F0 9F 8C 8E.
      out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
  }
  return out;
}

// The version decides how string data is read: below a 5.00 header the bytes of hex(1), hex(2) and
// hex(7) are UTF-16LE, below REGEDIT4 they are 8-bit text.
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00\r\n\r\n";
// Ends in its own line end, so a value line can follow directly; lookups leave the root out and
// ask for "Software\\T".
constexpr std::string_view kKeyLine = "[HKEY_CURRENT_USER\\Software\\T]\r\n";

// --- one value line at a time

struct ValueCase {
  // One value statement as it stands in a file, without a line end, since the test adds that. An
  // empty name asks for the default value, written @ in the file.
  std::string_view line;
  std::string_view name;
  std::optional<RegFileValue> expected;  // nullopt: the value counts as missing
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ValueCase. A failing case is then shown by its line.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.line; }

class ValueLineTest : public testing::TestWithParam<ValueCase> {};

// The "After" value stands directly below the tested line and must be found in every case. That
// includes the string cut off after a backslash: there the backslash must not join the next line
// on, as it does in hex data.
TEST_P(ValueLineTest, GivesTypeAndDataAsTheAnsiInterfaceWould) {
  const auto& c = GetParam();
  const std::string file = std::string(kHeader5) + std::string(kKeyLine) + std::string(c.line) +
                           "\r\n\"After\"=dword:00000001\r\n";
  const RegFile reg = RegFile::Parse(file);
  const auto value = reg.Value("Software\\T", c.name);
  if (!c.expected) {
    EXPECT_FALSE(value.has_value());
  } else {
    // Stops this case before the value is dereferenced.
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->type, c.expected->type);
    EXPECT_EQ(value->data, c.expected->data);
  }
  // Whatever the line, the next one is read as usual.
  EXPECT_TRUE(reg.Value("Software\\T", "After").has_value());
}

// Names the type of the second argument, so the tables below can give data as a plain braced list.
RegFileValue Val(std::uint32_t type, Bytes data) { return RegFileValue{type, std::move(data)}; }

// One to eight hex digits are a number, in either case and without leading zeros if need be:
// 00000103 is stored as 03 01 00 00. A ninth digit, no digit at all, a sign or a letter beyond f
// makes the value missing; nothing is cut down to fit.
INSTANTIATE_TEST_SUITE_P(
    Dwords, ValueLineTest,
    testing::Values(ValueCase{R"("a"=dword:0000000a)", "a", Val(kRegDword, {0x0A, 0, 0, 0})},
                    ValueCase{R"("a"=dword:00000103)", "a", Val(kRegDword, {0x03, 0x01, 0, 0})},
                    ValueCase{R"("a"=DWORD:FFFFFFFF)", "a",
                              Val(kRegDword, {0xFF, 0xFF, 0xFF, 0xFF})},
                    ValueCase{R"("a"=dword:1)", "a", Val(kRegDword, {1, 0, 0, 0})},
                    ValueCase{R"("a"=dword:100000000)", "a", std::nullopt},
                    ValueCase{R"("a"=dword:)", "a", std::nullopt},
                    ValueCase{R"("a"=dword:12g4)", "a", std::nullopt},
                    ValueCase{R"("a"=dword:-1)", "a", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(
    Strings, ValueLineTest,
    testing::Values(
        ValueCase{R"("a"="text")", "a", Val(kRegSz, WithZero("text"))},
        ValueCase{R"("a"="")", "a", Val(kRegSz, WithZero(""))},
        ValueCase{R"("a"="say \"hi\" C:\\x\\")", "a", Val(kRegSz, WithZero(R"(say "hi" C:\x\)"))},
        ValueCase{R"("a"="two\nlines")", "a", Val(kRegSz, WithZero("two\nlines"))},
        ValueCase{R"("a" = "spaced")", "a", Val(kRegSz, WithZero("spaced"))},
        ValueCase{R"(@="default")", "", Val(kRegSz, WithZero("default"))},
        ValueCase{R"("q\"uote\\d"="v")", "q\"uote\\d", Val(kRegSz, WithZero("v"))},
        ValueCase{R"("MixedCase"="v")", "MIXEDcase", Val(kRegSz, WithZero("v"))},
        ValueCase{R"("a"="unterminated)", "a", std::nullopt},
        ValueCase{R"("a"="x" trailing)", "a", std::nullopt},
        ValueCase{R"("a"="bad \q escape")", "a", std::nullopt},
        ValueCase{R"("a"="ends in \)", "a", std::nullopt},
        ValueCase{R"("a="x")", "a", std::nullopt}, ValueCase{R"("a" "x")", "a", std::nullopt},
        ValueCase{R"("a"=str:"x")", "a", std::nullopt}, ValueCase{R"("a"=)", "a", std::nullopt}));

// The type in parentheses is hexadecimal too: hex(b) is type 11, and ffffffff is the largest that
// fits. Bytes have one or two digits, may have spaces around them and may end in a comma, but an
// empty place between commas spoils the value. For string types in a 5.00 file, an odd last byte
// is dropped (41,00,42 gives "A") and a lone surrogate becomes U+FFFD, the bytes EF BF BD.
INSTANTIATE_TEST_SUITE_P(
    HexData, ValueLineTest,
    testing::Values(
        ValueCase{R"("a"=hex:01,02,ff)", "a", Val(kRegBinary, {1, 2, 0xFF})},
        ValueCase{R"("a"=hex:)", "a", Val(kRegBinary, {})},
        ValueCase{R"("a"=hex: 1, 2 ,)", "a", Val(kRegBinary, {1, 2})},
        ValueCase{R"("a"=hex(0):)", "a", Val(0, {})},
        ValueCase{R"("a"=hex(4):0a,00,00,00)", "a", Val(kRegDword, {0x0A, 0, 0, 0})},
        ValueCase{R"("a"=hex(b):05,00,00,00,00,00,00,00)", "a", Val(11, {5, 0, 0, 0, 0, 0, 0, 0})},
        ValueCase{R"("a"=hex(ffffffff):01)", "a", Val(0xFFFFFFFF, {1})},
        // String types hold UTF-16LE in a 5.00 file and arrive as UTF-8.
        ValueCase{R"("a"=hex(2):25,00,41,00,25,00,00,00)", "a", Val(kRegExpandSz, WithZero("%A%"))},
        ValueCase{R"("a"=hex(1):e9,00,00,00)", "a", Val(kRegSz, WithZero("\xC3\xA9"))},
        ValueCase{R"("a"=hex(7):61,00,00,00,62,00,00,00,00,00)", "a",
                  Val(7, BytesOf(std::string_view("a\0b\0\0", 5)))},
        ValueCase{R"("a"=hex(2):3c,d8,0e,df,00,00)", "a",
                  Val(kRegExpandSz, WithZero("\xF0\x9F\x8C\x8E"))},
        // Stored without its zero, it arrives without one.
        ValueCase{R"("a"=hex(2):41,00,42,00)", "a", Val(kRegExpandSz, BytesOf("AB"))},
        ValueCase{R"("a"=hex(2):00,d8,41,00)", "a",
                  Val(kRegExpandSz, BytesOf("\xEF\xBF\xBD"
                                            "A"))},
        ValueCase{R"("a"=hex(2):41,00,42)", "a", Val(kRegExpandSz, BytesOf("A"))},
        ValueCase{R"("a"=hex:01,,02)", "a", std::nullopt},
        ValueCase{R"("a"=hex:123)", "a", std::nullopt},
        ValueCase{R"("a"=hex:0g)", "a", std::nullopt}, ValueCase{R"("a"=hex:,)", "a", std::nullopt},
        ValueCase{R"("a"=hex(100000000):01)", "a", std::nullopt},
        ValueCase{R"("a"=hex(2:41)", "a", std::nullopt},
        ValueCase{R"("a"=hex():41)", "a", std::nullopt},
        ValueCase{R"("a"=hex(2)41)", "a", std::nullopt}));

// --- whole files

TEST(RegFileTest, StringsOfA500FileArriveAsUtf8InEveryEncoding) {
  // The hex bytes of "Path" are UTF-16LE whatever the encoding of the file around them: fc,00 must
  // arrive as C3 BC from the UTF-8 files too.
  const std::u16string body =
      u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\T]\r\n"
      u"\"Name\"=\"Gr\u00FC\u00DFe\"\r\n\"Path\"=hex(2):47,00,fc,00,00,00\r\n";
  // A u8 literal is made of char8_t in C++20, hence the cast to plain char.
  const std::string utf8 = reinterpret_cast<const char*>(
      u8"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\T]\r\n"
      u8"\"Name\"=\"Gr\u00FC\u00DFe\"\r\n\"Path\"=hex(2):47,00,fc,00,00,00\r\n");
  // Both encodings with and without their mark; without one, the parser has only the content to
  // tell them apart by.
  const std::vector<std::string> files = {"\xFF\xFE" + Utf16Le(body), "\xEF\xBB\xBF" + utf8, utf8,
                                          Utf16Le(body)};
  for (const auto& file : files) {
    const RegFile reg = RegFile::Parse(file);
    EXPECT_EQ(reg.Value("Software\\T", "Name")->data, WithZero("Gr\xC3\xBC\xC3\x9F"
                                                               "e"));
    EXPECT_EQ(reg.Value("Software\\T", "Path")->data, WithZero("G\xC3\xBC"));
  }
}

// The single byte E9 in "Owner" would not be valid UTF-8 and must still come through unchanged,
// which tells this path from the one for 5.00 files.
TEST(RegFileTest, Regedit4BytesAreTakenAsTheyStand) {
  const RegFile reg = RegFile::Parse(ReadFixture("regedit4.reg"));
  const std::string key = "Software\\Kelvane\\Trosset";
  EXPECT_EQ(reg.Value(key, "SecureDeleteAlgorithm")->data, (Bytes{0x03, 0x01, 0, 0}));
  EXPECT_EQ(reg.Value(key, "DelVARDLECache")->data, (Bytes{1, 0, 0, 0}));
  const auto cookies = reg.Value(key, "DelVARDLECookies");
  EXPECT_EQ(cookies->type, kRegSz);
  EXPECT_EQ(cookies->data, WithZero("1"));
  EXPECT_EQ(reg.Value(key, "Owner")->data, WithZero("Andr\xE9"));
  // hex(2) holds 8-bit text in REGEDIT4: no conversion; continued over two lines.
  const std::string shell =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  EXPECT_EQ(reg.Value(shell, "Cache")->data, WithZero("%HOME%/Cache"));
  const auto history = reg.Value(shell, "History");
  EXPECT_EQ(history->type, kRegExpandSz);
  EXPECT_EQ(history->data, WithZero("%HOME%/History"));
}

TEST(RegFileTest, ReadsARealWineExport) {
  const RegFile reg = RegFile::Parse(ReadFixture("wine_export.reg"));
  const std::string explorer = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";
  const auto cache = reg.Value(explorer + "\\User Shell Folders", "Cache");
  ASSERT_TRUE(cache.has_value());
  EXPECT_EQ(cache->type, kRegExpandSz);
  EXPECT_EQ(cache->data, WithZero(R"(%USERPROFILE%\AppData\Local\Microsoft\Windows\INetCache)"));
  EXPECT_EQ(reg.Value(explorer + "\\User Shell Folders", "History")->data,
            WithZero(R"(%USERPROFILE%\AppData\Local\Microsoft\Windows\History)"));
  // A name that this key does not hold is missing, even though the key itself exists.
  EXPECT_FALSE(reg.Value(explorer + "\\User Shell Folders", "AppData").has_value());
  const auto shellHistory = reg.Value(explorer + "\\Shell Folders", "History");
  EXPECT_EQ(shellHistory->type, kRegSz);
  EXPECT_EQ(shellHistory->data,
            WithZero(R"(C:\users\root\AppData\Local\Microsoft\Windows\History)"));

  // Spelled in another case than kKelvane's own key line uses elsewhere, so each lookup below also
  // depends on names being compared case aside.
  const std::string trosset = "SOFTWARE\\kelvane\\TROSSET";
  EXPECT_EQ(reg.Value(trosset, "SecureDeleteAlgorithm")->data, (Bytes{0x03, 0x01, 0, 0}));
  EXPECT_EQ(reg.Value(trosset, "Note")->data, WithZero("say \"hi\" C:\\x Gr\xC3\xBC\xC3\x9F"
                                                       "e"));
  // Nine bytes: "one" and "two" with a zero each, then the zero that ends the list. The length is
  // given because the literal would otherwise stop at the first zero.
  EXPECT_EQ(reg.Value(trosset, "Multi")->data, BytesOf(std::string_view("one\0two\0\0", 9)));
  EXPECT_EQ(reg.Value(trosset, "Big")->type, 11u);
  // No bytes at all, unlike an empty string, which would still bring its terminating zero.
  EXPECT_EQ(reg.Value(trosset, "Empty")->data, Bytes{});
  EXPECT_EQ(reg.Value(trosset, "")->data, WithZero("default"));
  // A key name outside the Basic Multilingual Plane (UTF-16 surrogate pairs).
  EXPECT_EQ(
      reg.Value("Control Panel\\International\\\xF0\x9F\x8C\x8E\xF0\x9F\x8C\x8F\xF0\x9F\x8C\x8D",
                "Currencies")
          ->data,
      WithZero("USD"));
}

// A key line creates each key on the way down, so Software and Software\Kelvane exist without
// lines of their own. HKCU is taken as the short form of HKEY_CURRENT_USER.
TEST(RegFileTest, KeysAreCaseInsensitiveAndImplyTheirParents) {
  const RegFile reg = RegFile::Parse(std::string(kHeader5) +
                                     "[HKEY_CURRENT_USER\\Software\\Kelvane\\Trosset]\r\n"
                                     "[HKCU\\Software\\Short]\r\n"
                                     "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
                                     "\"Stray\"=dword:00000001\r\n");
  EXPECT_TRUE(reg.HasKey("software\\KELVANE\\trosset"));
  EXPECT_TRUE(reg.HasKey("Software\\Kelvane\\Trosset\\"));  // as the settings key is written
  EXPECT_TRUE(reg.HasKey("Software\\Kelvane"));
  EXPECT_TRUE(reg.HasKey("Software"));
  EXPECT_TRUE(reg.HasKey("Software\\Short"));
  EXPECT_FALSE(reg.HasKey("Software\\Kelvane\\Trosset\\Deeper"));
  // Keys of another root are left out.
  EXPECT_FALSE(reg.HasKey("Software\\Other"));
  // The value below the HKEY_LOCAL_MACHINE line must not slip into Short, the last key that was
  // accepted.
  EXPECT_FALSE(reg.Value("Software\\Short", "Stray").has_value());
}

// Later lines act on what earlier ones built up, so the same statements in another order would
// give another result.
TEST(RegFileTest, DeletionsApplyInFileOrder) {
  const RegFile reg = RegFile::Parse(std::string(kHeader5) +
                                     "[HKEY_CURRENT_USER\\Software\\A]\r\n"
                                     "\"Kept\"=dword:00000001\r\n"
                                     "\"Gone\"=dword:00000001\r\n"
                                     "\"Gone\"=-\r\n"
                                     "\"Spoilt\"=dword:00000001\r\n"
                                     "\"Spoilt\"=dword:xyz\r\n"
                                     "[HKEY_CURRENT_USER\\Software\\B\\Sub]\r\n"
                                     "[HKEY_CURRENT_USER\\Software\\BB]\r\n"
                                     "[HKEY_CURRENT_USER\\Software\\B C]\r\n"
                                     "[-HKEY_CURRENT_USER\\Software\\B]\r\n"
                                     "\"AfterDelete\"=dword:00000001\r\n"
                                     "[HKEY_CURRENT_USER\\Software\\C]\r\n"
                                     "[-HKEY_CURRENT_USER\\Software\\C]\r\n"
                                     "[HKEY_CURRENT_USER\\Software\\C]\r\n"
                                     "\"Again\"=dword:00000002\r\n");
  EXPECT_TRUE(reg.Value("Software\\A", "Kept").has_value());
  EXPECT_FALSE(reg.Value("Software\\A", "Gone").has_value());
  // The later, malformed statement also removes the good one before it; the earlier number does
  // not remain in force.
  EXPECT_FALSE(reg.Value("Software\\A", "Spoilt").has_value());
  EXPECT_FALSE(reg.HasKey("Software\\B"));
  EXPECT_FALSE(reg.HasKey("Software\\B\\Sub"));
  // Deleting B takes its subkeys along, but BB and "B C" merely begin with the same letters. The
  // match has to end at a backslash or at the end of the name.
  EXPECT_TRUE(reg.HasKey("Software\\BB"));
  EXPECT_TRUE(reg.HasKey("Software\\B C"));
  // A deletion line opens no section, so the value below it belongs to no key, and not to BB
  // either.
  EXPECT_FALSE(reg.Value("Software\\BB", "AfterDelete").has_value());
  // A key deleted and then stated again starts afresh and takes the values that follow.
  EXPECT_EQ(reg.Value("Software\\C", "Again")->data, (Bytes{2, 0, 0, 0}));
}

// Each malformed key line has a value below it. That value must be dropped instead of going to
// Good, the last well-formed key. The three faults are an empty part between two backslashes, a
// missing closing bracket and a root name with one letter too many.
TEST(RegFileTest, MalformedKeysHoldNoValues) {
  const RegFile reg = RegFile::Parse(std::string(kHeader5) +
                                     "[HKEY_CURRENT_USER\\Software\\Good]\r\n"
                                     "[HKEY_CURRENT_USER\\Software\\\\Empty part]\r\n"
                                     "\"a\"=dword:00000001\r\n"
                                     "[HKEY_CURRENT_USER\\Software\\Unclosed\r\n"
                                     "\"b\"=dword:00000001\r\n"
                                     "[HKEY_CURRENT_USERS\\Software\\Good]\r\n"
                                     "\"c\"=dword:00000001\r\n");
  EXPECT_TRUE(reg.HasKey("Software\\Good"));
  EXPECT_FALSE(reg.HasKey("Software\\Unclosed"));
  EXPECT_FALSE(reg.Value("Software\\Good", "a").has_value());
  EXPECT_FALSE(reg.Value("Software\\Good", "b").has_value());
  EXPECT_FALSE(reg.Value("Software\\Good", "c").has_value());
}

TEST(RegFileTest, KeysBeyondTheRegistrysLimitsAreIgnored) {
  // 512 levels below the root are still accepted, and the 513th, "tooDeep", is not. A single part
  // may have 255 characters; the "x" makes it 256.
  std::string deepest = "HKEY_CURRENT_USER";
  for (int level = 0; level < 512; ++level) deepest += "\\k";
  const std::string longPart(255, 'n');
  const RegFile reg = RegFile::Parse(std::string(kHeader5) + "[" + deepest + "]\r\n" + "[" +
                                     deepest + "\\tooDeep]\r\n" + "[HKCU\\" + longPart + "]\r\n" +
                                     "[HKCU\\" + longPart + "x]\r\n");
  // HasKey wants the path without its root, so the root name and the backslash behind it are cut
  // off.
  EXPECT_TRUE(reg.HasKey(deepest.substr(std::string("HKEY_CURRENT_USER\\").size())));
  EXPECT_FALSE(reg.HasKey(deepest.substr(std::string("HKEY_CURRENT_USER\\").size()) + "\\tooDeep"));
  EXPECT_TRUE(reg.HasKey(longPart));
  EXPECT_FALSE(reg.HasKey(longPart + "x"));
}

TEST(RegFileTest, ContinuationsCommentsAndLineEnds) {
  // LF and CR LF are mixed on purpose, down to the middle of one continued value.
  const std::string body = std::string(kHeader5) +
                           "; a comment\n"
                           "\"BeforeAnyKey\"=dword:00000001\n"
                           "[HKEY_CURRENT_USER\\Software\\T]   \n"
                           "\n"
                           "  ; an indented comment\n"
                           "\"Bin\"=hex:01,02,\\\n"
                           "  03,04,\\\r\n"
                           "\t05\n"
                           "\"Next\"=\"after continuation\"\n"
                           "\"BadHead\"=hex(zz):01,\\\n"
                           "  \"Swallowed\"=dword:00000001\n"
                           "\"Last\"=hex:0a,\\";
  const RegFile reg = RegFile::Parse(body);
  // Three lines form one value; the blanks and the tab that lead the continuation lines do not
  // count.
  EXPECT_EQ(reg.Value("Software\\T", "Bin")->data, (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(reg.Value("Software\\T", "Next")->data, WithZero("after continuation"));
  EXPECT_FALSE(reg.Value("Software\\T", "BadHead").has_value());
  // The line above it ends in a backslash, so this one is part of BadHead and falls with it,
  // although alone it would be a valid statement.
  EXPECT_FALSE(reg.Value("Software\\T", "Swallowed").has_value());
  // The backslash has no line to join at the end of the file; the byte read so far is kept.
  EXPECT_EQ(reg.Value("Software\\T", "Last")->data, Bytes{0x0A});
  // Before the first key line there is no current key, and the root does not take the value in its
  // place.
  EXPECT_FALSE(reg.Value("", "BeforeAnyKey").has_value());
}

TEST(RegFileTest, AFileWithoutAKnownHeaderHasNoKeys) {
  for (const std::string_view file :
       {std::string_view(""), std::string_view("\xFF\xFE"),
        std::string_view("[HKEY_CURRENT_USER\\Software\\T]\r\n\"a\"=dword:00000001\r\n"),
        std::string_view("REGEDIT5\r\n[HKEY_CURRENT_USER\\Software\\T]\r\n"),
        std::string_view("Windows Registry Editor Version 4.00\r\n[HKEY_CURRENT_USER\\T]\r\n")}) {
    const RegFile reg = RegFile::Parse(file);
    EXPECT_FALSE(reg.IsRegistryExport());
    // The empty path is the root. It is missing here but present in an accepted file without a
    // single key, as the last check shows, so it tells an empty export from no export.
    EXPECT_FALSE(reg.HasKey(""));
    EXPECT_FALSE(reg.HasKey("Software\\T"));
  }
  // Blank lines above the header and spaces behind it are allowed.
  const RegFile blankFirst = RegFile::Parse("\r\n  \r\nREGEDIT4  \r\n");
  EXPECT_TRUE(blankFirst.IsRegistryExport());
  EXPECT_TRUE(blankFirst.HasKey(""));
}

// The backend keeps only what the program reads; the registry's rules still
// hold for it: deleting a key above a kept one deletes it, and a subkey
// brings its kept parents back.
TEST(RegFileTest, AParseKeepsOnlyTheKeysAndValuesItIsAskedFor) {
  const std::u16string body =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Kelvane\\Trosset]\r\n"
      u"\"SecureDeleteAlgorithm\"=dword:00000003\r\n"
      u"\"Other\"=dword:00000001\r\n"
      u"\"Blob\"=hex:01,02,\\\r\n  03\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Else]\r\n"
      u"\"SecureDeleteAlgorithm\"=dword:00000004\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Gone\\Trosset]\r\n"
      u"[-HKEY_CURRENT_USER\\Software\\Gone]\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Gone\\Trosset\\Sub]\r\n"
      u"\"DelVARDLECache\"=dword:00000001\r\n";
  // The list is matched like other names: case aside, and with or without backslashes at either
  // end. Asking for a key does not create it, as Software\Missing shows.
  const std::vector<RegFileKeptKey> kept = {
      {"Software\\Kelvane\\Trosset", {"securedeletealgorithm", "Blob"}},
      {"\\software\\gone\\trosset\\", {"DelVARDLECache"}},
      {"Software\\Missing", {"SecureDeleteAlgorithm"}}};
  for (const std::string& file : {"\xFF\xFE" + Utf16Le(body), Utf8Of(body)}) {
    const RegFile reg = RegFile::Parse(file, kept);
    EXPECT_TRUE(reg.IsRegistryExport());
    EXPECT_EQ(reg.Value("Software\\Kelvane\\Trosset", "SecureDeleteAlgorithm")->data,
              (Bytes{3, 0, 0, 0}));
    // The value runs over two lines, so the filter must keep continuation lines together with
    // their first line.
    EXPECT_EQ(reg.Value("Software\\Kelvane\\Trosset", "Blob")->data, (Bytes{1, 2, 3}));
    EXPECT_FALSE(reg.Value("Software\\Kelvane\\Trosset", "Other").has_value());
    // With a list given, a parent is reported only if the list names it, unlike in a full parse,
    // where Software\Kelvane would exist.
    EXPECT_FALSE(reg.HasKey("Software\\Kelvane"));
    EXPECT_FALSE(reg.HasKey("Software\\Else"));
    EXPECT_FALSE(reg.HasKey("Software\\Missing"));
    EXPECT_TRUE(reg.HasKey("Software\\Gone\\Trosset"));  // brought back by its subkey
    // The value was stated for Sub, and bringing the parent back does not hand it over.
    EXPECT_FALSE(reg.Value("Software\\Gone\\Trosset", "DelVARDLECache").has_value());
  }
}

// A value's text is taken from its line without a second copy; escapes and
// characters of every length must come through that exactly.
TEST(RegFileTest, LongValuesComeThroughWhole) {
  // One round is 11 UTF-16 units in the file and 13 bytes of data, so the whole comes to 220,000
  // units and 260,000 bytes.
  std::u16string text;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    text += u"a\\\\\\\"\\n\u00E9\u6642\U0001F30E";  // three escapes, then 2 to 4 bytes
    expected += "a\\\"\n\xC3\xA9\xE6\x99\x82\xF0\x9F\x8C\x8E";
  }
  const std::u16string body =
      u"Windows Registry Editor Version 5.00\r\n"
      u"[HKEY_CURRENT_USER\\Software\\T]\r\n"
      u"\"Long\"=\"" +
      text +
      u"\"\r\n"
      u"\"After\"=\"x\"\r\n";
  // The same text is run in both encodings, because UTF-16 has to be converted where UTF-8 already
  // has the form wanted.
  for (const std::string& file : {"\xFF\xFE" + Utf16Le(body), Utf8Of(body)}) {
    const RegFile reg = RegFile::Parse(file);
    EXPECT_EQ(reg.Value("Software\\T", "Long")->data, WithZero(expected));
    // Found only if the long string ended at its own closing quote and not at one of the escaped
    // ones.
    EXPECT_EQ(reg.Value("Software\\T", "After")->data, WithZero("x"));
  }
}

TEST(RegFileTest, AValueNameLongerThanTheRegistryAllowsIsMissing) {
  // The registry's limit for a value name, in characters. The second name has one more and must be
  // missing, not shortened, or it would replace the first one's value.
  const std::string longest(16383, 'n');
  const RegFile reg =
      RegFile::Parse(std::string(kHeader5) + std::string(kKeyLine) + "\"" + longest +
                     "\"=dword:00000001\r\n\"" + longest + "x\"=dword:00000002\r\n");
  EXPECT_TRUE(reg.Value("Software\\T", longest).has_value());
  EXPECT_FALSE(reg.Value("Software\\T", longest + "x").has_value());
}

// The parser reads files the user edits: every truncation and a corrupted
// copy of real files must parse without failing.
TEST(RegFileTest, SurvivesTruncatedAndCorruptedFiles) {
  for (const char* name : {"wine_export.reg", "regedit4.reg"}) {
    const std::string file = ReadFixture(name);
    // Runs up to and including the full size, so the uncut file is parsed too. Odd lengths split a
    // UTF-16 unit, and others end inside an escape, a number or a key line. The results are
    // dropped: a throw or a crash is what fails the test.
    for (std::size_t length = 0; length <= file.size(); ++length) {
      (void)RegFile::Parse(std::string_view(file).substr(0, length));
    }
    std::string corrupted = file;
    // A step of 7 is odd, so it hits the low and the high bytes of UTF-16 units in turn. The mask
    // is not zero, so every byte touched really changes, and a zero byte becomes a backslash.
    for (std::size_t i = 0; i < corrupted.size(); i += 7) {
      corrupted[i] = static_cast<char>(corrupted[i] ^ 0x5C);
    }
    (void)RegFile::Parse(corrupted);
  }
}

}  // namespace
}  // namespace vardle::platform
