// The run log's time stamp: the local date in the locale's short date pattern,
// then, unless it is midnight exactly, the time. Pure code.
#pragma once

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
};

// The locale's values; each one that could not be read keeps its default.
TimeFormat TimeFormatFrom(const platform::LocaleValues& locale);

std::string FormatTimeStamp(const TimeFormat& format, const platform::LocalTime& time);

}  // namespace vardle::cleaning
