//===- claimed_file.cpp - Files claimed for the shredder ---------------------===//
//
// Windows backend: Folder::ClaimFile and Folder::RemoveLink, the ClaimedFile
// and its WritableFile. A file is opened once, relative to its folder's handle
// (NtCreateFile with RootDirectory), with no sharing and as itself
// (FILE_OPEN_REPARSE_POINT); it is then reset, renamed, written and deleted
// through that handle, never through a path. Win32 and ntdll calls of Vista
// and later only.
//
// Under Wine a handle's rename and delete still act on the path it was opened
// by: its rename renames whatever a folder swapped for a link on that path
// leads to (its delete checks the file first). Both are therefore made only
// while that path leads to the claimed file, and a delete is checked
// afterwards, as Wine answers success for one it could not do.
//
//===----------------------------------------------------------------------===//
#include "platform/win32/win32_internal.h"
// After <windows.h>, which it needs.
#include <winioctl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace vardle::platform::win32 {
namespace {

// What a claim's handle may do, from the most to the least: a read-only file
// refuses write access, and Wine refuses attribute access too for a file it
// cannot open for writing (an immutable one). DELETE is always asked for.
enum class Access { Write, Attributes, DeleteOnly };
constexpr std::array<Access, 3> kAccessFromMost = {Access::Write, Access::Attributes,
                                                   Access::DeleteOnly};

constexpr ACCESS_MASK MaskOf(Access access) {
  constexpr ACCESS_MASK kAlways = GENERIC_READ | DELETE | FILE_READ_ATTRIBUTES;
  switch (access) {
    case Access::Write:
      return kAlways | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES;
    case Access::Attributes:
      return kAlways | FILE_WRITE_ATTRIBUTES;
    case Access::DeleteOnly:
      break;
  }
  return kAlways;
}

// No sharing: any other handle of the file makes the open fail (the in-use
// probe), and nobody can open it while it is held.
constexpr ULONG kNoSharing = 0;
constexpr ULONG kClaimOptions = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;

// The file `name` of `folder`, opened with the most access it grants, from
// `most` down; the access it was opened with.
std::pair<Opened, Access> OpenClaim(const HeldFolder& folder, std::wstring_view name, Access most) {
  Opened opened;
  for (const Access access : kAccessFromMost) {
    if (access < most) continue;
    opened = OpenRelative(folder.handle.Get(), name, MaskOf(access), kNoSharing, FILE_OPEN,
                          kClaimOptions);
    if (opened.status != STATUS_ACCESS_DENIED) return {std::move(opened), access};
  }
  return {std::move(opened), Access::DeleteOnly};
}

using SharedHandle = std::shared_ptr<UniqueHandle>;

bool IsMarkedLink(const HandleFacts& facts) {
  return (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         IsLinkReparseTag(facts.reparseTag);
}

bool IsPlainDiskFile(const HandleFacts& facts) {
  return facts.onDisk && (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Whether `name` in `folder` still leads to the file `index`. A name that
// cannot be looked up for another reason than its absence counts as leading
// there: a delete is reported only when it is known to have happened.
bool NameLeadsTo(const HeldFolder& folder, std::wstring_view name, std::uint64_t index) {
  const Opened entry = OpenRelative(folder.handle.Get(), name, FILE_READ_ATTRIBUTES, kShareAll,
                                    FILE_OPEN, FILE_OPEN_REPARSE_POINT);
  if (!entry.handle.Valid()) {
    return entry.status != STATUS_OBJECT_NAME_NOT_FOUND &&
           entry.status != STATUS_OBJECT_PATH_NOT_FOUND;
  }
  return FileIndexOf(entry.handle.Get()) == index;
}

// Marks the file for deletion when its last handle closes, then closes it
// (`file` is the last one of this process). A read-only file is refused.
bool DeleteOnClose(UniqueHandle& file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  const bool marked =
      SetFileInformationByHandle(file.Get(), FileDispositionInfo, &disposition, sizeof disposition);
  return file.Close() && marked;
}

// --- writing -------------------------------------------------------------------

bool WriteAll(HANDLE file, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(count, std::size_t{1} << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes, chunk, &written, nullptr) || written == 0) return false;
    bytes += written;
    count -= written;
  }
  return true;
}

class Win32WritableFile final : public WritableFile {
 public:
  explicit Win32WritableFile(SharedHandle file) : file_(std::move(file)) {}

  std::optional<std::vector<ByteRange>> AllocatedRanges(std::uint64_t size) override;

  bool SeekTo(std::uint64_t offset) override {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file_->Get(), position, nullptr, FILE_BEGIN) != FALSE;
  }

  // From a buffer of up to 1 MiB of copies of the block: the same bytes on the
  // disk as one write per block, at a fraction of the calls (writes of 4 KiB
  // reach about 40% of the disk's speed).
  bool WriteBlockRepeatedly(std::span<const std::uint8_t> block, std::uint64_t times) override {
    if (block.empty() || times == 0) return true;
    const std::uint64_t copiesInBuffer =
        std::min(times, std::max<std::uint64_t>(1, kBufferBytes / block.size()));
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(copiesInBuffer) * block.size());
    for (std::uint64_t copy = 0; copy < copiesInBuffer; ++copy) {
      std::memcpy(buffer.data() + copy * block.size(), block.data(), block.size());
    }
    for (std::uint64_t left = times; left > 0;) {
      const std::uint64_t copies = std::min(left, copiesInBuffer);
      if (!WriteAll(file_->Get(), buffer.data(), static_cast<std::size_t>(copies) * block.size())) {
        return false;
      }
      left -= copies;
    }
    return true;
  }

