/*
 * Cuts a span of lines into overlapping chunks whose ends fall on meaningful lines. A FileChunker
 * indexes line starts on construction; chunk_line_ranges derives a line budget, returns a short
 * range whole, and otherwise asks content_boundaries for candidate lines and walks forward
 * choosing one cut at a time. Those candidates come from a known table, a parse or the per-line
 * test, joined with paragraph and keyword lines, and are cached in the chunker. A boundary is the
 * 1-based first line of a new piece, so a cut ends on the line before it. The byte limit is
 * applied last and can shorten a chosen cut.
 */
#include "vellix_core/corpus/chunks.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "base/text.hpp"
#include "base/tree_sitter_languages.hpp"
#include "vellix_core/analyze/adapters/tree_sitter_symbols.hpp"

namespace vellix::doc_tree {

namespace {

// Doubles as the ceiling of the saturating arithmetic and as the "no upper bound" end of a Window.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Both helpers stick at kMax instead of wrapping, so line numbers near the top of the range still
// compare in the right order. The checks come before the operation because unsigned overflow
// leaves no trace afterwards.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) { return a != 0 && b > kMax / a ? kMax : a * b; }

bool starts_with_any(std::string_view t, std::span<const std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return t.starts_with(p); });
}

// The tree-sitter grammar of an extension, by the names tree_sitter_languages knows.
std::string_view grammar_for(std::string_view ext) {
  struct Row {
    std::string_view ext;
    std::string_view grammar;
  };
  // Extensions are matched exactly, without the dot and with case kept. "h" is parsed as C, so a
  // header using C++ syntax may give a tree with errors and then fall back to the line test.
  static constexpr Row rows[] = {
      {"c", "c"},
      {"h", "c"},
      {"cc", "cpp"},
      {"hh", "cpp"},
      {"cpp", "cpp"},
      {"cxx", "cpp"},
      {"hpp", "cpp"},
      {"hxx", "cpp"},
      {"py", "python"},
      {"pyw", "python"},
      {"js", "javascript"},
      {"jsx", "javascript"},
      {"mjs", "javascript"},
      {"cjs", "javascript"},
      {"ts", "typescript"},
      {"tsx", "tsx"},
      {"go", "go"},
      {"java", "java"},
  };
  for (const Row& r : rows)
    if (r.ext == ext) return r.grammar;
  // An empty name means no grammar: content_boundaries then skips both the table lookup and the
  // parse and goes to the line test.
  return {};
}

// Owns one parser per thread, deleted when the thread ends. A TSParser holds mutable parse state,
// so threads chunking different files must not share one.
struct ThreadParser {
  TSParser* parser = ts_parser_new();
  ~ThreadParser() { ts_parser_delete(parser); }
};

// The declaration boundaries of a non-Rust file from its syntax tree; none when the tree must be
// abandoned for the line test.
std::optional<std::vector<uint64_t>> tree_sitter_boundaries(std::string_view grammar, std::string_view content) {
  const TSLanguage* language = tree_sitter_languages::language(grammar);
  // The parse call takes a 32-bit length, so a longer text would be truncated by the cast below;
  // it goes to the line test instead.
  if (language == nullptr || content.size() > UINT32_MAX) return std::nullopt;
  thread_local ThreadParser tp;
  if (tp.parser == nullptr || !ts_parser_set_language(tp.parser, language)) return std::nullopt;
  TSTree* tree = ts_parser_parse_string(tp.parser, nullptr, content.data(), static_cast<uint32_t>(content.size()));
  // Clears the parser's state so that the next file on this thread starts afresh rather than
  // resuming an unfinished parse.
  ts_parser_reset(tp.parser);
  if (tree == nullptr) return std::nullopt;
  std::optional<std::vector<uint64_t>> out;
  TSNode root = ts_tree_root_node(tree);
  // A single syntax error rejects the whole tree, since its declarations can't be relied on. An
  // empty result is also returned as none, so in both cases the line test gets its turn.
  if (!ts_node_has_error(root)) {
    std::vector<uint64_t> found;
    syntax_declaration_boundaries(root, found);
    if (!found.empty()) out = std::move(found);
  }
  // Nodes point into the tree, so it is freed only after the boundaries have been collected as
  // plain numbers.
  ts_tree_delete(tree);
  return out;
}

