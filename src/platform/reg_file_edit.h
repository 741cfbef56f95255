// Changing one DWORD value of a registry export file (the POSIX backend's
// settings file) and nothing else. Pure code.
//
// The file keeps its encoding (REGEDIT4 8-bit, version 5.00 in UTF-16LE with
// or without its byte order mark, or UTF-8), its line ends, its version line,
// its comments and every other byte. The value's statement (continuation
// lines included) is replaced where the reader takes it from; otherwise the
// value goes after the key's last statement; otherwise the key is appended.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vardle::platform {

// Why an edit was refused; what() is the reason, to follow the file's name.
class RegFileEditError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The reader's words for a file that is not a registry export.
inline constexpr std::string_view kNotRegistryExportText =
    "is not a registry export file (its first line must be REGEDIT4 or Windows Registry Editor "
    "Version 5.00)";

// The bytes of `fileBytes` (nullopt: no file yet, which becomes a REGEDIT4
// file with CR LF line ends) with the value `name` of the key `keyPath`
// ("Software\\Kelvane\\Trosset", below HKEY_CURRENT_USER) set to the REG_DWORD
// `value`. The result is parsed again: it must read as before except for this
// value, else RegFileEditError. Also thrown for a file that is not a registry
// export, or a UTF-16 file of an odd size.
std::string SetDwordInRegFile(const std::optional<std::string_view>& fileBytes,
                              std::string_view keyPath, std::string_view name, std::uint32_t value);

}  // namespace vardle::platform
