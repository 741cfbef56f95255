// The texts of claim failures and refusals (see claim_texts.h).
#include "platform/claim_texts.h"

namespace vardle::platform {

// The view points at a string literal, so it stays valid for the whole run and the caller frees
// nothing.
std::string_view ClaimFailureText(ClaimFailure failure) {
  switch (failure) {
    case ClaimFailure::Held:
      return "in use";
    case ClaimFailure::Unchecked:
      return "could not be checked (another user's file)";
    case ClaimFailure::Missing:
      return "missing";
    case ClaimFailure::Folder:
      return "not a regular file (a folder)";
    case ClaimFailure::NotRegular:
      return "not a regular file";
    case ClaimFailure::PermissionDenied:
      return "permission denied";
    case ClaimFailure::Unreachable:
      // Leaves the switch for the return below it, which also answers a value outside the
      // enumerators, so no path ends without a text.
      break;
  }
  return "cannot be reached";
}

std::string_view RefusalText(Refusal refusal) {
  switch (refusal) {
    case Refusal::MountPoint:
      return "a mount point";
    case Refusal::OtherNames:
      return "a file with other names (hard links)";
    case Refusal::ReparsePoint:
      return "a reparse point other than a link";
    case Refusal::Immutable:
      return "immutable or append-only";
    case Refusal::ReadOnly:
      // Shares the final return with values that match no case, so an unexpected refusal reads as
      // "read-only".
      break;
  }
  return "read-only";
}

}  // namespace vardle::platform
