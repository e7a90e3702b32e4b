// analyze::interfaces — the Rust scan: commands, flags, environment, config (third of three files; see interfaces.hpp).
// The Rust side of the interface scan: clap-style commands and flags, environment variables and
// configuration keys, read from the top-level items of each member crate's source files.
#include <algorithm>

#include "base/os/fs.hpp"
#include "base/os/work_pool.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/analysis.hpp"
#include "vellix_core/analyze/interfaces.hpp"
#include "vellix_core/analyze/syntax/attributes.hpp"
#include "vellix_core/analyze/syntax/driver.hpp"
#include "vellix_core/analyze/syntax/resolve.hpp"
#include "vellix_core/analyze/syntax/tokens.hpp"

namespace vellix::analyze::interfaces {

using graph::model::EntityKind;
using graph::model::Visibility;
using syntax::Attribute;
using syntax::Node;
using syntax::Token;
using syntax::TokenStream;

namespace {

// One item of a comma-separated meta list: `path`, `path(...)` or `path = expression`.
struct MetaItem {
  enum class Form { Path, List, NameValue };
  bool leading_colon = false;
  // These views borrow the token text, so an item must not be kept beyond the token stream it was
  // read from.
  std::vector<std::string_view> segments;
  Form form = Form::Path;
  // A half-open range [value_begin, value_end) into the stream given to `read_meta_list`. It is
  // set only when `form` is NameValue, which is why `string_value` tests the form before it
  // subtracts the pointers.
  const Token* value_begin = nullptr;  // NameValue: the expression's tokens
  const Token* value_end = nullptr;

