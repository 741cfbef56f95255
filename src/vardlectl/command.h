// vardlectl: the companion command of vardle. Each subcommand is one function
// taking the arguments after its name and writing through an Output, so the
// entry point (main.cpp) only picks the subcommand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cleaning/settings.h"
#include "medium/verdict.h"
#include "platform/platform.h"

namespace vardle::ctl {

// Exit codes: success, a file (or the settings) could not be handled, a
// usage error.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
// Stopped by Ctrl-C (SIGINT, SIGTERM): 128 + SIGINT, as shells report it.
inline constexpr int kExitInterrupted = 130;

// Standard output and standard error. Texts are UTF-8.
class Output {
 public:
  virtual ~Output() = default;
  virtual void Out(std::string_view text) = 0;
  virtual void Err(std::string_view text) = 0;
  // Standard output is a terminal (progress is then redrawn in place).
  virtual bool OutIsTerminal() const = 0;
  // The terminal's width in columns; nullopt when unknown or not a terminal.
  virtual std::optional<int> Columns() const { return std::nullopt; }
};

// "vardlectl: <command>: <message>" and a pointer to --help on standard
// error; answers kExitUsage.
int UsageError(Output& io, std::string_view command, std::string_view message);

// A wipe method number as typed: decimal digits only, 0 to the highest
// method; nullopt for anything else ("11", "-1", "3x", "").
std::optional<std::uint8_t> ParseMethodNumber(std::string_view text);

// The subcommands; `arguments` are those after the subcommand's name.
int RunMediumCommand(platform::Platform& platform, const std::vector<std::string>& arguments,
                     Output& io);
int RunMethodsCommand(const std::vector<std::string>& arguments, Output& io);
int RunPreviewCommand(platform::Platform& platform, const std::vector<std::string>& arguments,
                      Output& io);
int RunShredCommand(platform::Platform& platform, const std::vector<std::string>& arguments,
                    Output& io);
int RunSettingsCommand(platform::Platform& platform, const std::vector<std::string>& arguments,
                       Output& io);
int RunBrowsersCommand(platform::Platform& platform, const std::vector<std::string>& arguments,
                       Output& io);
int RunCleanCommand(platform::Platform& platform, const std::vector<std::string>& arguments,
                    Output& io);
// What the scheduled "vardlectl clean" (the saved selection) would do now,
// as its dry run tells it; for "vardlectl preview". Empty when no category
// is saved (the scheduled clean then does nothing).
std::string ScheduledCleanPreview(platform::Platform& platform, const cleaning::Settings& settings);
// "settings set NAME VALUE": `arguments` are those after "set".
int RunSettingsSetCommand(platform::Platform& platform, const std::vector<std::string>& arguments,
                          Output& io);

// The medium verdict of the file `absolutePath` (looked at through its
// folder), or of the folder itself; nullopt when it cannot be opened.
std::optional<medium::Verdict> MediumVerdictOf(platform::Platform& platform,
                                               const std::string& absolutePath, bool folderItself);

}  // namespace vardle::ctl
