// The settings parser's memory: at most twice the file's size on top of the
// file's own bytes, whatever the file holds. Counted through a replaced
// global operator new, in a test binary of its own so that nothing else
// shares the count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/reg_file.h"

namespace {

// Bytes handed out and not yet returned, and the most there were at once.
struct Counts {
  std::int64_t live = 0;
  std::int64_t peak = 0;
};
Counts counts;

// Each block starts with its size, so that every delete can take it back.
// Kept out of line: inlined into the operators, the compiler would take the
// header arithmetic for an out-of-bounds access of the caller's object.
constexpr std::size_t kHeader = alignof(std::max_align_t);

[[gnu::noinline]] void* Allocate(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) return nullptr;
  *static_cast<std::size_t*>(block) = size;
  counts.live += static_cast<std::int64_t>(size);
  counts.peak = std::max(counts.peak, counts.live);
  return static_cast<char*>(block) + kHeader;
}

[[gnu::noinline]] void Release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  counts.live -= static_cast<std::int64_t>(*static_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* pointer = Allocate(size)) return pointer;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* pointer) noexcept { Release(pointer); }
void operator delete[](void* pointer) noexcept { Release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Release(pointer); }

namespace vardle::platform {
namespace {

const std::vector<RegFileKeptKey> kKept = {
    {"Software\\Kelvane\\Trosset",
     {"SecureDeleteAlgorithm", "DelVARDLECache", "DelVARDLECookies", "DelVARDLEHistory"}},
    {"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
     {"Cache", "Cookies", "History"}},
    {"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
     {"Cache", "Cookies", "History"}}};

// The most memory a parse of `file` holds at once, beyond what was held before.
std::int64_t PeakDuringParse(const std::string& file) {
  const std::int64_t before = counts.live;
  counts.peak = before;
  {
    const RegFile reg = RegFile::Parse(file, kKept);
    EXPECT_TRUE(reg.IsRegistryExport());
  }
  return counts.peak - before;
}

std::string Utf16Le(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  bytes.reserve(2 + 2 * text.size());
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// A large export as regedit writes one: many keys of many values of every
// type, and the keys the program reads among them.
std::u16string LargeExport() {
  std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n";
  for (int key = 0; key < 40000; ++key) {
    const std::u16string number(key % 10 + 1, u'0' + static_cast<char16_t>(key % 10));
    text += u"[HKEY_CURRENT_USER\\Software\\Vendor" + number + u"\\Product\\Settings]\r\n";
    text += u"\"Name" + number + u"\"=\"C:\\\\Users\\\\\u00E9l\u00E8ve\\\\AppData\\\\" + number +
            u"\"\r\n";
    text += u"\"Count\"=dword:0000002a\r\n";
    text +=
        u"\"Path\"=hex(2):25,00,55,00,53,00,45,00,52,00,50,00,52,00,4f,00,46,00,49,00,\\\r\n"
        u"  4c,00,45,00,25,00,00,00\r\n";
    text += u"@=\"default\"\r\n\r\n";
    if (key % 1000 == 0) {
      text +=
          u"[HKEY_CURRENT_USER\\Software\\Kelvane\\Trosset]\r\n"
          u"\"SecureDeleteAlgorithm\"=dword:00000003\r\n"
          u"\"Other" +
          number + u"\"=\"not read\"\r\n\r\n";
    }
  }
  return text;
}

// One kept value that fills the file: the line and the value must not both
// be held at once.
std::u16string OneLargeValue(char16_t character) {
  return u"Windows Registry Editor Version 5.00\r\n\r\n"
         u"[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
         u"User Shell Folders]\r\n\"Cache\"=\"" +
         std::u16string(4 * 1024 * 1024, character) + u"\"\r\n";
}

std::string Narrow(const std::u16string& ascii) { return std::string(ascii.begin(), ascii.end()); }

TEST(RegFileMemoryTest, AParseHoldsLessThanTwiceTheFile) {
  struct Case {
    const char* what;
    std::string file;
    double most;  // bytes held at once, per byte of the file
  };
  const std::vector<Case> cases = {
      // Of the keys not read, nothing stays; one line is held at a time.
      {"a large UTF-16 export", Utf16Le(LargeExport()), 0.01},
      // UTF-8 takes 1.5 times the bytes of UTF-16 here: the value, once.
      {"one large UTF-16 value of three-byte characters", Utf16Le(OneLargeValue(u'\u6642')), 2},
      {"one large UTF-16 value of ASCII", Utf16Le(OneLargeValue(u'a')), 2},
      {"one large REGEDIT4 value", "REGEDIT4" + Narrow(OneLargeValue(u'a')).substr(36), 2},
  };
  for (const auto& [what, file, most] : cases) {
    const std::int64_t peak = PeakDuringParse(file);
    const auto size = static_cast<double>(file.size());
    EXPECT_LE(static_cast<double>(peak), most * size)
        << what << ": " << peak << " bytes for a file of " << file.size();
    std::printf("%s: %lld bytes at most for a file of %zu (%.3f)\n", what,
                static_cast<long long>(peak), file.size(), static_cast<double>(peak) / size);
  }
}

}  // namespace
}  // namespace vardle::platform
