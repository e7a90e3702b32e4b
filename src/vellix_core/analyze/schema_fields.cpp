/*
 * Finds schema field declarations written as statements in Rust test sources and emits each field,
 * with what it depends on, as graph entities and relations. The files come from a walk of the
 * workspace or from a listing made earlier; fields_of reads and parses them in parallel, then
 * passes the declarations in file order to one Emitter. Parsing matches a copy of the text with
 * white space collapsed, splits the matched tail into expression and clauses, and goes back to the
 * original text for the line number. The Emitter spans all files, so emission order decides which
 * mention of an id is kept.
 */
#include "vellix_core/analyze/schema_fields.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <tuple>

#include "base/os/fs.hpp"
#include "base/os/walk.hpp"
#include "base/os/work_pool.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/syntax/driver.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"

namespace vellix::analyze::schema_fields {
namespace {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::Relation;
using graph::model::RelationKind;

const regex::Regex& declaration_pattern() {
  // The x flag ignores the layout white space in the pattern. The label's quotes are optional, the
  // field's required. The tail runs to the first double quote or semicolon, so the end of the
  // surrounding string literal closes a statement too. A function-local static is initialised
  // once, even when pool threads get here together.
  static const auto re = regex::Regex::must_compile(
      "(?xs)\n"
      "        ALTER \\s+ LABEL \\s+\n"
      "        ['\"]?(?P<label>[A-Za-z_][A-Za-z0-9_]*)['\"]? \\s+\n"
      "        ADD \\s+ (?P<kind>COMPUTED|MATERIALIZED) \\s+ FIELD \\s+\n"
      "        ['\"](?P<field>[A-Za-z_][A-Za-z0-9_]*)['\"] \\s+\n"
      "        AS \\s+\n"
      "        (?P<tail>[^\"]+?)\n"
      "        (?:\"|;)\n"
      "    ");
  return re;
}

// Statements may be continued with a backslash at the end of a source line; the copy that is
// matched has one space for every run of white space, so keywords may be split any way.
std::string normalize_statement_text(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
      joined += ' ';
      ++i;
    } else {
      joined += text[i];
    }
  }
  static const auto ws = regex::Regex::must_compile(R"(\s+)");
  return ws.replace_all(joined, " ");
}

