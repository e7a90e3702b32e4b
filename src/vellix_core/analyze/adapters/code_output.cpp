// analyze::adapters — the code-file assembly the code adapters share (one file of the module; see code_output.hpp).
#include "vellix_core/analyze/adapters/code_output.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/os/fs.hpp"
#include "base/text.hpp"

namespace vellix::analyze::adapters {
namespace {

// Builds the entities and relations of one code file from its text, symbols and imports, and holds
// the text helpers used on the way. `assemble_code_output` sorts the symbols, forms their ids from
// `symbol_segments`, finds their end lines and then looks for calls among the functions it kept.
// That order is needed: end lines depend on the sorted neighbours, and the call search cuts each
// caller's body by its end line. Much of the work uses views and pointers into the caller's text
// and symbols, so these have to outlive the call. `read_source_text` stands before all this and
// enforces size and UTF-8.
constexpr std::string_view kImportedModulePrefix = "Imported module `";

bool is_function_kind(EntityKind kind) { return kind == EntityKind::Function || kind == EntityKind::TestFunction; }

// The stable symbol order: line, then symbols without a parent first, then parent and name bytes.
bool symbol_before(const ExtractedSymbol& a, const ExtractedSymbol& b) {
  if (a.line != b.line) return a.line < b.line;
  if (a.parent.has_value() != b.parent.has_value()) return !a.parent.has_value();
  if (a.parent && *a.parent != *b.parent) return *a.parent < *b.parent;
  return a.name < b.name;
}

// For each symbol (sorted), the line of the first later symbol on a greater line that ends it:
// one without a parent, or one with the same parent. 0 when there is none. Computed in one
// backward pass over groups of equal lines, so a file with many symbols stays linear.
std::vector<uint64_t> next_symbol_lines(const std::vector<const ExtractedSymbol*>& sorted) {
  std::vector<uint64_t> next(sorted.size(), 0);
  uint64_t next_top = 0;
  // The keys are views of the symbols' own parent strings, which outlive the map.
  std::unordered_map<std::string_view, uint64_t> next_by_parent;
  std::size_t group_end = sorted.size();
  while (group_end > 0) {
    std::size_t group_begin = group_end - 1;
    while (group_begin > 0 && sorted[group_begin - 1]->line == sorted[group_end - 1]->line) --group_begin;
    // A group is passed twice: all its answers are read before any of its lines is recorded. In a
    // single pass, symbols on the same line would end one another.
    for (std::size_t i = group_begin; i < group_end; ++i) {
      uint64_t found = next_top;
      if (const auto& parent = sorted[i]->parent) {
        auto it = next_by_parent.find(*parent);
        if (it != next_by_parent.end() && (found == 0 || it->second < found)) found = it->second;
      }
      next[i] = found;
    }
    for (std::size_t i = group_begin; i < group_end; ++i) {
      uint64_t line = sorted[i]->line;
      if (sorted[i]->parent) {
        next_by_parent[*sorted[i]->parent] = line;
      } else {
        next_top = line;
      }
    }
    group_end = group_begin;
  }
  return next;
}

// The brace counts of every line, counted on first use: symbols from a tree bring their end
// lines, so most files never need them.
class LineBraces {
 public:
  // Keeps a reference, so the vector of lines has to outlive this object and stay unchanged. The
  // first `get` counts the whole file; later symbols reuse that result.
  explicit LineBraces(const std::vector<std::string_view>& lines) : lines_(lines) {}
  const std::vector<BraceCount>& get() {
    if (!counted_) {
      counts_.reserve(lines_.size());
      for (std::string_view line : lines_) counts_.push_back(count_line_braces(line));
      counted_ = true;
    }
    return counts_;
  }

