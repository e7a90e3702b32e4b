// graph::quality — the accepted baseline registry (see quality_registry.hpp).
#include "vellix_core/registries/quality_registry.hpp"

#include <fmt/format.h>

#include <limits>
#include <variant>

#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "base/text.hpp"
#include "vellix_core/graph/graph.hpp"

namespace vellix::graph::quality {

namespace rio = manage::registry_io;
namespace fs = std::filesystem;
using rio::RegistryWritePreview;

namespace {

// The legacy pair labels a bare baseline that is wrapped in memory at load time. The import pair
// is what import_baseline stores when it turns the same data into a registry record, so the stored
// reason itself asks for a proper acceptance.
constexpr std::string_view kLegacyAcceptedBy = "legacy";
constexpr std::string_view kLegacyReason = "implicit v1 from legacy .vellix/quality-baseline.json";
constexpr std::string_view kImportAcceptedBy = "import";
constexpr std::string_view kImportReason =
    "imported from .vellix/quality-baseline.json; review and re-accept with a real reason";
constexpr std::string_view kNothingToImport = "no legacy baseline at .vellix/quality-baseline.json to import";

// The three sources as read, before the loader and the import treat them differently.
struct FromManaged {
  CommittedBaseline committed;
};
// Same payload as FromManaged but a distinct type, so the variant remembers the origin:
// import_baseline rewrites a managed record as read, yet fills in the schema version of a
// committed one.
struct FromCommitted {
  CommittedBaseline committed;
};
struct FromLegacy {
  QualityBaseline baseline;
};
using FoundSource = std::variant<std::monostate, FromManaged, FromCommitted, FromLegacy>;

// The JSON file `rel` of the workspace read as `Record`: none when it does not exist.
template <class Record, class Parse>
Result<std::optional<Record>, std::string> read_json_source(const fs::path& root, std::string_view rel, Parse parse) {
  const std::string shown = (root / rel).string();
  auto text = rio::read_legacy_text(root, rel);
  if (!text.ok()) return Err(fmt::format("read {}: {}", shown, text.error().message));
  // An absent file is a success without a value, which lets find_source go on to the next source.
  // A read or parse failure is an error and stops the search.
  if (!text->has_value()) return std::optional<Record>();
  auto parsed = parse(**text);
  if (!parsed.ok()) return Err(fmt::format("parse {}: {}", shown, parsed.error().message));
  return std::optional<Record>(std::move(parsed).value());
}

// The first source that exists, as stored.
Result<FoundSource, std::string> find_source(const fs::path& root) {
  // Precedence is managed, committed, then legacy. A source that exists but can't be read or
  // parsed ends the search with its error, so a broken newer record is never silently replaced by
  // an older one.
  const fs::path managed = rio::managed_registry_path(root, kRegistryName);
  if (os::stat(managed.string(), /*follow_symlinks=*/true).ok()) {
    auto read = rio::read_managed_quality_baseline(root);
    if (!read.ok()) return Err(std::move(read).error());
    // The file was there a moment ago: a reader that finds nothing is not a missing baseline.
    if (!read->has_value()) return Err(fmt::format("missing registry at {}", managed.string()));
    return FoundSource(FromManaged{std::move(**read)});
  }
  auto committed = read_json_source<CommittedBaseline>(root, kCommittedLabel, committed_baseline_from_json);
  if (!committed.ok()) return Err(std::move(committed).error());
  if (committed->has_value()) return FoundSource(FromCommitted{std::move(**committed)});
  auto legacy = read_json_source<QualityBaseline>(root, kLegacyLabel, quality_baseline_from_json);
  if (!legacy.ok()) return Err(std::move(legacy).error());
  if (legacy->has_value()) return FoundSource(FromLegacy{std::move(**legacy)});
  // The default alternative, std::monostate, means that none of the three sources exists; callers
  // decide whether that is an error.
  return FoundSource();
}

// Version 0 becomes 1 and any other value passes through untouched, so records from a newer schema
// keep their number.
CommittedBaseline with_schema(CommittedBaseline committed) {
  if (committed.schema_version == 0) committed.schema_version = 1;
  return committed;
}

// Builds a version 1 record around a bare baseline. The braces are positional, and three
// neighbouring arguments are text, so swapping time, author and reason would still compile.
CommittedBaseline wrapped(QualityBaseline baseline, std::string accepted_at, std::string_view accepted_by,
                          std::string_view reason) {
  return CommittedBaseline{1, std::move(accepted_at), std::string(accepted_by), std::string(reason),
                           std::move(baseline)};
}

// Computes current minus baseline, clamped to the int64_t range. The smaller value is always
// subtracted from the larger, so the unsigned arithmetic can't wrap: baseline 5 and current 3 give
// down = 2 and a result of -2. From 0 up to 2^63, the rise exceeds kMax and yields the int64_t
// maximum.
int64_t saturated_delta(uint64_t baseline, uint64_t current) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (current >= baseline) {
    const uint64_t up = current - baseline;
    return up > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(up);
  }
  const uint64_t down = baseline - current;
  return down > kMax ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(down);
}

// Node rows, then relation rows, without the unchanged ones.
std::vector<BaselineDiffRow> changed_rows(const QualityBaseline& accepted, const QualityBaseline& current) {
  std::vector<BaselineDiffRow> rows = diff_rows(accepted.min_nodes_by_kind, current.min_nodes_by_kind);
  std::vector<BaselineDiffRow> edges = diff_rows(accepted.min_edges_by_kind, current.min_edges_by_kind);
  rows.insert(rows.end(), std::make_move_iterator(edges.begin()), std::make_move_iterator(edges.end()));
  // Runs after the merge because diff_rows keeps equal kinds. Erasing preserves the order of the
  // remaining rows, so node rows stay ahead of relation rows.
  std::erase_if(rows, [](const BaselineDiffRow& row) { return row.delta == 0; });
  return rows;
}

}  // namespace

