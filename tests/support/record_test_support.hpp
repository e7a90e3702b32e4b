// Test helper: a reader's failure as one line, "message | key.path | faulty text".
#pragma once

#include <string>

#include "base/toml/toml.hpp"

namespace vellix::toml::testing {

inline std::string outcome(const TomlReadError& e) {
  std::string keys;
  for (const std::string& k : e.keys) keys += (keys.empty() ? "" : ".") + k;
  std::string at = "-";
  if (e.position && e.text) at = e.text->substr(e.position->begin, e.position->end - e.position->begin);
  return e.message + " | " + keys + " | " + at;
}

template <class R>
std::string outcome(const Result<R, TomlReadError>& r) {
  return r.ok() ? "ok" : outcome(r.error());
}

}  // namespace vellix::toml::testing