 private:
  const std::vector<std::string_view>& lines_;
  std::vector<BraceCount> counts_;
  bool counted_ = false;
};

uint64_t symbol_end_line(const ExtractedSymbol& symbol, uint64_t next_line, uint64_t line_count,
                         LineBraces& line_braces) {
  uint64_t n = std::max<uint64_t>(line_count, 1);
  uint64_t first = std::max<uint64_t>(symbol.line, 1);
  uint64_t candidate = next_line != 0 ? next_line - 1 : n;
  uint64_t raw = candidate;
  if (symbol.end_line) {
    raw = *symbol.end_line;
  } else if (candidate >= first) {
    const std::vector<BraceCount>& braces = line_braces.get();
    int64_t depth = 0;
    bool opened = false;
    uint64_t last = std::min<uint64_t>(candidate, braces.size());
    for (uint64_t line = first; line <= last; ++line) {
      const BraceCount& b = braces[line - 1];
      // The balance is tested once per line, after both counts. A line such as `} else {` takes
      // one off and adds one, so the body goes on.
      depth -= b.closing;
      depth += b.opening;
      if (b.opening > 0) opened = true;
      if (opened && depth < 1) {
        raw = line;
        break;
      }
    }
  }
  // Holds for all three sources, so an end line from the tree that lies before the start or past
  // the text is pulled in. The upper bound uses `max(n, first)` because `std::clamp` requires low
  // <= high, and a symbol's line may exceed the line count.
  return std::clamp<uint64_t>(raw, first, std::max(n, first));
}

// The id segments of the sorted symbols: of each symbol's parent (empty without one) and of its
// name. Parent-less symbols form one scope; a parent takes the segment of the parent-less symbol
// of its name (a class its methods belong to), and parents without such a symbol form a scope of
// their own; the members of one parent segment form one scope.
struct SymbolSegments {
  // Both vectors run parallel to the sorted symbols: index i speaks of `sorted[i]`.
  std::vector<std::string> parent;
  std::vector<std::string> name;
};

// Works in three steps, since each needs the one before: names of parent-less symbols, then the
// parent segments, then the member names within each parent. A Go method on `Server` in a file
// that doesn't declare `Server` is a case of a parent without a symbol.
SymbolSegments symbol_segments(const std::vector<const ExtractedSymbol*>& sorted) {
  SymbolSegments out;
  out.parent.resize(sorted.size());
  out.name.resize(sorted.size());

  std::vector<std::size_t> top;
  std::vector<std::string_view> top_names;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (sorted[i]->parent) continue;
    top.push_back(i);
    top_names.push_back(sorted[i]->name);
  }
  std::vector<std::string> top_segments = scope_segments(top_names);
  std::unordered_map<std::string_view, std::string_view> parent_segment;
  for (std::size_t k = 0; k < top.size(); ++k) {
    out.name[top[k]] = std::move(top_segments[k]);
    // The first of several equal names wins, which changes nothing, as equal names get equal
    // segments. The stored view points into `out.name`; the later steps write only the entries of
    // symbols with a parent, so it stays valid.
    parent_segment.try_emplace(sorted[top[k]]->name, out.name[top[k]]);
  }

  std::vector<std::string_view> orphans;
  std::unordered_set<std::string_view> seen;
  for (const ExtractedSymbol* s : sorted)
    if (s->parent && !parent_segment.contains(*s->parent) && seen.insert(*s->parent).second)
      orphans.push_back(*s->parent);
  std::vector<std::string> orphan_segments = scope_segments(orphans);
  std::unordered_map<std::string_view, std::string> orphan_segment;
  for (std::size_t k = 0; k < orphans.size(); ++k) orphan_segment.emplace(orphans[k], std::move(orphan_segments[k]));

  // Grouped by segment and not by parent name: the two kinds of parent are made unique apart from
  // each other, so they can end in the same segment, and their members then share one range of
  // ids.
  std::unordered_map<std::string_view, std::vector<std::size_t>> members;  // parent segment -> symbols
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const auto& parent = sorted[i]->parent;
    if (!parent) continue;
    auto found = parent_segment.find(*parent);
    out.parent[i] = found != parent_segment.end() ? std::string(found->second) : orphan_segment.at(*parent);
  }
  // The keys are views of the strings in `out.parent`, which the loop above has finished writing.
  for (std::size_t i = 0; i < sorted.size(); ++i)
    if (sorted[i]->parent) members[out.parent[i]].push_back(i);
  // The map's order is unspecified but has no effect, since a group writes just the entries of its
  // own members.
  for (const auto& [segment, indices] : members) {
    std::vector<std::string_view> names;
    names.reserve(indices.size());
    for (std::size_t i : indices) names.push_back(sorted[i]->name);
    std::vector<std::string> named = scope_segments(names);
    for (std::size_t k = 0; k < indices.size(); ++k) out.name[indices[k]] = std::move(named[k]);
  }
  return out;
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t begin, std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

}  // namespace

