// The Windows command line arrives as one string that anyone starting the
// program chooses. Splitting it must never crash or hang, and what it gives
// must hold up: an empty argument only from quotes, no double quote left,
// nothing past a NUL, and arguments that, quoted and joined again, split back
// into themselves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/command_line.h"

namespace {

using vardle::platform::SplitCommandLine;

bool IsSeparator(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

std::string QuotedAndJoined(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += '"' + argument + '"';
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> arguments = SplitCommandLine(line);

  std::size_t total = 0;
  for (const std::string& argument : arguments) {
    FUZZ_CHECK(!argument.empty() || line.find('"') != std::string_view::npos);
    FUZZ_CHECK(argument.find('"') == std::string::npos);
    FUZZ_CHECK(argument.find('\0') == std::string::npos);
    total += argument.size();
  }
  FUZZ_CHECK(total <= line.size());

  // Without quotes in the line, no argument holds a separator.
  if (line.find('"') == std::string_view::npos) {
    for (const std::string& argument : arguments) {
      for (const char c : argument) FUZZ_CHECK(!IsSeparator(c));
    }
  }

  FUZZ_CHECK(SplitCommandLine(QuotedAndJoined(arguments)) == arguments);
  return 0;
}
