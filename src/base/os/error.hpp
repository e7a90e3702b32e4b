// os::Error: the one error value of the operating-system layer.
//
// Most errors come from a failed system call: `kind` is Os, `code` keeps the errno value (so
// callers can tell ENOENT, EEXIST, EBUSY, EACCES ... apart) and `message` is the system's own
// text for it (strerror). The layer's own refusals (a file over its size cap, something that is
// not a regular file, a path leading out of its root, ...) have their own kinds and texts.
// Messages never repeat the path: callers put it in their own context ("cannot read {}: {}").
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

namespace vellix::os {

struct Error {
  enum class Kind {
    Os,            // a system call failed; see code
    TooLarge,      // a read went past its cap; see size and limit
    NotRegular,    // the path is not a regular file (a directory, FIFO, device, or symlink not followed)
    PathRefused,   // path confinement refused the path
    OutputLimit,   // a child process wrote more than its output cap
    InvalidData,   // a file's content is not what its format requires (the message says what)
    InvalidInput,  // an argument the operation cannot work with (the message says why)
  };
  Kind kind = Kind::Os;
  int code = 0;
  std::string message;
  std::uint64_t size = 0;   // TooLarge: the size seen (at least limit + 1)
  std::uint64_t limit = 0;  // TooLarge: the cap

  bool not_found() const { return kind == Kind::Os && code == ENOENT; }
  bool already_exists() const { return kind == Kind::Os && code == EEXIST; }
  bool permission_denied() const { return kind == Kind::Os && (code == EACCES || code == EPERM); }
  bool would_block() const { return kind == Kind::Os && (code == EWOULDBLOCK || code == EAGAIN); }
};

// The error of the errno value `code` (strerror text).
Error os_error(int code);
// The error of the current errno.
inline Error last_os_error() { return os_error(errno); }
Error refusal(Error::Kind kind, std::string message);
// A format error met while reading a file, carried as an I/O failure.
inline Error invalid_data(std::string message) { return refusal(Error::Kind::InvalidData, std::move(message)); }

}  // namespace vellix::os
