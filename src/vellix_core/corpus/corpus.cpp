#include "vellix_core/corpus/corpus.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <future>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/os/work_pool.hpp"
#include "base/regex.hpp"
#include "base/string_index.hpp"
#include "vellix_core/analyze/features.hpp"
#include "vellix_core/analyze/source_chunks.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/corpus/code_root.hpp"
#include "vellix_core/corpus/doc_root.hpp"
#include "vellix_core/corpus/entity_node.hpp"
#include "vellix_core/corpus/feature_root.hpp"
#include "vellix_core/corpus/walk.hpp"
#include "vellix_core/registries/feature_catalog.hpp"

namespace vellix::doc_tree {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::RelationKind;

namespace {

constexpr std::string_view kCorpusDescription =
    "Hierarchical DocTree corpus generated from vellix code entities and root/docs/design markdown.";

using FeatureTagMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

void collect_tagged_by_links(const graph::EntityGraph& graph, FileFeatureLinkMap& file_links) {
  for (graph::EdgeIndex e = 0; e < graph.edge_count(); ++e) {
    const auto edge = graph.edge(e);
    if (edge.kind != RelationKind::FeatureTaggedBy) continue;
    const Entity& feature = graph.entity(edge.source);
    const Entity& target = graph.entity(edge.target);
    if (feature.kind != EntityKind::Feature || target.file_path.empty() ||
        !source_chunks::has_source_extension(target.file_path))
      continue;
    const uint64_t start = std::max<uint64_t>(target.line, 1);
    const uint64_t end = target.end_line ? std::max(*target.end_line, start) : start;
    DocTreeLink link = DocTreeLink::make("feature", feature.id);
    if (auto record = graph.relation_record(e)) link.provenance = link_provenance(record->provenance);
    add_file_link(file_links, target.file_path, start, end, std::move(link));
  }
}

FeatureTagMap feature_tag_map(const graph::EntityGraph& graph, const std::filesystem::path& root) {
  FeatureTagMap map;
  for (const Entity& e : graph.entities()) {
    if (e.kind != EntityKind::Feature) continue;
    graph::model::FeatureMetadata m = graph::model::derive_feature_metadata(e.id, e.description);
    map.insert_or_assign(std::move(m.tag), e.id);
    if (m.original_tag) map.insert_or_assign(std::move(*m.original_tag), e.id);
  }
  auto catalog = feature_catalog::load_declared_catalog((root / feature_catalog::kDefaultRegistryPath).string());
  if (catalog && catalog->has_value()) {
    for (const auto& declared : (*catalog)->features) {
      const std::string id = "feature::" + declared.tag;
      for (std::string& tag : feature_catalog::declared_feature_tags(declared))
        map.insert_or_assign(std::move(tag), id);
    }
  }
  return map;
}

void scan_feature_tags(const std::filesystem::path& root, std::span<const std::string> files, const FeatureTagMap& tags,
                       const FeatureTagScanRules& rules, FileFeatureLinkMap& file_links) {
  if (!rules.is_tag_comment_line) return;
  for (const std::string& path : files) {
    if (rules.is_excluded_from_tag_scan && rules.is_excluded_from_tag_scan(path)) continue;
    std::optional<std::string> text = read_workspace_text(root, path);
    // Every kept line holds "@feature(", so a file without it has nothing to give.
    if (!text || text->find("@feature(") == std::string::npos) continue;
    std::string_view rest(*text);
    uint64_t number = 0;
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      ++number;
      if (line.find("@feature(") == std::string_view::npos || !rules.is_tag_comment_line(path, line, false)) continue;
      for_each_feature_tag(line, [&](std::string_view tag) {
        auto it = tags.find(tag);
        if (it == tags.end()) return;
        DocTreeLink link = DocTreeLink::make("feature", it->second);
        link.label = std::string(tag);
        link.provenance = DocTreeLinkProvenance{"features", path, number, "high", "@feature(" + std::string(tag) + ")"};
        add_file_link(file_links, path, number, number, std::move(link));
      });
    }
  }
}

void finish_file_links(FileFeatureLinkMap& file_links) {
  auto key = [](const FileFeatureLink& l) {
    return std::tie(l.start_line, l.end_line, l.link.kind, l.link.target, l.link.label);
  };
  for (auto& [path, list] : file_links) {
    std::stable_sort(list.begin(), list.end(),
                     [&](const FileFeatureLink& a, const FileFeatureLink& b) { return key(a) < key(b); });
    list.erase(std::unique(list.begin(), list.end(),
                           [&](const FileFeatureLink& a, const FileFeatureLink& b) { return key(a) == key(b); }),
               list.end());
  }
}

}  // namespace

