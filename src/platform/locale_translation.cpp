#include "platform/locale_translation.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace vardle::platform {
namespace {

// --- strftime formats

// One piece of a strftime format: a conversion such as %d, or literal text.
struct FormatPiece {
  char conversion = '\0';  // '\0' for literal text
  char flag = '\0';        // GNU padding flag: '-', '_', '0' or none
  char modifier = '\0';    // 'E' (the era's form) or 'O' (alternative digits)
  std::string text;
};

using FormatPieces = std::vector<FormatPiece>;

// The composite conversions written out; empty for any other.
std::string_view CompositeExpansion(char conversion, std::string_view amPmFormat) {
  switch (conversion) {
    case 'D':
      return "%m/%d/%y";
    case 'F':
      return "%Y-%m-%d";
    case 'T':
      return "%H:%M:%S";
    case 'R':
      return "%H:%M";
    case 'r':
      return amPmFormat.empty() ? std::string_view("%I:%M:%S %p") : amPmFormat;
    default:
      return {};
  }
}

bool IsPaddingFlag(char c) { return c == '-' || c == '_' || c == '0' || c == '^' || c == '#'; }

// Splits a strftime format, expanding the composite conversions (%D, %F, %T,
// %R, %r). Nullopt for a format that ends inside a conversion, or whose
// composites nest too deep (a T_FMT_AMPM that refers to itself).
std::optional<FormatPieces> SplitFormat(std::string_view format, std::string_view amPmFormat,
                                        int depth = 0) {
  FormatPieces pieces;
  const auto addText = [&](std::string_view text) {
    if (pieces.empty() || pieces.back().conversion != '\0') pieces.emplace_back();
    pieces.back().text += text;
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      addText(format.substr(i, 1));
      continue;
    }
    char flag = '\0';
    if (++i < format.size() && IsPaddingFlag(format[i])) flag = format[i++];
    while (i < format.size() && format[i] >= '1' && format[i] <= '9') ++i;  // a width
    char modifier = '\0';
    if (i < format.size() && (format[i] == 'E' || format[i] == 'O')) modifier = format[i++];
    if (i >= format.size()) return std::nullopt;
    if (format[i] == '%') {
      addText("%");
      continue;
    }
    const std::string_view expansion = CompositeExpansion(format[i], amPmFormat);
    if (expansion.empty()) {
      pieces.push_back(FormatPiece{format[i], flag, modifier, {}});
      continue;
    }
    if (depth > 2) return std::nullopt;
    auto inner = SplitFormat(expansion, amPmFormat, depth + 1);
    if (!inner) return std::nullopt;
    for (auto& piece : *inner) {
      if (piece.conversion == '\0') {
        addText(piece.text);
      } else {
        pieces.push_back(std::move(piece));
      }
    }
  }
  return pieces;
}

// The first character of a text, all of its bytes when it is UTF-8 encoded.
std::optional<std::string> FirstCharacter(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t length = 1;
  while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
    ++length;
  }
  return std::string(text.substr(0, length));
}

std::optional<std::string> UnlessEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// --- the short date

bool IsPatternLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Literal text of a Windows date pattern: letters would read as fields, so
// they go in single quotes; so does "/" unless it is the date separator, as
// the formatter writes the separator for every unquoted "/".
std::optional<std::string> PatternLiteral(std::string_view text, bool slashIsSeparator) {
  if (text.find('\'') != std::string_view::npos) return std::nullopt;
  std::string out;
  bool quoted = false;
  for (const char c : text) {
    const bool needsQuotes = IsPatternLetter(c) || (c == '/' && !slashIsSeparator);
    if (needsQuotes != quoted) {
      out += '\'';
      quoted = !quoted;
    }
    out += c;
  }
  if (quoted) out += '\'';
  return out;
}

std::optional<std::string> DateField(const FormatPiece& piece) {
  if (piece.modifier == 'E') return std::nullopt;  // an era's year or name
  const bool noPadding = piece.flag == '-' || piece.flag == '_';
  switch (piece.conversion) {
    case 'd':
      return noPadding ? "d" : "dd";
    case 'e':
      return piece.flag == '0' ? "dd" : "d";
    case 'm':
      return noPadding ? "M" : "MM";
    case 'y':
      return "yy";
    case 'Y':
      return "yyyy";
    case 'b':
    case 'h':
      return "MMM";
    case 'B':
      return "MMMM";
    case 'a':
      return "ddd";
    case 'A':
      return "dddd";
    default:
      return std::nullopt;
  }
}

std::optional<std::string> FirstSeparator(const FormatPieces& pieces) {
  for (const auto& piece : pieces) {
    if (piece.conversion == '\0') return FirstCharacter(piece.text);
  }
  return std::nullopt;
}

