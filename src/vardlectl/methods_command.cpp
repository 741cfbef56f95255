#include "vardlectl/command.h"

namespace vardle::ctl {

int RunMethodsCommand(const std::vector<std::string>& /*arguments*/, Output& io) {
  return UsageError(io, "methods", "not built yet");
}

}  // namespace vardle::ctl
