// The passes of a wipe method in the README's short notation ("00, 01, R",
// "4 x R, 55, AA, 3 patterns, 00..FF, ..."), made from the pass list itself so
// that the two cannot drift apart. Pure code.
#pragma once

#include <span>
#include <string>

#include "shredder/wipe_methods.h"

namespace vardle::ctl {

// "delete only" for no passes. A byte pass is its value in hex; a run of
// random passes "n x R" (one: "R"); a run of pattern passes "n patterns"; a
// run of three or more byte passes rising by the same step "first..last".
std::string PassNotation(std::span<const shredder::TShredTypeInfo> passes);

// The notation of method 0..10.
std::string PassNotationOfMethod(std::uint8_t method);

}  // namespace vardle::ctl