// Removes the JavaScript/TypeScript or Java modifiers in front of a declaration.
std::string_view strip_modifiers(std::string_view t, std::span<const std::string_view> modifiers) {
  // Starts again from the first modifier after every hit, so order and number don't matter:
  // "export abstract class A" becomes "abstract class A", then "class A". Each hit shortens the
  // text, which ends the loop.
  bool again = true;
  while (again) {
    again = false;
    for (std::string_view m : modifiers) {
      if (t.starts_with(m)) {
        t = text::trim_start(t.substr(m.size()));
        again = true;
        break;
      }
    }
  }
  return t;
}

bool chunk_contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

std::optional<std::string_view> path_extension(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return path.substr(dot + 1);
}

void rust_item_boundaries(const analyze::syntax::Item& item, std::vector<uint64_t>& out, int depth) {
  analyze::syntax::item_declaration_lines(item, out, depth);
}

void syntax_declaration_boundaries(TSNode node, std::vector<uint64_t>& out) {
  analyze::adapters::tree_declaration_lines(node, out);
}

// Works on one line without context, so it yields likely declarations rather than certain ones.
// Lines starting with "//" or "#" are ruled out for every language, which covers comments as well
// as C preprocessor lines.
std::optional<uint64_t> heuristic_declaration_line(std::string_view ext, uint64_t index, std::string_view line) {
  std::string_view t = text::trim_start(line);
  if (t.empty() || t.starts_with("//") || t.starts_with("#")) return std::nullopt;
  auto yes = [&]() -> std::optional<uint64_t> { return sat_add(index, 1); };
  // Captures t by reference, so calls made after modifiers are stripped test the shortened text.
  auto any = [&](std::initializer_list<std::string_view> prefixes) {
    return starts_with_any(t, std::span<const std::string_view>(prefixes.begin(), prefixes.size()));
  };
  auto in = [&](std::initializer_list<std::string_view> exts) {
    return std::find(exts.begin(), exts.end(), ext) != exts.end();
  };

  if (in({"c", "h", "cc", "hh", "cpp", "cxx", "hpp", "hxx"})) {
    if (any({"class ", "struct ", "enum "})) return yes();
    // Takes a function definition to be a line with a parenthesis that ends in a brace: "int
    // main() {" counts, while "for (;;) {" is excluded by its keyword.
    if (chunk_contains(t, "(") && t.ends_with("{") && !any({"if ", "for ", "while ", "switch "})) return yes();
    return std::nullopt;
  }
  // A decorator counts as well as the def below it, so a cut can fall ahead of the decorator and
  // keep the two together.
  if (in({"py", "pyw"})) return any({"def ", "async def ", "class ", "@"}) ? yes() : std::nullopt;
  if (in({"js", "ts", "jsx", "tsx", "mjs", "cjs"})) {
    static constexpr std::string_view kModifiers[] = {"export default ", "export ",    "default ",  "public ",
                                                      "private ",        "protected ", "abstract ", "static "};
    t = strip_modifiers(t, kModifiers);
    if (any({"class ", "interface ", "type ", "enum ", "function ", "async function "})) return yes();
    // A variable counts only when it appears to hold a function: "const add = (a, b) => a + b"
    // does, "const x = 1" does not.
    if (any({"const ", "let ", "var "}) && (chunk_contains(t, "=>") || chunk_contains(t, "function"))) return yes();
    return std::nullopt;
  }
  if (ext == "go") return any({"func ", "type ", "const (", "var ("}) ? yes() : std::nullopt;
  if (ext == "java") {
    static constexpr std::string_view kModifiers[] = {"public ", "private ",  "protected ", "static ",
                                                      "final ",  "abstract ", "sealed "};
    t = strip_modifiers(t, kModifiers);
    if (any({"class ", "interface ", "enum ", "record "})) return yes();
    if (chunk_contains(t, "(") && t.ends_with("{")) return yes();
    return std::nullopt;
  }
  if (ext == "zig") {
    if (t.starts_with("pub ")) t.remove_prefix(4);
    if (any({"fn ", "test "})) return yes();
    if (t.starts_with("const ") &&
        (chunk_contains(t, " struct") || chunk_contains(t, " enum") || chunk_contains(t, " union")))
      return yes();
    return std::nullopt;
  }
  if (in({"clj", "cljs", "cljc", "bb"}))
    return any({"(ns ", "(def ", "(defonce ", "(defn ", "(defn- ", "(defmacro ", "(defmulti ", "(defmethod ",
                "(deftest ", "(defrecord ", "(deftype ", "(defprotocol ", "(definterface "})
               ? yes()
               : std::nullopt;
  if (ext == "sql") {
    // Keywords match in any case. Eight bytes are enough, as the longest prefix tested, "CREATE ",
    // has seven, and a long statement is not copied whole.
    std::string upper = text::ascii_upper(t.substr(0, 8));
    std::string_view u = upper;
    return (u.starts_with("CREATE ") || u.starts_with("ALTER ") || u.starts_with("WITH ") || u.starts_with("SELECT "))
               ? yes()
               : std::nullopt;
  }
  if (ext == "proto") return any({"message ", "service ", "rpc ", "enum "}) ? yes() : std::nullopt;
  if (ext == "graphql") return any({"type ", "enum ", "interface ", "input ", "schema "}) ? yes() : std::nullopt;
  return std::nullopt;
}

