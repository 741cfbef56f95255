/*
 * Turns locale settings into a printed date and time and compares the result character for
 * character. Cases fill a LocaleValues, TimeFormatFrom converts its texts and gaps into a
 * TimeFormat, and FormatTimeStamp applies that format to a LocalTime. The tests share no state, so
 * their order does not matter. The last one inspects the TimeFormat itself, so a wrong default
 * shows there directly.
 */
#include "cleaning/timestamp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vardle::cleaning {
namespace {

using platform::LocaleValues;
using platform::LocalTime;

// The locale's short date, date and time separators, 24-hour flag, leading
// zero flag, marker position and marker texts.
LocaleValues Locale(std::string shortDate, std::string dateSeparator, std::string timeSeparator,
                    std::string twentyFourHour, std::string leadingZero, std::string markerFirst,
                    std::string morning, std::string afternoon) {
  LocaleValues values;
  values.shortDate = shortDate;
  values.dateSeparator = dateSeparator;
  values.timeSeparator = timeSeparator;
  values.timeFormat = twentyFourHour;
  values.hourLeadingZero = leadingZero;
  values.markerPosition = markerFirst;
  values.morningText = morning;
  values.afternoonText = afternoon;
  return values;
}

LocaleValues UnitedStates() { return Locale("M/d/yyyy", "/", ":", "0", "0", "0", "AM", "PM"); }

// The dots in this pattern are literal text, so the date separator does not shape the output.
// MarkerFirst is different: its "/" is replaced by "-", and yyyy/MM/dd prints as 2026-03-07.
LocaleValues Germany() { return Locale("dd.MM.yyyy", ".", ":", "1", "1", "0", "", ""); }

// A 12-hour locale that puts the morning/afternoon text before the time.
LocaleValues MarkerFirst() { return Locale("yyyy/MM/dd", "-", ":", "0", "0", "1", "AM", "PM"); }

// No weekday is passed in, so names such as Saturday have to be worked out from the date. Month
// and day count from 1.
constexpr LocalTime At(int year, int month, int day, int hour, int minute, int second) {
  return {year, month, day, hour, minute, second, 0};
}

struct StampCase {
  const char* what;
  LocaleValues locale;
  LocalTime time;
  std::string expected;
};

// On a 12-hour clock, hour 0 prints as 12 AM, 12 as 12 PM and 21 as 9 PM. The leading zero flag
// changes the hour alone; minutes and seconds keep two digits. At exactly 00:00:00 the time part
// is dropped, and one second later it is back.
TEST(FormatTimeStamp, FollowsTheLocale) {
  LocaleValues germanNoZero = Germany();
  germanNoZero.hourLeadingZero = "0";
  LocaleValues usWithZero = UnitedStates();
  usWithZero.hourLeadingZero = "1";
  LocaleValues unreadableFlags = Germany();
  unreadableFlags.timeFormat = "x";  // neither "0" nor "1": the 12-hour default
  // Each setting falls back by itself: the missing text becomes "am", while the leading zero flag
  // copied from Germany still counts, which gives 09:05:03 am.
  unreadableFlags.morningText = std::nullopt;

  const std::vector<StampCase> cases = {
      {"US morning", UnitedStates(), At(2026, 12, 16, 9, 5, 3), "12/16/2026 9:05:03 AM"},
      {"US afternoon", UnitedStates(), At(2026, 12, 16, 21, 5, 3), "12/16/2026 9:05:03 PM"},
      {"US noon is 12 PM", UnitedStates(), At(2026, 1, 2, 12, 0, 0), "1/2/2026 12:00:00 PM"},
      {"US hour 0 is 12 AM", UnitedStates(), At(2026, 1, 2, 0, 30, 0), "1/2/2026 12:30:00 AM"},
      {"US leading zero", usWithZero, At(2026, 1, 2, 9, 5, 3), "1/2/2026 09:05:03 AM"},
      {"German 24-hour", Germany(), At(2026, 3, 7, 9, 5, 3), "07.03.2026 09:05:03"},
      {"German evening", Germany(), At(2026, 3, 7, 23, 59, 59), "07.03.2026 23:59:59"},
      {"24-hour without zero", germanNoZero, At(2026, 3, 7, 9, 5, 3), "07.03.2026 9:05:03"},
      {"marker first", MarkerFirst(), At(2026, 3, 7, 9, 5, 3), "2026-03-07 AM 9:05:03"},
      {"marker first afternoon", MarkerFirst(), At(2026, 3, 7, 12, 0, 1), "2026-03-07 PM 12:00:01"},
      {"midnight: the date alone", Germany(), At(2026, 3, 7, 0, 0, 0), "07.03.2026"},
      {"midnight, 12-hour", UnitedStates(), At(2026, 3, 7, 0, 0, 0), "3/7/2026"},
      {"one second past midnight", Germany(), At(2026, 3, 7, 0, 0, 1), "07.03.2026 00:00:01"},
      {"defaults", LocaleValues{}, At(2026, 3, 7, 9, 5, 3), "3/7/26 9:05:03 am"},
      {"defaults afternoon", LocaleValues{}, At(2005, 11, 30, 13, 0, 0), "11/30/05 1:00:00 pm"},
      {"unreadable values", unreadableFlags, At(2026, 3, 7, 9, 5, 3), "07.03.2026 09:05:03 am"},
  };
  for (const StampCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FormatTimeStamp(TimeFormatFrom(c.locale), c.time), c.expected);
  }
}

