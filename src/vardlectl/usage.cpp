/*
 * Writes one usage error with a hint to --help and returns kExitUsage; an empty command leaves its
 * part out of both lines.
 */
#include <string>

#include "vardlectl/command.h"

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

}  // namespace vardle::ctl
