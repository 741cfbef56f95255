// The POSIX settings writer on a real file system: what it refuses to
// replace, the modes of what it makes, and a settings file that changes
// between its reading and the rename (through the writer's hook, the one
// moment a real file system offers no way to reach).
#ifndef _WIN32

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/posix_internal.h"
#include "platform/reg_file.h"
#include "test_support.h"

namespace vardle::platform::posix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "Software\\Kelvane\\Trosset";
constexpr std::string_view kExport =
    "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Kelvane\\Trosset]\r\n"
    "\"SecureDeleteAlgorithm\"=dword:00000001\r\n";

void WriteText(const fs::path& path, std::string_view text) {
  test::WriteBytes(path, test::Bytes(text.begin(), text.end()));
}

std::string ReadText(const fs::path& path) {
  const test::Bytes bytes = test::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

mode_t ModeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

ino_t InodeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0);
  return status.st_ino;
}

// The text of the settings error the write throws; "" when it throws none.
std::string WriteError(const fs::path& file, const std::function<void()>& beforeRename = {}) {
  try {
    WriteSettingsDword(file.string(), kKey, "SecureDeleteAlgorithm", 7, beforeRename);
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::Settings);
    return error.what();
  }
  return "";
}

class SettingsWriterTest : public testing::Test {
 protected:
  fs::path Folder() const { return dir_.Path(); }
  fs::path File() const { return dir_.Path() / "user.reg"; }

  test::TempDir dir_;
};

// What must not be replaced is left as it is, with the reason named, and
// nothing is left beside it.
TEST_F(SettingsWriterTest, RefusesWhatItMustNotReplace) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> setUp;
    std::string_view reason;
  };
  const fs::path other = Folder() / "other.reg";
  const std::vector<Case> cases = {
      {"a symbolic link to an export",
       [&](const fs::path& file) {
         WriteText(other, kExport);
         fs::create_symlink(other, file);
       },
       "is a symbolic link"},
      {"a dangling symbolic link", [&](const fs::path& file) { fs::create_symlink("none", file); },
       "is a symbolic link"},
      {"a hard link",
       [&](const fs::path& file) {
         WriteText(other, kExport);
         fs::create_hard_link(other, file);
       },
       "has other names"},
      {"a FIFO", [](const fs::path& file) { ASSERT_TRUE(test::MakeFifo(file)); },
       "is not a regular file"},
      {"a folder", [](const fs::path& file) { fs::create_directory(file); },
       "is not a regular file"},
      {"no registry export",
       [](const fs::path& file) { WriteText(file, "[HKEY_CURRENT_USER]\r\n"); },
       "is not a registry export file"},
      {"a file over 64 MiB",
       [](const fs::path& file) {
         WriteText(file, kExport);
         fs::resize_file(file, 64 * 1024 * 1024 + 1);
       },
       "is larger than 64 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(File());
    fs::remove_all(other);
    c.setUp(File());
    const auto names = Names(Folder());
    const auto otherText = fs::exists(other) ? ReadText(other) : "";
    const std::string error = WriteError(File());
    EXPECT_TRUE(error.starts_with(File().string() + ": ")) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(Names(Folder()), names);
    if (fs::exists(other)) {
      EXPECT_EQ(ReadText(other), otherText);
    }
  }
}

// A missing file is made as REGEDIT4, 0600, in folders made 0700, whatever
// the umask; an existing one keeps its mode and gets a new inode (the
// rename), its other bytes as they were.
TEST_F(SettingsWriterTest, MakesWhatIsMissingAndKeepsTheModeOfWhatIsThere) {
  const mode_t oldMask = ::umask(0);
  const fs::path made = Folder() / "a" / "b" / "user.reg";
  EXPECT_EQ(WriteError(made), "");
  ::umask(oldMask);
  EXPECT_EQ(ReadText(made),
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Kelvane\\Trosset]\r\n"
            "\"SecureDeleteAlgorithm\"=dword:00000007\r\n");
  EXPECT_EQ(ModeOf(made), 0600u);
  EXPECT_EQ(ModeOf(Folder() / "a"), 0700u);
  EXPECT_EQ(ModeOf(Folder() / "a" / "b"), 0700u);
  EXPECT_EQ(Names(Folder() / "a" / "b"), std::set<std::string>{"user.reg"});

  WriteText(File(), std::string(kExport) + "; mine\r\n");
  fs::permissions(File(), static_cast<fs::perms>(0640));
  const ino_t before = InodeOf(File());
  EXPECT_EQ(WriteError(File()), "");
  EXPECT_EQ(ReadText(File()),
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Kelvane\\Trosset]\r\n"
            "\"SecureDeleteAlgorithm\"=dword:00000007\r\n; mine\r\n");
  EXPECT_EQ(ModeOf(File()), 0640u);
  EXPECT_NE(InodeOf(File()), before);
  EXPECT_EQ(Names(Folder()), (std::set<std::string>{"a", "user.reg"}));
}

