#include "vardlectl/progress_display.h"

#include <cmath>
#include <cstdio>

namespace vardle::ctl {
namespace {

constexpr double kBytesPerMegabyte = 1e6;

std::string TwoDigits(long long value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

std::string PrintableName(std::string_view name) {
  std::string printable(name);
  for (char& c : printable) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return printable;
}

std::optional<double> BytesPerSecond(const PassProgress& progress) {
  if (progress.passesDone <= 0 || progress.secondsElapsed <= 0) return std::nullopt;
  const double written = static_cast<double>(progress.bytesPerPass) * progress.passesDone;
  return written / progress.secondsElapsed;
}

std::optional<double> SecondsLeft(const PassProgress& progress) {
  if (progress.passesDone >= progress.passCount) return 0.0;
  if (progress.passesDone <= 0) return std::nullopt;
  const double perPass = progress.secondsElapsed / progress.passesDone;
  return perPass * (progress.passCount - progress.passesDone);
}

std::string FormatSpeed(std::optional<double> bytesPerSecond) {
  if (!bytesPerSecond) return "-- MB/s";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB/s", *bytesPerSecond / kBytesPerMegabyte);
  return text;
}

std::string FormatDuration(std::optional<double> seconds) {
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return "-:--";
  const auto total = static_cast<long long>(std::llround(*seconds));
  const long long hours = total / 3600;
  const long long minutes = total / 60 % 60;
  const std::string secondsPart = ":" + TwoDigits(total % 60);
  if (hours > 0) return std::to_string(hours) + ":" + TwoDigits(minutes) + secondsPart;
  return std::to_string(minutes) + secondsPart;
}

std::string StatusLine(const PassProgress& progress, std::string_view name) {
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", progress.percent);
  std::string line = "pass " + std::to_string(progress.passesDone) + " of " +
                     std::to_string(progress.passCount) + "  " + percent + "  " +
                     FormatSpeed(BytesPerSecond(progress)) + "  " +
                     FormatDuration(SecondsLeft(progress)) + " left  ";
  line.append(name);
  return line;
}

std::string PassLine(const PassProgress& progress, std::string_view name) {
  std::string line(name);
  line += ": pass " + std::to_string(progress.passesDone) + " of " +
          std::to_string(progress.passCount) + " done (" + std::to_string(progress.percent) +
          "%), " + FormatSpeed(BytesPerSecond(progress)) + ", " +
          FormatDuration(SecondsLeft(progress)) + " left";
  return line;
}

std::string Redrawn(std::string_view statusLine) {
  std::string text = "\r";
  text.append(statusLine);
  text += "\x1b[K";
  return text;
}

std::string_view ClearedStatus() { return "\r\x1b[K"; }

}  // namespace vardle::ctl
