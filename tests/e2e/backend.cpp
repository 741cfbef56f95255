/*
 * Supports the end-to-end tests with a temporary sandbox, program runs whose output is caught in
 * files, registry contents rendered as a .reg file, and the choice of backend. Backends put
 * factories into one shared map through RegisterBackend, which must happen before the first call
 * of SelectedBackend for them to be found. A case fills a RegistryContent through Key, and
 * RenderRegFile turns it into the bytes of the chosen format. Captured output lands in the
 * sandbox's backend folder, where each run replaces the last one's.
 */
#include "backend.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace vardle::e2e {

// --- running

RunResult RunCapturingOutput(const Sandbox& sandbox, const fs::path& program,
                             std::vector<std::string> arguments,
                             std::vector<std::string> environment,
                             std::chrono::milliseconds limit) {
  const fs::path errors = sandbox.BackendFolder() / "stderr.txt";
  FileActions actions;
  actions.Open(STDIN_FILENO, "/dev/null", O_RDONLY);
  actions.Open(STDOUT_FILENO, sandbox.BackendFolder() / "stdout.txt", O_WRONLY | O_CREAT | O_TRUNC);
  actions.Open(STDERR_FILENO, errors, O_WRONLY | O_CREAT | O_TRUNC);
  const pid_t pid = Spawn(program, std::move(arguments), std::move(environment), actions);
  RunResult result;
  result.exitCode = WaitForExitWithin(pid, limit);
  // Read after the wait, so the files hold what the program wrote up to its end.
  result.errorReport = ReadWholeFile(errors);
  result.output = ReadWholeFile(sandbox.BackendFolder() / "stdout.txt");
  return result;
}

std::vector<std::string> HolderArguments(const std::string& file, const std::string& marker,
                                         HoldMode mode) {
  std::vector<std::string> arguments = {file, marker};
  if (mode == HoldMode::AsRunLog) arguments.insert(arguments.begin(), "--as-log");
  if (mode == HoldMode::AsProfileLock) arguments.insert(arguments.begin(), "--as-profile-lock");
  return arguments;
}

// --- sandbox

Sandbox::Sandbox() {
  // mkdtemp replaces the X's in place, so the pattern needs a writable string.
  std::string pattern = (fs::temp_directory_path() / "vardle-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  root_ = fs::canonical(pattern);
  fs::create_directories(ProgramFolder());
  fs::create_directories(HomeFolder());
  fs::create_directories(BackendFolder());
}

Sandbox::~Sandbox() {
  // Read-only folders a case left behind must not keep their contents alive.
  std::error_code ignored;
  // The mode is changed before increment steps into a folder, so one without permissions can be
  // entered. An error ends the walk without throwing.
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // fs::permissions follows links, so a link could change a file outside the sandbox.
    if (!it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(root_, ignored);
}

// --- registry content

RegValue DwordValue(std::string name, std::uint32_t value) {
  RegValue v;
  v.name = std::move(name);
  v.form = RegValue::Form::Dword;
  v.dword = value;
  return v;
}

RegValue TextValue(std::string name, std::string text) {
  RegValue v;
  v.name = std::move(name);
  v.form = RegValue::Form::Text;
  v.text = std::move(text);
  return v;
}

RegValue HexValue(std::string name, std::uint32_t type, std::vector<std::uint8_t> bytes) {
  RegValue v;
  v.name = std::move(name);
  v.form = RegValue::Form::Hex;
  v.hexType = type;
  v.bytes = std::move(bytes);
  return v;
}

// Paths are compared exactly. The reference points into `keys`, so adding another key may
// invalidate it.
RegKey& RegistryContent::Key(const std::string& path) {
  for (RegKey& key : keys) {
    if (key.path == path) return key;
  }
  return keys.emplace_back(RegKey{path, {}});
}

namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // A .reg string escapes both characters: C:\a is written "C:\\a".
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    if (i > 0) out += ',';
    out += digits;
  }
  return out;
}

std::string ValueLine(const RegValue& value) {
  // A .reg file writes a key's unnamed default value as @.
  std::string line = value.name.empty() ? "@" : Quoted(value.name);
  line += '=';
  switch (value.form) {
    case RegValue::Form::Dword: {
      char digits[16];
      // 10 gives dword:0000000a, 14 characters and the terminator in a buffer of 16.
      std::snprintf(digits, sizeof digits, "dword:%08x", static_cast<unsigned>(value.dword));
      line += digits;
      break;
    }
    case RegValue::Form::Text:
      line += Quoted(value.text);
      break;
    case RegValue::Form::Hex:
      line += value.hexType == kRegBinary ? std::string("hex:")
                                          : "hex(" + std::to_string(value.hexType) + "):";
      line += HexBytes(value.bytes);
      break;
  }
  return line;
}

// UTF-8 to UTF-16LE with a byte order mark.
std::string Utf16LittleEndian(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  const auto put = [&out](std::uint32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte tells the sequence length, and the mask keeps its payload bits: E2 82 AC has
    // length 3, E2 & 0F is 2, and the loop builds 20AC.
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length && i + k < utf8.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += length;
    // Beyond 16 bits a surrogate pair is needed: 1F600 less 10000 is F600, giving D83D and DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      put(0xD800 | (code >> 10));
      put(0xDC00 | (code & 0x3FF));
    } else {
      put(code);
    }
  }
  return out;
}

}  // namespace

std::string RenderRegFile(const RegistryContent& content, RegFileFormat format) {
  std::string text = format == RegFileFormat::Regedit4 ? "REGEDIT4\r\n"
                                                       : "Windows Registry Editor Version 5.00\r\n";
  for (const RegKey& key : content.keys) {
    text += "\r\n[HKEY_CURRENT_USER\\" + key.path + "]\r\n";
    for (const RegValue& value : key.values) text += ValueLine(value) + "\r\n";
  }
  text += "\r\n";
  // Converted last, so that the header and line ends are UTF-16 too.
  return format == RegFileFormat::Regedit4 ? text : Utf16LittleEndian(text);
}

// --- backend selection

namespace {

std::map<std::string, BackendFactory>& Factories() {
  // A local static exists from the first call on. Backends register during static initialisation,
  // whose order between source files is not fixed, so a global map might not be built yet.
  static std::map<std::string, BackendFactory> factories;
  return factories;
}

}  // namespace

bool RegisterBackend(const std::string& name, BackendFactory factory) {
  Factories()[name] = std::move(factory);
  return true;
}

Backend& SelectedBackend() {
  // Runs once; a throw leaves the static unset, so the next call tries again. An empty variable
  // counts as unset.
  static const std::unique_ptr<Backend> backend = [] {
    const char* chosen = std::getenv("VARDLE_E2E_BACKEND");
    const std::string name = chosen != nullptr && *chosen != '\0' ? chosen : "native";
    const auto found = Factories().find(name);
    if (found == Factories().end()) {
      throw std::runtime_error("no end-to-end backend named \"" + name + "\"");
    }
    return found->second();
  }();
  return *backend;
}

}  // namespace vardle::e2e
