// analyze::adapters line-pattern scanners for Python, JavaScript and TypeScript.
//
// The fallbacks when tree-sitter gives nothing (a syntax error, say), and the import scan of the
// script adapters. One line at a time, fixed RE2 patterns, so every scan is linear in the text.
// Symbols come in line order with no end line; the assembly computes ends from the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/analyze/adapters/code_output.hpp"

namespace vellix::analyze::adapters {

// Classes and functions; a function's parent is the innermost class whose body its indentation
// lies in. Lines of only white space close no class.
std::vector<ExtractedSymbol> scan_python_symbols(std::string_view text, std::string_view path);

enum class ScriptMode { JavaScript, TypeScript };

// Classes, functions and const/let/var bindings; interfaces and type aliases in TypeScript mode.
std::vector<ExtractedSymbol> scan_script_symbols(std::string_view text, std::string_view path, ScriptMode mode);

// Module specifiers of import ... from, bare import and require(...) lines, sorted, unique.
std::vector<std::string> scan_script_imports(std::string_view text);

// A scanner's symbol: no end line (the assembly computes it from the text).
ExtractedSymbol line_symbol(std::string_view name, EntityKind kind, std::optional<std::string> parent, uint64_t line,
                            std::optional<std::string> signature, std::string_view description);

// Sorts by bytes and drops repeats: every import list is handed on in this form.
void sort_unique(std::vector<std::string>& items);

}  // namespace vellix::analyze::adapters
