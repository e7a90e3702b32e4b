/*
 * Turns one blast-radius report into a smaller document tree whose pages carry the reasons they
 * were kept. Control runs from build_blast_radius_context: it files a seed reason and the reasons
 * of the admitted paths in a ScopedReasonIndex, prunes the corpus against that index, then reads
 * the index again to attach reasons to the surviving nodes. Filing has to be finished before
 * pruning, and node ids have to be assigned before reasons are stored, because the result is keyed
 * by node id. Matching and reason gathering look up the same keys, so a change to one lookup
 * belongs in the other as well.
 */
#include "vellix_core/corpus/scoped.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <tuple>

#include "base/hash.hpp"
#include "base/text.hpp"
#include "vellix_core/artifacts/record_enums.hpp"
#include "vellix_core/corpus/corpus.hpp"

namespace vellix::doc_tree {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::query::BlastRadiusMode;
using graph::query::ImpactPath;
using graph::query::ImpactStep;
using record_enums::ImpactCategory;

namespace {

// Stripped both when a feature reason is filed and when a node's id is looked up, so the two sides
// meet on the bare feature id.
constexpr std::string_view kFeaturePrefix = "feature::";
constexpr std::string_view kSeed = "Seed";
constexpr std::string_view kPathContext = "Impact path context";

// The order in which paths of equal category are taken: tests, endpoints, surfaces, documents
// and features, then everything else.
int end_kind_rank(EntityKind kind) {
  // Rank 3 is also the cut-off that mode_passes uses for ReleaseNotes, so renumbering the ranks
  // changes which paths that mode admits, not just their order.
  switch (kind) {
    case EntityKind::TestFunction: return 0;
    case EntityKind::ApiEndpoint: return 1;
    case EntityKind::FrontendSurface:
    case EntityKind::ConfigKey:
    case EntityKind::CliCommand:
    case EntityKind::EnvVar: return 2;
    case EntityKind::DesignDoc:
    case EntityKind::DocSection:
    case EntityKind::Feature: return 3;
    default: return 4;
  }
}

bool is_test_or_endpoint(EntityKind kind) {
  return kind == EntityKind::TestFunction || kind == EntityKind::ApiEndpoint;
}

// Decides on the kind of the entity a path ends at; the kinds of the steps in between play no
// part.
bool mode_passes(BlastRadiusMode mode, EntityKind kind) {
  switch (mode) {
    case BlastRadiusMode::Conservative: return true;
    case BlastRadiusMode::TestSelection: return is_test_or_endpoint(kind);
    case BlastRadiusMode::ReleaseNotes: return end_kind_rank(kind) <= 3;
  }
  return true;
}

// The kind wins over the impact category: a test reached with Broad impact is filed as "Affected
// test", and the breadth survives only in the reason's impact_category. The strings have to be
// spelled as in kReasonCategories, or reason_sections leaves them out.
std::string_view page_category(EntityKind kind, ImpactCategory category) {
  switch (kind) {
    case EntityKind::TestFunction: return "Affected test";
    case EntityKind::ApiEndpoint: return "Affected endpoint";
    case EntityKind::DesignDoc:
    case EntityKind::DocSection: return "Relevant docs";
    case EntityKind::Feature: return "Relevant feature";
    default: break;
  }
  switch (category) {
    case ImpactCategory::Direct: return "Direct impact";
    case ImpactCategory::Likely: return "Likely impact";
    case ImpactCategory::Broad: return "Broad impact";
  }
  return "Direct impact";
}

// The admitted paths of the report, in the order their reasons are filed.
std::vector<const ImpactPath*> admitted_paths(const graph::query::BlastRadiusReport& report, BlastRadiusMode mode,
                                              const ScopedDocTreeOptions& options) {
  // Holds pointers into the report, so the report must outlive the returned vector.
  std::vector<const ImpactPath*> sorted;
  sorted.reserve(report.impact_paths.size());
  for (const ImpactPath& p : report.impact_paths) sorted.push_back(&p);
  auto key = [](const ImpactPath* p) {
    // Compared left to right: impact category, then kind rank, then distance, then entity id. A
    // test at distance 5 therefore comes before an endpoint at distance 1 of the same category.
    return std::make_tuple(p->category, end_kind_rank(p->entity_kind), p->distance, std::string_view(p->entity_id));
  };
  // Paths with fully equal keys keep the order they have in the report.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const ImpactPath* a, const ImpactPath* b) { return key(a) < key(b); });

  const uint64_t limit = std::max<uint64_t>(options.path_limit, 1);
  uint64_t counted = 0;
  std::vector<const ImpactPath*> admitted;
  for (const ImpactPath* p : sorted) {
    if (p->category == ImpactCategory::Broad && !options.include_broad) continue;
    if (!mode_passes(mode, p->entity_kind)) continue;
    // Tests and endpoints neither use up the limit nor are stopped by it. With a limit of 2 and
    // the sorted ends function, function, function, test, the third function is skipped but the
    // test is still admitted; that is why a full count continues the loop instead of ending it.
    if (!is_test_or_endpoint(p->entity_kind)) {
      if (counted >= limit) continue;
      ++counted;
    }
    admitted.push_back(p);
  }
  return admitted;
}

void file_impact_path_reasons(ScopedReasonIndex& index, const graph::EntityGraph& graph, const ImpactPath& p) {
  // One shared allocation holds the steps; each reason built below copies just the pointer.
  auto steps = std::make_shared<const std::vector<ImpactStep>>(p.steps());
  const std::string impact(record_enums::display_text(p.category));
  auto reason = [&](std::string_view category, std::string detail) {
    return DocTreeReason{std::string(category), std::move(detail), impact, p.distance, steps};
  };
  // Filed before the step reasons, so where this path adds several reasons to one list, the end
  // entity's own reason precedes its path context.
  add_entity_reason(index, graph, p.entity_id,
                    reason(page_category(p.entity_kind, p.category),
                           fmt::format("{} reached by blast-radius", graph::model::entity_kind_name(p.entity_kind))));
  // An entity in the middle of a path is usually the target of one step and the source of the
  // next, and then gets one reason of each sort. Repeats that differ only in their path are
  // dropped later by node_reasons.
  for (const ImpactStep& step : *steps) {
    add_entity_reason(index, graph, step.from,
                      reason(kPathContext, fmt::format("Intermediate source for {}", p.entity_id)));
    add_entity_reason(index, graph, step.to,
                      reason(kPathContext, fmt::format("Intermediate target for {}", p.entity_id)));
  }
}

// The first non-empty of the node's entity, feature and section ids.
std::string_view graph_id_of(const IndexNode& node) {
  for (const char* key : {"entity_id", "feature_id", "doc_section_id"}) {
    auto it = node.metadata.find(key);
    if (it != node.metadata.end() && !it->second.empty()) return it->second;
  }
  // The empty view means "no id", and callers test for it before looking up an entity. A non-empty
  // result points into the node's metadata and lives no longer than that.
  return {};
}

std::optional<std::string_view> feature_rest(std::string_view id) {
  if (!id.starts_with(kFeaturePrefix)) return std::nullopt;
  return id.substr(kFeaturePrefix.size());
}

// Tests the same keys that node_reasons gathers from. A key tested only here would keep a page
// that cannot say why it was kept; a key gathered only there would not save its page from pruning.
bool node_matches(const IndexNode& node, const ScopedReasonIndex& index) {
  const std::string_view id = graph_id_of(node);
  if (!id.empty() && index.by_entity().contains(id)) return true;
  if (auto rest = feature_rest(id); rest && index.by_feature().contains(*rest)) return true;
  if (index.any_title_key(node.title)) return true;
  if (index.by_feature().contains(node.title)) return true;
  return node.source_path && index.by_path().contains(*node.source_path);
}

// The node without its children.
IndexNode shallow_copy(const IndexNode& n) {
  // Copied field by field so that a large subtree is not duplicated just to be thrown away. A
  // field added to IndexNode has to be added here too, or context pages lose it.
  IndexNode c;
  c.title = n.title;
  c.node_id = n.node_id;
  c.kind = n.kind;
  c.source_path = n.source_path;
  c.line_num = n.line_num;
  c.end_line = n.end_line;
  c.start_index = n.start_index;
  c.end_index = n.end_index;
  c.summary = n.summary;
  c.prefix_summary = n.prefix_summary;
  c.text = n.text;
  c.metadata = n.metadata;
  c.links = n.links;
  return c;
}

// A key missing from the map adds nothing, so callers need not check first.
void append_all(ReasonList& out, const ReasonMap& map, std::string_view key) {
  auto it = map.find(key);
  if (it != map.end()) out.insert(out.end(), it->second.begin(), it->second.end());
}

// The node's reasons in filing order, the first of every group that differs only in its path.
ReasonList node_reasons(const IndexNode& node, const ScopedReasonIndex& index) {
  ReasonList gathered;
  const std::string_view id = graph_id_of(node);
  // The node's own id may also match its title, for instance when both are "src/a.rs::run". Both
  // routes then give the same map key, and the duplicate has to go or its reasons would be
  // gathered twice.
  std::vector<const std::string*> keys = index.title_keys(node.title);
  if (!id.empty()) {
    auto it = index.by_entity().find(id);
    if (it != index.by_entity().end()) keys.push_back(&it->first);
  }
  // Sorts by the text of the keys, not by address, so the order of reasons is the same from run to
  // run. It also brings equal pointers together, which std::unique relies on.
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());  // the same map key is the same pointer
  for (const std::string* key : keys) append_all(gathered, index.by_entity(), *key);
  append_all(gathered, index.by_feature(), node.title);
  if (auto rest = feature_rest(id)) append_all(gathered, index.by_feature(), *rest);
  if (node.source_path) append_all(gathered, index.by_path(), *node.source_path);