// The links are gathered on the pool in shards by key: each shard visits, in edge order, the
// edges with an end among its own keys and keeps the links of those keys, so every key's list
// comes in edge order, as from one pass. The ends' shards are worked out once per edge, and each
// shard's edges listed, so that no shard hashes every id of the graph again.
void collect_relation_links(const graph::EntityGraph& graph, EntityLinkMap& links) {
  constexpr size_t kShards = 16;
  constexpr uint8_t kNoShard = 0xFF;
  const size_t edge_count = graph.edge_count();
  auto shard_of = [](std::string_view id) { return static_cast<uint8_t>(std::hash<std::string_view>{}(id) % kShards); };
  constexpr size_t kBlock = 1 << 14;
  // Each entity's shard, from one hash of its id: edges outnumber entities.
  const std::span<const Entity> entities = graph.entities();
  std::vector<uint8_t> entity_shard(entities.size());
  os::parallel_for((entities.size() + kBlock - 1) / kBlock, 0, [&](size_t b) {
    const size_t end = std::min(entities.size(), (b + 1) * kBlock);
    for (size_t i = b * kBlock; i < end; ++i) entity_shard[i] = shard_of(entities[i].id);
  });
  // Per edge the shard of its source and of its target, or none for an edge that gives no link.
  std::vector<std::array<uint8_t, 2>> ends(edge_count, {kNoShard, kNoShard});
  const size_t blocks = (edge_count + kBlock - 1) / kBlock;
  std::vector<std::array<uint32_t, kShards>> block_counts(blocks);
  os::parallel_for(blocks, 0, [&](size_t b) {
    std::array<uint32_t, kShards>& counts = block_counts[b];
    counts.fill(0);
    const size_t end = std::min(edge_count, (b + 1) * kBlock);
    for (size_t e = b * kBlock; e < end; ++e) {
      const auto edge = graph.edge(static_cast<graph::EdgeIndex>(e));
      if (!relation_link_kinds(edge.kind)) continue;
      const uint8_t source = entity_shard[edge.source];
      const uint8_t target = entity_shard[edge.target];
      ends[e] = {source, target};
      ++counts[source];
      if (target != source) ++counts[target];
    }
  });
  std::vector<std::vector<graph::EdgeIndex>> shard_edges(kShards);
  os::parallel_for(kShards, 0, [&](size_t shard) {
    size_t total = 0;
    for (const auto& counts : block_counts) total += counts[shard];
    std::vector<graph::EdgeIndex>& own = shard_edges[shard];
    own.reserve(total);
    for (size_t e = 0; e < edge_count; ++e)
      if (ends[e][0] == shard || ends[e][1] == shard) own.push_back(static_cast<graph::EdgeIndex>(e));
  });
  // A key's list is gathered as positions (2 × edge + end, the end 1 for a link stored at the
  // target), which is the order the links would come in one by one. The positions are then
  // finished (RelationListFinisher), and only the positions kept stay: the links themselves, each
  // with the provenance of its edge, are made when a node asks for them.
  // Every key's positions sit back to back in one array, in node index order: each shard counts
  // its own keys' positions, the counts give each key its range, and each shard fills its keys'
  // ranges in edge order. The shard's keys are its own entities, so no other shard touches them.
  // Calls `visit(key, edge, end)` for each end of the shard's edges that gives a link and whose
  // key is the shard's own.
  auto each_own_end = [&](size_t shard, const auto& visit) {
    for (graph::EdgeIndex e : shard_edges[shard]) {
      const auto edge = graph.edge(e);
      if (entities[edge.source].id.empty() || entities[edge.target].id.empty()) continue;
      for (size_t end = 0; end < 2; ++end)
        if (ends[e][end] == shard) visit(end == 0 ? edge.source : edge.target, e, end);
    }
  };
  std::vector<uint32_t> gathered(entities.size(), 0);
  std::vector<std::vector<graph::NodeIndex>> shard_keys(kShards);
  os::parallel_for(kShards, 0, [&](size_t shard) {
    each_own_end(shard, [&](graph::NodeIndex key, graph::EdgeIndex, size_t) {
      if (gathered[key]++ == 0) shard_keys[shard].push_back(key);
    });
  });
  std::vector<size_t> starts(entities.size() + 1, 0);
  for (size_t i = 0; i < entities.size(); ++i) starts[i + 1] = starts[i] + gathered[i];
  std::vector<uint64_t> gathered_positions(starts.back());
  // Kept per key once its list is finished.
  std::vector<uint8_t> kept_count(entities.size(), 0);
  static_assert(kMaxLinksPerKey <= UINT8_MAX);
  os::parallel_for(kShards, 0, [&](size_t shard) {
    for (const graph::NodeIndex key : shard_keys[shard]) gathered[key] = 0;
    each_own_end(shard, [&](graph::NodeIndex key, graph::EdgeIndex e, size_t end) {
      gathered_positions[starts[key] + gathered[key]++] = 2 * uint64_t{e} + end;
    });
    std::vector<graph::EdgeIndex>().swap(shard_edges[shard]);
    RelationListFinisher finisher(graph);
    for (const graph::NodeIndex key : shard_keys[shard]) {
      const std::span<uint64_t> list(gathered_positions.data() + starts[key], gathered[key]);
      // The kept positions go to the front of the key's own range.
      kept_count[key] = static_cast<uint8_t>(finisher.finish(list));
    }
  });
  std::vector<size_t> offsets(entities.size() + 1, 0);
  for (size_t i = 0; i < entities.size(); ++i) offsets[i + 1] = offsets[i] + kept_count[i];
  std::vector<uint64_t> positions(offsets.back());
  os::parallel_for((entities.size() + kBlock - 1) / kBlock, 0, [&](size_t b) {
    const size_t end = std::min(entities.size(), (b + 1) * kBlock);
    for (size_t i = b * kBlock; i < end; ++i)
      std::copy_n(gathered_positions.begin() + static_cast<std::ptrdiff_t>(starts[i]), kept_count[i],
                  positions.begin() + static_cast<std::ptrdiff_t>(offsets[i]));
  });
  links.hold_relation_links(graph, std::move(positions), std::move(offsets));
}

