// A whole run of the program in a temporary folder, through the native
// backend: the program's folder (where its log goes) is the folder itself,
// and so is the Windows folder; store folders are subfolders the test points
// the special folders at. Settings, arguments and the error report are
// scripted; every call is recorded and can be faulted or hooked
// (ForwardingPlatform).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cleaning/run_driver.h"
#include "cleaning/run_log.h"
#include "cleaning_test_platform.h"
#include "platform/platform.h"
#include "test_support.h"

namespace vardle::test {

class RunSandbox {
 public:
  RunSandbox() : native_(platform::CreateNativePlatform(0, nullptr)), platform(*native_) {
    platform.executablePath = dir.File("vardle");
    platform.windowsFolder = dir.Path().string();
  }

  // `relative` ("a/b") below the folder, as the platform spells it.
  std::string PathOf(const std::string& relative) const {
    return (dir.Path() / fs::path(relative).make_preferred()).string();
  }
  std::string MakeFolder(const std::string& relative) const {
    fs::create_directories(PathOf(relative));
    return PathOf(relative);
  }
  std::string MakeFile(const std::string& relative, const Bytes& content) const {
    const fs::path path = PathOf(relative);
    fs::create_directories(path.parent_path());
    WriteBytes(path, content);
    return path.string();
  }

  // HKEY_CURRENT_USER\Software\Kelvane\Trosset.
  void Select(std::uint32_t method, bool cache, bool cookies, bool history) {
    using cleaning::test_doubles::Dword;
    platform.keys["Software\\Kelvane\\Trosset"] = {{"SecureDeleteAlgorithm", Dword(method)},
                                                   {"DelVARDLECache", Dword(cache)},
                                                   {"DelVARDLECookies", Dword(cookies)},
                                                   {"DelVARDLEHistory", Dword(history)}};
  }
  // The special folder `csidl` leads to the subfolder `relative`.
  void PointStore(int csidl, const std::string& relative) {
    platform.specialFolders[csidl] = PathOf(relative);
  }

  int Run(const std::string& mode) {
    platform.arguments = {"vardle", mode};
    return cleaning::RunDriver(platform);
  }

  // The log's lines without their CR LF, each time-stamped line starting at
  // its label (the stamp taken off); header lines as they are.
  std::vector<std::string> LogLines() const {
    const Bytes bytes = ReadBytes(dir.File(cleaning::kRunLogName));
    const std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find("\r\n", start);
      std::string line = text.substr(start, end - start);
      for (const std::string_view label :
           {cleaning::kLabelInUse, cleaning::kLabelDeleted, cleaning::kLabelCannotDelete}) {
        if (const std::size_t at = line.find(label); at != std::string::npos) line.erase(0, at);
      }
      lines.push_back(line);
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return lines;
  }
  // The last lines of the log, after `skip` lines.
  std::vector<std::string> LogLinesAfter(std::size_t skip) const {
    std::vector<std::string> lines = LogLines();
    lines.erase(lines.begin(),
                lines.begin() + static_cast<std::ptrdiff_t>(std::min(skip, lines.size())));
    return lines;
  }

  static std::string Line(std::string_view label, const std::string& path) {
    return std::string(label) + path;
  }

  TempDir dir;

 private:
  std::unique_ptr<platform::Platform> native_;  // before `platform`, which forwards to it

 public:
  cleaning::test_doubles::ScriptedPlatform platform;
};

}  // namespace vardle::test
