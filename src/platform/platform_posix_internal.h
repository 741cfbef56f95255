// Parts of the POSIX backend that its tests reach directly: the in-use probe
// with a chosen check, and the pure conversions behind the locale values and
// the special folders. Only platform_posix.cpp and its tests include this.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vardle::platform::posix {

// How the in-use probe learns whether another descriptor of the file is open.
enum class InUseCheck {
  LeaseThenProcScan,  // a write lease; /proc/*/fd only where no lease can be had
  ProcScanOnly,       // /proc/*/fd alone, as on a file system without leases
};

// True for an existing regular file (not a link) that no other descriptor,
// in any process, has open.
bool CanOpenExclusively(const std::string& path, InUseCheck check);

// The time formats of a locale, as nl_langinfo gives them.
struct LangInfo {
  std::string dateFormat;      // D_FMT
  std::string timeFormat;      // T_FMT
  std::string timeFormatAmPm;  // T_FMT_AMPM
  std::string morning;         // AM_STR
  std::string afternoon;       // PM_STR
};

// The strftime formats turned into the values GetLocaleInfoA gives; a format
// that has no Windows form leaves its values unset.
LocaleValues LocaleValuesFrom(const LangInfo& info);

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Replaces each %NAME% whose variable `lookup` knows; others stay as written.
std::string ExpandEnvironmentReferences(std::string_view text, const EnvironmentLookup& lookup);

}  // namespace vardle::platform::posix