Result<std::string, ReadError> read_source_text(const std::filesystem::path& path) {
  auto info = os::stat(path.native(), /*follow_symlinks=*/true);
  if (!info) return Err(ReadError{"metadata failed: " + info.error().message});
  auto too_large = [](uint64_t size) {
    return ReadError{fmt::format("file is {} bytes, above the {} byte adapter limit", size, kAdapterFileLimit)};
  };
  // Refuses a large file before any of it is read; one of exactly the limit passes. The limit goes
  // to the read as well, because the file may grow in between.
  if (info->size > kAdapterFileLimit) return Err(too_large(info->size));
  // Not through links: the run never offers one, and a file swapped for a link to somewhere
  // outside the workspace after the walk must not be read.
  auto bytes = os::read_file(path.native(), kAdapterFileLimit, {.follow_symlinks = false});
  if (!bytes) {
    if (bytes.error().kind == os::Error::Kind::TooLarge) return Err(too_large(bytes.error().size));  // it grew
    return Err(ReadError{"text read failed: " + bytes.error().message});
  }
  if (!text::is_valid_utf8(*bytes)) return Err(ReadError{"text read failed: stream did not contain valid UTF-8"});
  return std::move(bytes).value();
}

// Uses the same `file::` id that `assemble_code_output` gives the file, so its identity doesn't
// depend on whether it could be read. There is no end line, as no lines were counted.
AdapterOutput unreadable_file_output(const AdapterInput& input, std::string_view adapter_id,
                                     std::string_view description) {
  AdapterOutput out;
  out.entities.push_back(adapter_entity("file::" + input.relative_path, EntityKind::File, input.relative_path, 1,
                                        std::nullopt, std::string(description), std::nullopt));
  out.diagnostics.push_back({std::string(adapter_id), input.relative_path, std::string(description)});
  return out;
}

// An import and the file's own module have the same kind, so the description's prefix tells them
// apart. `assemble_code_output` writes it from the same constant; wording changed in one place
// alone would break this test.
bool is_imported_module(const Entity& entity) {
  return entity.kind == EntityKind::Module && entity.description.starts_with(kImportedModulePrefix);
}

Entity adapter_entity(std::string id, EntityKind kind, std::string file_path, uint64_t line,
                      std::optional<uint64_t> end_line, std::string description, std::optional<std::string> signature) {
  Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.file_path = std::move(file_path);
  e.line = line;
  e.end_line = end_line;
  e.description = std::move(description);
  // The same for all entities built here: no parameter carries a visibility from the source.
  e.visibility = graph::model::Visibility::Public;
  e.signature = std::move(signature);
  return e;
}

// Joins the runs of identifier characters with `::`, so `src//app/main` gives `src::app::main`.
// Separators at either end add nothing, and a text without any identifier character gives `root`,
// which keeps the id from ending in an empty part.
std::string identifier_path(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_identifier_char(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && is_identifier_char(text[j])) ++j;
    if (!out.empty()) out += "::";
    out.append(text.substr(i, j - i));
    i = j;
  }
  return out.empty() ? std::string("root") : out;
}

// Turns each run of other characters into one `_` and then cuts underscores from both ends, also
// those that belong to the name: `adds two, numbers!` gives `adds_two_numbers`, and `__init__`
// gives `init`. Different names can thus get one slug, which `scope_segments` sorts out.
std::string identifier_slug(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (is_identifier_char(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    // A whole non-ASCII character is one separator like any other.
    i += std::max<std::size_t>(text::decode_utf8(text, i).len, 1);
    if (out.empty() || out.back() != '_') out.push_back('_');
  }
  std::size_t begin = out.find_first_not_of('_');
  if (begin == std::string::npos) return "item";
  std::size_t end = out.find_last_not_of('_');
  return out.substr(begin, end - begin + 1);
}

// Replaces only what would disturb an id, colons and white space, and copies the rest byte for
// byte: `a b:c` gives `a_b_c`. The minimum step of 1 keeps the loop moving even if the decoder
// reports a length of 0.
std::string written_segment(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    text::Decoded d = text::decode_utf8(name, i);
    std::size_t len = std::max<std::size_t>(d.len, 1);
    if (name[i] == ':' || text::is_whitespace(d.cp)) {
      out.push_back('_');
    } else {
      out.append(name.substr(i, len));
    }
    i += len;
  }
  return out;
}

