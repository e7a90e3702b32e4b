// commands — the `features` command: every Feature entity of the graph with its completion,
// phase, crates and tag count, grouped by phase (one file of the commands module; see
// handlers.hpp). It only reads the graph: the workspace's active one for the default
// `--graph`, else the path as given.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json/value.hpp"
#include "base/text.hpp"
#include "vellix_core/commands/feature_commands.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/feature_catalog.hpp"

namespace vellix::commands {

namespace gm = graph::model;

namespace {

// One feature as both outputs show it. `fr` and `crates_str` are lists already joined to text,
// while `confidence` and `original_tag` stay optional so that the JSON can tell an absent value
// from an empty one.
struct FeatureStatusRow {
  std::string id;
  std::string name;
  std::string fr;
  uint64_t done = 0;
  uint64_t total = 0;
  std::string phase;
  std::string source;
  std::optional<std::string> confidence;
  uint64_t evidence_count = 0;
  std::vector<std::string> evidence_sources;
  std::optional<std::string> original_tag;
  std::string crates_str;
  uint64_t tags = 0;

  // A feature with no tasks (0 of 0) does not count as complete, so the `incomplete` filter keeps
  // it.
  bool complete() const { return total > 0 && done == total; }
};

// The four totals cover just the rows that passed the filters, not the whole graph.
struct FeatureStatusReport {
  uint64_t total_features = 0;
  uint64_t complete_features = 0;
  uint64_t total_tasks_done = 0;
  uint64_t total_tasks = 0;
  std::vector<FeatureStatusRow> rows;
};

}  // namespace

namespace {

std::string feature_phase(std::string_view tag, const gm::FeatureAnnotations& annotations);
FeatureStatusReport build_feature_status_report(const graph::EntityGraph& graph,
                                                const std::optional<std::string>& phase, bool incomplete);
std::string render_feature_status_text(const FeatureStatusReport& report);
json::Value feature_status_report_to_json(const FeatureStatusReport& report);

// With no "::" in the text, `find` gives npos and `substr` returns the whole text. The result is a
// view into the argument and must not outlive it.
std::string_view before_first_separator(std::string_view text) { return text.substr(0, text.find("::")); }

std::string_view strip_prefix(std::string_view text, std::string_view prefix) {
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

json::Value optional_text(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); }

// Column width for one text field, in scalar values and held between `least` and `most`: with 7
// and 48, a longest name of 5 gives 7, one of 30 gives 30 and one of 60 gives 48, which the
// renderer then truncates.
std::size_t widest(const std::vector<FeatureStatusRow>& rows, std::string FeatureStatusRow::*field, std::size_t least,
                   std::size_t most) {
  std::size_t width = least;
  for (const FeatureStatusRow& r : rows) width = std::max(width, text::scalar_count(r.*field));
  return std::min(width, most);
}

// Derives the phase without its "phase-" prefix. An inferred feature takes it from its original
// tag, else from its own tag, else gets "inferred", and a segment without the prefix is used as it
// stands. Any other feature has a phase only when its tag begins with "phase-"; otherwise the
// result is empty.
std::string feature_phase(std::string_view tag, const gm::FeatureAnnotations& annotations) {
  if (annotations.source == "inferred") {
    std::string_view phase;
    if (annotations.original_tag && !annotations.original_tag->empty()) {
      phase = before_first_separator(*annotations.original_tag);
    } else if (const std::size_t sep = tag.find("::"); sep != std::string_view::npos) {
      // Without an original tag, the second segment names the phase: "x::phase-3::y" gives
      // "phase-3" here and "3" after the strip below.
      phase = before_first_separator(tag.substr(sep + 2));
    } else {
      phase = "inferred";
    }
    return std::string(strip_prefix(phase, "phase-"));
  }
  const std::string_view first = before_first_separator(tag);
  // 6 is the length of "phase-", so "phase-2::login" gives "2".
  return first.starts_with("phase-") ? std::string(first.substr(6)) : std::string();
}

// Gathers edge data per node, builds a row for each feature that passes the filters, orders the
// rows and then sums them. The text and JSON writers rely on this order and these sums and compute
// no totals of their own.
FeatureStatusReport build_feature_status_report(const graph::EntityGraph& graph,
                                                const std::optional<std::string>& phase, bool incomplete) {
  // Both vectors are indexed by node, so one pass over the edges replaces an edge search per
  // feature. Entries of nodes that are not features are never read.
  std::vector<uint64_t> tag_counts(graph.node_count(), 0);
  std::vector<std::vector<std::string>> crates(graph.node_count());
  for (uint64_t i = 0; i < graph.edge_count(); ++i) {
    const auto edge = graph.edge(static_cast<graph::EdgeIndex>(i));
    if (edge.kind == gm::RelationKind::FeatureTaggedBy) {
      ++tag_counts[edge.source];
    } else if (edge.kind == gm::RelationKind::FeatureImplementedBy) {
      crates[edge.source].emplace_back(strip_prefix(graph.entity(edge.target).id, "crate::"));
    }
  }
  FeatureStatusReport report;
  for (uint64_t i = 0; i < graph.node_count(); ++i) {
    const auto node = static_cast<graph::NodeIndex>(i);
    const gm::Entity& e = graph.entity(node);
    if (e.kind != gm::EntityKind::Feature) continue;
    const std::string_view tag = strip_prefix(e.id, "feature::");
    gm::FeatureAnnotations a = gm::parse_feature_annotations(e.description);
    FeatureStatusRow row;
    row.phase = feature_phase(tag, a);
    // The filter is compared with the stripped phase: `2` selects a feature tagged
    // "phase-2::login", while `phase-2` does not.
    if (phase && row.phase != *phase) continue;
    // `done` and `total` must be set before the next filter, because `complete()` reads them.
    row.done = a.done;
    row.total = a.total;
    if (incomplete && row.complete()) continue;
    row.id = e.id;
    row.name = std::move(a.display_name);
    row.fr = join(a.fr_numbers, ", ");
    row.source = std::move(a.source);
    row.confidence = std::move(a.confidence);
    row.evidence_count = a.evidence_count;
    row.evidence_sources = std::move(a.evidence_sources);
    row.original_tag = std::move(a.original_tag);
    // Several edges may lead to the same crate, hence the removal of repeats. The list can be
    // moved from because each node is visited once. The "--" for no crates goes into the JSON as
    // well.
    row.crates_str = crates[node].empty() ? "--" : join(sorted_unique_strings(std::move(crates[node])), ", ");
    row.tags = tag_counts[node];
    report.rows.push_back(std::move(row));
  }
  // The key is computed once per row, not once per comparison.
  std::vector<std::pair<uint32_t, std::size_t>> order;
  order.reserve(report.rows.size());
  for (std::size_t i = 0; i < report.rows.size(); ++i)
    order.emplace_back(feature_catalog::phase_order_key(report.rows[i].phase), i);
  // Rows go by phase key, then by id in byte order, so the report does not depend on the order of
  // nodes in the graph. Sorting small key and index pairs leaves the rows in place until the order
  // is known.
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return report.rows[a.second].id < report.rows[b.second].id;
  });
  std::vector<FeatureStatusRow> sorted;
  sorted.reserve(order.size());
  // Each index occurs once in `order`, so no row is moved from twice.
  for (const auto& [key, index] : order) sorted.push_back(std::move(report.rows[index]));
  report.rows = std::move(sorted);
  // Summed after filtering, so with `incomplete` set `complete_features` is 0.
  for (const FeatureStatusRow& r : report.rows) {
    ++report.total_features;
    if (r.complete()) ++report.complete_features;
    report.total_tasks_done += r.done;
    report.total_tasks += r.total;
  }
  return report;
}

