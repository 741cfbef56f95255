/*
 * Turns the raw counts of a running wipe into text and decides when that text is written. Each
 * watcher call becomes a PassProgress snapshot, from which percent, speed and time left are worked
 * out afresh, then formatted and, on a terminal, fitted to its width. WipeDisplay keeps the latest
 * snapshot in every mode, along with the time of the last draw and whether a status line is on
 * screen. Begin comes before the watcher calls and End before other output, so that a result does
 * not land on the status line.
 */
#include "vardlectl/progress_display.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace vardle::ctl {
namespace {

constexpr double kBytesPerMegabyte = 1e6;
constexpr double kRedrawSeconds = 0.25;
constexpr std::string_view kEllipsis = "...";
// The fewest columns worth giving a name before the other fields go.
constexpr int kShortestName = 12;

std::string TwoDigits(long long value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// Done and total in bytes; for passes that write nothing, in passes.
std::pair<double, double> DoneAndTotal(const PassProgress& progress) {
  const auto passBytes = static_cast<double>(progress.passBytes);
  // Passes count from 1, so the ones before this are complete. In pass 2 of 4 with 50 of 100 bytes
  // written, done is 1 * 100 + 50 = 150 and total is 400.
  const double passesBefore = progress.pass - 1;
  if (progress.passBytes == 0) {
    return {passesBefore + (progress.passEnded ? 1 : 0), static_cast<double>(progress.passCount)};
  }
  const double written =
      progress.passEnded ? passBytes : static_cast<double>(progress.passBytesWritten);
  return {passesBefore * passBytes + written, progress.passCount * passBytes};
}

bool Finished(const PassProgress& progress) {
  return progress.passEnded && progress.pass >= progress.passCount;
}

// One UTF-8 character's length from its lead byte; 1 for a stray byte.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // Continuation bytes (0x80 to 0xBF) are no lead bytes and count as 1. The checks below also give
  // 1 for a cut-off or broken sequence, so a caller never steps past the end of the text.
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (at + length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

char32_t CodePoint(std::string_view character) {
  // The mask undoes sign extension: where char is signed, 0xE4 would otherwise become 0xFFFFFFE4.
  // The bytes E4 B8 AD then give 0x4000 + 0xE00 + 0x2D = 0x4E2D, a wide character.
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(character[i]) & 0xFF; };
  switch (character.size()) {
    case 2:
      return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
      return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    case 4:
      return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
             (byte(3) & 0x3F);
    default:
      // A single byte is at most 0xFF, below the first wide block, so ASCII and stray bytes take
      // one column.
      return byte(0);
  }
}

// The East Asian wide and fullwidth blocks a terminal gives two columns.
bool IsWide(char32_t c) {
  constexpr std::array<std::pair<char32_t, char32_t>, 10> kWide = {{{0x1100, 0x115F},
                                                                    {0x2E80, 0xA4CF},
                                                                    {0xAC00, 0xD7A3},
                                                                    {0xF900, 0xFAFF},
                                                                    {0xFE30, 0xFE4F},
                                                                    {0xFF00, 0xFF60},
                                                                    {0xFFE0, 0xFFE6},
                                                                    {0x1F300, 0x1F64F},
                                                                    {0x1F900, 0x1F9FF},
                                                                    {0x20000, 0x3FFFD}}};
  for (const auto& [first, last] : kWide) {
    if (c >= first && c <= last) return true;
  }
  return false;
}

// The text's characters, each with its width.
std::vector<std::pair<std::string_view, int>> Characters(std::string_view text) {
  // The views point into the caller's text, which must outlive the result.
  std::vector<std::pair<std::string_view, int>> characters;
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view character = text.substr(at, CharacterLength(text, at));
    characters.emplace_back(character, IsWide(CodePoint(character)) ? 2 : 1);
    at += character.size();
  }
  return characters;
}

std::string Joined(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& field : fields) {
    if (!line.empty()) line += "  ";
    line += field;
  }
  return line;
}

}  // namespace

std::string PrintableName(std::string_view name) {
  std::string printable(name);
  for (char& c : printable) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are left alone, so UTF-8 letters survive, and the length in bytes does
    // not change.
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return printable;
}

int PercentDone(const PassProgress& progress) {
  if (Finished(progress)) return 100;
  const auto [done, total] = DoneAndTotal(progress);
  if (total <= 0) return 0;
  // Rounding could reach 100 too early: 995 of 1000 is 99.5, which rounds to 100. The cap keeps
  // 100 for a finished job.
  return std::min(99, static_cast<int>(std::lround(100 * done / total)));
}

std::optional<double> BytesPerSecond(const PassProgress& progress) {
  if (progress.secondsElapsed <= 0) return std::nullopt;
  // Passes that write nothing have no byte rate: unknown while they run, 0 once the last has
  // ended.
  if (progress.passBytes == 0) return Finished(progress) ? std::optional(0.0) : std::nullopt;
  const double done = DoneAndTotal(progress).first;
  if (done <= 0) return std::nullopt;
  return done / progress.secondsElapsed;
}

