// What the end-to-end tests of today's browsers share: where profiles go
// (natively the sandbox's home, where HOME and the XDG folders point; under
// Wine the prefix user's AppData, since Wine sets %APPDATA% and
// %LOCALAPPDATA% itself, and the cases share the prefix and run one at a
// time), and every file of the browsers' folders with its content.
#pragma once

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"

namespace vardle::e2e {

inline std::string WithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// Every file below `root` with its content, '/' between parts.
inline std::map<std::string, std::string> TreeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    tree[fs::relative(entry.path(), root).generic_string()] = ReadWholeFile(entry.path());
  }
  return tree;
}

class BrowserProfilesE2e : public E2eTest {
 protected:
  // The settings as each case describes them (none): under Wine the
  // registry outlives a case.
  void SetUp() override {
    for (const char* name : {"CleanBrowserCache", "CleanBrowserCookies", "CleanBrowserHistory",
                             "CleanBrowserSessions"}) {
      SetTrosset(DwordValue(name, 0));
    }
    RunCompanion({"--version"});
    RemoveProfiles();
  }
  void TearDown() override { RemoveProfiles(); }

  bool Windows() const { return backend_.Name() == "wine"; }
  fs::path Home() const {
    if (!Windows()) return sandbox_.HomeFolder();
    const CommandLine line = backend_.CompanionCommandLine(sandbox_, {});
    for (const std::string& variable : line.environment) {
      if (!variable.starts_with("WINEPREFIX=")) continue;
      for (const auto& user :
           fs::directory_iterator(fs::path(variable.substr(11)) / "drive_c/users")) {
        if (user.path().filename() != "Public") return user.path() / "AppData";
      }
    }
    throw std::runtime_error("no Wine prefix user");
  }
  // The browsers' own folders: all a case makes, and all it compares.
  std::vector<fs::path> BrowserFolders() const {
    if (!Windows()) return {Home()};
    return {Home() / "Roaming/Mozilla", Home() / "Local/Mozilla", Home() / "Local/Chromium"};
  }
  void RemoveProfiles() const {
    for (const fs::path& folder : BrowserFolders()) fs::remove_all(folder);
  }
  // Every file of the browsers' folders with its content, by its path below Home().
  std::map<std::string, std::string> Trees() const {
    std::map<std::string, std::string> all;
    for (const fs::path& folder : BrowserFolders()) {
      for (const auto& [name, content] : TreeOf(folder)) {
        all[fs::relative(folder / name, Home()).generic_string()] = content;
      }
    }
    return all;
  }
  fs::path ChromiumUserData() const {
    return Windows() ? Home() / "Local/Chromium/User Data" : Home() / ".config/chromium";
  }
  const char* FirefoxLock() const { return Windows() ? "parent.lock" : ".parentlock"; }
};

}  // namespace vardle::e2e
