#include "base/os/error.hpp"

#include <cstring>

namespace vellix::os {

Error os_error(int code) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return Error{Error::Kind::Os, code, text, 0, 0};
}

Error refusal(Error::Kind kind, std::string message) { return Error{kind, 0, std::move(message), 0, 0}; }

}  // namespace vellix::os