  using Key = std::tuple<std::string_view, std::string_view, std::optional<uint64_t>, std::optional<std::string_view>>;
  // The path is left out of the key on purpose of grouping: two reasons with equal category,
  // detail, distance and impact count as one even if their steps differ. A missing distance or
  // impact is distinct from any present value.
  std::set<Key> seen;
  // Marking and moving are separate passes because the set compares views into these strings;
  // moving a reason out during the first pass would change keys already in the set.
  std::vector<bool> first(gathered.size(), false);
  for (size_t i = 0; i < gathered.size(); ++i) {
    const DocTreeReason& r = gathered[i];
    std::optional<std::string_view> impact;
    if (r.impact_category) impact = *r.impact_category;
    first[i] = seen.emplace(r.category, r.detail, r.distance, impact).second;
  }
  seen.clear();  // its views point into `gathered`, which the moves below empty
  ReasonList out;
  for (size_t i = 0; i < gathered.size(); ++i)
    if (first[i]) out.push_back(std::move(gathered[i]));
  return out;
}

void count_node(const IndexNode& node, DocTreeStats& stats) {
  // A node without a kind adds to no counter, and neither does one of kind Corpus.
  if (!node.kind) return;
  switch (*node.kind) {
    case DocTreeCorpusKind::Code: ++stats.code_nodes; break;
    case DocTreeCorpusKind::Feature: ++stats.feature_nodes; break;
    case DocTreeCorpusKind::Markdown:
    case DocTreeCorpusKind::Text:
    case DocTreeCorpusKind::Documentation: ++stats.doc_nodes; break;
    case DocTreeCorpusKind::Corpus: break;
  }
}

std::vector<DocTreeManifestSection> reason_sections(const ReasonMap& reasons) {
  // Each reason adds one to its category, so a node with two "Impact path context" reasons adds 2
  // to that section. The slot in this array is the position in kReasonCategories, which gives the
  // section order.
  std::array<uint64_t, std::size(kReasonCategories)> counts{};
  for (const auto& [node, list] : reasons)
    for (const DocTreeReason& r : list) {
      // A category that is not in the list is passed over without an error.
      auto at = std::find(std::begin(kReasonCategories), std::end(kReasonCategories), r.category);
      if (at != std::end(kReasonCategories)) ++counts[size_t(at - std::begin(kReasonCategories))];
    }
  std::vector<DocTreeManifestSection> out;
  for (size_t i = 0; i < counts.size(); ++i)
    if (counts[i] > 0) out.push_back({std::string(kReasonCategories[i]), counts[i]});
  return out;
}

// Starts from four fixed entries and adds up to eight terms from the first entity keys in key
// order. With 12 distinct terms, the sort and the final cut keep the 8 smallest by byte order, so
// a fixed entry such as "relevant docs" can drop out.
std::vector<std::string> suggested_queries(std::string_view source, const ReasonMap& by_entity) {
  std::vector<std::string> q = {"affected tests", "relevant docs", "public surfaces", query_term_for_id(source)};
  size_t taken = 0;
  for (auto it = by_entity.begin(); it != by_entity.end() && taken < 8; ++it, ++taken)
    q.push_back(query_term_for_id(it->first));
  // A term can come out empty: the id ".rs" loses its whole text to suffix removal.
  std::erase_if(q, [](const std::string& s) { return text::trim(s).empty(); });
  std::sort(q.begin(), q.end());
  q.erase(std::unique(q.begin(), q.end()), q.end());
  if (q.size() > 8) q.resize(8);
  return q;
}

}  // namespace

