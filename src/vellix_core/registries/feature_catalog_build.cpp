// feature_catalog — the catalog build and the registry bootstrap (see feature_catalog.hpp).
#include <algorithm>
#include <deque>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/feature_catalog.hpp"

namespace vellix::feature_catalog {

namespace gm = graph::model;

namespace {

// Builds the feature catalog from the graph's Feature entities, optionally merged with a declared
// registry, and can turn such a catalog into a starter registry. One gathering step collects
// metadata, usage and crates into GraphFeatures; rows are then made for the graph's features,
// followed by rows for declared entries that no graph feature matched. The rows are sorted before
// the phases, tag rows and totals are derived from them. Lookups by tag use views into the
// gathered metadata, so that metadata must keep its tag strings untouched until the last tag row
// is built.
constexpr uint32_t kNotAFeature = UINT32_MAX;

// The graph's Feature entities with their metadata, derived once each, and what one pass over
// the relations gathers for them. Texts are views into the graph and the metadata.
struct GraphFeatures {
  std::vector<graph::NodeIndex> nodes;                // Feature entities in node order
  std::vector<gm::FeatureMetadata> metadata;          // per feature
  // Covers each node of the graph, so a relation's source can be looked up directly; metadata,
  // usage and crates are indexed by the position stored here.
  std::vector<uint32_t> ordinal;                      // per node: its feature's position, or kNotAFeature
  std::vector<uint64_t> usage;                        // per feature: FeatureTaggedBy relations from it
  std::vector<std::vector<std::string_view>> crates;  // per feature: FeatureImplementedBy targets
  // Keys view strings owned by metadata or other_tags, so neither may be relocated or have its
  // tags moved out while this map is in use.
  std::unordered_map<std::string_view, uint64_t> usage_by_tag;
  // A deque because appending leaves existing elements in place; a growing vector would move the
  // strings and leave the views in usage_by_tag dangling.
  std::deque<std::string> other_tags;  // usage tags of tagging sources that are no Feature entity