void ReadDateValues(const FormatPieces& pieces, LocaleValues& values) {
  const std::optional<std::string> separator = FirstSeparator(pieces);
  std::string pattern;
  for (const auto& piece : pieces) {
    const auto part = piece.conversion == '\0'
                          ? PatternLiteral(piece.text, /*slashIsSeparator=*/separator == "/")
                          : DateField(piece);
    if (!part) return;
    pattern += *part;
  }
  if (pattern.empty()) return;
  values.shortDate = pattern;
  values.dateSeparator = separator;
}

// --- the time

bool IsHour(char conversion) {
  return conversion == 'H' || conversion == 'I' || conversion == 'k' || conversion == 'l';
}

bool IsMarker(char conversion) { return conversion == 'p' || conversion == 'P'; }

bool IsLiteral(FormatPieces::const_iterator piece, const FormatPieces& pieces) {
  return piece != pieces.end() && piece->conversion == '\0';
}

bool Is(FormatPieces::const_iterator piece, const FormatPieces& pieces, char conversion) {
  return piece != pieces.end() && piece->conversion == conversion;
}

// Windows has one separator for both places: the text between hours and
// minutes, when the text between minutes and seconds (if shown) is the same.
std::optional<std::string> TimeSeparator(FormatPieces::const_iterator hour,
                                         const FormatPieces& pieces) {
  const auto beforeMinutes = hour + 1;
  if (!IsLiteral(beforeMinutes, pieces) || !Is(beforeMinutes + 1, pieces, 'M')) {
    return std::nullopt;
  }
  const auto afterMinutes = beforeMinutes + 2;
  if (Is(afterMinutes, pieces, 'S')) return std::nullopt;  // nothing between them
  if (IsLiteral(afterMinutes, pieces) && Is(afterMinutes + 1, pieces, 'S') &&
      afterMinutes->text != beforeMinutes->text) {
    return std::nullopt;
  }
  return beforeMinutes->text;
}

// "1" when the morning/afternoon text comes before the hour.
std::string MarkerPosition(const FormatPieces& pieces) {
  for (const auto& piece : pieces) {
    if (IsMarker(piece.conversion)) return "1";
    if (IsHour(piece.conversion)) return "0";
  }
  return "0";
}

bool HasMarker(const FormatPieces& pieces) {
  return std::any_of(pieces.begin(), pieces.end(),
                     [](const FormatPiece& piece) { return IsMarker(piece.conversion); });
}

void ReadTimeValues(const FormatPieces& time, const FormatPieces& amPm, LocaleValues& values) {
  const auto hour = std::find_if(time.begin(), time.end(),
                                 [](const FormatPiece& piece) { return IsHour(piece.conversion); });
  if (hour == time.end()) return;
  const bool twelveHour = hour->conversion == 'I' || hour->conversion == 'l';
  const bool padded = hour->conversion == 'H' || hour->conversion == 'I';
  const bool leadingZero = hour->flag == '0' || (padded && hour->flag != '-' && hour->flag != '_');
  values.timeFormat = twelveHour ? "0" : "1";
  values.hourLeadingZero = leadingZero ? "1" : "0";
  values.timeSeparator = TimeSeparator(hour, time);
  values.markerPosition = MarkerPosition(HasMarker(time) ? time : amPm);
}

// --- names

template <std::size_t N>
std::optional<std::array<std::string, N>> NamesUnlessOneIsEmpty(
    const std::array<std::string, N>& names) {
  if (std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.empty(); })) {
    return std::nullopt;
  }
  return names;
}

}  // namespace

LocaleValues LocaleValuesFromStrftime(const StrftimeLocale& locale) {
  LocaleValues values;
  if (const auto date = SplitFormat(locale.dateFormat, locale.timeFormatAmPm)) {
    ReadDateValues(*date, values);
  }
  const auto time = SplitFormat(locale.timeFormat, locale.timeFormatAmPm);
  const auto amPm = SplitFormat(locale.timeFormatAmPm, locale.timeFormatAmPm);
  if (time) ReadTimeValues(*time, amPm.value_or(FormatPieces{}), values);
  values.morningText = UnlessEmpty(locale.morning);
  values.afternoonText = UnlessEmpty(locale.afternoon);
  values.dayNames = NamesUnlessOneIsEmpty(locale.dayNames);
  values.abbreviatedDayNames = NamesUnlessOneIsEmpty(locale.abbreviatedDayNames);
  values.monthNames = NamesUnlessOneIsEmpty(locale.monthNames);
  values.abbreviatedMonthNames = NamesUnlessOneIsEmpty(locale.abbreviatedMonthNames);
  return values;
}

}  // namespace vardle::platform
