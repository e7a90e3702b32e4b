// graph::query — closures, blast radius, reachability and relation explanation (see query.hpp).
#include "vellix_core/graph/query.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/json/write.hpp"
#include "base/os/work_pool.hpp"

namespace vellix::graph::query {

EntityGraph::EdgeRange edges_of(const EntityGraph& graph, NodeIndex node, EdgeDirection direction) {
  return direction == EdgeDirection::Outgoing ? graph.outgoing(node) : graph.incoming(node);
}

NodeIndex far_end(const EntityGraph::EdgeView& edge, EdgeDirection direction) {
  return direction == EdgeDirection::Outgoing ? edge.target : edge.source;
}

namespace {

// Calls visit(the far end, the edge, its kind) for each relation of `node` in that direction, in
// container order: from the packed layout where the graph has one (each node's edges side by
// side), else along the edge lists.
template <typename Visit>
void for_each_relation(const EntityGraph& graph, NodeIndex node, EdgeDirection direction, Visit&& visit) {
  if (graph.adjacency_packed()) {
    const uint32_t place = graph.packed_place(node);
    const auto run = direction == EdgeDirection::Outgoing ? graph.packed_outgoing(place) : graph.packed_incoming(place);
    for (const EntityGraph::PackedEdge& p : run) visit(graph.packed_node(p.other), p.edge, p.kind);
    return;
  }
  for (const EdgeIndex e : edges_of(graph, node, direction)) {
    const EntityGraph::EdgeView edge = graph.edge(e);
    visit(far_end(edge, direction), e, edge.kind);
  }
}

}  // namespace

std::vector<const Entity*> transitive_dependencies(const EntityGraph& graph, std::string_view id,
                                                   EdgeDirection direction) {
  std::vector<const Entity*> found;
  const std::optional<NodeIndex> start = graph.node_index(id);
  if (!start) return found;
  // One byte per node: a hub that reaches every node of a large graph costs n bytes here plus
  // the queue, and no hashing. The queue holds nodes, or places once the walk runs over them.
  std::vector<unsigned char> visited(static_cast<std::size_t>(graph.node_count()), 0);
  std::vector<uint32_t> queue;
  std::size_t head = 0;
  if (!graph.adjacency_packed()) {
    // Along the lists; on a graph whose layout waits for a large walk, only while the walk stays
    // small. One that grows large lays the graph out and goes on over places from where it
    // stopped: the queue and the visited marks are renamed by place, nothing found is dropped.
    const auto walk_lists = [&](std::size_t limit) {
      for (; head < queue.size() && found.size() <= limit; ++head) {
        for_each_relation(graph, queue[head], direction, [&](NodeIndex next, EdgeIndex, RelationKind) {
          if (visited[next]) return;
          visited[next] = 1;
          queue.push_back(next);
          found.push_back(&graph.entity(next));
        });
      }
    };
    visited[*start] = 1;
    queue.push_back(*start);
    walk_lists(graph.walk_layout_deferred() ? graph.node_count() / EntityGraph::kWalkLayoutShare : SIZE_MAX);
    if (head == queue.size() || !graph.lay_out_for_walks()) {
      walk_lists(SIZE_MAX);  // finished, or no layout to go on with
      return found;
    }
    for (uint32_t& at : queue) {
      visited[at] = 0;
      at = graph.packed_place(at);
    }
    for (const uint32_t at : queue) visited[at] = 1;
  } else {
    const uint32_t first = graph.packed_place(*start);
    visited[first] = 1;
    queue.push_back(first);
  }
  // Over places: what the walk reaches next lies near what it read last.
  for (; head < queue.size(); ++head) {
    const uint32_t place = queue[head];
    const auto run = direction == EdgeDirection::Outgoing ? graph.packed_outgoing(place) : graph.packed_incoming(place);
    for (const EntityGraph::PackedEdge& p : run) {
      if (visited[p.other]) continue;
      visited[p.other] = 1;
      queue.push_back(p.other);
      found.push_back(&graph.entity(graph.packed_node(p.other)));
    }
  }
  return found;
}

}  // namespace vellix::graph::query

// ---- JSON text ---------------------------------------------------------------------------------

namespace vellix::graph::query {

namespace {

void indent(std::string& out, std::size_t depth) { out.append(2 * depth, ' '); }

// Whether any of the eight bytes of `word` is below 0x20, a quote or a backslash: the bytes a
// JSON string escapes (word-at-a-time tests, exact for "any byte").
bool word_needs_escape(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
  return (below_space | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) != 0;
}

// Whether `text` holds none of the bytes a JSON string escapes, sixteen bytes at a time where
// the processor has the vector compares, then eight at a time.
bool plain_json_text(std::string_view text) {
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1f);
  for (; at + 16 <= text.size(); at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    // A byte is a control byte when the unsigned minimum with 0x1f leaves it as it is.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, last_control), bytes);
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
    if (_mm_movemask_epi8(special) != 0) return false;
  }
#endif
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if (word_needs_escape(word)) return false;
  }
  for (; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == '"' || c == '\\') return false;
  }
  return true;
}

// `count` bytes more at the end of `out`, to be filled through the pointer: one call where a
// run of appends would be several.
char* grow(std::string& out, std::size_t count) {
  const std::size_t at = out.size();
  out.resize(at + count);
  return out.data() + at;
}

// json::write_string, with the common case (nothing to escape) copied whole; any text that needs
// an escape is left to json::write_string.
void write_json_text(std::string& out, std::string_view text) {
  if (!plain_json_text(text)) return json::write_string(out, text);
  out.push_back('"');
  out.append(text);
  out.push_back('"');
}

// One object, its members appended in call order.
class ObjectText {
 public:
  explicit ObjectText(JsonText writer) : out_(writer.out), depth_(writer.depth) { out_.push_back('{'); }
  ObjectText(const ObjectText&) = delete;
  ObjectText& operator=(const ObjectText&) = delete;
  ~ObjectText() {
    if (first_) {
      out_.push_back('}');
      return;
    }
    out_.push_back('\n');
    indent(out_, depth_);
    out_.push_back('}');
  }

  // Writes the key of the next member; the value follows through the returned writer.
  JsonText key(std::string_view name) {
    const std::size_t pad = 2 * (depth_ + 1);
    if (plain_json_text(name)) {
      // ",\n", the indent, the quoted name and ": " in one piece.
      const std::size_t lead = first_ ? 1 : 2;
      char* at = grow(out_, lead + pad + name.size() + 4);
      if (!first_) *at++ = ',';
      *at++ = '\n';
      std::memset(at, ' ', pad);
      at += pad;
      *at++ = '"';
      std::memcpy(at, name.data(), name.size());
      at += name.size();
      std::memcpy(at, "\": ", 3);
    } else {
      out_.append(first_ ? "\n" : ",\n");
      indent(out_, depth_ + 1);
      json::write_string(out_, name);
      out_.append(": ");
    }
    first_ = false;
    return JsonText{out_, depth_ + 1};
  }
  void string(std::string_view name, std::string_view value) { write_json_text(key(name).out, value); }
  void number(std::string_view name, uint64_t value) { fmt::format_to(std::back_inserter(key(name).out), "{}", value); }
  void boolean(std::string_view name, bool value) {
    key(name).out.append(value ? std::string_view("true") : std::string_view("false"));
  }
  void value(std::string_view name, const json::Value& value) {
    const JsonText w = key(name);
    json::write_pretty(w.out, value, w.depth);
  }

 private:
  std::string& out_;
  std::size_t depth_;
  bool first_ = true;
};

// An array of `items`, each written by `write(item, writer)`.
template <typename Range, typename Write>
void write_array(JsonText writer, const Range& items, Write&& write) {
  if (std::begin(items) == std::end(items)) {
    writer.out.append("[]");
    return;
  }
  writer.out.push_back('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) writer.out.push_back(',');
    writer.out.push_back('\n');
    first = false;
    indent(writer.out, writer.depth + 1);
    write(item, JsonText{writer.out, writer.depth + 1});
  }
  writer.out.push_back('\n');
  indent(writer.out, writer.depth);
  writer.out.push_back(']');
}

void write_string_item(std::string_view text, JsonText writer) { write_json_text(writer.out, text); }

void write_steps_member(ObjectText& object, std::string_view name, const std::vector<ImpactStep>& steps) {
  write_array(object.key(name), steps, [](const ImpactStep& step, JsonText w) { write_impact_step_json(step, w); });
}

std::string_view kind_name(EntityKind kind) { return model::entity_kind_name(kind); }
std::string_view kind_name(RelationKind kind) { return model::relation_kind_name(kind); }

// The text before the first "::", or the whole id.
std::string_view crate_of(std::string_view id) { return id.substr(0, id.find("::")); }

// " [{analyzer}:{confidence}]", or nothing without a provenance.
std::string provenance_suffix(const std::optional<RelationProvenance>& provenance) {
  if (!provenance) return {};
  return fmt::format(" [{}:{}]", provenance->analyzer, provenance->confidence);
}

