/*
 * Builds error values, either from a given kind and message or as Corrupt with the file name
 * quoted before the reason.
 */
#include "fulltext/error.hpp"

#include <utility>

namespace vellix::fulltext {

Error make_error(Error::Kind kind, std::string message) { return Error{kind, std::move(message)}; }

Error corrupt(std::string_view file, std::string_view what) {
  std::string m = "corrupt index file `";
  m.append(file);
  m += "`: ";
  m.append(what);
  return Error{Error::Kind::Corrupt, std::move(m)};
}

}  // namespace vellix::fulltext
