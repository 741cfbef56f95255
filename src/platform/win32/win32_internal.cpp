//===- win32_internal.cpp - What the Windows backend's files share -------===//
//
// Windows backend: texts, error texts, names and paths, the facts of an open
// handle, relative opens and the folder held open. Win32 and ntdll calls of
// Vista and later only.
//
//===----------------------------------------------------------------------===//
#include "platform/win32/win32_internal.h"

#include <vector>

#include "platform/text_encoding.h"

namespace vardle::platform::win32 {

// --- texts ---------------------------------------------------------------------

static_assert(sizeof(wchar_t) == sizeof(char16_t));

// The copy below maps unit to unit, which the size check on wchar_t above guarantees: a surrogate
// pair stays two units, and nothing is converted twice.
std::optional<std::wstring> WideOf(std::string_view text) {
  const auto utf16 = Wtf8ToUtf16(text);
  if (!utf16) return std::nullopt;
  return std::wstring(utf16->begin(), utf16->end());
}

std::string Wtf8Of(std::wstring_view text) {
  // Views the same units in place instead of copying them, which again rests on the two character
  // types having one size.
  return Utf16ToWtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// --- errors --------------------------------------------------------------------

std::string SystemErrorText(DWORD code) {
  wchar_t buffer[512] = {};
  // No insert arguments are passed, so FORMAT_MESSAGE_IGNORE_INSERTS is needed: it leaves
  // placeholders such as %1 in the text as they are.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  // A failed lookup returns length 0, so the text is empty and ends in the numbered fallback.
  // Otherwise the loop trims from the end: "Access is denied.\r\n" loses the line feed, the
  // carriage return and the full stop.
  std::wstring text(buffer, length);
  while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) text.pop_back();
  if (text.empty()) return "System error " + std::to_string(code);
  return Wtf8Of(text);
}

DWORD Win32ErrorOf(NTSTATUS status) { return RtlNtStatusToDosError(status); }

namespace {

// Folds several codes into the log's fixed texts. An empty view means there is none, and
// ThrowInOutError then takes SystemErrorText.
std::string_view InOutErrorText(DWORD code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_FILE_READ_ONLY:
      return kAccessDeniedText;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return kLogInUseText;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return kDiskFullText;
    default:
      return {};
  }
}

}  // namespace

void ThrowInOutError(DWORD code) {
  const std::string_view known = InOutErrorText(code);
  throw PlatformError(ErrorKind::InOut, known.empty() ? SystemErrorText(code) : std::string(known));
}

// --- names and paths -----------------------------------------------------------

bool IsSingleName(std::wstring_view name) {
  // The explicit length 4 keeps the NUL in the searched set; built from the bare literal, the view
  // would end before it.
  return !name.empty() && name != L"." && name != L".." &&
         name.find_first_of(std::wstring_view(L"\\/:\0", 4)) == std::wstring_view::npos;
}

std::optional<std::wstring> LongPathOf(const std::wstring& absolutePath) {
  if (absolutePath.starts_with(LR"(\\?\)") || absolutePath.starts_with(LR"(\\.\)")) {
    return absolutePath;
  }
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(absolutePath.c_str(), static_cast<DWORD>(full.size()),
                                          full.data(), nullptr);
    if (length == 0) return std::nullopt;
    // On success the length leaves out the terminating zero, so it is below the buffer's size; a
    // length equal to or above it is the size needed. A result of 300 characters first returns 301
    // against 260, then 300 against 301.
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);  // too small: `length` counts the terminating zero
  }
  // A share needs the UNC form: "\\server\share" loses its two leading backslashes and becomes
  // "\\?\UNC\server\share", while "C:\a" just gets the prefix.
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

// --- what an open handle tells -------------------------------------------------

std::optional<HandleFacts> FactsOf(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
      !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
    return std::nullopt;
  }
  return HandleFacts{tag.FileAttributes, tag.ReparseTag, standard.NumberOfLinks,
                     GetFileType(handle) == FILE_TYPE_DISK};
}

bool IsLinkReparseTag(DWORD tag) {
  // An ordinary file has tag 0 as well, so the answer means something only once
  // FILE_ATTRIBUTE_REPARSE_POINT is known to be set. Reparse points with other tags do not count
  // as links.
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT || tag == 0;
}

std::optional<std::uint64_t> FileIndexOf(HANDLE handle) {
  IO_STATUS_BLOCK io{};
  FILE_INTERNAL_INFORMATION internal{};
  if (!NT_SUCCESS(NtQueryInformationFile(handle, &io, &internal, sizeof internal,
                                         FileInternalInformation))) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
}

std::optional<std::uint64_t> VolumeSerialOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return std::nullopt;
  return information.dwVolumeSerialNumber;
}

