// "vardlectl methods": the eleven wipe methods, their passes in the README's
// notation and, with --long, their descriptions.
#include <algorithm>
#include <string>
#include <string_view>

#include "shredder/wipe_methods.h"
#include "vardlectl/command.h"
#include "vardlectl/pass_notation.h"

namespace vardle::ctl {
namespace {

constexpr std::string_view kUsage =
    "Usage: vardlectl methods [--long]\n"
    "Lists the wipe methods: number, name, pass count and the passes.\n"
    "  --long  add each method's description\n"
    "Passes: a byte in hex (00..FF) fills the file with it; R is one random byte;\n"
    "a pattern is three bytes repeated; \"00..FF\" is 00, 11, 22 ... FF.\n";

// Includes the indent: four columns of kDescriptionIndent leave 72 for the words.
constexpr std::size_t kDescriptionWidth = 76;
// The listing fits an 80-column terminal: a line stops one column short.
constexpr std::size_t kLineWidth = 79;
// Two columns further in than the method's name, which starts after a two-digit number and two
// blanks.
constexpr std::string_view kPassesIndent = "      ";
constexpr std::string_view kDescriptionIndent = "    ";

// Only ever widens: a text longer than width comes back whole.
std::string PaddedTo(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Keeps the column nine wide for one- and two-digit counts: " 1 pass  " and "35 passes" take the
// same room.
std::string PassCountText(int count) {
  return (count < 10 ? " " : "") + std::to_string(count) + (count == 1 ? " pass  " : " passes");
}

// The description's words wrapped to lines of at most kDescriptionWidth
// columns, each indented.
std::string WrappedDescription(std::string_view text) {
  std::string wrapped;
  std::string line;
  // An empty line is not written, so blank lines in a description vanish and the final call adds
  // nothing after a closing line break.
  auto endLine = [&] {
    if (!line.empty()) wrapped.append(kDescriptionIndent).append(line).append("\n");
    line.clear();
  };
  std::size_t start = 0;
  while (start < text.size()) {
    // The last word has no separator after it, and min turns npos into the text's end. Left as
    // npos, end + 1 would wrap to 0 and the loop would start over.
    const std::size_t end = std::min(text.find_first_of(" \r\n", start), text.size());
    const std::string_view word = text.substr(start, end - start);
    // Neighbouring separators, such as "\r\n" or two blanks, give empty words, which are skipped.
    if (!word.empty()) {
      if (!line.empty() &&
          kDescriptionIndent.size() + line.size() + 1 + word.size() > kDescriptionWidth) {
        endLine();
      }
      if (!line.empty()) line += ' ';
      line.append(word);
    }
    if (end < text.size() && text[end] == '\n') endLine();  // the text's own break
    start = end + 1;
  }
  endLine();
  return wrapped;
}

std::string MethodLine(std::uint8_t method, std::size_t nameWidth) {
  const std::optional<shredder::PassList> passes = shredder::PassListOf(method);
  // A method without a pass list is shown with 0 passes.
  const int count = passes ? passes->Count : 0;
  std::string line = (method < 10 ? " " : "") + std::to_string(method) + "  ";
  line += PaddedTo(std::string(shredder::ShredMethodNames[method]), nameWidth) + "  ";
  line += PassCountText(count);
  const std::string notation = PassNotationOfMethod(method);
  // Passes that would run past the line's end go on a line of their own.
  if (line.size() + 2 + notation.size() <= kLineWidth) return line + "  " + notation + "\n";
  while (line.ends_with(' ')) line.pop_back();
  // The padding of " pass  " has been stripped by now, so the first line ends without trailing
  // blanks.
  return line + "\n" + std::string(kPassesIndent) + notation + "\n";
}

}  // namespace

int RunMethodsCommand(const std::vector<std::string>& arguments, Output& io) {
  bool withDescriptions = false;
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      io.Out(kUsage);
      return kExitOk;
    }
    if (argument == "--long" || argument == "-l") {
      withDescriptions = true;
    } else {
      return UsageError(io, "methods", "unknown argument '" + argument + "'");
    }
  }
  // The longest name has to be known before the first row is built, so that the pass counts line
  // up.
  std::size_t nameWidth = 0;
  for (const std::string_view name : shredder::ShredMethodNames) {
    nameWidth = std::max(nameWidth, name.size());
  }
  std::string text;
  // The number indexes the names and the descriptions directly, so both need an entry for each
  // method up to kHighestMethod.
  for (std::uint8_t method = 0; method <= shredder::kHighestMethod; ++method) {
    text += MethodLine(method, nameWidth);
    if (withDescriptions) {
      text += WrappedDescription(shredder::ShredMethodDescriptions[method]) + "\n";
    }
  }
  io.Out(text);
  return kExitOk;
}

}  // namespace vardle::ctl
