// "vardlectl shred": files named on the command line are wiped and deleted,
// links removed and never followed, folders and files in use left alone,
// and the progress shown as a redrawn status line on a terminal and as one
// plain line per pass elsewhere.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "harness.h"

namespace vardle::e2e {
namespace {

// "\x1b" and "\r" spelled out, for messages about output that holds them.
std::string Visible(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\x1b') {
      shown += "\\e";
    } else {
      shown += c;
    }
  }
  return shown;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<char*> NullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The lines a terminal would show for `output`: each "\r" starts the line
// over, so the texts between them are what was drawn, in order.
std::vector<std::string> Redraws(const std::string& output) {
  std::vector<std::string> drawn;
  std::size_t start = 0;
  while (start <= output.size()) {
    const std::size_t end = std::min(output.find_first_of("\r\n", start), output.size());
    std::string text = output.substr(start, end - start);
    text = std::regex_replace(text, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
    if (!text.empty()) drawn.push_back(text);
    start = end + 1;
  }
  return drawn;
}

// Columns a UTF-8 text takes, one per character (the names here are ASCII).
std::size_t Width(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

class ShredE2e : public E2eTest {
 protected:
  enum class Output { File, Terminal, Full, Closed };

  // Watches the terminal's output as it comes; may signal the process.
  using Watch = std::function<void(pid_t pid, const std::string& soFar)>;

  // Runs vardlectl from `folder` with its standard output on a raw
  // pseudo-terminal (of `columns` columns; 0: size unknown), in a file, on
  // /dev/full or closed; standard error always goes to a file. `wrapper` (a
  // command that ends by running what follows it) goes first.
  RunResult RunFrom(const fs::path& folder, const std::vector<std::string>& arguments,
                    Output output, unsigned short columns = 0, const Watch& watch = {},
                    const std::vector<std::string>& wrapper = {}) {
    CommandLine command = backend_.CompanionCommandLine(sandbox_, arguments);
    std::vector<std::string> argv = wrapper;
    argv.push_back(command.program.string());
    argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argvPointers = NullTerminated(argv);
    std::vector<char*> environment = NullTerminated(command.environment);
    const std::string outFile = (sandbox_.BackendFolder() / "own-stdout.txt").string();
    const std::string errFile = (sandbox_.BackendFolder() / "own-stderr.txt").string();
    const std::string where = folder.string();

    int terminal = -1;
    termios raw{};
    cfmakeraw(&raw);  // the bytes as written: no "\n" turned into "\r\n"
    winsize size{24, columns, 0, 0};
    const pid_t pid = output == Output::Terminal
                          ? forkpty(&terminal, nullptr, &raw, columns > 0 ? &size : nullptr)
                          : fork();
    if (pid < 0) throw std::runtime_error("cannot start vardlectl");
    if (pid == 0) {  // only async-signal-safe calls until the exec
      const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
      if (output != Output::Terminal) {
        const int out = output == Output::Full
                            ? open("/dev/full", O_WRONLY)
                            : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(in, STDIN_FILENO) < 0) {
          _exit(126);
        }
        if (output == Output::Closed) close(STDOUT_FILENO);
      }
      if (chdir(where.c_str()) != 0) _exit(126);
      execve(argvPointers[0], argvPointers.data(), environment.data());
      _exit(127);
    }
    RunResult result;
    if (output == Output::Terminal) result.output = ReadUntilClosed(terminal, pid, watch);
    result.exitCode = WaitForExitWithin(pid, std::chrono::seconds(120));
    if (terminal >= 0) close(terminal);
    if (output == Output::File) result.output = Contents(outFile);
    result.errorReport = Contents(errFile);
    return result;
  }

  RunResult Shred(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"shred"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunCompanion(command);
  }

 private:
  // The terminal's bytes until the last process holding it ends (reading
  // then fails with EIO), for at most two minutes.
  static std::string ReadUntilClosed(int terminal, pid_t pid, const Watch& watch) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{terminal, POLLIN, 0};
      if (poll(&ready, 1, 1000) <= 0) continue;
      char buffer[4096];
      const ssize_t got = read(terminal, buffer, sizeof buffer);
      if (got <= 0) return bytes;
      bytes.append(buffer, static_cast<std::size_t>(got));
      if (watch) watch(pid, bytes);
    }
    kill(pid, SIGKILL);
    return bytes;
  }
};