FeatureTagScanRules feature_analyzer_tag_rules() {
  return {analyze::features::is_excluded_from_tag_scan, analyze::features::is_tag_comment_line};
}

FileFeatureLinkMap collect_file_feature_links(const graph::EntityGraph& graph, const std::filesystem::path& root,
                                              std::span<const std::string> source_files,
                                              const FeatureTagScanRules& tag_scan) {
  FileFeatureLinkMap file_links;
  collect_tagged_by_links(graph, file_links);
  const FeatureTagMap tags = feature_tag_map(graph, root);
  if (!tags.empty()) scan_feature_tags(root, source_files, tags, tag_scan, file_links);
  finish_file_links(file_links);
  return file_links;
}

void for_each_feature_tag(std::string_view line, const std::function<void(std::string_view tag)>& found) {
  static const regex::Regex pattern = regex::Regex::must_compile(R"(@feature\(([A-Za-z0-9-]+::[A-Za-z0-9-]+)\))");
  pattern.for_each_captures(line, [&](const regex::Captures& c) {
    found(c.str(1));
    return true;
  });
}

void index_link_targets(std::span<const IndexNode> roots, LinkTargetIndex& index) {
  // Texts made once: the metadata map looks keys up as strings.
  static const std::string kKeys[] = {"entity_id", "feature_id", "doc_section_id", "file_path", "crate_name"};
  constexpr size_t kOffers = 1 + std::size(kKeys);
  // Each node's offers are looked up on the pool, one slot per node in pre-order; each shard of
  // the index is then filled from the slots in that order, so the first node to offer a key keeps it.
  std::vector<const IndexNode*> nodes;
  walk_nodes(roots, [&](const IndexNode& n, size_t) {
    nodes.push_back(&n);
    return false;
  });
  // Each block lists, per shard, its offers in order (node within the block, then key), so that a
  // shard visits its own offers only and in pre-order.
  constexpr size_t kBlock = 1024;
  static_assert(kBlock * kOffers <= UINT16_MAX);
  using ShardOffers = std::array<std::vector<uint16_t>, LinkTargetIndex::kShards>;
  std::vector<std::array<std::string_view, kOffers>> offers(nodes.size());
  std::vector<std::array<uint64_t, kOffers>> hashes(nodes.size());
  std::vector<ShardOffers> block_offers((nodes.size() + kBlock - 1) / kBlock);
  os::parallel_for(block_offers.size(), 0, [&](size_t block) {
    const size_t begin = block * kBlock;
    const size_t end = std::min(nodes.size(), begin + kBlock);
    for (size_t i = begin; i < end; ++i) {
      const IndexNode& n = *nodes[i];
      offers[i][0] = n.title;
      for (size_t k = 0; k < std::size(kKeys); ++k)
        if (auto it = n.metadata.find(kKeys[k]); it != n.metadata.end()) offers[i][k + 1] = it->second;
      for (size_t k = 0; k < kOffers; ++k)
        if (!offers[i][k].empty()) {
          hashes[i][k] = LinkTargetIndex::hash_of(offers[i][k]);
          block_offers[block][LinkTargetIndex::shard_of(hashes[i][k])].push_back(
              static_cast<uint16_t>((i - begin) * kOffers + k));
        }
    }
  });
  os::parallel_for(LinkTargetIndex::kShards, 0, [&](size_t shard) {
    auto& own = index.shard(shard);
    size_t total = own.size();
    for (const ShardOffers& block : block_offers) total += block[shard].size();
    own.reserve(total);
    for (size_t block = 0; block < block_offers.size(); ++block)
      for (const uint16_t item : block_offers[block][shard]) {
        const size_t i = block * kBlock + item / kOffers;
        own.try_emplace(hashes[i][item % kOffers], offers[i][item % kOffers], nodes[i]->node_id);
      }
  });
}

