// The settings the companion program keeps under
// HKEY_CURRENT_USER\Software\Kelvane\Trosset. Read once per run, never written.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vardle::cleaning {

struct Settings {
  std::uint8_t method = 0;  // low 8 bits of "SecureDeleteAlgorithm"
  bool cache = false;       // "DelVARDLECache"
  bool cookies = false;     // "DelVARDLECookies"
  bool history = false;     // "DelVARDLEHistory"
  // "VerifyLastPass": a scheduled clean reads each file's last pass back
  // (shredder::ShredChecks); "vardle /RUN" itself is unchanged by it.
  bool verifyLastPass = false;
  // What "vardlectl clean" cleans of today's browsers when no category is
  // named (and the scheduled clean after "vardle /RUN").
  bool browserCache = false;     // "CleanBrowserCache"
  bool browserCookies = false;   // "CleanBrowserCookies"
  bool browserHistory = false;   // "CleanBrowserHistory"
  bool browserSessions = false;  // "CleanBrowserSessions"
};

// A value counts only when it is a REG_DWORD of at most 4 bytes; otherwise its
// default applies, silently.
Settings ReadSettings(platform::Platform& platform);

}  // namespace vardle::cleaning