// The default method (3), 0, 1 and 2 with the renames: the file is gone,
// nothing else appears in its folder, and the result names it as typed (a
// name outside any code page included).
TEST_F(ShredE2e, RemovesTheFileByDefaultWithoutWipingAndWithRenames) {
  struct Case {
    std::vector<std::string> options;
    std::string name;
  };
  const std::vector<Case> cases = {{{}, "secret.dat"},
                                   {{"-m", "0"}, "secret.dat"},
                                   {{"-m1"}, "\u540d\u524d \u043a\u043b\u044e\u0447.dat"},
                                   {{"--rename", "--method", "2"}, "secret.dat"}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = "case" + std::to_string(++n);
    SCOPED_TRACE(folder);
    const fs::path file = MakeFile(folder + "/" + c.name, std::string(100'000, 'x'));
    std::vector<std::string> arguments = c.options;
    arguments.push_back(Spell(file));

    const RunResult result = Shred(arguments);

    EXPECT_EQ(result.exitCode, 0) << result.errorReport.value_or("");
    EXPECT_EQ(result.errorReport, "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    EXPECT_TRUE(fs::is_empty(Path(folder)));
    ASSERT_FALSE(Lines(result.output).empty());
    EXPECT_EQ(Lines(result.output).back(), "shredded " + Spell(file));
  }
}

TEST_F(ShredE2e, GoesOnPastAFailingFileAndExitsOne) {
  const fs::path first = MakeFile("first.dat");
  const fs::path last = MakeFile("last.dat");
  const fs::path missing = Path("missing.dat");

  const RunResult result = Shred({"-q", Spell(first), Spell(missing), Spell(last)});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(last));
  EXPECT_EQ(result.output, "");  // -q: errors only
  EXPECT_EQ(result.errorReport, "vardlectl: shred: " + Spell(missing) + ": no such file\n");
}

TEST_F(ShredE2e, RefusesAFolderAndLeavesItAsItIs) {
  const fs::path inside = MakeFile("Folder/inside.dat", "keep");

  const RunResult result = Shred({Spell(Path("Folder"))});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(Contents(inside), "keep");
  EXPECT_NE(result.errorReport->find(Spell(Path("Folder")) + ": is a folder"), std::string::npos)
      << *result.errorReport;
  EXPECT_EQ(result.output, "");
}

// A FIFO (or a device) is refused and left as it is.
TEST_F(ShredE2e, RefusesWhatIsNotARegularFile) {
  const fs::path fifo = Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  const RunResult result = Shred({Spell(fifo)});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(fs::is_fifo(fifo));
  // Wine shows a FIFO as a plain file whose claim is refused: the reason
  // can only be told natively.
  if (backend_.Name() == "native") {
    EXPECT_NE(result.errorReport->find(Spell(fifo) + ": not a regular file"), std::string::npos)
        << *result.errorReport;
  }
}

// Natively the link itself goes. Wine cannot make a Windows link
// (CreateSymbolicLinkW makes nothing) and shows a Unix link as a reparse
// point the Win32 backend leaves alone: there the link stays. The target
// survives on both.
TEST_F(ShredE2e, RemovesALinkToAFileAndLeavesItsTarget) {
  const bool native = backend_.Name() == "native";
  const fs::path target = MakeFile("Elsewhere/precious.dat", "keep me");
  const fs::path link = MakeFolder("Here") / "link.dat";
  fs::create_symlink(target, link);

  const RunResult result = Shred({Spell(link)});

  EXPECT_EQ(Contents(target), "keep me");
  EXPECT_EQ(fs::is_symlink(link), !native);
  if (native) {
    EXPECT_EQ(result.exitCode, 0) << *result.errorReport;
    EXPECT_EQ(result.output, "removed the link " + Spell(link) + " (its target is left alone)\n");
  } else {
    EXPECT_EQ(result.exitCode, 1);
  }
}

TEST_F(ShredE2e, LeavesAFileAnotherProcessHoldsOpenAlone) {
  const fs::path held = MakeFile("held.dat", "in use");
  const auto holder = HoldOpen(held);

  const RunResult result = Shred({Spell(held)});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(Contents(held), "in use");
  EXPECT_EQ(result.errorReport,
            "vardlectl: shred: " + Spell(held) + ": in use by another process (left alone)\n");
}

// The reason told is the real one: "in use" only where a holder was seen.
// Run as user nobody on files of its own and of root's.
TEST_F(ShredE2e, TellsWhyAFileOfAnotherUserIsLeftAlone) {
  if (backend_.Name() != "native") GTEST_SKIP() << "Linux users";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  constexpr uid_t kNobody = 65534;
  const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups"};
  struct Case {
    const char* name;
    fs::perms mode;
    bool nobodysOwn;
    bool held;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"roots-readable.dat",
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
           fs::perms::others_read,
       false, false, "permission denied (left as it is)"},
      {"roots-writable.dat", fs::perms::all, false, false,
       "could not be checked (another user's file): left alone"},
      {"own-held.dat", fs::perms::owner_read | fs::perms::owner_write, true, true,
       "in use by another process (left alone)"},
  };
  const fs::path folder = MakeFolder("shared");
  fs::permissions(sandbox_.Root(), fs::perms::all);
  fs::permissions(folder, fs::perms::all);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = MakeFile("shared/" + std::string(c.name), "kept");
    fs::permissions(file, c.mode);
    if (c.nobodysOwn) {
      ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    }
    const auto holder = c.held ? HoldOpen(file) : nullptr;

    const RunResult result = RunFrom(folder, {"shred", Spell(file)}, Output::File, 0, {}, asNobody);

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errorReport, "vardlectl: shred: " + Spell(file) + ": " + c.reason + "\n");
    EXPECT_EQ(Contents(file), "kept");
  }
}