// The step of an edge as stored, with the provenance of its triple.
ImpactStep step_of_edge(const EntityGraph& graph, EdgeIndex e) {
  const EntityGraph::EdgeView edge = graph.edge(e);
  return ImpactStep{graph.entity(edge.source).id, edge.kind, graph.entity(edge.target).id, graph.edge_provenance(e)};
}

// The members of model::to_json_value of a provenance, in its order.
void write_provenance_json(const RelationProvenance& p, JsonText writer) {
  ObjectText object(writer);
  object.string("analyzer", p.analyzer);
  object.string("file_path", p.file_path);
  object.number("line", p.line);
  object.string("confidence", p.confidence);
  object.boolean("fallback", p.fallback);
  if (p.detail) object.string("detail", *p.detail);
}

// What a step object written `depth` containers deep holds besides its values: the keys, the
// line breaks and the indents between them, each run of them one piece. A report's paths write
// hundreds of thousands of steps at a handful of depths, so the pieces are made once per depth.
struct StepLayout {
  std::string from;      // "{", the first key
  std::string relation;  // ",", the next key; and so on
  std::string to;
  std::string analyzer;  // the provenance key, "{" and its first key
  std::string file_path;
  std::string line;
  std::string confidence;
  std::string fallback;
  std::string detail;
  std::string close;  // the ends of the provenance and of the step

  explicit StepLayout(std::size_t depth) {
    const auto member = [](std::size_t level, std::string_view key, bool first) {
      std::string piece = first ? "\n" : ",\n";
      piece.append(2 * level, ' ');
      piece.push_back('"');
      piece.append(key);
      piece.append("\": ");
      return piece;
    };
    from = "{" + member(depth + 1, "from", true);
    relation = member(depth + 1, "relation", false);
    to = member(depth + 1, "to", false);
    analyzer = member(depth + 1, "provenance", false) + "{" + member(depth + 2, "analyzer", true);
    file_path = member(depth + 2, "file_path", false);
    line = member(depth + 2, "line", false);
    confidence = member(depth + 2, "confidence", false);
    fallback = member(depth + 2, "fallback", false);
    detail = member(depth + 2, "detail", false);
    close = "\n" + std::string(2 * (depth + 1), ' ') + "}\n" + std::string(2 * depth, ' ') + "}";
  }
};

// The layout of a step `depth` deep: those of the depths impact paths put their steps at are
// made once for the process; any other is made for the caller.
const StepLayout& step_layout(std::size_t depth, std::optional<StepLayout>& own) {
  constexpr std::size_t kKept = 12;
  static const std::array<StepLayout, kKept> kept = [] {
    return []<std::size_t... D>(std::index_sequence<D...>) { return std::array<StepLayout, kKept>{StepLayout(D)...}; }
    (std::make_index_sequence<kKept>());
  }();
  if (depth < kKept) return kept[depth];
  return own.emplace(depth);
}

// The step of an edge, written as write_impact_step_json writes the step made from it, without
// making the step: the ids are written from the graph's own text, the keys and indents from the
// layout of the step's depth.
void write_edge_step_json(const EntityGraph& graph, EdgeIndex e, JsonText writer) {
  std::optional<StepLayout> own;
  const StepLayout& layout = step_layout(writer.depth, own);
  const EntityGraph::EdgeView edge = graph.edge(e);
  const RelationProvenance provenance = graph.edge_provenance(e);
  std::string& out = writer.out;
  out.append(layout.from);
  write_json_text(out, graph.entity(edge.source).id);
  out.append(layout.relation);
  write_json_text(out, kind_name(edge.kind));
  out.append(layout.to);
  write_json_text(out, graph.entity(edge.target).id);
  out.append(layout.analyzer);
  write_json_text(out, provenance.analyzer);
  out.append(layout.file_path);
  write_json_text(out, provenance.file_path);
  out.append(layout.line);
  char digits[24];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), provenance.line);
  out.append(digits, written.ptr);
  out.append(layout.confidence);
  write_json_text(out, provenance.confidence);
  out.append(layout.fallback);
  out.append(provenance.fallback ? std::string_view("true") : std::string_view("false"));
  if (provenance.detail) {
    out.append(layout.detail);
    write_json_text(out, *provenance.detail);
  }
  out.append(layout.close);
}

// ---- The impact walk ----

// One entity reached: its node (its place where the graph is packed), the forest link of its
// path and its distance.
struct WalkHit {
  NodeIndex node;
  uint32_t link;
  uint64_t distance;
};

// One breadth-first walk from one or more sources, all at distance 0: every entity reached keeps
// its shortest distance from any source and the first path found at that distance. No source is
// ever a hit. The queue is the list of hits itself, behind the sources; what has been seen is
// one bit per node, so the test a walk makes for every relation it follows touches a table an
// eighth of a byte per node wide, which stays in the cache of graphs far larger than the rest.
// Over a packed graph the walk runs on places (the same nodes in the same order, each named by
// its place), so that it reads edges and entities where the layout put them side by side.
class ImpactWalk {
 public:
  // `with_ids`: the walk is for hits_with_ids(), so a walk along the lists keeps the fronts' ids
  // as it gathers them; a report reads them with the rest of what it needs instead.
  explicit ImpactWalk(const EntityGraph& graph, bool with_ids = false)
      : graph_(graph),
        packed_(graph.adjacency_packed()),
        with_ids_(with_ids),
        forest_(std::make_shared<ImpactForest>(graph)),
        seen_((static_cast<std::size_t>(graph.node_count()) + 63) / 64, 0) {}

  void walk(std::span<const NodeIndex> sources) {
    start(sources);
    if (packed_) {
      walk_places(0);
      return;
    }
    if (!graph_.walk_layout_deferred()) {
      walk_lists(0, SIZE_MAX);
      return;
    }
    // Along the lists while the walk stays small, and all the way for the first walk that grows
    // large: one walk costs less along the lists than laying the graph out first. The next large
    // walk lays the graph out: it goes on over the layout's runs by node, and the order it
    // reaches the nodes in becomes their places, so that the walk is the layout's ordering pass;
    // what it found is then renamed by place (the forest names edges, which no layout changes).
    // Where another walk made the layout first, it goes on over places from where it stopped.
    const std::size_t stopped = walk_lists(0, graph_.node_count() / EntityGraph::kWalkLayoutShare);
    if (stopped == queue_.size()) return;
    // Grown large: the links get room for every node, as the queue has, so that they are never
    // copied to regrow (a small walk asks for no such room).
    forest_->reserve(static_cast<std::size_t>(graph_.node_count()));
    if (!graph_.large_walk_seen()) {
      walk_lists(stopped, SIZE_MAX);
      return;
    }
    bool walked = false;
    packed_ = graph_.lay_out_along([&](const EntityGraph::NodeRuns& runs, LayoutVector<NodeIndex>& order) {
      walk_runs(stopped, runs);
      walked = true;
      order.reserve(queue_.size());
      for (const WalkHit& hit : queue_) order.push_back(hit.node);
    });
    if (!packed_) {
      walk_lists(stopped, SIZE_MAX);
      return;
    }
    if (walked) {
      // Finished; the seen bits are left by node, and no walk reads them again.
      for (WalkHit& hit : queue_) hit.node = graph_.packed_place(hit.node);
      return;
    }
    std::fill(seen_.begin(), seen_.end(), 0);
    for (WalkHit& hit : queue_) {
      hit.node = graph_.packed_place(hit.node);
      mark(hit.node);
    }
    walk_places(stopped);
  }

  bool on_places() const { return packed_; }
  // The hits in discovery order, so by distance; each names its place where on_places().
  std::span<const WalkHit> hits() const { return std::span<const WalkHit>(queue_).subspan(sources_); }
  const std::shared_ptr<ImpactForest>& forest() const { return forest_; }