  uint64_t tag_usage(std::string_view tag) const {
    auto it = usage_by_tag.find(tag);
    return it == usage_by_tag.end() ? 0 : it->second;
  }
  // Adds the count of each list entry, so with counts of 3 and 1 for two tags the sum is 4, and an
  // unused tag adds 0.
  uint64_t tags_usage(const std::vector<std::string>& tags) const {
    uint64_t sum = 0;
    for (const std::string& t : tags) sum += tag_usage(t);
    return sum;
  }
};

// The tag a FeatureTaggedBy relation counts for: the source's original tag, else its tag.
std::string_view usage_tag(const gm::FeatureMetadata& m) { return m.original_tag ? *m.original_tag : m.tag; }

// Works in two passes, nodes before relations: the second needs the complete ordinal table, and it
// takes views into metadata, which must have stopped growing by then.
void gather(const graph::EntityGraph& graph, GraphFeatures& g) {
  g.ordinal.assign(graph.node_count(), kNotAFeature);
  for (uint64_t i = 0; i < graph.node_count(); ++i) {
    const auto node = static_cast<graph::NodeIndex>(i);
    const gm::Entity& e = graph.entity(node);
    if (e.kind != gm::EntityKind::Feature) continue;
    g.ordinal[node] = static_cast<uint32_t>(g.nodes.size());
    g.nodes.push_back(node);
    g.metadata.push_back(gm::derive_feature_metadata(e.id, e.description));
  }
  g.usage.assign(g.nodes.size(), 0);
  g.crates.resize(g.nodes.size());
  // Remembers the tag per source node, so a source with many tagging relations has its metadata
  // derived once.
  std::unordered_map<graph::NodeIndex, std::string_view> other_usage_tag;
  for (uint64_t i = 0; i < graph.edge_count(); ++i) {
    const auto edge = graph.edge(static_cast<graph::EdgeIndex>(i));
    const uint32_t feature = g.ordinal[edge.source];
    if (edge.kind == gm::RelationKind::FeatureTaggedBy) {
      std::string_view tag;
      if (feature != kNotAFeature) {
        ++g.usage[feature];
        tag = usage_tag(g.metadata[feature]);
      } else {
        auto [it, fresh] = other_usage_tag.try_emplace(edge.source);
        if (fresh) {
          const gm::Entity& source = graph.entity(edge.source);
          // The derived metadata is a temporary that ends with this statement, so its tag is
          // copied into other_tags before a view of it is kept.
          g.other_tags.emplace_back(usage_tag(gm::derive_feature_metadata(source.id, source.description)));
          it->second = g.other_tags.back();
        }
        tag = it->second;
      }
      // Counts tagging relations from any source, whereas g.usage counts those of Feature entities
      // alone.
      ++g.usage_by_tag[tag];
    } else if (edge.kind == gm::RelationKind::FeatureImplementedBy && feature != kNotAFeature) {
      std::string_view target = graph.entity(edge.target).id;
      // Drops the 7 characters of the prefix, so "crate::parser" is listed as "parser"; a target
      // without it is kept whole.
      if (target.starts_with("crate::")) target.remove_prefix(7);
      g.crates[feature].push_back(target);
    }
  }
}

// Sorts indices instead of rows, with each phase key computed once. Different phases that share a
// key are interleaved by tag, and rows equal in both keep their earlier order.
template <class Row>
void stable_sort_by_phase_then_tag(std::vector<Row>& rows) {
  std::vector<uint32_t> keys(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) keys[i] = phase_order_key(rows[i].phase);
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return keys[a] != keys[b] ? keys[a] < keys[b] : rows[a].tag < rows[b].tag;
  });
  std::vector<Row> sorted;
  sorted.reserve(rows.size());
  // Moving is left until the sort is over because the comparison reads the tags; order holds each
  // index once, so no row is moved from twice.
  for (size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

std::string unmatched_status(bool authoritative, std::string_view source) {
  if (authoritative) return "valid";
  return source == "suggested" ? "suggested" : "discovered";
}

}  // namespace

// Without declared features, a row's authority comes from the source in its metadata; once the
// registry declares at least one, only features found in it are authoritative. Declared values
// then replace the graph's tag, name, phase and status, while progress and evidence still come
// from the graph.
FeatureCatalog build_feature_catalog(const graph::EntityGraph& graph, std::string_view generated_at,
                                     const ExportConfig& config, const std::optional<DeclaredFeatureCatalog>& declared,
                                     const std::optional<std::string>& declared_path) {
  GraphFeatures totals;
  gather(graph, totals);

  // Keyed by the main tag alone, so an alias does not match a graph feature. If a tag is declared
  // twice, the later entry is the one found. The pointers refer to the caller's catalog.
  std::unordered_map<std::string_view, const DeclaredFeature*> declared_index;
  if (declared)
    for (const DeclaredFeature& d : declared->features) declared_index.insert_or_assign(d.tag, &d);
  // A registry that is present but has no features counts as none here, which leaves authority
  // with the graph metadata.
  const bool registry_has_features = !declared_index.empty();

  std::unordered_map<std::string, std::string> phase_names;  // the display name of each phase, once
  auto phase_name = [&](const std::string& phase) -> const std::string& {
    auto [it, fresh] = phase_names.try_emplace(phase);
    if (fresh) it->second = phase_display_name(phase, config);
    return it->second;
  };

  std::vector<FeatureCatalogFeature> rows;
  rows.reserve(totals.nodes.size() + (declared ? declared->features.size() : 0));
  std::unordered_set<std::string_view> matched;
  for (size_t k = 0; k < totals.nodes.size(); ++k) {
    const gm::Entity& entity = graph.entity(totals.nodes[k]);
    gm::FeatureMetadata& meta = totals.metadata[k];

    const DeclaredFeature* d = nullptr;
    if (registry_has_features) {
      if (auto it = declared_index.find(meta.tag); it != declared_index.end()) {
        d = it->second;
        matched.insert(d->tag);
      }
    }
    FeatureCatalogFeature row;
    // For example, a feature whose source is "explicit" is authoritative without a registry, but
    // not when a registry has features and lacks its tag.
    row.authoritative = registry_has_features ? d != nullptr : meta.source == "catalog" || meta.source == "explicit";
    std::vector<std::string> crates(totals.crates[k].begin(), totals.crates[k].end());
    if (d) {
      row.catalog_tags = declared_feature_tags(*d);
      crates.insert(crates.end(), d->crates.begin(), d->crates.end());
    }
    row.crates = sorted_unique_strings(std::move(crates));
    // With catalog tags, usage is summed by tag text over the whole graph, including relations
    // from other sources; without them it is the number of tagging relations leaving this feature.
    row.tag_usage_count = row.catalog_tags.empty() ? totals.usage[k] : totals.tags_usage(row.catalog_tags);
    if (d) {
      row.tag = d->tag;
      row.display_name = d->name;
      row.phase = declared_feature_phase(*d);
      row.source = "catalog";
      row.status = d->status;
    } else {
      // Copied, not moved, because usage_by_tag may hold a view of this string and is searched
      // again when the tag rows are built.
      row.tag = meta.tag;
      row.display_name = std::move(meta.display_name);
      row.phase = meta.phase;
      row.source = meta.source;
      row.status = unmatched_status(row.authoritative, meta.source);
    }
    row.phase_name = phase_name(row.phase);
    row.id = entity.id;
    row.declared = d != nullptr;
    row.file_path = entity.file_path;
    row.line = entity.line;
    row.done = meta.done;
    row.total = meta.total;
    row.evidence_count = meta.evidence_count;
    row.evidence_sources = std::move(meta.evidence_sources);
    row.evidence_summary = std::move(meta.evidence_summary);
    row.confidence = std::move(meta.confidence);
    row.original_tag = meta.original_tag;  // usage_by_tag may view it
    rows.push_back(std::move(row));
  }

  if (declared) {
    const std::string registry_path =
        declared_path ? forward_slash_path(*declared_path) : std::string(kDefaultRegistryPath);
    for (const DeclaredFeature& d : declared->features) {
      // The test is by tag, so one graph match covers each entry declared with that tag.
      if (matched.contains(d.tag)) continue;
      FeatureCatalogFeature row;
      // Gives the entry an id although no graph entity stands behind it: tag "search" becomes
      // "feature::search".
      row.id = "feature::" + d.tag;
      row.tag = d.tag;
      row.display_name = d.name;
      row.phase = declared_feature_phase(d);
      row.phase_name = phase_name(row.phase);
      row.source = "catalog";
      row.status = d.status;
      row.authoritative = true;
      row.declared = true;
      row.file_path = registry_path;
      // Declared records carry no position, so the row points to the start of the registry file.
      row.line = 1;
      row.crates = sorted_unique_strings(d.crates);
      row.catalog_tags = declared_feature_tags(d);
      row.tag_usage_count = totals.tags_usage(row.catalog_tags);
      row.evidence_summary = d.description;
      rows.push_back(std::move(row));
    }
  }

  // Must come before the loop below: tag rows are created in this order, and their own stable sort
  // keeps it where phase key and tag are equal.
  stable_sort_by_phase_then_tag(rows);

  FeatureCatalog catalog;
  std::map<std::string, FeatureCatalogPhase> phases;
  for (const FeatureCatalogFeature& row : rows) {
    auto [it, fresh] = phases.try_emplace(row.phase);
    FeatureCatalogPhase& phase = it->second;
    if (fresh) phase.name = row.phase_name;
    ++phase.feature_count;
    ++phase.tag_count;
    phase.tag_usage_count += row.tag_usage_count;
    ++(row.authoritative ? phase.explicit_feature_count : phase.inferred_feature_count);

    // Rows that are not authoritative yield a candidate only if they have an original tag;
    // otherwise they appear in neither list.
    if (row.authoritative) {
      if (row.catalog_tags.empty()) {
        catalog.valid_tags.push_back(row.tag);
      } else {
        catalog.valid_tags.insert(catalog.valid_tags.end(), row.catalog_tags.begin(), row.catalog_tags.end());
      }
    } else if (row.original_tag) {
      catalog.inferred_tag_candidates.push_back(*row.original_tag);
    }

    // A named local, so that the reference below can bind to either list without copying and stay
    // valid through the loop.
    const std::vector<std::string> single = {row.original_tag ? *row.original_tag : row.tag};
    const std::vector<std::string>& tags = row.authoritative && !row.catalog_tags.empty() ? row.catalog_tags : single;
    for (const std::string& tag : tags) {
      FeatureCatalogTag t;
      t.tag = tag;
      t.feature_id = row.id;
      t.display_name = row.display_name;
      t.phase = row.phase;
      t.phase_name = row.phase_name;
      t.source = row.source;
      t.authoritative = row.authoritative;
      t.status = row.authoritative ? "valid" : row.source == "suggested" ? "suggested" : "inferred_candidate";
      // The count by tag text comes first; the row's own count stands in only for the row's own
      // tag.
      if (auto u = totals.usage_by_tag.find(std::string_view(tag)); u != totals.usage_by_tag.end()) {
        t.usage_count = u->second;
      } else if (tag == row.tag) {
        t.usage_count = row.tag_usage_count;
      }
      catalog.tags.push_back(std::move(t));
    }
  }

  catalog.valid_tags = sorted_unique_strings(std::move(catalog.valid_tags));
  catalog.inferred_tag_candidates = sorted_unique_strings(std::move(catalog.inferred_tag_candidates));
  stable_sort_by_phase_then_tag(catalog.tags);
  catalog.phases = collect_catalog_phase_rows(std::move(phases));
  // The map gave text order; keys first, text order among equal keys.
  std::stable_sort(catalog.phases.begin(), catalog.phases.end(),
                   [](const FeatureCatalogPhase& a, const FeatureCatalogPhase& b) {
                     return phase_order_key(a.phase) < phase_order_key(b.phase);
                   });

  catalog.schema_version = 1;
  catalog.generated_at = std::string(generated_at);
  catalog.source = registry_has_features ? "declared_catalog" : "graph_projection";
  if (declared_path) catalog.declared_catalog_path = forward_slash_path(*declared_path);
  // Counts registry entries as declared, whether or not the graph has a matching feature.
  catalog.declared_feature_count = declared ? declared->features.size() : 0;
  catalog.feature_count = rows.size();
  catalog.explicit_feature_count =
      static_cast<uint64_t>(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.authoritative; }));
  catalog.inferred_feature_count = catalog.feature_count - catalog.explicit_feature_count;
  // Counts tag rows, not features: a declared feature with three catalog tags adds three.
  catalog.tag_count = catalog.tags.size();
  for (const FeatureCatalogTag& t : catalog.tags) catalog.tag_usage_count += t.usage_count;
  // Moved last, since the counts above still read the rows.
  catalog.features = std::move(rows);
  return catalog;
}

