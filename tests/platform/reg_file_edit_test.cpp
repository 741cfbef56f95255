/*
 * Holds SetDwordInRegFile to its contract: given the bytes of a registry export, or none, it
 * returns the whole new file with one DWORD set. The tests compare that result byte for byte with
 * the text they expect, then hand it to RegFile::Parse, so that the editor and the reader must
 * agree on which statement counts. Small hand-written files cover where a line is replaced,
 * inserted or appended; a fixture from Wine covers a full UTF-16LE export. Input that is no export
 * must end in RegFileEditError instead of a result.
 */
#include "platform/reg_file_edit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/reg_file.h"

namespace vardle::platform {
namespace {

// Without a root: the editor puts it under HKEY_CURRENT_USER, as kTrosset below spells it out.
constexpr std::string_view kKey = "Software\\Kelvane\\Trosset";
constexpr std::string_view kMethod = "SecureDeleteAlgorithm";

// The fixture is found from the path the compiler saw for this source, so the source tree must
// still be there at run time. Binary mode keeps CR LF and the zero bytes of UTF-16 as they are.
std::string ReadFixture(const char* name) {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "data" / name;
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << "missing fixture " << path;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// ASCII text as UTF-16LE.
std::string Utf16Le(std::string_view ascii) {
  // Works for characters below 0x80, whose high byte is zero: 'A' becomes 41 00. No byte order
  // mark is added; cases that need one put FF FE in front themselves.
  std::string bytes;
  for (const char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// A value that is missing, of another type or not four bytes long gives nullopt, which equals no
// number, so a comparison with the expected DWORD fails instead of reading past the data.
std::optional<std::uint32_t> DwordOf(const RegFile& file, std::string_view key,
                                     std::string_view name) {
  const auto value = file.Value(key, name);
  if (!value || value->type != kRegDword || value->data.size() != 4) return std::nullopt;
  // The data is little-endian: 03 01 00 00 gives 0x103. The last byte is widened first because a
  // uint8_t is promoted to a signed int, where a shift by 24 would reach the sign bit.
  return value->data[0] | value->data[1] << 8 | value->data[2] << 16 |
         static_cast<std::uint32_t>(value->data[3]) << 24;
}

// The key line as the editor writes it. The opening bracket comes first, so that "[-" +
// t.substr(1) gives the line that deletes the same key.
constexpr std::string_view kTrosset = "[HKEY_CURRENT_USER\\Software\\Kelvane\\Trosset]";

// An absent `before` and an empty one differ: nullopt makes a new file, while an empty text is
// refused, as the next test shows. `after` is the complete file, not just the changed line.
struct EditCase {
  const char* what;
  std::optional<std::string> before;  // nullopt: no file yet
  std::string_view name;
  std::uint32_t value;
  std::string after;
};

// The cases fix an order of choice. A statement still in force is replaced, the last one if there
// are several; otherwise the line goes behind the last value of the key's last section, ahead of
// blank lines and comments; otherwise the key is appended after one blank line. The new line
// follows the file's line ends and encoding and spells the value name as the caller does, while an
// existing key line keeps its own spelling.
TEST(RegFileEdit, ChangesTheOneStatementTheReaderTakesAndNothingElse) {
  const std::string t(kTrosset);
  const std::vector<EditCase> cases = {
      {"replaced in place",
       "REGEDIT4\r\n\r\n" + t +
           "\r\n\"SecureDeleteAlgorithm\"=dword:00000003\r\n"
           "\"DelVARDLECache\"=dword:00000001\r\n",
       kMethod, 10,
       "REGEDIT4\r\n\r\n" + t +
           "\r\n\"SecureDeleteAlgorithm\"=dword:0000000a\r\n"
           "\"DelVARDLECache\"=dword:00000001\r\n"},
      {"inserted after the key's last value, before the next key",
       "REGEDIT4\r\n\r\n" + t +
           "\r\n\"A\"=\"x\"\r\n\r\n[HKEY_CURRENT_USER\\Other]\r\n\"B\"=\"y\"\r\n",
       "DelVARDLEHistory", 1,
       "REGEDIT4\r\n\r\n" + t +
           "\r\n\"A\"=\"x\"\r\n\"DelVARDLEHistory\"=dword:00000001\r\n\r\n"
           "[HKEY_CURRENT_USER\\Other]\r\n\"B\"=\"y\"\r\n"},
      {"inserted after a key line without values, at an end without a line end", "REGEDIT4\r\n" + t,
       "DelVARDLECache", 0, "REGEDIT4\r\n" + t + "\r\n\"DelVARDLECache\"=dword:00000000"},
      {"the key appended after a blank line", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Other]\r\n",
       kMethod, 3,
       "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Other]\r\n\r\n" + t +
           "\r\n\"SecureDeleteAlgorithm\"=dword:00000003\r\n"},
      {"the key appended where a blank line ends the file already",
       "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Other]\r\n\r\n", kMethod, 3,
       "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Other]\r\n\r\n" + t +
           "\r\n\"SecureDeleteAlgorithm\"=dword:00000003\r\n"},
      {"the key appended to a file without a final line end", "REGEDIT4", kMethod, 3,
       "REGEDIT4\r\n\r\n" + t + "\r\n\"SecureDeleteAlgorithm\"=dword:00000003\r\n"},
      {"a missing file made as REGEDIT4", std::nullopt, kMethod, 3,
       "REGEDIT4\r\n\r\n" + t + "\r\n\"SecureDeleteAlgorithm\"=dword:00000003\r\n"},
      {"LF line ends kept", "REGEDIT4\n" + t + "\n\"A\"=\"x\"\n", "DelVARDLECookies", 1,
       "REGEDIT4\n" + t + "\n\"A\"=\"x\"\n\"DelVARDLECookies\"=dword:00000001\n"},
      {"LF line ends kept for an appended key", "REGEDIT4\n", kMethod, 2,
       "REGEDIT4\n\n" + t + "\n\"SecureDeleteAlgorithm\"=dword:00000002\n"},
      {"a value with continuation lines replaced whole",
       "REGEDIT4\r\n" + t +
           "\r\n\"SecureDeleteAlgorithm\"=hex(4):03,\\\r\n  00,00,\\\r\n  00\r\n"
           "\"Z\"=\"z\"\r\n",
       kMethod, 7,
       "REGEDIT4\r\n" + t + "\r\n\"SecureDeleteAlgorithm\"=dword:00000007\r\n\"Z\"=\"z\"\r\n"},
      {"key and value names compared case aside",
       "REGEDIT4\r\n[hkcu\\SOFTWARE\\kelvane\\trosset]\r\n  \"securedeletealgorithm\" = "
       "dword:1\r\n",
       kMethod, 4,
       "REGEDIT4\r\n[hkcu\\SOFTWARE\\kelvane\\trosset]\r\n\"SecureDeleteAlgorithm\"=dword:"
       "00000004\r\n"},
      {"a key twice: the later statement of the value is the one read",
       "REGEDIT4\r\n" + t + "\r\n\"SecureDeleteAlgorithm\"=dword:00000001\r\n" + t +
           "\r\n\"SecureDeleteAlgorithm\"=dword:00000002\r\n",
       kMethod, 9,
       "REGEDIT4\r\n" + t + "\r\n\"SecureDeleteAlgorithm\"=dword:00000001\r\n" + t +
           "\r\n\"SecureDeleteAlgorithm\"=dword:00000009\r\n"},
      {"a key twice: a new value goes to its last section",
       "REGEDIT4\r\n" + t + "\r\n\"A\"=\"1\"\r\n[HKEY_CURRENT_USER\\Other]\r\n" + t + "\r\n", "B",
       1,
       "REGEDIT4\r\n" + t + "\r\n\"A\"=\"1\"\r\n[HKEY_CURRENT_USER\\Other]\r\n" + t +
           "\r\n\"B\"=dword:00000001\r\n"},
      {"a deleted key (from above) appended again",
       "REGEDIT4\r\n" + t +
           "\r\n\"SecureDeleteAlgorithm\"=dword:00000001\r\n"
           "[-HKEY_CURRENT_USER\\Software\\Kelvane]\r\n",
       kMethod, 5,
       "REGEDIT4\r\n" + t +
           "\r\n\"SecureDeleteAlgorithm\"=dword:00000001\r\n"
           "[-HKEY_CURRENT_USER\\Software\\Kelvane]\r\n\r\n" +
           t + "\r\n\"SecureDeleteAlgorithm\"=dword:00000005\r\n"},
      {"a key deleted and made again: the value goes to the new section",
       "REGEDIT4\r\n" + t + "\r\n\"SecureDeleteAlgorithm\"=dword:00000001\r\n[-" + t.substr(1) +
           "\r\n" + t + "\r\n",
       kMethod, 5,
       "REGEDIT4\r\n" + t + "\r\n\"SecureDeleteAlgorithm\"=dword:00000001\r\n[-" + t.substr(1) +
           "\r\n" + t + "\r\n\"SecureDeleteAlgorithm\"=dword:00000005\r\n"},
      {"a value deletion replaced", "REGEDIT4\r\n" + t + "\r\n\"SecureDeleteAlgorithm\"=-\r\n",
       kMethod, 1, "REGEDIT4\r\n" + t + "\r\n\"SecureDeleteAlgorithm\"=dword:00000001\r\n"},
      {"comments kept, a commented-out value left alone",
       "REGEDIT4\r\n; mine\r\n" + t +
           "\r\n;\"SecureDeleteAlgorithm\"=dword:00000005\r\n"
           "\"A\"=\"x\" \r\n; trailing note\r\n",
       kMethod, 2,
       "REGEDIT4\r\n; mine\r\n" + t +
           "\r\n;\"SecureDeleteAlgorithm\"=dword:00000005\r\n"
           "\"A\"=\"x\" \r\n\"SecureDeleteAlgorithm\"=dword:00000002\r\n; trailing note\r\n"},
      {"@, the default value", "REGEDIT4\r\n" + t + "\r\n@=\"x\"\r\n", "", 1,
       "REGEDIT4\r\n" + t + "\r\n@=dword:00000001\r\n"},
      {"a UTF-8 version 5.00 file with its mark",
       "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n" + t +
           "\r\n\"N\"=\"Gr\xC3\xBC\xC3\x9F"
           "e\"\r\n",
       kMethod, 3,
       "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n" + t +
           "\r\n\"N\"=\"Gr\xC3\xBC\xC3\x9F"
           "e\"\r\n\"SecureDeleteAlgorithm\"=dword:00000003\r\n"},
      {"a UTF-16LE file without its mark",
       Utf16Le("Windows Registry Editor Version 5.00\r\n" + t + "\r\n\"A\"=dword:00000001\r\n"),
       "A", 2,
       Utf16Le("Windows Registry Editor Version 5.00\r\n" + t + "\r\n\"A\"=dword:00000002\r\n")},
      {"a UTF-16LE file with LF line ends, the key appended",
       "\xFF\xFE" + Utf16Le("Windows Registry Editor Version 5.00\n"), kMethod, 3,
       "\xFF\xFE" + Utf16Le("Windows Registry Editor Version 5.00\n\n" + t +
                            "\n\"SecureDeleteAlgorithm\"=dword:00000003\n")},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The view points into c.before, which outlives the call. The empty optional has to stay empty
    // here, since a view of no characters would mean a file without a header.
    const auto before =
        c.before ? std::optional<std::string_view>(*c.before) : std::optional<std::string_view>();
    std::string after;
    ASSERT_NO_THROW(after = SetDwordInRegFile(before, kKey, c.name, c.value));
    EXPECT_EQ(after, c.after);
    // Equal bytes show the layout; parsing shows that the line written is the one in force. With
    // the key stated twice, an edit of the first statement would still read as 2, not 9.
    EXPECT_EQ(DwordOf(RegFile::Parse(after), kKey, c.name), c.value);
  }
}

// In turn: a text without a header, an empty file, a key line with no header above it, and a
// UTF-16LE file whose extra "x" leaves an odd byte that fills no 16-bit unit.
TEST(RegFileEdit, RefusesWhatIsNoRegistryExport) {
  for (const std::string& bytes :
       {std::string("hello\r\n"), std::string(""), std::string(kTrosset) + "\r\n",
        "\xFF\xFE" + Utf16Le("Windows Registry Editor Version 5.00\r\n") + "x"}) {
    SCOPED_TRACE(bytes);
    EXPECT_THROW(SetDwordInRegFile(bytes, kKey, kMethod, 1), RegFileEditError);
  }
}

// A real export, as regedit (under Wine) writes it: UTF-16LE with its mark,
// CR LF, continuation lines, text beyond ASCII. Every byte outside the
// changed or added line stays, and every other value reads as before.
TEST(RegFileEdit, RoundTripsARealVersion5Export) {
  const std::string original = ReadFixture("wine_export.reg");
  const RegFile before = RegFile::Parse(original);
  // Checked first because the line searched for below spells out this same number.
  ASSERT_EQ(DwordOf(before, kKey, kMethod), 0x103u);

  // The line end belongs to the search text, so cutting out oldLine.size() bytes removes the line
  // whole and leaves no blank one behind.
  const std::string oldLine = Utf16Le("\"SecureDeleteAlgorithm\"=dword:00000103\r\n");
  const std::size_t at = original.find(oldLine);
  // Must stop the test here: the substr calls below need a real position.
  ASSERT_NE(at, std::string::npos);
  struct Case {
    std::string_view name;
    std::uint32_t value;
    std::string expected;
  };
  // The expected files are spliced from the original bytes, so the mark, the continuation lines
  // and the text beyond ASCII are compared too, without being spelled out here.
  const std::vector<Case> cases = {
      {kMethod, 5,
       original.substr(0, at) + Utf16Le("\"SecureDeleteAlgorithm\"=dword:00000005\r\n") +
           original.substr(at + oldLine.size())},
      {"DelVARDLEHistory", 1,  // after the key's last value
       original.substr(0, at + oldLine.size()) +
           Utf16Le("\"DelVARDLEHistory\"=dword:00000001\r\n") +
           original.substr(at + oldLine.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string edited = SetDwordInRegFile(original, kKey, c.name, c.value);
    EXPECT_EQ(edited, c.expected);
    // A copy of the parsed original with the one value set must equal the parsed result, which
    // shows that no other key or value was gained, lost or changed.
    RegFile expected = before;
    // The number goes into the lowest byte alone, so a case added here needs a value below 256 or
    // all four bytes written out.
    expected.SetValue(kKey, c.name, RegFileValue{kRegDword, {std::uint8_t(c.value), 0, 0, 0}});
    EXPECT_TRUE(RegFile::Parse(edited) == expected);
    // Reads the number back without SetValue, which built the expected side above.
    EXPECT_EQ(DwordOf(RegFile::Parse(edited), kKey, c.name), c.value);
    EXPECT_EQ(RegFile::Parse(edited).Value(kKey, "Note"), before.Value(kKey, "Note"));
  }
}

}  // namespace
}  // namespace vardle::platform
