// Names that differ only in letter case, and names the Win32 path calls
// would change. Wine's file system is case sensitive (a host folder), as a
// case-sensitive folder is on Windows: two such names are two files, and a
// link to the one must never reach the other as if it were the entry itself.
// The links are made by the host (Wine cannot make them); natively the same
// trees must hold as well.
#include <algorithm>
#include <fstream>
#include <regex>

#include "harness.h"

namespace vardle::e2e {
namespace {

class CaseTwinsE2e : public E2eTest {
 protected:
  // The log's time-stamped lines, stamps taken off, sorted.
  std::vector<std::string> SortedFileLines() const {
    const std::regex stamp("^" + backend_.TimeStampPattern());
    std::vector<std::string> lines;
    for (const std::string& line : ReadLog().lines) {
      std::smatch match;
      if (std::regex_search(line, match, stamp)) lines.push_back(line.substr(match.length(0)));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

TEST_F(CaseTwinsE2e, ALinkToACaseTwinNeverReachesIt) {
  // Wine shows a link to a file as that file and cannot remove it: it stays
  // ("Cannot Delete"); natively the link itself is removed.
  const std::string linkLabel = backend_.Name() == "wine" ? kCannotDelete : kDeleted;
  PointStoreAt(Store::History, MakeFolder("History"));
  SetMethod(1);
  Select(Store::History);
  const fs::path twinBeside = MakeFile("History/x/INDEX.DAT", "the twin beside it");
  fs::create_symlink("INDEX.DAT", Path("History/x/index.dat"));
  const fs::path twinOutside = MakeFile("HISTORY/y/index.dat", "the twin outside");
  fs::create_symlink(twinOutside, MakeFolder("History/y") / "index.dat");
  const fs::path folderOutside = MakeFile("HISTORY/sub/index.dat", "below a twin folder");
  fs::create_symlink(Path("HISTORY/sub"), Path("History/twin"));

  EXPECT_EQ(Run({"/RUN"}).exitCode, 0);

  EXPECT_EQ(Contents(twinBeside), "the twin beside it");
  EXPECT_EQ(Contents(twinOutside), "the twin outside");
  EXPECT_EQ(Contents(folderOutside), "below a twin folder");
  EXPECT_EQ(SortedFileLines(),
            (std::vector<std::string>{linkLabel + Spell(Path("History/x/index.dat")),
                                      linkLabel + Spell(Path("History/y/index.dat"))}));

  // The log's case twin beside it is never written: natively it is another
  // file; Wine's lookup of a missing "vardle.log" reaches "VARDLE.LOG", which
  // is then refused (the run ends with the error report). The log a link to
  // its twin: refused on both.
  const fs::path twinLog = ProgramFolder() / "VARDLE.LOG";
  std::ofstream(twinLog, std::ios::binary) << "kept";
  fs::remove(LogPath());
  EXPECT_EQ(Run({"/RUN"}).exitCode, backend_.Name() == "wine" ? 1 : 0);
  EXPECT_EQ(Contents(twinLog), "kept");
  fs::remove(LogPath());
  fs::create_symlink("VARDLE.LOG", LogPath());
  EXPECT_EQ(Run({"/RUN"}).exitCode, 1);
  EXPECT_EQ(Contents(twinLog), "kept");
}

// GetFullPathNameW drops a name's final dots and spaces: "a.txt." must never
// become "a.txt". The file named is shredded, or refused with the reason
// where the system cannot reach that name exactly; the other stays.
TEST_F(CaseTwinsE2e, ShredActsOnExactlyTheNameTyped) {
  for (const std::string typed : {"a.txt.", "b.txt "}) {
    SCOPED_TRACE("'" + typed + "'");
    const std::string plain = typed.substr(0, typed.size() - 1);
    const fs::path other = MakeFile(plain, "never named");
    const fs::path named = MakeFile(typed, "named");

    const RunResult result = RunCompanion({"shred", Spell(named)});

    EXPECT_EQ(Contents(other), "never named");
    if (result.exitCode == 0) {
      EXPECT_FALSE(fs::exists(named));
      EXPECT_TRUE(result.output.ends_with("shredded " + Spell(named) + "\n")) << result.output;
    } else {
      EXPECT_EQ(backend_.Name(), "wine") << result.errorReport.value_or("");
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(Contents(named), "named");
      EXPECT_EQ(result.errorReport, "vardlectl: shred: " + Spell(named) +
                                        ": a name ending in a dot or a space cannot be reached "
                                        "exactly here (left as it is)\n");
    }
  }
}

}  // namespace
}  // namespace vardle::e2e
