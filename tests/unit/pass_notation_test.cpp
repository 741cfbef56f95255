#include "vardlectl/pass_notation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "shredder/wipe_methods.h"

namespace vardle::ctl {
namespace {

using shredder::TShredTypeInfo;

// One row of the README's "Wipe methods" table.
struct MethodRow {
  std::string name;
  std::string passes;
};

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The rows "| no. | name | passes |" below the "### Wipe methods" heading.
std::map<int, MethodRow> ReadmeMethodTable() {
  std::ifstream readme(VARDLE_README_PATH, std::ios::binary);
  std::map<int, MethodRow> rows;
  std::string line;
  bool inSection = false;
  while (std::getline(readme, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("#")) inSection = line == "### Wipe methods";
    if (!inSection || !line.starts_with("| ")) continue;
    std::vector<std::string> cells;
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(Trimmed(cell));
    if (cells.size() < 3 || cells[0].empty() ||
        !std::isdigit(static_cast<unsigned char>(cells[0][0]))) {
      continue;  // the heading row and the rule
    }
    rows[std::stoi(cells[0])] = {cells[1], cells[2]};
  }
  return rows;
}

TEST(PassNotation, EveryMethodReadsAsTheReadmeTableWritesIt) {
  const std::map<int, MethodRow> table = ReadmeMethodTable();
  ASSERT_EQ(table.size(), shredder::kHighestMethod + 1u) << "README: " << VARDLE_README_PATH;
  for (const auto& [method, row] : table) {
    SCOPED_TRACE("method " + std::to_string(method));
    EXPECT_EQ(PassNotationOfMethod(static_cast<std::uint8_t>(method)), row.passes);
    EXPECT_EQ(shredder::ShredMethodNames.at(method), row.name);
  }
}

TShredTypeInfo Byte(std::uint8_t value) { return {shredder::kFillByte, value, 0xFF, {}}; }
TShredTypeInfo Random() { return {shredder::kFillRandom, 0x00, 0xFF, {}}; }
TShredTypeInfo Pattern() { return {shredder::kFillPattern, 0x00, 0xFF, {1, 2, 3}}; }

// The rules beyond what the eleven methods happen to hold.
TEST(PassNotation, RunsAreShortenedOnlyWhereTheRuleSays) {
  struct Case {
    std::vector<TShredTypeInfo> passes;
    std::string notation;
  };
  const std::vector<Case> cases = {
      {{}, "delete only"},
      {{Pattern()}, "1 pattern"},
      {{Random(), Random(), Byte(0x00), Random()}, "2 x R, 00, R"},
      // two rising bytes stay apart; three with one step are a range
      {{Byte(0x10), Byte(0x20)}, "10, 20"},
      {{Byte(0x01), Byte(0x02), Byte(0x03)}, "01..03"},
      // equal or falling bytes are never a range
      {{Byte(0x00), Byte(0x00), Byte(0x00)}, "00, 00, 00"},
      {{Byte(0x03), Byte(0x02), Byte(0x01)}, "03, 02, 01"},
      // a range ends where the step changes
      {{Byte(0x00), Byte(0x11), Byte(0x22), Byte(0x40)}, "00..22, 40"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PassNotation(c.passes), c.notation);
  }
}

}  // namespace
}  // namespace vardle::ctl
