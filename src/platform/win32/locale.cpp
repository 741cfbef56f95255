//===- locale.cpp - Locale values ------------------------------------------===//
//
// Windows backend: the thread locale's values the log's time stamps are
// written with, read through GetLocaleInfoW and handed on as UTF-8.
//
//===----------------------------------------------------------------------===//
#include <array>

#include "platform/win32/win32_internal.h"

namespace vardle::platform::win32 {
namespace {

// Two calls: the first, with no buffer, asks for the length in wide characters, terminating zero
// included; the second fills a buffer of that size. A failure of either gives nullopt, so an empty
// text stays distinct from a value that could not be read.
std::optional<std::string> LocaleText(LCID locale, LCTYPE type) {
  const int length = GetLocaleInfoW(locale, type, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring value(static_cast<std::size_t>(length), L'\0');
  // If the value has grown since the first call, the buffer is too short: the call returns 0 and
  // the value counts as unreadable, not cut off.
  const int got = GetLocaleInfoW(locale, type, value.data(), length);
  if (got <= 0) return std::nullopt;
  // The count includes the terminating zero, which must not reach the UTF-8 text: ":" comes back
  // as 2 units, and the loop below leaves 1.
  value.resize(static_cast<std::size_t>(got));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return Wtf8Of(value);
}

// All of the names, or none.
template <std::size_t Count>
std::optional<std::array<std::string, Count>> LocaleTexts(LCID locale,
                                                          const std::array<LCTYPE, Count>& types) {
  std::array<std::string, Count> texts;
  for (std::size_t i = 0; i < Count; ++i) {
    auto text = LocaleText(locale, types[i]);
    if (!text) return std::nullopt;
    // Results keep the order of `types`, so the order of a table below decides what each index
    // means: kDayNames[0] is LOCALE_SDAYNAME7, hence texts[0] is Sunday.
    texts[i] = std::move(*text);
  }
  return texts;
}

// LOCALE_SDAYNAME1 is Monday; the values go Sunday first, as tm_wday counts.
constexpr std::array<LCTYPE, 7> kDayNames = {LOCALE_SDAYNAME7, LOCALE_SDAYNAME1, LOCALE_SDAYNAME2,
                                             LOCALE_SDAYNAME3, LOCALE_SDAYNAME4, LOCALE_SDAYNAME5,
                                             LOCALE_SDAYNAME6};
// Must stay in the same Sunday-first order as kDayNames, so that one weekday index serves both.
constexpr std::array<LCTYPE, 7> kAbbreviatedDayNames = {
    LOCALE_SABBREVDAYNAME7, LOCALE_SABBREVDAYNAME1, LOCALE_SABBREVDAYNAME2, LOCALE_SABBREVDAYNAME3,
    LOCALE_SABBREVDAYNAME4, LOCALE_SABBREVDAYNAME5, LOCALE_SABBREVDAYNAME6};
// January is at index 0, as tm_mon counts, so a month numbered from 1 needs 1 taken off.
constexpr std::array<LCTYPE, 12> kMonthNames = {
    LOCALE_SMONTHNAME1, LOCALE_SMONTHNAME2,  LOCALE_SMONTHNAME3,  LOCALE_SMONTHNAME4,
    LOCALE_SMONTHNAME5, LOCALE_SMONTHNAME6,  LOCALE_SMONTHNAME7,  LOCALE_SMONTHNAME8,
    LOCALE_SMONTHNAME9, LOCALE_SMONTHNAME10, LOCALE_SMONTHNAME11, LOCALE_SMONTHNAME12};
constexpr std::array<LCTYPE, 12> kAbbreviatedMonthNames = {
    LOCALE_SABBREVMONTHNAME1,  LOCALE_SABBREVMONTHNAME2,  LOCALE_SABBREVMONTHNAME3,
    LOCALE_SABBREVMONTHNAME4,  LOCALE_SABBREVMONTHNAME5,  LOCALE_SABBREVMONTHNAME6,
    LOCALE_SABBREVMONTHNAME7,  LOCALE_SABBREVMONTHNAME8,  LOCALE_SABBREVMONTHNAME9,
    LOCALE_SABBREVMONTHNAME10, LOCALE_SABBREVMONTHNAME11, LOCALE_SABBREVMONTHNAME12};

}  // namespace

// Each field is read independently: a failure leaves that one empty and the rest are still filled.
LocaleValues ReadThreadLocaleValues() {
  // The calling thread's locale, fetched once so that all the values belong to the same one.
  const LCID locale = GetThreadLocale();
  LocaleValues values;
  values.shortDate = LocaleText(locale, LOCALE_SSHORTDATE);
  values.dateSeparator = LocaleText(locale, LOCALE_SDATE);
  values.timeSeparator = LocaleText(locale, LOCALE_STIME);
  // This and the next two are numeric settings that arrive as digits in text: "0" here means a
  // 12-hour clock, "1" a 24-hour one.
  values.timeFormat = LocaleText(locale, LOCALE_ITIME);
  values.hourLeadingZero = LocaleText(locale, LOCALE_ITLZERO);
  values.markerPosition = LocaleText(locale, LOCALE_ITIMEMARKPOSN);
  // A locale without day-half markers may give an empty text here, which is a value and not
  // nullopt.
  values.morningText = LocaleText(locale, LOCALE_S1159);
  values.afternoonText = LocaleText(locale, LOCALE_S2359);
  values.dayNames = LocaleTexts(locale, kDayNames);
  values.abbreviatedDayNames = LocaleTexts(locale, kAbbreviatedDayNames);
  values.monthNames = LocaleTexts(locale, kMonthNames);
  values.abbreviatedMonthNames = LocaleTexts(locale, kAbbreviatedMonthNames);
  return values;
}

}  // namespace vardle::platform::win32