void resolve_link_targets(std::span<IndexNode> roots, const LinkTargetIndex& index) {
  // Every link is resolved on its own, so the visiting order does not matter: the roots and their
  // children here, and each grandchild's subtree on the pool. The stack keeps deep trees off the
  // call stack.
  auto resolve_own = [&](IndexNode& n) {
    // A node taken from an earlier build mostly has its targets already: those are left as they are.
    for (DocTreeLink& l : n.links) {
      const std::string_view* node_id = index.find(l.target);
      if (!node_id) {
        l.target_node_id.reset();
      } else if (!l.target_node_id || *l.target_node_id != *node_id) {
        l.target_node_id = std::string(*node_id);
      }
    }
  };
  std::vector<IndexNode*> subtrees;
  for (IndexNode& root : roots) {
    resolve_own(root);
    for (IndexNode& child : root.nodes) {
      resolve_own(child);
      for (IndexNode& grandchild : child.nodes) subtrees.push_back(&grandchild);
    }
  }
  os::parallel_for(subtrees.size(), 0, [&](size_t i) {
    std::vector<IndexNode*> stack{subtrees[i]};
    while (!stack.empty()) {
      IndexNode* n = stack.back();
      stack.pop_back();
      resolve_own(*n);
      for (IndexNode& c : n->nodes) stack.push_back(&c);
    }
  });
}

