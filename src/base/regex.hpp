// regex: the one way the system compiles and runs regular expressions (over RE2).
//
// RE2 runs in time linear in the input for every pattern, which is what lets patterns from an
// untrusted workspace (or applied to one) run safely. Matching is leftmost-first. Patterns are
// written in the common Perl-like dialect; before RE2 sees them the wrapper translates what RE2
// lacks or defines differently:
//   - verbose mode `(?x)` (also combined, `(?xs)`, scoped `(?x:...)`, or Options::verbose):
//     white space and `#` comments are stripped outside character classes; escaped characters
//     (`\ `, `\#`) and everything inside `[...]` are kept as written;
//   - `\s` `\S` are the Unicode White_Space class (U+00A0, U+2028, ... included);
//   - `\d` `\D` are `\p{Nd}` (any script's decimal digits);
//   - `\w` `\W` are the Unicode word class: letters, marks, Nd and Pc;
//   all of them inside and outside character classes (`[\s,]`, `[^\w-]`).
// `\b` and `\B` stay RE2's ASCII word boundary: RE2 has no Unicode one. A boundary next to a
// non-ASCII letter (between "é" and "x", say) therefore counts as a boundary; callers whose result
// would change check the position with text::is_word_boundary.
// Lookaround and backreferences do not exist; such patterns fail to compile (an error value).
//
// A Regex is immutable after compile and cheap to copy (shared); one compiled object may be used
// from any number of threads at once. Fixed patterns are compiled once per process:
//   static const auto re = regex::Regex::must_compile(R"(...)");
// All positions are byte offsets into the searched text.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace re2 {
class RE2;
}

namespace vellix::regex {

namespace detail {
struct RegexImpl;
}

struct Error {
  std::string pattern;  // as given by the caller
  std::string message;  // RE2's (or the translator's) description
};

struct Options {
  bool case_insensitive = false;
  bool verbose = false;  // as if the pattern began with (?x)
};

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - start; }
  bool empty() const { return start == end; }
  friend bool operator==(const Span&, const Span&) = default;
};

struct Match {
  Span span;
  std::string_view text;  // the matched bytes (a view into the searched text)
  std::size_t start() const { return span.start; }
  std::size_t end() const { return span.end; }
};

class Regex;

// Groups of one match. Group 0 is the whole match; a group that did not take part is absent.
class Captures {
 public:
  std::size_t size() const { return groups_.size(); }
  std::optional<Match> get(std::size_t i) const;
  std::optional<Match> name(std::string_view group_name) const;
  // The group's text, or "" when it did not take part or does not exist.
  std::string_view str(std::size_t i) const;
  std::string_view str(std::string_view group_name) const;
  Match whole() const { return *get(0); }

 private:
  friend class Regex;
  // Valid while any copy of the Regex that produced it lives.
  const detail::RegexImpl* re_ = nullptr;
  std::string_view text_;
  std::vector<std::optional<Span>> groups_;
};

class Regex {
 public:
  static Result<Regex, Error> compile(std::string_view pattern, Options options = {});
  // For patterns fixed in the program: a pattern that does not compile is a programming error
  // and aborts with the message on stderr.
  static Regex must_compile(std::string_view pattern, Options options = {});

  const std::string& pattern() const;
  // The pattern as handed to RE2 (after translation); for diagnostics.
  const std::string& translated() const;

  // Number of capture groups, not counting group 0.
  std::size_t group_count() const;
  // Index of a named group.
  std::optional<std::size_t> group_index(std::string_view name) const;
  // Names by index ("" for unnamed groups and group 0); size group_count() + 1.
  const std::vector<std::string>& group_names() const;

  // The whole text matches.
  bool full_match(std::string_view text) const;
  // A match exists anywhere in the text.
  bool is_match(std::string_view text) const;
  // The leftmost-first match that starts at or after `start` (the text before `start` is
  // still context for ^, \b, ...).
  std::optional<Match> find(std::string_view text, std::size_t start = 0) const;
  std::optional<Captures> captures(std::string_view text, std::size_t start = 0) const;
  // Non-overlapping matches from left to right. An empty match directly after the previous
  // match is skipped, so `a*` on "baaa" gives [0,0) and [1,4).
  std::vector<Match> find_all(std::string_view text) const;
  std::vector<Captures> captures_all(std::string_view text) const;
  // Calls f(const Captures&) for each match of find_all's sequence; f returns false to stop.
  template <typename F>
  void for_each_captures(std::string_view text, F&& f) const {
    Cursor c;
    Captures caps;
    while (next_match(text, c, true, caps))
      if (!f(static_cast<const Captures&>(caps))) break;
  }

  // Replaces every match of find_all's sequence. In `replacement`, `$n`, `$name`, `${n}` and
  // `${name}` insert a group (nothing when it did not take part or does not exist), `$$` inserts
  // "$", and any other `$` is literal. A group name after a bare `$` is the longest run of
  // [A-Za-z0-9_]. Returns the new text; `count` (when given) receives the number of matches.
  std::string replace_all(std::string_view text, std::string_view replacement, std::size_t* count = nullptr) const;

  // Inserts the groups of `caps` into `replacement` by the rules of replace_all.
  static void expand(const Captures& caps, std::string_view replacement, std::string& out);

 private:
  struct Cursor {
    std::size_t pos = 0;
    std::optional<std::size_t> last_end;
    bool done = false;
  };
  explicit Regex(std::shared_ptr<const detail::RegexImpl> impl) : impl_(std::move(impl)) {}
  bool next_match(std::string_view text, Cursor& c, bool want_groups, Captures& out) const;
  bool search(std::string_view text, std::size_t start, std::size_t ngroups, Captures& out) const;

  std::shared_ptr<const detail::RegexImpl> impl_;
};

// Escapes every regex metacharacter so that the result matches `literal` exactly.
std::string escape(std::string_view literal);

// The translation step alone (exposed for tests and diagnostics).
Result<std::string, Error> translate(std::string_view pattern, Options options = {});

}  // namespace vellix::regex
