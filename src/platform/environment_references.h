// Expansion of "%NAME%" references in a text, as ExpandEnvironmentStrings
// does it. Pure code: the caller says how a name is looked up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vardle::platform {

// The value of a variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Replaces each "%NAME%" whose variable `lookup` knows by its value. A name it
// does not know is copied with its opening "%", and its closing "%" may open
// the next reference ("%UNSET%HOME%" gives "%UNSET" and then HOME's value);
// "%%" is no reference, and a lone "%" stays as it is.
std::string ExpandEnvironmentReferences(std::string_view text, const EnvironmentLookup& lookup);

}  // namespace vardle::platform
