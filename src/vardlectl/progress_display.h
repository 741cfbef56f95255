// How a wipe's progress is shown: a status line redrawn in place on a
// terminal, fitted to its width; one plain line per pass elsewhere. The texts
// are pure functions; WipeDisplay feeds them from the shredder's watcher
// calls, for any command that wipes files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shredder/shred.h"
#include "vardlectl/command.h"

namespace vardle::ctl {

// `name` with each control character (a line break, an escape) shown as '?',
// so that a file's name can neither end a line nor steer the terminal.
std::string PrintableName(std::string_view name);

// Where one file's wipe stands.
struct PassProgress {
  int pass = 1;  // the pass being written, or just ended; from 1
  int passCount = 1;
  bool passEnded = false;
  std::uint64_t passBytesWritten = 0;
  std::uint64_t passBytes = 0;  // what one pass writes
  double secondsElapsed = 0;    // since the wipe began
};

// Of the whole job, 0..100; 100 only once the last pass has ended.
int PercentDone(const PassProgress& progress);
// Bytes per second so far; nullopt before anything was written or time passed.
std::optional<double> BytesPerSecond(const PassProgress& progress);
// The rest of the job at the pace so far (nullopt before any progress; 0
// once the last pass has ended).
std::optional<double> SecondsLeft(const PassProgress& progress);

// "120.3 MB/s" (1 MB = 1,000,000 bytes); "-- MB/s" when unknown.
std::string FormatSpeed(std::optional<double> bytesPerSecond);
// "0:12", "12:05", "1:02:03" (seconds rounded); "-:--" when unknown.
std::string FormatDuration(std::optional<double> seconds);
// "12.3/100.0 MB", in the unit that suits `total` ("512/4096 B", kB, MB, GB, TB).
std::string FormatAmount(std::uint64_t done, std::uint64_t total);

// Columns `text` (UTF-8) takes on a terminal: two for a wide East Asian
// character, one for any other character (or stray byte).
int DisplayWidth(std::string_view text);
// `text` cut to at most `width` columns by putting "..." in its middle,
// keeping more of its end (a path's file name); whole characters only.
std::string ShortenedInMiddle(std::string_view text, int width);

// The terminal's status line, "pass 2 of 7  45.0/100.0 MB  29%  120.3 MB/s
// 0:12 left  NAME", fitted into `columns` (nullopt: unlimited) with one
// column to spare, so that it never wraps: the name is shortened in its
// middle, then speed, amount and time left are dropped, then the line is cut.
std::string StatusLine(const PassProgress& progress, std::string_view name,
                       std::optional<int> columns);
// One line per pass for a pipe or a file, no control characters and no line
// end: "NAME: pass 2 of 7 done (29%), 120.3 MB/s, 0:12 left"; "failed"
// instead of "done" for a pass whose writes or flush failed.
std::string PassLine(const PassProgress& progress, std::string_view name, bool failed);

// The status line drawn over the previous one: carriage return, the line,
// erase to the end of the line.
std::string Redrawn(std::string_view statusLine);
// What clears the status line before a result or error line.
std::string_view ClearedStatus();

enum class DisplayMode {
  Quiet,     // nothing
  Lines,     // one line per pass (a pipe, a file)
  Terminal,  // a status line redrawn in place
};

// Shows one file's wipe and passes the caller's stop request on to the
// shredder. The status line is redrawn at the first write of each pass,
// every quarter second after that, and when a pass ends; a failed pass gets
// a line of its own that stays. Called on the shredder's worker thread while
// the caller waits.
class WipeDisplay final : public shredder::WipeWatcher {
 public:
  using Clock = std::function<double()>;  // seconds, never going back

  WipeDisplay(Output& io, DisplayMode mode, std::string shownName,
              std::function<bool()> stopRequested, Clock clock = SteadySeconds);

  // Before the wipe: the first status line.
  void Begin(int passCount, std::uint64_t bytesPerPass);
  // After it: clears the status line before a result or an error.
  void End();

  // Where the wipe stood last; nullopt before its first write.
  const std::optional<PassProgress>& Last() const { return last_; }
  // The shredder was told to stop (and so kept the file).
  bool Stopped() const { return stopped_; }
  // The file's name in its folder after --rename; nullopt while unrenamed.
  const std::optional<std::string>& RenamedTo() const { return renamedTo_; }

  void Renamed(const std::string& name) override;
  void Written(const shredder::WipeProgress& progress) override;
  void PassEnded(const shredder::WipeProgress& progress, bool failed) override;
  bool StopRequested() override;

  static double SteadySeconds();

 private:
  PassProgress ProgressOf(const shredder::WipeProgress& progress, bool ended) const;
  void Draw(const PassProgress& progress);

  Output& io_;
  const DisplayMode mode_;
  const std::string name_;
  const std::function<bool()> stopRequested_;
  const Clock clock_;
  const double start_;
  double lastDraw_ = 0;
  int lastPassWritten_ = 0;
  bool drawn_ = false;
  bool stopped_ = false;
  std::optional<PassProgress> last_;
  std::optional<std::string> renamedTo_;
};

}  // namespace vardle::ctl