struct PatternCase {
  std::string pattern;
  std::string expected;
};

// 7 March 2026 was a Saturday.
TEST(FormatTimeStamp, DatePatternLetters) {
  // The length of a run of letters picks the form: d gives 7, dd 07, ddd Sat, dddd Saturday.
  // Quoted text is copied as it stands, slash included; a doubled quote yields one quote, and an
  // unclosed quote runs to the end. A letter without a meaning, such as g, prints as itself.
  const std::vector<PatternCase> cases = {
      {"d/M/y", "7-3-26"},
      {"dd/MM/yy", "07-03-26"},
      {"mm/dd/yy", "03-07-26"},  // in a date pattern m means month
      {"yyyy-m-d", "2026-3-7"},
      {"yyy", "2026"},
      {"ddd, MMM d", "Sat, Mar 7"},
      {"dddd d MMMM yyyy", "Saturday 7 March 2026"},
      {"mmmm", "March"},
      {"d 'de' MMMM 'yy/d'", "7 de March yy/d"},
      {"d''M", "7'3"},
      {"'it''s' d", "it's 7"},
      {"'unclosed d", "unclosed d"},
      {"d. M. g", "7. 3. g"},
      {"", ""},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    LocaleValues locale;
    locale.shortDate = c.pattern;
    // Differs from the "/" in the patterns, so a slash that was copied instead of replaced would
    // show.
    locale.dateSeparator = "-";
    EXPECT_EQ(FormatTimeStamp(TimeFormatFrom(locale), At(2026, 3, 7, 0, 0, 0)), c.expected);
  }
}

// The dates reach the ends of the name lists, Sunday at index 0 and December at index 11, and
// include a leap day for the weekday calculation.
TEST(FormatTimeStamp, NamesEveryWeekdayAndMonth) {
  LocaleValues locale;
  locale.shortDate = "ddd dddd MMM MMMM";
  const TimeFormat format = TimeFormatFrom(locale);
  EXPECT_EQ(FormatTimeStamp(format, At(2024, 2, 29, 0, 0, 0)), "Thu Thursday Feb February");
  EXPECT_EQ(FormatTimeStamp(format, At(2000, 1, 2, 0, 0, 0)), "Sun Sunday Jan January");
  EXPECT_EQ(FormatTimeStamp(format, At(1999, 12, 31, 0, 0, 0)), "Fri Friday Dec December");
}

TEST(FormatTimeStamp, TakesDayAndMonthNamesFromTheLocale) {
  LocaleValues locale;
  locale.shortDate = "dddd d. MMMM yyyy (ddd, MMM)";
  // Lists start with Sunday and January, like the defaults. 3 March 2024 was a Sunday and takes
  // entry 0; 16 December 2026, a Wednesday, takes entry 3.
  locale.dayNames = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                     "Donnerstag", "Freitag", "Samstag"};
  locale.abbreviatedDayNames = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  // The umlaut is spelled as its two UTF-8 bytes, which must come through unchanged whatever
  // encoding the compiler assumes for the source.
  locale.monthNames = {"Januar", "Februar", "M\xC3\xA4rz", "April",   "Mai",      "Juni",
                       "Juli",   "August",  "September",   "Oktober", "November", "Dezember"};
  locale.abbreviatedMonthNames = {"Jan", "Feb", "M\xC3\xA4r", "Apr", "Mai", "Jun",
                                  "Jul", "Aug", "Sep",        "Okt", "Nov", "Dez"};
  const TimeFormat format = TimeFormatFrom(locale);
  EXPECT_EQ(FormatTimeStamp(format, At(2024, 3, 3, 0, 0, 0)),
            "Sonntag 3. M\xC3\xA4rz 2024 (So, M\xC3\xA4r)");
  EXPECT_EQ(FormatTimeStamp(format, At(2026, 12, 16, 0, 0, 0)),
            "Mittwoch 16. Dezember 2026 (Mi, Dez)");
}

TEST(TimeFormatFrom, KeepsTheDefaultsForWhatCannotBeRead) {
  const TimeFormat format = TimeFormatFrom(LocaleValues{});
  EXPECT_EQ(format.shortDate, "m/d/yy");
  EXPECT_EQ(format.dateSeparator, "/");
  EXPECT_EQ(format.timeSeparator, ":");
  EXPECT_FALSE(format.twentyFourHour);
  EXPECT_FALSE(format.hourLeadingZero);
  EXPECT_FALSE(format.markerBeforeTime);
  EXPECT_EQ(format.morningText, "am");
  EXPECT_EQ(format.afternoonText, "pm");
  EXPECT_EQ(format.dayNames[0], "Sunday");
  EXPECT_EQ(format.abbreviatedMonthNames[11], "Dec");
}

}  // namespace
}  // namespace vardle::cleaning
