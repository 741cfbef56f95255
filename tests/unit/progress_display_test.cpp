/*
 * Pins down, character by character, the progress text shown while a file is wiped, and the
 * moments at which it is written. The first tests hand made-up PassProgress values to the
 * formatting functions and compare whole strings. The later ones drive a WipeDisplay through
 * Begin, Written, PassEnded and End, with an Output that stores what it is given and, where timing
 * matters, a clock the test moves by hand, so that nothing waits or needs a real terminal.
 */
#include "vardlectl/progress_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vardle::ctl {
namespace {

constexpr std::uint64_t kMegabytes100 = 100'000'000;

// `written` counts the current pass alone, while `seconds` runs over all passes so far: with the
// second pass of 100 MB ended at 4.0 s, the speed is 200 MB / 4 s = 50 MB/s.
PassProgress At(int pass, int count, bool ended, std::uint64_t written, std::uint64_t passBytes,
                double seconds) {
  return {pass, count, ended, written, passBytes, seconds};
}

TEST(ProgressDisplay, StatusAndPassLinesTellPassAmountSpeedAndTimeLeft) {
  struct Case {
    const char* what;
    PassProgress progress;
    std::string status;
    std::string passLine;  // as if the pass had just ended well
  };
  // Percent and time left cover the whole wipe. 25 MB into pass 1 of 2 is 25/200 = 12.5%, shown as
  // 13%; the 175 MB left at 50 MB/s take 3.5 s, shown as 0:04. In the hours case one of 35 passes
  // is behind (2.9%, shown as 3%), and 34 GB at 2.5 MB/s take 13,600 s, or 3:46:40. Rounding up to
  // 100% is held back until the last pass has ended.
  const std::vector<Case> cases = {
      {"the start: counted from 1, no speed, no time left yet",
       At(1, 7, false, 0, kMegabytes100, 0.0),
       "pass 1 of 7  0.0/100.0 MB    0%  -- MB/s  -:-- left  f.dat",
       "f.dat: pass 1 of 7 done (0%), -- MB/s, -:-- left"},
      {"within the first pass", At(1, 2, false, 25'000'000, kMegabytes100, 0.5),
       "pass 1 of 2  25.0/100.0 MB   13%  50.0 MB/s  0:04 left  f.dat",
       "f.dat: pass 1 of 2 done (13%), 50.0 MB/s, 0:04 left"},
      {"the last pass ended: 100%, nothing left", At(1, 1, true, kMegabytes100, kMegabytes100, 0.8),
       "pass 1 of 1  100.0/100.0 MB  100%  125.0 MB/s  0:00 left  f.dat",
       "f.dat: pass 1 of 1 done (100%), 125.0 MB/s, 0:00 left"},
      {"35 passes, the second ended", At(2, 35, true, kMegabytes100, kMegabytes100, 4.0),
       "pass 2 of 35  100.0/100.0 MB    6%  50.0 MB/s  1:06 left  f.dat",
       "f.dat: pass 2 of 35 done (6%), 50.0 MB/s, 1:06 left"},
      {"nearly done is not 100%", At(7, 7, false, kMegabytes100 - 1, kMegabytes100, 7.0),
       "pass 7 of 7  100.0/100.0 MB   99%  100.0 MB/s  0:00 left  f.dat",
       "f.dat: pass 7 of 7 done (99%), 100.0 MB/s, 0:00 left"},
      {"a pass that writes nothing (a sparse file's holes): passes tell the time",
       At(1, 3, true, 0, 0, 0.5), "pass 1 of 3  0/0 B   33%  -- MB/s  0:01 left  f.dat",
       "f.dat: pass 1 of 3 done (33%), -- MB/s, 0:01 left"},
      {"hours left, gigabytes", At(2, 35, false, 0, kMegabytes100 * 10, 400.0),
       "pass 2 of 35  0.0/1.0 GB    3%  2.5 MB/s  3:46:40 left  f.dat",
       "f.dat: pass 2 of 35 done (3%), 2.5 MB/s, 3:46:40 left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StatusLine(c.progress, "f.dat", std::nullopt), c.status);
    // The pass line takes its figures from the same progress and adds only the verdict, so a case
    // that is still within its pass reads "done" at its own percentage.
    EXPECT_EQ(PassLine(c.progress, "f.dat", false), c.passLine);
  }
}

TEST(ProgressDisplay, AFailedPassIsNeverCalledDone) {
  // Three passes of 4096 bytes in one second are about 0.012 MB/s, hence "0.0 MB/s" rather than
  // the "--" of no speed at all. The failed pass still counts as gone through, which gives 100%.
  const PassProgress ended = At(3, 3, true, 4096, 4096, 1.0);
  EXPECT_EQ(PassLine(ended, "f.dat", true),
            "f.dat: pass 3 of 3 failed (100%), 0.0 MB/s, 0:00 left");
}

// However narrow the terminal, the line takes at most its width less one
// column (no wrap): the name is shortened in its middle, its end kept; then
// fields go, speed first; the pass always stays.
TEST(ProgressDisplay, TheStatusLineFitsTheTerminal) {
  const std::string path = "/home/ann/Downloads/a rather long folder name/another level/report.pdf";
  // The CJK characters take three bytes and two columns each, so a limit counted in bytes or in
  // characters would give a wrong width here.
  const std::string wide = "/home/\u540d\u524d\u540d\u524d\u540d\u524d\u540d\u524d/\u6587.dat";
  const PassProgress mid = At(2, 7, false, 40'000'000, kMegabytes100, 2.0);
  struct Case {
    int columns;
    std::string name;
    std::string expected;  // "" where only the width and the kept parts are checked
  };
  // At 24 columns 23 may be used: pass and percentage take 17, and adding the time left (28) or
  // the amount (32) would be too much. At 12 columns the 11 of "pass 2 of 7" fit exactly.
  const std::vector<Case> cases = {
      {200, path, "pass 2 of 7  40.0/100.0 MB   20%  70.0 MB/s  0:08 left  " + path},
      {80, path, ""},
      {40, path, ""},
      {40, wide, ""},
      {24, path, "pass 2 of 7   20%"},
      {12, path, "pass 2 of 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns, " + c.name);
    const std::string line = StatusLine(mid, c.name, c.columns);
    EXPECT_LE(DisplayWidth(line), c.columns - 1) << line;
    EXPECT_TRUE(line.starts_with("pass 2 of 7")) << line;
    if (!c.expected.empty()) {
      EXPECT_EQ(line, c.expected);
    } else {
      EXPECT_NE(line.find("..."), std::string::npos) << line;
      // The last five bytes are "t.pdf" for the plain path; for the wide one they are ".dat" and
      // the final byte of the character before it, so that character must survive as well.
      EXPECT_NE(line.find(c.name.substr(c.name.size() - 5)), std::string::npos) << line;
    }
  }
  // The dots count towards the limit: 3 + 3 + 6 = 12, with the larger share going to the end,
  // where a path has its file name.
  EXPECT_EQ(ShortenedInMiddle("abcdefghijklmnopqrstuvwxyz", 12), "abc...uvwxyz");
  EXPECT_EQ(DisplayWidth(wide), 6 + 16 + 1 + 2 + 4);
}

TEST(ProgressDisplay, DurationsAmountsAndRedrawing) {
  EXPECT_EQ(FormatDuration(0.0), "0:00");
  // Rounding comes before the split into minutes and seconds; the other way round this would read
  // "0:60".
  EXPECT_EQ(FormatDuration(59.6), "1:00");
  EXPECT_EQ(FormatDuration(3599.0), "59:59");
  EXPECT_EQ(FormatDuration(3600.0), "1:00:00");
  EXPECT_EQ(FormatDuration(std::nullopt), "-:--");
  EXPECT_EQ(FormatAmount(512, 999), "512/999 B");
  // The total picks the unit for both numbers, in steps of 1000: 4096 bytes are 4.1 kB, and the
  // 1500 follow as 1.5. Below 1000 whole bytes are shown.
  EXPECT_EQ(FormatAmount(1500, 4096), "1.5/4.1 kB");
  EXPECT_EQ(FormatAmount(0, 2'000'000'000'000), "0.0/2.0 TB");
  // The carriage return goes back to the first column and ESC [K erases from the cursor to the end
  // of the line, so a shorter text leaves no tail of a longer one behind.
  EXPECT_EQ(Redrawn("pass 1 of 7"), "\rpass 1 of 7\x1b[K");
  EXPECT_EQ(ClearedStatus(), "\r\x1b[K");
}

TEST(ProgressDisplay, ControlCharactersInNamesAreShownAsQuestionMarks) {
  // Each control byte becomes one question mark. Without its ESC the "[2J" is plain text and can
  // no longer clear the screen.
  EXPECT_EQ(PrintableName("a\nb\rc\x1b[2Jd\x7f"), "a?b?c?[2Jd?");
  EXPECT_EQ(PrintableName("caf\xc3\xa9.txt"), "caf\xc3\xa9.txt");  // UTF-8 stays
}

// --- the display fed by the shredder's watcher calls

class RecordedOutput final : public Output {
 public:
  explicit RecordedOutput(bool terminal) : terminal_(terminal) {}
  // Both streams land in one list, one entry per call, so a test can check the order across them
  // and how the text was split into writes.
  void Out(std::string_view text) override { writes.emplace_back(text); }
  void Err(std::string_view text) override { writes.emplace_back(text); }
  bool OutIsTerminal() const override { return terminal_; }
  std::optional<int> Columns() const override { return 80; }

  std::vector<std::string> writes;

 private:
  const bool terminal_;
};

// The 2 passes and 8,000,000 bytes must match what the test gives to Begin, or the percentages
// would not add up.
shredder::WipeProgress Batch(int pass, std::uint64_t written) {
  return {pass, 2, written, 8'000'000};
}

// On a terminal: drawn at the start, at each pass's first batch, then at
// most every quarter second, and when a pass ends; a failed pass leaves a
// line of its own. Elsewhere: one line per pass, nothing within.
TEST(ProgressDisplay, RedrawsWithinAPassAtMostEveryQuarterSecond) {
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "file");
    RecordedOutput io(terminal);
    double now = 100.0;
    // The clock reads `now` by reference, so each step added below is what the display sees next.
    WipeDisplay display(io, terminal ? DisplayMode::Terminal : DisplayMode::Lines, "f.dat", {},
                        [&] { return now; });
    display.Begin(2, 8'000'000);
    now += 0.01;
    display.Written(Batch(1, 4'000'000));  // the pass's first batch: drawn
    now += 0.1;
    display.Written(Batch(1, 6'000'000));  // too soon: not drawn
    now += 0.2;
    display.Written(Batch(1, 7'000'000));  // a quarter second on: drawn
    display.PassEnded(Batch(1, 8'000'000), false);
    now += 0.01;
    display.Written(Batch(2, 4'000'000));  // the next pass's first batch: drawn
    display.PassEnded(Batch(2, 8'000'000), true);
    display.End();

    std::vector<std::string> expected;
    if (terminal) {
      // The quarter second runs from the last drawing: 0.1 s after the first batch is too soon,
      // 0.3 s is enough, and 7 MB in 0.31 s make 22.6 MB/s. The end of a pass is drawn at once.
      // For the failed pass the status is cleared first, so that the lasting line starts on an
      // empty row; then the status is drawn again below it, and End clears it.
      expected = {"\rpass 1 of 2  0.0/8.0 MB    0%  -- MB/s  -:-- left  f.dat\x1b[K",
                  "\rpass 1 of 2  4.0/8.0 MB   25%  400.0 MB/s  0:00 left  f.dat\x1b[K",
                  "\rpass 1 of 2  7.0/8.0 MB   44%  22.6 MB/s  0:00 left  f.dat\x1b[K",
                  "\rpass 1 of 2  8.0/8.0 MB   50%  25.8 MB/s  0:00 left  f.dat\x1b[K",
                  "\rpass 2 of 2  4.0/8.0 MB   75%  37.5 MB/s  0:00 left  f.dat\x1b[K",
                  "\r\x1b[K",
                  "f.dat: pass 2 of 2 failed (100%), 50.0 MB/s, 0:00 left\n",
                  "\rpass 2 of 2  8.0/8.0 MB  100%  50.0 MB/s  0:00 left  f.dat\x1b[K",
                  "\r\x1b[K"};
    } else {
      expected = {"f.dat: pass 1 of 2 done (50%), 25.8 MB/s, 0:00 left\n",
                  "f.dat: pass 2 of 2 failed (100%), 50.0 MB/s, 0:00 left\n"};
    }
    EXPECT_EQ(io.writes, expected);
  }
}

TEST(ProgressDisplay, PassesTheStopRequestOnAndRemembersTheNameGiven) {
  RecordedOutput io(false);
  bool interrupted = false;
  WipeDisplay display(io, DisplayMode::Quiet, "f.dat", [&] { return interrupted; });
  EXPECT_FALSE(display.StopRequested());
  display.Renamed("ZZZZZ.ZZZ");
  // The display asks the callback anew at each request, so a change after the first "no" is
  // noticed.
  interrupted = true;
  EXPECT_TRUE(display.StopRequested());
  EXPECT_TRUE(display.Stopped());
  EXPECT_EQ(display.RenamedTo(), "ZZZZZ.ZZZ");
  EXPECT_TRUE(io.writes.empty());
}

}  // namespace
}  // namespace vardle::ctl
