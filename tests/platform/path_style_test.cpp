// Both path styles, on whichever system the tests run.
#include "platform/path_style.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vardle::platform {
namespace {

// Paths are plain text here: none has to exist, and the style comes in as an argument. The same
// text can get two answers, as a leading C: belongs to the folder under Windows rules but to the
// name under POSIX rules. What counts as a separator decides the rest: which paths are absolute,
// where folder and name split, and whether a separator must be added.
constexpr PathStyle kWindows = PathStyle::Windows;
constexpr PathStyle kPosix = PathStyle::Posix;

TEST(PathStyleTest, Separators) {
  EXPECT_EQ(PreferredSeparator(kWindows), '\\');
  EXPECT_EQ(PreferredSeparator(kPosix), '/');
  EXPECT_TRUE(IsSeparator('/', kWindows));
  EXPECT_TRUE(IsSeparator('\\', kWindows));
  EXPECT_TRUE(IsSeparator('/', kPosix));
  EXPECT_FALSE(IsSeparator('\\', kPosix));  // an ordinary character in a POSIX name
  EXPECT_FALSE(IsSeparator(':', kWindows));
}

TEST(PathStyleTest, AbsolutePaths) {
  struct Case {
    std::string path;
    bool windows;
    bool posix;
  };
  // Windows rules need a drive letter, colon and separator, or two leading separators. \Windows
  // still depends on the current drive and C:Windows on that drive's current folder, so neither is
  // absolute.
  const std::vector<Case> cases = {
      {"C:\\Windows", true, false},
      {"c:/x", true, false},
      {"\\\\server\\share", true, false},
      {"\\\\?\\C:\\x", true, false},
      {"//server/share", true, true},
      {"/usr/share", false, true},
      {"\\Windows", false, false},
      {"C:Windows", false, false},
      {"C:", false, false},
      {"1:\\x", false, false},
      {"relative\\x", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAbsolutePath(c.path, kWindows), c.windows) << c.path;
    EXPECT_EQ(IsAbsolutePath(c.path, kPosix), c.posix) << c.path;
  }
}

TEST(PathStyleTest, FolderAndNameParts) {
  struct Case {
    std::string path;
    PathStyle style;
    std::string folder;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"C:\\Program Files\\vardle.exe", kWindows, "C:\\Program Files\\", "vardle.exe"},
      {"C:/x/y.log", kWindows, "C:/x/", "y.log"},
      {"C:vardle.exe", kWindows, "C:", "vardle.exe"},
      {"vardle.exe", kWindows, "", "vardle.exe"},
      {"C:\\x\\", kWindows, "C:\\x\\", ""},
      {"/opt/vardle/vardle", kPosix, "/opt/vardle/", "vardle"},
      {"/opt/a\\b", kPosix, "/opt/", "a\\b"},
      {"C:vardle", kPosix, "", "C:vardle"},
      {"/", kPosix, "/", ""},
      {"", kPosix, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FolderPart(c.path, c.style), c.folder) << c.path;
    EXPECT_EQ(NamePart(c.path, c.style), c.name) << c.path;
    // The length is the split point, 2 for C:vardle.exe under Windows rules. The folder keeps its
    // separator, so folder plus name give back the whole path.
    EXPECT_EQ(FolderPartLength(c.path, c.style), c.folder.size()) << c.path;
  }
}

TEST(PathStyleTest, WithTrailingSeparator) {
  EXPECT_EQ(WithTrailingSeparator("C:\\x", kWindows), "C:\\x\\");
  EXPECT_EQ(WithTrailingSeparator("C:\\x\\", kWindows), "C:\\x\\");
  EXPECT_EQ(WithTrailingSeparator("/opt", kPosix), "/opt/");
  EXPECT_EQ(WithTrailingSeparator("/opt/", kPosix), "/opt/");
  // A backslash does not end a folder under POSIX rules, so the slash is still added.
  EXPECT_EQ(WithTrailingSeparator("/opt\\", kPosix), "/opt\\/");
}

}  // namespace
}  // namespace vardle::platform
