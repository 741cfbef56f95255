// POSIX backend: the kernel's block device tree (/sys/dev/block), read as
// plain files for the medium report. Only generic Linux code lives here.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>

#include "platform/posix/posix_internal.h"

namespace vardle::platform::posix {
namespace {

// Every attribute read here is one short line; more is not a sysfs value.
constexpr std::size_t kLongestValue = 4096;

class SysDeviceTree final : public DeviceTree {
 public:
  explicit SysDeviceTree(std::string root) : root_(std::move(root)) {}

  std::optional<std::string> ReadText(const std::string& path) const override {
    const UniqueFd fd(::open(At(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return std::nullopt;
    std::array<char, kLongestValue> buffer{};
    const ssize_t read = ::read(fd.Get(), buffer.data(), buffer.size());
    if (read < 0) return std::nullopt;
    std::string text(buffer.data(), static_cast<std::size_t>(read));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  std::optional<std::vector<std::string>> List(const std::string& path) const override {
    const UniqueDir dir(::opendir(At(path).c_str()));
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
  }

  std::optional<std::string> DeviceOfFile(const std::string& absolutePath) const override {
    struct stat status {};
    if (!absolutePath.starts_with('/') || ::stat(absolutePath.c_str(), &status) != 0) {
      return std::nullopt;
    }
    return std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
  }

 private:
  std::string At(const std::string& path) const { return root_ + "/" + path; }

  const std::string root_;
};

}  // namespace

std::unique_ptr<DeviceTree> OpenDeviceTreeAt(std::string root) {
  return std::make_unique<SysDeviceTree>(std::move(root));
}

}  // namespace vardle::platform::posix