std::string render_feature_status_text(const FeatureStatusReport& report) {
  std::string out = "Feature Status Report\n" + std::string(21, '=') + "\n\n";
  // Widths are taken over all rows before anything is written, so the columns line up across
  // phases as well.
  const std::size_t name_width = widest(report.rows, &FeatureStatusRow::name, 7, 48);
  const std::size_t crates_width = widest(report.rows, &FeatureStatusRow::crates_str, 6, 42);
  // The keys are views into the rows' `phase` strings, which stay unchanged while the map lives.
  // The sums are needed first because a phase's heading stands above its rows.
  std::unordered_map<std::string_view, std::pair<uint64_t, uint64_t>> phase_sums;
  for (const FeatureStatusRow& r : report.rows) {
    auto& [done, total] = phase_sums[r.phase];
    done += r.done;
    total += r.total;
  }
  std::string_view phase;
  for (const FeatureStatusRow& r : report.rows) {
    // A change of phase opens a group, which relies on the sorted rows. Leading rows with an empty
    // phase get no heading, since they equal the initial value.
    if (r.phase != phase) {
      if (!phase.empty()) out += '\n';
      const auto& [done, total] = phase_sums[r.phase];
      out += fmt::format("Phase {}: {}/{}\n", r.phase, done, total);
      phase = r.phase;
    }
    // Division rounds down, so 199 of 200 shows 99% and unfinished work does not show as 100%. A
    // feature without tasks shows 0% instead of dividing by zero.
    const uint64_t percent = r.total == 0 ? 0 : r.done * 100 / r.total;
    const std::string prefix = r.confidence ? fmt::format("[inferred:{}] ", *r.confidence) : std::string();
    const std::string fr = r.fr.empty() ? std::string() : fmt::format(" ({})", r.fr);
    out += fmt::format(
        "  [{:>3}%] {}{}  {:>3}/{:<3}  {}  {:>3} tags{}\n", percent, prefix,
        pad_right(truncate_with_ellipsis(text::escape_control_characters(r.name), name_width), name_width), r.done,
        r.total, pad_right(truncate_with_ellipsis(r.crates_str, crates_width), crates_width), r.tags, fr);
  }
  out += fmt::format("\nSummary: {}/{} features complete | {}/{} tasks done\n", report.complete_features,
                     report.total_features, report.total_tasks_done, report.total_tasks);
  return out;
}

