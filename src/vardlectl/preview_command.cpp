#include "vardlectl/command.h"

namespace vardle::ctl {

int RunPreviewCommand(platform::Platform& /*platform*/,
                      const std::vector<std::string>& /*arguments*/, Output& io) {
  return UsageError(io, "preview", "not built yet");
}

}  // namespace vardle::ctl
