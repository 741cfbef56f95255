// POSIX backend: standard output and error as file descriptors 1 and 2, the
// current folder, and lstat for what a typed path names.
#include "platform/console.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace vardle::platform::console {
namespace {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::optional<std::string> CurrentFolder() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

PathKind KindOfLink(const std::string& path) {
  struct stat target {};
  const bool leadsToFolder = ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  return leadsToFolder ? PathKind::LinkToFolder : PathKind::LinkToFile;
}

}  // namespace

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void WriteStandardOutput(std::string_view text) { WriteAll(STDOUT_FILENO, text); }
void WriteStandardError(std::string_view text) { WriteAll(STDERR_FILENO, text); }

std::optional<std::string> AbsolutePathOf(const std::string& path) {
  if (path.starts_with('/')) return path;
  std::optional<std::string> folder = CurrentFolder();
  if (!folder) return std::nullopt;
  if (!folder->ends_with('/')) folder->push_back('/');
  return *folder + path;
}

std::optional<PathFacts> InspectPath(const std::string& absolutePath) {
  struct stat facts {};
  if (::lstat(absolutePath.c_str(), &facts) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return PathFacts{PathKind::Missing, 0, 0};
    return std::nullopt;
  }
  PathFacts result;
  result.names = static_cast<std::uint32_t>(facts.st_nlink);
  if (S_ISLNK(facts.st_mode)) {
    result.kind = KindOfLink(absolutePath);
  } else if (S_ISDIR(facts.st_mode)) {
    result.kind = PathKind::Folder;
  } else if (S_ISREG(facts.st_mode)) {
    result.kind = PathKind::File;
    result.size = static_cast<std::uint64_t>(facts.st_size);
  } else {
    result.kind = PathKind::Other;
  }
  return result;
}

}  // namespace vardle::platform::console