  // The hits with their ids (views of the graph's own), for a caller that keeps them; only of a
  // walk made with_ids.
  std::vector<ImpactHit> hits_with_ids() const {
    const std::span<const WalkHit> found = hits();
    std::vector<ImpactHit> out;
    out.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      const WalkHit& hit = found[i];
      if (packed_) {
        out.push_back(ImpactHit{graph_.packed_id(hit.node), ImpactTrail{forest_, hit.link}, hit.distance});
        continue;
      }
      const IdText id = front_ids_[sources_ + i];
      out.push_back(ImpactHit{std::string_view(id.data, id.size), ImpactTrail{forest_, hit.link}, hit.distance});
    }
    return out;
  }

 private:
  static constexpr std::size_t kHeadsAhead = 32;
  static constexpr std::size_t kEdgesAhead = 16;

  // Walks the queue from `head` on.
  void walk_places(std::size_t head) {
    for (; head < queue_.size(); ++head) {
      // The front is known ahead: where its edges lie is fetched while earlier places are walked
      // (a walk from elsewhere than the layout's own start reads them out of order).
      if (head + kHeadsAhead < queue_.size()) graph_.prefetch_packed_starts(queue_[head + kHeadsAhead].node);
      if (head + kEdgesAhead < queue_.size()) graph_.prefetch_packed_edges(queue_[head + kEdgesAhead].node);
      const WalkHit front = queue_[head];
      for (const EntityGraph::PackedEdge& p : graph_.packed_incoming(front.node)) {
        if (kImpactDirections[static_cast<std::size_t>(p.kind)].incoming) reach(p.other, p.edge, front);
      }
      for (const EntityGraph::PackedEdge& p : graph_.packed_outgoing(front.node)) {
        if (kImpactDirections[static_cast<std::size_t>(p.kind)].outgoing) reach(p.other, p.edge, front);
      }
    }
  }

  // Walks the queue from `head` on over the runs by node of a layout being made.
  void walk_runs(std::size_t head, const EntityGraph::NodeRuns& runs) {
    for (; head < queue_.size(); ++head) {
      if (head + kHeadsAhead < queue_.size()) {
        const NodeIndex ahead = queue_[head + kHeadsAhead].node;
        __builtin_prefetch(&runs.in_start[ahead]);
        __builtin_prefetch(&runs.out_start[ahead]);
      }
      if (head + kEdgesAhead < queue_.size()) {
        const NodeIndex ahead = queue_[head + kEdgesAhead].node;
        __builtin_prefetch(runs.in.data() + runs.in_start[ahead]);
        __builtin_prefetch(runs.out.data() + runs.out_start[ahead]);
      }
      const WalkHit front = queue_[head];
      for (const EntityGraph::PackedEdge& p :
           runs.in.subspan(runs.in_start[front.node], runs.in_start[front.node + 1] - runs.in_start[front.node])) {
        if (kImpactDirections[static_cast<std::size_t>(p.kind)].incoming) reach(p.other, p.edge, front);
      }
      for (const EntityGraph::PackedEdge& p :
           runs.out.subspan(runs.out_start[front.node], runs.out_start[front.node + 1] - runs.out_start[front.node])) {
        if (kImpactDirections[static_cast<std::size_t>(p.kind)].outgoing) reach(p.other, p.edge, front);
      }
    }
  }

  void start(std::span<const NodeIndex> sources) {
    queue_.clear();
    // Room for every node at once: a walk that grows large copies no queue, and the room a small
    // one leaves unused is never touched.
    queue_.reserve(static_cast<std::size_t>(graph_.node_count()));
    for (const NodeIndex source : sources) {
      const NodeIndex at = packed_ ? graph_.packed_place(source) : source;
      if (seen(at)) continue;
      mark(at);
      queue_.push_back({at, ImpactForest::kRoot, 0});
    }
    sources_ = queue_.size();
  }

  // Walks the queue from `head` on, and stops before the first group (or stretch) of fronts it
  // reaches with more than `limit` hits; gives the first front it left in the queue (the queue's
  // size once it is walked). What a front reaches is gathered from its edge lists first and then
  // reached in queue order, as one front at a time would: gathering reads the lists only, so the
  // fronts of one stretch of the queue may be gathered in any order, and a long stretch is
  // gathered on the pool, a piece of it each, every thread with its own reads on the way.
  std::size_t walk_lists(std::size_t head, std::size_t limit) {
    // Room for every node, left unwritten: a small walk touches only the pages of its own fronts.
    if (with_ids_ && !front_ids_) front_ids_ = std::make_unique_for_overwrite<IdText[]>(queue_.capacity());
    while (head < queue_.size()) {
      if (queue_.size() - sources_ > limit) return head;
      const std::size_t fronts = queue_.size() - head;
      const std::size_t pieces = std::min(fronts / kPieceFronts, kMaxPieces);
      if (pieces > 1 && os::pool_size(0, pieces) > 1) {
        head = walk_stretch_on_pool(head, pieces);
        continue;
      }
      const std::size_t count = std::min(kGroup, fronts);
      // The next groups' heads and first edges are fetched while this one is walked.
      for (std::size_t ahead = head + count; ahead < std::min(head + 2 * count + kGroup, queue_.size()); ++ahead) {
        if (ahead < head + 2 * count) {
          graph_.prefetch_first_edges(queue_[ahead].node);
        } else {
          graph_.prefetch_edge_heads(queue_[ahead].node);
          if (with_ids_) graph_.prefetch_id_text(queue_[ahead].node);
        }
      }
      gathered_.clear();
      gather_group(graph_, std::span<const WalkHit>(queue_).subspan(head, count), gathered_, ends_.data(),
                   with_ids_ ? front_ids_.get() + head : nullptr);
      reach_gathered(head, count, gathered_, ends_.data());
      head += count;
    }
    return head;
  }

  // Gathers the fronts [head, queue size) on the pool and reaches what they gathered in queue
  // order; gives the queue's size when it began. The calling thread reaches each piece as soon as
  // it is gathered, while the pool's threads gather the pieces after it: reaching, which only
  // this thread may do, overlaps the gathering instead of following it. Waiting for a piece, the
  // calling thread gathers the next one nobody has taken, so a pool thread the system has put
  // aside delays the walk by at most the piece it holds. The queue grows only into room it has
  // (see start), so the fronts the pool reads stay where they are while hits are added.
  std::size_t walk_stretch_on_pool(std::size_t head, std::size_t pieces) {
    const std::size_t end = queue_.size();
    const std::size_t fronts = end - head;
    if (stretch_ends_.size() < fronts) stretch_ends_.resize(fronts);
    if (piece_gathered_.size() < pieces) piece_gathered_.resize(pieces);
    const auto piece_begin = [&](std::size_t piece) { return fronts * piece / pieces; };
    const EntityGraph& graph = graph_;
    const std::span<const WalkHit> queued = std::span<const WalkHit>(queue_).subspan(head, fronts);
    IdText* const ids = with_ids_ ? front_ids_.get() + head : nullptr;
    std::array<std::atomic<bool>, kMaxPieces> gathered{};
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex failure_lock;
    std::exception_ptr failure;
    // Gathers the next piece nobody has taken; false when none is left.
    const auto gather_next = [&] {
      const std::size_t piece = next.fetch_add(1, std::memory_order_relaxed);
      if (piece >= pieces) return false;
      try {
        std::vector<Gathered>& out = piece_gathered_[piece];
        out.clear();
        const std::size_t high = piece_begin(piece + 1);
        for (std::size_t at = piece_begin(piece); at < high; at += kGroup) {
          const std::size_t count = std::min(kGroup, high - at);
          for (std::size_t ahead = at + count; ahead < std::min(at + 2 * count + kGroup, high); ++ahead) {
            if (ahead < at + 2 * count) {
              graph.prefetch_first_edges(queued[ahead].node);
            } else {
              graph.prefetch_edge_heads(queued[ahead].node);
              if (ids != nullptr) graph.prefetch_id_text(queued[ahead].node);
            }
          }
          gather_group(graph, queued.subspan(at, count), out, stretch_ends_.data() + at,
                       ids != nullptr ? ids + at : nullptr);
        }
      } catch (...) {
        const std::lock_guard<std::mutex> hold(failure_lock);
        if (!failure) failure = std::current_exception();
        failed.store(true, std::memory_order_release);
      }
      gathered[piece].store(true, std::memory_order_release);
      return true;
    };
    // Reaches the pieces in order from `reached` on, until all are reached or one has failed.
    std::size_t reached = 0;
    const auto reach_pieces = [&] {
      for (; reached < pieces; ++reached) {
        while (!gathered[reached].load(std::memory_order_acquire)) {
          if (!gather_next()) std::this_thread::yield();
        }
        if (failed.load(std::memory_order_acquire)) return;
        const std::size_t low = piece_begin(reached);
        reach_gathered(head + low, piece_begin(reached + 1) - low, piece_gathered_[reached],
                       stretch_ends_.data() + low);
      }
    };
    const std::thread::id caller = std::this_thread::get_id();
    os::parallel_for(os::pool_size(0, pieces), 0, [&](std::size_t) {
      if (std::this_thread::get_id() == caller) {
        reach_pieces();
        return;
      }
      while (gather_next()) {
      }
    });
    // Every piece is gathered now; the calling thread may have had no share of the pool's call.
    while (gather_next()) {
    }
    if (!failed.load(std::memory_order_acquire)) reach_pieces();
    if (failure) std::rethrow_exception(failure);
    return end;
  }

  // An id's text, as a trivial type so that a table of them can be left unwritten until used.
  struct IdText {
    const char* data;
    std::size_t size;
  };
  // What a front reaches: the far end and the edge of each relation the walk follows.
  struct Gathered {
    NodeIndex node;
    EdgeIndex edge;
  };
  // Where a front's walk along its lists stands: the edge read next, and the outgoing list that
  // follows the incoming one.
  struct ListCursor {
    EdgeIndex edge;
    EdgeIndex then;
    bool incoming;
  };

  // Appends to `out` what each of `fronts` (at most kGroup) reaches, front after front, each in
  // list order (incoming, then outgoing), sets ends[i] to the size of `out` after front i and,
  // where `ids` is given, ids[i] to the id of front i (read here, where its wait overlaps the
  // others, instead of one hit at a time once the walk is done).
  // The fronts' lists are followed side by side, a link of each list in turn: every link is a
  // read from anywhere in the edge table that waits on the one before it, so one list at a time
  // waits for each in turn, while a group keeps that many reads on the way at once.
  static void gather_group(const EntityGraph& graph, std::span<const WalkHit> fronts, std::vector<Gathered>& out,
                           std::size_t* ends, IdText* ids) {
    std::array<ListCursor, kGroup> cursors;
    std::array<std::array<Gathered, kGroupRoom>, kGroup> room;
    std::array<uint32_t, kGroup> held{};
    const std::size_t count = fronts.size();
    // A front whose relations outgrow its room spills them here, in order, after what it holds.
    std::array<std::vector<Gathered>, kGroup> spilled;
    std::size_t active = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const NodeIndex node = fronts[i].node;
      ListCursor& c = cursors[i];
      c = {graph.first_incoming(node), graph.first_outgoing(node), true};
      if (c.edge == EntityGraph::kNoEdge) {
        c.edge = c.then;
        c.incoming = false;
      }
      if (c.edge != EntityGraph::kNoEdge) {
        graph.prefetch_edge(c.edge);
        ++active;
      }
    }
    const auto keep = [&](std::size_t i, NodeIndex node, EdgeIndex e) {
      if (held[i] < kGroupRoom)
        room[i][held[i]++] = {node, e};
      else
        spilled[i].push_back({node, e});
    };
    while (active > 0) {
      for (std::size_t i = 0; i < count; ++i) {
        ListCursor& c = cursors[i];
        if (c.edge == EntityGraph::kNoEdge) continue;
        const EdgeIndex e = c.edge;
        const EntityGraph::EdgeView edge = graph.edge(e);
        const ImpactDirections ways = kImpactDirections[static_cast<std::size_t>(edge.kind)];
        if (c.incoming) {
          if (ways.incoming) keep(i, edge.source, e);
          c.edge = graph.next_incoming(e);
          if (c.edge == EntityGraph::kNoEdge) {
            c.edge = c.then;
            c.incoming = false;
          }
        } else {
          if (ways.outgoing) keep(i, edge.target, e);
          c.edge = graph.next_outgoing(e);
        }
        if (c.edge == EntityGraph::kNoEdge)
          --active;
        else
          graph.prefetch_edge(c.edge);
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (ids != nullptr) {
        const std::string_view id = graph.id_text(fronts[i].node);
        ids[i] = {id.data(), id.size()};
      }
      out.insert(out.end(), room[i].begin(), room[i].begin() + held[i]);
      out.insert(out.end(), spilled[i].begin(), spilled[i].end());
      ends[i] = out.size();
    }
  }

  // Reaches what the `count` fronts from queue position `head` gathered, in queue order.
  void reach_gathered(std::size_t head, std::size_t count, const std::vector<Gathered>& gathered,
                      const std::size_t* ends) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const WalkHit front = queue_[head + i];
      for (; k < ends[i]; ++k) reach(gathered[k].node, gathered[k].edge, front);
    }
  }

  bool seen(NodeIndex node) const { return (seen_[node >> 6] >> (node & 63)) & 1u; }
  void mark(NodeIndex node) { seen_[node >> 6] |= uint64_t{1} << (node & 63); }

  void reach(NodeIndex node, EdgeIndex edge, const WalkHit& front) {
    if (seen(node)) return;
    mark(node);
    queue_.push_back(WalkHit{node, forest_->add(edge, front.link), front.distance + 1});
  }

  static constexpr std::size_t kGroup = 32;
  // The relations a front of a group holds before it spills the rest.
  static constexpr std::size_t kGroupRoom = 8;
  // A stretch of the queue is gathered on the pool in pieces of this many fronts at least, and
  // in this many pieces at most (more pieces than threads, so that a thread slowed down by others
  // holds up no one).
  static constexpr std::size_t kPieceFronts = 1024;
  static constexpr std::size_t kMaxPieces = 256;

  const EntityGraph& graph_;
  bool packed_;
  bool with_ids_;
  std::vector<Gathered> gathered_;                     // a group's, walked on this thread
  std::array<std::size_t, kGroup> ends_{};             // where each front of that group ends in it
  std::vector<std::vector<Gathered>> piece_gathered_;  // a stretch's, per piece
  std::vector<std::size_t> stretch_ends_;              // per front of the stretch, in its piece's
  std::shared_ptr<ImpactForest> forest_;
  std::vector<uint64_t> seen_;
  std::vector<WalkHit> queue_;  // the sources, then the hits in discovery order
  // Along the lists, the id of each queued node once it has been a front (so of every hit of a
  // walk that finishes there), by queue position.
  std::unique_ptr<IdText[]> front_ids_;
  std::size_t sources_ = 0;
};