std::optional<double> SecondsLeft(const PassProgress& progress) {
  if (Finished(progress)) return 0.0;
  const auto [done, total] = DoneAndTotal(progress);
  if (done <= 0 || total <= 0) return std::nullopt;
  // Assumes the rest goes at the average pace so far: 150 of 400 done in 30 seconds leaves 30 *
  // 250 / 150 = 50 seconds. The unit cancels out, so this also works when DoneAndTotal counts
  // passes.
  return progress.secondsElapsed * (total - done) / done;
}

std::string FormatSpeed(std::optional<double> bytesPerSecond) {
  if (!bytesPerSecond) return "-- MB/s";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB/s", *bytesPerSecond / kBytesPerMegabyte);
  return text;
}

std::string FormatDuration(std::optional<double> seconds) {
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return "-:--";
  // Rounding comes before the split into fields, so 59.6 seconds becomes "1:00" and not "0:60". A
  // total of 3723 gives 1, 2 and 3, shown as "1:02:03".
  const auto total = static_cast<long long>(std::llround(*seconds));
  const long long hours = total / 3600;
  const long long minutes = total / 60 % 60;
  const std::string secondsPart = ":" + TwoDigits(total % 60);
  if (hours > 0) return std::to_string(hours) + ":" + TwoDigits(minutes) + secondsPart;
  return std::to_string(minutes) + secondsPart;
}

std::string FormatAmount(std::uint64_t done, std::uint64_t total) {
  if (total < 1000) return std::to_string(done) + "/" + std::to_string(total) + " B";
  constexpr std::array<std::pair<double, const char*>, 4> kUnits = {
      {{1e12, "TB"}, {1e9, "GB"}, {1e6, "MB"}, {1e3, "kB"}}};
  // The units run from large to small, so the first that fits the total wins; a smaller one first
  // would win too soon. The done amount uses the same unit, however small it is.
  for (const auto& [size, unit] : kUnits) {
    if (static_cast<double>(total) < size) continue;
    char text[64];
    std::snprintf(text, sizeof text, "%.1f/%.1f %s", static_cast<double>(done) / size,
                  static_cast<double>(total) / size, unit);
    return text;
  }
  return {};  // not reached: total >= 1000 meets kB at least
}

int DisplayWidth(std::string_view text) {
  int width = 0;
  for (const auto& character : Characters(text)) width += character.second;
  return width;
}

std::string ShortenedInMiddle(std::string_view text, int width) {
  if (DisplayWidth(text) <= width) return std::string(text);
  const auto ellipsis = static_cast<int>(kEllipsis.size());
  // No character of the text fits beside the dots, so the dots themselves are cut: width 2 gives
  // "..", and zero or less gives nothing.
  if (width <= ellipsis) {
    return std::string(kEllipsis.substr(0, static_cast<std::size_t>(std::max(width, 0))));
  }
  const auto characters = Characters(text);
  const int room = width - ellipsis;
  // A third of the room goes to the start of the text. For ASCII in 15 columns, 12 remain beside
  // the dots: 4 for the head, 8 for the tail.
  int headRoom = room / 3;
  std::string head;
  std::size_t first = 0;
  for (; first < characters.size() && characters[first].second <= headRoom; ++first) {
    head += characters[first].first;
    headRoom -= characters[first].second;
  }
  // Columns the head could not use pass to the tail. With room 10 the head may take 3; one wide
  // character uses 2, so the tail gets 10 - (3 - 2) + ... = 8.
  int tailRoom = room - (room / 3 - headRoom);
  std::string tail;
  for (std::size_t last = characters.size();
       last > first && characters[last - 1].second <= tailRoom; --last) {
    tail.insert(0, characters[last - 1].first);
    tailRoom -= characters[last - 1].second;
  }
  return head + std::string(kEllipsis) + tail;
}

std::string StatusLine(const PassProgress& progress, std::string_view name,
                       std::optional<int> columns) {
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", PercentDone(progress));
  const std::uint64_t written = progress.passEnded ? progress.passBytes : progress.passBytesWritten;
  std::string passField =
      "pass " + std::to_string(progress.pass) + " of " + std::to_string(progress.passCount);
  std::string amount = FormatAmount(written, progress.passBytes);
  std::string speed = FormatSpeed(BytesPerSecond(progress));
  std::string left = FormatDuration(SecondsLeft(progress)) + " left";
  // In the order they go when the line is too narrow: speed, amount, time left.
  std::vector<std::string*> droppable = {&speed, &amount, &left};
  // Builds the line anew from the current strings, skipping empty ones, so clearing a string drops
  // its field from the next call. The null entry marks the place of the percentage, which, like
  // the pass field, is never dropped.
  const auto fields = [&] {
    std::vector<std::string> kept;
    for (std::string* field :
         {&passField, &amount, static_cast<std::string*>(nullptr), &speed, &left}) {
      if (field == nullptr) {
        kept.emplace_back(percent);
      } else if (!field->empty()) {
        kept.push_back(*field);
      }
    }
    return Joined(kept);
  };
  if (!columns) return fields() + "  " + std::string(name);
  const int room = *columns - 1;
  const int nameWidth = DisplayWidth(name);
  for (std::string* field : droppable) {
    const int nameRoom = room - DisplayWidth(fields()) - 2;
    // A name shorter than kShortestName needs only its own width: an 8-column name is content with
    // 8. Otherwise one more field goes and the room is measured again.
    if (nameRoom >= std::min(nameWidth, kShortestName)) break;
    field->clear();
  }
  const std::string line = fields();
  // Measured again because the loop may have cleared its last field after its last check.
  const int nameRoom = room - DisplayWidth(line) - 2;
  if (nameRoom >= std::min(nameWidth, kShortestName)) {
    return line + "  " + ShortenedInMiddle(name, nameRoom);
  }
  return line.substr(0, static_cast<std::size_t>(std::max(room, 0)));  // ASCII only now
}

