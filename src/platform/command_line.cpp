#include "platform/command_line.h"

namespace vardle::platform {

namespace {

// Characters 1 to 32 separate arguments; a NUL byte ends the command line, as
// it ends the C string the system hands over.
bool IsSeparator(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

}  // namespace

// An argument that is empty once its quotes are removed (a lone "") is still
// an argument: `a "" b` gives "a", "" and "b".
std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  if (const auto end = commandLine.find('\0'); end != std::string_view::npos) {
    commandLine = commandLine.substr(0, end);
  }
  std::vector<std::string> arguments;
  std::size_t pos = 0;
  while (pos < commandLine.size()) {
    while (pos < commandLine.size() && IsSeparator(commandLine[pos])) ++pos;
    if (pos == commandLine.size()) break;
    std::string argument;
    bool quoted = false;
    for (; pos < commandLine.size() && (quoted || !IsSeparator(commandLine[pos])); ++pos) {
      if (commandLine[pos] == '"') {
        quoted = !quoted;
      } else {
        argument += commandLine[pos];
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace vardle::platform
