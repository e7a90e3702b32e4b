// gitignore: a compiled matcher for gitignore-format pattern files.
//
// Semantics follow git: comment and blank lines, "!" negation, trailing-space trimming with
// backslash escapes, a leading or inner "/" anchoring a pattern to the matcher's root, a trailing
// "/" making it directory-only, and the wildcards "*", "?", "[...]" (ranges, "!"/"^" negation,
// POSIX classes) and "**" with git's rules for where "**" may cross directories. Matching is
// byte-wise and case-sensitive. The last pattern that applies wins.
//
// Patterns are compiled once: literal names, extensions, prefixes and suffixes go into hash
// tables and short lists, the rest into small bit-parallel automata, so a query is linear in the
// length of the path. A built Matcher is immutable and safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vellix::gitignore {

struct Error {
  std::string message;
};

enum class Verdict : uint8_t {
  None,       // no pattern applies
  Ignore,     // the deciding pattern is an ignore pattern
  Whitelist,  // the deciding pattern is a negated ("!") pattern
};

// One accepted pattern line, as written (after trailing-space trimming).
struct Glob {
  std::string text;    // the line, including a leading "!"
  std::string source;  // the file it came from (empty for added lines)
  size_t line = 0;     // 1-based line number in that file (0 for added lines)
  bool negated = false;
  bool dir_only = false;
};

struct Match {
  Verdict verdict = Verdict::None;
  const Glob* glob = nullptr;  // the deciding pattern; null when verdict is None

  bool is_ignore() const { return verdict == Verdict::Ignore; }
  bool is_whitelist() const { return verdict == Verdict::Whitelist; }
  bool is_none() const { return verdict == Verdict::None; }
};

struct Compiled;
namespace detail {
struct ParsedPattern;
}

class Matcher {
 public:
  // A matcher with no patterns: it matches nothing.
  Matcher();

  const std::string& root() const;
  size_t num_patterns() const;
  bool empty() const { return num_patterns() == 0; }

  // The verdict for `path` alone. `path` is relative to the root, or absolute and below it; an
  // absolute path elsewhere matches nothing. Leading "./", doubled and trailing "/" are ignored.
  Match matched(std::string_view path, bool is_dir) const;

  // The verdict for `path`, else for its nearest parent directory for which some pattern
  // applies, and so on up to the top component. Parents are matched as directories.
  Match matched_path_or_any_parents(std::string_view path, bool is_dir) const;

 private:
  friend class Builder;
  explicit Matcher(std::shared_ptr<const Compiled> compiled);
  Match decide(std::string_view path, bool is_dir, bool with_parents) const;
  std::shared_ptr<const Compiled> c_;
};

class Builder {
 public:
  // Lines longer than this (after trimming) are rejected as invalid patterns.
  static constexpr size_t kMaxPatternBytes = 4096;
  // Pattern files larger than this are not read.
  static constexpr uint64_t kMaxFileBytes = 16u << 20;
  // Upper bound on the memory of the compiled automata; larger sets fail to build.
  static constexpr size_t kMaxCompiledBytes = 64u << 20;

  explicit Builder(std::string root);

  // Reads a pattern file and adds its valid lines. The error names every line that could not
  // be compiled (those lines are skipped, the others kept) or says why the file was not read.
  Status<Error> add_file(const std::filesystem::path& file);
  // Adds the lines of `text` as if read from a file named `source`.
  Status<Error> add_text(std::string_view text, std::string_view source);
  // Adds one pattern line (no line break). Blank and comment lines are accepted and ignored.
  Status<Error> add_line(std::string_view line, std::string_view source = {}, size_t lineno = 0);

  Result<Matcher, Error> build() const;

 private:
  std::string root_;
  std::vector<std::shared_ptr<const detail::ParsedPattern>> patterns_;
};

}  // namespace vellix::gitignore
