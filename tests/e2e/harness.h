// The fixture every end-to-end case uses: a sandbox with the program
// installed, store folders and settings described natively, the program run
// through the selected backend, and its log read back.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"

namespace vardle::e2e {

inline constexpr const char* kInUse = "File in Use: ";
inline constexpr const char* kDeleted = "Deleted File: ";
inline constexpr const char* kCannotDelete = "Cannot Delete: ";

// One expected time-stamped line: label and file.
struct FileLine {
  std::string label;
  fs::path file;
};

struct RunLogContent {
  bool exists = false;
  std::string bytes;
  std::vector<std::string> lines;  // without their CR LF
};

enum class Store { Cache, Cookies, History };

class E2eTest : public ::testing::Test {
 protected:
  E2eTest();

  // --- the sandbox, natively
  fs::path Path(const std::string& relative) const { return sandbox_.Root() / relative; }
  fs::path MakeFolder(const std::string& relative) const;
  fs::path MakeFile(const std::string& relative, const std::string& content = "browsing trace");
  static std::string Contents(const fs::path& file);
  fs::path LogPath() const { return sandbox_.ProgramFolder() / "vardle.log"; }
  fs::path ProgramFolder() const { return sandbox_.ProgramFolder(); }
  fs::path WindowsFolder() const { return backend_.WindowsFolder(sandbox_); }

  // --- settings
  // A value of HKEY_CURRENT_USER\Software\Kelvane\Trosset.
  void SetTrosset(RegValue value);
  void SetMethod(std::uint32_t method) { SetTrosset(DwordValue("SecureDeleteAlgorithm", method)); }
  void Select(Store store, std::uint32_t on = 1);
  // Where the special folder lookup of `store` leads (a "User Shell Folders"
  // value). Stores never pointed anywhere lead to a folder that does not
  // exist, so their lookup fails.
  void PointStoreAt(Store store, const fs::path& folder);
  // Leaves the "User Shell Folders" values out altogether (or not).
  void OmitUserShellFolders(bool omit = true) { writeUserShellFolders_ = !omit; }
  // The history store selected and pointed at the folder "History", with one
  // store file in it; answers the file.
  fs::path SelectHistoryWithOneFile();
  // A value of the "Shell Folders" key (the fallback when every lookup fails).
  void SetShellFolder(RegValue value);
  void UseRegFileFormat(RegFileFormat format) { regFileFormat_ = format; }

  // --- running
  RunResult Run(const std::vector<std::string>& arguments);
  // The same with `extraEnvironment` ("NAME=value") added to its environment.
  RunResult RunWithEnvironment(const std::vector<std::string>& arguments,
                               const std::vector<std::string>& extraEnvironment);
  // Runs vardlectl (installed beside the program) with the settings above.
  RunResult RunCompanion(const std::vector<std::string>& arguments);
  // The same without installing the settings again: what the last install,
  // and whatever changed them since ("vardlectl settings set"), left stands.
  RunResult RunKeepingSettings(const std::vector<std::string>& arguments);
  RunResult RunCompanionKeepingSettings(const std::vector<std::string>& arguments);
  // The settings file the runs read (native); nullopt where the settings live
  // in a registry (Wine).
  std::optional<fs::path> SettingsFile() const { return backend_.SettingsFile(sandbox_); }
  std::unique_ptr<HeldFile> HoldOpen(const fs::path& file, HoldMode mode = HoldMode::Reading) {
    return backend_.HoldOpen(sandbox_, file, mode);
  }

  // --- results
  std::string Spell(const fs::path& path) const { return backend_.Spell(path); }
  RunLogContent ReadLog() const;
  // The four header lines of a "/RUN" with these folders (nullopt: the
  // folder resolved to nothing).
  std::vector<std::string> Headers(const std::optional<fs::path>& cache,
                                   const std::optional<fs::path>& cookies,
                                   const std::optional<fs::path>& history, int method) const;
  // The log holds exactly `headers`, then one time-stamped line per entry of
  // `files`, every line ending in CR LF.
  void ExpectLog(const std::vector<std::string>& headers, const std::vector<FileLine>& files) const;
  void ExpectEmptyLog() const;

  Backend& backend_;
  Sandbox sandbox_;

 private:
  // Hands the settings described so far to the backend.
  void InstallSettings();
  std::vector<std::string> WithStampsMarked(const std::vector<std::string>& lines) const;

  RegistryContent registry_;
  std::array<std::optional<fs::path>, 3> storeFolders_;
  bool writeUserShellFolders_ = true;
  RegFileFormat regFileFormat_ = RegFileFormat::Version5Utf16;
};

}  // namespace vardle::e2e
