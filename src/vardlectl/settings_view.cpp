/*
 * Builds the text that shows the settings in effect and one store folder at a time. Both public
 * functions return finished lines ending in a newline and leave the printing to the caller;
 * nothing is read or kept here. Place names and folder paths go through EscapeControlCharacters
 * before they join the text.
 */
#include "vardlectl/settings_view.h"

#include "platform/text_encoding.h"
#include "shredder/wipe_methods.h"

namespace vardle::ctl {
namespace {

std::string MethodText(std::uint8_t method) {
  std::string text = std::to_string(method);
  // The number is checked before it indexes ShredMethodNames, since a std::uint8_t can hold more
  // than the table does. With a highest method of 10, 11 is shown as unknown.
  if (method <= shredder::kHighestMethod) {
    return text + " (" + std::string(shredder::ShredMethodNames[method]) + ")";
  }
  return text + " (unknown: every file would be refused)";
}

std::string OnOff(bool on) { return on ? "on" : "off"; }

std::string_view SourceText(cleaning::FolderSource source) {
  switch (source) {
    case cleaning::FolderSource::SpecialFolder:
      return "special folder";
    case cleaning::FolderSource::ShellFolders:
      return "\"Shell Folders\" fallback";
    case cleaning::FolderSource::NotFound:
      break;
  }
  return "not found";
}

}  // namespace

std::string SettingsSection(const platform::SettingsPlace& place,
                            const cleaning::Settings& settings) {
  std::string text = "Settings, from " + platform::EscapeControlCharacters(place.name);
  if (!place.exists) text += " (not there: the defaults apply)";
  text += ":\n";
  text += "  method: " + MethodText(settings.method) + "\n";
  text += "  cache: " + OnOff(settings.cache) + "\n";
  text += "  cookies: " + OnOff(settings.cookies) + "\n";
  text += "  history: " + OnOff(settings.history) + "\n";
  text += "  verify: " + OnOff(settings.verifyLastPass) + "\n";
  text += "  browser-cache: " + OnOff(settings.browserCache) + "\n";
  text += "  browser-cookies: " + OnOff(settings.browserCookies) + "\n";
  text += "  browser-history: " + OnOff(settings.browserHistory) + "\n";
  text += "  browser-sessions: " + OnOff(settings.browserSessions) + "\n";
  return text;
}

std::string StoreFolderLine(const char* store, const std::string& folder,
                            cleaning::FolderSource source, std::optional<bool> opened) {
  std::string line = std::string("  ") + store;
  if (source == cleaning::FolderSource::NotFound) return line + ": not found\n";
  line += " (" + std::string(SourceText(source));
  // Compares the optional with false, so nullopt (not tried) adds nothing. Testing !opened would
  // mark exactly the untried folders instead.
  if (opened == false) line += ", cannot be opened";
  return line + "): " + platform::EscapeControlCharacters(folder) + "\n";
}

}  // namespace vardle::ctl
