// The tree-sitter grammars compiled into the program, looked up by language name.
#pragma once

#include <string_view>

struct TSLanguage;

namespace vellix::tree_sitter_languages {

// The grammar for "rust", "c", "cpp", "go", "java", "javascript", "python", "typescript" or "tsx";
// nullptr for any other name.
const TSLanguage* language(std::string_view name);

// Every name `language` accepts, in a fixed order.
inline constexpr std::string_view kNames[] = {"rust",       "c",      "cpp",        "go", "java",
                                              "javascript", "python", "typescript", "tsx"};

}  // namespace vellix::tree_sitter_languages
