// What the subcommands share: the usage error and the method number as typed.
#include "vardlectl/command.h"

#include <string>

#include "shredder/wipe_methods.h"

namespace vardle::ctl {

int UsageError(Output& io, std::string_view command, std::string_view message) {
  std::string text = "vardlectl: ";
  if (!command.empty()) text.append(command).append(": ");
  text.append(message).append("\nTry 'vardlectl ");
  if (!command.empty()) text.append(command).append(" ");
  text.append("--help'.\n");
  io.Err(text);
  return kExitUsage;
}

std::optional<std::uint8_t> ParseMethodNumber(std::string_view text) {
  // Two characters at most keep the value at 99 or below, so it fits the cast. Leading zeros are
  // accepted: "03" gives 3.
  if (text.empty() || text.size() > 2) return std::nullopt;
  int number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  // "11" passes the digit loop as 1 * 10 + 1 and is refused only here, by value.
  if (number > shredder::kHighestMethod) return std::nullopt;
  return static_cast<std::uint8_t>(number);
}

}  // namespace vardle::ctl
