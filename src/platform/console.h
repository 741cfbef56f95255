// What a console command needs of the system beyond Platform: its standard
// output and error, and the paths its user types. Free functions, one
// implementation per backend (posix/console.cpp, win32/console.cpp).
//
// Texts are UTF-8 (Windows: WTF-8, as platform.h spells paths).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vardle::platform::console {

// Standard output is a terminal (Windows: a console), where a status line can
// be redrawn in place.
bool StandardOutputIsTerminal();

// The terminal's width in columns when standard output is one; nullopt
// otherwise or when the system cannot tell.
std::optional<int> TerminalColumns();

// Writes `text` whole; false when it could not (a full disk, a closed
// stream). Windows: on a console through WriteConsoleW, so that names outside
// the code page show right (and "ESC [" sequences are interpreted); to a pipe
// or a file the UTF-8 bytes as they are.
bool WriteStandardOutput(std::string_view text);
bool WriteStandardError(std::string_view text);

// Called first thing: true when the program was started without a standard
// output. POSIX: a closed standard input, output or error is opened on
// /dev/null, so that no file the program opens can take its number and
// receive what is meant for the user (a progress line written into a file
// being wiped). Windows: handles are never reused so; nothing is opened.
bool StandardOutputWasMissing();

// While an InterruptCatcher lives, an interrupt (POSIX: SIGINT or SIGTERM;
// Windows: Ctrl-C or Ctrl-Break, through SetConsoleCtrlHandler) no longer
// ends the process: it is noted, and the program asks Interrupted() where it
// can stop cleanly. The destructor restores the system's handling. One at a
// time; the flag is the process's, as signals are.
class InterruptCatcher {
 public:
  InterruptCatcher();
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  bool Interrupted() const;
};

// `path` made absolute against the current folder (Windows:
// GetFullPathNameW, which also resolves "." and ".."). A final link is kept
// as it is, never resolved. nullopt when the current folder cannot be told.
std::optional<std::string> AbsolutePathOf(const std::string& path);

enum class PathKind {
  Missing,
  File,          // a regular file
  Folder,        // a folder
  LinkToFile,    // a link (symbolic link) to a file, or a dangling one
  LinkToFolder,  // a link (symbolic link, junction) to a folder
  Other,         // a FIFO, a device, a socket
};

// What stands at `absolutePath` now, a final link not followed. Only for
// telling the user what a name is: files are acted on through a Folder.
struct PathFacts {
  PathKind kind = PathKind::Missing;
  std::uint64_t size = 0;   // a regular file's size in bytes (the number the
                            // shredder's claimed file reports)
  std::uint32_t names = 1;  // hard links, this name included
};

// nullopt when the system cannot tell (permission denied on the way).
std::optional<PathFacts> InspectPath(const std::string& absolutePath);

}  // namespace vardle::platform::console