// Results are grouped by kind, edges first, then properties, then node labels, whatever the order
// in the text. Matching ignores case, unlike the declaration pattern.
std::vector<WriteTrigger> triggers_of(std::string_view clauses) {
  static const auto edge = regex::Regex::must_compile(R"((?i)ON\s+WRITE\s+TO\s+EDGE\s+\[:([A-Za-z_][A-Za-z0-9_]*)\])");
  static const auto property = regex::Regex::must_compile(
      R"((?i)ON\s+WRITE\s+TO\s+PROPERTY\s+['"]([A-Za-z_][A-Za-z0-9_]*)['"]\s+ON\s+LABEL\s+([A-Za-z_][A-Za-z0-9_]*))");
  static const auto node_label =
      regex::Regex::must_compile(R"((?i)ON\s+WRITE\s+TO\s+NODE\s+LABEL\s+([A-Za-z_][A-Za-z0-9_]*))");
  std::vector<WriteTrigger> out;
  edge.for_each_captures(clauses, [&](const regex::Captures& c) {
    out.push_back(EdgeTrigger{std::string(c.str(1))});
    return true;
  });
  property.for_each_captures(clauses, [&](const regex::Captures& c) {
    // The text names the property before the label, so group 2 is the label and group 1 the
    // property.
    out.push_back(PropertyTrigger{std::string(c.str(2)), std::string(c.str(1))});
    return true;
  });
  node_label.for_each_captures(clauses, [&](const regex::Captures& c) {
    out.push_back(NodeLabelTrigger{std::string(c.str(1))});
    return true;
  });
  return out;
}

std::optional<std::string> refresh_mode(std::string_view clauses) {
  auto at = find_ignore_ascii_case(clauses, "REFRESH ");
  if (!at) return std::nullopt;
  // Skips the 8 bytes of "REFRESH "; the mode runs to the next white space, so "REFRESH Lazy
  // RETURNS INT" gives "lazy".
  std::string_view rest = clauses.substr(*at + 8);
  std::size_t end = 0;
  while (end < rest.size()) {
    text::Decoded d = text::decode_utf8(rest, end);
    if (text::is_whitespace(d.cp)) break;
    end += d.len;
  }
  if (end == 0) return std::nullopt;
  return text::ascii_lower(rest.substr(0, end));
}

// The line of the first single-quoted occurrence of the field name that has the label within
// the bytes before it; 1 when there is none.
uint64_t declaration_line(std::string_view text, std::string_view label, std::string_view field) {
  std::string quoted = "'" + std::string(field) + "'";
  for (std::size_t at = text.find(quoted); at != std::string_view::npos; at = text.find(quoted, at + 1)) {
    // Near the start of the text the window begins at 0, as the unsigned subtraction would wrap.
    // The boundary call keeps the window from starting inside a multi-byte character.
    std::size_t start = text::ceil_char_boundary(text, at > kLabelWindowBytes ? at - kLabelWindowBytes : 0);
    if (text.substr(start, at - start).find(label) != std::string_view::npos)
      return 1 + static_cast<uint64_t>(std::count(text.begin(), text.begin() + at, '\n'));
  }
  return 1;
}

// Properties `n.<name>` the expression reads, sorted and unique, the field itself left out.
std::vector<std::string> read_properties(std::string_view expression, std::string_view field) {
  static const auto read = regex::Regex::must_compile(R"(\bn\.([A-Za-z_][A-Za-z0-9_]*))");
  std::set<std::string> names;
  read.for_each_captures(expression, [&](const regex::Captures& c) {
    // The word boundary is a Unicode one: "én.x" is no read of x.
    if (text::is_word_boundary(expression, c.whole().start())) names.emplace(c.str(1));
    return true;
  });
  // An expression that reads the field's own name must not make the field depend on itself.
  names.erase(std::string(field));
  return {names.begin(), names.end()};
}

// Collects the result and drops repeats. The first mention of an id fixes its file, line and
// description; a later one changes nothing, though relations it brings are still added if their
// pair is new. It takes no lock, so it is to be used from one thread at a time.
struct Emitter {
  WorkspaceAnalysis out;
  std::set<std::string, std::less<>> entity_ids;
  std::set<std::pair<std::string, std::string>> relation_keys;  // kind is always FieldDependsOn

  void entity(std::string id, const std::string& file, uint64_t line, std::string description) {
    if (!entity_ids.insert(id).second) return;
    Entity e;
    e.id = std::move(id);
    e.kind = EntityKind::SchemaField;
    e.file_path = file;
    e.line = line;
    e.end_line = line;
    e.description = std::move(description);
    out.entities.push_back(std::move(e));
  }
  void relation(const std::string& from, const std::string& to) {
    if (!relation_keys.emplace(from, to).second) return;
    out.relations.push_back({from, to, RelationKind::FieldDependsOn});
  }

  // Emits the field, then gathers its dependencies and emits each as an entity and a relation. A
  // materialized field `age` on `Person` with the expression "n.year" and refresh mode "lazy" gets
  // the id "Person::age" and the description "materialized field — AS n.year [refresh lazy]".
  void declaration(const SchemaFieldDecl& d, const std::string& file) {
    std::string id = d.label + "::" + d.field;
    std::string description = std::string(d.materialized ? "materialized" : "calculated") + " field \u2014 AS " +
                              std::string(text::trim(d.expression));
    if (d.refresh) description += " [refresh " + *d.refresh + "]";
    entity(id, file, d.line, std::move(description));

    std::vector<std::pair<std::string, std::string>> deps;  // target, detail
    auto property = [&](const std::string& label, const std::string& name) {
      deps.emplace_back(label + "::" + name, "Property `" + name + "` on label `" + label + "`");
    };
    for (const WriteTrigger& t : d.triggers) {
      if (auto* e = std::get_if<EdgeTrigger>(&t))
        deps.emplace_back("edge::" + e->edge_label, "PellanQL edge label `:" + e->edge_label + "`");
      else if (auto* p = std::get_if<PropertyTrigger>(&t))
        property(p->label, p->property);
      else if (auto* n = std::get_if<NodeLabelTrigger>(&t))
        deps.emplace_back(n->label + "::*", "Any property on label `" + n->label + "` (NODE LABEL)");
    }
    // Explicit triggers replace the properties read in the expression unless inference is asked
    // for as well. Names read as `n.<name>` are taken as properties of the declaring label.
    if (d.infer_dependencies || d.triggers.empty())
      for (const std::string& name : read_properties(d.expression, d.field)) property(d.label, name);
    for (auto& [target, detail] : deps) {
      entity(target, file, d.line, detail);
      relation(id, target);
    }
  }
};

bool has_rs_extension(std::string_view name) {
  // "x.rs" has the extension "rs"; a bare ".rs" is a name without extension.
  return name.size() > 3 && name.ends_with(".rs");
}

bool selected_test_source(std::string_view rel) {
  return rel.find("/tests/") != std::string_view::npos && rel.find("/target/") == std::string_view::npos &&
         !rel.starts_with("target/");
}

}  // namespace

