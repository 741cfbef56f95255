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

class ShredE2e : public E2eTest {
 protected:
  enum class Output { File, Terminal };

  // Runs vardlectl from `folder` with its standard output on a raw
  // pseudo-terminal or in a file; standard error always goes to a file.
  RunResult RunFrom(const fs::path& folder, const std::vector<std::string>& arguments,
                    Output output) {
    CommandLine command = backend_.CompanionCommandLine(sandbox_, arguments);
    std::vector<std::string> argv = {command.program.string()};
    argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argvPointers = NullTerminated(argv);
    std::vector<char*> environment = NullTerminated(command.environment);
    const std::string outFile = (sandbox_.BackendFolder() / "own-stdout.txt").string();
    const std::string errFile = (sandbox_.BackendFolder() / "own-stderr.txt").string();
    const std::string where = folder.string();

    int terminal = -1;
    termios raw{};
    cfmakeraw(&raw);  // the bytes as written: no "\n" turned into "\r\n"
    const pid_t pid =
        output == Output::Terminal ? forkpty(&terminal, nullptr, &raw, nullptr) : fork();
    if (pid < 0) throw std::runtime_error("cannot start vardlectl");
    if (pid == 0) {  // only async-signal-safe calls until the exec
      const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
      if (output == Output::File) {
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(in, STDIN_FILENO) < 0) {
          _exit(126);
        }
      }
      if (chdir(where.c_str()) != 0) _exit(126);
      execve(argvPointers[0], argvPointers.data(), environment.data());
      _exit(127);
    }
    RunResult result;
    if (output == Output::Terminal) result.output = ReadUntilClosed(terminal, pid);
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
  static std::string ReadUntilClosed(int terminal, pid_t pid) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{terminal, POLLIN, 0};
      if (poll(&ready, 1, 1000) <= 0) continue;
      char buffer[4096];
      const ssize_t got = read(terminal, buffer, sizeof buffer);
      if (got <= 0) return bytes;
      bytes.append(buffer, static_cast<std::size_t>(got));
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
  shown.erase(0, std::min(shown.find("pass 0 of 3 "), shown.find("\rpass 0 of 3 ")));
  EXPECT_TRUE(shown.starts_with("pass 0 of 3 ") || shown.starts_with("\rpass 0 of 3 "))
      << Visible(shown);
  for (const char* status : {"\rpass 1 of 3 ", "\rpass 2 of 3 ", "\rpass 3 of 3  100%"}) {
    EXPECT_NE(shown.find(status), std::string::npos) << Visible(status) << " in " << Visible(shown);
  }
  EXPECT_NE(shown.find("\x1b[K"), std::string::npos) << Visible(shown);
  EXPECT_NE(shown.find("\r\x1b[Kshredded " + Spell(file) + "\n"), std::string::npos)
      << Visible(shown);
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
