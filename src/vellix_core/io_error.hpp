// IoError: a failed file or process operation, as callers report it: the kind of failure, the
// operating-system error code when there is one, and the message the user sees.
//
// Format errors found while reading a file travel as the InvalidData kind whose message is the
// format error's own text, so a caller prints `error.message` whatever went wrong.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace vellix {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidData,
  InvalidInput,
  Interrupted,
  Other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  int os_code = 0;  // errno, or 0 when the error did not come from the OS
  std::string message;

  static IoError from_errno(int err) {
    IoErrorKind kind = IoErrorKind::Other;
    switch (err) {
      case ENOENT: kind = IoErrorKind::NotFound; break;
      case EACCES:
      case EPERM: kind = IoErrorKind::PermissionDenied; break;
      case EEXIST: kind = IoErrorKind::AlreadyExists; break;
      case EINTR: kind = IoErrorKind::Interrupted; break;
      case EINVAL: kind = IoErrorKind::InvalidInput; break;
      default: break;
    }
    // The platform wording followed by its code, as users of such tools expect to see it.
    return IoError{kind, err, std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"};
  }
  static IoError invalid_data(std::string message) {
    return IoError{IoErrorKind::InvalidData, 0, std::move(message)};
  }
  static IoError other(std::string message) { return IoError{IoErrorKind::Other, 0, std::move(message)}; }
};

}  // namespace vellix