// Gives one segment per name, in input order. `init` and `__init__` share the slug `init`, so the
// first keeps it and the second is written out as `__init__`. Equal names, such as two overloads,
// get equal segments on purpose: the caller reports them as a collision.
std::vector<std::string> scope_segments(std::span<const std::string_view> names) {
  // Per slug: the first name that has it, and whether a different name has it too.
  struct Holders {
    std::string_view first;
    bool mixed = false;
  };
  std::vector<std::string> slugs;
  slugs.reserve(names.size());
  std::unordered_map<std::string_view, Holders> by_slug;
  by_slug.reserve(names.size());
  for (std::string_view name : names) slugs.push_back(identifier_slug(name));
  // Starts once `slugs` is complete, because the map's keys are views of its strings.
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto [at, fresh] = by_slug.try_emplace(slugs[i], Holders{names[i]});
    if (!fresh && at->second.first != names[i]) at->second.mixed = true;
  }
  std::vector<std::string> out;
  out.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A name that equals its own slug keeps it even when the slug is shared, so a lookalike added
    // to the file doesn't change that name's id.
    bool shared = by_slug.at(slugs[i]).mixed && names[i] != slugs[i];
    out.push_back(shared ? written_segment(names[i]) : slugs[i]);
  }
  return out;
}

// A tab counts as a flat 4, not up to the next tab stop: a tab and two spaces give 6. A line of
// white space alone gives its full width, so callers that compare widths should leave such lines
// out first.
std::size_t indent_width(std::string_view line) {
  std::size_t width = 0;
  text::Utf8Iterator it(line);
  text::Decoded d;
  while (it.next(d) && text::is_whitespace(d.cp)) width += d.cp == U'\t' ? 4 : 1;
  return width;
}

// Words that can stand before a `(` without naming a function; the regex scanners use this to drop
// false matches.
bool is_control_keyword(std::string_view word) {
  for (std::string_view k : {"if", "for", "while", "catch", "switch", "return", "sizeof"})
    if (word == k) return true;
  return false;
}

