/*
 * Splits and tests paths by their text alone; FolderPart and NamePart cut at the same
 * FolderPartLength, so the two joined give back the path unchanged.
 */
#include "platform/path_style.h"

namespace vardle::platform {
namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

char PreferredSeparator(PathStyle style) { return style == PathStyle::Windows ? '\\' : '/'; }

bool IsSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

bool IsAbsolutePath(std::string_view path, PathStyle style) {
  if (style == PathStyle::Posix) return path.starts_with('/');
  // The separator after the colon is required: "C:x" fails here, and below as well, since "C" is
  // no separator.
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == ':' && IsSeparator(path[2], style)) {
    return true;
  }
  return path.size() >= 2 && IsSeparator(path[0], style) && IsSeparator(path[1], style);
}

std::string WithTrailingSeparator(std::string folder, PathStyle style) {
  const char separator = PreferredSeparator(style);
  if (folder.empty() || folder.back() != separator) folder += separator;
  return folder;
}

std::size_t FolderPartLength(std::string_view path, PathStyle style) {
  // i is a length, one past the character looked at, so the unsigned counter ends at 0 without
  // wrapping. In Windows style "C:\a\b.txt" gives 5 and "C:x" gives 2.
  for (std::size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (IsSeparator(c, style) || (style == PathStyle::Windows && c == ':')) return i;
  }
  return 0;
}

std::string FolderPart(std::string_view path, PathStyle style) {
  return std::string(path.substr(0, FolderPartLength(path, style)));
}

std::string NamePart(std::string_view path, PathStyle style) {
  return std::string(path.substr(FolderPartLength(path, style)));
}

}  // namespace vardle::platform