// NtQueryObject rather than GetFinalPathNameByHandleW: Wine's copy of the
// latter fails for a path longer than MAX_PATH.
std::optional<std::wstring> NtPathOf(HANDLE handle) {
  std::vector<std::uint64_t> buffer(512);  // aligned for OBJECT_NAME_INFORMATION
  // Starts with 512 * 8 = 4096 bytes and grows after each answer of "too small". The bound ends
  // the loop even if the reported size never suffices.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const auto bytes = static_cast<ULONG>(buffer.size() * sizeof buffer[0]);
    ULONG needed = 0;
    const NTSTATUS status =
        NtQueryObject(handle, ObjectNameInformation, buffer.data(), bytes, &needed);
    if (NT_SUCCESS(status)) {
      // The result begins with a UNICODE_STRING whose characters lie in this same buffer, so they
      // are copied out before it goes. Length counts bytes, hence the division.
      const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
      if (name->Length == 0) return std::nullopt;
      return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
    }
    if (status != STATUS_INFO_LENGTH_MISMATCH && status != STATUS_BUFFER_OVERFLOW &&
        status != STATUS_BUFFER_TOO_SMALL) {
      return std::nullopt;
    }
    // At least doubles, and the + 1 makes up for the division rounding down: 10000 bytes needed
    // gives max(1024, 1251) elements, which is 10008 bytes.
    buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed / sizeof buffer[0] + 1));
  }
  return std::nullopt;
}

// --- opens relative to a folder handle ----------------------------------------

Opened OpenRelative(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share,
                    ULONG disposition, ULONG options) {
  UNICODE_STRING objectName{};
  objectName.Buffer = const_cast<wchar_t*>(name.data());
  // Lengths are in bytes and no terminating zero is read, so `name` may be a view into a longer
  // string.
  objectName.Length = objectName.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes{};
  // Case aside, as the W calls look names up.
  InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  Opened opened;
  // FILE_SYNCHRONOUS_IO_NONALERT requires SYNCHRONIZE in the access mask, so both are added here
  // whatever the caller asks for.
  opened.status =
      NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                   share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (NT_SUCCESS(opened.status)) opened.handle = UniqueHandle(handle);
  return opened;
}

// --- a folder held open --------------------------------------------------------

std::wstring HeldFolder::ChildNtPath(std::wstring_view name) const {
  std::wstring path = ntPath;
  // A volume's root already ends in a backslash; a second one would make the exact comparison in
  // PlaceOf fail.
  if (!path.ends_with(L'\\')) path += L'\\';
  path += name;
  return path;
}

bool HeldFolder::PathLeadsTo(const std::wstring& path, std::uint64_t index, ULONG options) {
  // With FILE_OPEN_REPARSE_POINT a link put at the end of the path is opened itself, so its own
  // index is compared and not its target's.
  const Opened opened = OpenRelative(nullptr, path, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                                     options | FILE_OPEN_REPARSE_POINT);
  // A failed index query gives nullopt, which equals no number, so the answer is then false.
  return opened.handle.Valid() && FileIndexOf(opened.handle.Get()) == index;
}

HeldFolder::Place HeldFolder::PlaceOf(HANDLE file, std::wstring_view name) const {
  const auto path = NtPathOf(file);
  if (!path) return Place::Unknown;
  if (*path == ChildNtPath(name)) return Place::Itself;
  // Differing paths alone prove nothing, since the folder may have moved. If it went from \a to
  // \b, its file now reads \b\f instead of \a\f, but \a no longer leads to this folder's index, so
  // the answer is Unknown and not Elsewhere.
  const bool folderInPlace =
      PathLeadsTo(ntPath, identity.index, FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT);
  return folderInPlace ? Place::Elsewhere : Place::Unknown;
}

// Takes ownership: on each nullopt return the handle is closed with the parameter.
std::optional<HeldFolder> HoldFolder(UniqueHandle handle, std::optional<std::uint64_t> volume) {
  if (!handle.Valid()) return std::nullopt;
  const auto facts = FactsOf(handle.Get());
  if (!facts || !facts->onDisk || (facts->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::nullopt;
  }
  if (!volume) volume = VolumeSerialOf(handle.Get());
  const auto index = FileIndexOf(handle.Get());
  // Recorded once as the baseline for ChildNtPath and PlaceOf; it does not follow a later move of
  // the folder.
  auto ntPath = NtPathOf(handle.Get());
  if (!volume || !index || !ntPath) return std::nullopt;
  return HeldFolder{std::move(handle), FileIdentity{*volume, *index}, std::move(*ntPath)};
}

}  // namespace vardle::platform::win32