constexpr RelationKind kReachabilityKinds[] = {RelationKind::Calls, RelationKind::EndpointHandler,
                                               RelationKind::CallsEndpoint, RelationKind::DispatchesTo};

bool is_reachability_kind(RelationKind kind) {
  return std::find(std::begin(kReachabilityKinds), std::end(kReachabilityKinds), kind) != std::end(kReachabilityKinds);
}

bool is_entry_point(const EntityGraph& graph, NodeIndex node) {
  if (graph.entity(node).kind == EntityKind::ApiEndpoint) return true;
  bool handler = false;
  for_each_relation(graph, node, EdgeDirection::Incoming, [&](NodeIndex, EdgeIndex, RelationKind kind) {
    handler = handler || kind == RelationKind::EndpointHandler;
  });
  return handler;
}

// The first path breadth-first from `entry` to `target` over the reachability kinds forward,
// visited at discovery; the target must be reachable.
std::vector<ImpactStep> entry_path_steps(const EntityGraph& graph, NodeIndex entry, NodeIndex target) {
  constexpr EdgeIndex kNone = 0xFFFFFFFFu;
  std::vector<EdgeIndex> via(static_cast<std::size_t>(graph.node_count()), kNone);
  std::vector<unsigned char> visited(static_cast<std::size_t>(graph.node_count()), 0);
  visited[entry] = 1;
  std::vector<NodeIndex> queue{entry};
  for (std::size_t head = 0; head < queue.size() && !visited[target]; ++head) {
    for_each_relation(graph, queue[head], EdgeDirection::Outgoing, [&](NodeIndex next, EdgeIndex e, RelationKind kind) {
      // Once the target is reached, the rest of this node's edges change nothing.
      if (visited[target] || !is_reachability_kind(kind) || visited[next]) return;
      visited[next] = 1;
      via[next] = e;
      queue.push_back(next);
    });
  }
  std::vector<EdgeIndex> edges;
  for (NodeIndex node = target; node != entry; node = graph.edge(via[node]).source) edges.push_back(via[node]);
  std::vector<ImpactStep> steps;
  steps.reserve(edges.size());
  for (auto it = edges.rbegin(); it != edges.rend(); ++it) steps.push_back(step_of_edge(graph, *it));
  return steps;
}

void append_step_line(std::string& out, const ImpactStep& step) {
  out += fmt::format("  {} --{}--> {}\n", step.from, kind_name(step.relation), step.to);
}

// A hit whose id the graph lacks.
constexpr NodeIndex kNoNode = 0xFFFFFFFFu;

// Per hit, an integer that orders the hits' ids as their bytes do (equal for one node), the
// hits' places among their own ids, which are sorted once here. Unknown hits get 0 and are never
// ranked.
std::vector<uint32_t> id_order_of(const EntityGraph& graph, std::span<const WalkHit> hits) {
  std::vector<uint32_t> order(hits.size(), 0);
  std::vector<uint32_t> known;
  known.reserve(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i)
    if (hits[i].node != kNoNode) known.push_back(static_cast<uint32_t>(i));
  std::sort(known.begin(), known.end(), [&](uint32_t a, uint32_t b) {
    if (hits[a].node == hits[b].node) return false;
    return graph.entity(hits[a].node).id < graph.entity(hits[b].node).id;
  });
  uint32_t place = 0;
  for (std::size_t k = 0; k < known.size(); ++k) {
    if (k > 0 && hits[known[k]].node != hits[known[k - 1]].node) ++place;
    order[known[k]] = place;
  }
  return order;
}

// Sorts keys of (id order above hit number), given in ascending hit number, as std::sort would.
// A large run is sorted by its id orders alone, least significant digit first: each pass is
// stable and the keys come in hit order, so keys of one id order keep their hit order. The time
// is linear in the keys, where a comparison sort's time per key grows with their number.
void sort_keys(std::span<uint64_t> keys, std::vector<uint64_t>& scratch) {
  constexpr std::size_t kLarge = 4096;
  constexpr unsigned kDigitBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
  if (keys.size() < kLarge) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  uint64_t largest = 0;
  for (const uint64_t key : keys) largest = std::max(largest, key >> 32);
  const unsigned bits = static_cast<unsigned>(std::bit_width(largest));
  scratch.resize(keys.size());
  std::span<uint64_t> from = keys;
  std::span<uint64_t> to = scratch;
  for (unsigned shift = 32; shift < 32 + bits; shift += kDigitBits) {
    std::array<std::size_t, kBuckets> at{};
    for (const uint64_t key : from) ++at[(key >> shift) & (kBuckets - 1)];
    std::size_t sum = 0;
    for (std::size_t& a : at) sum += std::exchange(a, sum);
    for (const uint64_t key : from) to[at[(key >> shift) & (kBuckets - 1)]++] = key;
    std::swap(from, to);
  }
  if (from.data() != keys.data()) std::copy(from.begin(), from.end(), keys.begin());
}

