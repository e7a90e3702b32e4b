#include "vellix_core/analyze/stale_knowledge.hpp"

#include <set>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/os/path.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/docs.hpp"
#include "vellix_core/analyze/syntax/tree.hpp"
#include "vellix_core/graph/reports.hpp"

namespace vellix::platform::stale_knowledge {

namespace r = records::read;
using graph::EntityGraph;
using graph::model::EntityKind;
using graph::model::RelationKind;

const r::Table& record_table(const StaleTotals*) {
  using R = StaleTotals;
  static const r::Table t("StaleTotals", {
                                             r::required<&R::doc_to_removed_symbol, r::U64>("doc_to_removed_symbol"),
                                             r::required<&R::dead_rust_example, r::U64>("dead_rust_example"),
                                             r::required<&R::stale_adr_link, r::U64>("stale_adr_link"),
                                             r::required<&R::orphaned_feature_claim, r::U64>("orphaned_feature_claim"),
                                         });
  return t;
}

std::string write_stale_totals_json(const StaleTotals& totals) { return reports::to_pretty_json(totals); }

namespace {

bool is_document_relation(RelationKind kind) {
  switch (kind) {
    case RelationKind::DocumentDescribes:
    case RelationKind::DocumentDescribesCode:
    case RelationKind::DocumentDescribesFeature:
    case RelationKind::DocumentReferencesAdr:
    case RelationKind::DocumentCitesContract: return true;
    default: return false;
  }
}

// The graph container resolves both endpoints of every relation it keeps, so in a loaded graph
// this finds nothing; it still asks the id index, which is what the count means.
uint64_t count_removed_targets(const EntityGraph& graph) {
  uint64_t count = 0;
  for (graph::EdgeIndex e = 0; e < graph.edge_count(); ++e) {
    const auto edge = graph.edge(e);
    if (is_document_relation(edge.kind) && !graph.node_index(graph.entity(edge.target).id)) ++count;
  }
  return count;
}

uint64_t count_orphaned_features(const EntityGraph& graph) {
  uint64_t count = 0;
  for (graph::NodeIndex n = 0; n < graph.node_count(); ++n) {
    const graph::model::Entity& entity = graph.entity(n);
    if (entity.kind != EntityKind::Feature) continue;
    const auto meta = graph::model::derive_feature_metadata(entity.id, entity.description);
    if (meta.total == 0 || meta.done < meta.total) continue;
    bool implemented = false;
    for (graph::EdgeIndex e : graph.outgoing(n)) {
      const RelationKind kind = graph.edge(e).kind;
      if (kind == RelationKind::FeatureImplementedBy || kind == RelationKind::FeatureTaggedBy) {
        implemented = true;
        break;
      }
    }
    if (!implemented) ++count;
  }
  return count;
}

// Rust examples of one document whose body is not a Rust source file. A fence still open at the
// end of the text is no example.
uint64_t count_dead_examples(std::string_view text) {
  uint64_t count = 0;
  bool open = false;
  std::string body;
  for (std::string_view line : text::lines(text)) {
    if (!open) {
      open = analyze::docs::opens_rust_example(line);
      continue;
    }
    if (analyze::docs::closes_fence(line)) {
      if (!analyze::syntax::parses_cleanly(body)) ++count;
      body.clear();
      open = false;
      continue;
    }
    body.append(line);
    body.push_back('\n');
  }
  return count;
}

// "ADR-NNNN" for the first run of four digits in the file stem of every design document kept
// under an adr/ or adrs/ directory.
std::unordered_set<std::string> known_adr_ids(const EntityGraph& graph) {
  static const auto four_digits = regex::Regex::must_compile("([0-9]{4})");
  std::unordered_set<std::string> ids;
  for (graph::NodeIndex n = 0; n < graph.node_count(); ++n) {
    const graph::model::Entity& entity = graph.entity(n);
    if (entity.kind != EntityKind::DesignDoc) continue;
    const std::string& path = entity.file_path;
    if (path.find("/adr/") == std::string::npos && path.find("/adrs/") == std::string::npos) continue;
    std::string_view name = os::file_name(path);
    // The stem: the name without its last extension; a name whose only dot leads keeps it.
    if (std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    if (!text::is_valid_utf8(name)) continue;
    if (auto c = four_digits.captures(name)) ids.insert("ADR-" + std::string(c->str(1)));
  }
  return ids;
}

uint64_t count_stale_mentions(std::string_view text, const std::unordered_set<std::string>& known) {
  uint64_t count = 0;
  std::string id;
  analyze::docs::for_each_adr_mention(text, [&](std::string_view digits) {
    if (known.empty()) {
      ++count;
      return;
    }
    id.assign("ADR-").append(digits);
    if (!known.contains(id)) ++count;
  });
  return count;
}

}  // namespace

StaleTotals scan_stale_knowledge(const EntityGraph& graph, const std::optional<std::string>& workspace_root) {
  StaleTotals totals;
  totals.doc_to_removed_symbol = count_removed_targets(graph);
  totals.orphaned_feature_claim = count_orphaned_features(graph);
  if (!workspace_root) return totals;

  // Each document once, at its first entity, however many sections point into it.
  std::vector<std::string_view> documents;
  std::unordered_set<std::string_view> seen;
  for (graph::NodeIndex n = 0; n < graph.node_count(); ++n) {
    const graph::model::Entity& entity = graph.entity(n);
    if (entity.kind != EntityKind::DesignDoc && entity.kind != EntityKind::DocSection) continue;
    if (entity.file_path.empty() || !seen.insert(entity.file_path).second) continue;
    documents.push_back(entity.file_path);
  }
  const std::unordered_set<std::string> known = known_adr_ids(graph);
  for (std::string_view path : documents) {
    const auto text = analyze::docs::read_document_text(*workspace_root, path, kMaxScannedDocumentBytes);
    if (!text) continue;
    totals.dead_rust_example += count_dead_examples(*text);
    totals.stale_adr_link += count_stale_mentions(*text, known);
  }
  return totals;
}

}  // namespace vellix::platform::stale_knowledge
