// analyze::adapters — the Clojure token scan (one file of the adapters module; see clojure.hpp).
#include "vellix_core/analyze/adapters/clojure.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "vellix_core/analyze/adapters/pattern_scanners.hpp"
#include "vellix_core/analyze/adapters/tree_sitter_symbols.hpp"

namespace vellix::analyze::adapters {
namespace {

// Turns Clojure source into symbols and imported names without building a syntax tree. The text is
// first cut into tokens that carry their line numbers, with strings and comments dropped, so
// nothing inside them can look like a form. Passes over that one token list then find the
// namespace, the definitions and the import targets. The namespace pass must come before the
// definitions, which take its name as their parent. Tokens are views into the source, so the text
// has to outlive them, while names and imports are copied into strings.
constexpr std::size_t kImportScanTokens = 160;  // the keyword itself and the 159 tokens after it

bool is_bracket(char c) { return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}'; }
bool is_opener(std::string_view t) { return t == "(" || t == "[" || t == "{"; }
bool is_closer(std::string_view t) { return t == ")" || t == "]" || t == "}"; }
bool is_single_bracket(std::string_view t) { return t.size() == 1 && is_bracket(t[0]); }

// Removes repeated marks, and the result still views the same text. A token made only of marks
// becomes empty, so callers must check for that before reading its first character.
std::string_view strip_quotes(std::string_view t) {
  while (!t.empty() && (t.front() == '\'' || t.front() == '`')) t.remove_prefix(1);
  return t;
}

// Lets the name search step over what may stand between a definition's head and its name. In
// "(defn ^:private area [r])" the token "^:private" is refused and "area" is taken. Brackets,
// keywords and numbers are refused as well.
bool usable_name(std::string_view raw) {
  std::string_view t = strip_quotes(raw);
  if (t.empty() || t.front() == ':' || t.front() == '^' || is_single_bracket(t)) return false;
  char c = t.front();
  return text::is_ascii_alpha(c) || c == '*' || c == '+' || c == '-' || c == '_';
}

// The white space a token ends at: Unicode White_Space, decoded at `pos`.
std::size_t whitespace_length(std::string_view text, std::size_t pos) {
  auto decoded = text::decode_utf8(text, pos);
  // Zero means "not white space here", which is also the answer for bytes that do not decode, so a
  // caller never advances by a zero length on the strength of this result.
  if (decoded.len == 0) return 0;
  return text::is_whitespace(decoded.cp) ? decoded.len : 0;
}

struct DefForm {
  std::string_view head;
  const char* description;
  EntityKind kind;
};

constexpr DefForm kDefForms[] = {
    {"def", "Clojure var", EntityKind::Constant},
    {"defonce", "Clojure var", EntityKind::Constant},
    {"defn", "Clojure function", EntityKind::Function},
    {"defn-", "Clojure private function", EntityKind::Function},
    {"defmacro", "Clojure macro", EntityKind::Function},
    {"defmulti", "Clojure multimethod", EntityKind::Function},
    {"defmethod", "Clojure method implementation", EntityKind::Function},
    {"deftest", "Clojure test", EntityKind::TestFunction},
    {"deftype", "Clojure type", EntityKind::Struct},
    {"defrecord", "Clojure record", EntityKind::Struct},
    {"defprotocol", "Clojure protocol", EntityKind::Trait},
    {"definterface", "Clojure interface", EntityKind::Trait},
};

// The head must match exactly, so "defn-" is not mistaken for "defn" and a qualified head such as
// "clojure.core/defn" finds nothing. The pointer refers to the static table; null means the form
// is not a definition.
const DefForm* def_form(std::string_view head) {
  for (const auto& form : kDefForms)
    if (form.head == head) return &form;
  return nullptr;
}

// Accepts both spellings: the keyword used in a clause inside `ns` and the bare word of a
// standalone call.
bool is_import_keyword(std::string_view t) {
  return t == "use" || t == ":use" || t == "import" || t == ":import" || t == "require" || t == ":require";
}

// For each opener, the index of the token that closes it; `openers`/`closers` say which tokens
// count. Unclosed openers map to npos.
std::vector<std::size_t> matching_closers(const std::vector<ClojureToken>& tokens, bool (*opens)(std::string_view),
                                          bool (*closes)(std::string_view)) {
  // A stack of open positions pairs each closer with the innermost opener still waiting. Only the
  // two predicates decide what counts, so the kinds of bracket are not compared when several are
  // admitted. A closer with nothing open is ignored.
  std::vector<std::size_t> match(tokens.size(), std::string_view::npos);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (opens(tokens[i].text)) {
      open.push_back(i);
    } else if (closes(tokens[i].text) && !open.empty()) {
      match[open.back()] = i;
      open.pop_back();
    }
  }
  return match;
}

// Reads forward from each import keyword. For "(:require [clojure.string :as str] [my.db :refer
// [q]])" the first vector gives "clojure.string", the jump past its "]" skips the alias, and the
// second gives "my.db" while its inner vector is jumped over with it.
std::vector<std::string> scan_imports(const std::vector<ClojureToken>& tokens) {
  const std::size_t n = tokens.size();
  // guard[i]: the nearest token before i that is not exactly "'" (npos when there is none).
  std::vector<std::size_t> guard(n, std::string_view::npos);
  // Looking through lone quote tokens matters because "'[" is split in two: in ":refer '[a b]" the
  // guard of "[" is still ":refer". Reusing guard[i - 1] keeps a long run of quotes linear.
  for (std::size_t i = 1; i < n; ++i) guard[i] = tokens[i - 1].text != "'" ? i - 1 : guard[i - 1];
  auto guard_is = [&](std::size_t i, std::initializer_list<std::string_view> words) {
    if (guard[i] == std::string_view::npos) return false;
    return std::find(words.begin(), words.end(), tokens[guard[i]].text) != words.end();
  };
  auto vector_close = matching_closers(
      tokens, [](std::string_view t) { return t == "["; }, [](std::string_view t) { return t == "]"; });

  std::vector<std::string> imports;
  for (std::size_t k = 0; k < n; ++k) {
    if (!is_import_keyword(tokens[k].text)) continue;
    // Caps the work per keyword, so many keywords in unclosed code cannot make the scan quadratic.
    // A keyword at index 10 reads at most up to index 169.
    std::size_t limit = std::min(n, k + kImportScanTokens);
    std::size_t i = k + 1;
    while (i < limit) {
      std::string_view t = tokens[i].text;
      if (t == ")") break;
      if (t == "[") {
        // A vector after one of these options lists names within a namespace, not namespaces, so
        // it is passed over whole.
        if (!guard_is(i, {":exclude", ":rename", ":refer"})) {
          // Only the first acceptable token is taken, since what follows it in the vector is
          // options, aliases or referred names.
          for (std::size_t v = i + 1; v < limit && tokens[v].text != "]"; ++v) {
            if (auto target = normalize_require_target(tokens[v].text)) {
              imports.emplace_back(*target);
              break;
            }
          }
        }
        // Without a matching "]" there is nowhere to jump, so the scan moves a single token and
        // reads the contents as bare tokens. Either way the index grows, which keeps the loop
        // finite.
        i = vector_close[i] == std::string_view::npos ? i + 1 : vector_close[i] + 1;
        continue;
      }
      // Outside a vector, the token after ":as" is an alias and must not be reported as an import.
      if (!guard_is(i, {":as", ":refer", ":rename", ":exclude"})) {
        if (auto target = normalize_require_target(t)) imports.emplace_back(*target);
      }
      ++i;
    }
  }
  // Windows of different keywords may overlap and a namespace may be required repeatedly, so
  // duplicates are expected until this point.
  sort_unique(imports);
  return imports;
}

}  // namespace

