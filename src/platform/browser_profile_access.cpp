// The pure parts of browser_profile_access.h, shared by both backends.
#include "platform/browser_profile_access.h"

#include <charconv>

namespace vardle::platform::browser_access {

std::optional<SingletonOwner> ParseSingletonLockTarget(std::string_view target) {
  // Splitting at the last dash keeps dashes in the host: "my-host-42" gives "my-host" and 42. An
  // empty host or PID is refused.
  const std::size_t dash = target.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == target.size()) return std::nullopt;
  const std::string_view digits = target.substr(dash + 1);
  std::int64_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // from_chars stops quietly at the first non-digit, so the end test is what refuses "42x";
  // overflow sets error.
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) {
    return std::nullopt;
  }
  return SingletonOwner{std::string(target.substr(0, dash)), pid};
}

}  // namespace vardle::platform::browser_access