bool operator==(const DocTreeReason& a, const DocTreeReason& b) {
  if (a.category != b.category || a.detail != b.detail || a.impact_category != b.impact_category ||
      a.distance != b.distance)
    return false;
  // A null path and a path with no steps both give an empty span here and so compare equal.
  const auto sa = a.steps();
  const auto sb = b.steps();
  return std::equal(sa.begin(), sa.end(), sb.begin(), sb.end());
}

// ---- The reason index ----

void ScopedReasonIndex::add_by_entity(std::string_view id, DocTreeReason reason) {
  // Looks up by view first, so a string is built only for a new key. The hash table is extended in
  // that same branch, which keeps each key in it once however many reasons are filed.
  auto it = by_entity_.find(id);
  if (it == by_entity_.end()) {
    it = by_entity_.emplace(std::string(id), ReasonList{}).first;
    // std::map does not move its nodes on insertion, so the stored key address stays valid as more
    // ids are added.
    entity_key_hashes_[hash::fnv1a64(it->first)].push_back(&it->first);
  }
  it->second.push_back(std::move(reason));
}

void ScopedReasonIndex::add_by_path(std::string_view path, DocTreeReason reason) {
  auto it = by_path_.find(path);
  if (it == by_path_.end()) it = by_path_.emplace(std::string(path), ReasonList{}).first;
  it->second.push_back(std::move(reason));
}

