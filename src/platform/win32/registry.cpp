//===- registry.cpp - Registry, special folders, Windows folder -------------===//
//
// Windows backend: keys of HKEY_CURRENT_USER read through the wide calls, the
// shell's special folders and the Windows folder, all handed on as UTF-8
// (WTF-8). Win32 and shell calls of Vista and later only.
//
//===----------------------------------------------------------------------===//
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/win32/win32_internal.h"

namespace vardle::platform::win32 {
namespace {

bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The value's stored bytes; the value may grow between two calls, which a
// few more tries cover.
std::optional<std::pair<DWORD, std::vector<std::uint8_t>>> StoredValue(HKEY key,
                                                                       const std::wstring& name) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<std::uint8_t> data(size);
    DWORD got = size;
    const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &got);
    if (status == ERROR_SUCCESS) {
      data.resize(std::min(got, size));
      return std::pair{type, std::move(data)};
    }
    if (status != ERROR_MORE_DATA) return std::nullopt;
    size = std::max<DWORD>(got, size + 1);
  }
  return std::nullopt;
}

// A string value in UTF-8, as the ANSI calls would hand it over in their code
// page: the whole data (a REG_MULTI_SZ's inner zeros included) with one
// terminating zero at the end, added when the stored value lacks it.
std::vector<std::uint8_t> Utf8StringData(const std::vector<std::uint8_t>& stored) {
  std::wstring units(stored.size() / sizeof(wchar_t), L'\0');
  std::copy_n(stored.data(), units.size() * sizeof(wchar_t),
              reinterpret_cast<std::uint8_t*>(units.data()));
  std::string text = Wtf8Of(units);
  if (text.empty() || text.back() != '\0') text += '\0';
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

class Win32RegistryKey final : public RegistryKey {
 public:
  explicit Win32RegistryKey(HKEY key) : key_(key) {}
  Win32RegistryKey(const Win32RegistryKey&) = delete;
  Win32RegistryKey& operator=(const Win32RegistryKey&) = delete;
  ~Win32RegistryKey() override { RegCloseKey(key_); }

  std::optional<RegistryValueInfo> QueryValueInfo(const std::string& name) override {
    const auto value = Read(name);
    if (!value) return std::nullopt;
    return RegistryValueInfo{value->first, static_cast<std::uint32_t>(value->second.size())};
  }

  std::optional<std::vector<std::uint8_t>> ReadValueData(const std::string& name) override {
    auto value = Read(name);
    if (!value) return std::nullopt;
    return std::move(value->second);
  }

 private:
  // The type and the data as handed on: string types converted, so that the
  // size the caller is told is the size of what it then reads.
  std::optional<std::pair<DWORD, std::vector<std::uint8_t>>> Read(const std::string& name) {
    const auto wide = WideOf(name);
    if (!wide) return std::nullopt;
    auto value = StoredValue(key_, *wide);
    if (value && IsStringType(value->first)) value->second = Utf8StringData(value->second);
    return value;
  }

  HKEY key_;
};

// An item list from the shell, freed by ILFree.
struct ItemListFree {
  void operator()(ITEMIDLIST* itemList) const { ILFree(itemList); }
};
using UniqueItemList = std::unique_ptr<ITEMIDLIST, ItemListFree>;

constexpr DWORD kLongestPath = 32768;

// A key opened for writing, closed by RegCloseKey.
struct KeyClose {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyClose>;

}  // namespace

std::unique_ptr<RegistryKey> OpenCurrentUserKeyAt(const std::string& subKey) {
  const auto name = WideOf(subKey);
  HKEY key = nullptr;
  if (!name ||
      RegOpenKeyExW(HKEY_CURRENT_USER, name->c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return nullptr;
  }
  return std::make_unique<Win32RegistryKey>(key);
}

// Through the wide calls, as the reading: a UTF-8 name reaches the registry
// as it is spelt, whatever the ANSI code page.
void WriteCurrentUserDwordAt(const std::string& subKey, const std::string& name,
                             std::uint32_t value) {
  const std::string where = "HKEY_CURRENT_USER\\" + subKey;
  const auto fail = [&](const std::string& reason) {
    return PlatformError(ErrorKind::Settings, where + ": " + reason);
  };
  const auto wideKey = WideOf(subKey);
  const auto wideName = WideOf(name);
  if (!wideKey || !wideName) throw fail("is not a valid name");
  HKEY rawKey = nullptr;
  const LSTATUS created = RegCreateKeyExW(HKEY_CURRENT_USER, wideKey->c_str(), 0, nullptr, 0,
                                          KEY_SET_VALUE, nullptr, &rawKey, nullptr);
  if (created != ERROR_SUCCESS) {
    throw fail("cannot be opened for writing (" + SystemErrorText(static_cast<DWORD>(created)) +
               ")");
  }
  const UniqueKey key(rawKey);
  const DWORD data = value;
  const LSTATUS set = RegSetValueExW(key.get(), wideName->c_str(), 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&data), sizeof data);
  if (set != ERROR_SUCCESS) {
    throw fail("cannot be written (" + SystemErrorText(static_cast<DWORD>(set)) + ")");
  }
}

std::optional<std::string> SpecialFolderPath(int csidl) {
  ITEMIDLIST* rawItemList = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &rawItemList)) || rawItemList == nullptr) {
    return std::nullopt;
  }
  const UniqueItemList itemList(rawItemList);
  std::wstring path(kLongestPath, L'\0');
  if (!SHGetPathFromIDListEx(itemList.get(), path.data(), kLongestPath, GPFIDL_DEFAULT)) {
    return std::nullopt;
  }
  path.resize(wcslen(path.c_str()));
  if (path.empty()) return std::nullopt;
  return Wtf8Of(path);
}

std::optional<std::string> WindowsFolderPath() {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const UINT length = GetWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0) return std::nullopt;
    if (length < folder.size()) {
      folder.resize(length);
      return Wtf8Of(folder);
    }
    folder.resize(length);  // too small: `length` counts the terminating zero
  }
}

}  // namespace vardle::platform::win32
