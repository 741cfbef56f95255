//===- medium_facts.cpp - Where a file's bytes are kept ---------------------===//
//
// Windows backend: Folder::MediumFactsOf. The volume's file system and flags
// (GetVolumeInformationByHandleW), the file's attributes, and the disk's
// seek penalty and TRIM (IOCTL_STORAGE_QUERY_PROPERTY on the volume the
// handle's final path names). Win32 calls of Vista and later only. Wine
// answers few of these (it names most Unix file systems "NTFS", and has no
// storage properties): a call that fails leaves its fact unknown.
//
//===----------------------------------------------------------------------===//
#include "platform/win32/win32_internal.h"
// After <windows.h>, which it needs.
#include <winioctl.h>

#include <array>
#include <string_view>

namespace vardle::platform::win32 {
namespace {

#ifndef FILE_SUPPORTS_BLOCK_REFCOUNTING
#define FILE_SUPPORTS_BLOCK_REFCOUNTING 0x08000000
#endif

FileSystemKind KindOf(std::wstring_view name) {
  if (name == L"NTFS") return FileSystemKind::Ntfs;
  if (name == L"ReFS") return FileSystemKind::Refs;
  if (name == L"FAT" || name == L"FAT32" || name == L"FAT12" || name == L"FAT16") {
    return FileSystemKind::Fat;
  }
  if (name == L"exFAT") return FileSystemKind::ExFat;
  return FileSystemKind::Other;
}

void ReadVolume(HANDLE file, MediumFacts& facts) {
  std::array<wchar_t, MAX_PATH + 1> name{};
  DWORD flags = 0;
  if (!GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, name.data(),
                                     static_cast<DWORD>(name.size()))) {
    return;
  }
  facts.fileSystem = KindOf(name.data());
  facts.fileSystemName = Wtf8Of(name.data());
  facts.blockRefcounting = (flags & FILE_SUPPORTS_BLOCK_REFCOUNTING) != 0;
}

void ReadAttributes(HANDLE file, MediumFacts& facts) {
  const auto handleFacts = FactsOf(file);
  if (!handleFacts) return;
  facts.compressed = (handleFacts->attributes & FILE_ATTRIBUTE_COMPRESSED) != 0;
  facts.encryptedFile = (handleFacts->attributes & FILE_ATTRIBUTE_ENCRYPTED) != 0;
}

// "\\?\Volume{...}" from the handle's final path "\\?\Volume{...}\folder\file".
std::optional<std::wstring> VolumeOf(HANDLE file) {
  std::array<wchar_t, 1024> path{};
  const DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                                 VOLUME_NAME_GUID);
  if (length == 0 || length >= path.size()) return std::nullopt;
  const std::wstring_view whole(path.data(), length);
  constexpr std::wstring_view kPrefix = L"\\\\?\\Volume{";
  if (!whole.starts_with(kPrefix)) return std::nullopt;
  const std::size_t end = whole.find(L'\\', kPrefix.size());
  return std::wstring(whole.substr(0, end));
}

template <typename Descriptor>
std::optional<Descriptor> QueryProperty(HANDLE volume, STORAGE_PROPERTY_ID property) {
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = property;
  query.QueryType = PropertyStandardQuery;
  Descriptor descriptor{};
  DWORD bytes = 0;
  if (!DeviceIoControl(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &descriptor,
                       sizeof descriptor, &bytes, nullptr) ||
      bytes < sizeof descriptor) {
    return std::nullopt;
  }
  return descriptor;
}

void ReadDisk(HANDLE file, MediumFacts& facts) {
  const auto volumePath = VolumeOf(file);
  if (!volumePath) return;
  // No access asked for: properties only, never the volume's data.
  const UniqueHandle volume(
      CreateFileW(volumePath->c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!volume.Valid()) return;
  if (const auto seek = QueryProperty<DEVICE_SEEK_PENALTY_DESCRIPTOR>(
          volume.Get(), StorageDeviceSeekPenaltyProperty)) {
    facts.seekPenalty = seek->IncursSeekPenalty != FALSE;
  }
  if (const auto trim =
          QueryProperty<DEVICE_TRIM_DESCRIPTOR>(volume.Get(), StorageDeviceTrimProperty)) {
    facts.trim = trim->TrimEnabled != FALSE;
  }
}

}  // namespace

// Opened for its attributes only, with all sharing: looking never makes the
// file "in use". An empty name: the folder itself.
MediumFacts MediumFactsIn(const HeldFolder& folder, const std::wstring& name) {
  if (!name.empty() && !IsSingleName(name)) return {};
  const ULONG kind = name.empty() ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE;
  const Opened opened = OpenRelative(folder.handle.Get(), name, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                     kShareAll, FILE_OPEN, kind | FILE_OPEN_REPARSE_POINT);
  if (!opened.handle.Valid()) return {};
  MediumFacts facts;
  ReadVolume(opened.handle.Get(), facts);
  ReadAttributes(opened.handle.Get(), facts);
  ReadDisk(opened.handle.Get(), facts);
  return facts;
}

}  // namespace vardle::platform::win32