void ScopedReasonIndex::add_by_feature(std::string_view feature, DocTreeReason reason) {
  auto it = by_feature_.find(feature);
  if (it == by_feature_.end()) it = by_feature_.emplace(std::string(feature), ReasonList{}).first;
  it->second.push_back(std::move(reason));
}

bool ScopedReasonIndex::visit_title_keys(std::string_view title,
                                         const std::function<bool(const std::string&)>& f) const {
  if (entity_key_hashes_.empty()) return false;
  // A key can only match as the prefix that ends at a separator or at the end of the title, and
  // the hash of every prefix falls out of one pass: each candidate costs a table lookup.
  auto check = [&](uint64_t h, size_t len) {
    // An equal hash only nominates candidates; the length and text comparison below decides, so a
    // collision cannot produce a false match.
    auto it = entity_key_hashes_.find(h);
    if (it == entity_key_hashes_.end()) return false;
    for (const std::string* key : it->second)
      if (key->size() == len && title.compare(0, len, *key) == 0 && f(*key)) return true;
    return false;
  };
  // The check runs before the byte at p is added, so the hash covers exactly the first p bytes.
  // For "a::b::c" this tests "a" at p = 1, "a::b" at p = 4 and the full title after the loop. The
  // running hash must agree with hash::fnv1a64, which filled the table.
  hash::Fnv1a64 h;
  for (size_t p = 0; p < title.size(); ++p) {
    const std::string_view rest = title.substr(p);
    if ((rest.starts_with("::") || rest.starts_with(" lines ")) && check(h.value(), p)) return true;
    h.update_byte(static_cast<uint8_t>(title[p]));
  }
  return check(h.value(), title.size());
}