std::optional<std::size_t> find_ignore_ascii_case(std::string_view haystack, std::string_view needle) {
  std::size_t at = text::find_ignore_ascii_case(haystack, needle);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

// The declaration pattern needs an upper-case ALTER, so a text without it can't match. This test
// must never be stricter than the pattern, or declarations would be lost.
bool text_may_declare_fields(std::string_view text) { return text.find("ALTER") != std::string_view::npos; }

std::vector<SchemaFieldDecl> parse_schema_field_decls(std::string_view text) {
  std::vector<SchemaFieldDecl> out;
  // Most texts hold no statement: they are spared the copy and both patterns.
  if (!text_may_declare_fields(text)) return out;
  const std::string normalized = normalize_statement_text(text);
  declaration_pattern().for_each_captures(normalized, [&](const regex::Captures& c) {
    SchemaFieldDecl d;
    d.label = std::string(c.str("label"));
    d.field = std::string(c.str("field"));
    d.materialized = c.str("kind") == "MATERIALIZED";
    std::string_view tail = c.str("tail");
    // The expression ends at the earliest clause keyword. In "n.a + n.b ON WRITE TO EDGE [:KNOWS]
    // REFRESH lazy" the keywords stand at 10 and 36, so the cut is 10 and the expression "n.a +
    // n.b". With no keyword the whole tail is the expression and the clauses are empty.
    std::size_t cut = tail.size();
    for (std::string_view keyword : {"INFER DEPENDENCIES", "ON WRITE TO", "REFRESH ", "RETURNS "})
      if (auto at = find_ignore_ascii_case(tail, keyword)) cut = std::min(cut, *at);
    d.expression = std::string(text::trim(tail.substr(0, cut)));
    std::string_view clauses = tail.substr(cut);
    d.triggers = triggers_of(clauses);
    d.infer_dependencies = find_ignore_ascii_case(clauses, "INFER DEPENDENCIES").has_value();
    d.refresh = refresh_mode(clauses);
    // Needs the original text: the normalized copy has no line breaks left to count.
    d.line = declaration_line(text, d.label, d.field);
    out.push_back(std::move(d));
    return true;
  });
  return out;
}

WorkspaceAnalysis analyze_schema_fields(const std::string& root) {
  return analyze_schema_fields(root, workspace_ignore::WorkspaceIgnore::load(root, [](std::string_view) {}));
}

namespace {

bool is_selected_test_source(const os::WalkedFile& file) {
  return has_rs_extension(file.name()) && selected_test_source(file.rel);
}

WorkspaceAnalysis fields_of(const std::vector<const os::WalkedFile*>& files, const WorkspaceFiles* listing) {
  Emitter emit;
  // Each file read and parsed on the pool into its own slot; the declarations are emitted in
  // walk order, as one file after another would give them.
  std::vector<std::vector<SchemaFieldDecl>> found(files.size());
  os::parallel_for(files.size(), 0, [&](std::size_t i) {
    // A note saying that the file holds no declaration spares the read; a file without a note is
    // read.
    if (listing) {
      const WorkspaceFiles::TextNote* note = listing->note_of(files[i]->path);
      if (note && !note->may_declare_fields) return;
    }
    auto bytes = os::read_file(files[i]->path, syntax::kMaxRustFileBytes, {.follow_symlinks = false});
    if (!bytes || !text::is_valid_utf8(*bytes)) return;
    found[i] = parse_schema_field_decls(*bytes);
  });
  for (std::size_t i = 0; i < files.size(); ++i)
    for (const SchemaFieldDecl& d : found[i]) emit.declaration(d, files[i]->rel);
  // `out` is a member, so a plain return would copy it.
  return std::move(emit.out);
}

}  // namespace

WorkspaceAnalysis analyze_schema_fields(const std::string& root, const workspace_ignore::WorkspaceIgnore& ignore) {
  // Only regular files: a FIFO named `x.rs` must not block the rebuild. An unlistable root has
  // no fields.
  const os::FileWalkOptions walk{.ignored = std::bind_front(&workspace_ignore::WorkspaceIgnore::is_ignored, &ignore),
                                 .recheck_text_form = true,
                                 .keep = is_selected_test_source};
  const std::vector<os::WalkedFile> files = os::walk_files(root, walk);
  // These pointers stay valid because `files` is complete before the first is taken and outlives
  // the call below.
  std::vector<const os::WalkedFile*> chosen;
  for (const os::WalkedFile& file : files) chosen.push_back(&file);
  return fields_of(chosen, nullptr);
}

// Takes the files from the listing instead of walking the disk, so the ignore rules and the name
// test are applied here. Passing the listing on lets its notes spare reads.
WorkspaceAnalysis analyze_schema_fields(const workspace_ignore::WorkspaceIgnore& ignore,
                                        const WorkspaceFiles& listing) {
  std::vector<const os::WalkedFile*> chosen;
  for (const os::WalkedFile& file : listing.files)
    if (text_form_kept(file, ignore) && is_selected_test_source(file)) chosen.push_back(&file);
  return fields_of(chosen, &listing);
}

}  // namespace vellix::analyze::schema_fields