std::string PassLine(const PassProgress& progress, std::string_view name, bool failed) {
  std::string line(name);
  line += ": pass " + std::to_string(progress.pass) + " of " + std::to_string(progress.passCount) +
          (failed ? " failed (" : " done (") + std::to_string(PercentDone(progress)) + "%), " +
          FormatSpeed(BytesPerSecond(progress)) + ", " + FormatDuration(SecondsLeft(progress)) +
          " left";
  return line;
}

std::string Redrawn(std::string_view statusLine) {
  std::string text = "\r";
  text.append(statusLine);
  // Without the erase, the end of a longer earlier line would stay visible.
  text += "\x1b[K";
  return text;
}

std::string_view ClearedStatus() { return "\r\x1b[K"; }

// --- WipeDisplay

WipeDisplay::WipeDisplay(Output& io, DisplayMode mode, std::string shownName,
                         std::function<bool()> stopRequested, Clock clock)
    : io_(io),
      mode_(mode),
      name_(std::move(shownName)),
      stopRequested_(std::move(stopRequested)),
      clock_(std::move(clock)),
      start_(clock_()) {}

double WipeDisplay::SteadySeconds() {
  // Only differences between readings are used, so the clock's starting point does not matter; a
  // steady clock is not moved by changes to the system time.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void WipeDisplay::Begin(int passCount, std::uint64_t bytesPerPass) {
  // With no passes there is no progress to show, so no status line appears.
  if (passCount <= 0) return;
  PassProgress start;
  start.passCount = passCount;
  start.passBytes = bytesPerPass;
  Draw(start);
}

void WipeDisplay::End() {
  // Only Draw sets the flag, and only on a terminal, so End writes nothing in the other modes or
  // when called twice.
  if (drawn_) io_.Out(ClearedStatus());
  drawn_ = false;
}

void WipeDisplay::Renamed(const std::string& name) { renamedTo_ = name; }

PassProgress WipeDisplay::ProgressOf(const shredder::WipeProgress& progress, bool ended) const {
  // The values are matched to the fields of PassProgress by position, so a change of order there
  // must be made here too.
  return {progress.pass,      progress.passCount, ended, progress.passBytesWritten,
          progress.passBytes, clock_() - start_};
}

void WipeDisplay::Written(const shredder::WipeProgress& progress) {
  last_ = ProgressOf(progress, false);
  if (mode_ != DisplayMode::Terminal) return;
  // Passes count from 1 and the stored number starts at 0, so the very first write counts as a new
  // pass and is drawn at once.
  const bool firstOfPass = lastPassWritten_ != progress.pass;
  lastPassWritten_ = progress.pass;
  if (firstOfPass || clock_() - lastDraw_ >= kRedrawSeconds) Draw(*last_);
}

void WipeDisplay::PassEnded(const shredder::WipeProgress& progress, bool failed) {
  last_ = ProgressOf(progress, true);
  if (mode_ == DisplayMode::Lines || (mode_ == DisplayMode::Terminal && failed)) {
    // On a terminal the status line is cleared first so that the failure line takes its place and
    // stays; the status is then drawn again below it. In Lines mode this call does nothing.
    End();
    io_.Out(PassLine(*last_, name_, failed) + "\n");
  }
  if (mode_ == DisplayMode::Terminal) Draw(*last_);
}

bool WipeDisplay::StopRequested() {
  // Once true the answer sticks and the callback is not asked again, so Stopped() agrees with what
  // the shredder was told. An empty callback means no stop.
  stopped_ = stopped_ || (stopRequested_ && stopRequested_());
  return stopped_;
}

void WipeDisplay::Draw(const PassProgress& progress) {
  if (mode_ != DisplayMode::Terminal) return;
  // Room for the erase sequence too: a console that counts its three bytes
  // as columns (Wine's) would wrap the line otherwise.
  constexpr int kEraseSequenceWidth = 3;
  std::optional<int> columns = io_.Columns();
  // StatusLine keeps one more column free, so on 80 columns the text takes at most 80 - 3 - 1 =
  // 76.
  if (columns) *columns -= kEraseSequenceWidth;
  io_.Out(Redrawn(StatusLine(progress, name_, columns)));
  drawn_ = true;
  lastDraw_ = clock_();
}

}  // namespace vardle::ctl