  bool is_ident(std::string_view name) const { return !leading_colon && segments.size() == 1 && segments[0] == name; }
  // The decoded value of `path = "literal"`.
  std::optional<std::string> string_value() const {
    // The value must be exactly one literal token: `env = "PORT"` passes, while `env =
    // concat!("A", "B")` spans several tokens and gives nothing.
    if (form != Form::NameValue || value_end - value_begin != 1 || value_begin->kind != Token::Kind::Literal)
      return std::nullopt;
    return syntax::decode_string_literal(value_begin->text);
  }
};

bool is_punct(const TokenStream& t, size_t i, char c) {
  // The bounds test comes first, so callers may probe one or two places past the current token
  // without checking the size themselves.
  return i < t.size() && t[i].kind == Token::Kind::Punct && t[i].text.size() == 1 && t[i].text[0] == c;
}
bool is_path_sep(const TokenStream& t, size_t i) {
  // The first colon must be joint with the second, so two colons set apart by a space do not count
  // as `::`.
  return is_punct(t, i, ':') && t[i].joint && is_punct(t, i + 1, ':');
}
bool is_ident(const TokenStream& t, size_t i) { return i < t.size() && t[i].kind == Token::Kind::Ident; }

// Reads the meta list `t`, handing each item to `f` (which returns false to report a fault). Returns
// false on the first fault; what `f` saw before it stays seen.
template <typename F>
bool read_meta_list(const TokenStream& t, F&& f) {
  // Index of the next unread token. An empty list never enters the loop and counts as well formed,
  // with no item handed over.
  size_t i = 0;
  while (i < t.size()) {
    MetaItem item;
    if (is_path_sep(t, i)) item.leading_colon = true, i += 2;
    // An entry has to start with a name, so a literal entry or the second comma of `a,,b` is a
    // fault.
    if (!is_ident(t, i)) return false;
    item.segments.push_back(t[i++].text);
    // Each turn takes three tokens, two colons and a name: for `clap::Parser` it starts with i =
    // 1, reads the name at index 3 and leaves i = 4.
    while (is_path_sep(t, i)) {
      if (!is_ident(t, i + 2)) return false;
      item.segments.push_back(t[i + 2].text);
      i += 3;
    }
    // A bracketed group is a single token here, so its contents are skipped unread and the commas
    // inside it cannot split the outer list.
    if (i < t.size() && t[i].kind == Token::Kind::Group) {
      item.form = MetaItem::Form::List;
      ++i;
    } else if (is_punct(t, i, '=') && !t[i].joint) {
      // The expression runs to the next comma of this level; `default_value_t = f(1, 2)` stays one
      // item because its inner comma sits within a group token.
      item.form = MetaItem::Form::NameValue;
      size_t begin = ++i;
      while (i < t.size() && !is_punct(t, i, ',')) ++i;
      if (i == begin) return false;  // `name =` with no expression
      item.value_begin = t.data() + begin;
      item.value_end = t.data() + i;
    }
    // The item is handed over before the separator after it is checked, so `Parser Debug` still
    // reports `Parser` and only then fails on the missing comma.
    if (!f(static_cast<const MetaItem&>(item))) return false;
    if (i == t.size()) break;
    if (!is_punct(t, i, ',')) return false;
    // Stepping over a trailing comma brings i to the end, so `a, b,` finishes as a well-formed
    // list.
    ++i;
  }
  return true;
}

// The tokens inside `#[name(...)]`; nothing for other bracket kinds or a bare attribute.
std::optional<TokenStream> parenthesised_arguments(const Attribute& attr) {
  Node args = syntax::attribute_arguments(attr);
  if (!args || args.text().empty() || args.text()[0] != '(') return std::nullopt;
  return syntax::token_tree_contents(args);
}

bool is_attribute(const Attribute& attr, std::string_view name) {
  return !attr.doc_comment && syntax::attribute_path(attr).is_ident(name);
}

// Both tests need a slash in front: `crates/a/src/config.rs` and `src/config/net.rs` qualify,
// `src/my_config.rs` and a bare `config.rs` do not.
bool is_config_file(std::string_view rel) {
  return rel.find("/config/") != std::string_view::npos || rel.ends_with("/config.rs");
}

Entity interface_entity(std::string id, EntityKind kind, std::string description, const std::string& file_path,
                        uint64_t line) {
  Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.file_path = file_path;
  e.line = line;
  e.end_line = line;
  e.description = std::move(description);
  e.visibility = Visibility::Public;
  return e;
}

// An environment variable a file reads by name (`std::env::var`, `env!` and their kin).
struct EnvRead {
  std::string name;
  uint64_t line;
};

// Searches the raw text instead of the tree, so matches inside comments and strings count too.
// Names need at least two characters, all upper-case letters, digits or underscores. The result is
// grouped by pattern: the `std::env` reads come first, then the macro reads, each group in text
// order.
std::vector<EnvRead> env_reads_in(std::string_view text) {
  // Each pattern with a word every match of it holds: a text without the word is not searched,
  // which spares most files the patterns' scan.
  struct Pattern {
    regex::Regex re;
    std::string_view word;
  };
  // Compiled once, on the first call, even when several pool threads arrive together. Each `word`
  // must stay a substring of every possible match of its pattern, or reads would be lost: `env!(`
  // also covers `option_env!(`, and `std::env::var` covers `var_os`.
  static const Pattern patterns[] = {
      {regex::Regex::must_compile(R"re(std::env::(?:var|var_os)\(\s*"([A-Z][A-Z0-9_]+)")re"), "std::env::var"},
      {regex::Regex::must_compile(R"re((?:env|option_env)!\(\s*"([A-Z][A-Z0-9_]+)")re"), "env!("},
  };
  std::vector<EnvRead> reads;
  for (const Pattern& pattern : patterns)
    if (text.find(pattern.word) != std::string_view::npos)
      for_each_match_line(pattern.re, text, [&](const regex::Captures& caps, uint64_t line) {
        reads.push_back({std::string(caps.str(1)), line});
      });
  return reads;
}

// The tree pass over one parsed file: `run` picks the items and the other methods turn them into
// records. It holds references only, so the path strings and the collector must outlive it.
struct FileScan {
  const std::string& rel;
  const std::string& module_path;
  InterfaceOutput& out;

