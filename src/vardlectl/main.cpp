// vardlectl: lists the wipe methods, previews a run, shreds files and changes
// vardle's settings.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include "vardlectl/command.h"

#ifndef VARDLE_VERSION
// Has to be a quoted literal, since --version joins it to its neighbours at compile time.
#define VARDLE_VERSION "unknown"
#endif

namespace {

namespace console = vardle::platform::console;
namespace ctl = vardle::ctl;

// Written by hand: a command or option added to Dispatch or to a subcommand appears here only if
// it is typed in as well.
constexpr std::string_view kUsage =
    "Usage: vardlectl COMMAND [ARGUMENT...]\n"
    "The companion command of vardle, the browsing-trace wiper.\n"
    "\n"
    "Commands:\n"
    "  methods [--long]                      list the wipe methods and their passes\n"
    "  preview [--swap]                      show what 'vardle /RUN' would do now\n"
    "  shred [-m N] [--rename] [-q] FILE...  overwrite and delete files\n"
    "  medium PATH...                        whether an overwrite reaches the data\n"
    "  browsers                              list the profiles of today's browsers\n"
    "  clean [--cache] [--cookies] [--history] [--sessions] [--dry-run] ...\n"
    "                                        clean today's browsers' profiles\n"
    "  settings                              show vardle's settings and store folders\n"
    "  settings set NAME VALUE               change one setting\n"
    "  help [COMMAND]                        show this help, or a command's\n"
    "\n"
    "Options of the commands:\n"
    "  methods  -l, --long        add each method's description\n"
    "  preview  --swap            what 'vardle /DELETESWAP' would do instead\n"
    "  shred    -m, --method N    the wipe method, 0 to 10 (default 3)\n"
    "           --rename          rename the file through AAA... to ZZZ... first\n"
    "           -q, --quiet       errors only (and a verdict that the overwrite misses)\n"
    "           --verify          read the last pass back and compare it\n"
    "           --trim            trim the freed space afterwards (flash drives)\n"
    "  settings set method N | cache|cookies|history|verify on|off\n"
    "  any      -h, --help        the command's help\n"
    "\n"
    "  -h, --help   show this help\n"
    "  --version    show the version\n"
    "\n"
    "'vardlectl help COMMAND' or 'vardlectl COMMAND --help' tells more about a command.\n";

// Remembers a standard output that could not be written (a full disk, a
// closed stream): a listing cut short must not end as a success.
class ConsoleOutput final : public ctl::Output {
 public:
  // A stream that was already missing at the start counts as failed from the outset, so no write
  // to it is attempted.
  explicit ConsoleOutput(bool outputMissing) : failed_(outputMissing) {}

  // After the first failed write later texts are dropped, so the output ends at the failure and
  // does not resume with a gap. written_ records the attempt, not its success; Failed() needs it
  // to tell a lost text from a run that had nothing to print.
  void Out(std::string_view text) override {
    if (!failed_ && !console::WriteStandardOutput(text)) failed_ = true;
    written_ = true;
  }
  void Err(std::string_view text) override { console::WriteStandardError(text); }
  bool OutIsTerminal() const override { return isTerminal_; }
  std::optional<int> Columns() const override {
    return isTerminal_ ? console::TerminalColumns() : std::nullopt;
  }

  // Something was meant for standard output and did not reach it.
  bool Failed() const { return failed_ && written_; }

 private:
  // Asked once, at construction, so OutIsTerminal() and Columns() agree for the whole run.
  const bool isTerminal_ = console::StandardOutputIsTerminal();
  bool failed_;
  bool written_ = false;
};

// Picks the subcommand from all[1]; all[0] is the program's own name and is skipped. The answer is
// the process's exit code.
int Dispatch(vardle::platform::Platform& platform, const std::vector<std::string>& all,
             ctl::Output& io) {
  // Must come first: all[1] and begin() + 2 below need at least two entries. With exactly two,
  // begin() + 2 equals end() and rest is empty.
  if (all.size() < 2) return ctl::UsageError(io, "", "a command is missing");
  const std::string& command = all[1];
  const std::vector<std::string> rest(all.begin() + 2, all.end());
  // "help shred" is dispatched again as "shred --help", so the command prints its own usage. The
  // rewritten call cannot loop: "help help" becomes "help --help", whose argument starts with '-',
  // and falls through to the general help. So does "help" with two or more arguments.
  if (command == "help" && rest.size() == 1 && !rest[0].starts_with('-')) {
    // "help CMD" is "CMD --help".
    return Dispatch(platform, {all[0], rest[0], "--help"}, io);
  }
  if (command == "--help" || command == "-h" || command == "help") {
    io.Out(kUsage);
    return ctl::kExitOk;
  }
  if (command == "--version") {
    io.Out("vardlectl " VARDLE_VERSION "\n");
    return ctl::kExitOk;
  }
  if (command == "medium") return ctl::RunMediumCommand(platform, rest, io);
  if (command == "methods") return ctl::RunMethodsCommand(rest, io);
  if (command == "preview") return ctl::RunPreviewCommand(platform, rest, io);
  if (command == "shred") return ctl::RunShredCommand(platform, rest, io);
  if (command == "browsers") return ctl::RunBrowsersCommand(platform, rest, io);
  if (command == "clean") return ctl::RunCleanCommand(platform, rest, io);
  if (command == "settings") return ctl::RunSettingsCommand(platform, rest, io);
  // The known options were matched above, so anything with a dash that gets here is unknown. The
  // split only changes the wording; both answers are usage errors.
  if (command.starts_with('-')) return ctl::UsageError(io, "", "unknown option '" + command + "'");
  return ctl::UsageError(io, "", "unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
  ConsoleOutput io(console::StandardOutputWasMissing());
  const auto platform = vardle::platform::CreateNativePlatform(argc, argv);
  const int status = Dispatch(*platform, platform->Arguments(), io);
  // Asked only after Dispatch has returned, when all the writes have been tried.
  if (io.Failed()) {
    io.Err("vardlectl: standard output cannot be written (a full disk, or closed)\n");
    // Only a success is turned into a failure. A usage error (2) or an interrupted run (130) keeps
    // its own code, which tells the caller more.
    return status == ctl::kExitOk ? ctl::kExitFailed : status;
  }
  return status;
}
