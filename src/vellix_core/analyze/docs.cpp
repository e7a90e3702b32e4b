// analyze::docs — what design documents and their sections refer to (first file of the module; see docs.hpp).
#include "vellix_core/analyze/docs.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/os/work_pool.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"

namespace vellix::analyze::docs {
namespace {

bool has_md_extension(std::string_view name) { return name.size() > 3 && name.ends_with(".md"); }

}  // namespace

bool is_documentation_path(std::string_view rel) {
  if (rel == "README.md") return true;
  if (!rel.starts_with("docs/") && !rel.starts_with("design/")) return false;
  if (rel == "docs/adr-index.md" || rel == "docs/feature-index.md") return false;
  const std::size_t slash = rel.rfind('/');
  return has_md_extension(rel.substr(slash + 1));
}

std::vector<std::string> discover_documentation_files(const std::string& root) {
  return discover_documentation_files(root, workspace_ignore::WorkspaceIgnore::load(root, [](std::string_view) {}));
}

std::vector<std::string> discover_documentation_files(const std::string& root,
                                                      const workspace_ignore::WorkspaceIgnore& ignore) {
  std::vector<std::string> files;
  if (os::is_regular_file(os::join_path(root, "README.md")) && !ignore.is_ignored("README.md", false))
    files.emplace_back("README.md");
  for (std::string_view dir : {"docs", "design"}) {
    const std::string base = os::join_path(root, dir);
    if (!os::is_directory(base)) continue;
    os::WalkOptions options;
    options.visit = [&](const os::WalkEntry& entry) {
      std::string rel = std::string(dir) + "/" + text::from_utf8_lossy(entry.rel);
      std::replace(rel.begin(), rel.end(), '\\', '/');
      // A link is never a directory here, so it is never entered.
      if (ignore.is_ignored(rel, entry.kind == os::FileKind::Dir)) return os::WalkAction::Skip;
      // A name that is not UTF-8 would be stored as a path no reader finds again.
      if (!text::is_valid_utf8(entry.name)) return os::WalkAction::Skip;
      if (!is_documentation_path(rel)) return os::WalkAction::Continue;
      if (ignore.is_ignored(rel, false)) return os::WalkAction::Continue;
      files.push_back(std::move(rel));
      return os::WalkAction::Continue;
    };
    (void)os::walk(base, options);
  }
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

std::optional<std::string> read_document_text(const std::string& root, std::string_view rel, std::size_t max_bytes) {
  auto full = os::confine(root, rel);
  if (!full) return std::nullopt;
  auto bytes = os::read_file(*full, max_bytes);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

void for_each_adr_mention(std::string_view text, const std::function<void(std::string_view digits)>& found) {
  static const auto adr_mention = regex::Regex::must_compile(R"((?i)\bADR-([0-9]{4})\b)");
  adr_mention.for_each_captures(text, [&](const regex::Captures& c) {
    // The regex's \b is ASCII-only; the boundaries that count are Unicode ones.
    regex::Match whole = c.whole();
    if (text::is_word_boundary(text, whole.start()) && text::is_word_boundary(text, whole.end())) found(c.str(1));
    return true;
  });
}

bool opens_rust_example(std::string_view line) {
  line = text::trim_start(line);
  if (!line.starts_with("```rust")) return false;
  std::string_view info = line.substr(7);
  while (info.starts_with(',')) info.remove_prefix(1);
  info = text::trim(info);
  for (std::size_t start = 0;;) {
    std::size_t comma = info.find(',', start);
    std::string_view item =
        info.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (item == "ignore" || item == "compile_fail") return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

bool closes_fence(std::string_view line) { return text::trim_start(line).starts_with("```"); }

}  // namespace vellix::analyze::docs

// --- references ----------------------------------------------------------------------------------

namespace vellix::analyze::docs {
namespace {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::Relation;
using graph::model::RelationKind;

std::string_view short_name(std::string_view id) {
  std::size_t sep = id.rfind("::");
  return sep == std::string_view::npos ? id : id.substr(sep + 2);
}

bool is_code_kind(EntityKind k) {
  switch (k) {
    case EntityKind::Trait:
    case EntityKind::Struct:
    case EntityKind::Enum:
    case EntityKind::Function:
    case EntityKind::TypeAlias:
    case EntityKind::Constant:
    case EntityKind::ReExport:
    case EntityKind::TraitImpl:
    case EntityKind::SchemaField: return true;
    default: return false;
  }
}

// Characters that glue a word to its neighbour in a mention.
bool is_mention_glue(char c) { return text::is_ascii_alphanumeric(c) || c == '_' || c == '-'; }
bool is_ident_byte(char c) { return text::is_ascii_alphanumeric(c) || c == '_'; }

// Calls fn(begin, end) for each maximal run in `text` of bytes `in_run` accepts.
template <typename Fn>
void for_each_run(std::string_view text, bool (*in_run)(char), Fn&& fn) {
  for (std::size_t i = 0; i < text.size();) {
    if (!in_run(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && in_run(text[j])) ++j;
    fn(i, j);
    i = j;
  }
}

bool is_distinctive_name(std::string_view name) {
  if (name.size() < 4) return false;
  bool upper = false;
  for (char c : name) {
    if (!is_ident_byte(c)) return false;
    upper |= c >= 'A' && c <= 'Z';
  }
  return upper;
}

struct SectionRange {
  uint64_t line;
  uint64_t end_line;
  const std::string* id;
};

using NameIds = std::vector<std::pair<std::string, std::string>>;

// The names of a list, arranged so that a text's mentions are found in one pass over it. A name
// made of glue characters only is mentioned exactly where it is a maximal run of glue characters,
// so such names are looked up per run; the few others are searched for one by one.
struct MentionTable {
  std::unordered_map<std::string_view, std::vector<std::size_t>> glue_names;  // name -> list positions
  std::vector<std::size_t> other_names;

  explicit MentionTable(const NameIds& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string& name = list[i].first;
      if (name.empty()) continue;
      if (std::all_of(name.begin(), name.end(), is_mention_glue)) {
        glue_names[name].push_back(i);
      } else {
        other_names.push_back(i);
      }
    }
  }

  // The list positions of every name the text mentions, ascending and unique.
  std::vector<std::size_t> mentioned(std::string_view text, const NameIds& list) const {
    std::vector<std::size_t> hits;
    if (!glue_names.empty()) {
      for_each_run(text, is_mention_glue, [&](std::size_t i, std::size_t j) {
        if (auto it = glue_names.find(text.substr(i, j - i)); it != glue_names.end())
          hits.insert(hits.end(), it->second.begin(), it->second.end());
      });
    }
    for (std::size_t i : other_names)
      if (mentions_word(text, list[i].first)) hits.push_back(i);
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    return hits;
  }
};

void add_prefixed_name(const Entity& e, std::string_view prefix, NameIds& out) {
  if (e.id.starts_with(prefix)) out.emplace_back(e.id.substr(prefix.size()), e.id);
}

// One file's text and lines, read and split once however many sections it holds.
struct CachedFile {
  std::optional<std::string> text;
  std::vector<std::string_view> lines;  // views into `text`
};

class FileCache {
 public:
  explicit FileCache(const std::string& root) : root_(root) {}
  const CachedFile& get(const std::string& rel) {
    auto [it, fresh] = files_.try_emplace(rel);
    if (fresh) {
      it->second.text = read_document_text(root_, rel);
      if (it->second.text) it->second.lines = text::lines(*it->second.text);
    }
    return it->second;
  }

 private:
  const std::string& root_;
  std::unordered_map<std::string, CachedFile> files_;  // node-based: views stay valid
};

// A backticked code path: `name` or `a::b::c`.
const regex::Regex& backticked_path() {
  static const auto backticked =
      regex::Regex::must_compile(R"(`([A-Za-z_][A-Za-z0-9_]*(?:::[A-Za-z_][A-Za-z0-9_]*)*)`)");
  return backticked;
}

// Every word a code lookup of the scan can ask about in `text`: each backticked path and each
// maximal run of identifier bytes. The tables of code ids and short names need hold only these,
// which in a large workspace are a few of its many ids.
void add_lookup_words(std::string_view text, std::unordered_set<std::string>& words) {
  backticked_path().for_each_captures(text, [&](const regex::Captures& c) {
    words.emplace(c.str(1));
    return true;
  });
  for_each_run(text, is_ident_byte, [&](std::size_t i, std::size_t j) { words.emplace(text.substr(i, j - i)); });
}

struct Scanner {
  const std::string& root;
  const std::vector<Entity>& entities;
  std::unordered_map<std::string_view, const std::string*> code_ids;  // into `entities`, which outlives it
  std::unordered_map<std::string, std::string> short_names;
  std::unordered_map<std::string, std::string> distinctive;  // the short names worth finding in prose
  std::map<std::pair<std::string, std::string>, std::string> anchors;
  NameIds endpoints, features, contracts, clauses;
  std::optional<MentionTable> endpoint_table, feature_table, contract_table;  // views of the three lists
  NameIds adrs;                                                               // key, DesignDoc id
  std::unordered_map<std::string, std::vector<SectionRange>> sections;
  std::unordered_map<std::string, std::string> documents;

  // The relations of one scanned entity in the order first found, each once: entities are
  // scanned apart, and their lists joined in entity order give what one scan after another does.
  struct Found {
    EmittedSet emitted;
    std::vector<Relation> out;
    void push(const std::string& from, const std::string& to, RelationKind kind) {
      push_reference(from, to, kind, emitted, out);
    }
  };

  // `words`: every word the texts to be scanned hold (add_lookup_words); the code tables keep
  // only those, so that each lookup of a scan finds what it would find in the whole tables.
  Scanner(const std::string& r, const std::vector<Entity>& es, const std::unordered_set<std::string>& words)
      : root(r), entities(es) {
    std::unordered_set<std::string_view> word_views(words.begin(), words.end());
    // The short names on one worker, every other table in one pass over the entities on another:
    // each table is filled in entity order as before.
    os::parallel_for(2, 2, [&](std::size_t task) {
      if (task == 0) {
        short_names = unique_short_names(entities, &word_views);
        for (const auto& [name, id] : short_names)
          if (is_distinctive_name(name)) distinctive.emplace(name, id);
        return;
      }
      static const auto adr_number = regex::Regex::must_compile("(?i)([0-9]{4})");
      for (const Entity& e : entities) {
        if (is_code_kind(e.kind) && word_views.contains(e.id)) code_ids.try_emplace(e.id, &e.id);
        if (e.kind == EntityKind::DocSection) {
          std::string_view title = e.description;
          if (std::size_t at = title.rfind(" > "); at != std::string_view::npos) title = title.substr(at + 3);
          if (!title.empty()) {
            std::string slug = heading_anchor_slug(title);
            if (!slug.empty()) anchors.try_emplace({e.file_path, std::move(slug)}, e.id);
          }
          sections[e.file_path].push_back({e.line, e.end_line.value_or(e.line), &e.id});
        }
        add_prefixed_name(e, "endpoint::", endpoints);
        add_prefixed_name(e, "feature::", features);
        for (auto& pair : contract_keys(e)) contracts.push_back(std::move(pair));
        add_prefixed_name(e, "pellanql::", clauses);
        if (e.kind == EntityKind::DesignDoc) {
          // A later document of the same path replaces an earlier one, as in design_doc_index.
          documents[e.file_path] = e.id;
          if (e.file_path.find("/adr/") == std::string::npos && e.file_path.find("/adrs/") == std::string::npos)
            continue;
          if (auto c = adr_number.captures(os::file_name(e.file_path)))
            adrs.emplace_back("ADR-" + std::string(c->str(1)), e.id);
        }
      }
    });
    endpoint_table.emplace(endpoints);
    feature_table.emplace(features);
    contract_table.emplace(contracts);
  }

  // Each mentioned name of the list, in list order: first every describes relation, then every
  // relation of the second kind.
  void mention_passes(const std::string& from, std::string_view text, const NameIds& list, const MentionTable& table,
                      RelationKind second, Found& found) const {
    const std::vector<std::size_t> mentioned = table.mentioned(text, list);
    for (std::size_t i : mentioned) found.push(from, list[i].second, RelationKind::DocumentDescribes);
    for (std::size_t i : mentioned) found.push(from, list[i].second, second);
  }

  void scan(const Entity& e, std::string_view text, uint64_t first_line, Found& found) const {
    const std::string& from = e.id;
    auto push = [&found](const std::string& a, const std::string& b, RelationKind kind) { found.push(a, b, kind); };
    const regex::Regex& backticked = backticked_path();
    static const auto anchor_link = regex::Regex::must_compile(R"(\[[^\]]+\]\(([^)\s]*#[^)]+)\))");
    static const auto doc_link = regex::Regex::must_compile(R"(\[[^\]]+\]\(([^)\s#]+\.md)(?:#[^)]+)?\))");

    backticked.for_each_captures(text, [&](const regex::Captures& c) {
      std::string path(c.str(1));
      const std::string* target = nullptr;
      if (auto it = code_ids.find(path); it != code_ids.end())
        target = it->second;
      else if (auto s = short_names.find(path); s != short_names.end())
        target = &s->second;
      if (target) {
        push(from, *target, RelationKind::DocumentDescribes);
        push(from, *target, RelationKind::DocumentDescribesCode);
      }
      return true;
    });

    // A mention of an identifier-only name is exactly a maximal identifier run with no "-" on
    // either side, so one pass over the runs finds every distinctive name the text mentions.
    for_each_run(text, is_ident_byte, [&](std::size_t i, std::size_t j) {
      const bool glued = (i > 0 && text[i - 1] == '-') || (j < text.size() && text[j] == '-');
      if (glued) return;
      if (auto it = distinctive.find(std::string(text.substr(i, j - i))); it != distinctive.end()) {
        push(from, it->second, RelationKind::DocumentDescribes);
        push(from, it->second, RelationKind::DocumentDescribesCode);
      }
    });

    anchor_link.for_each_captures(text, [&](const regex::Captures& c) {
      std::string_view target = text::trim(c.str(1));
      std::size_t hash = target.find('#');
      auto path = resolve_doc_link(e.file_path, target.substr(0, hash));
      if (!path) return true;
      auto it = anchors.find({*path, heading_anchor_slug(target.substr(hash + 1))});
      if (it != anchors.end()) {
        push(from, it->second, RelationKind::DocumentDescribes);
        push(from, it->second, RelationKind::DocumentReferencesDocument);
      }
      return true;
    });

    mention_passes(from, text, endpoints, *endpoint_table, RelationKind::DocumentCitesContract, found);
    mention_passes(from, text, features, *feature_table, RelationKind::DocumentDescribesFeature, found);
    mention_passes(from, text, contracts, *contract_table, RelationKind::DocumentCitesContract, found);

    for (const auto& [name, id] : clauses)
      if (text.find("# " + name) != std::string_view::npos || text.find("`" + name + "`") != std::string_view::npos)
        push(from, id, RelationKind::DocumentsClause);

    for_each_adr_mention(text, [&](std::string_view digits) {
      std::string key = "ADR-" + std::string(digits);
      for (const auto& [k, id] : adrs)
        if (k == key && id != from) push(from, id, RelationKind::DocumentReferencesAdr);
    });

    doc_link.for_each_captures(text, [&](const regex::Captures& c) {
      auto path = resolve_doc_link(e.file_path, text::trim(c.str(1)));
      if (!path) return true;
      if (auto it = documents.find(*path); it != documents.end() && it->second != from)
        push(from, it->second, RelationKind::DocumentReferencesDocument);
      return true;
    });

    rust_examples(e, text, first_line, found);
  }

  void rust_examples(const Entity& e, std::string_view text, uint64_t first_line, Found& found) const {
    // Line of the opening fence of the example being read; 0 while outside one (lines count from 1).
    uint64_t open = 0;
    uint64_t number = first_line;
    for (std::string_view raw : text::lines(text)) {
      const uint64_t line_no = number++;
      if (open == 0) {
        if (opens_rust_example(raw)) open = line_no;
        continue;
      }
      if (!closes_fence(raw)) continue;
      const SectionRange* best = nullptr;
      if (auto it = sections.find(e.file_path); it != sections.end())
        for (const SectionRange& r : it->second)
          if (r.line <= open && open <= r.end_line && (!best || r.end_line - r.line < best->end_line - best->line))
            best = &r;
      if (best && *best->id != e.id) found.push(e.id, *best->id, RelationKind::DocumentContainsExample);
      open = 0;
    }
  }
};

}  // namespace

std::string heading_anchor_slug(std::string_view title) {
  std::string_view t = text::trim(title);
  while (t.starts_with('#')) t.remove_prefix(1);
  std::string lower = text::to_lower(t);
  std::string out;
  text::Utf8Iterator it(lower);
  text::Decoded d;
  while (it.next(d)) {
    if (d.cp < 0x80 && text::is_ascii_alphanumeric(static_cast<char>(d.cp))) {
      out += static_cast<char>(d.cp);
    } else if (d.cp == '-' || text::is_whitespace(d.cp)) {
      if (!out.empty() && out.back() != '-') out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::optional<std::string> resolve_doc_link(std::string_view doc_path, std::string_view target) {
  target = text::trim(target);
  if (target.empty()) return std::string(doc_path);
  if (target.size() >= 7 &&
      (target.starts_with("http://") || target.starts_with("https://") || target.starts_with("mailto:")))
    return std::nullopt;
  std::string joined;
  std::size_t slash = doc_path.rfind('/');
  if (slash == std::string_view::npos || slash == 0 || target.starts_with('/'))
    joined = std::string(target);
  else
    joined = std::string(doc_path.substr(0, slash)) + "/" + std::string(target);
  // Only a lookup key comes out of this: nothing is read through the path, and ".." can never
  // climb above the workspace root.
  std::vector<std::string_view> kept;
  std::string_view rest = joined;
  while (!rest.empty()) {
    std::size_t sep = rest.find_first_of("/\\");
    std::string_view comp = rest.substr(0, sep);
    rest = sep == std::string_view::npos ? std::string_view{} : rest.substr(sep + 1);
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(comp);
  }
  std::string out;
  for (std::string_view c : kept) {
    if (!out.empty()) out += '/';
    out += text::from_utf8_lossy(c);
  }
  return out;
}

bool mentions_word(std::string_view text, std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + name.size())) {
    bool before = at == 0 || !is_mention_glue(text[at - 1]);
    std::size_t end = at + name.size();
    bool after = end == text.size() || !is_mention_glue(text[end]);
    if (before && after) return true;
  }
  return false;
}

std::unordered_map<std::string, std::string> unique_short_names(const std::vector<Entity>& entities) {
  return unique_short_names(entities, nullptr);
}

std::unordered_map<std::string, std::string> unique_short_names(const std::vector<Entity>& entities,
                                                                const std::unordered_set<std::string_view>* names) {
  // Views into the entities while the names are sorted out; only the unique ones are copied.
  std::unordered_map<std::string_view, std::string_view> unique_views;
  std::unordered_set<std::string_view> shared;
  std::unordered_set<std::string_view> seen_ids;
  if (!names) seen_ids.reserve(entities.size());
  for (const Entity& e : entities) {
    if (!is_code_kind(e.kind)) continue;
    const std::string_view name = short_name(e.id);
    // Whether a name is unique depends only on the entities that have it: leaving out the others
    // leaves its answer as it is.
    if (names && !names->contains(name)) continue;
    if (!seen_ids.insert(e.id).second) continue;
    if (shared.contains(name)) continue;
    auto [it, fresh] = unique_views.try_emplace(name, e.id);
    if (!fresh && it->second != e.id) {
      unique_views.erase(it);
      shared.insert(name);
    }
  }
  std::unordered_map<std::string, std::string> unique;
  unique.reserve(unique_views.size());
  for (const auto& [name, id] : unique_views) unique.emplace(name, id);
  return unique;
}

std::unordered_map<std::string, std::string> design_doc_index(const std::vector<Entity>& entities) {
  std::unordered_map<std::string, std::string> index;
  for (const Entity& e : entities)
    if (e.kind == EntityKind::DesignDoc) index[e.file_path] = e.id;
  return index;
}

std::vector<std::pair<std::string, std::string>> contract_keys(const Entity& entity) {
  std::vector<std::pair<std::string, std::string>> out;
  switch (entity.kind) {
    case EntityKind::FrontendSurface:
    case EntityKind::ConfigKey: out.emplace_back(short_name(entity.id), entity.id); break;
    case EntityKind::CliCommand: {
      std::string_view d = entity.description;
      if (std::size_t a = d.find('`'); a != std::string_view::npos) {
        std::size_t b = d.find('`', a + 1);
        out.emplace_back(d.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1), entity.id);
      }
      out.emplace_back(short_name(entity.id), entity.id);
      break;
    }
    case EntityKind::EnvVar:
      if (entity.id.starts_with("env::")) out.emplace_back(entity.id.substr(5), entity.id);
      break;
    default: break;
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void push_reference(const std::string& from, const std::string& to, RelationKind kind, EmittedSet& emitted,
                    std::vector<Relation>& out) {
  if (from == to) return;
  if (!emitted.emplace(from, to, kind).second) return;
  out.push_back({from, to, kind});
}

std::vector<Relation> analyze_doc_references(const std::string& root, const std::vector<Entity>& entities) {
  bool any = std::any_of(entities.begin(), entities.end(), [](const Entity& e) {
    return e.kind == EntityKind::DesignDoc || e.kind == EntityKind::DocSection;
  });
  if (!any) return {};
  // The texts first, so that the tables are built for the words they hold; then the scans in
  // entity order.
  struct Scanned {
    const Entity* entity;
    std::string section;  // a section's lines; empty for a whole document, scanned from the file
    const std::string* text;
    uint64_t first_line;
  };
  FileCache files(root);
  std::vector<Scanned> scans;
  std::unordered_set<std::string> words;
  for (const Entity& e : entities) {
    if (e.kind != EntityKind::DesignDoc && e.kind != EntityKind::DocSection) continue;
    const CachedFile& file = files.get(e.file_path);
    if (!file.text) continue;
    if (e.kind == EntityKind::DesignDoc) {
      scans.push_back({&e, {}, &*file.text, 1});
      add_lookup_words(*file.text, words);
      continue;
    }
    const uint64_t first = std::max<uint64_t>(1, e.line);
    uint64_t last = e.end_line && *e.end_line >= first ? *e.end_line : first;
    const std::vector<std::string_view>& lines = file.lines;
    std::string section;
    for (uint64_t n = first; n <= last && n <= lines.size(); ++n) {
      if (n > first) section += '\n';
      section += lines[n - 1];
    }
    add_lookup_words(section, words);
    scans.push_back({&e, std::move(section), nullptr, first});
  }
  const Scanner scanner(root, entities, words);
  std::vector<Scanner::Found> found(scans.size());
  os::parallel_for(scans.size(), 0, [&](std::size_t i) {
    const Scanned& s = scans[i];
    scanner.scan(*s.entity, s.text ? *s.text : s.section, s.first_line, found[i]);
    found[i].emitted.clear();
  });
  EmittedSet emitted;
  std::vector<Relation> out;
  for (Scanner::Found& f : found)
    for (Relation& r : f.out) push_reference(r.from, r.to, r.kind, emitted, out);
  return out;
}

}  // namespace vellix::analyze::docs
