#include "vardlectl/command.h"

namespace vardle::ctl {

int RunSettingsCommand(platform::Platform& /*platform*/,
                       const std::vector<std::string>& /*arguments*/, Output& io) {
  return UsageError(io, "settings", "not built yet");
}

}  // namespace vardle::ctl
