// "vardlectl settings set": changes one of the settings. Every argument
// is checked before anything is written.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shredder/wipe_methods.h"
#include "vardlectl/command.h"

namespace vardle::ctl {
namespace {

// The name UsageError puts into its messages.
constexpr std::string_view kCommand = "settings set";
constexpr const char* kSettingsKey = "Software\\Kelvane\\Trosset";

constexpr std::string_view kUsage =
    "Usage: vardlectl settings set method N\n"
    "       vardlectl settings set cache|cookies|history|verify on|off\n"
    "       vardlectl settings set browser-cache|browser-cookies|browser-history|\n"
    "                              browser-sessions on|off\n"
    "\n"
    "Changes one of vardle's settings for the current user:\n"
    "  method N                the wipe method, 0 to 10 (see 'vardlectl methods')\n"
    "  cache on|off            whether a run cleans the browser cache\n"
    "  cookies on|off          whether a run cleans the cookies\n"
    "  history on|off          whether a run cleans the history\n"
    "  verify on|off           whether a scheduled clean reads each file's last\n"
    "                          pass back (VerifyLastPass)\n"
    "  browser-cache, browser-cookies, browser-history, browser-sessions on|off\n"
    "                          what 'vardlectl clean' (and the scheduled clean\n"
    "                          after a run) cleans of today's browsers when no\n"
    "                          category is named\n"
    "\n"
    "Windows: the values under HKEY_CURRENT_USER\\Software\\Kelvane\\Trosset.\n"
    "Linux: the settings file ($VARDLE_REGISTRY, else\n"
    "${XDG_CONFIG_HOME:-~/.config}/vardle/user.reg), made when missing; everything\n"
    "else in it stays as it is.\n"
    "\n"
    "  --help                  show this text\n";

// One row of the table below: the exact word the user types and the registry value it writes.
// ChangeOf is the only reader.
struct StoreSetting {
  std::string_view argument;
  const char* valueName;
};

// The on/off settings.
constexpr std::array<StoreSetting, 8> kStoreSettings = {{
    {"cache", "DelVARDLECache"},
    {"cookies", "DelVARDLECookies"},
    {"history", "DelVARDLEHistory"},
    {"verify", "VerifyLastPass"},
    {"browser-cache", "CleanBrowserCache"},
    {"browser-cookies", "CleanBrowserCookies"},
    {"browser-history", "CleanBrowserHistory"},
    {"browser-sessions", "CleanBrowserSessions"},
}};

// What one invocation sets, and the line that tells the user so.
struct Change {
  // Not owned: it points at a string literal, in ChangeOf or in kStoreSettings.
  const char* valueName;
  std::uint32_t value;
  // Built before the write, but printed only once the write has succeeded.
  std::string done;
};

// Matches exactly and in lower case, so "On" or "1" gives nullopt, which ChangeOf turns into a
// usage error.
std::optional<std::uint32_t> ParseSwitch(std::string_view text) {
  if (text == "on") return 1;
  if (text == "off") return 0;
  return std::nullopt;
}

// The change the two arguments ask for, or the usage error's message.
std::variant<Change, std::string> ChangeOf(const std::string& setting, const std::string& value) {
  // The method stands outside kStoreSettings because its value is a number, not on or off.
  if (setting == "method") {
    const auto method = ParseMethodNumber(value);
    if (!method) {
      return "invalid method '" + value + "' (a number from 0 to " +
             std::to_string(shredder::kHighestMethod) + ")";
    }
    // *method indexes ShredMethodNames, so whatever ParseMethodNumber accepts must have a name in
    // that table.
    return Change{"SecureDeleteAlgorithm", *method,
                  "method set to " + std::to_string(*method) + " (" +
                      std::string(shredder::ShredMethodNames[*method]) + ")"};
  }
  for (const StoreSetting& store : kStoreSettings) {
    if (setting != store.argument) continue;
    const auto on = ParseSwitch(value);
    if (!on) return "invalid value '" + value + "' for " + setting + " (on or off)";
    // "verify off" gives the value name VerifyLastPass, the value 0 and the line "verify set to
    // off".
    return Change{store.valueName, *on, setting + " set to " + value};
  }
  return "unknown setting '" + setting +
         "' (method, cache, cookies, history, verify, browser-cache, browser-cookies, "
         "browser-history or browser-sessions)";
}

}  // namespace

int RunSettingsSetCommand(platform::Platform& platform, const std::vector<std::string>& arguments,
                          Output& io) {
  // Help wins over every mistake in the other arguments, so it is looked for in a pass of its own
  // before anything is judged.
  for (const std::string& argument : arguments) {
    if (argument == "--help") {
      io.Out(kUsage);
      return kExitOk;
    }
  }
  // Comes before ChangeOf, so "cache --on" is told as an unknown option, not as a bad value. A
  // single dash gets through: "-x on" ends as an unknown setting.
  for (const std::string& argument : arguments) {
    if (argument.starts_with("--")) {
      return UsageError(io, kCommand, "unknown option '" + argument + "'");
    }
  }
  if (arguments.empty()) return UsageError(io, kCommand, "the setting and its value are missing");
  if (arguments.size() == 1) {
    return UsageError(io, kCommand, "the value for '" + arguments[0] + "' is missing");
  }
  if (arguments.size() > 2) {
    return UsageError(io, kCommand, "unexpected argument '" + arguments[2] + "'");
  }
  // Exactly two arguments are left at this point, so both subscripts are in range.
  auto change = ChangeOf(arguments[0], arguments[1]);
  if (const auto* message = std::get_if<std::string>(&change)) {
    return UsageError(io, kCommand, *message);
  }
  // Cannot throw, since the message alternative has returned above. The reference points into
  // `change`, which must stay alive until the last line.
  const Change& set = std::get<Change>(change);
  try {
    // The only write, reached when setting and value have both been accepted. A PlatformError
    // becomes a message and kExitFailed, which keeps a failed write apart from wrong arguments.
    platform.WriteCurrentUserDword(kSettingsKey, set.valueName, set.value);
  } catch (const platform::PlatformError& error) {
    io.Err("vardlectl: settings set: " + std::string(error.what()) + "\n");
    return kExitFailed;
  }
  io.Out(set.done + "\n");
  return kExitOk;
}

}  // namespace vardle::ctl