namespace {

// A stretch of the tree in pre-order: a node with its whole subtree, or (above the level where
// the tree is cut) a node alone, its children being stretches of their own.
struct Stretch {
  IndexNode* top = nullptr;
  bool whole = false;
  // The identity segments of the top's ancestors, for the nodes that hash them (shared by siblings).
  std::string_view parents;
};

// Neighbouring stretches taken by one worker: a stretch is often a single small node, and one
// task and one set of lists per stretch would cost more than the nodes' own work.
struct StretchRun {
  size_t begin = 0;  // the stretches [begin, end)
  size_t end = 0;
  // Filled by the first walk: the nodes' hashes in pre-order and the link target keys offered.
  std::vector<uint64_t> hashes;
  struct Offer {
    std::string_view key;
    uint64_t hash;  // LinkTargetIndex::hash_of(key)
    uint32_t node;  // pre-order position within the run
  };
  std::vector<Offer> offers;
  std::vector<uint8_t> offer_shards;
  size_t first = 0;  // pre-order index of the run's first node in the document
};

// Calls visit(node, depth, parents) for the nodes of `list` and all below them in pre-order,
// `parents` being the identity segments of the node's ancestors' titles, top-level first (those of
// the list's own ancestors given), depth 0 for the list's own nodes; it goes below a node only where
// visit says so. Iterative: a deep subtree costs heap, not stack.
template <class Visit>
void walk_with_parents(std::vector<IndexNode>& list, std::string parents, Visit&& visit) {
  struct Frame {
    std::vector<IndexNode>* list;
    size_t next;
    size_t parents_size;  // of `parents` with the list's parent in it
  };
  std::vector<Frame> stack{{&list, 0, parents.size()}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.list->size()) {
      stack.pop_back();
      continue;
    }
    IndexNode& n = (*top.list)[top.next++];
    parents.resize(top.parents_size);
    const size_t depth = stack.size() - 1;
    if (visit(n, depth, std::string_view(parents)) && !n.nodes.empty()) {
      append_parent_identity(parents, n.title);
      stack.push_back({&n.nodes, 0, parents.size()});
    }
  }
}

// Calls f(node, position, parents) for the stretch's nodes in pre-order (walk_with_parents).
template <class F>
void walk_stretch(const Stretch& stretch, F&& f) {
  f(*stretch.top, 0, stretch.parents);
  if (!stretch.whole || stretch.top->nodes.empty()) return;
  std::string parents(stretch.parents);
  append_parent_identity(parents, stretch.top->title);
  uint32_t position = 1;
  walk_with_parents(stretch.top->nodes, std::move(parents), [&](IndexNode& n, size_t, std::string_view above) {
    f(n, position++, above);
    return true;
  });
}

// The metadata keys a node offers as link targets besides its title, in the order they are offered.
constexpr std::array<std::string_view, 5> kTargetKeys = {"entity_id", "feature_id", "doc_section_id", "file_path",
                                                         "crate_name"};

}  // namespace

