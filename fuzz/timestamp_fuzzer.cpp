// The run log's time stamp follows the locale's patterns, which the program
// takes as they come: Windows' GetLocaleInfoA values, or on POSIX the
// strftime formats of nl_langinfo turned into those values. Neither the
// conversion nor the formatter may crash or hang on a hostile pattern, and
// the stamp keeps its shape: at midnight the date alone, else the date, one
// space and the time.
//
// Input: lines of text.
//   1-8    the LocaleValues (short date, date separator, time separator,
//          12/24-hour, leading zero, marker position, morning, afternoon);
//          "<unset>" or a missing line is a value that could not be read
//   9-13   D_FMT, T_FMT, T_FMT_AMPM, AM_STR, PM_STR for the POSIX conversion
//   14     "year month day hour minute second"; missing: a few fixed times
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cleaning/timestamp.h"
#include "fuzz_check.h"
#include "platform/locale_translation.h"
#include "platform/platform.h"

namespace {

using vardle::cleaning::FormatTimeStamp;
using vardle::cleaning::TimeFormat;
using vardle::cleaning::TimeFormatFrom;
using vardle::platform::LocaleValues;
using vardle::platform::LocaleValuesFromStrftime;
using vardle::platform::LocalTime;

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> Field(const std::vector<std::string_view>& lines, std::size_t index) {
  if (index >= lines.size() || lines[index] == "<unset>") return std::nullopt;
  return std::string(lines[index]);
}

LocaleValues LocaleValuesOf(const std::vector<std::string_view>& lines) {
  LocaleValues values;
  values.shortDate = Field(lines, 0);
  values.dateSeparator = Field(lines, 1);
  values.timeSeparator = Field(lines, 2);
  values.timeFormat = Field(lines, 3);
  values.hourLeadingZero = Field(lines, 4);
  values.markerPosition = Field(lines, 5);
  values.morningText = Field(lines, 6);
  values.afternoonText = Field(lines, 7);
  return values;
}

vardle::platform::StrftimeLocale StrftimeLocaleFrom(const std::vector<std::string_view>& lines) {
  const auto text = [&](std::size_t index) { return Field(lines, index).value_or(""); };
  vardle::platform::StrftimeLocale locale;
  locale.dateFormat = text(8);
  locale.timeFormat = text(9);
  locale.timeFormatAmPm = text(10);
  locale.morning = text(11);
  locale.afternoon = text(12);
  return locale;
}

// Any numbers, brought into the range a system clock gives (SYSTEMTIME's
// years 1601..30827; a day of 31 in any month, as a hostile clock might).
int InRange(long long number, int low, int high) {
  const long long span = high - low + 1;
  return low + static_cast<int>(((number % span) + span) % span);
}

std::vector<LocalTime> TimesFrom(const std::vector<std::string_view>& lines) {
  std::vector<LocalTime> times = {
      {2026, 12, 16, 9, 5, 3, 0},     {2000, 2, 29, 0, 0, 0, 0}, {1999, 1, 1, 12, 0, 0, 0},
      {2026, 6, 30, 23, 59, 59, 999}, {1601, 1, 1, 0, 0, 1, 0},
  };
  if (lines.size() <= 13) return times;
  std::array<long long, 6> numbers{};
  std::string_view rest = lines[13];
  for (long long& number : numbers) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    rest.remove_prefix(static_cast<std::size_t>(parsed.ptr - rest.data()));
  }
  times.push_back({InRange(numbers[0], 1601, 30827), InRange(numbers[1], 1, 12),
                   InRange(numbers[2], 1, 31), InRange(numbers[3], 0, 23),
                   InRange(numbers[4], 0, 59), InRange(numbers[5], 0, 59), 0});
  return times;
}

// The stamp of any time of a day begins with that day's midnight stamp (the
// date alone), and only midnight has nothing after it.
void CheckStamps(const TimeFormat& format, const std::vector<LocalTime>& times) {
  for (const LocalTime& time : times) {
    const std::string stamp = FormatTimeStamp(format, time);
    LocalTime midnight = time;
    midnight.hour = midnight.minute = midnight.second = 0;
    const std::string date = FormatTimeStamp(format, midnight);
    FUZZ_CHECK(stamp.compare(0, date.size(), date) == 0);
    const bool isMidnight = time.hour == 0 && time.minute == 0 && time.second == 0;
    FUZZ_CHECK(isMidnight == (stamp.size() == date.size()));
    if (!isMidnight) FUZZ_CHECK(stamp[date.size()] == ' ');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> lines = Lines(input);
  const std::vector<LocalTime> times = TimesFrom(lines);

  CheckStamps(TimeFormatFrom(LocaleValuesOf(lines)), times);
  CheckStamps(TimeFormatFrom(LocaleValuesFromStrftime(StrftimeLocaleFrom(lines))), times);
  return 0;
}
