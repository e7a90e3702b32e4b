#include "vellix_core/features/export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vellix::graph::export_ {

namespace {

namespace gm = graph::model;

// Sums of many 64-bit counts, and their products with 100 or 20, cannot overflow this.
using Wide = unsigned __int128;

constexpr uint32_t kNotAFeature = UINT32_MAX;
constexpr uint64_t kBarCells = 20;
constexpr size_t kPrimaryCrates = 4;
constexpr size_t kCrateFeatures = 5;

struct FeatureIndexRow {
  std::string display_name;
  std::vector<std::string> fr_numbers;
  std::string tag;
  std::string source;
  std::vector<std::string> evidence_sources;
  std::string phase_key;
  std::vector<std::string> crates;  // byte order, unique
  std::optional<std::string> confidence;
  std::optional<std::string> original_tag;
  uint64_t done = 0;
  uint64_t total = 0;
  uint64_t evidence_count = 0;
  uint64_t tag_usage = 0;
  uint32_t order_key = 0;
};

struct Group {
  std::string_view key;
  uint32_t order_key = 0;
  std::vector<uint32_t> rows;  // positions in the sorted rows
  Wide done = 0;
  Wide total = 0;
  Wide usage = 0;
  uint64_t tagged = 0;  // rows with a tag usage of at least 1
};

// What follows "phase-" in the first segment of the id after "feature::"; empty otherwise.
std::string phase_key_of(std::string_view id) {
  if (id.starts_with("feature::")) id.remove_prefix(9);
  id = id.substr(0, id.find("::"));
  if (!id.starts_with("phase-")) return {};
  return std::string(id.substr(6));
}

std::string wide_text(Wide v) {
  char digits[40];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  return std::string(std::make_reverse_iterator(digits + n), std::make_reverse_iterator(digits));
}

Wide percent(Wide done, Wide total) { return total == 0 ? 0 : done * 100 / total; }

std::string_view status_of(const Group& g) {
  if (g.total >= 1 && g.done == g.total) return "Complete";
  return g.done >= 1 ? "In Progress" : "Planned";
}

std::string bar_of(const Group& g) {
  const Wide filled = g.total == 0 ? 0 : std::min<Wide>(g.done * kBarCells / g.total, kBarCells);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kBarCells, '.');
  return bar;
}

template <class Texts>
std::string joined(const Texts& texts, size_t count) {
  std::string out;
  size_t i = 0;
  for (const auto& t : texts) {
    if (i == count) break;
    if (i++ != 0) out += ", ";
    out += t;
  }
  return out;
}

// ", "-joined, or "--" for an empty list.
std::string cell_list(const std::vector<std::string>& texts) {
  return texts.empty() ? std::string("--") : joined(texts, texts.size());
}

// All of them up to `limit`, else the first `limit` and the count.
template <class Texts>
std::string limited_list(const Texts& texts, size_t limit) {
  if (texts.size() <= limit) return joined(texts, texts.size());
  return fmt::format("{}, ... ({} total)", joined(texts, limit), texts.size());
}

