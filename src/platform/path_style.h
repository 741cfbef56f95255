// Path spelling of either system, as pure code: each helper takes the style,
// so both are tested on one machine. Nothing here asks the system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vardle::platform {

enum class PathStyle {
  Windows,  // "\" (and "/") between parts, "C:\..." or "\\server\share\..." absolute
  Posix,    // "/" between parts, absolute from "/"
};

// "\" or "/".
char PreferredSeparator(PathStyle style);

// Windows takes "/" as a separator too.
bool IsSeparator(char c, PathStyle style);

// An absolute path names one place whatever the current folder or drive:
// POSIX "/..."; Windows "C:\..." or "C:/...", and "\\server\share\...",
// "\\?\..." ("C:x" and "\x" depend on the current folder or drive).
bool IsAbsolutePath(std::string_view path, PathStyle style);

// `folder` with the preferred separator appended unless it already ends
// with one.
std::string WithTrailingSeparator(std::string folder, PathStyle style);

// Length of the folder part: up to and including the last separator (on
// Windows also a drive's ":"); 0 when there is none.
std::size_t FolderPartLength(std::string_view path, PathStyle style);

// The folder part, its final separator included ("" when there is none).
std::string FolderPart(std::string_view path, PathStyle style);

// What follows the folder part.
std::string NamePart(std::string_view path, PathStyle style);

}  // namespace vardle::platform