// Every row carries the same 13 members. An absent `confidence` or `original_tag` is written as a
// default json::Value instead of being left out.
json::Value feature_status_report_to_json(const FeatureStatusReport& report) {
  json::Array rows;
  rows.reserve(report.rows.size());
  for (const FeatureStatusRow& r : report.rows) {
    json::Array sources;
    sources.reserve(r.evidence_sources.size());
    for (const std::string& s : r.evidence_sources) sources.emplace_back(s);
    json::Object row;
    row.reserve(13);
    row.set("id", r.id);
    row.set("name", r.name);
    row.set("fr", r.fr);
    row.set("done", r.done);
    row.set("total", r.total);
    row.set("phase", r.phase);
    row.set("source", r.source);
    row.set("confidence", optional_text(r.confidence));
    row.set("evidence_count", r.evidence_count);
    row.set("evidence_sources", std::move(sources));
    row.set("original_tag", optional_text(r.original_tag));
    row.set("crates_str", r.crates_str);
    row.set("tags", r.tags);
    rows.emplace_back(std::move(row));
  }
  json::Object out;
  out.set("total_features", report.total_features);
  out.set("complete_features", report.complete_features);
  out.set("total_tasks_done", report.total_tasks_done);
  out.set("total_tasks", report.total_tasks);
  out.set("rows", std::move(rows));
  return json::Value(std::move(out));
}

}  // namespace

ExitStatus run_features(Io& io, const Root& root, const cli::cmd::Features& command) {
  // The format is checked before the graph is loaded, so a bad one fails without that work.
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  auto graph = load_graph_option_or_exit(root, command.graph, io.err);
  if (!graph.ok()) return graph.error();
  const FeatureStatusReport report = build_feature_status_report(*graph, command.phase, command.incomplete);
  if (*format == OutputFormat::Json)
    io.out << to_pretty_json(feature_status_report_to_json(report)) << '\n';
  else
    io.out << render_feature_status_text(report);
  // Incomplete features do not change the exit status; only a bad format or a failed load does.
  return kExitSuccess;
}

}  // namespace vellix::commands