std::vector<FeatureIndexRow> feature_rows(const EntityGraph& graph) {
  std::vector<uint32_t> feature_of(graph.node_count(), kNotAFeature);
  std::vector<FeatureIndexRow> rows;
  for (uint64_t i = 0; i < graph.node_count(); ++i) {
    const gm::Entity& e = graph.entity(static_cast<NodeIndex>(i));
    if (e.kind != gm::EntityKind::Feature) continue;
    feature_of[i] = static_cast<uint32_t>(rows.size());
    gm::FeatureMetadata m = gm::derive_feature_metadata(e.id, e.description);
    FeatureIndexRow& row = rows.emplace_back();
    row.display_name = std::move(m.display_name);
    row.fr_numbers = std::move(m.fr_numbers);
    row.tag = std::move(m.tag);
    row.source = std::move(m.source);
    row.evidence_sources = std::move(m.evidence_sources);
    row.phase_key = phase_key_of(e.id);
    row.confidence = std::move(m.confidence);
    row.original_tag = std::move(m.original_tag);
    row.done = m.done;
    row.total = m.total;
    row.evidence_count = m.evidence_count;
    row.order_key = feature_catalog::phase_order_key(row.phase_key);
  }
  for (uint64_t i = 0; i < graph.edge_count(); ++i) {
    const auto edge = graph.edge(static_cast<EdgeIndex>(i));
    const uint32_t feature = feature_of[edge.source];
    if (feature == kNotAFeature) continue;
    if (edge.kind == gm::RelationKind::FeatureTaggedBy) {
      ++rows[feature].tag_usage;
    } else if (edge.kind == gm::RelationKind::FeatureImplementedBy) {
      std::string_view target = graph.entity(edge.target).id;
      if (target.starts_with("crate::")) target.remove_prefix(7);
      rows[feature].crates.emplace_back(target);
    }
  }
  for (FeatureIndexRow& row : rows) {
    std::sort(row.crates.begin(), row.crates.end());
    row.crates.erase(std::unique(row.crates.begin(), row.crates.end()), row.crates.end());
  }
  std::stable_sort(rows.begin(), rows.end(), [](const FeatureIndexRow& a, const FeatureIndexRow& b) {
    return a.order_key != b.order_key ? a.order_key < b.order_key : a.tag < b.tag;
  });
  return rows;
}

std::vector<Group> phase_groups(const std::vector<FeatureIndexRow>& rows) {
  std::vector<Group> groups;
  std::unordered_map<std::string_view, size_t> by_key;
  for (uint32_t i = 0; i < rows.size(); ++i) {
    const FeatureIndexRow& row = rows[i];
    auto [it, fresh] = by_key.try_emplace(row.phase_key, groups.size());
    if (fresh) groups.push_back(Group{row.phase_key, row.order_key, {}, 0, 0, 0, 0});
    Group& g = groups[it->second];
    g.rows.push_back(i);
    g.done += row.done;
    g.total += row.total;
    g.usage += row.tag_usage;
    g.tagged += row.tag_usage >= 1;
  }
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    return a.order_key != b.order_key ? a.order_key < b.order_key : a.key < b.key;
  });
  return groups;
}

}  // namespace

