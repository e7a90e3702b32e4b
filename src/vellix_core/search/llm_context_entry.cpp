// llm — the three ways of asking for a context pack (see llm.hpp): a file's entities, one
// entity, or the entities a search found. Each runs the blast radius its entries need and hands
// it to build_context_pack.
#include <algorithm>
#include <set>
#include <span>
#include <string_view>
#include <unordered_set>

#include "base/os/work_pool.hpp"
#include "base/text.hpp"
#include "vellix_core/search/llm.hpp"

namespace vellix::llm {

ContextPack context_pack_for_file(const graph::EntityGraph& graph, const std::string& root, std::string_view path,
                                  uint64_t max_items) {
  std::vector<std::string> ids;
  for (const graph::model::Entity& e : graph.entities())
    if (e.file_path == path) ids.push_back(e.id);
  std::sort(ids.begin(), ids.end());
  return build_context_pack(graph, ContextSubject{"file", std::string(path)}, ids, {}, {},
                            graph::query::blast_radius_for_file(graph, path), root, max_items);
}

ContextPack context_pack_for_entity(const graph::EntityGraph& graph, const std::string& root, std::string_view id,
                                    uint64_t max_items) {
  return build_context_pack(graph, ContextSubject{"entity", std::string(id)}, {std::string(id)}, {}, {},
                            graph::query::blast_radius_for_entity(graph, id), root, max_items);
}

ContextPack context_pack_for_query(const graph::EntityGraph& graph, const std::string& root, std::string_view query,
                                   std::vector<search::SearchHit> search_hits,
                                   std::vector<doc_tree::DocTreeSearchHit> doc_tree_hits, uint64_t max_items) {
  const uint64_t limit = pack_limit(max_items);
  std::set<std::string> mapped;
  for (const search::SearchHit& hit : search_hits)
    if (std::optional<std::string> id = graph_id_for_search_hit(graph, hit)) mapped.insert(std::move(*id));
  std::vector<std::string> entry_ids;
  for (const std::string& id : mapped) {
    if (entry_ids.size() == limit) break;
    entry_ids.push_back(id);
  }

  // One walk per entry (each a graph entity), side by side over the packages found once, merged
  // in entry order as one merge_blast_radius call each would merge them.
  const graph::query::PackageDirs packages(graph);
  std::vector<graph::query::BlastRadiusReport> reports(entry_ids.size());
  os::parallel_for(entry_ids.size(), os::pool_size(0, entry_ids.size()), [&](std::size_t i) {
    const std::optional<graph::NodeIndex> node = graph.node_index(entry_ids[i]);
    reports[i] = node ? graph::query::blast_radius_for_seeds(graph, entry_ids[i], std::span(&*node, 1), packages)
                      : graph::query::blast_radius_for_entity(graph, entry_ids[i]);
  });
  // Every entity any entry reaches counts once (a graph entity has one id and one kind).
  std::size_t reach = 0;
  for (const graph::query::BlastRadiusReport& one : reports)
    for (const auto& [kind, ids] : one.affected_by_kind) reach += ids.size();
  std::unordered_set<std::string_view> reached;
  reached.reserve(reach);
  for (const graph::query::BlastRadiusReport& one : reports)
    for (const auto& [kind, ids] : one.affected_by_kind) reached.insert(ids.begin(), ids.end());

  graph::query::BlastRadiusReport combined;
  combined.source = "query";
  combined.total_affected = reached.size();
  reached = {};
  ImpactAccumulator acc;
  merge_blast_radii(acc, std::move(reports));
  combined.impact_paths = std::move(acc.impact_paths);
  acc.impact_paths.clear();
  return build_context_pack(graph, ContextSubject{"query", std::string(query)}, entry_ids, std::move(search_hits),
                            std::move(doc_tree_hits), acc, combined.impact_paths, combined, root, max_items);
}

std::optional<std::string> graph_id_for_search_hit(const graph::EntityGraph& graph, const search::SearchHit& hit) {
  if (graph.find_entity(hit.id) != nullptr) return hit.id;
  if (!text::eq_ignore_ascii_case(hit.kind, "markdown")) return std::nullopt;
  const std::size_t hash = hit.id.find('#');
  if (hash != std::string::npos) {
    // The section id is the hit's id behind the prefix: the text before and after its first "#".
    std::string section = "doc-section::" + hit.id;
    if (graph.find_entity(section) != nullptr) return section;
  }
  std::string doc = "doc::" + hit.file_path;
  if (graph.find_entity(doc) != nullptr) return doc;
  return std::nullopt;
}

}  // namespace vellix::llm