std::vector<ClojureToken> tokenize(std::string_view text) {
  std::vector<ClojureToken> tokens;
  uint64_t line = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // Must come before the white-space test, which would also consume a newline but without
    // counting the line.
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == ',') {
      ++i;
    } else if (std::size_t ws = whitespace_length(text, i)) {
      i += ws;
    } else if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // Steps onto the escaped character so that \" does not end the string. The newline check
        // comes after this step, so an escaped newline is still counted.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        if (text[i] == '\n') ++line;
      }
      // Skips the closing quote; an unterminated string has already run to the end of the text.
      if (i < text.size()) ++i;
    } else if (c == ';') {
      std::size_t nl = text.find('\n', i);
      if (nl == std::string_view::npos) {
        i = text.size();
      } else {
        // The comment branch consumes the newline itself, so it has to count it too, or later
        // tokens would carry line numbers one too low.
        ++line;
        i = nl + 1;
      }
    } else if (is_bracket(c)) {
      tokens.push_back({text.substr(i, 1), line});
      ++i;
    } else {
      std::size_t start = i;
      while (i < text.size()) {
        char d = text[i];
        if (d == '"' || d == ',' || d == ';' || is_bracket(d) || whitespace_length(text, i) > 0) break;
        ++i;
      }
      if (i == start) ++i;  // a byte that is not valid UTF-8 on its own still moves on
      tokens.push_back({text.substr(start, i - start), line});
    }
  }
  return tokens;
}