// Turns whichever source find_source picked into one shape, with a label naming its origin. The
// last flag is true just for the managed registry, and baseline_status relies on it to choose the
// source type. No source at all is a success with an empty optional.
Result<std::optional<LoadedBaseline>, std::string> load_committed_baseline(const fs::path& root) {
  auto found = find_source(root);
  if (!found.ok()) return Err(std::move(found).error());
  if (auto* m = std::get_if<FromManaged>(&*found))
    return std::optional<LoadedBaseline>(
        LoadedBaseline{with_schema(std::move(m->committed)), std::string(kManagedLabel), true});
  if (auto* c = std::get_if<FromCommitted>(&*found))
    return std::optional<LoadedBaseline>(
        LoadedBaseline{with_schema(std::move(c->committed)), std::string(kCommittedLabel), false});
  // The bare baseline carries no acceptance data, so the time stays empty and fixed texts fill the
  // rest. Nothing is written to disk here.
  if (auto* l = std::get_if<FromLegacy>(&*found))
    return std::optional<LoadedBaseline>(LoadedBaseline{
        wrapped(std::move(l->baseline), "", kLegacyAcceptedBy, kLegacyReason), std::string(kLegacyLabel), false});
  return std::optional<LoadedBaseline>();
}

// Keeps just the counts and the origin label, dropping the acceptance details. Errors and the
// empty result pass through from load_committed_baseline.
Result<std::optional<std::pair<QualityBaseline, std::string>>, std::string> load_gate_baseline(const fs::path& root) {
  using Gate = std::pair<QualityBaseline, std::string>;
  auto loaded = load_committed_baseline(root);
  if (!loaded.ok()) return Err(std::move(loaded).error());
  if (!loaded->has_value()) return std::optional<Gate>();
  LoadedBaseline& l = **loaded;
  return std::optional<Gate>(Gate(std::move(l.committed.baseline), std::move(l.label)));
}