void assign_node_ids_and_link_targets(std::vector<IndexNode>& roots) {
  // The tree is cut where it is wide enough to share out: each node of that level is a stretch
  // with its subtree, each node above it a stretch alone, the stretches in pre-order.
  constexpr size_t kWide = 1024;
  size_t cut_depth = 0;
  size_t stretch_count = 0;  // the nodes down to the cut
  {
    std::vector<IndexNode*> level;
    for (IndexNode& r : roots) level.push_back(&r);
    stretch_count = level.size();
    while (level.size() < kWide) {
      std::vector<IndexNode*> next;
      for (IndexNode* n : level)
        for (IndexNode& c : n->nodes) next.push_back(&c);
      if (next.empty()) break;
      level = std::move(next);
      stretch_count += level.size();
      ++cut_depth;
    }
  }
  std::vector<Stretch> stretches;
  stretches.reserve(stretch_count);
  // Siblings share their ancestors' segments: each distinct run of them is kept once.
  std::deque<std::string> parent_texts;
  walk_with_parents(roots, {}, [&](IndexNode& n, size_t depth, std::string_view parents) {
    const bool whole = depth == cut_depth;
    if (parent_texts.empty() || parent_texts.back() != parents) parent_texts.emplace_back(parents);
    stretches.push_back({&n, whole, parent_texts.back()});
    return !whole;
  });
  constexpr size_t kRun = 16;
  std::vector<StretchRun> runs((stretches.size() + kRun - 1) / kRun);
  for (size_t r = 0; r < runs.size(); ++r) {
    runs[r].begin = r * kRun;
    runs[r].end = std::min(stretches.size(), (r + 1) * kRun);
  }
  // First walk: each node's hash and the keys it offers. A key that the stretch offered already
  // in the same place (a file's path on every node of the file) is not offered again: the
  // earlier node keeps it anyway.
  os::parallel_for(runs.size(), 0, [&](size_t r) {
    StretchRun& run = runs[r];
    for (size_t s = run.begin; s < run.end; ++s) {
      const uint32_t base = static_cast<uint32_t>(run.hashes.size());
      std::array<std::string_view, 1 + kTargetKeys.size()> last{};
      walk_stretch(stretches[s], [&](const IndexNode& n, uint32_t position, std::string_view parents) {
        run.hashes.push_back(node_identity_hash(n, parents));
        std::array<std::string_view, 1 + kTargetKeys.size()> offered{};
        offered[0] = n.title;
        for (const auto& [key, value] : n.metadata)
          for (size_t k = 0; k < kTargetKeys.size(); ++k)
            if (key == kTargetKeys[k]) {
              offered[k + 1] = value;
              break;
            }
        for (size_t k = 0; k < offered.size(); ++k) {
          if (offered[k].empty() || offered[k] == last[k]) continue;
          last[k] = offered[k];
          const uint64_t h = LinkTargetIndex::hash_of(offered[k]);
          run.offers.push_back({offered[k], h, base + position});
          run.offer_shards.push_back(static_cast<uint8_t>(LinkTargetIndex::shard_of(h)));
        }
      });
    }
  });
  size_t count = 0;
  for (StretchRun& run : runs) {
    run.first = count;
    count += run.hashes.size();
  }
  std::vector<uint64_t> hashes(count);
  os::parallel_for(runs.size(), 0, [&](size_t r) {
    std::copy(runs[r].hashes.begin(), runs[r].hashes.end(),
              hashes.begin() + static_cast<std::ptrdiff_t>(runs[r].first));
    std::vector<uint64_t>().swap(runs[r].hashes);
  });
  // The repeated hashes and the first node offering each key, side by side.
  std::vector<char> repeated;
  std::array<LinkTargetIndex::FirstOffers<size_t>, LinkTargetIndex::kShards> index;
  os::parallel_for(1 + LinkTargetIndex::kShards, 0, [&](size_t task) {
    if (task == 0) {
      repeated = repeated_node_hashes(hashes);
      return;
    }
    const size_t shard = task - 1;
    size_t own = 0;
    for (const StretchRun& run : runs)
      for (const uint8_t s : run.offer_shards) own += s == shard;
    LinkTargetIndex::FirstOffers<size_t>& table = index[shard];
    table.reserve(own);
    for (const StretchRun& run : runs)
      for (size_t i = 0; i < run.offers.size(); ++i)
        if (run.offer_shards[i] == shard) {
          const StretchRun::Offer& o = run.offers[i];
          table.try_emplace(o.hash, o.key, run.first + o.node);
        }
  });
  // Second walk: the ids, and each link's target as the id its node gets. The offers, now in the
  // index, are given back beside it.
  os::parallel_for(runs.size(), 0, [&](size_t r) {
    StretchRun& run = runs[r];
    std::vector<StretchRun::Offer>().swap(run.offers);
    std::vector<uint8_t>().swap(run.offer_shards);
    char text[kMaxNodeIdSize];
    size_t at = run.first;
    for (size_t s = run.begin; s < run.end; ++s)
      walk_stretch(stretches[s], [&](IndexNode& n, uint32_t, std::string_view) {
        set_node_id(n.node_id, std::string_view(text, write_node_id(text, hashes[at], repeated[at] != 0, at)));
        for (DocTreeLink& l : n.links) {
          const uint64_t h = LinkTargetIndex::hash_of(l.target);
          const size_t* target = index[LinkTargetIndex::shard_of(h)].find(h, l.target);
          if (!target) {
            l.target_node_id.reset();
            continue;
          }
          const std::string_view id(text, write_node_id(text, hashes[*target], repeated[*target] != 0, *target));
          if (!l.target_node_id || *l.target_node_id != id) l.target_node_id = std::string(id);
        }
        ++at;
      });
  });
}

