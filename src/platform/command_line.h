// Splits a Windows command line into arguments: at runs of characters with
// codes 1 to 32; a stretch in double quotes stays together and every double
// quote is removed. A lone "" is an argument of its own, empty: `vardle.exe ""
// /RUN` has an empty argument 1, which is no switch. Pure code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vardle::platform {

std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace vardle::platform
