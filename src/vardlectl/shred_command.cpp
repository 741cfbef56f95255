#include "vardlectl/command.h"

namespace vardle::ctl {

int RunShredCommand(platform::Platform& /*platform*/, const std::vector<std::string>& /*arguments*/,
                    Output& io) {
  return UsageError(io, "shred", "not built yet");
}

}  // namespace vardle::ctl
