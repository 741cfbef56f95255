#include "vardlectl/command.h"

namespace vardle::ctl {

int RunSettingsSetCommand(platform::Platform& /*platform*/,
                          const std::vector<std::string>& /*arguments*/, Output& io) {
  return UsageError(io, "settings set", "not built yet");
}

}  // namespace vardle::ctl
