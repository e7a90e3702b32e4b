// commands (index health report): what `index-health` shows of the generated artifacts of the
// active snapshot, with its JSON and text forms. The report is assembled and printed by the
// handler (commands/index_health.cpp), where both forms are defined.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "vellix_core/store/doc_tree_cache.hpp"

namespace vellix::commands {

inline constexpr uint32_t kIndexHealthSchemaVersion = 4;

// The metadata filters the search command accepts, in the order the report lists them. The list
// is fixed: it does not depend on what an index holds.
inline constexpr std::array<std::string_view, 11> kStructuredFilters = {
    "chunk_role",    "feature_phase", "feature_source", "feature_state",  "doc_source_kind", "doc_code_languages",
    "doc_has_table", "doc_has_list",  "doc_has_code",   "doc_references", "link_kinds",
};

struct IndexHealthReport {
  uint32_t schema_version = kIndexHealthSchemaVersion;
  bool graph_exists = false;  // a regular file
  uint64_t graph_bytes = 0;
  bool feature_catalog_exists = false;  // read and decoded
  uint64_t feature_catalog_features = 0;
  uint64_t feature_catalog_tags = 0;
  bool doc_tree_exists = false;  // read and decoded
  uint64_t doc_tree_nodes = 0;   // every level
  bool search_exists = false;    // the path's metadata reads
  uint64_t search_records = 0;   // 0 when the index cannot be opened
  doc_tree::DocTreeCacheHealth cache;
};

// The keys schema_version, graph_exists, graph_bytes, feature_catalog_exists,
// feature_catalog_features, feature_catalog_tags, doc_tree_exists, doc_tree_nodes, search_exists,
// search_records, structured_filters and cache, in this order.
json::Value index_health_report_to_json_value(const IndexHealthReport& report);

// "Index Health", 12 "=", then one line per artifact, the cache line (its version as
// "Some({n})" or "None") and the structured filters; every line ends in a line feed.
std::string render_index_health_text(const IndexHealthReport& report);

}  // namespace vellix::commands