  bool Write(std::span<const std::uint8_t> bytes) override {
    return WriteAll(file_->Get(), bytes.data(), bytes.size());
  }

  bool Flush() override { return FlushFileBuffers(file_->Get()) != FALSE; }

  // Through the claim's own handle: a second one with FILE_FLAG_NO_BUFFERING
  // would need sharing the claim refuses to everyone. After Flush the bytes
  // are on the disk; the read may still be served by the cache.
  bool ReadBack(std::uint64_t offset, std::span<std::uint8_t> into) override {
    if (!SeekTo(offset)) return false;
    while (!into.empty()) {
      const auto chunk =
          static_cast<DWORD>(std::min<std::size_t>(into.size(), std::size_t{1} << 30));
      DWORD read = 0;
      if (!ReadFile(file_->Get(), into.data(), chunk, &read, nullptr) || read == 0) return false;
      into = into.subspan(read);
    }
    return true;
  }

 private:
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
  SharedHandle file_;  // shared with the claim, so that either may go first
};

// Only a file marked sparse has holes to leave out (Wine marks none, and has
// no FSCTL_QUERY_ALLOCATED_RANGES).
std::optional<std::vector<ByteRange>> Win32WritableFile::AllocatedRanges(std::uint64_t size) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(file_->Get(), FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) == 0) {
    return std::nullopt;
  }
  std::vector<ByteRange> ranges;
  std::uint64_t from = 0;
  while (from < size) {
    FILE_ALLOCATED_RANGE_BUFFER query{};
    query.FileOffset.QuadPart = static_cast<LONGLONG>(from);
    query.Length.QuadPart = static_cast<LONGLONG>(size - from);
    std::array<FILE_ALLOCATED_RANGE_BUFFER, 64> found{};
    DWORD bytes = 0;
    const bool complete =
        DeviceIoControl(file_->Get(), FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query,
                        found.data(), sizeof found, &bytes, nullptr) != FALSE;
    const std::size_t count = bytes / sizeof found[0];
    if (!complete && (GetLastError() != ERROR_MORE_DATA || count == 0)) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
      const auto offset = static_cast<std::uint64_t>(found[i].FileOffset.QuadPart);
      const auto length = static_cast<std::uint64_t>(found[i].Length.QuadPart);
      if (offset >= size || length == 0) continue;
      ranges.push_back(ByteRange{offset, std::min(length, size - offset)});
      from = offset + length;
    }
    if (complete) break;
  }
  return ranges;
}

// --- the claim -----------------------------------------------------------------

class Win32ClaimedFile final : public ClaimedFile {
 public:
  Win32ClaimedFile(const HeldFolder& folder, std::wstring name, UniqueHandle file,
                   std::uint64_t index, Access access, bool mayChange)
      : folder_(folder),
        name_(std::move(name)),
        file_(std::make_shared<UniqueHandle>(std::move(file))),
        index_(index),
        access_(access),
        mayChange_(mayChange) {}

