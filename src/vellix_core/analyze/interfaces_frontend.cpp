// analyze::interfaces — the driver, frontend exports, document mentions (second of three files; see interfaces.hpp).
// The interface analyzer's driver: the frontend export scan, the Rust scan, and the pass that links
// design documents to the command-line, environment and configuration entities they mention.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <unordered_map>

#include "base/os/fs.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/interfaces.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"

namespace vellix::analyze::interfaces {

using graph::model::EntityKind;
using graph::model::Visibility;

namespace {

constexpr std::array<std::string_view, 4> kSkippedFragments = {"/node_modules/", "/dist/", "/coverage/",
                                                               "/screenshots/"};

bool has_skipped_fragment(std::string_view path) {
  return std::any_of(kSkippedFragments.begin(), kSkippedFragments.end(),
                     [&](std::string_view f) { return path.find(f) != std::string_view::npos; });
}

// The text after the last "." of a file name; nothing for names without one or dot-files (".ts").
std::string_view extension_of(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool is_frontend_extension(std::string_view ext) { return ext == "ts" || ext == "tsx" || ext == "js" || ext == "jsx"; }

std::string slashed(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Reads a workspace text file: regular files only (a FIFO must not block the scan), bounded, UTF-8.
std::optional<std::string> read_text(const std::string& path) {
  auto bytes = os::read_file(path, kMaxInterfaceFileBytes);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// Walks `dir` (sorted, no links followed, unlistable directories skipped) and hands every regular
// file to `f`. Directories whose path holds a skipped fragment are pruned when `prune_fragments`.
template <typename F>
void walk_files(const std::string& dir, bool prune_fragments, F&& f) {
  os::WalkOptions options;
  options.visit = [&](const os::WalkEntry& entry) {
    // Like every walk of a rebuild: a name that is not UTF-8 is left out, with its tree.
    if (!text::is_valid_utf8(entry.name)) return os::WalkAction::Skip;
    if (entry.kind == os::FileKind::Dir) {
      if (prune_fragments && has_skipped_fragment(slashed(entry.path) + "/")) return os::WalkAction::Skip;
      return os::WalkAction::Continue;
    }
    if (entry.kind == os::FileKind::File) f(entry);
    return os::WalkAction::Continue;
  };
  (void)os::walk(dir, options);
}

// `root` joined with `parts`, when every step is a directory and none is a symbolic link: a link
// could lead the scan out of the workspace, and walks follow none.
std::optional<std::string> real_directory_below(const std::string& root,
                                                std::initializer_list<std::string_view> parts) {
  std::string path = root;
  for (std::string_view part : parts) {
    path += '/';
    path += part;
    if (!os::is_directory(path, false)) return std::nullopt;
  }
  return path;
}

std::string surface_module(std::string_view rel) {
  std::string_view m = rel;
  for (std::string_view suffix : {".tsx", ".ts", ".jsx", ".js"})
    while (m.ends_with(suffix)) m.remove_suffix(suffix.size());
  std::string out;
  for (char c : m) {
    if (c == '.' || c == '-' || c == '/')
      out += "::";
    else
      out += c;
  }
  return out;
}

const std::array<regex::Regex, 4>& declaration_patterns() {
  static const std::array<regex::Regex, 4> patterns = {
      regex::Regex::must_compile(R"((?m)^\s*export\s+(?:async\s+)?function\s+([A-Za-z_][A-Za-z0-9_]*))"),
      regex::Regex::must_compile(R"((?m)^\s*export\s+const\s+([A-Za-z_][A-Za-z0-9_]*)\s*=)"),
      regex::Regex::must_compile(R"((?m)^\s*function\s+([A-Z][A-Za-z0-9_]*))"),
      regex::Regex::must_compile(R"((?m)^\s*const\s+([A-Z][A-Za-z0-9_]*)\s*=)"),
  };
  return patterns;
}

void scan_frontend_file(const std::string& rel, std::string_view text, const EndpointMap& endpoints,
                        InterfaceOutput& out) {
  Entity file;
  file.id = "file::" + rel;
  file.kind = EntityKind::File;
  file.file_path = rel;
  file.line = 1;
  file.end_line = cargo::line_count_at_least_one(text);
  file.visibility = Visibility::Public;
  std::string file_id = file.id;
  out.push_entity(std::move(file));

  std::string module = surface_module(rel);
  std::unordered_set<std::string> taken;
  std::vector<Entity> surfaces;
  for (const regex::Regex& re : declaration_patterns()) {
    for_each_match_line(re, text, [&](const regex::Captures& caps, uint64_t line) {
      std::string name(caps.str(1));
      if (!taken.insert(name).second) return;
      Entity s;
      s.id = "pellan_explorer::frontend::" + module + "::" + name;
      s.kind = EntityKind::FrontendSurface;
      s.file_path = rel;
      s.line = line;
      s.end_line = line;
      s.description = "Frontend surface `" + name + "`";
      s.visibility = Visibility::Public;
      surfaces.push_back(std::move(s));
    });
  }
  std::stable_sort(surfaces.begin(), surfaces.end(),
                   [](const Entity& a, const Entity& b) { return a.line != b.line ? a.line < b.line : a.id < b.id; });
  std::vector<std::pair<uint64_t, std::string>> lines;  // (line, id) in sorted order
  lines.reserve(surfaces.size());
  for (Entity& s : surfaces) {
    lines.emplace_back(s.line, s.id);
    out.push_relation(file_id, s.id, RelationKind::FileDefines);
    out.push_entity(std::move(s));
  }

  for (const ApiCall& call : frontend_api_calls(text, endpoints)) {
    auto after = std::upper_bound(lines.begin(), lines.end(), call.line,
                                  [](uint64_t l, const std::pair<uint64_t, std::string>& s) { return l < s.first; });
    const std::string& source = after == lines.begin() ? file_id : std::prev(after)->second;
    out.push_relation(source, call.endpoint_id, RelationKind::CallsEndpoint);
  }
}

// Aho–Corasick over bytes: every needle found in a text in one pass, however many needles there are.
class NeedleMatcher {
 public:
  explicit NeedleMatcher(const std::vector<std::string>& needles) {
    nodes_.emplace_back();
    for (size_t i = 0; i < needles.size(); ++i) {
      uint32_t at = 0;
      for (unsigned char c : needles[i]) {
        auto it = nodes_[at].next.find(c);
        if (it == nodes_[at].next.end()) {
          nodes_.emplace_back();
          it = nodes_[at].next.emplace(c, static_cast<uint32_t>(nodes_.size() - 1)).first;
        }
        at = it->second;
      }
      nodes_[at].needles.push_back(i);
    }
    // Breadth-first: failure links and the link to the nearest suffix node that ends a needle.
    std::vector<uint32_t> queue;
    for (const auto& [c, child] : nodes_[0].next) queue.push_back(child);
    for (size_t qi = 0; qi < queue.size(); ++qi) {
      uint32_t n = queue[qi];
      for (const auto& [c, child] : nodes_[n].next) {
        uint32_t f = nodes_[n].fail;
        while (f != 0 && !nodes_[f].next.count(c)) f = nodes_[f].fail;
        auto it = nodes_[f].next.find(c);
        uint32_t target = (it != nodes_[f].next.end() && it->second != child) ? it->second : 0;
        nodes_[child].fail = target;
        nodes_[child].output = nodes_[target].needles.empty() ? nodes_[target].output : target;
        queue.push_back(child);
      }
    }
  }

  // Calls f(needle index) once for each needle that occurs in `text`. `stamps` is scratch space the
  // caller keeps across texts (so nothing is cleared per text); `stamp` must differ for each text.
  template <typename F>
  void for_each_found(std::string_view text, std::vector<uint32_t>& stamps, uint32_t stamp, F&& f) const {
    stamps.resize(nodes_.size(), 0);
    uint32_t at = 0;
    for (unsigned char c : text) {
      while (at != 0 && !nodes_[at].next.count(c)) at = nodes_[at].fail;
      auto it = nodes_[at].next.find(c);
      at = it == nodes_[at].next.end() ? 0 : it->second;
      // Each node's needles are reported once per text; a reported node's suffix chain was too.
      for (uint32_t n = nodes_[at].needles.empty() ? nodes_[at].output : at; n != 0 && stamps[n] != stamp;
           n = nodes_[n].output) {
        stamps[n] = stamp;
        for (size_t i : nodes_[n].needles) f(i);
      }
    }
  }

 private:
  struct Node {
    std::unordered_map<unsigned char, uint32_t> next;
    uint32_t fail = 0;
    uint32_t output = 0;  // nearest proper suffix node that ends a needle (0: none)
    std::vector<size_t> needles;
  };
  std::vector<Node> nodes_;
};

// The text a design document must contain to mention the entity; nothing for other kinds.
std::optional<std::string> mention_needle(const Entity& e) {
  switch (e.kind) {
    case EntityKind::EnvVar: {
      if (!e.id.starts_with("env::") || e.id.size() == 5) return std::nullopt;
      return e.id.substr(5);
    }
    case EntityKind::CliCommand: {
      size_t first = e.description.find('`');
      if (first == std::string::npos) return std::nullopt;
      size_t second = e.description.find('`', first + 1);
      std::string needle =
          e.description.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
      if (needle.empty()) return std::nullopt;
      return needle;
    }
    case EntityKind::ConfigKey: {
      size_t sep = e.id.rfind("::");
      std::string last = sep == std::string::npos ? e.id : e.id.substr(sep + 2);
      if (last.empty()) return std::nullopt;
      return last;
    }
    default: return std::nullopt;
  }
}

void link_document_mentions(const std::string& root, const std::unordered_set<std::string>& design_docs,
                            const workspace_ignore::WorkspaceIgnore& ignore, InterfaceOutput& out) {
  // Needles of the entities as they stand now; one needle may stand for several entities.
  std::vector<std::string> needles;
  std::unordered_map<std::string, size_t> needle_index;
  std::vector<std::vector<size_t>> entities_of_needle;
  std::vector<std::string> entity_ids;
  for (const Entity& e : out.entities) {
    std::optional<std::string> needle = mention_needle(e);
    if (!needle) continue;
    auto [it, fresh] = needle_index.emplace(*needle, needles.size());
    if (fresh) {
      needles.push_back(*needle);
      entities_of_needle.emplace_back();
    }
    entities_of_needle[it->second].push_back(entity_ids.size());
    entity_ids.push_back(e.id);
  }
  if (entity_ids.empty()) return;
  NeedleMatcher matcher(needles);
  std::unordered_set<std::string> linked;  // "doc id\0entity id"
  std::vector<uint32_t> stamps;
  uint32_t stamp = 0;
  std::vector<size_t> found;

  for (std::string_view dir_name : {"docs", "design"}) {
    std::optional<std::string> dir = real_directory_below(root, {dir_name});
    if (!dir) continue;
    walk_files(*dir, false, [&](const os::WalkEntry& entry) {
      if (extension_of(entry.name) != "md") return;
      std::string rel = relative_path(root, entry.path);
      if (ignore.is_ignored(rel, false)) return;
      std::string doc_id = "doc::" + rel;
      if (!design_docs.count(doc_id)) return;
      std::optional<std::string> doc = read_text(entry.path);
      if (!doc) return;
      found.clear();
      matcher.for_each_found(*doc, stamps, ++stamp, [&](size_t needle) {
        found.insert(found.end(), entities_of_needle[needle].begin(), entities_of_needle[needle].end());
      });
      std::sort(found.begin(), found.end());  // collector order
      for (size_t e : found) {
        if (!linked.insert(doc_id + '\0' + entity_ids[e]).second) continue;
        out.relations.push_back({doc_id, entity_ids[e], RelationKind::DocumentDescribes});
      }
    });
  }
}

}  // namespace

InterfaceAnalysis analyze_interfaces(const std::string& root, const std::vector<Entity>& entities) {
  workspace_ignore::WorkspaceIgnore ignore = cargo::load_ignore_quietly(root);
  std::vector<RustSourceFile> rust_files =
      collect_rust_source_files(root, cargo::discover_workspace_crates(root, ignore), ignore);
  return analyze_interfaces(root, entities, ignore, rust_files);
}

InterfaceAnalysis analyze_interfaces(const std::string& root, const std::vector<Entity>& entities,
                                     const workspace_ignore::WorkspaceIgnore& ignore,
                                     const std::vector<RustSourceFile>& rust_files, file_memo::FileMemo* memo,
                                     RustFileScans* scanned) {
  EndpointMap endpoints = endpoint_map_of(entities);
  std::unordered_set<std::string> design_docs;
  for (const Entity& e : entities)
    if (e.kind == EntityKind::DesignDoc) design_docs.insert(e.id);

  InterfaceOutput out;
  if (std::optional<std::string> frontend = real_directory_below(root, {"apps", "pellan-explorer", "frontend"})) {
    // The fragments are tested on the whole path, so a workspace below a `dist` directory scans
    // nothing; pruning such directories gives the same result as testing each file.
    walk_files(*frontend, true, [&](const os::WalkEntry& entry) {
      std::string full = slashed(entry.path);
      if (has_skipped_fragment(full) || !is_frontend_extension(extension_of(entry.name))) return;
      std::optional<std::string> text = read_text(entry.path);
      if (!text) return;
      std::string rel = relative_path(root, entry.path);
      if (ignore.is_ignored(rel, false)) return;
      scan_frontend_file(rel, *text, endpoints, out);
    });
  }

  analyze_rust_interfaces(rust_files, out, memo, scanned);

  if (!out.entities.empty() && !design_docs.empty()) link_document_mentions(root, design_docs, ignore, out);
  return {std::move(out.entities), std::move(out.relations)};
}

}  // namespace vellix::analyze::interfaces
