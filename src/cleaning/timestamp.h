// The run log's time stamp: the local date in the locale's short date pattern,
// then, unless it is midnight exactly, the time. Pure code.
#pragma once

#include <array>
#include <string>

#include "platform/platform.h"

namespace vardle::cleaning {

struct TimeFormat {
  std::string shortDate = "m/d/yy";
  std::string dateSeparator = "/";
  std::string timeSeparator = ":";
  bool twentyFourHour = false;
  bool hourLeadingZero = false;
  bool markerBeforeTime = false;
  std::string morningText = "am";
  std::string afternoonText = "pm";
  // Sunday first; January first. English unless the locale names them.
  std::array<std::string, 7> dayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};
  std::array<std::string, 7> abbreviatedDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
  std::array<std::string, 12> monthNames = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
  std::array<std::string, 12> abbreviatedMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
};

// The locale's values; each one that could not be read keeps its default.
TimeFormat TimeFormatFrom(const platform::LocaleValues& locale);

std::string FormatTimeStamp(const TimeFormat& format, const platform::LocalTime& time);

}  // namespace vardle::cleaning