// What a report reads of one hit: its id, file and kind, and an integer that orders its id
// among the others' as their bytes do.
struct HitFacts {
  std::string_view id;
  std::string_view file;
  EntityKind kind;
  uint32_t id_order;
};

// The hits of a walk over places: everything is read by place, where the layout keeps it.
class PlaceHits {
 public:
  PlaceHits(const EntityGraph& graph, std::span<const WalkHit> hits) : graph_(graph), hits_(hits) { graph.rank_ids(); }
  std::size_t size() const { return hits_.size(); }
  bool known(std::size_t) const { return true; }
  uint64_t distance(std::size_t i) const { return hits_[i].distance; }
  void prefetch(std::size_t i) const { graph_.prefetch_packed_entity(hits_[i].node); }
  void prefetch_file(std::size_t i) const { __builtin_prefetch(graph_.packed_file(hits_[i].node).data()); }
  HitFacts facts(std::size_t i) const {
    const uint32_t place = hits_[i].node;
    return {graph_.packed_id(place), graph_.packed_file(place), graph_.packed_kind(place),
            graph_.packed_id_rank(place)};
  }

 private:
  const EntityGraph& graph_;
  std::span<const WalkHit> hits_;
};

// Hits by node (kNoNode: the graph lacks the id) and distance, as a walk along the lists leaves
// them (the hits are read where they are, not copied), read from the entities; the ids
// are ranked among themselves, or by the graph where it is packed, has ranked them already or
// the hits are a large share of it (ranking all ids then costs about as much as ranking theirs,
// and the next report gets the ranks for nothing).
class NodeHits {
 public:
  NodeHits(const EntityGraph& graph, std::span<const WalkHit> hits) : graph_(graph), hits_(hits) {
    const bool ranked = graph.adjacency_packed() || graph.ids_ranked() ||
                        hits.size() > graph.node_count() / EntityGraph::kWalkLayoutShare;
    if (ranked) graph.rank_ids();
    if (ranked && hits.size() >= kGatherPartHits) {
      // Many hits from anywhere in the graph: each entity read waits on memory, so the facts are
      // gathered on the pool, a part of the hits each, before the report reads them in order.
      // The table is written there for the first time (a known hit's entry only; no other is
      // read), not filled beforehand on this thread.
      gathered_.reset(new std::byte[hits.size() * sizeof(HitFacts)]);
      facts_ = reinterpret_cast<HitFacts*>(gathered_.get());
      const std::size_t parts = os::pool_size(0, hits.size() / kGatherPartHits);
      os::parallel_for(parts, 0, [&](std::size_t part) {
        constexpr std::size_t kAhead = 16;
        const std::size_t high = hits.size() * (part + 1) / parts;
        for (std::size_t i = hits.size() * part / parts; i < high; ++i) {
          if (i + kAhead < high && hits[i + kAhead].node != kNoNode) {
            __builtin_prefetch(&graph.entity(hits[i + kAhead].node));
            graph.prefetch_id_rank(hits[i + kAhead].node);
          }
          const NodeIndex node = hits[i].node;
          if (node == kNoNode) continue;
          const Entity& entity = graph.entity(node);
          std::construct_at(facts_ + i, HitFacts{entity.id, entity.file_path, entity.kind, graph.id_rank(node)});
        }
      });
      return;
    }
    if (ranked) {
      id_order_.assign(hits.size(), 0);
      for (std::size_t i = 0; i < hits.size(); ++i)
        if (hits[i].node != kNoNode) id_order_[i] = graph.id_rank(hits[i].node);
    } else {
      id_order_ = id_order_of(graph, hits);
    }
  }
  std::size_t size() const { return hits_.size(); }
  bool known(std::size_t i) const { return hits_[i].node != kNoNode; }
  uint64_t distance(std::size_t i) const { return hits_[i].distance; }
  void prefetch(std::size_t i) const {
    if (facts_ == nullptr && known(i)) __builtin_prefetch(&graph_.entity(hits_[i].node));
  }
  void prefetch_file(std::size_t i) const {
    if (!known(i)) return;
    __builtin_prefetch(facts_ == nullptr ? graph_.entity(hits_[i].node).file_path.data() : facts_[i].file.data());
  }
  HitFacts facts(std::size_t i) const {
    if (facts_ != nullptr) return facts_[i];
    const Entity& entity = graph_.entity(hits_[i].node);
    return {entity.id, entity.file_path, entity.kind, id_order_[i]};
  }

 private:
  // Below this many hits a gather is not worth handing to the pool.
  static constexpr std::size_t kGatherPartHits = 32768;

  const EntityGraph& graph_;
  std::span<const WalkHit> hits_;
  std::vector<uint32_t> id_order_;
  std::unique_ptr<std::byte[]> gathered_;  // the room of facts_, where the hits are many
  HitFacts* facts_ = nullptr;              // entry i is made only for a known hit i
};

// The report of hits (PlaceHits or NodeHits; unknown ones are skipped, counted); `trail_of(i)`
// gives the trail of hit i. The paths are ordered by (category, distance, id) and, among equals,
// by hit order. The category follows from the distance and the id order is an integer per hit,
// so the sort compares integers only; within one distance, which a walk's hits come grouped by,
// it sorts one 64-bit key per hit. The report holds views of the graph's ids: nothing is copied.
template <typename Hits, typename TrailOf, typename PrefetchTrail>
BlastRadiusReport report_of_hits(std::string_view source, const Hits& found, const PackageDirs& packages,
                                 TrailOf&& trail_of, PrefetchTrail&& prefetch_trail) {
  const std::size_t count = found.size();
  BlastRadiusReport report;
  report.source = std::string(source);
  report.total_affected = count;
  // Per known hit, in hit order: its distance, and its id order above its hit number.
  std::vector<uint64_t> hit_distance;
  std::vector<uint64_t> keys;
  std::vector<std::string_view> ids(count);
  std::vector<EntityKind> kinds(count, EntityKind::Crate);
  hit_distance.reserve(count);
  keys.reserve(count);
  std::vector<std::pair<uint32_t, std::string_view>> tests;
  std::vector<std::pair<uint32_t, std::string_view>> endpoints;
  std::vector<std::string_view> crates;
  std::array<std::vector<std::string_view>*, model::kEntityKindCount> by_kind{};
  // Without packages no file is looked at.
  const bool files = !packages.empty();
  std::string_view last_file;
  bool have_last_file = false;
  // Hits may lie anywhere in the graph: what a hit needs is fetched this many hits ahead.
  constexpr std::size_t kAhead = 32;
  for (std::size_t i = 0; i < count; ++i) {
    // Two steps ahead: the record, then (once it is near) the text of its file.
    if (i + 2 * kAhead < count) found.prefetch(i + 2 * kAhead);
    if (files && i + kAhead < count) found.prefetch_file(i + kAhead);
    if (!found.known(i)) continue;
    const HitFacts hit = found.facts(i);
    // Entities of one file tend to be reached together: their package is looked up once.
    if (files && (!have_last_file || hit.file != last_file)) {
      last_file = hit.file;
      have_last_file = true;
      if (const std::optional<std::string_view> package = packages.package_of(hit.file)) crates.push_back(*package);
    }
    ids[i] = hit.id;
    kinds[i] = hit.kind;
    std::vector<std::string_view>*& of_kind = by_kind[static_cast<std::size_t>(hit.kind)];
    if (of_kind == nullptr) of_kind = &report.affected_by_kind[hit.kind];
    of_kind->push_back(hit.id);
    if (hit.kind == EntityKind::ApiEndpoint) endpoints.emplace_back(hit.id_order, hit.id);
    if (hit.kind == EntityKind::TestFunction) tests.emplace_back(hit.id_order, hit.id);
    hit_distance.push_back(found.distance(i));
    keys.push_back(uint64_t{hit.id_order} << 32 | static_cast<uint32_t>(i));
  }
  if (std::is_sorted(hit_distance.begin(), hit_distance.end())) {
    std::vector<uint64_t> scratch;
    for (std::size_t begin = 0; begin < keys.size();) {
      std::size_t end = begin + 1;
      while (end < keys.size() && hit_distance[end] == hit_distance[begin]) ++end;
      sort_keys(std::span<uint64_t>(keys).subspan(begin, end - begin), scratch);
      begin = end;
    }
  } else {
    std::vector<std::pair<uint64_t, uint64_t>> both(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) both[k] = {hit_distance[k], keys[k]};
    std::sort(both.begin(), both.end());
    for (std::size_t k = 0; k < keys.size(); ++k) {
      hit_distance[k] = both[k].first;
      keys[k] = both[k].second;
    }
  }
  report.impact_paths.reserve(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (k + kAhead < keys.size()) {
      const auto ahead = static_cast<uint32_t>(keys[k + kAhead]);
      __builtin_prefetch(&ids[ahead]);
      __builtin_prefetch(&kinds[ahead]);
      prefetch_trail(ahead);
    }
    const auto hit = static_cast<uint32_t>(keys[k]);
    report.impact_paths.push_back(ImpactPath{ids[hit], kinds[hit], hit_distance[k], impact_category(hit_distance[k]),
                                             trail_of(hit), std::nullopt});
  }
  std::sort(crates.begin(), crates.end());
  crates.erase(std::unique(crates.begin(), crates.end()), crates.end());
  report.affected_crates = std::move(crates);
  const auto by_id = [](std::vector<std::pair<uint32_t, std::string_view>>& ranked,
                        std::vector<std::string_view>& out) {
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.reserve(ranked.size());
    for (const auto& [rank, id] : ranked) out.push_back(id);
  };
  by_id(tests, report.affected_tests);
  by_id(endpoints, report.affected_endpoints);
  return report;
}