// Someone else's file that stands under the name at the rename is never
// overwritten; the new file is removed again.
TEST_F(SettingsWriterTest, AFileChangedBeforeTheRenameIsLeftAlone) {
  const fs::path other = Folder() / "other.reg";
  const std::string theirs = "REGEDIT4\r\n; someone else's\r\n";
  struct Case {
    const char* what;
    bool fileThere;
    std::function<void()> meanwhile;
    std::string_view reason;
  };
  const std::vector<Case> cases = {
      {"replaced by a rename", true,
       [&] {
         WriteText(other, theirs);
         fs::rename(other, File());
       },
       "was changed by someone else meanwhile"},
      {"written in place", true, [&] { WriteText(File(), theirs); },
       "was changed by someone else meanwhile"},
      {"removed", true, [&] { fs::remove(File()); }, "was changed by someone else meanwhile"},
      {"made where there was none", false, [&] { WriteText(File(), theirs); }, "meanwhile"},
      {"a link put where there was none", false,
       [&] {
         WriteText(other, theirs);
         fs::create_symlink(other, File());
       },
       "meanwhile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(File());
    fs::remove_all(other);
    if (c.fileThere) WriteText(File(), kExport);
    const std::string error = WriteError(File(), c.meanwhile);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    if (fs::exists(File())) {
      EXPECT_EQ(ReadText(File()), theirs);
    }
    std::set<std::string> expected;
    for (const fs::path& name : {File(), other}) {
      if (fs::exists(fs::symlink_status(name))) expected.insert(name.filename().string());
    }
    EXPECT_EQ(Names(Folder()), expected) << "no temporary file left";
  }
}

// A failure once the new file is written (here: an error thrown from the
// hook) leaves the old file and nothing else.
TEST_F(SettingsWriterTest, NoTemporaryFileOutlivesAFailure) {
  WriteText(File(), kExport);
  EXPECT_THROW(WriteSettingsDword(File().string(), kKey, "SecureDeleteAlgorithm", 7,
                                  [] { throw std::runtime_error("interrupted"); }),
               std::runtime_error);
  EXPECT_EQ(ReadText(File()), kExport);
  EXPECT_EQ(Names(Folder()), std::set<std::string>{"user.reg"});
}

// `body` run as user and group `id` in a child process; its answer, or 126
// when the child cannot become that user.
int AsUser(uid_t id, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 ||
        ::setresuid(id, id, id) != 0) {
      ::_exit(126);
    }
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct Owned {
  uid_t owner;
  gid_t group;
  mode_t mode;
  friend bool operator==(const Owned&, const Owned&) = default;
};

Owned OwnedOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0);
  return {status.st_uid, status.st_gid, status.st_mode & 07777};
}

// Root setting a value in a user's file gives the new file back to that
// user; a user who cannot give a file back to its owner leaves it alone.
TEST_F(SettingsWriterTest, TheFileKeepsItsOwnerOrIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  constexpr uid_t kNobody = 65534;
  fs::permissions(Folder(), fs::perms::all);  // nobody may make its new file here
  WriteText(File(), kExport);
  ASSERT_EQ(::chown(File().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(File().c_str(), 0600), 0);

  EXPECT_EQ(WriteError(File()), "");

  EXPECT_EQ(OwnedOf(File()), (Owned{kNobody, kNobody, 0600}));
  EXPECT_NE(ReadText(File()).find("dword:00000007"), std::string::npos);
  const std::string path = File().string();
  EXPECT_EQ(AsUser(kNobody, [&] { return ::access(path.c_str(), R_OK | W_OK) == 0 ? 0 : 1; }), 0)
      << "the user can no longer use the file";

  ASSERT_EQ(::chown(File().c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(File().c_str(), 0666), 0);
  const std::string before = ReadText(File());
  const int refused = AsUser(kNobody, [&] {
    try {
      WriteSettingsDword(path, kKey, "SecureDeleteAlgorithm", 9, {});
    } catch (const PlatformError& error) {
      return std::string(error.what()).find("owner and group cannot be kept") != std::string::npos
                 ? 0
                 : 2;
    }
    return 1;
  });
  EXPECT_EQ(refused, 0) << "1: written, 2: refused for another reason";
  EXPECT_EQ(ReadText(File()), before);
  EXPECT_EQ(OwnedOf(File()), (Owned{0, 0, 0666}));
  EXPECT_EQ(Names(Folder()), std::set<std::string>{"user.reg"});
}

}  // namespace
}  // namespace vardle::platform::posix

#endif
