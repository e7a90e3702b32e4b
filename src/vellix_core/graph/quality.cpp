/*
 * Takes the per-kind node and edge counts of a graph as a baseline, stores it as JSON and later
 * holds a graph against it. Both count maps from `graph.stats()` pass through one name filter on
 * the way into a baseline, and the same record table serves reading and writing. The gate compares
 * the stored minimums with fresh counts, then walks all nodes and after them all edges for the
 * structural rules. Apart from constant tables built on first use, nothing is kept between calls.
 */
#include "vellix_core/graph/quality.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/records/text.hpp"
#include "vellix_core/graph/graph.hpp"

namespace vellix::graph::quality {

namespace r = records::read;

const r::Table& record_table(const QualityBaseline*) {
  using R = QualityBaseline;
  // Both maps are required: a text with only one of them fails to parse instead of reading as a
  // baseline without minimums for the other.
  static const r::Table t("QualityBaseline",
                          {
                              r::required<&R::min_nodes_by_kind, r::Map<r::Usize>>("min_nodes_by_kind"),
                              r::required<&R::min_edges_by_kind, r::Map<r::Usize>>("min_edges_by_kind"),
                          });
  return t;
}

const r::Table& record_table(const CommittedBaseline*) {
  using R = CommittedBaseline;
  // `schema_version` is the one field a text may leave out. The nested baseline is read through
  // the table above, so its two maps are required here too.
  static const r::Table t("CommittedBaseline", {
                                                   r::defaulted<&R::schema_version, r::U32>("schema_version"),
                                                   r::required<&R::accepted_at, r::Str>("accepted_at"),
                                                   r::required<&R::accepted_by, r::Str>("accepted_by"),
                                                   r::required<&R::reason, r::Str>("reason"),
                                                   r::required<&R::baseline, r::Rec<QualityBaseline>>("baseline"),
                                               });
  return t;
}

r::ReadResult<QualityBaseline> quality_baseline_from_json(std::string_view text) {
  return records::text::from_json_text<QualityBaseline>(text);
}
r::ReadResult<CommittedBaseline> committed_baseline_from_json(std::string_view text) {
  return records::text::from_json_text<CommittedBaseline>(text);
}

const std::array<std::string_view, 29>& tracked_kinds() {
  static const std::array<std::string_view, 29> all = [] {
    std::array<std::string_view, 29> names{};
    // The copy returns the slot after the 15 node names, so the 14 relation names fill slots 15 to
    // 28. The size 29 is written out by hand and must change with either list: a longer list would
    // write past the end, a shorter one would leave an empty name that counts as tracked.
    auto next = std::copy(kTrackedNodeKinds.begin(), kTrackedNodeKinds.end(), names.begin());
    std::copy(kTrackedRelationKinds.begin(), kTrackedRelationKinds.end(), next);
    return names;
  }();
  return all;
}

bool is_tracked_kind(std::string_view name) {
  const auto& all = tracked_kinds();
  return std::find(all.begin(), all.end(), name) != all.end();
}

KindCounts retain_tracked_kinds(const KindCounts& counts) {
  KindCounts kept;
  // The source map is walked in key order, so each kept name belongs at the end and the hint
  // spares a search.
  for (const auto& [name, count] : counts)
    if (is_tracked_kind(name)) kept.emplace_hint(kept.end(), name, count);
  return kept;
}

QualityBaseline baseline_from_graph(const EntityGraph& graph) { return baseline_from_stats(graph.stats()); }

QualityBaseline baseline_from_stats(const GraphStats& stats) {
  return QualityBaseline{retain_tracked_kinds(stats.nodes_by_kind), retain_tracked_kinds(stats.edges_by_kind)};
}

Result<std::optional<QualityBaseline>, std::string> read_baseline_file(const std::string& path) {
  // The link is followed, so a dangling one counts as no baseline. A file that exists but cannot
  // be read or parsed is an error below, which lets a caller tell it from an absent one.
  if (!os::stat(path, /*follow_symlinks=*/true).ok()) return std::optional<QualityBaseline>();
  // A FIFO or device at the path is refused without blocking, a huge file without reading it.
  auto text = os::read_file(path, kMaxBaselineFileBytes);
  if (!text.ok()) return Err(fmt::format("failed to read {}: {}", path, text.error().message));
  auto parsed = quality_baseline_from_json(*text);
  if (!parsed.ok()) return Err(fmt::format("failed to parse {}: {}", path, parsed.error().message));
  return std::optional<QualityBaseline>(std::move(parsed).value());
}

std::string baseline_file_text(const QualityBaseline& baseline) {
  return json::to_pretty(quality_baseline_to_json_value(baseline)) + "\n";
}

Status<std::string> write_baseline_file(const std::string& path, const QualityBaseline& baseline) {
  const std::string_view parent = os::parent_path(path);
  // A bare file name has no parent and needs no directory.
  if (!parent.empty()) {
    if (auto made = os::create_dirs(std::string(parent)); !made.ok())
      return Err(fmt::format("failed to create {}: {}", parent, made.error().message));
  }
  if (auto replaceable = os::replaceable_by_atomic_write(path); !replaceable.ok())
    return Err(fmt::format("failed to write {}: {}", path, replaceable.error().message));
  if (auto written = os::write_atomic(path, baseline_file_text(baseline)); !written.ok())
    return Err(fmt::format("failed to write {}: {}", path, written.error().message));
  return ok_unit();
}

std::vector<KindDrop> kind_drops(const std::map<std::string, uint64_t>& minimums,
                                 const std::map<std::string, uint64_t>& current) {
  std::vector<KindDrop> drops;
  for (const auto& [kind, minimum] : minimums) {
    const auto found = current.find(kind);
    // An absent kind counts as 0: a minimum of 3 then gives a drop with actual 0, while a minimum
    // of 0 can never drop.
    const uint64_t actual = found == current.end() ? 0 : found->second;
    if (actual < minimum) drops.push_back(KindDrop{kind, minimum, actual});
  }
  return drops;
}

QualityGateReport check_quality(const EntityGraph& graph, const std::optional<std::string>& baseline_label,
                                const std::optional<QualityBaseline>& baseline) {
  QualityGateReport report;
  // The per-kind counts are needed only against a baseline; the totals are the graph's sizes.
  if (baseline) {
    const GraphStats stats = graph.stats();
    // The counts are not filtered here, so a kind named in the baseline is compared even if it is
    // not a tracked one.
    report.node_kind_drops = kind_drops(baseline->min_nodes_by_kind, stats.nodes_by_kind);
    report.edge_kind_drops = kind_drops(baseline->min_edges_by_kind, stats.edges_by_kind);
  }
  // The node walk keeps each node's kind in a compact table, so that the endpoint-call targets
  // below are looked up there instead of in the large entity records scattered over memory.
  std::vector<EntityKind> kinds;
  kinds.reserve(graph.node_count());
  for (NodeIndex node = 0; node < graph.node_count(); ++node) {
    // Stored before the test below skips other kinds, so that `kinds[n]` belongs to node n.
    kinds.push_back(graph.entity(node).kind);
    if (kinds.back() != EntityKind::ApiEndpoint) continue;
    const auto out = graph.outgoing(node);
    const bool handled = std::any_of(out.begin(), out.end(),
                                     [&](EdgeIndex e) { return graph.edge(e).kind == RelationKind::EndpointHandler; });
    if (!handled) report.endpoints_without_handlers.push_back(graph.entity(node).id);
  }
  // Runs after the node walk has finished, because an edge may point to any node and its kind must
  // already be in the table.
  for (EdgeIndex e = 0; e < graph.edge_count(); ++e) {
    const EntityGraph::EdgeView edge = graph.edge(e);
    if (edge.kind != RelationKind::CallsEndpoint || kinds[edge.target] == EntityKind::ApiEndpoint) continue;
    report.non_endpoint_call_targets.push_back(graph.entity(edge.target).id);
  }
  // The walks find ids in node and edge order; sorting makes reports independent of it. The drop
  // lists come from maps and are already ordered.
  std::sort(report.endpoints_without_handlers.begin(), report.endpoints_without_handlers.end());
  std::sort(report.non_endpoint_call_targets.begin(), report.non_endpoint_call_targets.end());
  // The label is copied even when no baseline was given, so its presence does not show that counts
  // were compared.
  report.baseline = baseline_label;
  report.total_nodes = graph.node_count();
  report.total_edges = graph.edge_count();
  return report;
}

}  // namespace vellix::graph::quality
