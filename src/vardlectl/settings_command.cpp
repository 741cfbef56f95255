#include "vardlectl/command.h"

namespace vardle::ctl {

// Until the settings display lands: only "set" is dispatched.
int RunSettingsCommand(platform::Platform& platform, const std::vector<std::string>& arguments,
                       Output& io) {
  if (!arguments.empty() && arguments.front() == "set") {
    return RunSettingsSetCommand(platform, {arguments.begin() + 1, arguments.end()}, io);
  }
  return UsageError(io, "settings", "not built yet");
}

}  // namespace vardle::ctl
