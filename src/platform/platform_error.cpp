/*
 * Turns an error kind into the fixed name that stands for it in reports.
 */
#include "platform/platform_error.h"

namespace vardle::platform {

std::string_view ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InOut:
      return "InOutError";
    case ErrorKind::Thread:
      return "ThreadError";
    case ErrorKind::Registry:
      return "RegistryError";
    case ErrorKind::Settings:
      return "SettingsError";
    case ErrorKind::Unexpected:
      break;
  }
  // Reached for Unexpected and for a value outside the enumerators.
  return "Exception";
}

}  // namespace vardle::platform
