#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vardle::platform {
namespace {

struct SplitCase {
  std::string_view commandLine;
  std::vector<std::string> arguments;
};

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, SplitsAsTheRunDriverExpects) {
  EXPECT_EQ(SplitCommandLine(GetParam().commandLine), GetParam().arguments);
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    testing::Values(SplitCase{"", {}}, SplitCase{" \t\r\n", {}},
                    SplitCase{"vardle.exe /RUN", {"vardle.exe", "/RUN"}},
                    SplitCase{"  vardle.exe \t /DELETESWAP  \r\n", {"vardle.exe", "/DELETESWAP"}},
                    // Every code from 1 to 32 separates; 127 and 8-bit characters do not.
                    SplitCase{"a\x01\x1f"
                              "b\x7f c\xe9",
                              {"a", "b\x7f", "c\xe9"}},
                    SplitCase{R"("C:\Program Files\vardle.exe" /RUN)",
                              {R"(C:\Program Files\vardle.exe)", "/RUN"}},
                    // Quotes group and vanish wherever they stand.
                    SplitCase{R"(a"b c"d e)", {"ab cd", "e"}}, SplitCase{R"("/RUN")", {"/RUN"}},
                    SplitCase{R"(/R"U"N)", {"/RUN"}},
                    // A lone "" is an empty argument: here argument 1, which is no switch.
                    SplitCase{R"(vardle.exe "" /RUN)", {"vardle.exe", "", "/RUN"}},
                    SplitCase{R"(a """" b)", {"a", "", "b"}}, SplitCase{R"(a "")", {"a", ""}},
                    // An unterminated quote runs to the end, separators included.
                    SplitCase{R"(a "b c)", {"a", "b c"}}, SplitCase{R"(a """ b)", {"a", " b"}},
                    // The command line ends at a NUL byte.
                    SplitCase{"a\0b c"sv, {"a"}},
                    SplitCase{"vardle.exe /run", {"vardle.exe", "/run"}}));

}  // namespace
}  // namespace vardle::platform
