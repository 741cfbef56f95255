// "vardlectl medium" and the medium line of "vardlectl shred": real file
// systems made for the case on loop devices and tmpfs (root only: skipped
// with the reason elsewhere), each with the verdict and the reason the
// program must give; and the verify pass on a real file, on both backends.
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "harness.h"
#include "mounts.h"

namespace vardle::e2e {
namespace {

bool Succeeds(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The first line `command` writes; empty when it fails.
std::string FirstLineOf(const std::string& command) {
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>/dev/null").c_str(), "r"),
                                                   ::pclose);
  if (!pipe) return "";
  std::array<char, 256> line{};
  if (!std::fgets(line.data(), line.size(), pipe.get())) return "";
  std::string text = line.data();
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// An image file attached to a loop device, detached when the object goes.
class LoopDevice {
 public:
  static std::unique_ptr<LoopDevice> Attach(const fs::path& image, std::uint64_t bytes) {
    fs::create_directories(image.parent_path());
    { std::ofstream(image, std::ios::binary).close(); }
    fs::resize_file(image, bytes);
    const std::string device = FirstLineOf("losetup --find --show " + Quoted(image));
    if (!device.starts_with("/dev/")) return nullptr;
    return std::unique_ptr<LoopDevice>(new LoopDevice(device));
  }
  ~LoopDevice() { Succeeds("losetup -d " + device_); }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& Device() const { return device_; }

 private:
  explicit LoopDevice(std::string device) : device_(std::move(device)) {}
  std::string device_;
};

// A mount made by mount(8) in the test's own mount namespace.
class MountedBy {
 public:
  MountedBy(fs::path at) : at_(std::move(at)) {}
  ~MountedBy() { Succeeds("umount -l " + Quoted(at_)); }
  MountedBy(const MountedBy&) = delete;
  MountedBy& operator=(const MountedBy&) = delete;

 private:
  fs::path at_;
};

// A device-mapper crypt device (plain mode, a random key), closed when the
// object goes.
class CryptDevice {
 public:
  static std::unique_ptr<CryptDevice> Open(const std::string& below, const std::string& name) {
    if (!Succeeds("cryptsetup open --type plain --cipher aes-xts-plain64 --key-size 256 "
                  "--key-file /dev/urandom --keyfile-size 64 " +
                  below + " " + name)) {
      return nullptr;
    }
    return std::unique_ptr<CryptDevice>(new CryptDevice(name));
  }
  ~CryptDevice() { Succeeds("cryptsetup close " + name_); }
  CryptDevice(const CryptDevice&) = delete;
  CryptDevice& operator=(const CryptDevice&) = delete;
  std::string Device() const { return "/dev/mapper/" + name_; }

 private:
  explicit CryptDevice(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

class MediumE2e : public E2eTest {
 protected:
  // The single line "vardlectl medium" gives for `path`, without the path.
  std::string VerdictOf(const fs::path& path) {
    const RunResult result = RunCompanion({"medium", Spell(path)});
    EXPECT_EQ(result.exitCode, 0) << result.errorReport.value_or("");
    const std::string prefix = Spell(path) + ": ";
    EXPECT_TRUE(result.output.starts_with(prefix)) << result.output;
    std::string line = result.output.substr(std::min(prefix.size(), result.output.size()));
    if (line.ends_with('\n')) line.pop_back();
    return line;
  }

  // Why the real file systems cannot be made here, or nullopt.
  std::optional<std::string> WhyNoVolumes() {
    if (backend_.Name() != "native") return "the Windows program sees no Linux file system";
    if (const auto why = WhyNoPrivateMounts()) return why;
    if (!Succeeds("losetup --version") || !fs::exists("/dev/loop-control")) {
      return "no loop devices (losetup, /dev/loop-control)";
    }
    return std::nullopt;
  }

  // A file system made by `mkfs` on a new loop device, mounted at `at`.
  bool MakeVolume(const std::string& mkfs, const std::string& name, const fs::path& at) {
    auto loop = LoopDevice::Attach(Path("images/" + name + ".img"), 160ull << 20);
    if (!loop || !Succeeds(mkfs + " " + loop->Device())) return false;
    fs::create_directories(at);
    if (!Succeeds("mount " + loop->Device() + " " + Quoted(at))) return false;
    mounts_.push_back(std::make_unique<MountedBy>(at));
    loops_.push_back(std::move(loop));
    return true;
  }

  void TearDown() override {
    mounts_.clear();  // before the devices below them
    crypts_.clear();
    loops_.clear();
  }

  // Destroyed in TearDown, in this order: mounts, crypt devices, loops.
  std::vector<std::unique_ptr<MountedBy>> mounts_;
  std::vector<std::unique_ptr<CryptDevice>> crypts_;
  std::vector<std::unique_ptr<LoopDevice>> loops_;
};

std::string Data() { return std::string(256 * 1024, 'x'); }

TEST_F(MediumE2e, EachFileSystemGetsItsVerdictAndReason) {
  if (const auto why = WhyNoVolumes()) GTEST_SKIP() << *why;
  struct Case {
    std::string what;
    fs::path file;
    std::vector<std::string> acceptedVerdicts;  // the line starts with one of them
    std::string reasonHolds;
  };
  std::vector<Case> cases;
  const std::vector<std::string> reaches = {"reaches the data (",
                                            "reaches the file's blocks, the drive may keep"};
  const std::string doesNotReach = "does not reach the old data (";

  // ext4 on a loop device: judged by the disk under the image file, never by
  // the loop device's own queue.
  ASSERT_TRUE(MakeVolume("mkfs.ext4 -q -F", "ext4", Path("ext4"))) << "mkfs.ext4";
  cases.push_back({"ext4", MakeFile("ext4/file", Data()), reaches, "(through a loop device)"});

  if (Succeeds("mkfs.btrfs --version")) {
    ASSERT_TRUE(MakeVolume("mkfs.btrfs -q -f", "btrfs", Path("btrfs"))) << "mkfs.btrfs";
    cases.push_back({"plain btrfs",
                     MakeFile("btrfs/plain", Data()),
                     {doesNotReach},
                     "copy-on-write file system (btrfs)"});
    const fs::path original = MakeFile("btrfs/original", Data());
    ASSERT_TRUE(Succeeds("sync && cp --reflink=always " + Quoted(original) + " " +
                         Quoted(Path("btrfs/copy")) + " && sync"));
    // Made without copy-on-write: the attribute holds only for a file still empty.
    const fs::path inPlace = MakeFile("btrfs/in-place", "");
    ASSERT_TRUE(Succeeds("chattr +C " + Quoted(inPlace)));
    WriteWholeFile(inPlace, Data());
    ASSERT_TRUE(Succeeds("sync"));
    cases.push_back(
        {"a reflink copy on btrfs", original, {doesNotReach}, "shares blocks with another file"});
    cases.push_back({"btrfs +C", inPlace, reaches, "in place on btrfs"});
  } else {
    ADD_FAILURE() << "mkfs.btrfs is missing: scripts/install-deps.sh installs btrfs-progs";
  }

  MakeFolder("tmpfs");
  const auto tmpfs = Mounted::Tmpfs(Path("tmpfs"), 8 << 20);
  const bool swapOn =
      ReadWholeFile("/proc/swaps").find('\n') + 1 < ReadWholeFile("/proc/swaps").size();
  cases.push_back(
      {"tmpfs",
       MakeFile("tmpfs/file", Data()),
       {swapOn ? "reaches the file's blocks, the drive may keep" : "reaches the data ("},
       swapOn ? "swap on" : "in memory (tmpfs), no swap"});

  for (const char* folder : {"lower", "upper", "work", "merged"}) MakeFolder(folder);
  MakeFile("lower/file", Data());
  ASSERT_TRUE(Succeeds("mount -t overlay overlay -o lowerdir=" + Path("lower").string() +
                       ",upperdir=" + Path("upper").string() + ",workdir=" + Path("work").string() +
                       " " + Quoted(Path("merged"))));
  mounts_.push_back(std::make_unique<MountedBy>(Path("merged")));
  cases.push_back({"overlayfs, a lower-layer file", Path("merged/file"), {doesNotReach}, "lower"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string verdict = VerdictOf(c.file);
    bool accepted = false;
    for (const std::string& start : c.acceptedVerdicts)
      accepted = accepted || verdict.starts_with(start);
    EXPECT_TRUE(accepted) << verdict;
    EXPECT_NE(verdict.find(c.reasonHolds), std::string::npos) << verdict;
    EXPECT_EQ(verdict.find("encrypted below"), std::string::npos) << verdict;
  }
  // Looking changed nothing: the overlay's lower file was not copied up.
  EXPECT_FALSE(fs::exists(Path("upper/file")));
}

TEST_F(MediumE2e, AFileOnDmCryptIsEncryptedBelow) {
  if (const auto why = WhyNoVolumes()) GTEST_SKIP() << *why;
  if (!Succeeds("cryptsetup --version")) GTEST_SKIP() << "cryptsetup is not installed";
  auto loop = LoopDevice::Attach(Path("images/crypt.img"), 64ull << 20);
  ASSERT_TRUE(loop);
  auto crypt = CryptDevice::Open(loop->Device(), "vardle-e2e-" + std::to_string(::getpid()));
  loops_.push_back(std::move(loop));
  if (!crypt) GTEST_SKIP() << "dm-crypt is not available here (cryptsetup open failed)";
  const std::string device = crypt->Device();
  crypts_.push_back(std::move(crypt));
  ASSERT_TRUE(Succeeds("mkfs.ext4 -q -F " + device));
  MakeFolder("crypt");
  ASSERT_TRUE(Succeeds("mount " + device + " " + Quoted(Path("crypt"))));
  mounts_.push_back(std::make_unique<MountedBy>(Path("crypt")));
  const std::string verdict = VerdictOf(MakeFile("crypt/file", Data()));
  EXPECT_TRUE(verdict.ends_with(", encrypted below")) << verdict;
  EXPECT_NE(verdict.find("in place on ext4"), std::string::npos) << verdict;
}

// Under Wine most calls go unanswered: the command still answers, one line
// per file with one of the four verdicts, and "unknown" where it cannot tell.
TEST_F(MediumE2e, EveryBackendAnswersOneVerdictLinePerPath) {
  const fs::path file = MakeFile("file", Data());
  const fs::path folder = MakeFolder("folder");
  const RunResult result =
      RunCompanion({"medium", Spell(file), Spell(folder), Spell(Path("missing"))});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.errorReport.value_or("").find("missing: no such file"), std::string::npos)
      << result.errorReport.value_or("");
  std::istringstream lines(result.output);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    bool known = false;
    for (const char* verdict :
         {": reaches the data", ": reaches the file's blocks, the drive may keep old copies",
          ": does not reach the old data", ": unknown"}) {
      known = known || line.find(verdict) != std::string::npos;
    }
    EXPECT_TRUE(known) << line;
  }
  EXPECT_EQ(count, 2) << result.output;
}

TEST_F(MediumE2e, ShredTellsTheVerdictAndVerifyKeepsNothingBack) {
  const fs::path file = MakeFile("verified", std::string(3 * 1024 * 1024 + 123, 'v'));
  const RunResult result = RunCompanion({"shred", "--verify", "-m", "4", Spell(file)});
  EXPECT_EQ(result.exitCode, 0) << result.errorReport.value_or("");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_NE(result.output.find(Spell(file) + ": "), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("shredded " + Spell(file)), std::string::npos) << result.output;

  // Quiet: the medium line only when the wipe does not reach the data.
  const fs::path quiet = MakeFile("quiet", "trace");
  const RunResult quietRun = RunCompanion({"shred", "-q", Spell(quiet)});
  EXPECT_EQ(quietRun.exitCode, 0);
  const bool warns = quietRun.output.find("does not reach the old data") != std::string::npos;
  EXPECT_EQ(quietRun.output.empty(), !warns) << quietRun.output;
}

TEST_F(MediumE2e, TrimAfterTheDeleteOnAFileSystemThatCanTrim) {
  if (const auto why = WhyNoVolumes()) GTEST_SKIP() << *why;
  ASSERT_TRUE(MakeVolume("mkfs.ext4 -q -F", "trim", Path("trim")));
  const fs::path file = MakeFile("trim/file", Data());
  const RunResult result = RunCompanion({"shred", "--trim", Spell(file)});
  EXPECT_EQ(result.exitCode, 0) << result.errorReport.value_or("");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_NE(result.output.find("trimmed the free space"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace vardle::e2e