  // Gives each `#[arg]` field a flag entity that configures the struct, and an environment
  // variable named by the attribute configures the flag in turn. Only structs with a braced field
  // list take part.
  void parser_struct(const syntax::Item& item, std::string_view name) {
    Node body = item.node.field("body");
    if (!body || !body.is(syntax::kinds().field_declaration_list)) return;
    std::string struct_path = syntax::join_path(module_path, name);
    for (const syntax::Element& field : syntax::fields_of(body)) {
      Node fname = field.node.field("name");
      std::string field_name = fname ? std::string(fname.text()) : std::string();
      bool is_flag = std::any_of(field.attrs.begin(), field.attrs.end(),
                                 [](const Attribute& a) { return is_attribute(a, "arg"); });
      if (!is_flag) continue;
      uint64_t line = fname ? fname.line() : field.node.line();
      std::optional<std::string> long_name;
      // A field may carry several `#[arg]` attributes; the first that yields a name wins. The
      // parse result is ignored because the slot keeps what was read before a fault.
      for (const Attribute& a : field.attrs) {
        if (!is_attribute(a, "arg")) continue;
        std::optional<std::string> slot;
        (void)parse_arg_long(a, field_name, slot);
        if (slot) {
          long_name = std::move(slot);
          break;
        }
      }
      // Fallback when no attribute set `long`: the field `dry_run` becomes `dry-run`, so every
      // `#[arg]` field ends up with a name.
      if (!long_name) long_name = to_kebab_case(field_name);
      // The dashes keep a flag `--list` apart from a subcommand `list` of the same module. Structs
      // of one module that share a flag name share this id: the first entity stays, and each
      // struct still gets its own relation.
      std::string flag_id = "cli::" + module_path + "::--" + *long_name;
      // The backticks matter: `mention_needle` takes the text between the first pair as the string
      // to look for in design documents, here `--dry-run` with its dashes.
      out.push_entity(interface_entity(flag_id, EntityKind::CliCommand, "CLI flag `--" + *long_name + "`", rel, line));
      out.push_relation(flag_id, struct_path, RelationKind::Configures);
      for (const Attribute& a : field.attrs) {
        if (!is_attribute(a, "arg")) continue;
        std::optional<std::string> slot;
        (void)parse_arg_env(a, slot);
        if (!slot) continue;
        // The id comes back even when the variable was already recorded, so the relation to this
        // flag is added either way.
        std::string env_id = record_env_var(*slot, rel, line, out);
        out.push_relation(env_id, flag_id, RelationKind::Configures);
        break;
      }
    }
  }

  // Variant names become kebab-case commands: `FeatureIndex` in module `m` gives the id
  // `cli::m::feature-index`, which configures the enum.
  void subcommand_enum(const syntax::Item& item, std::string_view name) {
    Node body = item.node.field("body");
    if (!body) return;
    std::string enum_path = syntax::join_path(module_path, name);
    for (const syntax::Element& variant : syntax::variants_of(body)) {
      Node vname = variant.node.field("name");
      if (!vname) continue;
      std::string kebab = to_kebab_case(vname.text());
      std::string id = "cli::" + module_path + "::" + kebab;
      out.push_entity(
          interface_entity(id, EntityKind::CliCommand, "CLI subcommand `" + kebab + "`", rel, vname.line()));
      out.push_relation(id, enum_path, RelationKind::Configures);
    }
  }

  // Takes any struct of a config file, whatever it derives, and records its public named fields as
  // keys.
  void config_struct(const syntax::Item& item, std::string_view name) {
    Node body = item.node.field("body");
    if (!body || !body.is(syntax::kinds().field_declaration_list)) return;
    std::string struct_path = syntax::join_path(module_path, name);
    for (const syntax::Element& field : syntax::fields_of(body)) {
      if (syntax::visibility_of(field.visibility) != Visibility::Public) continue;
      Node fname = field.node.field("name");
      if (!fname) continue;
      // The struct path keeps equal field names of different structs apart. The field name has to
      // stay the last `::` segment, since `mention_needle` searches documents for exactly that
      // part.
      std::string id = "config::" + struct_path + "::" + std::string(fname.text());
      Entity e = interface_entity(id, EntityKind::ConfigKey,
                                  "Config key `" + std::string(fname.text()) + "` on `" + std::string(name) + "`", rel,
                                  fname.line());
      if (Node type = field.node.field("type")) e.signature = syntax::token_text(type);
      out.push_entity(std::move(e));
      out.push_relation(id, struct_path, RelationKind::Configures);
    }
  }

  void env_reads(const std::vector<EnvRead>& reads) {
    for (const EnvRead& read : reads) {
      std::string id = record_env_var(read.name, rel, read.line, out);
      // A text match does not know its enclosing item, so the module is the target. Repeated reads
      // in one module collapse into one relation.
      out.push_relation(std::move(id), module_path, RelationKind::Configures);
    }
  }