std::vector<const std::string*> ScopedReasonIndex::title_keys(std::string_view title) const {
  std::vector<const std::string*> out;
  // Returning false keeps the visit going, so every match is collected. The pointers refer to keys
  // owned by the index.
  visit_title_keys(title, [&](const std::string& key) {
    out.push_back(&key);
    return false;
  });
  return out;
}

bool ScopedReasonIndex::any_title_key(std::string_view title) const {
  return visit_title_keys(title, [](const std::string&) { return true; });
}

void add_entity_reason(ScopedReasonIndex& index, const graph::EntityGraph& graph, std::string_view id,
                       DocTreeReason reason) {
  const Entity* e = graph.find_entity(id);
  if (!e) return;
  switch (e->kind) {
    case EntityKind::DesignDoc:
    // Filed by file, not by entity, so the reason reaches every kept node whose source_path equals
    // this path, and reasons for several sections of one file share a list.
    case EntityKind::DocSection: add_path_reason(index, e->file_path, std::move(reason)); return;
    case EntityKind::Feature: {
      // An id without the prefix is used whole. The path entry below takes a copy, because the
      // feature entry still needs the reason and moves it afterwards.
      const std::string_view rest = feature_rest(e->id).value_or(std::string_view(e->id));
      if (!e->file_path.empty()) add_path_reason(index, e->file_path, reason);
      index.add_by_feature(rest, std::move(reason));
      return;
    }
    default: index.add_by_entity(e->id, std::move(reason)); return;
  }
}

void add_path_reason(ScopedReasonIndex& index, std::string_view path, DocTreeReason reason) {
  if (path.empty()) return;
  index.add_by_path(path, std::move(reason));
}

std::optional<IndexNode> prune_scoped_node(const IndexNode& node, const ScopedReasonIndex& index,
                                           bool ancestor_matched) {
  // A matched node keeps its whole subtree, so its copy is the node itself.
  if (ancestor_matched || node_matches(node, index)) return node;
  // Reached only when neither this node nor an ancestor matches; the node now survives solely for
  // the sake of its descendants.
  std::vector<IndexNode> kept;
  for (const IndexNode& child : node.nodes)
    if (auto c = prune_scoped_node(child, index, false)) kept.push_back(std::move(*c));
  // An unmatched leaf ends here, and so does a whole branch in which nothing matched.
  if (kept.empty()) return std::nullopt;
  IndexNode context = shallow_copy(node);
  context.text.reset();
  context.nodes = std::move(kept);
  return context;
}

bool title_matches_key(std::string_view title, std::string_view key) {
  if (!title.starts_with(key)) return false;
  const std::string_view rest = title.substr(key.size());
  return rest.empty() || rest.starts_with("::") || rest.starts_with(" lines ");
}

std::string query_term_for_id(std::string_view id) {
  std::string_view term = id;
  size_t end = id.size();
  while (end > 0) {
    // Walks back over trailing separators until a piece has text. For "src/lib.rs::" the two
    // colons give empty pieces, then the slash at index 3 leaves "lib.rs", which becomes "lib"
    // below.
    const size_t cut = id.find_last_of(":/\\", end - 1);
    const size_t begin = cut == std::string_view::npos ? 0 : cut + 1;
    if (begin < end) {
      term = id.substr(begin, end - begin);
      break;
    }
    if (cut == std::string_view::npos) break;
    end = cut;
  }
  while (term.ends_with(".rs")) term.remove_suffix(3);
  while (term.ends_with(".md")) term.remove_suffix(3);
  return std::string(term);
}

std::string scoped_doc_id(std::string_view source) {
  // The prefix ends in "-", so slug.back() is valid from the start and leading separators add
  // nothing: "/src/Main.rs" gives "blast-radius-context-src-main-rs". A source without ASCII
  // letters or digits leaves just "blast-radius-context".
  std::string slug = "blast-radius-context-";
  for (char c : source) {
    if (c >= 'A' && c <= 'Z') {
      slug.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug.push_back(c);
    } else if (slug.back() != '-') {
      slug.push_back('-');
    }
  }
  while (slug.back() == '-') slug.pop_back();
  return slug;
}

