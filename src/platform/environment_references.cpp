/*
 * Copies text left to right, pairing each "%" with the next one; values go straight to the output
 * and are not scanned again for references.
 */
#include "platform/environment_references.h"

namespace vardle::platform {

std::string ExpandEnvironmentReferences(std::string_view text, const EnvironmentLookup& lookup) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('%', pos);
    const std::size_t close =
        open == std::string_view::npos ? std::string_view::npos : text.find('%', open + 1);
    if (close == std::string_view::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, open - pos);
    const std::string name(text.substr(open + 1, close - open - 1));
    if (const auto value = name.empty() ? std::nullopt : lookup(name)) {
      out += *value;
      pos = close + 1;
    } else {
      // The closing "%" stays unread so it can open the next pair: "5%%HOME%" yields "5%", then
      // HOME's value.
      out += text.substr(open, close - open);
      pos = close;
    }
  }
  return out;
}

}  // namespace vardle::platform
