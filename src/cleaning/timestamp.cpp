/*
 * Turns a local time into the text that opens a log line, following the user's locale. The
 * locale's values are first laid over built-in defaults to make a format; the date pattern is then
 * walked from left to right, each run of pattern letters becoming a field and other text being
 * copied, and the clock is added after it. Nothing is kept between calls, so the same format and
 * time give the same stamp.
 */
#include "cleaning/timestamp.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vardle::cleaning {
namespace {

// The locale's "0"/"1" flags; anything else counts as unreadable.
std::optional<bool> FlagFrom(const std::optional<std::string>& value) {
  // An empty optional equals neither string, so an unread value falls through to nullopt as well.
  if (value == "1") return true;
  if (value == "0") return false;
  return std::nullopt;
}

// An empty string that was read still replaces the default; only an absent value keeps it.
void TakeIfRead(const std::optional<std::string>& value, std::string& target) {
  if (value) target = *value;
}

// Text other than "0" or "1" leaves the default flag in place.
void TakeIfRead(const std::optional<std::string>& value, bool& target) {
  if (const auto flag = FlagFrom(value)) target = *flag;
}

// A set of names is replaced as a whole or not at all, so the languages of two sources never mix
// within one array.
template <std::size_t N>
void TakeIfRead(const std::optional<std::array<std::string, N>>& names,
                std::array<std::string, N>& target) {
  if (names) target = *names;
}

// Pads only and never cuts: 7 at width 2 gives "07", while 123 stays "123".
std::string Padded(int number, std::size_t width) {
  std::string digits = std::to_string(number);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

std::size_t ModuloIndex(int value, std::size_t size) {
  const int count = static_cast<int>(size);
  // In C++ the remainder of a negative number is negative or zero, so count is added before the
  // second division: -1 with size 12 gives 11, and 12 gives 0.
  return static_cast<std::size_t>(((value % count) + count) % count);
}

std::size_t WeekdayIndex(const platform::LocalTime& time) {
  using namespace std::chrono;
  const year_month_day date{year{time.year}, month{static_cast<unsigned>(time.month)},
                            day{static_cast<unsigned>(time.day)}};
  // c_encoding counts from Sunday as 0, the order of the day name arrays: 4 July 2024, a Thursday,
  // gives 4.
  return weekday{sys_days{date}}.c_encoding() % 7;
}

bool IsMonthLetter(char c) { return c == 'M' || c == 'm'; }

// Length of the run of the same pattern letter starting at `from`; M and m
// count as one letter.
std::size_t RunLength(std::string_view pattern, std::size_t from) {
  // Needs `from` to lie inside the pattern. The result is at least 1, which keeps the caller's
  // loop moving; "yyyy-MM" from 0 gives 4.
  const char letter = pattern[from];
  std::size_t end = from + 1;
  while (end < pattern.size() &&
         (pattern[end] == letter || (IsMonthLetter(letter) && IsMonthLetter(pattern[end])))) {
    ++end;
  }
  return end - from;
}

// For Thursday the 4th, one to four letters give "4", "04", "Thu" and "Thursday"; longer runs also
// give the full name.
std::string DayField(const TimeFormat& format, const platform::LocalTime& time, std::size_t count) {
  if (count == 1) return std::to_string(time.day);
  if (count == 2) return Padded(time.day, 2);
  const std::size_t weekday = WeekdayIndex(time);
  return count == 3 ? format.abbreviatedDayNames[weekday] : format.dayNames[weekday];
}

std::string MonthField(const TimeFormat& format, const platform::LocalTime& time,
                       std::size_t count) {
  if (count == 1) return std::to_string(time.month);
  if (count == 2) return Padded(time.month, 2);
  // Months count from 1 and the arrays from 0. The wrap keeps the index inside the array even for
  // a month out of range: 0 would pick December.
  const std::size_t index = ModuloIndex(time.month - 1, 12);
  return count == 3 ? format.abbreviatedMonthNames[index] : format.monthNames[index];
}

// "y" and "yy": two digits; three or more letters: the full year.
std::string YearField(const platform::LocalTime& time, std::size_t count) {
  // 2005 leaves 5, which is padded to "05".
  if (count <= 2) return Padded(time.year % 100, 2);
  return Padded(time.year, 4);
}

std::string DateField(const TimeFormat& format, char letter, const platform::LocalTime& time,
                      std::size_t count) {
  // The caller passes only d, y, M or m, so what is left here is a month.
  if (letter == 'd') return DayField(format, time, count);
  if (letter == 'y') return YearField(time, count);
  return MonthField(format, time, count);
}

// A quoted literal starting at the quote at `from`: its text up to the
// closing quote (or the pattern's end), "''" inside standing for one quote.
// Answers the position after the literal.
std::size_t AppendQuoted(std::string_view pattern, std::size_t from, std::string& out) {
  std::size_t at = from + 1;
  while (at < pattern.size()) {
    if (pattern[at] != '\'') {
      out += pattern[at++];
    } else if (at + 1 < pattern.size() && pattern[at + 1] == '\'') {
      out += '\'';
      at += 2;
    } else {
      return at + 1;
    }
  }
  // Without a closing quote this is the pattern's end, which also ends the caller's loop.
  return at;
}

std::string FormatDate(const TimeFormat& format, const platform::LocalTime& time) {
  const std::string_view pattern = format.shortDate;
  std::string out;
  std::size_t at = 0;
  while (at < pattern.size()) {
    const char c = pattern[at];
    // A doubled quote outside a literal must be tested first; AppendQuoted would take it for an
    // empty literal and write nothing.
    if (c == '\'' && at + 1 < pattern.size() && pattern[at + 1] == '\'') {
      out += '\'';
      at += 2;
    } else if (c == '\'') {
      at = AppendQuoted(pattern, at, out);
    } else if (c == '/') {
      // The slash is a placeholder: with "." as separator, "m/d/yy" gives "7.4.24" for 4 July
      // 2024.
      out += format.dateSeparator;
      ++at;
    } else if (c == 'd' || c == 'y' || IsMonthLetter(c)) {
      const std::size_t count = RunLength(pattern, at);
      out += DateField(format, c, time, count);
      at += count;
    } else {
      out += c;
      ++at;
    }
  }
  return out;
}

std::string FormatTime(const TimeFormat& format, const platform::LocalTime& time) {
  int hour = time.hour;
  if (!format.twentyFourHour) {
    hour %= 12;
    // On the 12-hour clock 13 becomes 1, while 0 and 12 both leave 0 and are shown as 12.
    if (hour == 0) hour = 12;
  }
  std::string clock = format.hourLeadingZero ? Padded(hour, 2) : std::to_string(hour);
  clock +=
      format.timeSeparator + Padded(time.minute, 2) + format.timeSeparator + Padded(time.second, 2);
  if (format.twentyFourHour) return clock;
  // Tests the original hour, since the reduced one no longer tells morning from afternoon.
  const std::string& marker = time.hour < 12 ? format.morningText : format.afternoonText;
  return format.markerBeforeTime ? marker + " " + clock : clock + " " + marker;
}

bool IsMidnight(const platform::LocalTime& time) {
  return time.hour == 0 && time.minute == 0 && time.second == 0;
}

}  // namespace

TimeFormat TimeFormatFrom(const platform::LocaleValues& locale) {
  // Starts from the English defaults, so each value below can be missing without affecting the
  // others.
  TimeFormat format;
  TakeIfRead(locale.shortDate, format.shortDate);
  TakeIfRead(locale.dateSeparator, format.dateSeparator);
  TakeIfRead(locale.timeSeparator, format.timeSeparator);
  TakeIfRead(locale.timeFormat, format.twentyFourHour);
  TakeIfRead(locale.hourLeadingZero, format.hourLeadingZero);
  TakeIfRead(locale.markerPosition, format.markerBeforeTime);
  TakeIfRead(locale.morningText, format.morningText);
  TakeIfRead(locale.afternoonText, format.afternoonText);
  TakeIfRead(locale.dayNames, format.dayNames);
  TakeIfRead(locale.abbreviatedDayNames, format.abbreviatedDayNames);
  TakeIfRead(locale.monthNames, format.monthNames);
  TakeIfRead(locale.abbreviatedMonthNames, format.abbreviatedMonthNames);
  return format;
}

// With the default format, 15:05:09 on 4 July 2024 gives "7/4/24 3:05:09 pm"; at 00:00:00 only
// "7/4/24" is left.
std::string FormatTimeStamp(const TimeFormat& format, const platform::LocalTime& time) {
  std::string stamp = FormatDate(format, time);
  if (!IsMidnight(time)) stamp += " " + FormatTime(format, time);
  return stamp;
}

}  // namespace vardle::cleaning
