// Helpers shared by the fuzz targets: a property that fails aborts with a message, so that
// libFuzzer reports the input as a crash and keeps it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace vellix::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz property failed: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

inline std::string_view bytes(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// Arrays and objects open at once at the deepest point of `v`.
inline size_t nesting(const json::Value& v) {
  size_t deepest = 0;
  if (v.is_array())
    for (const json::Value& e : v.as_array()) deepest = std::max(deepest, nesting(e));
  else if (v.is_object())
    for (const json::Member& m : v.as_object()) deepest = std::max(deepest, nesting(m.value));
  else
    return 0;
  return deepest + 1;
}

}  // namespace vellix::fuzz
