// Splits a Windows command line into arguments: at runs of characters with
// codes 1 to 32; a stretch in double quotes stays together and every double
// quote is removed. An argument left empty by that (a lone "") is dropped, so
// no argument is ever empty. Pure code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vardle::platform {

std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace vardle::platform
