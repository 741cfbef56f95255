/*
 * Collects the settings a test describes, hands them to the backend before a run, and turns the
 * resulting log into text that can be compared. The setters only change members of the fixture;
 * nothing reaches the sandbox until Run, RunWithEnvironment or RunCompanion calls InstallSettings.
 * The two KeepingSettings calls skip that step, so anything set since the last install has no
 * effect on them. On the way back ReadLog splits the log into lines, and ExpectLog compares them
 * with the expected list once the time stamps are replaced by a mark.
 */
#include "harness.h"

#include <fstream>
#include <iterator>
#include <regex>

namespace vardle::e2e {
namespace {

// The order must match the Store enum: IndexOf turns a store into the index under which its folder
// is kept, and InstallSettings pairs that index with the name here. Reordering one alone would
// swap folders between stores.
constexpr std::array<const char*, 3> kStoreNames = {"Cache", "Cookies", "History"};

std::size_t IndexOf(Store store) { return static_cast<std::size_t>(store); }

const char* FlagName(Store store) {
  switch (store) {
    case Store::Cache:
      return "DelVARDLECache";
    case Store::Cookies:
      return "DelVARDLECookies";
    case Store::History:
      return "DelVARDLEHistory";
  }
  return "";
}

// Keeps one value per name, so a later setting overrides an earlier one in place. Names are
// compared exactly, including letter case.
void Replace(RegKey& key, RegValue value) {
  for (RegValue& existing : key.values) {
    if (existing.name == value.name) {
      existing = std::move(value);
      return;
    }
  }
  key.values.push_back(std::move(value));
}

constexpr const char* kStampMark = "<time stamp>";

}  // namespace

// The program is installed in the body because the sandbox, a member declared after the backend,
// has to exist first.
E2eTest::E2eTest() : backend_(SelectedBackend()) { backend_.InstallProgram(sandbox_); }

fs::path E2eTest::MakeFolder(const std::string& relative) const {
  // A folder that exists already is no error, so tests may call this again in a loop.
  fs::create_directories(Path(relative));
  return Path(relative);
}

fs::path E2eTest::MakeFile(const std::string& relative, const std::string& content) {
  const fs::path file = Path(relative);
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the content is written and no
  // handle is left open when the program runs. Binary mode keeps the bytes as given.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  return file;
}

std::string E2eTest::Contents(const fs::path& file) {
  // A file that cannot be opened reads as empty text, so callers that must tell missing from empty
  // check for existence themselves, as ReadLog does.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path E2eTest::SelectHistoryWithOneFile() {
  PointStoreAt(Store::History, MakeFolder("History"));
  Select(Store::History);
  return MakeFile("History/index.dat");
}

void E2eTest::SetTrosset(RegValue value) { Replace(registry_.Key(kTrossetKey), std::move(value)); }

void E2eTest::Select(Store store, std::uint32_t on) { SetTrosset(DwordValue(FlagName(store), on)); }

void E2eTest::PointStoreAt(Store store, const fs::path& folder) {
  storeFolders_[IndexOf(store)] = folder;
}

void E2eTest::SetShellFolder(RegValue value) {
  Replace(registry_.Key(kShellFoldersKey), std::move(value));
}

RunResult E2eTest::Run(const std::vector<std::string>& arguments) {
  InstallSettings();
  return backend_.Run(sandbox_, arguments);
}

RunResult E2eTest::RunWithEnvironment(const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& extraEnvironment) {
  InstallSettings();
  return backend_.RunWithEnvironment(sandbox_, arguments, extraEnvironment);
}

RunResult E2eTest::RunCompanion(const std::vector<std::string>& arguments) {
  InstallSettings();
  return backend_.RunCompanion(sandbox_, arguments);
}

RunResult E2eTest::RunKeepingSettings(const std::vector<std::string>& arguments) {
  return backend_.Run(sandbox_, arguments);
}

RunResult E2eTest::RunCompanionKeepingSettings(const std::vector<std::string>& arguments) {
  return backend_.RunCompanion(sandbox_, arguments);
}

void E2eTest::InstallSettings() {
  // Works on a copy so that the folder values added below never stay in registry_. A later run
  // that omits them then really goes without.
  RegistryContent content = registry_;
  if (writeUserShellFolders_) {
    RegKey& userShellFolders = content.Key(kUserShellFoldersKey);
    for (std::size_t i = 0; i < kStoreNames.size(); ++i) {
      // A test that points only History gets nowhere/Cache and nowhere/Cookies for the others.
      const fs::path folder = storeFolders_[i].value_or(Path("nowhere") / kStoreNames[i]);
      Replace(userShellFolders, TextValue(kStoreNames[i], Spell(folder)));
    }
  }
  backend_.InstallSettings(sandbox_, content, regFileFormat_);
}

RunLogContent E2eTest::ReadLog() const {
  RunLogContent log;
  log.exists = fs::is_regular_file(LogPath());
  if (!log.exists) return log;
  log.bytes = Contents(LogPath());
  std::size_t start = 0;
  while (start < log.bytes.size()) {
    const std::size_t end = log.bytes.find("\r\n", start);
    if (end == std::string::npos) {
      // The marker makes a last line without its line end differ from any expected line. For "a",
      // CR LF, "b" the lines are "a" and "b<no CR LF>".
      log.lines.push_back(log.bytes.substr(start) + "<no CR LF>");
      break;
    }
    log.lines.push_back(log.bytes.substr(start, end - start));
    // Skips both CR and LF. A log that ends properly leaves start at the size, so no empty last
    // line is added.
    start = end + 2;
  }
  return log;
}

std::vector<std::string> E2eTest::Headers(const std::optional<fs::path>& cache,
                                          const std::optional<fs::path>& cookies,
                                          const std::optional<fs::path>& history,
                                          int method) const {
  const auto spelled = [this](const std::optional<fs::path>& folder) {
    return folder ? Spell(*folder) : std::string{};
  };
  return {"CSIDL_INTERNET_CACHE: " + spelled(cache), "CSIDL_COOKIES: " + spelled(cookies),
          "CSIDL_HISTORY: " + spelled(history), "SecureDeleteAlgorithm: " + std::to_string(method)};
}

// Lines that begin with a time stamp directly followed by a label get the
// stamp replaced by a mark, so expected and actual logs compare as text.
std::vector<std::string> E2eTest::WithStampsMarked(const std::vector<std::string>& lines) const {
  // Group 1 is the stamp and group 2 the label. Only the length of group 1 is cut off below, so
  // the label stays in the text; a line without a stamp stays unchanged and fails the comparison.
  const std::regex stamped("^(" + backend_.TimeStampPattern() +
                           ")(File in Use: |Deleted File: |Cannot Delete: )");
  std::vector<std::string> marked;
  for (const std::string& line : lines) {
    std::smatch match;
    if (std::regex_search(line, match, stamped)) {
      marked.push_back(kStampMark + line.substr(match.length(1)));
    } else {
      marked.push_back(line);
    }
  }
  return marked;
}

void E2eTest::ExpectLog(const std::vector<std::string>& headers,
                        const std::vector<FileLine>& files) const {
  const RunLogContent log = ReadLog();
  // ASSERT leaves only this helper, not the test that called it, which goes on with its next
  // check.
  ASSERT_TRUE(log.exists) << "no run log at " << LogPath();
  std::vector<std::string> expected = headers;
  for (const FileLine& line : files) {
    expected.push_back(kStampMark + line.label + Spell(line.file));
  }
  // Comparing whole lists catches missing, extra and reordered lines alike.
  EXPECT_EQ(WithStampsMarked(log.lines), expected) << "log bytes:\n" << log.bytes;
}

void E2eTest::ExpectEmptyLog() const {
  const RunLogContent log = ReadLog();
  // ReadLog gives empty bytes for a missing log too, so only this check tells the two apart.
  ASSERT_TRUE(log.exists) << "no run log at " << LogPath();
  EXPECT_EQ(log.bytes, "");
}

}  // namespace vardle::e2e