std::optional<std::pair<std::size_t, std::string_view>> read_def_name(const std::vector<ClojureToken>& tokens,
                                                                      std::size_t start) {
  for (std::size_t i = start; i < tokens.size(); ++i)
    if (usable_name(tokens[i].text)) return std::pair{i, strip_quotes(tokens[i].text)};
  return std::nullopt;
}

// Sorts namespace-like tokens from the rest: "'clojure.set" gives "clojure.set", while ":as", a
// bracket or a number gives nothing. The form words are refused so that a nested form's head is
// not reported as an import.
std::optional<std::string_view> normalize_require_target(std::string_view token) {
  std::string_view t = strip_quotes(token);
  if (t.empty() || t.front() == ':' || is_single_bracket(t)) return std::nullopt;
  if (t == "ns" || t == "use" || t == "quote" || t == "import" || t == "require") return std::nullopt;
  if (text::is_ascii_alpha(t.front()) || t.front() == '_') return t;
  return std::nullopt;
}

ClojureScan scan_clojure(std::string_view text) {
  ClojureScan scan;
  std::vector<ClojureToken> tokens = tokenize(text);
  const std::size_t n = tokens.size();
  LineIndex lines(text);
  auto signature_of = [&](uint64_t line) -> std::optional<std::string> {
    if (auto l = lines.line(line)) return std::string(text::trim(*l));
    return std::nullopt;
  };
  // next_name[i]: the first usable name at or after i; one backward pass instead of a search
  // per form, which a file of many unnamed forms would make quadratic.
  std::vector<std::size_t> next_name(n + 1, std::string_view::npos);
  for (std::size_t i = n; i > 0; --i) next_name[i - 1] = usable_name(tokens[i - 1].text) ? i - 1 : next_name[i];
  auto name_from = [&](std::size_t start) -> std::optional<std::pair<std::size_t, std::string_view>> {
    if (start >= n || next_name[start] == std::string_view::npos) return std::nullopt;
    return std::pair{next_name[start], strip_quotes(tokens[next_name[start]].text)};
  };

  std::optional<std::string> ns;
  // The first "(ns" settles the matter: the loop stops there whether or not a name was found, so
  // later `ns` forms add no symbol.
  for (std::size_t j = 0; j + 2 < n; ++j) {
    if (tokens[j].text != "(" || tokens[j + 1].text != "ns") continue;
    if (auto name = name_from(j + 2)) {
      ExtractedSymbol symbol;
      symbol.name = std::string(name->second);
      symbol.kind = EntityKind::Module;
      symbol.line = tokens[j].line;
      symbol.end_line = tokens[j].line;
      symbol.signature = signature_of(tokens[j].line);
      symbol.description = "Clojure namespace";
      // The name is copied before the symbol is moved into the list; afterwards it could no longer
      // be relied on.
      ns = symbol.name;
      scan.symbols.push_back(std::move(symbol));
    }
    break;
  }

  auto form_close = matching_closers(tokens, is_opener, is_closer);
  // Tests every token rather than only top-level forms, so a definition inside "(do ...)" is found
  // as well. Its parent is still the namespace, not the enclosing form, and is unset when the file
  // has none.
  for (std::size_t j = 0; j + 2 < n; ++j) {
    if (tokens[j].text != "(") continue;
    const DefForm* form = def_form(tokens[j + 1].text);
    if (form == nullptr) continue;
    auto name = name_from(j + 2);
    if (!name) continue;
    ExtractedSymbol symbol;
    symbol.name = std::string(name->second);
    symbol.kind = form->kind;
    symbol.parent = ns;
    symbol.line = tokens[j].line;
    symbol.signature = signature_of(tokens[j].line);
    symbol.end_line = form_close[j] == std::string_view::npos ? tokens[name->first].line : tokens[form_close[j]].line;
    symbol.description = form->description;
    scan.symbols.push_back(std::move(symbol));
  }
  scan.imports = scan_imports(tokens);
  return scan;
}

}  // namespace vellix::analyze::adapters
