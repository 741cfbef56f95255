// POSIX backend: the locale values, from the user's LC_TIME through
// nl_langinfo_l, without changing the process's own locale. Only generic
// POSIX code lives here; the translation is locale_translation's.
#include <langinfo.h>
#include <locale.h>

#include <memory>
#include <type_traits>

#include "platform/locale_translation.h"
#include "platform/posix/posix_internal.h"

namespace vardle::platform::posix {
namespace {

struct LocaleFreer {
  void operator()(locale_t locale) const noexcept { ::freelocale(locale); }
};
using UniqueLocale = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleFreer>;

template <std::size_t N>
std::array<std::string, N> Names(nl_item first, locale_t locale) {
  std::array<std::string, N> names;
  for (std::size_t i = 0; i < N; ++i) {
    names[i] = ::nl_langinfo_l(static_cast<nl_item>(first + static_cast<nl_item>(i)), locale);
  }
  return names;
}

}  // namespace

// An unknown locale name reads as "C".
LocaleValues UserLocaleValues() {
  UniqueLocale locale(::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr)));
  if (!locale) locale.reset(::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr)));
  if (!locale) return {};
  const auto item = [&](nl_item which) {
    return std::string(::nl_langinfo_l(which, locale.get()));
  };
  StrftimeLocale formats;
  formats.dateFormat = item(D_FMT);
  formats.timeFormat = item(T_FMT);
  formats.timeFormatAmPm = item(T_FMT_AMPM);
  formats.morning = item(AM_STR);
  formats.afternoon = item(PM_STR);
  // DAY_1 is Sunday, MON_1 January; each list's items follow one another.
  formats.dayNames = Names<7>(DAY_1, locale.get());
  formats.abbreviatedDayNames = Names<7>(ABDAY_1, locale.get());
  formats.monthNames = Names<12>(MON_1, locale.get());
  formats.abbreviatedMonthNames = Names<12>(ABMON_1, locale.get());
  return LocaleValuesFromStrftime(formats);
}

}  // namespace vardle::platform::posix
