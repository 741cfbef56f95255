// vardlectl: lists the wipe methods, previews a run, shreds files and changes
// vardle's settings.
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include "vardlectl/command.h"

#ifndef VARDLE_VERSION
#define VARDLE_VERSION "unknown"
#endif

namespace {

namespace console = vardle::platform::console;
namespace ctl = vardle::ctl;

constexpr std::string_view kUsage =
    "Usage: vardlectl COMMAND [ARGUMENT...]\n"
    "The companion command of vardle, the browsing-trace wiper.\n"
    "\n"
    "Commands:\n"
    "  methods [--long]                  list the wipe methods and their passes\n"
    "  preview [--swap]                  show what 'vardle /RUN' would do now\n"
    "  shred [-m N] [--rename] FILE...   overwrite and delete files\n"
    "  browsers                          list the profiles of today's browsers\n"
    "  clean [--cache] [--cookies] [--history] [--sessions] [--dry-run] ...\n"
    "                                    clean today's browsers' profiles\n"
    "  settings                          show vardle's settings and store folders\n"
    "  settings set NAME VALUE           change one setting\n"
    "\n"
    "  --help       show this help\n"
    "  --version    show the version\n"
    "\n"
    "'vardlectl COMMAND --help' tells more about a command.\n";

class ConsoleOutput final : public ctl::Output {
 public:
  void Out(std::string_view text) override { console::WriteStandardOutput(text); }
  void Err(std::string_view text) override { console::WriteStandardError(text); }
  bool OutIsTerminal() const override { return isTerminal_; }

 private:
  const bool isTerminal_ = console::StandardOutputIsTerminal();
};

int Dispatch(vardle::platform::Platform& platform, const std::vector<std::string>& all,
             ctl::Output& io) {
  if (all.size() < 2) return ctl::UsageError(io, "", "a command is missing");
  const std::string& command = all[1];
  const std::vector<std::string> rest(all.begin() + 2, all.end());
  if (command == "--help" || command == "-h" || command == "help") {
    io.Out(kUsage);
    return ctl::kExitOk;
  }
  if (command == "--version") {
    io.Out("vardlectl " VARDLE_VERSION "\n");
    return ctl::kExitOk;
  }
  if (command == "methods") return ctl::RunMethodsCommand(rest, io);
  if (command == "preview") return ctl::RunPreviewCommand(platform, rest, io);
  if (command == "shred") return ctl::RunShredCommand(platform, rest, io);
  if (command == "browsers") return ctl::RunBrowsersCommand(platform, rest, io);
  if (command == "clean") return ctl::RunCleanCommand(platform, rest, io);
  if (command == "settings") return ctl::RunSettingsCommand(platform, rest, io);
  if (command.starts_with('-')) return ctl::UsageError(io, "", "unknown option '" + command + "'");
  return ctl::UsageError(io, "", "unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
  const auto platform = vardle::platform::CreateNativePlatform(argc, argv);
  ConsoleOutput io;
  return Dispatch(*platform, platform->Arguments(), io);
}