TEST_F(ShredE2e, NeverWritesThroughASecondNameOfAFile) {
  const fs::path original = MakeFile("original.dat", "shared data");
  const fs::path second = Path("second.dat");
  fs::create_hard_link(original, second);

  const RunResult result = Shred({Spell(second)});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(Contents(original), "shared data");
  EXPECT_NE(result.errorReport->find(Spell(second) + ": has other names"), std::string::npos)
      << *result.errorReport;
}

TEST_F(ShredE2e, TakesARelativeNameFromTheCurrentFolder) {
  const fs::path work = MakeFolder("work");
  const fs::path file = MakeFile("work/notes.txt");
  const fs::path namesake = MakeFile("notes.txt", "elsewhere");

  const RunResult result = RunFrom(work, {"shred", "notes.txt"}, Output::File);

  EXPECT_EQ(result.exitCode, 0) << *result.errorReport;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Contents(namesake), "elsewhere");
  EXPECT_EQ(Lines(result.output).back(), "shredded notes.txt");
}

// To a file: one plain line per pass, then the result; nothing that steers a
// terminal.
TEST_F(ShredE2e, ReportsEachPassOnALineOfItsOwnWhenNotOnATerminal) {
  const fs::path file = MakeFile("big.dat", std::string(1 << 20, 'x'));

  const RunResult result = RunFrom(Path(""), {"shred", Spell(file)}, Output::File);

  ASSERT_EQ(result.exitCode, 0) << *result.errorReport;
  EXPECT_EQ(result.output.find_first_of("\r\x1b"), std::string::npos) << Visible(result.output);
  const std::vector<std::string> lines = Lines(result.output);
  ASSERT_EQ(lines.size(), 9u) << result.output;
  EXPECT_TRUE(lines[0].starts_with(Spell(file) + ": ")) << lines[0];  // the medium verdict
  const std::vector<int> percents = {14, 29, 43, 57, 71, 86, 100};
  for (int pass = 1; pass <= 7; ++pass) {
    const std::regex expected(
        std::regex_replace(Spell(file), std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)") +
        ": pass " + std::to_string(pass) + " of 7 done \\(" + std::to_string(percents[pass - 1]) +
        "%\\), ([0-9]+\\.[0-9] |-- )MB/s, [0-9:-]+ left");
    EXPECT_TRUE(std::regex_match(lines[pass], expected)) << lines[pass];
  }
  EXPECT_EQ(lines.back(), "shredded " + Spell(file));
}

