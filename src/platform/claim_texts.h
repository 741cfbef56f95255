// Why a file was not claimed, or must not be written or deleted, in the
// words the preview and vardlectl clean tell people.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace vardle::platform {

// "in use", "missing", "permission denied", ...
std::string_view ClaimFailureText(ClaimFailure failure);
// "a mount point", "immutable or append-only", "read-only", ...
std::string_view RefusalText(Refusal refusal);

}  // namespace vardle::platform
