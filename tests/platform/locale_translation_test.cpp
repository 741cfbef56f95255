// strftime formats and names turned into Windows locale values. The formats
// are those glibc 2.36 gives for each locale (`locale -k LC_TIME`).
#include "platform/locale_translation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vardle::platform {
namespace {

using std::nullopt;

// Each case is a row of strftime formats, with the morning and afternoon texts, beside the values
// expected from them. The fixture runs one test per row: it copies the row into a StrftimeLocale,
// calls LocaleValuesFromStrftime once and compares the results field by field. One table holds
// formats of real locales, the other isolates shapes of format, including some that yield no
// value. Day and month names have a separate plain test that sets no formats.
struct Formats {
  std::string date, time, timeAmPm, morning, afternoon;
};

// Rows fill these by position and the types are all the same, so swapping two fields would shift
// the strings without a compile error. A row written as {} leaves every field nullopt, which
// differs from an empty string. The flags are text: timeFormat is "1" for 24 hours and "0" for 12,
// hourLeadingZero is "1" for a padded hour, markerPosition is "1" when the marker stands before
// the hour.
struct Expected {
  std::optional<std::string> shortDate, dateSeparator, timeSeparator, timeFormat, hourLeadingZero,
      markerPosition, morningText, afternoonText;
};

struct LocaleCase {
  const char* locale;
  Formats formats;
  Expected expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LocaleCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.locale; }

class LocaleTranslationTest : public testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleTranslationTest, GivesTheValuesWindowsWould) {
  const auto& [locale, formats, expected] = GetParam();
  StrftimeLocale in;
  in.dateFormat = formats.date;
  in.timeFormat = formats.time;
  in.timeFormatAmPm = formats.timeAmPm;
  in.morning = formats.morning;
  in.afternoon = formats.afternoon;
  const LocaleValues values = LocaleValuesFromStrftime(in);
  EXPECT_EQ(values.shortDate, expected.shortDate);
  EXPECT_EQ(values.dateSeparator, expected.dateSeparator);
  EXPECT_EQ(values.timeSeparator, expected.timeSeparator);
  EXPECT_EQ(values.timeFormat, expected.timeFormat);
  EXPECT_EQ(values.hourLeadingZero, expected.hourLeadingZero);
  // ja_JP's 24-hour format has no marker, so the leading %p of timeFormatAmPm gives "1"; en_GB's
  // trailing %P gives "0", as does having no marker at all.
  EXPECT_EQ(values.markerPosition, expected.markerPosition);
  EXPECT_EQ(values.morningText, expected.morningText);
  EXPECT_EQ(values.afternoonText, expected.afternoonText);
}

INSTANTIATE_TEST_SUITE_P(
    RealLocales, LocaleTranslationTest,
    testing::Values(LocaleCase{"C",
                               {"%m/%d/%y", "%H:%M:%S", "%I:%M:%S %p", "AM", "PM"},
                               {"MM/dd/yy", "/", ":", "1", "1", "0", "AM", "PM"}},
                    LocaleCase{"en_US",
                               {"%m/%d/%Y", "%r", "%I:%M:%S %p", "AM", "PM"},
                               {"MM/dd/yyyy", "/", ":", "0", "1", "0", "AM", "PM"}},
                    LocaleCase{"en_GB",
                               {"%d/%m/%y", "%T", "%l:%M:%S %P %Z", "am", "pm"},
                               {"dd/MM/yy", "/", ":", "1", "1", "0", "am", "pm"}},
                    LocaleCase{"de_DE",
                               {"%d.%m.%Y", "%T", "", "", ""},
                               {"dd.MM.yyyy", ".", ":", "1", "1", "0", nullopt, nullopt}},
                    LocaleCase{"fr_FR",
                               {"%d/%m/%Y", "%T", "", "", ""},
                               {"dd/MM/yyyy", "/", ":", "1", "1", "0", nullopt, nullopt}},
                    LocaleCase{"hu_HU",
                               {"%Y-%m-%d", "%H:%M:%S", "%H:%M:%S", "", ""},
                               {"yyyy-MM-dd", "-", ":", "1", "1", "0", nullopt, nullopt}},
                    LocaleCase{"bg_BG: an unpadded day and hour",
                               {"%e.%m.%Y", "%k:%M:%S", "", "", ""},
                               {"d.MM.yyyy", ".", ":", "1", "0", "0", nullopt, nullopt}},
                    // Hours, minutes and seconds each with their own sign: no one
                    // separator, so the formatter's ":" applies; the marker leads.
                    LocaleCase{"ja_JP",
                               {"%Y\u5E74%m\u6708%d\u65E5", "%H\u6642%M\u5206%S\u79D2",
                                "%p%I\u6642%M\u5206%S\u79D2", "\u5348\u524D", "\u5348\u5F8C"},
                               {"yyyy\u5E74MM\u6708dd\u65E5", "\u5E74", nullopt, "1", "1", "1",
                                "\u5348\u524D", "\u5348\u5F8C"}},
                    LocaleCase{"ko_KR",
                               {"%Y\uB144 %m\uC6D4 %d\uC77C", "%H\uC2DC %M\uBD84 %S\uCD08",
                                "%p %I\uC2DC %M\uBD84 %S\uCD08", "\uC624\uC804", "\uC624\uD6C4"},
                               {"yyyy\uB144 MM\uC6D4 dd\uC77C", "\uB144", nullopt, "1", "1", "1",
                                "\uC624\uC804", "\uC624\uD6C4"}}));