// On a terminal: a status line redrawn in place, ended by the result line.
TEST_F(ShredE2e, RedrawsAStatusLineOnATerminal) {
  // Windows: a console written wide, so the name shows whatever the code page.
  const fs::path file = MakeFile("big \u00e9\u540d.dat", std::string(1 << 20, 'x'));

  const RunResult result = RunFrom(Path(""), {"shred", "-m", "2", Spell(file)}, Output::Terminal);

  EXPECT_EQ(result.exitCode, 0) << *result.errorReport;
  EXPECT_FALSE(fs::exists(file));
  // Wine's console passes the text on to the terminal with the cursor hidden
  // while it draws, line ends as CR LF, and no CR where the cursor stands at
  // the line's start already.
  std::string shown =
      std::regex_replace(std::regex_replace(result.output, std::regex("\x1b\\[\\?25[lh]"), ""),
                         std::regex("\r\n"), "\n");
  // The medium verdict's line comes first, before the status line is drawn
  // (Wine's console may wrap it).
  EXPECT_TRUE(shown.starts_with(Spell(file) + ": ")) << Visible(shown);
  shown.erase(0, std::min(shown.find("pass 1 of 3 "), shown.find("\rpass 1 of 3 ")));
  EXPECT_TRUE(shown.starts_with("pass 1 of 3 ") || shown.starts_with("\rpass 1 of 3 "))
      << Visible(shown);
  for (const char* status :
       {"\rpass 1 of 3 ", "\rpass 2 of 3 ", "\rpass 3 of 3  1.0/1.0 MB  100%"}) {
    EXPECT_NE(shown.find(status), std::string::npos) << Visible(status) << " in " << Visible(shown);
  }
  EXPECT_NE(shown.find("\x1b[K"), std::string::npos) << Visible(shown);
  EXPECT_NE(shown.find("\r\x1b[Kshredded " + Spell(file) + "\n"), std::string::npos)
      << Visible(shown);
}

// On a narrow terminal the status line never wraps, whatever the path's
// length (a wrapped line would leave a stale copy at each redraw), and it
// moves within a pass: the bytes of the pass so far.
TEST_F(ShredE2e, TheStatusLineFitsANarrowTerminalAndMovesWithinAPass) {
  const std::string folder = "a folder with a long name/and another one below it/and a third";
  const fs::path file = MakeFile(folder + "/the file itself.dat", std::string(12 << 20, 'x'));
  constexpr unsigned short kColumns = 40;

  const RunResult result =
      RunFrom(Path(""), {"shred", "-m", "1", Spell(file)}, Output::Terminal, kColumns);

  EXPECT_EQ(result.exitCode, 0) << *result.errorReport;
  const std::vector<std::string> drawn = Redraws(result.output);
  bool movedWithinThePass = false;
  for (const std::string& line : drawn) {
    if (!line.starts_with("pass ")) continue;  // the result line may wrap: it stays
    EXPECT_LT(Width(line), kColumns) << line;
    if (line.starts_with("pass 1 of 1  ") && line.find("  0.0/") == std::string::npos &&
        line.find("100%") == std::string::npos) {
      movedWithinThePass = true;
    }
  }
  EXPECT_TRUE(movedWithinThePass) << Visible(result.output);
  EXPECT_FALSE(fs::exists(file));
}

