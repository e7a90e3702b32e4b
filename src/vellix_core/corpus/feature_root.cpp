/*
 * Builds the "Features" branch of the corpus from the Feature entities of the graph. One pass over
 * the edges collects the code and document ids that belong to each feature; a pass over the nodes
 * then derives the metadata of each feature and turns both into a feature node. Features whose
 * source is not "inferred" are grouped by phase, the inferred ones by confidence, and the
 * non-empty groups hang under "Explicit" and "Inferred". Node counts are added to the stats as the
 * groups are made, before their members are moved into them.
 */
#include "vellix_core/corpus/feature_root.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>
#include <vector>

#include "vellix_core/analyze/features.hpp"
#include "vellix_core/corpus/walk.hpp"

namespace vellix::doc_tree {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::FeatureMetadata;
using graph::model::RelationKind;

namespace {

// The ids tied to one feature, in edge order and possibly repeated until build_one sorts them.
struct FeatureLists {
  std::vector<std::string> implementers;
  std::vector<std::string> linked_code;
  std::vector<std::string> linked_docs;
};

// std::unique removes only neighbouring equals, so the sort has to come first.
void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

std::string join(std::span<const std::string> items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// A tag without "::" comes back whole, because find then returns npos and substr takes everything.
std::string_view before_first_separator(std::string_view tag) { return tag.substr(0, tag.find("::")); }

// For an explicit feature, "core::login" gives "core". An inferred one uses its original tag in
// the same way when it has one; otherwise the first part of its tag is skipped, so
// "inferred::parser::lexer" gives "parser". An inferred tag with no separator gives "inferred".
std::string feature_phase(const FeatureMetadata& m) {
  if (m.source != "inferred") return std::string(before_first_separator(m.tag));
  if (m.original_tag) return std::string(before_first_separator(*m.original_tag));
  const size_t first = m.tag.find("::");
  if (first == std::string::npos) return "inferred";
  const std::string_view rest = std::string_view(m.tag).substr(first + 2);
  return std::string(rest.substr(0, rest.find("::")));
}

// A total of 0 means nothing was declared, which is kept apart from incomplete. More done than the
// total still counts as complete.
std::string_view declared_state(uint64_t done, uint64_t total) {
  if (total == 0) return "unknown";
  return done < total ? "incomplete" : "complete";
}

// Code outweighs documents: one implementer or linked code entity is enough for "implemented",
// whatever the evidence count. Evidence or linked documents alone give "documented".
std::string_view observed_state(uint64_t evidence_count, size_t implementers, size_t linked_code, size_t linked_docs) {
  if (implementers != 0 || linked_code != 0) return "implemented";
  if (evidence_count > 0 || linked_docs != 0) return "documented";
  return "unobserved";
}

// Rounds down, so 2 of 3 gives 66, and is not capped at 100: 5 of 4 gives 125. The product is held
// at the largest value when it would overflow, and a total of 0 returns early to avoid dividing by
// it.
uint64_t progress_percent(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  const uint64_t product = done > UINT64_MAX / 100 ? UINT64_MAX : done * 100;
  return product / total;
}

IndexNode feature_node(std::string title) {
  IndexNode n;
  n.title = std::move(title);
  n.kind = DocTreeCorpusKind::Feature;
  return n;
}

// Sorts the caller's lists in place first, because the states count distinct ids and the same
// lists later feed the text and the child nodes. The states are worked out once and written to
// both the metadata and the text, so the two agree.
IndexNode build_one(const Entity& e, const FeatureMetadata& m, const std::string& phase, FeatureLists& lists,
                    const EntityLinkMap& links) {
  sort_unique(lists.implementers);
  sort_unique(lists.linked_code);
  sort_unique(lists.linked_docs);
  const std::string_view declared = declared_state(m.done, m.total);
  const std::string_view observed =
      observed_state(m.evidence_count, lists.implementers.size(), lists.linked_code.size(), lists.linked_docs.size());
  const std::string_view reconciled = reconciled_feature_state(
      m.done, m.total, m.evidence_count, lists.implementers.size(), lists.linked_code.size(), lists.linked_docs.size());
  // Set when the declared and observed states disagree: 1 of 3 done with code linked, or 3 of 3
  // done with none. Incomplete without code is no contradiction, and neither is a feature with no
  // declared total.
  const bool contradiction = m.total > 0 && ((declared == "incomplete" && observed == "implemented") ||
                                             (declared == "complete" && observed != "implemented"));
  // An inferred feature is stale when only documents or evidence speak for it and no code is
  // linked.
  const bool stale =
      m.source == "inferred" && lists.implementers.empty() && lists.linked_code.empty() && observed == "documented";
  const std::string contradictions = contradiction ? "1" : "0";
  const std::string stale_count = stale ? "1" : "0";
  const std::string fr = join(m.fr_numbers, ", ");
  const std::string sources = join(m.evidence_sources, ", ");

  const uint64_t start = e.line == 0 ? 1 : e.line;
  const uint64_t end = e.end_line ? std::max(start, *e.end_line) : start;
  IndexNode n = feature_node(m.tag);
  n.source_path = e.file_path;
  n.line_num = start;
  n.end_line = end;
  // The fields set above travel through the chain with the moved node. Absent optional values are
  // written as empty strings here, while the text below leaves their lines out.
  n = std::move(n)
          .with_summary(e.description)
          .with_metadata("entity_id", e.id)
          .with_metadata("entity_kind", "Feature")
          .with_metadata("feature_id", e.id)
          .with_metadata("feature_tag", m.tag)
          .with_metadata("feature_source", m.source)
          .with_metadata("feature_phase", phase)
          .with_metadata("feature_state", declared)
          .with_metadata("display_name", m.display_name)
          .with_metadata("chunk_role", "feature")
          .with_metadata("feature_declared_state", declared)
          .with_metadata("feature_observed_state", observed)
          .with_metadata("feature_reconciled_state", reconciled)
          .with_metadata("feature_contradiction_count", contradictions)
          .with_metadata("feature_stale_evidence_count", stale_count)
          .with_metadata_owned("feature_done", std::to_string(m.done))
          .with_metadata_owned("feature_total", std::to_string(m.total))
          .with_metadata_owned("feature_progress_percent", std::to_string(progress_percent(m.done, m.total)))
          .with_metadata_owned("feature_evidence_count", std::to_string(m.evidence_count))
          .with_metadata("feature_confidence", m.confidence.value_or(""))
          .with_metadata("feature_original_tag", m.original_tag.value_or(""))
          .with_metadata("feature_fr_numbers", fr)
          .with_metadata("feature_evidence_sources", sources)
          .with_metadata("feature_evidence", m.evidence_summary)
          .with_links(links_for_key(links, e.id));

  std::string text;
  // Appends one "prefix value" line to the text; each line ends with a newline, the last one
  // included.
  auto line = [&](std::string_view prefix, std::string_view value) {
    text += prefix;
    text += value;
    text += '\n';
  };
  line("Feature: ", m.display_name);
  line("Source: ", m.source);
  if (m.confidence) line("Confidence: ", *m.confidence);
  line("Tag: ", m.tag);
  if (m.original_tag) line("Original tag: ", *m.original_tag);
  line("Phase: ", phase);
  line("Completion: ", std::to_string(m.done) + "/" + std::to_string(m.total));
  line("State: ", declared);
  line("Observed state: ", observed);
  line("Reconciled state: ", reconciled);
  line("Contradictions: ", contradictions);
  line("Stale evidence: ", stale_count);
  if (!m.fr_numbers.empty()) line("FR numbers: ", fr);
  if (m.evidence_count > 0) line("Evidence count: ", std::to_string(m.evidence_count));
  if (!m.evidence_sources.empty()) line("Evidence sources: ", sources);
  if (!m.evidence_summary.empty()) line("Evidence: ", m.evidence_summary);
  // The three link lines are written even for empty lists, as "none". The child nodes further down
  // are added only for lists that hold something.
  append_feature_link_line(text, "Crates", lists.implementers);
  append_feature_link_line(text, "Linked code", lists.linked_code);
  append_feature_link_line(text, "Linked docs", lists.linked_docs);
  n.text = std::move(text);

  if (!lists.implementers.empty())
    n.nodes.push_back(feature_link_list_node("Crates", lists.implementers, "implemented_by"));
  if (!lists.linked_code.empty())
    n.nodes.push_back(feature_link_list_node("Linked Code", lists.linked_code, "linked_entity"));
  if (!lists.linked_docs.empty())
    n.nodes.push_back(feature_link_list_node("Linked Docs", lists.linked_docs, "documented_by"));
  return n;
}

void sort_by_title(std::vector<IndexNode>& nodes) {
  // The sort is stable, so features with the same title keep their order in the graph.
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const IndexNode& a, const IndexNode& b) { return a.title < b.title; });
}

}  // namespace

