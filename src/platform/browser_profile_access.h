// What finding and guarding browser profiles needs of the system beyond
// Platform: reading a browser's small text files (profiles.ini) and telling
// whether a browser holds a profile now. Free functions, one implementation
// per backend (posix/browser_profile_access.cpp,
// win32/browser_profile_access.cpp); the pure parts in
// browser_profile_access.cpp.
//
// Nothing here writes or deletes a file; the one file made is Firefox's own
// lock file, when a profile is locked that has none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vardle::platform::browser_access {

// The whole of the regular file `absolutePath` when it holds at most `limit`
// bytes; nullopt when it is missing, not a regular file, larger, or cannot
// be read.
std::optional<std::string> ReadSmallFile(const std::string& absolutePath, std::size_t limit);

// Whether a running Firefox holds the profile `profileFolder`. Linux: a
// write lock (fcntl, whole file) on ".parentlock", as Firefox takes it.
// Windows: "parent.lock" held open by another process (it cannot be opened
// without sharing). A lock file left by a Firefox that is gone does not
// count; a lock the system cannot test counts as held.
bool FirefoxProfileHeld(const std::string& profileFolder);

// Firefox's lock on a profile, taken as Firefox takes it, so that no
// Firefox starts with the profile while it is held. Released by the
// destructor.
class ProfileLock {
 public:
  virtual ~ProfileLock() = default;
};

// Locks the profile `profileFolder` as a running Firefox would (Linux: the
// write lock on ".parentlock", made when missing; Windows: "parent.lock"
// open without sharing, made when missing and then gone again with the
// lock). nullptr when another process holds it, or it cannot be taken.
std::unique_ptr<ProfileLock> LockFirefoxProfile(const std::string& profileFolder);

// Whether a running browser of the Chromium family holds the user-data
// folder `userDataFolder` (all its profiles). Linux: "SingletonLock", a link
// naming "HOST-PID": held when HOST is this machine and process PID exists,
// or when HOST is another machine (which cannot be asked). Windows:
// "lockfile" held open by another process.
bool ChromiumUserDataHeld(const std::string& userDataFolder);

// "HOST-PID" as Chromium's SingletonLock link names its owner (the host name
// may hold '-' itself); nullopt for anything else.
struct SingletonOwner {
  std::string host;
  std::int64_t pid = 0;
};
std::optional<SingletonOwner> ParseSingletonLockTarget(std::string_view target);

}  // namespace vardle::platform::browser_access
