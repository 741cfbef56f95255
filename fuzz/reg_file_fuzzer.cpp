// The settings file of the POSIX backend is whatever the user (or anyone who
// can write it) put there. Parse must never crash, hang or throw, whatever the
// bytes, and it must read the same text the same way in both encodings.
//
// Every input is parsed twice: as it stands (REGEDIT4, UTF-8, or UTF-16LE
// when the input is that already) and widened to UTF-16LE with a byte order
// mark, as regedit writes a version 5.00 file. For plain ASCII text the two
// must answer every lookup alike.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/reg_file.h"

namespace {

using vardle::platform::RegFile;
using vardle::platform::RegFileValue;

constexpr std::string_view kKeys[] = {
    "Software\\Kelvane\\Trosset",
    "\\Software\\Kelvane\\Trosset\\",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
    "Software",
    "",
};

constexpr std::string_view kNames[] = {
    "SecureDeleteAlgorithm",
    "DelVARDLECache",
    "DelVARDLECookies",
    "DelVARDLEHistory",
    "Cache",
    "Cookies",
    "History",
    "",
};

// Each byte becomes one UTF-16 code unit: ASCII text reads the same.
std::string WidenedWithBom(std::string_view text) {
  std::string wide = "\xFF\xFE";
  for (const char c : text) {
    wide += c;
    wide += '\0';
  }
  return wide;
}

bool IsPlainAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x01 && byte <= 0x7F;
  });
}

// The key names the input itself mentions: the text between "[" and "]" of
// each line, without the hive.
std::vector<std::string> KeysNamedIn(std::string_view text) {
  std::vector<std::string> keys;
  std::size_t at = 0;
  while ((at = text.find('[', at)) != std::string_view::npos && keys.size() < 16) {
    const std::size_t close = text.find(']', at);
    if (close == std::string_view::npos) break;
    std::string_view key = text.substr(at + 1, close - at - 1);
    if (!key.empty() && key.front() == '-') key.remove_prefix(1);
    const std::size_t slash = key.find('\\');
    keys.emplace_back(slash == std::string_view::npos ? std::string_view() : key.substr(slash));
    at = close;
  }
  return keys;
}

struct Answer {
  bool hasKey = false;
  std::optional<RegFileValue> value;
  friend bool operator==(const Answer& a, const Answer& b) {
    if (a.hasKey != b.hasKey || a.value.has_value() != b.value.has_value()) return false;
    return !a.value || (a.value->type == b.value->type && a.value->data == b.value->data);
  }
};

std::vector<Answer> LookUp(const RegFile& file, const std::vector<std::string>& keys) {
  std::vector<Answer> answers;
  for (const std::string& key : keys) {
    for (const std::string_view name : kNames) {
      answers.push_back({file.HasKey(key), file.Value(key, name)});
    }
  }
  return answers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> keys(std::begin(kKeys), std::end(kKeys));
  const std::vector<std::string> named = KeysNamedIn(input);
  keys.insert(keys.end(), named.begin(), named.end());

  const RegFile asItStands = RegFile::Parse(input);
  const std::vector<Answer> answers = LookUp(asItStands, keys);

  const RegFile widened = RegFile::Parse(WidenedWithBom(input));
  const std::vector<Answer> wideAnswers = LookUp(widened, keys);
  if (IsPlainAscii(input)) {
    FUZZ_CHECK(answers == wideAnswers);
  }
  return 0;
}
