/*
 * Builds a graph entity for each query-language clause that has a page or a handler, and links it
 * to both. The clause list comes first: the fixed table, then the clauses that page titles add,
 * where the first page to name a clause keeps it. The entities passed in are then narrowed once to
 * query-language code, and each clause's candidate names are compared with that smaller set. Both
 * public analysis calls run the same two steps and differ only in where the ignore rules come
 * from.
 */
#include "vellix_core/analyze/querylang_docs.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/os/work_pool.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"

namespace vellix::analyze::querylang_docs {
namespace {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::RelationKind;

// Documentation pages are small; anything bigger is not one.
constexpr std::size_t kMaxPageBytes = 16u << 20;

// Whether `haystack` with its ASCII letters lowered holds one of the lower-case, non-empty
// `needles`. Asked of every entity's id and path: one pass compares in place, with no lowered copy.
bool contains_any_folded(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  for (std::size_t i = 0; i < haystack.size(); ++i) {
    const char c = text::ascii_lower(haystack[i]);
    for (std::string_view n : needles) {
      // The size test must come before the inner loop, which reads haystack[i + k] without a bound
      // of its own. Since i is below the haystack's size, the subtraction can't wrap.
      if (n[0] != c || n.size() > haystack.size() - i) continue;
      std::size_t k = 1;
      while (k < n.size() && text::ascii_lower(haystack[i + k]) == n[k]) ++k;
      if (k == n.size()) return true;
    }
  }
  return false;
}

// Titles naming clauses hold only upper-case keywords, digits, white space and "/".
bool is_clause_title(std::string_view title) {
  if (title.empty()) return false;
  for (char c : title)
    if (!((c >= 'A' && c <= 'Z') || text::is_ascii_digit(c) || text::is_ascii_whitespace(c) || c == '/')) return false;
  return true;
}

// Takes the first line that begins with "# ", wherever it stands; "## " does not match, as its
// second byte is no space. The title may come out empty, which is_clause_title turns down.
std::optional<std::string> page_title(std::string_view page) {
  for (std::string_view line : text::lines(page))
    if (line.starts_with("# ")) return std::string(text::trim(line.substr(2)));
  return std::nullopt;
}

std::string join_words(const std::vector<std::string_view>& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace

std::string clause_snake_form(std::string_view clause) {
  std::string out = text::to_lower(clause);
  for (char& c : out)
    if (c == ' ') c = '_';
  return out;
}

std::string clause_type_base(std::string_view clause) {
  std::string out;
  for (std::string_view word : text::split_whitespace(clause)) {
    // Cuts after the first code point rather than the first byte, so a multi-byte letter is not
    // split. "DETACH DELETE" becomes "Detach" + "Delete".
    std::size_t first = text::decode_utf8(word, 0).len;
    out += text::to_upper(word.substr(0, first));
    out += text::to_lower(word.substr(first));
  }
  return out;
}

ClauseHandlerNames clause_handler_names(std::string_view clause) {
  std::string base = clause_type_base(clause);
  return {"parse_" + clause_snake_form(clause),
          {base, base + "Statement", base + "Stmt", base + "Command", base + "Cmd", base + "Clause"},
          base};
}

// Splits on " / " with its spaces, so a bare slash stays inside a part. When the last part has
// several words, those after its first are shared by all parts: "ALTER / DROP LABEL" gives the
// parts "ALTER" and "DROP LABEL", the suffix "LABEL", and so "ALTER LABEL" and "DROP LABEL". With
// a one-word last part, the parts are returned unchanged.
std::vector<std::string> expand_clause_title(std::string_view title) {
  std::vector<std::string_view> parts;
  for (std::size_t at; (at = title.find(" / ")) != std::string_view::npos;) {
    parts.push_back(title.substr(0, at));
    title.remove_prefix(at + 3);
  }
  parts.push_back(title);
  if (parts.size() == 1) return {std::string(parts[0])};
  std::vector<std::string_view> last_words = text::split_whitespace(parts.back());
  std::vector<std::string> out;
  if (last_words.size() > 1) {
    std::string suffix = join_words(last_words, 1);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) out.push_back(std::string(parts[i]) + " " + suffix);
    out.push_back(std::string(last_words[0]) + " " + suffix);
  } else {
    for (std::string_view p : parts) out.emplace_back(p);
  }
  return out;
}

bool is_query_language_entity(const Entity& entity) {
  return contains_any_folded(entity.id, {"pellanql", "pellan_ql", "qdb_query"}) ||
         contains_any_folded(entity.file_path, {"pellan-ql", "pellanql", "qdb-query"});
}

// Compares only the last "::" segment of the id; an id without "::" is compared whole. Types and
// variants must match exactly, functions by prefix.
bool matches_clause_handler(const ClauseHandlerNames& names, const Entity& entity) {
  std::string_view id = entity.id;
  std::size_t sep = id.rfind("::");
  std::string_view name = sep == std::string_view::npos ? id : id.substr(sep + 2);
  switch (entity.kind) {
    case EntityKind::Struct:
    case EntityKind::Enum:
      for (const std::string& t : names.type_names)
        if (name == t) return true;
      return false;
    case EntityKind::EnumVariant: return name == names.variant_name;
    // `parse_create_label` starts with both "parse_create" and "parse_create_label", so one
    // function can handle several clauses.
    case EntityKind::Function: return name.starts_with(names.parser_prefix);
    default: return false;
  }
}

namespace {

// The clause list. Without `given` rules the workspace's are loaded, and only when the page
// directory exists.
std::vector<std::pair<std::string, std::string>> list_clauses(const std::string& root,
                                                              const workspace_ignore::WorkspaceIgnore* given) {
  std::vector<std::pair<std::string, std::string>> clauses;
  std::set<std::string, std::less<>> known;
  for (auto [clause, page] : CLAUSE_DOC_PAGES) {
    clauses.emplace_back(clause, page);
    known.emplace(clause);
  }
  auto listing = os::list_dir(os::join_path(root, kClausePageDir));
  if (!listing) return clauses;
  // Declared outside the conditional so that rules loaded here live as long as the reference to
  // them, through the whole loop.
  std::optional<workspace_ignore::WorkspaceIgnore> loaded;
  const workspace_ignore::WorkspaceIgnore& ignore =
      given ? *given : loaded.emplace(workspace_ignore::WorkspaceIgnore::load(root, [](std::string_view) {}));
  for (const os::DirEntry& entry : *listing) {  // sorted by name bytes: a stable winner
    const std::string& name = entry.name;
    if (!text::is_valid_utf8(name) || name == "README.md" || name.size() <= 3 || !name.ends_with(".md")) continue;
    std::string page_path = std::string(kClausePageDir) + "/" + name;
    if (ignore.is_ignored(page_path, false)) continue;
    // Only regular files are read, and never through a link that leads out of the workspace.
    auto full = os::confine(root, page_path);
    if (!full) continue;
    auto bytes = os::read_file(*full, kMaxPageBytes);
    if (!bytes || !text::is_valid_utf8(*bytes)) continue;
    std::optional<std::string> title = page_title(*bytes);
    if (!title || !is_clause_title(*title)) continue;
    for (std::string& clause : expand_clause_title(*title)) {
      // Table clauses are already in `known`, so a page can't replace their entry. The set stores
      // a copy, which leaves `clause` intact for the move below.
      if (!known.insert(clause).second) continue;
      clauses.emplace_back(std::move(clause), page_path);
    }
  }
  return clauses;
}

WorkspaceAnalysis clause_docs(const std::string& root, const std::vector<Entity>& entities,
                              const std::vector<std::pair<std::string, std::string>>& clause_pages) {
  WorkspaceAnalysis out;
  // The handler candidates do not depend on the clause; filter them once, in blocks on the pool,
  // then gather them in entity order.
  constexpr std::size_t kBlock = 8192;
  // One char per entity, not vector<bool>: its packed bits would make blocks that write
  // neighbouring entries race.
  std::vector<char> is_query_code(entities.size());
  // Rounds the block count up: 10000 entities give 18191 / 8192 = 2 blocks, the second covering
  // 8192 to 9999, and no entities give none.
  os::parallel_for((entities.size() + kBlock - 1) / kBlock, 0, [&](std::size_t block) {
    const std::size_t end = std::min(entities.size(), (block + 1) * kBlock);
    for (std::size_t i = block * kBlock; i < end; ++i) is_query_code[i] = is_query_language_entity(entities[i]);
  });
  std::vector<const Entity*> query_code;
  for (std::size_t i = 0; i < entities.size(); ++i)
    if (is_query_code[i]) query_code.push_back(&entities[i]);

  for (const auto& [clause, page] : clause_pages) {
    // Table pages are fixed names that the workspace may lack, so existence is checked here.
    bool page_exists = os::stat(os::join_path(root, page), /*follow_symlinks=*/true).ok();
    const std::string id = "pellanql::" + clause;
    const ClauseHandlerNames names = clause_handler_names(clause);
    std::vector<const Entity*> handlers;
    for (const Entity* e : query_code)
      if (matches_clause_handler(names, *e)) handlers.push_back(e);
    // Past this check a missing page implies at least one handler, which is what makes
    // handlers.front() below valid.
    if (!page_exists && handlers.empty()) continue;

    Entity entity;
    entity.id = id;
    entity.kind = EntityKind::PellanQLClause;
    entity.file_path = page_exists ? page : handlers.front()->file_path;
    entity.description = "PellanQL " + clause + " clause";
    out.entities.push_back(std::move(entity));
    // Only the id of the page is formed here; no entity is added for it.
    if (page_exists) out.relations.push_back({"doc::" + page, id, RelationKind::DocumentsClause});
    for (const Entity* h : handlers) out.relations.push_back({h->id, id, RelationKind::HandlesClause});
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> clause_list(const std::string& root) {
  return list_clauses(root, nullptr);
}

WorkspaceAnalysis analyze_clause_docs(const std::string& root, const std::vector<Entity>& entities) {
  return clause_docs(root, entities, clause_list(root));
}

WorkspaceAnalysis analyze_clause_docs(const std::string& root, const std::vector<Entity>& entities,
                                      const workspace_ignore::WorkspaceIgnore& ignore) {
  return clause_docs(root, entities, list_clauses(root, &ignore));
}

}  // namespace vellix::analyze::querylang_docs