std::pair<DocTreeDocument, DocTreeStats> build_corpus(
    const graph::EntityGraph& graph, const std::filesystem::path& root, const FeatureTagScanRules& tag_scan,
    FileNodeReuse* reuse, const std::vector<std::string>* walked, const analyze::syntax::DeclarationLineTable* known,
    const analyze::TreeDeclarationLineTable* tree_known, std::shared_ptr<const workspace_ignore::WorkspaceIgnore> given,
    const std::function<void()>& known_final, CorpusBuildTimings* timings) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = Clock::now();
  const auto lap = [&](const char* part) {
    if (!timings) return;
    const Clock::time_point now = Clock::now();
    timings->parts.emplace_back(part, std::chrono::duration<double>(now - last).count());
    last = now;
  };
  DocTreeStats stats;
  // One set of ignore rules and one source list serve the tag scan and the code root. Loading
  // the rules looks for ignore files through the tree, and the code root's plan reads the input
  // status memo: both are done beside gathering the links, which reads the graph alone.
  auto listing = std::async(std::launch::async, [&] {
    std::shared_ptr<const workspace_ignore::WorkspaceIgnore> ignore =
        given
            ? given
            : std::make_shared<const workspace_ignore::WorkspaceIgnore>(workspace_ignore::WorkspaceIgnore::load(root));
    // The entities' part of the code root's plan needs no source list: it is made beside it.
    auto planned = std::async(std::launch::async, [&graph, &root, &ignore, with_statuses = reuse && reuse->earlier] {
      return plan_code_root(graph.entities(), root, *ignore, with_statuses);
    });
    std::vector<std::string> files = list_corpus_source_files(graph.entities(), root, *ignore, walked);
    // The code root's grouping needs no links either.
    CodeRootPlan plan = planned.get();
    add_code_root_files(plan, files);
    return std::tuple{std::move(ignore), std::move(files), std::move(plan)};
  });
  EntityLinkMap links;
  // With earlier file nodes to take, few lists are ever asked for: those are finished as asked.
  if (reuse && reuse->earlier)
    links.relation_links_on_demand(graph);
  else
    collect_relation_links(graph, links);
  lap("relation_links");
  auto listed = listing.get();
  lap("listing_wait");
  const std::vector<std::string>& files = std::get<1>(listed);
  FileFeatureLinkMap file_links = collect_file_feature_links(graph, root, files, tag_scan);
  lap("file_links");

  // The Features and Documentation roots read only the graph, their own files and the links: they
  // are built on a thread of their own while the code root takes the pool, with the ignore rules
  // the listing loaded. Each root counts its nodes apart, and nothing here writes to standard
  // error, so the result is the one-by-one one.
  DocTreeStats other_stats;
  const workspace_ignore::WorkspaceIgnore& ignore = *std::get<0>(listed);
  auto other_roots = std::async(std::launch::async, [&] {
    std::pair<IndexNode, IndexNode> roots;
    roots.first = build_feature_root(graph, root, links, other_stats);
    roots.second = build_documentation_root(graph, root, links, other_stats, &ignore);
    release_subtree_spare_capacity(roots.first);
    release_subtree_spare_capacity(roots.second);
    return roots;
  });
  std::vector<IndexNode> structure;
  if (known_final) known_final();
  lap("known_final");
  IndexNode code =
      build_code_root(std::move(std::get<2>(listed)), root, links, file_links, stats, reuse, known, tree_known);
  lap("code_root");
  auto [features, docs] = other_roots.get();
  lap("other_roots_wait");
  stats.code_nodes += other_stats.code_nodes;
  stats.feature_nodes += other_stats.feature_nodes;
  stats.doc_nodes += other_stats.doc_nodes;
  if (!code.nodes.empty()) structure.push_back(std::move(code));
  if (!features.nodes.empty()) structure.push_back(std::move(features));
  if (!docs.nodes.empty()) structure.push_back(std::move(docs));
  structure.shrink_to_fit();
  // The link tables are no longer needed: they are freed beside the node ids and link targets.
  auto freeing = std::async(std::launch::async, [&links, &file_links] {
    links.clear();
    os::free_map_values_on_pool(file_links);
  });

  DocTreeDocument doc;
  doc.doc_id = "vellix-corpus";
  doc.doc_name = "Vellix corpus";
  doc.kind = DocTreeCorpusKind::Corpus;
  doc.source_path = ".";
  doc.doc_description = std::string(kCorpusDescription);
  doc.structure = std::move(structure);
  assign_node_ids_and_link_targets(doc.structure);
  lap("ids_and_links");
  freeing.get();
  lap("freeing_wait");
  return {std::move(doc), stats};
}

}  // namespace vellix::doc_tree
