// "vardlectl preview" and "vardlectl settings" from the outside: the preview's
// list, side by side with what "vardle /RUN" (or "/DELETESWAP") then does,
// the preview changing nothing at all, the settings shown as installed, and
// the usage errors.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "harness.h"

namespace vardle::e2e {
namespace {

// One file line of the preview: "  <what> [<label>]: <path>".
struct Listed {
  std::string what;
  std::string label;  // the log's label without ": ", or "no log line"
  std::string path;
  // Set from the start of `what`: the run logs nothing for these files, so they are checked on
  // disk instead.
  bool cookie = false;
};

// Splits at LF and drops one CR before it, so "a\r\nb\n" gives "a" and "b". The final break adds
// no empty line, which Summary relies on, and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<Listed> ListedFiles(const std::string& output) {
  std::vector<Listed> files;
  bool inFiles = false;
  for (const std::string& line : Lines(output)) {
    // Indented lines count as files once this heading has been seen; the settings and store
    // folders above it are indented the same way.
    if (line.starts_with("Files, ")) {
      inFiles = true;
    } else if (inFiles && line.starts_with("  ")) {
      // The first "]: " ends the label, as a path may hold the same characters; the label then
      // starts at the nearest " [" before it. "  would be deleted [Deleted File]: /a" gives "would
      // be deleted", "Deleted File" and "/a".
      const std::size_t end = line.find("]: ");
      const std::size_t open = line.rfind(" [", end);
      EXPECT_NE(end, std::string::npos) << line;
      if (end == std::string::npos || open == std::string::npos) continue;
      Listed file{line.substr(2, open - 2), line.substr(open + 2, end - open - 2),
                  line.substr(end + 3), false};
      file.cookie = file.what.starts_with("cookie text file, ");
      files.push_back(file);
    }
  }
  return files;
}

// Whether `text` holds the line `line` (Windows writes CR LF).
bool HasLine(const std::string& text, const std::string& line) {
  const std::vector<std::string> lines = Lines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The last line of the output.
std::string Summary(const std::string& output) {
  const std::vector<std::string> lines = Lines(output);
  return lines.empty() ? std::string() : lines.back();
}

// Everything a run could change below a folder: names, kinds, sizes, modes,
// contents, link targets.
std::map<std::string, std::string> Snapshot(const fs::path& root, const fs::path& skip) {
  // Keyed by full path, so a file added, removed or renamed shows as well as a changed one. Times
  // are not recorded: a file merely touched compares equal.
  std::map<std::string, std::string> state;
  for (auto entry = fs::recursive_directory_iterator(root);
       entry != fs::recursive_directory_iterator(); ++entry) {
    if (entry->path() == skip) {
      // Keeps the iterator out of the skipped folder; it has to come before the increment that
      // would descend into it.
      entry.disable_recursion_pending();
      continue;
    }
    // symlink_status describes the link itself: a link is recorded by its target's path, and a
    // dangling one is no error.
    const fs::file_status status = fs::symlink_status(entry->path());
    std::string facts = std::to_string(static_cast<int>(status.type())) + " " +
                        std::to_string(static_cast<unsigned>(status.permissions()));
    if (fs::is_symlink(status)) {
      facts += " -> " + fs::read_symlink(entry->path()).string();
    } else if (fs::is_regular_file(status)) {
      // Regular files alone are opened: opening a FIFO for reading, and one test puts a FIFO into
      // a store, would block without a writer.
      std::ifstream in(entry->path(), std::ios::binary);
      facts += " " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    state[entry->path().string()] = facts;
  }
  return state;
}

// chattr on `path` (a file or folder): sets or clears `flag`. False where
// the file system or the user cannot.
bool SetFileFlag(const fs::path& path, int flag, bool on) {
  // O_NONBLOCK keeps the open from waiting on a FIFO. Read access is enough for the flag requests,
  // and it works for a folder too.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // Reads the flags first so that changing one keeps the others. If the read fails, the && below
  // skips the write, and a zeroed value does not replace the real flags.
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | flag : flags & ~flag;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// Clears what it set when it goes, so that the sandbox can be removed.
class FileFlag {
 public:
  // Setting may fail without an error here; a test asks Set() before it expects the flag to have
  // an effect.
  FileFlag(fs::path path, int flag) : path_(std::move(path)), flag_(flag) {
    set_ = SetFileFlag(path_, flag_, true);
  }
  ~FileFlag() {
    // An immutable or append-only flag left behind would stop the removal of the file, or of what
    // its folder holds.
    if (set_) SetFileFlag(path_, flag_, false);
  }
  // A copy would clear the flag when it goes, while the original still relies on it.
  FileFlag(const FileFlag&) = delete;
  FileFlag& operator=(const FileFlag&) = delete;
  bool Set() const { return set_; }

 private:
  fs::path path_;
  int flag_;
  bool set_ = false;
};

class PreviewE2e : public E2eTest {
 protected:
  // Gives each store a folder but selects none: the tests call Select for the stores they want
  // cleaned.
  void PointAllStores() {
    PointStoreAt(Store::Cache, MakeFolder("Cache"));
    PointStoreAt(Store::Cookies, MakeFolder("Cookies"));
    PointStoreAt(Store::History, MakeFolder("History"));
  }

  // Previews (which must change nothing and write no log), then runs with
  // the same arguments; the preview's files are the run's log lines, label
  // and path in order, and its cookie text files go exactly as it said.
  std::vector<Listed> PreviewThenRun(bool swap = false) {
    // The whole sandbox is compared apart from the backend's own folder, so changes in there go
    // unnoticed.
    const auto before = Snapshot(sandbox_.Root(), sandbox_.BackendFolder());
    const RunResult preview = RunCompanion(swap ? std::vector<std::string>{"preview", "--swap"}
                                                : std::vector<std::string>{"preview"});
    EXPECT_EQ(preview.exitCode, 0) << preview.errorReport.value_or("");
    EXPECT_EQ(Snapshot(sandbox_.Root(), sandbox_.BackendFolder()), before);
    // Also fails on a log left by an earlier run, so a test that calls this twice removes the log
    // in between.
    EXPECT_FALSE(fs::exists(LogPath()));
    output = preview.output;

    const std::vector<Listed> listed = ListedFiles(preview.output);
    EXPECT_EQ(Run({swap ? "/DELETESWAP" : "/RUN"}).exitCode, 0);
    const RunLogContent log = ReadLog();
    std::vector<std::string> logged;
    for (const std::string& line : log.lines) {
      for (const char* label : {kInUse, kDeleted, kCannotDelete}) {
        // Cuts off what precedes the label in the log line, leaving the label and path in the form
        // `foreseen` is built in below.
        if (const std::size_t at = line.find(label); at != std::string::npos) {
          logged.push_back(line.substr(at));
        }
      }
    }
    std::vector<std::string> foreseen;
    for (const Listed& file : listed) {
      if (!file.cookie) {
        foreseen.push_back(file.label + ": " + file.path);
      } else {
        // "would be deleted" and a removed link count as gone; "then not deleted: ..." neither
        // ends in "deleted" nor holds "removed", so that file must still exist.
        const bool gone =
            file.what.ends_with("deleted") || file.what.find("removed") != std::string::npos;
        EXPECT_EQ(fs::exists(PathOfSpelled(file.path)), !gone) << file.what << ": " << file.path;
      }
    }
    // Compares order and number as well: a file the run logs twice, or in another place, fails.
    EXPECT_EQ(logged, foreseen) << preview.output << "\n" << log.bytes;
    return listed;
  }

  // A path the preview spelled, back as a native path of the sandbox.
  fs::path PathOfSpelled(const std::string& spelled) const {
    // Spells each path in the sandbox as the preview does and compares, which spares a reverse
    // conversion.
    for (const auto& entry : fs::recursive_directory_iterator(sandbox_.Root())) {
      if (Spell(entry.path()) == spelled) return entry.path();
    }
    // A deleted file is no longer found by the walk. Its spelling is returned as it stands, and
    // the caller's fs::exists is then false, as expected of a file that is gone.
    return fs::path(spelled);
  }

  std::vector<std::string> Labels(const std::vector<Listed>& listed) const {
    std::vector<std::string> labels;
    for (const Listed& file : listed) labels.push_back(file.label);
    return labels;
  }

  std::string output;
};

TEST_F(PreviewE2e, SeveralStoresNestedFilesCookiesAndAFileHeldOpen) {
  PointAllStores();
  SetMethod(2);
  Select(Store::Cache);
  Select(Store::Cookies);
  Select(Store::History);
  MakeFile("Cache/index.dat");
  MakeFile("Cache/Content.IE5/A1/index.dat");
  MakeFile("Cookies/index.dat");
  const fs::path cookie = MakeFile("Cookies/user@example.txt");
  const fs::path held = MakeFile("History/History.IE5/index.dat");
  // Held until the test ends, so both the preview and the run meet the file in use.
  const auto holder = HoldOpen(held);

  const std::vector<Listed> listed = PreviewThenRun();

  ASSERT_EQ(listed.size(), 5u) << output;
  EXPECT_TRUE(listed[0].cookie);
  EXPECT_EQ(listed[0].path, Spell(cookie));
  EXPECT_EQ(listed[0].label, "no log line");
  // The cookie text file comes first, then the index.dat files store by store: two in Cache, one
  // in Cookies, and the held one in History. That makes the four deleted and one left alone of the
  // summary.
  EXPECT_EQ(Labels(listed), (std::vector<std::string>{"no log line", "Deleted File", "Deleted File",
                                                      "Deleted File", "File in Use"}));
  EXPECT_EQ(listed[1].what, "would be wiped by 3 passes and deleted");
  EXPECT_EQ(listed[4].what, "would be left alone: in use");
  EXPECT_TRUE(HasLine(output, "  method: 2 (Triple Pass)")) << output;
  EXPECT_TRUE(HasLine(output, "  cache (special folder): " + Spell(Path("Cache")))) << output;
  // Each store folder opened is followed by the medium its files are wiped on.
  const std::size_t cacheLine = output.find("  cache (special folder): ");
  // Both searches start at the cache line: the first medium line must begin at the very break that
  // ends it, so nothing stands between the two.
  EXPECT_EQ(output.find("\n    medium: ", cacheLine), output.find('\n', cacheLine)) << output;
  EXPECT_EQ(Summary(output), "4 files would be deleted, 1 left alone, 0 refused.");
  EXPECT_TRUE(fs::exists(held));
}

TEST_F(PreviewE2e, ALinkIsRemovedItsTargetLeftAlone) {
  if (backend_.Name() != "native") GTEST_SKIP() << "builds a Linux link (Wine marks none)";
  PointAllStores();
  SetMethod(1);
  Select(Store::Cache);
  const fs::path target = MakeFile("elsewhere/target");
  // The link bears the name the store is searched for, while its target, under another name
  // outside the store, must not be reached through it.
  fs::create_symlink(target, MakeFolder("Cache/link") / "index.dat");
  MakeFile("Cache/plain/index.dat");

  const std::vector<Listed> listed = PreviewThenRun();

  std::map<std::string, std::string> whatOf;
  // Keyed by path, so the checks do not depend on which folder the search meets first. A path
  // missing from the list yields an empty text below and fails the comparison.
  for (const Listed& file : listed) whatOf[file.path] = file.what;
  EXPECT_EQ(whatOf[Spell(Path("Cache/link/index.dat"))],
            "a link: would be removed, its target left alone");
  EXPECT_EQ(whatOf[Spell(Path("Cache/plain/index.dat"))], "would be wiped by 1 pass and deleted");
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(PreviewE2e, AHardLinkIsRefusedUnlessEmpty) {
  PointAllStores();
  SetMethod(1);
  Select(Store::Cache);
  const fs::path hardTarget = MakeFile("elsewhere/hard");
  const fs::path emptyTarget = MakeFile("elsewhere/empty", "");
  // Both names share one content: wiping through the one in the store would destroy the file
  // elsewhere. The empty file has nothing to wipe, and deleting one name leaves the other.
  fs::create_hard_link(hardTarget, MakeFolder("Cache/hard") / "index.dat");
  fs::create_hard_link(emptyTarget, MakeFolder("Cache/empty") / "index.dat");

  const std::vector<Listed> listed = PreviewThenRun();

  std::map<std::string, std::string> whatOf;
  for (const Listed& file : listed) whatOf[file.path] = file.what;
  EXPECT_EQ(whatOf[Spell(Path("Cache/hard/index.dat"))],
            "would be refused: a file with other names (hard links)");
  EXPECT_EQ(whatOf[Spell(Path("Cache/empty/index.dat"))], "would be deleted");
  // The text MakeFile writes by default, so the refused file was not overwritten.
  EXPECT_EQ(Contents(hardTarget), "browsing trace");
  EXPECT_TRUE(fs::exists(emptyTarget));
}

// Each refusal with its own reason, and "Cannot Delete" wherever the run
// logs it: chattr +i or +a on the file stops the wipe, on its folder the
// delete (the file is wiped all the same).
TEST_F(PreviewE2e, EachRefusalIsForetoldWithItsReason) {
  if (backend_.Name() != "native") GTEST_SKIP() << "builds Linux file system objects";
  PointAllStores();
  SetMethod(1);
  Select(Store::Cache);
  const fs::path fifo = MakeFolder("Cache/fifo") / "index.dat";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto held = HoldOpen(MakeFile("Cache/held/index.dat"));
  struct Flagged {
    const char* folder;
    bool onFolder;
    int flag;
    const char* what;
  };
  const std::vector<Flagged> flagged = {
      {"immutable", false, FS_IMMUTABLE_FL, "would be refused: immutable or append-only"},
      {"append-only", false, FS_APPEND_FL, "would be refused: immutable or append-only"},
      {"immutable-folder", true, FS_IMMUTABLE_FL,
       "would be wiped by 1 pass, then not deleted: immutable or append-only"},
      {"append-only-folder", true, FS_APPEND_FL,
       "would be wiped by 1 pass, then not deleted: immutable or append-only"},
  };
  // FileFlag cannot be copied or moved, hence the pointers. They live to the end of the test, so
  // the flags still hold during the run.
  std::vector<std::unique_ptr<FileFlag>> flags;
  std::map<std::string, std::string> expected = {
      {Spell(fifo), "would be left alone: not a regular file"},
      {Spell(Path("Cache/held/index.dat")), "would be left alone: in use"},
  };
  for (const Flagged& f : flagged) {
    // The file is made first: once flagged, an immutable folder would refuse it.
    const fs::path file = MakeFile(std::string("Cache/") + f.folder + "/index.dat");
    flags.push_back(std::make_unique<FileFlag>(f.onFolder ? file.parent_path() : file, f.flag));
    // Where the flag did not take, the file is an ordinary one, so nothing is expected of it and
    // the filter below drops it.
    if (flags.back()->Set()) expected[Spell(file)] = f.what;
  }

  const std::vector<Listed> listed = PreviewThenRun();

  std::map<std::string, std::string> whatOf;
  for (const Listed& file : listed) {
    if (expected.contains(file.path)) whatOf[file.path] = file.what;
  }
  EXPECT_EQ(whatOf, expected) << output;
  // Two entries mean just the FIFO and the held file: none of the flags took. Those two have been
  // checked by now; the skip reports that the flag cases were not.
  if (expected.size() == 2) GTEST_SKIP() << "chattr +i/+a is not supported here";
}

// A name's control characters are written as the log writes them (\xHH):
// one line per file, nothing for a terminal to act on.
TEST_F(PreviewE2e, ControlCharactersInNamesAreEscapedAsTheLogEscapesThem) {
  if (backend_.Name() != "native") GTEST_SKIP() << "a Windows name holds no control character";
  PointAllStores();
  SetMethod(1);
  Select(Store::Cache);
  Select(Store::Cookies);
  MakeFile("Cookies/index.dat");
  // ESC [2K erases a terminal line and CR returns to its start; printed raw, the rest of the name
  // would pass for a line of the list.
  MakeFile("Cookies/x\x1b[2K\r  would be deleted [Deleted File]: forged.txt");
  MakeFile("Cache/\x1b]0;title\x07\x1b[31m\nred/index.dat");

  const std::vector<Listed> listed = PreviewThenRun();

  ASSERT_EQ(listed.size(), 3u) << output;
  EXPECT_TRUE(std::ranges::none_of(output, [](char c) {
    // Bytes from 0x80 up belong to UTF-8 text; without the cast they would be negative where char
    // is signed and count as control characters.
    return c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == '\x7f');
  }));
  EXPECT_EQ(listed[0].path, Spell(Path("Cookies")) +
                                "/x\\x1B[2K\\x0D  would be deleted [Deleted "
                                "File]: forged.txt");
  EXPECT_EQ(listed[1].path,
            Spell(Path("Cache")) + "/\\x1B]0;title\\x07\\x1B[31m\\x0Ared/index.dat");
}

TEST_F(PreviewE2e, AStoreOffIsLeftOutAndNothingFoundSaysWhy) {
  PointAllStores();
  SetMethod(1);
  // Stored as 0, which is off; Cookies is not selected in this first round either.
  Select(Store::Cache, 0);
  Select(Store::History);
  const fs::path cacheFile = MakeFile("Cache/index.dat");
  MakeFile("History/index.dat");
  EXPECT_EQ(PreviewThenRun().size(), 1u) << output;
  EXPECT_TRUE(fs::exists(cacheFile));
  EXPECT_TRUE(HasLine(output, "  cache: off")) << output;

  // Nothing left to find: the cookie text files stay as well.
  Select(Store::Cookies);
  // No index.dat stands beside it, History's was deleted in the first round and Cache is off, so
  // the list is empty.
  const fs::path cookie = MakeFile("Cookies/user@example.txt");
  fs::remove(LogPath());
  EXPECT_TRUE(PreviewThenRun().empty()) << output;
  EXPECT_TRUE(fs::exists(cookie));
  EXPECT_EQ(Summary(output),
            "Nothing would be done: no \"index.dat\" was found in the selected store folders, so "
            "the cookie text files are left alone too.");
}

TEST_F(PreviewE2e, NothingToDoSaysWhy) {
  MakeFile("Cache/index.dat");
  PointStoreAt(Store::Cache, Path("Cache"));
  PointStoreAt(Store::History, Path("no such folder"));
  EXPECT_TRUE(PreviewThenRun().empty());
  EXPECT_EQ(Summary(output), "Nothing would be done: no store is selected.");

  // The folders are as before; with a store selected, the reason changes from the missing
  // selection to the missing folder.
  Select(Store::History);
  fs::remove(LogPath());
  EXPECT_TRUE(PreviewThenRun().empty());
  EXPECT_EQ(Summary(output), "Nothing would be done: no selected store folder was found.");
  EXPECT_TRUE(HasLine(output, "  history: not found")) << output;
}

TEST_F(PreviewE2e, TheShellFoldersFallbackIsNamedAsTheSource) {
  if (backend_.HasDefaultSpecialFolders()) GTEST_SKIP() << "the special folders always resolve";
  OmitUserShellFolders();
  const fs::path history = MakeFolder("Old/History");
  // With "User Shell Folders" left out, the fallback key is the one place that names the folder.
  SetShellFolder(TextValue("History", Spell(history)));
  Select(Store::History);
  MakeFile("Old/History/History.IE5/index.dat");

  EXPECT_EQ(Labels(PreviewThenRun()), std::vector<std::string>{"Deleted File"});
  EXPECT_TRUE(HasLine(output, "  history (\"Shell Folders\" fallback): " + Spell(history)))
      << output;
  EXPECT_TRUE(HasLine(output, "  cache: not found")) << output;
}

TEST_F(PreviewE2e, SwapPreviewIsWhatDeleteSwapDoes) {
  SetMethod(1);
  const fs::path swap = WindowsFolder() / "WIN386.SWP";
  fs::create_directories(WindowsFolder());
  // The unnamed stream closes at the end of the statement, so the bytes are written before the
  // preview looks.
  std::ofstream(swap, std::ios::binary) << std::string(100000, 's');

  std::vector<Listed> listed = PreviewThenRun(/*swap=*/true);
  ASSERT_EQ(listed.size(), 1u) << output;
  EXPECT_TRUE(HasLine(output, "Windows folder: " + Spell(WindowsFolder()))) << output;
  EXPECT_EQ(listed[0].path, Spell(swap));
  EXPECT_EQ(listed[0].label, "Deleted File");
  EXPECT_FALSE(fs::exists(swap));

  // Gone now: left alone, as the run logs it.
  fs::remove(LogPath());
  listed = PreviewThenRun(/*swap=*/true);
  // A missing swap file still gets its line, unlike a store without an index.dat, because the run
  // logs one for it.
  ASSERT_EQ(listed.size(), 1u) << output;
  EXPECT_EQ(listed[0].label, "File in Use");
}

TEST_F(PreviewE2e, SettingsShowWhatWasInstalled) {
  PointStoreAt(Store::Cache, MakeFolder("Cache"));
  PointStoreAt(Store::History, MakeFolder("History"));
  SetMethod(9);
  Select(Store::Cache);
  Select(Store::Cookies, 0);
  Select(Store::History);
  SetTrosset(DwordValue("CleanBrowserCookies", 1));
  SetTrosset(DwordValue("CleanBrowserSessions", 0));

  const RunResult shown = RunCompanion({"settings"});

  EXPECT_EQ(shown.exitCode, 0) << shown.errorReport.value_or("");
  const std::vector<std::string> lines = Lines(shown.output);
  // The heading, then the 13 lines compared below: the method, eight switches and four lines on
  // the store folders.
  ASSERT_EQ(lines.size(), 14u) << shown.output;
  const std::string place = backend_.Name() == "native"
                                ? (sandbox_.BackendFolder() / "user.reg").string()
                                : "HKEY_CURRENT_USER\\Software\\Kelvane\\Trosset";
  EXPECT_EQ(lines[0], "Settings, from " + place + ":");
  const std::vector<std::string> rest(lines.begin() + 1, lines.end());
  // verify, browser-cache and browser-history were not set and show as off, like the switches
  // stored as 0.
  EXPECT_EQ(rest, (std::vector<std::string>{
                      "  method: 9 (Peter Gutmann (35 passes))",
                      "  cache: on",
                      "  cookies: off",
                      "  history: on",
                      "  verify: off",
                      "  browser-cache: off",
                      "  browser-cookies: on",
                      "  browser-history: off",
                      "  browser-sessions: off",
                      "Store folders:",
                      "  cache (special folder): " + Spell(Path("Cache")),
                      "  cookies: not found",
                      "  history (special folder): " + Spell(Path("History")),
                  }));
  EXPECT_FALSE(fs::exists(LogPath()));
}

TEST_F(PreviewE2e, SettingsThatCannotBeReadFailNamingTheFile) {
  if (backend_.Name() != "native") GTEST_SKIP() << "a settings file is the POSIX registry";
  const fs::path settings = sandbox_.BackendFolder() / "user.reg";
  PointAllStores();
  const fs::path store = MakeFile("Cache/index.dat");
  for (const char* command : {"preview", "settings"}) {
    SCOPED_TRACE(command);
    // Text the command has to turn down: it must stop there with exit 1 and not go on with default
    // settings.
    std::ofstream(settings, std::ios::binary | std::ios::trunc) << "SecureDeleteAlgorithm=3\n";
    const RunResult result = backend_.RunCompanion(sandbox_, {command});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(result.errorReport.value_or("").starts_with(std::string("vardlectl: ") + command +
                                                            ": " + settings.string() + ": "))
        << result.errorReport.value_or("");
  }
  EXPECT_TRUE(fs::exists(store));
  EXPECT_FALSE(fs::exists(LogPath()));
}

TEST_F(PreviewE2e, UsageErrorsNameTheArgumentAndHelpGoesToStandardOutput) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string error;  // the first line on standard error; empty: none
  };
  const std::vector<Case> cases = {
      {{"preview", "--bogus"}, 2, "vardlectl: preview: unknown option '--bogus'"},
      {{"preview", "extra"}, 2, "vardlectl: preview: unexpected argument 'extra'"},
      {{"settings", "frob"}, 2, "vardlectl: settings: unknown subcommand 'frob'"},
      {{"settings", "--bogus"}, 2, "vardlectl: settings: unknown option '--bogus'"},
      {{"preview", "--help"}, 0, ""},
      {{"settings", "--help"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    const RunResult result = RunCompanion(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    const std::vector<std::string> errors = Lines(result.errorReport.value_or(""));
    if (c.error.empty()) {
      EXPECT_TRUE(errors.empty()) << result.errorReport.value_or("");
      EXPECT_TRUE(result.output.starts_with("Usage: vardlectl " + c.arguments[0])) << result.output;
    } else {
      // Stops the test before errors[0] is read from an empty list. For help the list has to be
      // empty, as Lines gives no entry for an empty text.
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors[0], c.error);
      EXPECT_EQ(result.output, "");
    }
  }
}

}  // namespace
}  // namespace vardle::e2e
