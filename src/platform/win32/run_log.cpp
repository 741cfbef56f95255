//===- run_log.cpp - The run log ---------------------------------------------===//
//
// Windows backend: Folder::CreateLog and the LogFile, an 8-bit text file in
// the ANSI code page, held by one run at a time. Win32 and ntdll calls of
// Vista and later only.
//
//===----------------------------------------------------------------------===//
#include <array>

#include "platform/text_encoding.h"
#include "platform/win32/win32_internal.h"

namespace vardle::platform::win32 {
namespace {

// Others may read the log while a run writes it; a second run cannot open it
// for writing (a sharing violation: kLogInUseText).
constexpr ACCESS_MASK kLogAccess = FILE_GENERIC_WRITE | FILE_READ_ATTRIBUTES;
constexpr ULONG kLogSharing = FILE_SHARE_READ;
constexpr ULONG kLogOptions = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
// A name that exists but cannot be opened is a dangling link, unless it was
// deleted in between: the creation is tried again that many times in all.
constexpr int kCreationAttempts = 3;

// --- encoding ------------------------------------------------------------------

// The bytes for `units` in `codePage`, when they turn back into exactly these
// units: no best-fit stand-in ("A" for U+0100, "\" for U+FF3C), no default
// character.
std::optional<std::string> EncodeExactly(UINT codePage, std::wstring_view units) {
  const bool utf8 = codePage == CP_UTF8;  // takes neither the flag nor the question
  BOOL usedDefault = FALSE;
  std::array<char, 16> bytes{};
  const int length = WideCharToMultiByte(
      codePage, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, units.data(), static_cast<int>(units.size()),
      bytes.data(), static_cast<int>(bytes.size()), nullptr, utf8 ? nullptr : &usedDefault);
  if (length <= 0 || usedDefault) return std::nullopt;
  std::array<wchar_t, 8> back{};
  const int backLength = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length,
                                             back.data(), static_cast<int>(back.size()));
  if (std::wstring_view(back.data(), static_cast<std::size_t>(std::max(backLength, 0))) != units) {
    return std::nullopt;
  }
  return std::string(bytes.data(), static_cast<std::size_t>(length));
}

std::wstring UnitsOf(char32_t character) {
  if (character < 0x10000) return std::wstring(1, static_cast<wchar_t>(character));
  const char32_t offset = character - 0x10000;
  return {static_cast<wchar_t>(0xD800 + (offset >> 10)),
          static_cast<wchar_t>(0xDC00 + (offset & 0x3FF))};
}

// Every ANSI code page holds ASCII as it is.
CharacterEncoder AnsiEncoder() {
  return [codePage = GetACP()](char32_t character) -> std::optional<std::string> {
    if (character < 0x80) return std::string(1, static_cast<char>(character));
    return EncodeExactly(codePage, UnitsOf(character));
  };
}

// --- the log -------------------------------------------------------------------

class Win32LogFile final : public LogFile {
 public:
  explicit Win32LogFile(UniqueHandle file) : file_(std::move(file)), encode_(AnsiEncoder()) {}

  void WriteLine(std::string_view line) override {
    if (!file_.Valid()) ThrowInOutError(ERROR_INVALID_HANDLE);
    const std::string text = EncodeEscaping(line, encode_) + "\r\n";
    DWORD written = 0;
    if (!WriteFile(file_.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
      ThrowInOutError(GetLastError());
    }
    if (written != text.size()) ThrowInOutError(ERROR_DISK_FULL);
  }

  void Close() override {
    if (!file_.Close()) ThrowInOutError(GetLastError());
  }

 private:
  UniqueHandle file_;
  const CharacterEncoder encode_;
};

// CREATE_NEW first: it never follows a link, where Wine's OPEN_ALWAYS follows a
// dangling Unix link and creates its target. An existing log is then opened
// as itself (FILE_OPEN_REPARSE_POINT), which Wine does not honour for its links
// to files: the checks below catch them.
Opened OpenOrCreate(const HeldFolder& folder, const std::wstring& name) {
  Opened opened;
  for (int attempt = 0; attempt < kCreationAttempts; ++attempt) {
    opened =
        OpenRelative(folder.handle.Get(), name, kLogAccess, kLogSharing, FILE_CREATE, kLogOptions);
    if (opened.status != STATUS_OBJECT_NAME_COLLISION) return opened;
    opened =
        OpenRelative(folder.handle.Get(), name, kLogAccess, kLogSharing, FILE_OPEN, kLogOptions);
    if (opened.status != STATUS_OBJECT_NAME_NOT_FOUND) return opened;
  }
  opened.status = STATUS_ACCESS_DENIED;  // a dangling link
  return opened;
}

// A plain disk file of its own under the name asked for: no folder, no link,
// no other name (emptying it would empty them), not read-only.
bool IsLogOfItsOwn(const HeldFolder& folder, HANDLE file, const std::wstring& name) {
  constexpr DWORD kRefused =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
  const auto facts = FactsOf(file);
  return facts && facts->onDisk && (facts->attributes & kRefused) == 0 && facts->links == 1 &&
         folder.PlaceOf(file, name) == HeldFolder::Place::Itself;
}

}  // namespace

std::string AnsiEscapedOf(std::string_view text) { return EncodeEscaping(text, AnsiEncoder()); }

// Emptied only once it is known to be the log itself.
std::unique_ptr<LogFile> CreateLogIn(const HeldFolder& folder, const std::wstring& name) {
  if (!IsSingleName(name)) ThrowInOutError(ERROR_INVALID_NAME);
  Opened opened = OpenOrCreate(folder, name);
  if (!opened.handle.Valid()) {
    ThrowInOutError(opened.status == STATUS_FILE_IS_A_DIRECTORY ? ERROR_ACCESS_DENIED
                                                                : Win32ErrorOf(opened.status));
  }
  if (!IsLogOfItsOwn(folder, opened.handle.Get(), name)) ThrowInOutError(ERROR_ACCESS_DENIED);
  FILE_END_OF_FILE_INFO empty{};
  if (!SetFileInformationByHandle(opened.handle.Get(), FileEndOfFileInfo, &empty, sizeof empty)) {
    ThrowInOutError(GetLastError());
  }
  return std::make_unique<Win32LogFile>(std::move(opened.handle));
}

}  // namespace vardle::platform::win32