std::string render_feature_index(const EntityGraph& graph, std::string_view generated_at,
                                 const feature_catalog::ExportConfig& config) {
  const std::vector<FeatureIndexRow> rows = feature_rows(graph);
  const std::vector<Group> groups = phase_groups(rows);
  std::vector<std::string> phase_names;
  phase_names.reserve(groups.size());
  for (const Group& g : groups) phase_names.push_back(feature_catalog::phase_display_name(g.key, config));

  std::string out;
  auto line = [&out](std::string_view format, auto&&... args) {
    fmt::vformat_to(std::back_inserter(out), format, fmt::make_format_args(args...));
    out += '\n';
  };

  line("<!-- Auto-generated by `vellix --workspace . rebuild`. Do not edit manually. -->");
  line("<!-- Last generated: {} -->", generated_at);
  line("");
  line("# {}", config.title);
  line("");
  line("{}", config.description);
  line("");
  line("## Summary");
  line("");
  line("| Phase | Name | Status | Progress | Tasks | Tags | Primary Crates |");
  line("|------:|------|--------|----------|------:|-----:|----------------|");
  Wide done = 0, total = 0, usage = 0;
  uint64_t tagged = 0;
  for (size_t k = 0; k < groups.size(); ++k) {
    const Group& g = groups[k];
    std::vector<std::string_view> crates;
    for (uint32_t i : g.rows) crates.insert(crates.end(), rows[i].crates.begin(), rows[i].crates.end());
    std::sort(crates.begin(), crates.end());
    crates.erase(std::unique(crates.begin(), crates.end()), crates.end());
    const std::string primary = crates.empty() ? std::string("--") : limited_list(crates, kPrimaryCrates);
    line("| {} | {} | {} | `{}` | {}/{} | {} | {} |", g.key, phase_names[k], status_of(g), bar_of(g), wide_text(g.done),
         wide_text(g.total), wide_text(g.usage), primary);
    done += g.done;
    total += g.total;
    usage += g.usage;
    tagged += g.tagged;
  }
  line("");
  line("**Overall: {}/{} tasks ({}%) | {} code tags across {} features**", wide_text(done), wide_text(total),
       wide_text(percent(done, total)), wide_text(usage), tagged);
  line("");
  line("---");
  line("");

  for (size_t k = 0; k < groups.size(); ++k) {
    const Group& g = groups[k];
    line("## Phase {}: {} ({})", g.key, phase_names[k], status_of(g));
    line("");
    line("| Feature | Source | Tag | FR | Status | Crates | Tasks | Tags |");
    line("|---------|--------|-----|----|-------:|--------|------:|-----:|");
    for (uint32_t i : g.rows) {
      const FeatureIndexRow& row = rows[i];
      const std::string source = row.confidence ? fmt::format("{} ({})", row.source, *row.confidence) : row.source;
      line("| {} | {} | `{}` | {} | {}% | {} | {}/{} | {} |", row.display_name, source, row.tag,
           cell_list(row.fr_numbers), wide_text(percent(row.done, row.total)), cell_list(row.crates), row.done,
           row.total, row.tag_usage);
    }
    line("");
    line("---");
    line("");
  }

  line("## Tag Reference");
  line("");
  line("Complete list of valid `@feature` tags for use in code and documentation.");
  line("");
  line("| Tag | Feature | Phase |");
  line("|-----|---------|-------|");
  for (const FeatureIndexRow& row : rows)
    if (row.source == "catalog" || row.source == "explicit")
      line("| `{}` | {} | {} |", row.tag, row.display_name, row.phase_key);
  line("");
  line("**Usage:** Place `// @feature(TAG)` above the function, struct, or trait in Rust code,");
  line(
      "or `<!-- @feature(TAG) -->` in markdown docs. See [docs/usage.md](usage.md#feature-tags) for tagging "
      "rules.");
  line("");

  if (std::any_of(rows.begin(), rows.end(), [](const FeatureIndexRow& r) { return r.source == "inferred"; })) {
    line("## Inferred Candidates");
    line("");
    line("Inferred candidates are not authoritative until promoted into the feature registry or checklist entries.");
    line("");
    line("| Candidate | Confidence | Original Tag | Evidence |");
    line("|-----------|------------|--------------|---------:|");
    for (const FeatureIndexRow& row : rows)
      if (row.source == "inferred")
        line("| {} | {} | `{}` | {} ({}) |", row.display_name, row.confidence.value_or("--"),
             row.original_tag.value_or("--"), row.evidence_count, cell_list(row.evidence_sources));
    line("");
  }
  line("---");
  line("");

  line("## Features by Crate");
  line("");
  line("| Crate | Features | Tags |");
  line("|-------|----------|-----:|");
  struct CrateRow {
    std::vector<std::string_view> features;
    Wide usage = 0;
  };
  std::map<std::string_view, CrateRow> by_crate;
  Wide all_usage = 0;
  for (const FeatureIndexRow& row : rows) {
    all_usage += row.tag_usage;
    for (const std::string& c : row.crates) {
      CrateRow& cr = by_crate[c];
      cr.features.push_back(row.display_name);
      cr.usage += row.tag_usage;
    }
  }
  for (const auto& [name, cr] : by_crate)
    line("| {} | {} | {} |", name, limited_list(cr.features, kCrateFeatures), wide_text(cr.usage));

  line("");
  line("---");
  line("");
  line("*Generated at {} | {} entities, {} relations, {} features, {} tags*", generated_at, graph.node_count(),
       graph.edge_count(), rows.size(), wide_text(all_usage));
  return out;
}

}  // namespace vellix::graph::export_