bool range_mostly_covered(uint64_t start, uint64_t end, std::span<const LineRange> ranges) {
  std::vector<LineRange> kept;
  for (const LineRange& r : ranges) {
    uint64_t lo = std::max(r.start, start);
    uint64_t hi = std::min(r.end, end);
    if (hi < lo) continue;
    uint64_t first = std::max<uint64_t>(lo, 1);
    kept.push_back({first, std::max(hi, first)});
  }
  if (kept.empty()) return false;
  uint64_t covered = 0;
  for (const LineRange& m : source_chunks::merge_line_ranges(std::move(kept), end))
    covered = sat_add(covered, m.end - m.start + 1);
  uint64_t span = sat_add(end >= start ? end - start : 0, 1);
  return sat_mul(covered, 100) >= sat_mul(span, 80);
}

// ---- FileChunker ----

FileChunker::FileChunker(std::string_view path, std::string_view content,
                         const analyze::syntax::DeclarationLineTable* known,
                         const analyze::TreeDeclarationLineTable* tree_known)
    : path_(path), content_(content), known_(known), tree_known_(tree_known) {
  // Records where each line begins: "a\nb\n" gives offsets 0 and 2, hence two lines. Empty content
  // gives no lines.
  size_t pos = 0;
  while (pos < content_.size()) {
    starts_.push_back(pos);
    size_t nl = content_.find('\n', pos);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

std::string_view FileChunker::line(uint64_t number) const {
  if (number == 0 || number > starts_.size()) return {};
  size_t begin = starts_[number - 1];
  size_t nl = content_.find('\n', begin);
  if (nl == std::string_view::npos) return content_.substr(begin);
  // Drops the carriage return of a CRLF ending, so tests such as ends_with("{") work on those
  // files too. The nl > begin check keeps nl - 1 from wrapping when the text opens with a line
  // break.
  size_t end = nl > begin && content_[nl - 1] == '\r' ? nl - 1 : nl;
  return content_.substr(begin, end - begin);
}

std::string_view FileChunker::tail_from(uint64_t number) const {
  if (number == 0 || number > starts_.size()) return {};
  return content_.substr(starts_[number - 1]);
}

// The text from line `start` on holds the same lines, renumbered from 1; line 0 (the callers'
// "from the first line") is left to the full scan, which reads from the start anyway.
std::string FileChunker::line_range_text(uint64_t start, uint64_t end) const {
  if (start <= 1) return source_chunks::line_range_text(content_, {start, end});
  // Besides giving empty text for a reversed range, this keeps end - start below from wrapping.
  if (end < start) return {};
  return source_chunks::line_range_text(tail_from(start), {1, end - start + 1});
}

uint64_t FileChunker::fit_to_chunk_limit(uint64_t start, uint64_t end) const {
  if (start <= 1 || start >= end) return source_chunks::fit_line_range_to_chunk_limit(content_, {start, end});
  return source_chunks::fit_line_range_to_chunk_limit(tail_from(start), {1, end - start + 1}) + (start - 1);
}

const std::vector<uint64_t>& FileChunker::content_boundaries() {
  // Computed on the first call and then reused, so the returned reference stays good as long as
  // the chunker does. Filling the cache is unsynchronised; a chunker must not be shared between
  // threads without a lock.
  if (boundaries_) return *boundaries_;
  std::vector<uint64_t> d;
  auto ext = path_extension(path_);
  if (path_.ends_with(".rs")) {
    // No line test for Rust: a file that does not parse gives no declaration boundaries. The
    // lines depend on the text alone, so those an earlier parse of this very text found serve.
    const analyze::syntax::KnownDeclarationLines* found =
        known_ ? analyze::syntax::find_declaration_lines(*known_, std::string(path_), content_) : nullptr;
    if (found) {
      // A table entry without lines leaves d empty and is not followed by a second parse of the
      // same text.
      if (found->lines) d = *found->lines;
    } else if (auto lines = analyze::syntax::text_declaration_lines(content_)) {
      d = std::move(*lines);
    }
  } else {
    std::optional<std::vector<uint64_t>> from_tree;
    std::string_view grammar = ext ? grammar_for(*ext) : std::string_view();
    // As for Rust: the tree the analysis made of this very text with this very grammar is the
    // one a parse here would make.
    const analyze::TreeDeclarationLines* found =
        !grammar.empty() && tree_known_
            ? analyze::adapters::find_tree_declaration_lines(*tree_known_, std::string(path_), grammar, content_)
            : nullptr;
    if (found) {
      from_tree = found->lines;
    } else if (!grammar.empty()) {
      from_tree = tree_sitter_boundaries(grammar, content_);
    }
    if (from_tree) {
      d = std::move(*from_tree);
    } else if (ext) {
      // Reached when neither the table nor a parse gave boundaries. The test takes a 0-based index
      // and returns a 1-based line, hence i beside i + 1.
      for (uint64_t i = 0; i < starts_.size(); ++i)
        if (auto x = heuristic_declaration_line(*ext, i, line(i + 1))) d.push_back(*x);
    }
  }
  // Applied to files of every language in addition to the declarations above, and to indented
  // lines too, because the text is trimmed first.
  static constexpr std::string_view kOpeners[] = {
      "pub ",    "fn ",     "async fn ", "impl ",  "trait ",     "struct ", "enum ", "type ",        "const ",
      "static ", "export ", "function ", "class ", "interface ", "let ",    "#[",    "// @feature(", "<!-- @feature(",
  };
  // Starts true so that the first non-blank line is a boundary. Lines "a", "", "b", "c" give 1 and
  // 3; a line of only whitespace counts as blank.
  bool after_blank = true;
  for (uint64_t i = 0; i < starts_.size(); ++i) {
    std::string_view t = text::trim_start(line(i + 1));
    if (t.empty()) {
      after_blank = true;
      continue;
    }
    if (after_blank || starts_with_any(t, kOpeners)) d.push_back(i + 1);
    after_blank = false;
  }
  // Declarations and paragraph lines were appended one set after the other and may repeat, while
  // the searches below need a sorted list.
  std::sort(d.begin(), d.end());
  d.erase(std::unique(d.begin(), d.end()), d.end());
  boundaries_ = std::move(d);
  return *boundaries_;
}

namespace {

// The boundaries x of one sorted list with start < x <= end and lo <= x <= hi.
struct Window {
  uint64_t start, end;
};

// Narrows lo..hi by the window, then steps back from the first entry above hi. In {5, 12, 40} with
// 10..30 that gives 12; with 13..30 the entry found is below lo, so there is none.
std::optional<uint64_t> largest_in(const std::vector<uint64_t>& list, Window filter, uint64_t lo, uint64_t hi) {
  lo = std::max(lo, sat_add(filter.start, 1));
  hi = std::min(hi, filter.end);
  if (lo > hi) return std::nullopt;
  auto it = std::upper_bound(list.begin(), list.end(), hi);
  if (it == list.begin() || *(it - 1) < lo) return std::nullopt;
  return *(it - 1);
}

std::optional<uint64_t> smallest_in(const std::vector<uint64_t>& list, Window filter, uint64_t lo, uint64_t hi) {
  lo = std::max(lo, sat_add(filter.start, 1));
  hi = std::min(hi, filter.end);
  if (lo > hi) return std::nullopt;
  auto it = std::lower_bound(list.begin(), list.end(), lo);
  if (it == list.end() || *it > hi) return std::nullopt;
  return *it;
}

// A missing candidate loses to a present one; better decides only when both exist.
template <class F>
std::optional<uint64_t> pick(std::optional<uint64_t> a, std::optional<uint64_t> b, F better) {
  if (!a) return b;
  if (!b) return a;
  return better(*a, *b) ? a : b;
}

}  // namespace

std::vector<LineRange> FileChunker::chunk_line_ranges(uint64_t start, uint64_t end,
                                                      std::span<const uint64_t> preferred) {
  // 1. The line budget from the average line length.
  const uint64_t s1 = std::max<uint64_t>(start, 1);
  const uint64_t e1 = std::max(end, s1);
  uint64_t sum = 0;
  uint64_t count = 0;
  for (uint64_t n = s1; n <= std::min<uint64_t>(e1, starts_.size()); ++n) {
    sum = sat_add(sum, line(n).size());
    ++count;
  }
  uint64_t budget = 64;
  if (count > 0) {
    uint64_t avg = sum / count;
    // Longer lines get a smaller line budget, to keep chunks near a similar size: an average of 80
    // bytes gives 48 lines. A range with no existing lines keeps 64.
    budget = avg <= 36 ? 64 : avg <= 109 ? 48 : avg <= 159 ? 36 : 24;
  }

  // 2. The whole range at once when it is short and small enough.
  const uint64_t span = (end >= start ? end - start : 0) + 1;
  if (span <= budget && fit_to_chunk_limit(start, end) >= end) return {{s1, e1}};

  // 3-6. The boundaries M: the text's own, and the preferred ones, both filtered to start < x <= end.
  const std::vector<uint64_t>& found = content_boundaries();
  std::vector<uint64_t> pref(preferred.begin(), preferred.end());
  std::sort(pref.begin(), pref.end());
  pref.erase(std::unique(pref.begin(), pref.end()), pref.end());
  const Window in_range{start, end};
  // Lets a preferred boundary at end + 1 count, which makes the chunk finish exactly at end;
  // in_range would discard it.
  const Window unfiltered{0, kMax};

  // 7. Cutting.
  std::vector<LineRange> out;
  uint64_t c = start;
  while (true) {
    // The longest and shortest chunk ends aimed for. With c = 1 and a budget of 64, hard is 64 and
    // soft is 16, so boundaries 17..65 are wanted.
    const uint64_t hard = std::min(end, sat_add(c, budget - 1));
    const uint64_t soft = std::min(end, sat_add(c, 15));
    std::optional<uint64_t> x;
    // Boundaries x are wanted with soft <= x - 1 <= hard, i.e. soft + 1 <= x <= hard + 1, and x > c.
    const uint64_t lo = std::max(sat_add(soft, 1), sat_add(c, 1));
    const uint64_t hi = sat_add(hard, 1);
    // The nearest preferred boundary wins outright. Only without one is the farthest other
    // boundary taken, which makes the chunk as long as the budget allows.
    if (!pref.empty() && c != kMax) x = smallest_in(pref, unfiltered, lo, hi);
    if (!x && c != kMax) {
      auto larger = [](uint64_t a, uint64_t b) { return a > b; };
      x = pick(largest_in(found, in_range, lo, hi), largest_in(pref, in_range, lo, hi), larger);
    }
    if (!x) {
      // With nothing inside the budget, looks up to a quarter further and takes the nearest
      // boundary: for hard = 64 and a budget of 64 it searches up to 81, so a chunk may reach 80
      // lines.
      const uint64_t reach = sat_add(std::min(end, sat_add(hard, budget / 4)), 1);
      auto smaller = [](uint64_t a, uint64_t b) { return a < b; };
      if (hard != kMax)  // no line lies past the largest one
        x = pick(smallest_in(found, in_range, hard + 1, reach), smallest_in(pref, in_range, hard + 1, reach), smaller);
    }
    // A boundary opens the next piece, so the chunk stops one line before it; without one it is
    // cut at the full budget.
    uint64_t cut = x ? *x - 1 : hard;
    cut = std::min(cut, end);
    const uint64_t f = fit_to_chunk_limit(c, cut);
    const uint64_t first = std::max<uint64_t>(c, 1);
    out.push_back({first, std::max(f, first)});
    if (f >= end) break;
    // Starts the next chunk three lines before this one's end, so they share four lines: f = 40
    // gives 37. The c + 1 floor guarantees progress after a very short chunk, as c = f = 50 gives
    // 51, and the f >= 3 test prevents wrapping.
    const uint64_t next = std::max(c + 1, f >= 3 ? f - 3 : 0);
    if (next > end) break;
    c = next;
  }
  return out;
}

std::vector<LineRange> chunk_line_ranges(std::string_view path, std::string_view content, uint64_t start, uint64_t end,
                                         std::span<const uint64_t> preferred) {
  // Builds a new line index and boundary cache on every call and has no known tables to draw on;
  // several ranges of one file are cheaper through a single FileChunker.
  FileChunker chunker(path, content);
  return chunker.chunk_line_ranges(start, end, preferred);
}

}  // namespace vellix::doc_tree