// Returns one row per kind found on either side, unchanged ones included. For baseline {a:2, c:1}
// and current {a:2, b:4}, with a missing count being zero, the rows are a with delta 0, b with +4
// and c with -1.
std::vector<BaselineDiffRow> diff_rows(const KindCounts& baseline, const KindCounts& current) {
  std::vector<BaselineDiffRow> rows;
  auto b = baseline.begin();
  auto c = current.begin();
  // Both maps are in byte order: one merge gives the union in that order.
  while (b != baseline.end() || c != current.end()) {
    BaselineDiffRow row;
    // The end checks come first so that neither iterator is dereferenced past its map. Only the
    // side that has the kind is assigned; the other count keeps the value the row was declared
    // with.
    if (c == current.end() || (b != baseline.end() && b->first < c->first)) {
      row.kind = b->first;
      row.baseline = (b++)->second;
    } else if (b == baseline.end() || c->first < b->first) {
      row.kind = c->first;
      row.current = (c++)->second;
    } else {
      row.kind = b->first;
      row.baseline = (b++)->second;
      row.current = (c++)->second;
    }
    row.delta = saturated_delta(row.baseline, row.current);
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::vector<BaselineDiffRow>, std::string> baseline_diff(const fs::path& root, const EntityGraph& graph) {
  const QualityBaseline current = baseline_from_graph(graph);
  auto loaded = load_committed_baseline(root);
  if (!loaded.ok()) return Err(std::move(loaded).error());
  // Without an accepted baseline the comparison runs against empty maps, so the graph's kinds show
  // up as increases rather than as an error.
  const QualityBaseline none;
  return changed_rows(loaded->has_value() ? (*loaded)->committed.baseline : none, current);
}

Result<QualityBaselineStatus, std::string> baseline_status(const fs::path& root, const EntityGraph& graph) {
  // One stats snapshot supplies both the totals and the per-kind counts, so the two agree within a
  // status.
  const GraphStats stats = graph.stats();
  auto loaded = load_committed_baseline(root);
  if (!loaded.ok()) return Err(std::move(loaded).error());
  QualityBaselineStatus status;
  status.total_nodes = stats.total_nodes;
  status.total_edges = stats.total_edges;
  // With no baseline just the totals are filled in. Unlike baseline_diff, the current kinds are
  // not reported as increases.
  if (!loaded->has_value()) return status;
  const LoadedBaseline& l = **loaded;
  status.source = l.managed ? rio::RegistrySource::managed(l.label) : rio::RegistrySource::legacy(l.label);
  status.accepted_at = l.committed.accepted_at;
  status.accepted_by = l.committed.accepted_by;
  status.reason = l.committed.reason;
  // changed_rows has already removed zero deltas, so whatever is not negative here is a real
  // increase.
  for (BaselineDiffRow& row : changed_rows(l.committed.baseline, baseline_from_stats(stats)))
    (row.delta < 0 ? status.drops : status.increases).push_back(std::move(row));
  return status;
}

json::Value diff_row_to_json_value(const BaselineDiffRow& row) {
  json::Object o;
  o.set("kind", json::Value(row.kind));
  o.set("baseline", json::Value(row.baseline));
  o.set("current", json::Value(row.current));
  // The stored delta is written rather than recomputed, so it can be a clamped value for extreme
  // counts.
  o.set("delta", json::Value(row.delta));
  return json::Value(std::move(o));
}

json::Value diff_rows_to_json_value(const std::vector<BaselineDiffRow>& rows) {
  json::Array a;
  a.reserve(rows.size());
  for (const BaselineDiffRow& row : rows) a.push_back(diff_row_to_json_value(row));
  return json::Value(std::move(a));
}

// Writes the full set of keys even when no baseline was found; drops and increases are then empty
// arrays.
json::Value baseline_status_to_json_value(const QualityBaselineStatus& status) {
  json::Object o;
  o.set("source", rio::write_registry_source_json(status.source));
  o.set("accepted_at", json::Value(status.accepted_at));
  o.set("accepted_by", json::Value(status.accepted_by));
  o.set("reason", json::Value(status.reason));
  o.set("total_nodes", json::Value(status.total_nodes));
  o.set("total_edges", json::Value(status.total_edges));
  o.set("drops", diff_rows_to_json_value(status.drops));
  o.set("increases", diff_rows_to_json_value(status.increases));
  return json::Value(std::move(o));
}

std::string write_baseline_status_json(const QualityBaselineStatus& status) {
  return json::to_pretty(baseline_status_to_json_value(status));
}

Result<RegistryWritePreview, std::string> accept_baseline(const fs::path& root, const EntityGraph& graph,
                                                          std::string_view reason, std::string_view accepted_by,
                                                          const manage::Clock& clock, bool dry_run) {
  // Checked before the graph is counted or the registry verb starts. Trimming serves the test
  // alone: the reason is stored as given, with its surrounding spaces.
  if (text::trim(reason).empty()) return Err(std::string("quality-baseline accept requires a non-empty --reason"));
  const QualityBaseline current = baseline_from_graph(graph);
  manage::OnceClock now(clock);
  // The callback must hand on its own dry argument, not the outer dry_run, because
  // run_locked_registry_verb decides which mode each call gets. It copies current instead of
  // moving it, leaving the captured counts intact.
  return rio::run_locked_registry_verb(root, dry_run, [&](bool dry) -> Result<RegistryWritePreview, std::string> {
    return rio::write_managed_quality_baseline(root, wrapped(current, now(), accepted_by, reason), dry);
  });
}

Result<RegistryWritePreview, std::string> import_baseline(const fs::path& root, const manage::Clock& clock,
                                                          bool dry_run) {
  manage::OnceClock now(clock);
  return rio::run_locked_registry_verb(root, dry_run, [&](bool dry) -> Result<RegistryWritePreview, std::string> {
    // Reads the source inside the callback, so the record written comes from what is on disk
    // during that call. It uses find_source directly because load_committed_baseline would already
    // have stamped a bare baseline with the legacy texts and an empty time.
    auto found = find_source(root);
    if (!found.ok()) return Err(std::move(found).error());
    CommittedBaseline committed;
    if (auto* m = std::get_if<FromManaged>(&*found)) {
      // An existing managed record wins over the older files, so importing again does not
      // overwrite an accepted baseline with legacy data.
      committed = std::move(m->committed);  // rewritten as read
    } else if (auto* c = std::get_if<FromCommitted>(&*found)) {
      committed = with_schema(std::move(c->committed));
    } else if (auto* l = std::get_if<FromLegacy>(&*found)) {
      // The one branch that asks for the time; the other two keep the acceptance time already in
      // the record.
      committed = wrapped(std::move(l->baseline), now(), kImportAcceptedBy, kImportReason);
    } else {
      return Err(std::string(kNothingToImport));
    }
    return rio::write_managed_quality_baseline(root, committed, dry);
  });
}

// Counts kinds, not the nodes or relations behind them: two node kinds and one relation kind give
// 3. A load error and a missing baseline both give nullopt, while 0 means a baseline that lists no
// kinds.
std::optional<uint64_t> count_baseline_records(const fs::path& root) {
  auto loaded = load_committed_baseline(root);
  if (!loaded.ok() || !loaded->has_value()) return std::nullopt;
  const QualityBaseline& b = (*loaded)->committed.baseline;
  return b.min_nodes_by_kind.size() + b.min_edges_by_kind.size();
}

}  // namespace vellix::graph::quality