// Both forms need a slash before "checklist": "docs/checklist.md" and "docs/checklist/api.md"
// match, a bare "checklist.md" does not.
bool is_checklist_path(std::string_view path) {
  return path.ends_with("/checklist.md") || path.find("/checklist/") != std::string_view::npos;
}

// Builds the catalog without a registry, so authoritative here means a metadata source of
// "catalog" or "explicit". The two flags therefore select separate sets of rows, and with both off
// the result has no features. Descriptions and aliases are left empty.
DeclaredFeatureCatalog bootstrap_declared_catalog(const graph::EntityGraph& graph, const ExportConfig& config,
                                                  bool keep_graph, bool keep_checklist) {
  FeatureCatalog catalog = build_feature_catalog(graph, "", config, std::nullopt, std::nullopt);
  DeclaredFeatureCatalog out;
  out.schema_version = kDeclaredCatalogSchemaVersion;
  for (FeatureCatalogFeature& row : catalog.features) {
    const bool keep = (keep_graph && row.authoritative) ||
                      (keep_checklist && row.source == "suggested" && is_checklist_path(row.file_path));
    if (!keep) continue;
    DeclaredFeature f;
    f.tag = std::move(row.tag);
    f.name = std::move(row.display_name);
    f.phase = std::move(row.phase);
    // A total of 0 means nothing was tracked and gives "active"; 3 of 3 gives "complete", 2 of 3
    // "active".
    f.status = row.total >= 1 && row.done >= row.total ? "complete" : "active";
    f.crates = std::move(row.crates);
    out.features.push_back(std::move(f));
  }
  return out;
}

}  // namespace vellix::feature_catalog
