// The tree-sitter grammars compiled into the program, looked up by language name.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/os/work_pool.hpp"

struct TSLanguage;

namespace vellix::tree_sitter_languages {

// The grammar for "rust", "c", "cpp", "go", "java", "javascript", "python", "typescript" or "tsx";
// nullptr for any other name.
const TSLanguage* language(std::string_view name);

// Every name `language` accepts, in a fixed order.
inline constexpr std::string_view kNames[] = {"rust",       "c",      "cpp",        "go", "java",
                                              "javascript", "python", "typescript", "tsx"};

// Memory bounds of parsing. A tree takes tens of times its text's size (a hundred for one long line
// of tokens), so the file-size caps of the readers do not bound it: texts over `kMaxParsedBytes`, or
// with a line over `kMaxParsedLineBytes`, are not given to tree-sitter (callers take their linear
// fallback), and every parse holds a lease of its text's size on `parse_budget()`, so that the
// workers of a pool never hold more than `kParseBudgetBytes` of text in trees at once. The budget
// lets the two largest real sources we know (generated Rust intrinsics of 2.6 and 1.7 MB, whose trees
// take 28 and 58 times their size) be parsed side by side: with less, the second waits for the first
// and the two make the whole run's critical path. Short-line Python takes about 80 times its size,
// so three 1.5 MB files at once stay well under 512 MB.
inline constexpr std::size_t kMaxParsedBytes = std::size_t{2} << 20;
inline constexpr std::size_t kMaxParsedLineBytes = std::size_t{256} << 10;
inline constexpr std::size_t kParseBudgetBytes = std::size_t{5} << 20;

// Whether the text has no line longer than `max_line` bytes (linear, no copy).
bool lines_within(std::string_view text, std::size_t max_line);
// The size and line limits above.
bool within_parse_limits(std::string_view text);
// The one budget all parsers of the process share.
os::ByteBudget& parse_budget();

// A lease of a text's size on `parse_budget()`, held while its tree lives (free the tree first).
// When a large one ends, the allocator hands the freed pages back to the system: each worker's
// heap would otherwise keep the high-water mark of its largest tree, and a pool of N workers N such
// marks.
class ParseLease {
 public:
  explicit ParseLease(std::size_t bytes) : lease_(parse_budget(), bytes), bytes_(bytes) {}
  ParseLease(const ParseLease&) = delete;
  ParseLease& operator=(const ParseLease&) = delete;
  ~ParseLease();

 private:
  os::ByteBudget::Lease lease_;
  std::size_t bytes_;
};
inline constexpr std::size_t kTrimAfterParseBytes = std::size_t{1} << 20;

}  // namespace vellix::tree_sitter_languages