// The report of a finished walk.
BlastRadiusReport report_of_walk(std::string_view source, const ImpactWalk& walk, const EntityGraph& graph,
                                 const PackageDirs& packages) {
  const std::span<const WalkHit> hits = walk.hits();
  const std::shared_ptr<ImpactForest>& forest = walk.forest();
  const auto trail_of = [&](uint32_t i) { return ImpactTrail{forest, hits[i].link}; };
  const auto prefetch_trail = [&](uint32_t i) { __builtin_prefetch(&hits[i].link); };
  if (walk.on_places()) return report_of_hits(source, PlaceHits(graph, hits), packages, trail_of, prefetch_trail);
  return report_of_hits(source, NodeHits(graph, hits), packages, trail_of, prefetch_trail);
}

}  // namespace

// ---- Blast radius ----

PackageDirs::PackageDirs(const EntityGraph& graph) {
  // The first package of a directory, in node order, wins.
  const auto add = [&](const Entity& e) {
    const std::string_view manifest = e.file_path;
    const std::size_t slash = manifest.rfind('/');
    const std::string_view dir = slash == std::string_view::npos ? std::string_view() : manifest.substr(0, slash);
    std::string_view name = e.id;
    if (name.starts_with("crate::")) name.remove_prefix(7);
    by_dir_.try_emplace(dir, name);
  };
  if (graph.adjacency_packed()) {
    // The kinds lie side by side there: only the packages' own entities are read.
    std::vector<NodeIndex> crates;
    for (uint32_t place = 0; place < graph.node_count(); ++place)
      if (graph.packed_kind(place) == EntityKind::Crate) crates.push_back(graph.packed_node(place));
    std::sort(crates.begin(), crates.end());
    for (const NodeIndex node : crates) add(graph.entity(node));
    return;
  }
  for (const Entity& e : graph.entities())
    if (e.kind == EntityKind::Crate) add(e);
}

std::optional<std::string_view> PackageDirs::package_of(std::string_view file_path) const {
  // Absolute paths and paths that climb out lie outside the workspace.
  if (by_dir_.empty() || file_path.empty() || file_path.front() == '/' || file_path.starts_with("../"))
    return std::nullopt;
  for (std::size_t end = file_path.rfind('/'); end != std::string_view::npos && end > 0;
       end = file_path.rfind('/', end - 1)) {
    if (const auto found = by_dir_.find(file_path.substr(0, end)); found != by_dir_.end()) return found->second;
  }
  if (const auto root = by_dir_.find(std::string_view()); root != by_dir_.end()) return root->second;
  return std::nullopt;
}

uint32_t ImpactForest::add(EdgeIndex edge, uint32_t parent) {
  links_.push_back(Link{edge, parent});
  return static_cast<uint32_t>(links_.size() - 1);
}

std::vector<EdgeIndex> ImpactForest::edges(uint32_t link) const {
  std::vector<EdgeIndex> out;
  for (uint32_t at = link; at != kRoot; at = links_[at].parent) out.push_back(links_[at].edge);
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<ImpactStep> ImpactForest::steps(uint32_t link) const {
  std::vector<ImpactStep> out;
  for (const EdgeIndex e : edges(link)) out.push_back(step_of_edge(*graph_, e));
  return out;
}

std::vector<ImpactStep> ImpactTrail::steps() const { return forest ? forest->steps(link) : std::vector<ImpactStep>{}; }

bool KindNameLess::operator()(EntityKind a, EntityKind b) const { return kind_name(a) < kind_name(b); }

bool impact_order(const ImpactPath& a, const ImpactPath& b) {
  if (a.category != b.category) return a.category < b.category;
  if (a.distance != b.distance) return a.distance < b.distance;
  return a.entity_id < b.entity_id;
}

std::string_view display_text(BlastRadiusMode mode) {
  switch (mode) {
    case BlastRadiusMode::Conservative: return "conservative";
    case BlastRadiusMode::TestSelection: return "test-selection";
    case BlastRadiusMode::ReleaseNotes: return "release-notes";
  }
  return "conservative";
}

ImpactCategory impact_category(uint64_t distance) {
  if (distance <= 1) return ImpactCategory::Direct;
  if (distance <= 3) return ImpactCategory::Likely;
  return ImpactCategory::Broad;
}

bool is_release_note_surface(EntityKind kind) {
  switch (kind) {
    case EntityKind::Feature:
    case EntityKind::ApiEndpoint:
    case EntityKind::DesignDoc:
    case EntityKind::DocSection:
    case EntityKind::FrontendSurface:
    case EntityKind::ConfigKey:
    case EntityKind::CliCommand:
    case EntityKind::EnvVar: return true;
    default: return false;
  }
}

std::vector<ImpactHit> impact_search(const EntityGraph& graph, std::string_view id) {
  const std::optional<NodeIndex> source = graph.node_index(id);
  if (!source) return {};
  ImpactWalk walk(graph, true);
  walk.walk(std::span<const NodeIndex>(&*source, 1));
  return walk.hits_with_ids();
}

BlastRadiusReport blast_radius_for_entity(const EntityGraph& graph, std::string_view id) {
  const std::optional<NodeIndex> source = graph.node_index(id);
  if (!source) return BlastRadiusReport{std::string(id), {}, {}, {}, {}, {}, 0};
  ImpactWalk walk(graph);
  walk.walk(std::span<const NodeIndex>(&*source, 1));
  return report_of_walk(id, walk, graph, PackageDirs(graph));
}

BlastRadiusReport blast_radius_for_file(const EntityGraph& graph, std::string_view file_path) {
  std::vector<NodeIndex> seeds;
  const std::span<const Entity> entities = graph.entities();
  for (std::size_t i = 0; i < entities.size(); ++i) {
    if (entities[i].file_path == file_path) seeds.push_back(static_cast<NodeIndex>(i));
  }
  return blast_radius_for_seeds(graph, file_path, seeds);
}

BlastRadiusReport blast_radius_for_seeds(const EntityGraph& graph, std::string_view source,
                                         std::span<const NodeIndex> seeds) {
  return blast_radius_for_seeds(graph, source, seeds, PackageDirs(graph));
}

BlastRadiusReport blast_radius_for_seeds(const EntityGraph& graph, std::string_view source,
                                         std::span<const NodeIndex> seeds, const PackageDirs& packages) {
  if (seeds.empty()) return BlastRadiusReport{std::string(source), {}, {}, {}, {}, {}, 0};
  ImpactWalk walk(graph);
  walk.walk(seeds);
  return report_of_walk(source, walk, graph, packages);
}

BlastRadiusReport build_blast_radius_report(std::string_view source, const std::vector<ImpactHit>& hits,
                                            const EntityGraph& graph) {
  std::vector<WalkHit> found;
  found.reserve(hits.size());
  for (const ImpactHit& hit : hits)
    found.push_back(WalkHit{graph.node_index(hit.entity_id).value_or(kNoNode), ImpactForest::kRoot, hit.distance});
  return report_of_hits(
      source, NodeHits(graph, found), PackageDirs(graph), [&](uint32_t i) { return hits[i].trail; },
      [&](uint32_t i) { __builtin_prefetch(&hits[i]); });
}

std::vector<std::string> format_impact_steps(const std::vector<ImpactStep>& steps) {
  std::vector<std::string> lines;
  lines.reserve(steps.size());
  for (const ImpactStep& step : steps) {
    lines.push_back(fmt::format("{} --{}{}--> {}", step.from, kind_name(step.relation),
                                provenance_suffix(step.provenance), step.to));
  }
  return lines;
}

namespace {

void append_id_list(std::string& out, std::string_view heading, const std::vector<std::string_view>& ids) {
  if (ids.empty()) return;
  out += fmt::format("\n{}:\n", heading);
  for (const std::string_view id : ids) out += fmt::format("  - {}\n", id);
}

void append_tests_and_endpoints(std::string& out, const BlastRadiusReport& report) {
  append_id_list(out, "Affected tests", report.affected_tests);
  append_id_list(out, "Affected endpoints", report.affected_endpoints);
}

void append_release_notes(std::string& out, const BlastRadiusReport& report) {
  std::vector<std::pair<EntityKind, std::string_view>> pairs;
  for (const auto& [kind, ids] : report.affected_by_kind) {
    if (!is_release_note_surface(kind)) continue;
    for (const std::string_view id : ids) pairs.emplace_back(kind, id);
  }
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return kind_name(a.first) < kind_name(b.first);
    return a.second < b.second;
  });
  if (pairs.empty()) {
    out += "No release-note surfaces reached.\n";
    return;
  }
  out += "Release-note surfaces:\n";
  for (const auto& [kind, id] : pairs) out += fmt::format("  [{}] {}\n", kind_name(kind), id);
}

