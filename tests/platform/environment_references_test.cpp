// %NAME% expansion as ExpandEnvironmentStrings does it.
#include "platform/environment_references.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vardle::platform {
namespace {

TEST(EnvironmentReferencesTest, ReplacesKnownNamesAndKeepsTheRest) {
  const EnvironmentLookup lookup = [](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/u";
    if (name == "EMPTY") return "";
    if (name == "PERCENT") return "%HOME%";
    return std::nullopt;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%HOME%/Cache", "/home/u/Cache"},
      {"a%HOME%b%HOME%", "a/home/ub/home/u"},
      {"%EMPTY%/x", "/x"},
      {"%UNSET%/x", "%UNSET%/x"},
      {"%UNSET%HOME%", "%UNSET/home/u"},  // an unknown name's closing % opens the next
      {"100%", "100%"},
      {"%%HOME%", "%/home/u"},
      {"%%", "%%"},
      {"%PERCENT%", "%HOME%"},  // a value is not expanded again
      {"", ""},
  };
  for (const auto& [text, expanded] : cases) {
    EXPECT_EQ(ExpandEnvironmentReferences(text, lookup), expanded) << text;
  }
}

}  // namespace
}  // namespace vardle::platform
