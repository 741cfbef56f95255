// Mounts made for a case, in a mount namespace of the test process's own (so
// none outlives it, and the program the case runs sees them). They need root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vardle::e2e {

// Why mounts cannot be made here, or nullopt once this process has a mount
// namespace of its own.
std::optional<std::string> WhyNoPrivateMounts();

// A mount over `at`, undone (lazily, should something still use it) when the
// object goes.
class Mounted {
 public:
  static std::unique_ptr<Mounted> Tmpfs(const std::filesystem::path& at, std::uint64_t bytes);
  static std::unique_ptr<Mounted> ReadOnlyBind(const std::filesystem::path& folder);
  // `source` (a file or folder) seen at `at` as well.
  static std::unique_ptr<Mounted> Bind(const std::filesystem::path& source,
                                       const std::filesystem::path& at);
  ~Mounted();
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

 private:
  explicit Mounted(std::filesystem::path at) : at_(std::move(at)) {}
  std::filesystem::path at_;
};

}  // namespace vardle::e2e