// Ctrl-C (SIGINT; natively SIGTERM too) in the middle of a long wipe: the
// wipe stops after the write in flight, the file stays and is named, under
// the name --rename gave it, and the exit code is 130.
TEST_F(ShredE2e, AnInterruptStopsTheWipeAndTellsWhereTheFileWasLeft) {
  struct Case {
    int signal;
    bool rename;
  };
  std::vector<Case> cases = {{SIGINT, true}};
  if (backend_.Name() == "native") cases.push_back({SIGTERM, false});  // Wine: Ctrl-C only
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = "case" + std::to_string(++n);
    SCOPED_TRACE(folder);
    const fs::path file = MakeFile(folder + "/secret.dat", std::string(32 << 20, 'x'));
    const fs::path renamed = Path(folder + "/ZZZZZZ.ZZZ");
    std::vector<std::string> arguments = {"shred", "-m", "9", Spell(file), Spell(MakeFile("next"))};
    if (c.rename) arguments.insert(arguments.begin() + 1, "--rename");
    bool sent = false;
    const Watch interruptInPassTwo = [&](pid_t pid, const std::string& soFar) {
      if (!sent && soFar.find("pass 2 of 35") != std::string::npos) {
        sent = true;
        kill(pid, c.signal);
      }
    };

    const RunResult result =
        RunFrom(Path(""), arguments, Output::Terminal, 200, interruptInPassTwo);

    ASSERT_TRUE(sent) << Visible(result.output);
    EXPECT_EQ(result.exitCode, 130) << *result.errorReport;
    const fs::path left = c.rename ? renamed : file;
    ASSERT_TRUE(fs::exists(left)) << *result.errorReport;
    EXPECT_EQ(fs::exists(file), !c.rename);
    EXPECT_EQ(fs::file_size(left), std::uintmax_t{32} << 20);
    EXPECT_TRUE(fs::exists(Path("next"))) << "the next file is left alone";
    const std::regex told(
        "vardlectl: shred: .*secret\\.dat: interrupted in pass [0-9]+ of 35 \\([0-9.]+/33\\.6 MB "
        "of "
        "it written\\); the file is left, partly overwritten, under " +
        std::string(c.rename ? "the name .*ZZZZZZ\\.ZZZ \\(--rename\\)" : "its own name") + "\n");
    EXPECT_TRUE(std::regex_search(*result.errorReport, told)) << *result.errorReport;
    EXPECT_NE(result.errorReport->find("interrupted; " + Spell(Path("next"))), std::string::npos)
        << *result.errorReport;
  }
}

// A standard output that cannot be written (a full disk, closed) fails the
// command: a listing cut short is no success. Nothing meant for the user
// lands in a file the command opens.
TEST_F(ShredE2e, AStandardOutputThatCannotBeWrittenExitsOne) {
  const fs::path file = MakeFile("quiet.dat", std::string(10'000, 'x'));
  struct Case {
    Output output;
    std::vector<std::string> arguments;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {Output::Full, {"methods"}, 1},
      {Output::Closed, {"methods"}, 1},
      {Output::Full, {"shred", Spell(MakeFile("loud.dat", "x"))}, 1},
      {Output::Closed, {"shred", "-q", Spell(file)}, 0},  // nothing to write
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + (c.output == Output::Full ? " to /dev/full" : " closed"));
    const RunResult result = RunFrom(Path(""), c.arguments, c.output);
    EXPECT_EQ(result.exitCode, c.exitCode) << *result.errorReport;
    if (c.exitCode == 1) {
      EXPECT_NE(result.errorReport->find("standard output"), std::string::npos)
          << *result.errorReport;
    }
  }
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ShredE2e, UsageErrorsNameTheArgumentAndTouchNothing) {
  const fs::path file = MakeFile("victim.dat", "untouched");
  struct Case {
    std::vector<std::string> arguments;
    std::string named;
  };
  const std::vector<Case> cases = {
      {{"shred"}, "a FILE is missing"},           {{"shred", "-m", "11", Spell(file)}, "'11'"},
      {{"shred", "-m", "x", Spell(file)}, "'x'"}, {{"shred", "--method=-1", Spell(file)}, "'-1'"},
      {{"shred", Spell(file), "-m"}, "'-m'"},     {{"shred", "--bogus", Spell(file)}, "'--bogus'"},
      {{"scrub", Spell(file)}, "'scrub'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const RunResult result = RunCompanion(c.arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(result.errorReport->starts_with("vardlectl: ")) << *result.errorReport;
    EXPECT_NE(result.errorReport->find(c.named), std::string::npos) << *result.errorReport;
    EXPECT_EQ(Contents(file), "untouched");
  }
}

TEST_F(ShredE2e, HelpGoesToStandardOutput) {
  const RunResult result = RunCompanion({"shred", "--help"});

  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(result.output.starts_with("Usage: vardlectl shred ")) << result.output;
  EXPECT_EQ(result.errorReport, "");
}

}  // namespace
}  // namespace vardle::e2e