// The date separator is the first character after the first field, so " de " gives " ". With
// %H:%M.%S the two texts differ and no time separator results, yet clock and padding still do.
// %M:%S has no hour, so even its ":" is dropped and the time values stay nullopt. Expanding the %r
// that refers to itself has to end, not recurse forever.
INSTANTIATE_TEST_SUITE_P(
    Shapes, LocaleTranslationTest,
    testing::Values(
        LocaleCase{"composite and unpadded conversions",
                   {"%F", "%k.%M", "%l.%M %P", "am", "pm"},
                   {"yyyy-MM-dd", "-", ".", "1", "0", "0", "am", "pm"}},
        LocaleCase{"a marker before the hour",
                   {"%D", "%p %-I:%M", "", "AM", "PM"},
                   {"MM/dd/yy", "/", ":", "0", "0", "1", "AM", "PM"}},
        LocaleCase{"no seconds",
                   {"%-m/%e/%y", "%R", "", "", ""},
                   {"M/d/yy", "/", ":", "1", "1", "0", nullopt, nullopt}},
        LocaleCase{"letters in the text are quoted",
                   {"%d de %B de %Y", "%H:%M", "", "", ""},
                   {"dd 'de' MMMM 'de' yyyy", " ", ":", "1", "1", "0", nullopt, nullopt}},
        // An unquoted "/" would be written as the separator, "-".
        LocaleCase{"a slash that is not the separator",
                   {"%d-%m/%Y", "%T", "", "", ""},
                   {"dd-MM'/'yyyy", "-", ":", "1", "1", "0", nullopt, nullopt}},
        LocaleCase{"no text between the fields",
                   {"%Y%m%d", "%H%M%S", "", "", ""},
                   {"yyyyMMdd", nullopt, nullopt, "1", "1", "0", nullopt, nullopt}},
        LocaleCase{"other text between minutes and seconds",
                   {"%d.%m.%Y", "%H:%M.%S", "", "", ""},
                   {"dd.MM.yyyy", ".", nullopt, "1", "1", "0", nullopt, nullopt}},
        // Nothing Windows can write: the formatter's defaults apply.
        LocaleCase{"an era's year", {"%Ey", "%M:%S", "", "", ""}, {}},
        LocaleCase{"a format ending inside a conversion", {"%d%", "%H:%M%", "", "", ""}, {}},
        LocaleCase{"a 12-hour format that refers to itself", {"", "%r", "%r", "", ""}, {}}));

TEST(LocaleNamesTest, NamesPassThroughInOrderUnlessOneIsMissing) {
  StrftimeLocale in;
  // Sunday comes first, as in strftime's numbering of days, and the order must come out unchanged.
  in.dayNames = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"};
  in.abbreviatedDayNames = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  in.monthNames = {"Januar", "Februar", "M\u00E4rz", "April",   "Mai",      "Juni",
                   "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  // The empty twelfth name drops this whole list; the other three lists are unaffected.
  in.abbreviatedMonthNames = {"Jan", "Feb", "M\u00E4r", "Apr", "Mai", "Jun",
                              "Jul", "Aug", "Sep",      "Okt", "Nov", ""};
  const LocaleValues values = LocaleValuesFromStrftime(in);
  EXPECT_EQ(values.dayNames, in.dayNames);
  EXPECT_EQ(values.abbreviatedDayNames, in.abbreviatedDayNames);
  EXPECT_EQ(values.monthNames, in.monthNames);
  EXPECT_EQ(values.abbreviatedMonthNames, nullopt);
}

}  // namespace
}  // namespace vardle::platform