  std::optional<std::uint64_t> Size() override {
    LARGE_INTEGER size{};
    if (!Held() || !GetFileSizeEx(file_->Get(), &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  bool Read(std::uint64_t offset, std::span<std::uint8_t> into) override {
    if (!Held()) return false;
    return Win32WritableFile(file_).ReadBack(offset, into);
  }

  bool ResetAttributes() override {
    if (!Held() || !mayChange_ || HasOtherNames() || !Allows(Access::Attributes)) return false;
    FILE_BASIC_INFO basic{};  // times of zero stay as they are
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(file_->Get(), FileBasicInfo, &basic, sizeof basic) != FALSE;
  }

  bool Rename(const std::string& newName) override;

  std::unique_ptr<WritableFile> OpenForWriting() override {
    if (!Held() || WriteRefusal() || !Allows(Access::Write)) return nullptr;
    return std::make_unique<Win32WritableFile>(file_);
  }

  std::optional<Refusal> WriteRefusal() override {
    if (!Held()) return std::nullopt;
    if (HasOtherNames()) return Refusal::OtherNames;
    if (!mayChange_) return Refusal::ReparsePoint;
    if (IsReadOnly()) return Refusal::ReadOnly;
    return std::nullopt;
  }

  // A read-only file refuses the delete disposition (DeleteFile's rule):
  // looked at, not left to the call, so that Delete and this answer agree.
  std::optional<Refusal> DeleteRefusal() override {
    if (Held() && IsReadOnly()) return Refusal::ReadOnly;
    return std::nullopt;
  }

  bool Delete() override;

 private:
  bool Held() const { return file_ && file_->Valid(); }

  // Its attributes and content are shared with the other names, which may
  // lie outside the stores. Asked anew each time: a name can be added.
  bool HasOtherNames() const {
    const auto facts = FactsOf(file_->Get());
    return !facts || facts->links != 1;
  }

  // Looked at, not left to the open: Wine grants root write access to a
  // read-only file, which Windows refuses to everyone.
  bool IsReadOnly() const {
    const auto facts = FactsOf(file_->Get());
    return !facts || (facts->attributes & FILE_ATTRIBUTE_READONLY) != 0;
  }

  // Whether the path the handle was opened by (or renamed to) still leads to
  // this file: Wine renames and deletes through it.
  bool StandsUnderItsName() const {
    return HeldFolder::PathLeadsTo(folder_.ChildNtPath(name_), index_, FILE_NON_DIRECTORY_FILE);
  }

  bool Allows(Access access);
  bool IsThisFile(HANDLE file) const;

  const HeldFolder& folder_;
  std::wstring name_;  // its name in the folder now
  SharedHandle file_;
  const std::uint64_t index_;
  Access access_;         // what the handle may do
  const bool mayChange_;  // not a reparse point of another kind than a link
};

// Through the native call: Wine's SetFileInformationByHandle turns the name
// into a path below the current folder. The RootDirectory keeps the new name
// in the file's own folder.
bool Win32ClaimedFile::Rename(const std::string& newName) {
  const auto name = WideOf(newName);
  if (!Held() || !name || !IsSingleName(*name) || !StandsUnderItsName()) return false;
  const ULONG nameBytes = static_cast<ULONG>(name->size() * sizeof(wchar_t));
  std::vector<std::uint64_t> buffer(
      (sizeof(FILE_RENAME_INFORMATION) + nameBytes) / sizeof(std::uint64_t) + 1);
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = folder_.handle.Get();
  rename->FileNameLength = nameBytes;
  std::memcpy(rename->FileName, name->data(), nameBytes);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtSetInformationFile(file_->Get(), &io, rename,
                                               static_cast<ULONG>(buffer.size() * sizeof buffer[0]),
                                               FileRenameInformation);
  if (!NT_SUCCESS(status)) return false;
  name_ = *name;
  return true;
}

// A claim's handle shares nothing, so it cannot be opened a second time
// beside itself: to gain access it is closed, and the file opened anew by its
// name, which must still lead to the same file. Where the access is still
// refused, the file is claimed again with what it grants.
bool Win32ClaimedFile::Allows(Access wanted) {
  if (access_ <= wanted) return true;
  if (file_.use_count() != 1) return false;  // a WritableFile shares it
  file_.reset();
  auto [again, access] = OpenClaim(folder_, name_, wanted);
  if (!IsThisFile(again.handle.Get())) return false;  // the claim is lost
  file_ = std::make_shared<UniqueHandle>(std::move(again.handle));
  access_ = access;
  return access_ <= wanted;
}

bool Win32ClaimedFile::IsThisFile(HANDLE file) const {
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return false;
  const auto facts = FactsOf(file);
  return facts && IsPlainDiskFile(*facts) && !IsMarkedLink(*facts) && FileIndexOf(file) == index_ &&
         folder_.PlaceOf(file, name_) == HeldFolder::Place::Itself;
}

// Wine answers success for a delete it could not do (the file in an immutable
// folder, say): the name is looked up once the handle is closed, and must no
// longer lead to this file.
bool Win32ClaimedFile::Delete() {
  if (!Held()) return false;
  if (DeleteRefusal()) {
    file_.reset();  // no longer held, whatever the answer
    return false;
  }
  const bool inPlace = StandsUnderItsName();
  SharedHandle file = std::exchange(file_, nullptr);
  // A WritableFile still open shares the handle: the file is then deleted
  // when that goes, and is still found here.
  const bool marked = inPlace && file.use_count() == 1 && DeleteOnClose(*file);
  file.reset();
  return marked && !NameLeadsTo(folder_, name_, index_);
}

// Why the claim's open failed, for people: the run logs "File in Use: " for
// each.
Claim NotClaimed(NTSTATUS status) {
  ClaimFailure failure = ClaimFailure::Unreachable;
  switch (status) {
    case STATUS_SHARING_VIOLATION:
      failure = ClaimFailure::Held;
      break;
    case STATUS_OBJECT_NAME_NOT_FOUND:
    case STATUS_OBJECT_PATH_NOT_FOUND:
    case STATUS_DELETE_PENDING:
      failure = ClaimFailure::Missing;
      break;
    case STATUS_FILE_IS_A_DIRECTORY:
      failure = ClaimFailure::Folder;
      break;
    case STATUS_ACCESS_DENIED:
      failure = ClaimFailure::PermissionDenied;
      break;
    default:
      break;
  }
  return Claim{ClaimStatus::InUse, nullptr, failure};
}

// A name that ends in a dot or a space: Wine's paths drop those, so that
// such a name may have reached another file (the one without them).
bool EndsInDotOrSpace(std::wstring_view name) {
  return name.ends_with(L'.') || name.ends_with(L' ');
}

}  // namespace

Claim ClaimFileIn(const HeldFolder& folder, const std::wstring& name,
                  const std::optional<FileIdentity>& expected) {
  if (!IsSingleName(name)) return Claim{};
  auto [opened, access] = OpenClaim(folder, name, Access::Write);
  if (!opened.handle.Valid()) return NotClaimed(opened.status);
  const auto facts = FactsOf(opened.handle.Get());
  const auto index = FileIndexOf(opened.handle.Get());
  if (!facts || !index) return Claim{};
  if (!IsPlainDiskFile(*facts)) return Claim{ClaimStatus::InUse, nullptr, ClaimFailure::NotRegular};
  if (expected && folder.IdentityOfEntry(*index) != *expected) {
    return Claim{ClaimStatus::Replaced, nullptr};
  }
  if (IsMarkedLink(*facts)) return Claim{ClaimStatus::Link, nullptr};
  switch (folder.PlaceOf(opened.handle.Get(), name)) {
    case HeldFolder::Place::Itself:
      break;
    case HeldFolder::Place::Elsewhere:
      // Not this very name: never a link's removal either.
      if (EndsInDotOrSpace(name)) return Claim{};
      return Claim{ClaimStatus::Link, nullptr};
    case HeldFolder::Place::Unknown:
      return Claim{};  // not to be reached
  }
  const bool mayChange = (facts->attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  return Claim{ClaimStatus::Claimed,
               std::make_unique<Win32ClaimedFile>(folder, name, std::move(opened.handle), *index,
                                                  access, mayChange)};
}

// FILE_CREATE refuses any entry of that name, a link included. The file is
// made with no sharing and closed at once; it is claimed anew by identity.
std::optional<FileIdentity> CreateEmptyFileIn(const HeldFolder& folder, const std::wstring& name) {
  if (!IsSingleName(name)) return std::nullopt;
  const Opened made = OpenRelative(folder.handle.Get(), name, GENERIC_READ | GENERIC_WRITE,
                                   kNoSharing, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
  if (!made.handle.Valid()) return std::nullopt;
  const auto index = FileIndexOf(made.handle.Get());
  if (!index) return std::nullopt;
  return folder.IdentityOfEntry(*index);
}

// Only a link marked as one is removed, and only the link itself (opened with
// FILE_OPEN_REPARSE_POINT). Wine marks no link to a file: opening one reaches
// its target, which is never removed here.
bool RemoveLinkIn(const HeldFolder& folder, const std::wstring& name) {
  if (!IsSingleName(name)) return false;
  Opened link = OpenRelative(folder.handle.Get(), name, DELETE | FILE_READ_ATTRIBUTES, kShareAll,
                             FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
  if (!link.handle.Valid()) return false;
  const auto facts = FactsOf(link.handle.Get());
  const auto index = FileIndexOf(link.handle.Get());
  if (!facts || !index || !IsMarkedLink(*facts) ||
      (facts->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  return DeleteOnClose(link.handle) && !NameLeadsTo(folder, name, *index);
}

}  // namespace vardle::platform::win32