// The order of the tests decides the overlaps. Completeness comes first: 3 of 3 done with only
// documents is "declared_complete_without_code", not "documented_without_code". The documented
// test comes next and hides "incomplete": 1 of 3 with only documents is "documented_without_code".
// With a total of 0 and linked code the result is "observed_without_declared_state".
std::string_view reconciled_feature_state(uint64_t done, uint64_t total, uint64_t evidence_count, size_t implementers,
                                          size_t linked_code, size_t linked_docs) {
  const std::string_view declared = declared_state(done, total);
  const std::string_view observed = observed_state(evidence_count, implementers, linked_code, linked_docs);
  if (declared == "complete") return observed == "implemented" ? "verified_complete" : "declared_complete_without_code";
  if (observed == "documented") return "documented_without_code";
  if (declared == "incomplete") return observed == "implemented" ? "implemented_but_declared_incomplete" : "incomplete";
  return observed == "implemented" ? "observed_without_declared_state" : "unknown";
}

// The ids go into the text one per line, in the order given; the node itself gets no children or
// links.
IndexNode feature_link_list_node(std::string_view title, std::span<const std::string> ids, std::string_view link_kind) {
  IndexNode n = feature_node(std::string(title))
                    .with_summary(std::to_string(ids.size()) + " item(s)")
                    .with_metadata("chunk_role", "feature_link_list")
                    .with_metadata("link_kind", link_kind);
  n.text = join(ids, "\n");
  return n;
}

