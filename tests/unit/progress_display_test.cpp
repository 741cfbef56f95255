#include "vardlectl/progress_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vardle::ctl {
namespace {

constexpr std::uint64_t kMegabytes100 = 100'000'000;

TEST(ProgressDisplay, StatusAndPassLinesTellPassSpeedAndTimeLeft) {
  struct Case {
    const char* what;
    PassProgress progress;
    std::string status;
    std::string passLine;
  };
  const std::vector<Case> cases = {
      {"the start: no speed, no time left yet",
       {0, 7, 0, kMegabytes100, 0.0},
       "pass 0 of 7    0%  -- MB/s  -:-- left  f.dat",
       "f.dat: pass 0 of 7 done (0%), -- MB/s, -:-- left"},
      {"pass 1 of 1: done, nothing left",
       {1, 1, 100, kMegabytes100, 0.8},
       "pass 1 of 1  100%  125.0 MB/s  0:00 left  f.dat",
       "f.dat: pass 1 of 1 done (100%), 125.0 MB/s, 0:00 left"},
      {"35 passes, two done",
       {2, 35, 6, kMegabytes100, 4.0},
       "pass 2 of 35    6%  50.0 MB/s  1:06 left  f.dat",
       "f.dat: pass 2 of 35 done (6%), 50.0 MB/s, 1:06 left"},
      {"a zero-byte file: no bytes, time left still from the passes",
       {1, 3, 33, 0, 0.5},
       "pass 1 of 3   33%  0.0 MB/s  0:01 left  f.dat",
       "f.dat: pass 1 of 3 done (33%), 0.0 MB/s, 0:01 left"},
      {"hours left",
       {1, 35, 3, kMegabytes100 * 1000, 400.0},
       "pass 1 of 35    3%  250.0 MB/s  3:46:40 left  f.dat",
       "f.dat: pass 1 of 35 done (3%), 250.0 MB/s, 3:46:40 left"},
      {"no time measured yet: speed unknown",
       {1, 7, 14, kMegabytes100, 0.0},
       "pass 1 of 7   14%  -- MB/s  0:00 left  f.dat",
       "f.dat: pass 1 of 7 done (14%), -- MB/s, 0:00 left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StatusLine(c.progress, "f.dat"), c.status);
    EXPECT_EQ(PassLine(c.progress, "f.dat"), c.passLine);
  }
}

TEST(ProgressDisplay, DurationsAndRedrawing) {
  EXPECT_EQ(FormatDuration(0.0), "0:00");
  EXPECT_EQ(FormatDuration(59.6), "1:00");
  EXPECT_EQ(FormatDuration(3599.0), "59:59");
  EXPECT_EQ(FormatDuration(3600.0), "1:00:00");
  EXPECT_EQ(FormatDuration(std::nullopt), "-:--");
  EXPECT_EQ(Redrawn("pass 1 of 7"), "\rpass 1 of 7\x1b[K");
  EXPECT_EQ(ClearedStatus(), "\r\x1b[K");
}

TEST(ProgressDisplay, ControlCharactersInNamesAreShownAsQuestionMarks) {
  EXPECT_EQ(PrintableName("a\nb\rc\x1b[2Jd\x7f"), "a?b?c?[2Jd?");
  EXPECT_EQ(PrintableName("caf\xc3\xa9.txt"), "caf\xc3\xa9.txt");  // UTF-8 stays
}

}  // namespace
}  // namespace vardle::ctl