void append_conservative(std::string& out, const BlastRadiusReport& report) {
  if (!report.affected_crates.empty()) {
    out += "Affected crates:\n";
    for (const std::string_view crate : report.affected_crates) out += fmt::format("  - {}\n", crate);
    out += "\n";
  }
  std::map<std::string_view, std::vector<std::pair<EntityKind, std::string_view>>> groups;
  for (const auto& [kind, ids] : report.affected_by_kind) {
    for (const std::string_view id : ids) groups[crate_of(id)].emplace_back(kind, id);
  }
  for (const auto& [crate, entries] : groups) {
    out += fmt::format("[{}]\n", crate);
    for (const auto& [kind, id] : entries) out += fmt::format("  [{}] {}\n", kind_name(kind), id);
  }
  append_tests_and_endpoints(out, report);
}

bool mode_admits(BlastRadiusMode mode, EntityKind kind) {
  switch (mode) {
    case BlastRadiusMode::Conservative: return true;
    case BlastRadiusMode::TestSelection: return kind == EntityKind::TestFunction || kind == EntityKind::ApiEndpoint;
    case BlastRadiusMode::ReleaseNotes: return is_release_note_surface(kind);
  }
  return false;
}

void append_explanations(std::string& out, const BlastRadiusReport& report, BlastRadiusMode mode) {
  constexpr std::size_t kMaxExplained = 25;
  std::vector<const ImpactPath*> admitted;
  for (const ImpactPath& path : report.impact_paths) {
    if (mode_admits(mode, path.entity_kind)) admitted.push_back(&path);
  }
  std::stable_sort(admitted.begin(), admitted.end(),
                   [](const ImpactPath* a, const ImpactPath* b) { return impact_order(*a, *b); });
  if (admitted.empty()) return;
  out += "\nShortest paths:\n";
  for (std::size_t i = 0; i < admitted.size() && i < kMaxExplained; ++i) {
    const ImpactPath& path = *admitted[i];
    out += fmt::format("  [{} d={}] [{}] {}\n", record_enums::display_text(path.category), path.distance,
                       kind_name(path.entity_kind), path.entity_id);
    out += fmt::format("    {}\n", fmt::join(format_impact_steps(path.steps()), " | "));
  }
}

}  // namespace

std::string render_blast_radius_text(const BlastRadiusReport& report, BlastRadiusMode mode, bool explain) {
  std::array<std::size_t, 3> per_category{};
  for (const ImpactPath& path : report.impact_paths) ++per_category[static_cast<std::size_t>(path.category)];
  std::string out = fmt::format("Blast radius for: {}\nMode: {}\nTotal affected entities: {}\n\n", report.source,
                                display_text(mode), report.total_affected);
  out += fmt::format("Impact ranking: {} direct, {} likely, {} broad\n\n", per_category[0], per_category[1],
                     per_category[2]);
  switch (mode) {
    case BlastRadiusMode::TestSelection: append_tests_and_endpoints(out, report); break;
    case BlastRadiusMode::ReleaseNotes: append_release_notes(out, report); break;
    case BlastRadiusMode::Conservative: append_conservative(out, report); break;
  }
  if (explain) append_explanations(out, report, mode);
  return out;
}

void write_impact_step_json(const ImpactStep& step, JsonText writer) {
  ObjectText object(writer);
  object.string("from", step.from);
  object.string("relation", kind_name(step.relation));
  object.string("to", step.to);
  if (step.provenance) write_provenance_json(*step.provenance, object.key("provenance"));
}

json::Value impact_step_to_json_value(const ImpactStep& step) {
  json::Object o;
  o.set("from", json::Value(step.from));
  o.set("relation", json::Value(std::string(kind_name(step.relation))));
  o.set("to", json::Value(step.to));
  if (step.provenance) o.set("provenance", model::to_json_value(*step.provenance));
  return json::Value(std::move(o));
}

void write_impact_path_json(const ImpactPath& path, JsonText writer) {
  ObjectText object(writer);
  object.string("entity_id", path.entity_id);
  object.string("entity_kind", kind_name(path.entity_kind));
  object.number("distance", path.distance);
  object.string("category", record_enums::to_text(path.category));
  if (const ImpactForest* forest = path.trail.forest.get()) {
    const EntityGraph& graph = forest->graph();
    write_array(object.key("steps"), forest->edges(path.trail.link),
                [&](EdgeIndex e, JsonText w) { write_edge_step_json(graph, e, w); });
  } else {
    object.key("steps").out.append("[]");
  }
  if (path.cutoff_applied) object.string("cutoff_applied", *path.cutoff_applied);
}

void write_blast_radius_json(const BlastRadiusReport& report, JsonText writer) {
  write_blast_radius_json(report, writer, nullptr);
}

namespace {

// The impact paths of a report, as write_array writes them, made on several threads and handed
// to `drain` in order, a block of paths at a time. Each block's text is that of its paths alone
// (",\n", the indent, the path), so blocks made apart join into the text one writer would make.
// A thread that has made a block ahead of the one due next waits with it, at most `kAhead`
// blocks ahead, so what is held stays small however long the list; whichever thread finds the
// due block made hands it out, so the writing never stops for a thread that is still making.
void write_impact_paths_in_blocks(const std::vector<ImpactPath>& paths, JsonText writer,
                                  const std::function<void(std::string&)>& drain) {
  constexpr std::size_t kBlockPaths = 256;
  constexpr std::size_t kAhead = 8;
  const std::size_t blocks = (paths.size() + kBlockPaths - 1) / kBlockPaths;
  const std::size_t depth = writer.depth + 1;
  writer.out.push_back('[');
  drain(writer.out);

  std::mutex mutex;
  std::condition_variable moved_on;
  std::vector<std::string> slots(std::min(blocks, kAhead));
  std::vector<char> made(slots.size(), 0);
  std::size_t due = 0;  // the next block to hand out
  bool handing_out = false;
  bool failed = false;
  os::parallel_for(blocks, 0, [&](std::size_t block) {
    {
      std::unique_lock lock(mutex);
      moved_on.wait(lock, [&] { return failed || block < due + kAhead; });
      if (failed) return;
    }
    std::string& text = slots[block % kAhead];
    try {
      const std::size_t end = std::min(paths.size(), (block + 1) * kBlockPaths);
      for (std::size_t i = block * kBlockPaths; i < end; ++i) {
        if (i > 0) text.push_back(',');
        text.push_back('\n');
        indent(text, depth);
        write_impact_path_json(paths[i], JsonText{text, depth});
      }
    } catch (...) {
      const std::lock_guard lock(mutex);
      failed = true;
      moved_on.notify_all();
      throw;
    }
    std::unique_lock lock(mutex);
    made[block % kAhead] = 1;
    if (handing_out) return;
    handing_out = true;
    while (due < blocks && made[due % kAhead] && !failed) {
      std::string& ready = slots[due % kAhead];
      lock.unlock();
      drain(ready);
      ready.clear();
      lock.lock();
      made[due % kAhead] = 0;
      ++due;
      moved_on.notify_all();
    }
    handing_out = false;
  });
  writer.out.push_back('\n');
  indent(writer.out, writer.depth);
  writer.out.push_back(']');
}

}  // namespace

void write_blast_radius_json(const BlastRadiusReport& report, JsonText writer,
                             const std::function<void(std::string&)>& drain) {
  constexpr std::size_t kDrainAt = std::size_t{1} << 20;
  // Below this many paths the text is made on this thread alone: starting threads would cost
  // more than it saves.
  constexpr std::size_t kParallelFrom = 2048;
  ObjectText object(writer);
  object.string("source", report.source);
  write_array(object.key("affected_crates"), report.affected_crates, write_string_item);
  {
    ObjectText by_kind(object.key("affected_by_kind"));
    for (const auto& [kind, ids] : report.affected_by_kind)
      write_array(by_kind.key(kind_name(kind)), ids, write_string_item);
  }
  write_array(object.key("affected_tests"), report.affected_tests, write_string_item);
  write_array(object.key("affected_endpoints"), report.affected_endpoints, write_string_item);
  if (drain && report.impact_paths.size() > kParallelFrom) {
    write_impact_paths_in_blocks(report.impact_paths, object.key("impact_paths"), drain);
  } else {
    write_array(object.key("impact_paths"), report.impact_paths, [&](const ImpactPath& path, JsonText w) {
      write_impact_path_json(path, w);
      if (drain && w.out.size() >= kDrainAt) drain(w.out);
    });
  }
  object.number("total_affected", report.total_affected);
}

