// A locale's strftime formats and names (as nl_langinfo gives them) turned
// into the values GetLocaleInfo gives on Windows. Pure code.
#pragma once

#include <array>
#include <string>

#include "platform/platform.h"

namespace vardle::platform {

struct StrftimeLocale {
  std::string dateFormat;                             // D_FMT
  std::string timeFormat;                             // T_FMT
  std::string timeFormatAmPm;                         // T_FMT_AMPM
  std::string morning;                                // AM_STR
  std::string afternoon;                              // PM_STR
  std::array<std::string, 7> dayNames;                // DAY_1 (Sunday) to DAY_7
  std::array<std::string, 7> abbreviatedDayNames;     // ABDAY_1 to ABDAY_7
  std::array<std::string, 12> monthNames;             // MON_1 (January) to MON_12
  std::array<std::string, 12> abbreviatedMonthNames;  // ABMON_1 to ABMON_12
};

// Each value that has no Windows form is left unset, so the formatter's
// default applies: a date format with a conversion Windows patterns cannot
// write (an era's year), a time separator that is not the same between
// hours and minutes as between minutes and seconds (ja_JP "%H時%M分%S秒"),
// a name list with an empty name.
LocaleValues LocaleValuesFromStrftime(const StrftimeLocale& locale);

}  // namespace vardle::platform
