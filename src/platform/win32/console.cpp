//===- console.cpp - Standard output and error, typed paths --------------===//
//
// Windows backend: a console is written through WriteConsoleW (the text
// converted from UTF-8, so names outside the code page show right), a pipe or
// a file gets the UTF-8 bytes. Ctrl-C and Ctrl-Break through a console control
// handler. Typed paths are made absolute by
// GetFullPathNameW and looked at without following a final link.
//
//===----------------------------------------------------------------------===//
#include "platform/console.h"

#include <algorithm>
#include <atomic>

#include "platform/win32/win32_internal.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace vardle::platform::console {
namespace {

using win32::UniqueHandle;

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// A console interprets "ESC [" sequences (erase to the end of the line) only
// with virtual terminal processing on; an older one shows them as they are.
void AllowEscapeSequences(HANDLE console) {
  DWORD mode = 0;
  if (GetConsoleMode(console, &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
    SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

bool WriteBytes(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

bool WriteToConsole(HANDLE console, std::string_view text) {
  if (text.find('\x1b') != std::string_view::npos) AllowEscapeSequences(console);
  const std::optional<std::wstring> wide = win32::WideOf(text);
  if (!wide) return WriteBytes(console, text);  // not UTF-8: the bytes as they are
  std::wstring_view rest = *wide;
  while (!rest.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 16384));
    if (!WriteConsoleW(console, rest.data(), chunk, &written, nullptr) || written == 0) {
      return false;
    }
    rest.remove_prefix(written);
  }
  return true;
}

bool WriteTo(DWORD which, std::string_view text) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  return IsConsole(handle) ? WriteToConsole(handle, text) : WriteBytes(handle, text);
}

// Set from the control handler, which the system runs on a thread of its own.
std::atomic<bool> interrupted{false};

BOOL WINAPI NoteInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // the next handler
  interrupted.store(true);
  return TRUE;
}

// The hard links of the file at `longPath`, through a handle that asks for
// its attributes only (no share mode conflicts with it); 1 when unknown.
std::uint32_t NamesOf(const std::wstring& longPath) {
  const UniqueHandle handle(
      CreateFileW(longPath.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.Valid()) return 1;
  const std::optional<win32::HandleFacts> facts = win32::FactsOf(handle.Get());
  return facts && facts->links > 0 ? facts->links : 1;
}

// The dots and spaces that end the last name of `path` ("." and ".." and a
// name made only of them excepted: the system's own rules decide those).
std::wstring_view TrailingDotsAndSpaces(std::wstring_view path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  const std::wstring_view name =
      separator == std::wstring_view::npos ? path : path.substr(separator + 1);
  const std::size_t last = name.find_last_not_of(L". ");
  if (last == std::wstring_view::npos) return {};
  return name.substr(last + 1);
}

}  // namespace

bool StandardOutputIsTerminal() { return IsConsole(GetStdHandle(STD_OUTPUT_HANDLE)); }

std::optional<int> TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return std::nullopt;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? std::optional<int>(columns) : std::nullopt;
}

bool WriteStandardOutput(std::string_view text) { return WriteTo(STD_OUTPUT_HANDLE, text); }
bool WriteStandardError(std::string_view text) { return WriteTo(STD_ERROR_HANDLE, text); }

bool StandardOutputWasMissing() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  return output == nullptr || output == INVALID_HANDLE_VALUE;
}

InterruptCatcher::InterruptCatcher() {
  interrupted.store(false);
  SetConsoleCtrlHandler(NoteInterrupt, TRUE);
}

InterruptCatcher::~InterruptCatcher() { SetConsoleCtrlHandler(NoteInterrupt, FALSE); }

bool InterruptCatcher::Interrupted() const { return interrupted.load(); }

// GetFullPathNameW drops the dots and spaces that end a path's last name:
// "a.txt." would become "a.txt", another file. Such a name is kept as typed,
// in a "\\?\" path, which no later call normalises again.
std::optional<std::string> AbsolutePathOf(const std::string& path) {
  const std::optional<std::wstring> wide = win32::WideOf(path);
  if (!wide || wide->empty()) return std::nullopt;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(wide->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::nullopt;
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  const std::wstring_view dropped = TrailingDotsAndSpaces(*wide);
  if (dropped.empty() || full.ends_with(dropped) || full.starts_with(LR"(\\?\)")) {
    return win32::Wtf8Of(full);
  }
  full += dropped;
  if (full.starts_with(LR"(\\)")) return win32::Wtf8Of(LR"(\\?\UNC\)" + full.substr(2));
  return win32::Wtf8Of(LR"(\\?\)" + full);
}

std::optional<PathFacts> InspectPath(const std::string& absolutePath) {
  const std::optional<std::wstring> wide = win32::WideOf(absolutePath);
  if (!wide) return std::nullopt;
  const std::optional<std::wstring> longPath = win32::LongPathOf(*wide);
  if (!longPath) return std::nullopt;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(longPath->c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return PathFacts{PathKind::Missing, 0, 0};
    }
    return std::nullopt;
  }
  const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  PathFacts facts;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    facts.kind = folder ? PathKind::LinkToFolder : PathKind::LinkToFile;
  } else if (folder) {
    facts.kind = PathKind::Folder;
  } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    facts.kind = PathKind::Other;
  } else {
    facts.kind = PathKind::File;
    facts.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    facts.names = NamesOf(*longPath);
  }
  return facts;
}

}  // namespace vardle::platform::console
