// The profile lines "vardlectl browsers" and "vardlectl clean" share.
#include "vardlectl/browser_profiles_view.h"

#include "platform/console.h"
#include "vardlectl/progress_display.h"

namespace vardle::ctl {

// Words and measures what is shown of a profile; the functions share no state and need no order.
std::string ProfileTitle(const browsers::Profile& profile) {
  return std::string(browsers::BrowserTitle(profile.browser)) + " profile '" +
         PrintableName(profile.name) + "' in " + PrintableName(profile.folder);
}

std::uint64_t FileSizeOf(const std::string& absolutePath) {
  const auto facts = platform::console::InspectPath(absolutePath);
  if (!facts || facts->kind != platform::console::PathKind::File) return 0;
  return facts->size;
}

std::string ByteCount(std::uint64_t bytes) {
  std::string digits = std::to_string(bytes);
  // Works from the right so that an insert does not shift the places still to come: 1234567 gets
  // commas at 4, then 1.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace vardle::ctl