json::Value blast_radius_report_to_json_value(const BlastRadiusReport& report) {
  auto strings = [](const std::vector<std::string_view>& items) {
    json::Array a;
    a.reserve(items.size());
    for (const std::string_view s : items) a.emplace_back(std::string(s));
    return json::Value(std::move(a));
  };
  json::Object o;
  o.set("source", json::Value(report.source));
  o.set("affected_crates", strings(report.affected_crates));
  json::Object by_kind;
  for (const auto& [kind, ids] : report.affected_by_kind) by_kind.set(std::string(kind_name(kind)), strings(ids));
  o.set("affected_by_kind", json::Value(std::move(by_kind)));
  o.set("affected_tests", strings(report.affected_tests));
  o.set("affected_endpoints", strings(report.affected_endpoints));
  json::Array paths;
  paths.reserve(report.impact_paths.size());
  for (const ImpactPath& path : report.impact_paths) {
    json::Object p;
    p.set("entity_id", json::Value(std::string(path.entity_id)));
    p.set("entity_kind", json::Value(kind_name(path.entity_kind)));
    p.set("distance", json::Value(path.distance));
    p.set("category", json::Value(record_enums::to_text(path.category)));
    json::Array steps;
    for (const ImpactStep& step : path.steps()) steps.push_back(impact_step_to_json_value(step));
    p.set("steps", json::Value(std::move(steps)));
    if (path.cutoff_applied) p.set("cutoff_applied", json::Value(*path.cutoff_applied));
    paths.emplace_back(std::move(p));
  }
  o.set("impact_paths", json::Value(std::move(paths)));
  o.set("total_affected", json::Value(report.total_affected));
  return json::Value(std::move(o));
}

// ---- Reachability ----

ReachabilityReport reachability(const EntityGraph& graph, std::string_view target) {
  ReachabilityReport report;
  report.target = std::string(target);
  const std::optional<NodeIndex> found = graph.node_index(target);
  if (!found) {
    report.trust = "inconsistent";
    return report;
  }
  const NodeIndex node = *found;
  report.target_kind = graph.entity(node).kind;

  // Distances to the target from every entity that reaches it, by one walk backwards.
  constexpr uint32_t kFar = 0xFFFFFFFFu;
  std::vector<uint32_t> distance(static_cast<std::size_t>(graph.node_count()), kFar);
  distance[node] = 0;
  std::vector<NodeIndex> queue{node};
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const uint32_t next_distance = distance[queue[head]] + 1;
    for_each_relation(graph, queue[head], EdgeDirection::Incoming, [&](NodeIndex source, EdgeIndex, RelationKind kind) {
      if (!is_reachability_kind(kind) || distance[source] != kFar) return;
      distance[source] = next_distance;
      queue.push_back(source);
    });
  }
  std::optional<NodeIndex> best;
  for (NodeIndex n = 0; n < graph.node_count(); ++n) {
    if (!is_entry_point(graph, n)) continue;
    ++report.entry_points_considered;
    if (distance[n] == kFar) continue;
    if (!best || distance[n] < distance[*best] ||
        (distance[n] == distance[*best] && graph.entity(n).id < graph.entity(*best).id))
      best = n;
  }
  if (best) {
    EntryPath path{graph.entity(*best).id, entry_path_steps(graph, *best, node), distance[*best]};
    report.shortest_entry_path = std::move(path);
  }
  // A test covers what it names in a Tests relation and what it calls; a test that does both is
  // listed once, by its Tests relation.
  std::vector<NodeIndex> naming_tests;
  for (const EdgeIndex e : graph.incoming(node))
    if (graph.edge(e).kind == RelationKind::Tests) naming_tests.push_back(graph.edge(e).source);
  std::sort(naming_tests.begin(), naming_tests.end());
  for (const EdgeIndex e : graph.incoming(node)) {
    const EntityGraph::EdgeView edge = graph.edge(e);
    const bool calling_test = edge.kind == RelationKind::Calls &&
                              graph.entity(edge.source).kind == EntityKind::TestFunction &&
                              !std::binary_search(naming_tests.begin(), naming_tests.end(), edge.source);
    if (edge.kind == RelationKind::Tests || calling_test) report.inbound_tests.push_back(step_of_edge(graph, e));
  }
  report.reachable_from_entry = report.shortest_entry_path.has_value();
  report.covered_by_test = !report.inbound_tests.empty();
  if (report.reachable_from_entry) {
    report.trust = report.covered_by_test ? "ok" : "untested";
  } else {
    report.trust = report.covered_by_test ? "not_on_entry_path" : "unreached";
  }
  return report;
}

std::string render_reachability_text(const ReachabilityReport& report) {
  std::string out = fmt::format("Reachability for: {}\ntrust: {}\nentry_point_reachable: {}\ncovered_by_test: {}\n",
                                report.target, report.trust, report.reachable_from_entry, report.covered_by_test);
  out += fmt::format("entry_points_considered: {}\n", report.entry_points_considered);
  if (report.shortest_entry_path) {
    out += fmt::format("\nShortest entry path from {}:\n", report.shortest_entry_path->entry);
    for (const ImpactStep& step : report.shortest_entry_path->steps) append_step_line(out, step);
  }
  if (!report.inbound_tests.empty()) {
    out += "\nInbound tests:\n";
    for (const ImpactStep& step : report.inbound_tests) append_step_line(out, step);
  }
  return out;
}

void write_entry_path_json(const EntryPath& path, JsonText writer) {
  ObjectText object(writer);
  object.string("entry", path.entry);
  object.number("distance", path.distance);
  write_steps_member(object, "steps", path.steps);
}

void write_reachability_json(const ReachabilityReport& report, JsonText writer) {
  ObjectText object(writer);
  object.string("target", report.target);
  if (report.target_kind) {
    object.string("target_kind", kind_name(*report.target_kind));
  } else {
    object.key("target_kind").out.append("null");
  }
  object.boolean("reachable_from_entry", report.reachable_from_entry);
  object.boolean("covered_by_test", report.covered_by_test);
  object.string("trust", report.trust);
  object.number("entry_points_considered", report.entry_points_considered);
  if (report.shortest_entry_path) write_entry_path_json(*report.shortest_entry_path, object.key("shortest_entry_path"));
  write_steps_member(object, "inbound_tests", report.inbound_tests);
}

// ---- Relation explanation ----

std::vector<PairRelation> relations_between(const EntityGraph& graph, NodeIndex source, NodeIndex target) {
  std::vector<PairRelation> out;
  for (const EdgeIndex e : graph.outgoing(source)) {
    const EntityGraph::EdgeView edge = graph.edge(e);
    if (edge.target == target) out.push_back(PairRelation{edge.kind, graph.edge_provenance(e)});
  }
  std::stable_sort(out.begin(), out.end(), [](const PairRelation& a, const PairRelation& b) {
    return kind_name(a.relation) < kind_name(b.relation);
  });
  return out;
}

std::optional<RelationExplanation> explain_relation(const EntityGraph& graph, std::string_view from, RelationKind kind,
                                                    std::string_view to) {
  const std::optional<NodeIndex> source = graph.node_index(from);
  const std::optional<NodeIndex> target = graph.node_index(to);
  if (!source || !target) return std::nullopt;
  RelationExplanation out;
  out.from = graph.entity(*source);
  out.relation = kind;
  out.to = graph.entity(*target);
  out.same_pair_relations = relations_between(graph, *source, *target);
  out.reverse_pair_relations = relations_between(graph, *target, *source);
  out.matching_edges =
      static_cast<uint64_t>(std::count_if(out.same_pair_relations.begin(), out.same_pair_relations.end(),
                                          [&](const PairRelation& relation) { return relation.relation == kind; }));
  out.exists = out.matching_edges > 0;
  out.provenance = graph.relation_provenance(from, to, kind);
  return out;
}

void write_relation_list_section(std::string_view title, const std::vector<PairRelation>& relations, std::string& out) {
  if (relations.empty()) return;
  out += fmt::format("\n{}:\n", title);
  for (const PairRelation& relation : relations) {
    out += fmt::format("  - {}{}\n", kind_name(relation.relation), provenance_suffix(relation.provenance));
  }
}

void write_pair_relation_json(const PairRelation& relation, JsonText writer) {
  ObjectText object(writer);
  object.string("relation", kind_name(relation.relation));
  if (relation.provenance) object.value("provenance", model::to_json_value(*relation.provenance));
}

void write_relation_explanation_json(const RelationExplanation& explanation, JsonText writer) {
  const auto write_pair = [](const PairRelation& relation, JsonText w) { write_pair_relation_json(relation, w); };
  ObjectText object(writer);
  object.value("from", model::to_json_value(explanation.from));
  object.string("relation", kind_name(explanation.relation));
  object.value("to", model::to_json_value(explanation.to));
  object.boolean("exists", explanation.exists);
  object.number("matching_edges", explanation.matching_edges);
  if (explanation.provenance) object.value("provenance", model::to_json_value(*explanation.provenance));
  write_array(object.key("same_pair_relations"), explanation.same_pair_relations, write_pair);
  write_array(object.key("reverse_pair_relations"), explanation.reverse_pair_relations, write_pair);
}

}  // namespace vellix::graph::query
