/*
 * Moves the test process into a mount namespace of its own, then makes tmpfs, bind and read-only
 * mounts, each owned by an object whose destructor detaches it. WhyNoPrivateMounts has to return
 * nullopt before a factory is used: the factories do not check, and would mount in the namespace
 * the process started in. A failed system call becomes a reason string in the former and a
 * std::runtime_error in the latter.
 */
#include "mounts.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vardle::e2e {
namespace {

namespace fs = std::filesystem;

std::string ErrorText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::optional<std::string> WhyNoPrivateMounts() {
  // Runs once per process: later calls repeat the first answer and do not unshare again.
  static const std::optional<std::string> why = []() -> std::optional<std::string> {
    if (geteuid() != 0) return "mounting needs root";
    if (unshare(CLONE_NEWNS) != 0) return ErrorText("unshare(CLONE_NEWNS)");
    // The copied mounts keep their propagation, so under a shared / new mounts would spread back
    // to the parent namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return ErrorText("making the mounts private");
    }
    return std::nullopt;
  }();
  return why;
}

std::unique_ptr<Mounted> Mounted::Tmpfs(const fs::path& at, std::uint64_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    throw std::runtime_error(ErrorText("mount tmpfs on " + at.string()));
  }
  return std::unique_ptr<Mounted>(new Mounted(at));
}

std::unique_ptr<Mounted> Mounted::ReadOnlyBind(const fs::path& folder) {
  auto mounted = Bind(folder, folder);
  // Linux ignores MS_RDONLY while making a bind mount, hence this second call. If it fails,
  // `mounted` undoes the bind.
  if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    throw std::runtime_error(ErrorText("remount read-only " + folder.string()));
  }
  return mounted;
}

std::unique_ptr<Mounted> Mounted::Bind(const fs::path& source, const fs::path& at) {
  if (mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    throw std::runtime_error(ErrorText("bind mount " + source.string() + " on " + at.string()));
  }
  return std::unique_ptr<Mounted>(new Mounted(at));
}

Mounted::~Mounted() { umount2(at_.c_str(), MNT_DETACH); }

}  // namespace vardle::e2e
