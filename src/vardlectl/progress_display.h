// The texts of the shred progress display: a status line redrawn in place on
// a terminal, one plain line per pass elsewhere. Pure code: the caller
// measures the time and counts the passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vardle::ctl {

// `name` with each control character (a line break, an escape) shown as '?',
// so that a file's name can neither end a line nor steer the terminal.
std::string PrintableName(std::string_view name);

// Where one file's wipe stands.
struct PassProgress {
  int passesDone = 0;  // 0 before the first pass ends
  int passCount = 1;
  int percent = 0;                 // as the shredder reports it
  std::uint64_t bytesPerPass = 0;  // the file's size
  double secondsElapsed = 0;       // since the wipe began
};

// Bytes per second so far; nullopt before a pass has ended or time has passed.
std::optional<double> BytesPerSecond(const PassProgress& progress);
// Time the remaining passes take at the pace of those done (nullopt before
// the first has ended; 0 once all are done).
std::optional<double> SecondsLeft(const PassProgress& progress);

// "120.3 MB/s" (1 MB = 1,000,000 bytes); "-- MB/s" when unknown.
std::string FormatSpeed(std::optional<double> bytesPerSecond);
// "0:12", "12:05", "1:02:03" (seconds rounded); "-:--" when unknown.
std::string FormatDuration(std::optional<double> seconds);

// The terminal's status line: "pass 2 of 7  29%  120.3 MB/s  0:12 left  NAME".
std::string StatusLine(const PassProgress& progress, std::string_view name);
// One line per pass for a pipe or a file, no control characters and no line
// end: "NAME: pass 2 of 7 done (29%), 120.3 MB/s, 0:12 left".
std::string PassLine(const PassProgress& progress, std::string_view name);

// The status line drawn over the previous one: carriage return, the line,
// erase to the end of the line.
std::string Redrawn(std::string_view statusLine);
// What clears the status line before a result or error line.
std::string_view ClearedStatus();

}  // namespace vardle::ctl