void append_feature_link_line(std::string& text, std::string_view label, std::span<const std::string> ids) {
  text += label;
  text += ": ";
  text += ids.empty() ? std::string("none") : join(ids, ", ");
  text += '\n';
}

// Takes a single flag from the workspace's feature configuration; the rest of the work needs only
// the graph, so the other overload can run without a workspace.
IndexNode build_feature_root(const graph::EntityGraph& graph, const std::filesystem::path& root,
                             const EntityLinkMap& links, DocTreeStats& stats) {
  const bool include_low = analyze::features::load_feature_config(root.string()).include_low_confidence_in_doc_tree;
  return build_feature_root(graph, include_low, links, stats);
}

IndexNode build_feature_root(const graph::EntityGraph& graph, bool include_low_confidence, const EntityLinkMap& links,
                             DocTreeStats& stats) {
  // The keys are views of the ids held by the graph's entities, so the graph must stay unchanged
  // while the map is in use.
  std::unordered_map<std::string_view, FeatureLists> lists;
  for (graph::EdgeIndex i = 0; i < graph.edge_count(); ++i) {
    const auto edge = graph.edge(i);
    const Entity& source = graph.entity(edge.source);
    const Entity& target = graph.entity(edge.target);
    switch (edge.kind) {
      // This relation runs from document to feature, so the feature is the target. The two below
      // start at the feature. Edges without a Feature entity at the expected end are ignored.
      case RelationKind::DocumentDescribes:
        if (target.kind == EntityKind::Feature) lists[target.id].linked_docs.push_back(source.id);
        break;
      case RelationKind::FeatureImplementedBy:
        if (source.kind == EntityKind::Feature) lists[source.id].implementers.push_back(target.id);
        break;
      case RelationKind::FeatureTaggedBy:
        if (source.kind != EntityKind::Feature) break;
        // Tag relations are split by the kind of the target: documents and their sections count as
        // documentation, and every other kind counts as code.
        if (target.kind == EntityKind::DesignDoc || target.kind == EntityKind::DocSection)
          lists[source.id].linked_docs.push_back(target.id);
        else
          lists[source.id].linked_code.push_back(target.id);
        break;
      default: break;
    }
  }

  // The order of the labels must match the group numbers assigned in the node pass.
  static constexpr std::array<std::string_view, 4> kConfidenceLabels = {"High Confidence", "Medium Confidence",
                                                                        "Low Confidence", "Unknown Confidence"};
  // An ordered map, so the phase groups come out sorted by phase name as strings: "10" stands
  // before "2".
  std::map<std::string, std::vector<IndexNode>> phases;
  std::array<std::vector<IndexNode>, 4> confidence;
  for (graph::NodeIndex i = 0; i < graph.node_count(); ++i) {
    const Entity& e = graph.entity(i);
    if (e.kind != EntityKind::Feature) continue;
    const FeatureMetadata m = graph::model::derive_feature_metadata(e.id, e.description);
    const bool inferred = m.source == "inferred";
    // A skipped feature gets no node and is not counted. Only an explicit "low" is filtered; an
    // inferred feature with no confidence value is kept.
    if (inferred && m.confidence == "low" && !include_low_confidence) continue;
    const std::string phase = feature_phase(m);
    FeatureLists own;
    // A feature without edges keeps empty lists. The entry is moved out and erased, as each
    // feature needs its lists once.
    if (auto it = lists.find(e.id); it != lists.end()) {
      own = std::move(it->second);
      lists.erase(it);
    }
    IndexNode node = build_one(e, m, phase, own, links);
    if (inferred) {
      // Any value other than the three known ones, or none at all, goes to the last group.
      const size_t group = m.confidence == "high" ? 0 : m.confidence == "medium" ? 1 : m.confidence == "low" ? 2 : 3;
      confidence[group].push_back(std::move(node));
    } else {
      phases[phase].push_back(std::move(node));
    }
  }

  // A group node over its members: "{n} {noun}" and the metadata pairs; counted with them.
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  auto group = [&](std::string title, std::string_view noun, const Pairs& pairs, std::vector<IndexNode> members) {
    // Counted while the members are still here; the chain below moves them into the group.
    stats.feature_nodes += 1 + count_nodes(members);
    return feature_node(std::move(title))
        .with_summary(std::to_string(members.size()) + " " + std::string(noun))
        .with_metadata_pairs(pairs)
        .with_nodes(std::move(members));
  };
  std::vector<IndexNode> top;
  std::vector<IndexNode> phase_groups;
  for (auto& [key, nodes] : phases) {
    sort_by_title(nodes);
    phase_groups.push_back(
        group("Phase " + key, "features", {{"chunk_role", "feature_phase"}, {"feature_phase", key}}, std::move(nodes)));
  }
  // The source groups count themselves only: their members were counted as groups.
  auto source_group = [&](std::string title, std::string_view noun, std::string_view source,
                          std::vector<IndexNode> members) {
    stats.feature_nodes += 1;
    // The size is read before the members are moved into the node.
    const std::string summary = std::to_string(members.size()) + " " + std::string(noun);
    top.push_back(feature_node(std::move(title))
                      .with_summary(summary)
                      .with_metadata("chunk_role", "feature_source")
                      .with_metadata("feature_source", source)
                      .with_nodes(std::move(members)));
  };
  if (!phase_groups.empty()) source_group("Explicit", "explicit phase groups", "explicit", std::move(phase_groups));
  std::vector<IndexNode> confidence_groups;
  // Walks the groups by index, so they appear from high to unknown confidence and not by label.
  // Empty groups are left out.
  for (size_t g = 0; g < confidence.size(); ++g) {
    if (confidence[g].empty()) continue;
    sort_by_title(confidence[g]);
    const std::string label(kConfidenceLabels[g]);
    confidence_groups.push_back(group(label, "inferred features",
                                      {{"chunk_role", "feature_confidence_group"},
                                       {"feature_source", "inferred"},
                                       {"feature_confidence_group", label}},
                                      std::move(confidence[g])));
  }
  if (!confidence_groups.empty())
    source_group("Inferred", "confidence groups", "inferred", std::move(confidence_groups));
  // The root is returned even when it has no children, and it does not count itself in the stats.
  return feature_node("Features")
      .with_summary("Feature status, tags, implementing crates, and linked code/docs")
      .with_metadata("schema_version", "4")
      .with_metadata("chunk_role", "feature_root")
      .with_nodes(std::move(top));
}

}  // namespace vellix::doc_tree
