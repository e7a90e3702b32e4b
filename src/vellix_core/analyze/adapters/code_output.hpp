// analyze::adapters code-file assembly: what the source-code adapters share.
//
// The code adapters differ only in how they find symbols and imports. Everything else is here:
// reading a file as text with the adapter size limit, the output for an unreadable file, and
// `assemble_code_output`, which turns a file's text, symbols and imports into the file, module,
// imported-module and symbol entities, their containment, and the call edges that a name scan
// of the function bodies finds. Also the small text helpers the scanners use. All pure functions
// (read_source_text only reads its file), safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <tree_sitter/api.h>

#include "base/result.hpp"
#include "vellix_core/analyze/adapters/adapters.hpp"

namespace vellix::analyze::adapters {

// One symbol that a tree-sitter walk or a pattern scanner found in a source file.
struct ExtractedSymbol {
  std::string name;
  EntityKind kind = EntityKind::Function;
  std::optional<std::string> parent;  // enclosing class, type, receiver type or namespace
  uint64_t line = 0;                  // 1-based
  std::optional<uint64_t> end_line;
  std::optional<std::string> signature;  // the symbol's source line, tidied
  std::string description;               // a fixed label

  friend bool operator==(const ExtractedSymbol&, const ExtractedSymbol&) = default;
};

// Larger files are not read by any adapter.
inline constexpr uint64_t kAdapterFileLimit = 8388608;

struct ReadError {
  std::string message;  // "metadata failed: {}", "file is {} bytes, above the {} byte adapter limit",
                        // or "text read failed: {}"
};

// The whole file as UTF-8 text. The size is checked before anything is read; a file of exactly
// the limit is read. Symbolic links and anything but a regular file fail as a read failure.
Result<std::string, ReadError> read_source_text(const std::filesystem::path& path);

// A File entity with the description, and one diagnostic with it as the message.
AdapterOutput unreadable_file_output(const AdapterInput& input, std::string_view adapter_id,
                                     std::string_view description);

// The file, its module ("{tag}::" + identifier_path of the path without its extension), one
// entity per import ("{tag}::import::" + identifier_path of the import, not de-duplicated), one
// per symbol, the FileDefines, Uses and ModuleContains relations, and Calls or Tests edges between
// function symbols. No diagnostics. A symbol's id is its parent's id and its segment (see
// scope_segments; a method's parent segment is the one its class received); of symbols that still
// share an id (the same name twice) the first in line order keeps it, and the others give only an
// entry of `id_collisions`.
AdapterOutput assemble_code_output(const AdapterInput& input, std::string_view language_tag,
                                   std::string_view module_description, std::string_view text,
                                   const std::vector<ExtractedSymbol>& symbols,
                                   const std::vector<std::string>& imports);

// Whether the entity is the stand-in assemble_code_output makes for an imported module: every
// importing file makes one with the same id, so a repeat of it loses nothing.
bool is_imported_module(const Entity& entity);

// Every entity an adapter makes: visibility Public, no spec ids, statement or read fields.
Entity adapter_entity(std::string id, EntityKind kind, std::string file_path, uint64_t line,
                      std::optional<uint64_t> end_line, std::string description, std::optional<std::string> signature);

// Identifier characters are "_", ASCII digits and ASCII letters; everything else separates.
constexpr bool is_identifier_char(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The runs of identifier characters joined with "::"; "root" when there is none.
// "src/my-lib/2.0/util" gives "src::my::lib::2::0::util".
std::string identifier_path(std::string_view text);

// Identifier characters kept, every run of others one "_", "_" trimmed at both ends, "item"
// when nothing is left: "operator==" gives "operator", "Map<K, V>" gives "Map_K_V".
std::string identifier_slug(std::string_view text);

// A name as an id segment where its slug is not enough: every ":" and white-space character
// becomes "_", everything else stays, "_" at the ends included: "_copytree", "operator==", "x?".
std::string written_segment(std::string_view name);

// The id segments of the names of one scope, in order: each name's slug, except where different
// names share a slug; of those, a name equal to the slug keeps it and every other is written out
// (written_segment), so `_x` and `x` stay two. Equal names get equal segments.
std::vector<std::string> scope_segments(std::span<const std::string_view> names);

// Leading white space of a line, a tab counting 4 and any other white-space character 1.
std::size_t indent_width(std::string_view line);

// "if", "for", "while", "catch", "switch", "return" and "sizeof".
bool is_control_keyword(std::string_view word);

// Line n (1-based, 0 read as 1) without its line break; nullopt past the last line.
std::optional<std::string_view> line_text(std::string_view text, uint64_t n);

// The last white-space-separated word without its leading "*": "s *Server" gives "Server".
std::optional<std::string> receiver_type_name(std::string_view text);

// The trimmed source text of a node; nullopt when it is not UTF-8 or trims to nothing.
std::optional<std::string> node_text_trimmed(TSNode node, std::string_view source);

// Braces of one line as the end-line scan counts them: quoted runs ("", '', ``, with backslash
// escapes) hide braces, "//" ends the line, and any other "/" hides the character after it.
struct BraceCount {
  uint32_t opening = 0;
  uint32_t closing = 0;

  friend bool operator==(const BraceCount&, const BraceCount&) = default;
};
BraceCount count_line_braces(std::string_view line);

// Whether `body` calls `name` by the name-scan rule: an occurrence not preceded by an
// identifier character, and either followed by "(" (and not preceded by "$"), or preceded by
// "(" and followed by white space, ")", "]", "}" or the end of the body.
bool body_calls(std::string_view body, std::string_view name);
// The same search from byte `from` on (the characters before `from` still count as neighbours).
bool body_calls(std::string_view body, std::string_view name, std::size_t from);
// The names of identifier characters alone that `body` calls by the name-scan rule, found in one
// pass over its identifier runs: `calls` answers as `body_calls(body, name)` does for such a name
// (an occurrence that counts is a whole run, since every character that may follow it is none).
// The body must outlive it.
class CalledNames {
 public:
  explicit CalledNames(std::string_view body);
  // Whether `name` is among them; false for an empty name or one with another character.
  bool calls(std::string_view name) const { return names_.contains(name); }
  // Whether `calls` can answer for `name`.
  static bool answers_for(std::string_view name);

 private:
  std::unordered_set<std::string_view> names_;
};

// The offset just past the first occurrence of `name` in `body` that stands alone (no identifier
// character on either side), 0 when there is none. A caller's body begins at its own definition, so
// a callee of the caller's own name is searched from here: the name at the definition site
// (`def __init__(`, `func (b ByName) Less(`) is not a call.
std::size_t past_definition_name(std::string_view body, std::string_view name);

}  // namespace vellix::analyze::adapters
