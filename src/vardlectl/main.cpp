// vardlectl: lists the wipe methods, previews a run, shreds files and changes
// vardle's settings.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "vardlectl/command.h"

namespace {

class StandardOutput : public vardle::ctl::Output {
 public:
  void Out(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stdout); }
  void Err(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stderr); }
  bool OutIsTerminal() const override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  namespace ctl = vardle::ctl;
  const auto platform = vardle::platform::CreateNativePlatform(argc, argv);
  const std::vector<std::string> all = platform->Arguments();
  StandardOutput io;
  if (all.size() < 2) return ctl::UsageError(io, "", "a command is missing");
  const std::string& command = all[1];
  const std::vector<std::string> rest(all.begin() + 2, all.end());
  if (command == "methods") return ctl::RunMethodsCommand(rest, io);
  if (command == "preview") return ctl::RunPreviewCommand(*platform, rest, io);
  if (command == "shred") return ctl::RunShredCommand(*platform, rest, io);
  if (command == "settings") return ctl::RunSettingsCommand(*platform, rest, io);
  return ctl::UsageError(io, "", "unknown command '" + command + "'");
}
