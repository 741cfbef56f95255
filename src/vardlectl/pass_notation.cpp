/*
 * Turns a list of wipe passes into one short line of text by greedy grouping. The loop in
 * PassNotation takes the pass at the front, lets a helper choose the text and the number of passes
 * it stands for, then jumps ahead by that number. Random and pattern passes group by kind alone,
 * byte passes by their values. Nothing is kept between calls.
 */
#include "vardlectl/pass_notation.h"

#include <optional>
#include <string>

namespace vardle::ctl {
namespace {

using shredder::TShredTypeInfo;

std::string Hex(std::uint8_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 4], kDigits[value & 0xF]};
}

bool IsByte(const TShredTypeInfo& pass) { return pass.Kind == shredder::kFillByte; }

// How many passes from `start` on are of `start`'s kind.
std::size_t RunOfKind(std::span<const TShredTypeInfo> passes, std::size_t start) {
  std::size_t end = start + 1;
  while (end < passes.size() && passes[end].Kind == passes[start].Kind) ++end;
  return end - start;
}

// How many byte passes from `start` on rise by one and the same step (at
// least 1 for the pass itself).
std::size_t RisingByteRun(std::span<const TShredTypeInfo> passes, std::size_t start) {
  if (start + 1 >= passes.size() || !IsByte(passes[start + 1]) ||
      passes[start + 1].Value <= passes[start].Value) {
    return 1;
  }
  const int step = passes[start + 1].Value - passes[start].Value;
  std::size_t end = start + 2;
  // Each pass is compared with its neighbour, so 00, 55, AA is a run of three with step 55, while
  // 00, 01, 03 stops after two.
  while (end < passes.size() && IsByte(passes[end]) &&
         passes[end].Value - passes[end - 1].Value == step) {
    ++end;
  }
  return end - start;
}

// The notation of the run starting at `start`; `length` gets its passes.
std::string RunNotation(std::span<const TShredTypeInfo> passes, std::size_t start,
                        std::size_t& length) {
  const TShredTypeInfo& pass = passes[start];
  if (pass.Kind == shredder::kFillRandom) {
    length = RunOfKind(passes, start);
    return length == 1 ? "R" : std::to_string(length) + " x R";
  }
  if (pass.Kind == shredder::kFillPattern) {
    length = RunOfKind(passes, start);
    return std::to_string(length) + (length == 1 ? " pattern" : " patterns");
  }
  // A rise of only two stays spelled out: 00, 01, R gives "00" here with length 1, and 01 is then
  // looked at afresh.
  if (const std::size_t rising = RisingByteRun(passes, start); rising >= 3) {
    length = rising;
    return Hex(pass.Value) + ".." + Hex(passes[start + rising - 1].Value);
  }
  length = 1;
  return Hex(pass.Value);
}

}  // namespace

std::string PassNotation(std::span<const TShredTypeInfo> passes) {
  if (passes.empty()) return "delete only";
  std::string notation;
  for (std::size_t start = 0; start < passes.size();) {
    std::size_t length = 1;
    if (!notation.empty()) notation += ", ";
    notation += RunNotation(passes, start, length);
    // The length is at least 1 on every path of RunNotation, so the loop ends.
    start += length;
  }
  return notation;
}

std::string PassNotationOfMethod(std::uint8_t method) {
  const std::optional<shredder::PassList> list = shredder::PassListOf(method);
  // An unknown method reads the same as one with an empty list.
  if (!list) return PassNotation({});
  return PassNotation(list->Passes);
}

}  // namespace vardle::ctl