  // The order decides which entity survives: environment reads go last, so a variable already
  // named by a flag's `env` keeps the line of that field.
  void run(const syntax::SourceFile& file, const std::vector<EnvRead>& reads) {
    std::vector<syntax::Item> items = file.items();
    for (const syntax::Item& item : items) {
      Node name = item.node.field("name");
      if (!name) continue;
      if (item.kind == syntax::ItemKind::Struct && has_derive(item.attrs, "Parser"))
        parser_struct(item, name.text());
      else if (item.kind == syntax::ItemKind::Enum && has_derive(item.attrs, "Subcommand"))
        subcommand_enum(item, name.text());
    }
    if (is_config_file(rel)) {
      for (const syntax::Item& item : items) {
        Node name = item.node.field("name");
        if (item.kind == syntax::ItemKind::Struct && name) config_struct(item, name.text());
      }
    }
    env_reads(reads);
  }
};

// Whether the tree of a file can give more than its environment reads: only a config file's
// structs and the items deriving `Parser` or `Subcommand` do, and a derive names them in the text.
bool tree_can_add(std::string_view rel, std::string_view text) {
  return is_config_file(rel) || text.find("Parser") != std::string_view::npos ||
         text.find("Subcommand") != std::string_view::npos;
}

RustFileScan scan_rust_file(const RustSourceFile& f, const file_memo::FileMemo* memo) {
  auto bytes = os::read_file(f.path, syntax::kMaxRustFileBytes);
  // The empty scan has no key, so the merge adds nothing for this file and leaves the memo alone.
  if (!bytes || !text::is_valid_utf8(*bytes)) return {};
  return scan_rust_text(f, *bytes, memo);
}

}  // namespace

RustFileScan scan_rust_text(const RustSourceFile& f, std::string_view text, const file_memo::FileMemo* memo) {
  RustFileScan scan;
  InterfaceOutput& out = scan.out;
  std::vector<EnvRead> reads = env_reads_in(text);
  // A file that parses is scanned; most files hold nothing a scan finds, and their parse is skipped.
  if (reads.empty() && !tree_can_add(f.relative_path, text)) return scan;
  std::string module_path = syntax::module_path_for_file(f.path, f.crate_dir, f.crate_name, f.layout.get());
  if (memo != nullptr && memo->enabled()) {
    // The key covers what the records depend on: the path, the module path and the whole text.
    // Crate name and layout enter through the module path, so a change there misses the earlier
    // result.
    scan.key = file_memo::KeyBuilder(memo->program(), "rust-interfaces")
                   .part(f.relative_path)
                   .part(module_path)
                   .part(text)
                   .finish();
    if (std::optional<std::string_view> earlier = memo->find(*scan.key)) {
      // Decoding fills only the two vectors, not the duplicate sets; that is enough because the
      // merge pushes each record again through the caller's collector.
      if (file_memo::decode_entities_and_relations(*earlier, out.entities, out.relations)) {
        scan.earlier = earlier;
        return scan;
      }
      // A failed decode may have left part of its records behind, so the scan starts clean. The
      // key stays set, and the fresh result is kept under it.
      out = InterfaceOutput{};
    }
  }
  // A file that does not parse gives no records, not even its environment reads. With a key, that
  // empty result is encoded as well, which spares the next run the parse attempt.
  if (std::optional<syntax::SourceFile> parsed = syntax::parse(text))
    FileScan{f.relative_path, module_path, out}.run(*parsed, reads);
  if (scan.key) scan.computed = file_memo::encode_entities_and_relations(out.entities, out.relations);
  return scan;
}

std::string record_env_var(std::string_view name, const std::string& file_path, uint64_t line,
                           InterfaceOutput& output) {
  // `mention_needle` strips this five-character prefix to get the name to search for, so the two
  // must change together.
  std::string id = "env::" + std::string(name);
  output.push_entity(
      interface_entity(id, EntityKind::EnvVar, "Environment variable `" + std::string(name) + "`", file_path, line));
  return id;
}

bool has_derive(const std::vector<Attribute>& attributes, std::string_view name) {
  bool found = false;
  for (const Attribute& a : attributes) {
    if (!is_attribute(a, "derive")) continue;
    std::optional<TokenStream> args = parenthesised_arguments(a);
    if (!args) continue;
    (void)read_meta_list(*args, [&](const MetaItem& item) {
      // Comparing the last segment lets `clap::Parser` match as well as `Parser`.
      if (item.segments.back() == name) found = true;
      return true;
    });
    if (found) return true;
  }
  return false;
}

bool parse_arg_env(const Attribute& arg, std::optional<std::string>& slot) {
  std::optional<TokenStream> args = parenthesised_arguments(arg);
  if (!args) return false;
  return read_meta_list(*args, [&](const MetaItem& item) {
    if (!item.is_ident("env")) return true;
    std::optional<std::string> value = item.string_value();
    // Returning false stops the reading but leaves the slot alone, so a value from an earlier `env
    // = "..."` in the same attribute survives.
    if (!value) return false;  // a bare `env` or a value that is not a string literal
    slot = std::move(value);
    return true;
  });
}

bool parse_arg_long(const Attribute& arg, std::string_view field_name, std::optional<std::string>& slot) {
  std::optional<TokenStream> args = parenthesised_arguments(arg);
  if (!args) return false;
  return read_meta_list(*args, [&](const MetaItem& item) {
    if (!item.is_ident("long")) return true;
    if (item.form == MetaItem::Form::Path) {
      // A bare `long` takes its name from the field; without a field name the slot is left as it
      // was.
      if (!field_name.empty()) slot = to_kebab_case(field_name);
      return true;
    }
    std::optional<std::string> value = item.string_value();
    // Reached by `long("x")` and by values that are not a single string literal.
    if (!value) return false;
    slot = std::move(value);
    return true;
  });
}

void analyze_rust_interfaces(const std::string& root, const std::vector<cargo::WorkspaceCrate>& crates,
                             const workspace_ignore::WorkspaceIgnore& ignore, InterfaceOutput& output) {
  if (crates.empty()) return;
  // The pipeline's own file list: the same files and crate attribution as the Rust item analysis,
  // so that every Configures target names an id that analysis gives.
  analyze_rust_interfaces(collect_rust_source_files(root, crates, ignore), output);
}

void analyze_rust_interfaces(const std::vector<RustSourceFile>& files, InterfaceOutput& output,
                             file_memo::FileMemo* memo, RustFileScans* scanned) {
  // Slots are matched to files by index alone, so a list of another length is ignored and the
  // files are read and scanned here.
  if (scanned != nullptr && scanned->size() != files.size()) scanned = nullptr;
  // One slot per file on the pool, merged in file order: the output of a scan one file at a time.
  std::vector<RustFileScan> scans(files.size());
  // Each task touches only its own index in `scans` and `scanned`, and the memo is only looked in;
  // changes to the memo wait for the loop below.
  os::parallel_for(files.size(), 0, [&](std::size_t i) {
    if (scanned != nullptr && (*scanned)[i]) {
      scans[i] = std::move(*(*scanned)[i]);
      (*scanned)[i].reset();
      return;
    }
    scans[i] = scan_rust_file(files[i], memo);
  });
  // The collector keeps the first entity of an id, so merging in file order makes the file and
  // line of a shared variable independent of thread timing.
  for (RustFileScan& scan : scans) {
    for (Entity& e : scan.out.entities) output.push_entity(std::move(e));
    for (Relation& r : scan.out.relations) output.push_relation(std::move(r.from), std::move(r.to), r.kind);
    // A key is present only if the scan was made with an enabled memo; slots filled that way
    // therefore need a non-null `memo` in this call too.
    if (!scan.key) continue;
    if (scan.earlier) {
      memo->keep_earlier(*scan.key, *scan.earlier);
    } else {
      memo->keep(*scan.key, std::move(scan.computed));
    }
  }
}

void analyze_rust_interfaces(const std::string& root, InterfaceOutput& output) {
  workspace_ignore::WorkspaceIgnore ignore = cargo::load_ignore_quietly(root);
  analyze_rust_interfaces(root, cargo::discover_workspace_crates(root, ignore), ignore, output);
}

}  // namespace vellix::analyze::interfaces