ScopedDocTree build_blast_radius_context(const graph::EntityGraph& graph, const std::filesystem::path& root,
                                         const graph::query::BlastRadiusReport& report, BlastRadiusMode mode,
                                         ScopedDocTreeOptions options) {
  ScopedReasonIndex index;
  // The seed goes in before any path, so its reason comes first in its list. A source the graph
  // does not know as an entity is treated as a file path.
  if (graph.find_entity(report.source)) {
    add_entity_reason(index, graph, report.source, DocTreeReason{std::string(kSeed), "Seed entity", {}, {}, {}});
  } else {
    add_path_reason(index, report.source, DocTreeReason{std::string(kSeed), "Seed file", {}, {}, {}});
  }
  for (const ImpactPath* p : admitted_paths(report, mode, options)) file_impact_path_reasons(index, graph, *p);

  ScopedDocTree out;
  out.source = report.source;
  out.mode = std::string(graph::query::display_text(mode));
  std::vector<IndexNode> structure;
  {
    // The full corpus lives only for the pruning.
    auto corpus = build_corpus(graph, root);
    // Pruning returns copies, so the kept pages do not depend on the corpus, which is destroyed at
    // the end of this block.
    for (const IndexNode& top : corpus.first.structure)
      if (auto kept = prune_scoped_node(top, index, false)) structure.push_back(std::move(*kept));
  }
  DocTreeDocument& doc = out.doc;
  doc.doc_id = scoped_doc_id(report.source);
  doc.doc_name = fmt::format("Blast radius context for {}", report.source);
  doc.kind = DocTreeCorpusKind::Corpus;
  doc.doc_description = fmt::format("Scoped DocTree generated from blast-radius analysis for {}.", report.source);
  doc.source_path.emplace(1, '.');  // "." (a constant here trips a false -Wrestrict of g++ 12)
  doc.structure = std::move(structure);
  // Every node gets its id in the scoped document, and every link the node its target is now.
  assign_node_ids_and_link_targets(doc.structure);

  // These pointers go into doc.structure, so the tree must not be changed while they are in use.
  const std::vector<const IndexNode*> nodes = doc.preorder_nodes();
  const uint64_t top_limit = std::max<uint64_t>(options.top_page_limit, 1);
  for (const IndexNode* n : nodes) {
    // Counts every node of the scoped tree, including ancestors kept for context and pages without
    // a reason of their own.
    count_node(*n, out.stats);
    ReasonList reasons = node_reasons(*n, index);
    if (reasons.empty()) continue;
    // Top pages are the first pages with reasons in pre-order, not a ranking by impact. The detail
    // is copied here, before the list is moved into the result.
    if (out.top_pages.size() < top_limit)
      out.top_pages.push_back(DocTreeTopPage{n->node_id, n->title, n->source_path, reasons.front().detail});
    out.reasons.insert_or_assign(n->node_id, std::move(reasons));
  }

  // The page count is read from out.reasons, so this has to follow the loop. The entity and test
  // totals come straight from the report and are not reduced by the mode or the path limit.
  out.summary = fmt::format(
      "Scoped context for {} with {} affected entities, {} affected tests, and {} indexed pages carrying graph "
      "reasons.",
      report.source, report.total_affected, report.affected_tests.size(), out.reasons.size());
  out.sections = reason_sections(out.reasons);

  const uint64_t outline_limit = std::max<uint64_t>(options.outline_limit, 1);
  // All top-level nodes append to one outline, and the limit applies to the whole list, not to
  // each of them.
  for (const IndexNode& top : doc.structure) {
    if (out.outline.size() >= outline_limit) break;
    collect_outline_items(top, 0, outline_limit, out.outline);
  }
  out.suggested_queries = suggested_queries(report.source, index.by_entity());
  return out;
}

}  // namespace vellix::doc_tree
