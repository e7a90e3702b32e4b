// analyze::adapters the Clojure token scan: namespace, definition forms and required namespaces.
//
// A real tokenizer (strings across lines, ";" comments, "\(" as two tokens), then the `ns` form,
// every `(def... name` form at any depth and the `require` / `use` / `import` forms. Malformed
// code never fails. All look-ups that could repeat over a long file (the next usable name, the
// closing bracket of a form, the guard token) are precomputed in one pass, so the scan is linear.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellix_core/analyze/adapters/code_output.hpp"

namespace vellix::analyze::adapters {

struct ClojureToken {
  std::string_view text;
  uint64_t line = 1;  // of its first character
};

std::vector<ClojureToken> tokenize(std::string_view text);

// The index and text (leading "'" and "`" removed) of the first usable name at or after `start`.
std::optional<std::pair<std::size_t, std::string_view>> read_def_name(const std::vector<ClojureToken>& tokens,
                                                                      std::size_t start);

// A namespace or class name as a require/use/import form names it, or nothing.
std::optional<std::string_view> normalize_require_target(std::string_view token);

struct ClojureScan {
  std::vector<ExtractedSymbol> symbols;  // the namespace first, then definitions in token order
  std::vector<std::string> imports;      // sorted, unique
};

ClojureScan scan_clojure(std::string_view text);

}  // namespace vellix::analyze::adapters
