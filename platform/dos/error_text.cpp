#include "platform/dos/error_text.h"

#include "platform/dos/arena.h"
#include "platform/dos/files.h"

namespace dos {

std::string ErrorText(uint16_t e) {
  switch (e) {
    case error::kFileNotFound:
      return "file not found";
    case error::kPathNotFound:
      return "path not found";
    case error::kTooManyOpenFiles:
      return "too many open files";
    case error::kAccessDenied:
      return "access denied";
    case error::kInvalidAccessCode:
      return "invalid open mode";
    case error::kSharingViolation:
      return "in use by another program";
    case error::kInsufficientMemory:
      return "not enough memory";
    case error::kBadEnvironment:
      return "bad environment";
    // DOS's invalid-format error, written as a bare number.
    case 11:
      return "not a program the host can run";
    case error::kGeneralFailure:
      return "general failure (the door's log says why)";
    default:
      return "DOS error " + std::to_string(e);
  }
}

}  // namespace dos
