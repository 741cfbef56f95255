// The settings writer edits whatever file the user has. Whatever the bytes,
// setting a DWORD must never crash or hang: it answers a file in which the
// value reads as written and every other value as before (the editor checks
// that itself and refuses otherwise), or it refuses with RegFileEditError.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/platform.h"
#include "platform/reg_file.h"
#include "platform/reg_file_edit.h"

namespace {

using vardle::platform::RegFile;

constexpr std::string_view kKey = "Software\\Kelvane\\Trosset";

struct Edit {
  std::string_view name;
  std::uint32_t value;
};
constexpr Edit kEdits[] = {{"SecureDeleteAlgorithm", 10}, {"DelVARDLECache", 1}, {"", 0}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const Edit& edit : kEdits) {
    std::string edited;
    try {
      edited = vardle::platform::SetDwordInRegFile(input, kKey, edit.name, edit.value);
    } catch (const vardle::platform::RegFileEditError&) {
      continue;
    }
    const auto value = RegFile::Parse(edited).Value(kKey, edit.name);
    FUZZ_CHECK(value && value->type == vardle::platform::kRegDword && value->data.size() == 4 &&
               value->data[0] == edit.value);
    // Setting it again changes nothing more.
    FUZZ_CHECK(vardle::platform::SetDwordInRegFile(edited, kKey, edit.name, edit.value) == edited);
  }
  return 0;
}