std::optional<std::string_view> line_text(std::string_view text, uint64_t n) {
  uint64_t wanted = std::max<uint64_t>(n, 1);
  std::size_t pos = 0;
  for (uint64_t line = 1; pos < text.size(); ++line) {
    std::size_t nl = text.find('\n', pos);
    std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
    if (line == wanted) {
      // A `\r` is dropped only as part of `\r\n`; one at the very end of the text, without a
      // newline, belongs to the line.
      std::size_t end = nl != std::string_view::npos && stop > pos && text[stop - 1] == '\r' ? stop - 1 : stop;
      return text.substr(pos, end - pos);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return std::nullopt;
}

// The type is the last word, so `s *Server` and a nameless `*Server` both give `Server`. Type
// parameters stay: `l *List[T]` gives `List[T]`. An empty receiver or bare stars give nullopt.
std::optional<std::string> receiver_type_name(std::string_view text) {
  auto words = text::split_whitespace(text);
  if (words.empty()) return std::nullopt;
  std::string_view last = words.back();
  std::size_t stars = last.find_first_not_of('*');
  if (stars == std::string_view::npos) return std::nullopt;
  return std::string(last.substr(stars));
}

std::optional<std::string> node_text_trimmed(TSNode node, std::string_view source) {
  // The offsets count bytes in the text the tree was parsed from, so `source` has to be that text.
  // The range check keeps offsets that don't fit it out of `substr`, and a node of zero width ends
  // as nullopt further down.
  uint32_t start = ts_node_start_byte(node), end = ts_node_end_byte(node);
  if (start > end || end > source.size()) return std::nullopt;
  std::string_view bytes = source.substr(start, end - start);
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  std::string_view trimmed = text::trim(bytes);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Each line starts outside any string, as no state passes from one line to the next. Braces inside
// quotes are skipped, and `//` ends the count only outside them: `"a//b" {` still counts one
// opening brace.
BraceCount count_line_braces(std::string_view line) {
  BraceCount count;
  char quote = 0;
  for (std::size_t i = 0; i < line.size();) {
    char c = line[i];
    if (quote != 0) {
      if (c == '\\') {
        i += 2;  // the escaped character, whatever it is
        continue;
      }
      if (c == quote) quote = 0;
      ++i;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      quote = c;
      ++i;
    } else if (c == '/') {
      if (i + 1 < line.size() && line[i + 1] == '/') break;
      i += 2;
    } else {
      if (c == '{') ++count.opening;
      if (c == '}') ++count.closing;
      ++i;
    }
  }
  return count;
}

bool body_calls(std::string_view body, std::string_view name) { return body_calls(body, name, 0); }

namespace {

// Whether the identifier run [at, end) of `body` is a call by the name-scan rule of `body_calls`.
bool run_is_call(std::string_view body, std::size_t at, std::size_t end) {
  // The first shape of a call is the name directly before a `(`. A `$` in front rules it out,
  // because the name is then the tail of a longer one: `$load(` doesn't call `load`.
  char before = at > 0 ? body[at - 1] : 0;
  if (end < body.size() && body[end] == '(' && before != '$') return true;
  // The second shape is the Lisp one, with the bracket before the name: `(run x)`, `(run)` or
  // `(run` at the end of the body. In `(run, x)` the comma shows that the name is an argument.
  if (at > 0 && before == '(') {
    if (end == body.size()) return true;
    char after = body[end];
    if (after == ')' || after == ']' || after == '}') return true;
    if (text::is_whitespace(text::decode_utf8(body, end).cp)) return true;
  }
  return false;
}

}  // namespace

// Cuts the body into the longest possible identifier runs and keeps those that pass `run_is_call`,
// so `rerun(` says nothing about `run`.
CalledNames::CalledNames(std::string_view body) {
  for (std::size_t i = 0; i < body.size();) {
    if (!is_identifier_char(body[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < body.size() && is_identifier_char(body[j])) ++j;
    if (run_is_call(body, i, j)) names_.insert(body.substr(i, j - i));
    i = j;
  }
}

// The set holds whole identifier runs, so it can't answer for a name with other characters, such
// as a Zig test title with blanks; `body_calls` has to search for those. The empty name needs its
// own test, because `all_of` is true for an empty range.
bool CalledNames::answers_for(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_identifier_char(c); });
}

// Gives the offset just after the first whole-word occurrence, or 0 when there is none. In `int
// f(int a) { return f(a); }` the first `f` is at 4, so the result is 5 and a search from there
// finds the call, not the definition.
std::size_t past_definition_name(std::string_view body, std::string_view name) {
  if (name.empty()) return 0;
  for (std::size_t at = body.find(name); at != std::string_view::npos; at = body.find(name, at + 1)) {
    std::size_t end = at + name.size();
    if (at > 0 && is_identifier_char(body[at - 1])) continue;
    if (end < body.size() && is_identifier_char(body[end])) continue;
    return end;
  }
  return 0;
}

bool body_calls(std::string_view body, std::string_view name, std::size_t from) {
  if (name.empty()) return false;
  for (std::size_t at = body.find(name, from); at != std::string_view::npos; at = body.find(name, at + name.size())) {
    // Only the left edge needs a test here. On the right, `run_is_call` accepts a bracket, white
    // space or the end of the body, none of which can continue an identifier.
    if (at > 0 && is_identifier_char(body[at - 1])) continue;
    if (run_is_call(body, at, at + name.size())) return true;
  }
  return false;
}

AdapterOutput assemble_code_output(const AdapterInput& input, std::string_view language_tag,
                                   std::string_view module_description, std::string_view text,
                                   const std::vector<ExtractedSymbol>& symbols,
                                   const std::vector<std::string>& imports) {
  const std::string& path = input.relative_path;
  std::vector<std::string_view> lines = text::lines(text);
  const uint64_t line_count = lines.size();
  // An empty file still gets the range 1 to 1 for its File and Module entities.
  const uint64_t n = std::max<uint64_t>(line_count, 1);

  AdapterOutput out;
  const std::string file_id = "file::" + path;
  std::size_t dot = path.rfind('.');
  // The path without its extension becomes the module id: `src/a.py` with the tag `py` gives
  // `py::src::a`.
  const std::string module_id =
      std::string(language_tag) + "::" + identifier_path(dot == std::string::npos ? path : path.substr(0, dot));
  out.entities.push_back(adapter_entity(file_id, EntityKind::File, path, 1, n, "", std::nullopt));
  out.entities.push_back(
      adapter_entity(module_id, EntityKind::Module, path, 1, n, std::string(module_description), std::nullopt));
  out.relations.push_back({file_id, module_id, RelationKind::FileDefines});

  for (const std::string& import : imports) {
    std::string id = std::string(language_tag) + "::import::" + identifier_path(import);
    out.entities.push_back(adapter_entity(id, EntityKind::Module, path, 1, 1,
                                          fmt::format("{}{}`", kImportedModulePrefix, import), std::nullopt));
    out.relations.push_back({module_id, std::move(id), RelationKind::Uses});
  }

  std::vector<const ExtractedSymbol*> sorted;
  sorted.reserve(symbols.size());
  for (const auto& s : symbols) sorted.push_back(&s);
  // Stable, so that symbols equal in line, parent and name keep their input order; that order
  // decides which of them gets the id.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ExtractedSymbol* a, const ExtractedSymbol* b) { return symbol_before(*a, *b); });

  LineBraces braces(lines);
  std::vector<uint64_t> next_lines = next_symbol_lines(sorted);

  struct Kept {
    const ExtractedSymbol* symbol;
    // Not a pointer: `out.entities` still grows while this list is built, and a reallocation would
    // leave pointers dangling.
    std::size_t entity;  // index in out.entities
  };
  std::vector<Kept> kept;
  std::unordered_map<std::string, std::size_t> produced;  // id -> index in out.entities
  const SymbolSegments segments = symbol_segments(sorted);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const ExtractedSymbol& s = *sorted[i];
    std::string parent_id = s.parent ? module_id + "::" + segments.parent[i] : module_id;
    std::string id = parent_id + "::" + segments.name[i];
    // Names that differ got different segments, so a repeat here is in practice the same name
    // again (an overload, a redefinition): the first keeps the id, and the rebuild reports the other.
    auto [at, fresh] = produced.try_emplace(id, out.entities.size());
    if (!fresh) {
      const Entity& first = out.entities[at->second];
      out.id_collisions.push_back({std::move(id), {first.kind, path, first.line}, {s.kind, path, s.line}});
      continue;
    }
    uint64_t end = symbol_end_line(s, next_lines[i], line_count, braces);
    // `produced` has recorded this same index above, so nothing may be added to `out.entities`
    // between that step and the push below.
    kept.push_back({&s, out.entities.size()});
    out.entities.push_back(adapter_entity(id, s.kind, path, s.line, end, s.description, s.signature));
    out.relations.push_back({std::move(parent_id), std::move(id), RelationKind::ModuleContains});
  }

  // A second pass, so that a call to a function further down the file is found too. From here on
  // only relations are added, which keeps the reference `caller_entity` valid.
  for (const Kept& caller : kept) {
    if (!is_function_kind(caller.symbol->kind)) continue;
    const Entity& caller_entity = out.entities[caller.entity];
    uint64_t first = std::max<uint64_t>(caller.symbol->line, 1);
    // The end line is at least 1 even for an empty text, where `line_count` is 0. `last` is then 0
    // and the caller is skipped instead of indexing into no lines.
    uint64_t last = std::min<uint64_t>(*caller_entity.end_line, line_count);
    if (first > last) continue;
    std::string body = join_lines(lines, first - 1, last);
    // One pass over the body for every callee named by identifier characters alone, rather than a
    // search of the whole body per callee (a file of many functions made this quadratic).
    const CalledNames called(body);
    for (const Kept& callee : kept) {
      // Compares entities and not names: a function that calls itself gets no relation, while one
      // of the same name under another parent stays a candidate.
      if (callee.entity == caller.entity || !is_function_kind(callee.symbol->kind)) continue;
      const std::string& name = callee.symbol->name;
      // The body begins with the caller's own signature, where `run(` looks like a call of `run`.
      // When `A.run` is checked against `B.run`, the search therefore starts after the defining
      // name. The set built above can't tell the two places apart, so it isn't asked.
      const bool own_name = name == caller.symbol->name;
      if (!own_name && CalledNames::answers_for(name)) {
        if (!called.calls(name)) continue;
      } else if (!body_calls(body, name, own_name ? past_definition_name(body, name) : 0)) {
        continue;
      }
      RelationKind kind = callee.symbol->kind == EntityKind::TestFunction ? RelationKind::Tests : RelationKind::Calls;
      out.relations.push_back({caller_entity.id, out.entities[callee.entity].id, kind});
    }
  }
  return out;
}

}  // namespace vellix::analyze::adapters
