// commands — what the graph read commands share to show entities (one file of the commands
// module; see graph_output.hpp).
#include "vellix_core/commands/graph_output.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include "base/json/write.hpp"
#include "base/os/env.hpp"
#include "base/os/work_pool.hpp"
#include "base/text.hpp"
#include "vellix_core/artifacts/record_enums.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::commands {

namespace {

// Indexed by the kind's position in EntityKind.
constexpr std::array<std::string_view, graph::model::kEntityKindCount> kShortKindCodes{
    "crt", "mod", "fil", "trt", "str", "enm", "var", "fn",  "typ", "con", "rex", "imp",
    "tst", "api", "ui",  "cfg", "cli", "env", "doc", "sec", "rql", "ftr", "sfd",
};

}  // namespace

// The index is not checked, so the table must follow EntityKind. A kind added there without a code
// here would leave an empty text at the end of the table and shift the codes if it was inserted
// earlier.
std::string_view short_kind_code(graph::EntityKind kind) { return kShortKindCodes[static_cast<std::size_t>(kind)]; }

// Only the pointers are reordered, by the ids' byte order. They must not be null, and entities
// with equal ids may end up in either order.
void sort_by_id(std::vector<const graph::Entity*>& entities) {
  std::sort(entities.begin(), entities.end(),
            [](const graph::Entity* a, const graph::Entity* b) { return a->id.compare(b->id) < 0; });
}

// The result is at most `total`: of 3 entities, a limit of 5 shows 3, a limit of 0 shows none and
// no limit shows all 3.
std::size_t shown_count(std::size_t total, std::optional<std::size_t> limit) {
  return limit && *limit <= total ? *limit : total;
}

// `shown` is the list after the cut and `total` the count before it, so a reader can tell that
// entries were left out.
json::Value listing_json(std::string_view first_key, std::string_view first, std::size_t total,
                         std::string_view records_key, std::span<const graph::Entity* const> shown) {
  json::Array records;
  records.reserve(shown.size());
  for (const graph::Entity* e : shown) records.push_back(graph::model::to_json_value(*e));
  json::Object result;
  result.set(std::string(first_key), first);
  result.set("total", static_cast<uint64_t>(total));
  result.set("shown", static_cast<uint64_t>(shown.size()));
  result.set(std::string(records_key), std::move(records));
  return json::Value(std::move(result));
}

// Resolves the entity, collects its transitive closure in the command's direction and writes it as
// JSON or text. The command supplies the direction, the JSON key and the two text templates, so
// different closure commands can share this path.
ExitStatus run_closure_command(Io& io, const std::string& workspace, const ClosureCommand& command,
                               std::string_view entity, const std::filesystem::path& graph_path,
                               std::optional<std::size_t> limit, std::string_view format) {
  auto output = parse_output_format(format, io.err);
  if (!output.ok()) return output.error();
  auto graph = load_graph_option_or_exit(workspace, graph_path, io.err);
  if (!graph.ok()) return graph.error();
  const std::optional<std::string> id = resolve_entity_id(*graph, entity, io.err);
  if (!id) return kExitFailure;

  std::vector<const graph::Entity*> found = graph::query::transitive_dependencies(*graph, *id, command.direction);
  // Sorting comes before the cut, so a limit keeps the smallest ids and repeated runs show the
  // same ones.
  sort_by_id(found);
  const std::size_t total = found.size();
  const std::size_t shown = shown_count(total, limit);
  found.resize(shown);

  if (*output == OutputFormat::Json) {
    io.out << to_pretty_json(listing_json("entity", *id, total, command.json_key, found)) << '\n';
    return kExitSuccess;
  }
  std::string text;
  if (total == 0) {
    // The templates arrive at run time, so fmt cannot check them while compiling: one that names
    // an argument not passed here makes fmt throw. An empty closure can use only `id`.
    text = fmt::format(fmt::runtime(command.empty_text), fmt::arg("id", *id)) + '\n';
  } else {
    text = fmt::format(fmt::runtime(command.header_text), fmt::arg("id", *id), fmt::arg("shown", shown),
                       fmt::arg("total", total)) +
           '\n';
    auto out = std::back_inserter(text);
    for (const graph::Entity* e : found) fmt::format_to(out, "  [{:>3}] {}\n", short_kind_code(e->kind), e->id);
  }
  io.out << text;
  return kExitSuccess;
}

// ---- The bridge's measured answer ----

std::string bridge_answer_request_text(const BridgeAnswerRequest& request) {
  // Must stay in step with parse_bridge_answer_request, which expects these names in this order
  // with one space between, as in "max_structured_bytes=5000 max_items=20".
  std::string text = fmt::format("max_structured_bytes={}", request.max_structured_bytes);
  if (request.max_items) text += fmt::format(" max_items={}", *request.max_items);
  return text;
}

namespace {

// "name=N" with N a decimal number without sign or leading zero; the rest of `text` after it.
std::optional<std::uint64_t> take_number_field(std::string_view& text, std::string_view name) {
  // `text` is shortened only on success, so after nullopt it is unchanged. The length test must
  // come before the lookup of '='.
  if (!text.starts_with(name) || text.size() <= name.size() || text[name.size()] != '=') return std::nullopt;
  std::string_view number = text.substr(name.size() + 1);
  // The number ends at the next space, which stays in `text` for the caller to check.
  number = number.substr(0, number.find(' '));
  // "0" passes but "007" does not, so each number has a single accepted spelling.
  if (number.empty() || (number.size() > 1 && number[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Two failures are caught here: `ec` reports overflow or a missing digit, and an early `end`
  // reports trailing characters, as in "12x".
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  text.remove_prefix(name.size() + 1 + number.size());
  return value;
}

}  // namespace

// Strict by design of its checks: the byte limit is required, the item limit may follow, and
// anything else, even a trailing space, gives nullopt.
std::optional<BridgeAnswerRequest> parse_bridge_answer_request(std::string_view text) {
  BridgeAnswerRequest request;
  const std::optional<std::uint64_t> bytes = take_number_field(text, "max_structured_bytes");
  if (!bytes) return std::nullopt;
  request.max_structured_bytes = *bytes;
  if (text.empty()) return request;
  if (!text.starts_with(' ')) return std::nullopt;
  text.remove_prefix(1);
  const std::optional<std::uint64_t> items = take_number_field(text, "max_items");
  // An item limit of 0 is refused, while a byte limit of 0 is accepted. The comparison with size_t
  // matters where that type is narrower than 64 bits, as the cast below would drop high bits.
  if (!items || *items == 0 || *items > std::numeric_limits<std::size_t>::max() || !text.empty()) return std::nullopt;
  request.max_items = static_cast<std::size_t>(*items);
  return request;
}

// An unset variable and a malformed value both give nullopt, so a caller cannot tell them apart.
std::optional<BridgeAnswerRequest> bridge_answer_request_from_env() {
  const std::optional<std::string> value = os::get_env(std::string(BRIDGE_ANSWER_ENV));
  if (!value) return std::nullopt;
  return parse_bridge_answer_request(*value);
}

namespace {

namespace query = graph::query;

// The compact size of a JSON string holding `text`, as the server reads it back: its bytes with
// quotes and escapes, invalid UTF-8 replaced first.
std::uint64_t string_bytes(std::string_view text) {
  // Pure ASCII is valid UTF-8, so the validity scan and the lossy copy are reserved for texts
  // where `quoted_size` met other bytes.
  bool non_ascii = false;
  const std::size_t n = json::quoted_size(text, &non_ascii);
  if (non_ascii && !text::is_valid_utf8(text)) return json::quoted_size(text::from_utf8_lossy(text));
  return n;
}

std::uint64_t number_bytes(std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the buffer suffices and the result of to_chars
  // needs no error check.
  char digits[24];
  return static_cast<std::uint64_t>(std::to_chars(std::begin(digits), std::end(digits), value).ptr - digits);
}

// A member's comma, quoted key and colon.
std::uint64_t key_bytes(std::string_view key, bool first) { return (first ? 0 : 1) + string_bytes(key) + 1; }

// Bucket 0 holds what the answer costs with all its lists empty, and bucket k what is added when
// the common list length grows from k - 1 to k. The sum of buckets 0 to k is therefore the size at
// length k. Buckets skipped over while growing count as 0.
class Buckets {
 public:
  void add(std::size_t bucket, std::uint64_t bytes) {
    if (bucket >= bytes_.size()) bytes_.resize(bucket + 1, 0);
    bytes_[bucket] += bytes;
  }
  std::vector<std::uint64_t> take() && { return std::move(bytes_); }

 private:
  std::vector<std::uint64_t> bytes_;
};

bool cut_to_items(std::size_t length, std::optional<std::size_t> max_items) { return max_items && length > *max_items; }
std::size_t kept_items(std::size_t length, std::optional<std::size_t> max_items) {
  return max_items ? std::min(length, *max_items) : length;
}

// `,"{key}_total":N`, the member after a top list cut to the item limit.
std::uint64_t total_member_bytes(std::string_view key, std::size_t length) {
  // `length` is the full length before the cut, and the comma is unconditional because the list
  // itself precedes this member.
  return key_bytes(std::string(key) + "_total", false) + number_bytes(length);
}

// A top list of ids: its brackets in bucket 0, item i with its comma in bucket i + 1.
void measure_id_list(Buckets& buckets, const std::vector<std::string_view>& ids, std::optional<std::size_t> max_items) {
  buckets.add(0, 2);
  const std::size_t kept = kept_items(ids.size(), max_items);
  for (std::size_t i = 0; i < kept; ++i) buckets.add(i + 1, (i > 0 ? 1 : 0) + string_bytes(ids[i]));
}

// The bytes of one step as query::write_impact_path_json writes it, provenance included. A
// provenance the graph makes up from the kind and the ends is measured from its parts: its detail
// "{from} --{kind}--> {to}" from the ids' own sizes (the ASCII between them keeps an invalid
// sequence of one id from running into the next).
std::uint64_t step_bytes(const graph::EntityGraph& graph, graph::EdgeIndex e) {
  using Held = graph::EntityGraph::ProvenanceView::Held;
  const graph::EntityGraph::EdgeView edge = graph.edge(e);
  const std::uint64_t from = string_bytes(graph.entity(edge.source).id);
  const std::uint64_t kind = string_bytes(graph::model::relation_kind_name(edge.kind));
  const std::uint64_t to = string_bytes(graph.entity(edge.target).id);
  std::uint64_t n =
      2 + key_bytes("from", true) + from + key_bytes("relation", false) + kind + key_bytes("to", false) + to;
  n += key_bytes("provenance", false) + 2;
  // Adds the five members every provenance has to `n`. `detail` is left to the callers because it
  // may be absent.
  const auto fields = [&](std::string_view analyzer, std::string_view file_path, std::uint64_t line,
                          std::string_view confidence, bool fallback) {
    n += key_bytes("analyzer", true) + string_bytes(analyzer);
    n += key_bytes("file_path", false) + string_bytes(file_path);
    n += key_bytes("line", false) + number_bytes(line);
    n += key_bytes("confidence", false) + string_bytes(confidence);
    // The lengths of `true` and `false`.
    n += key_bytes("fallback", false) + (fallback ? 4 : 5);
  };
  // The view lets the first two cases be measured without building a provenance. For a made-up
  // detail with ids "a" and "b" and kind "calls", `a --calls--> b` is 1 + 3 + 5 + 4 + 1 = 14
  // bytes, 16 with its quotes.
  const graph::EntityGraph::ProvenanceView view = graph.edge_provenance_view(e);
  switch (view.held) {
    case Held::Default:
      fields(view.analyzer, view.file_path, view.line, view.confidence, false);
      // The three quoted texts' insides, " --" and "--> ", and the detail's own quotes.
      n += key_bytes("detail", false) + (from - 2) + 3 + (kind - 2) + 4 + (to - 2) + 2;
      return n;
    case Held::Kept: {
      const graph::model::RelationProvenance& p = *view.kept;
      fields(p.analyzer, p.file_path, p.line, p.confidence, p.fallback);
      if (p.detail) n += key_bytes("detail", false) + string_bytes(*p.detail);
      return n;
    }
    case Held::Legacy: break;
  }
  // A legacy provenance is not available through the view's fields here, so the full record is
  // built and measured.
  const graph::model::RelationProvenance p = graph.edge_provenance(e);
  fields(p.analyzer, p.file_path, p.line, p.confidence, p.fallback);
  if (p.detail) n += key_bytes("detail", false) + string_bytes(*p.detail);
  return n;
}

// The sizes of the steps of one graph's edges, each measured once: the paths of a report share
// their beginnings, so the same edges come back in path after path. Paths measured on several
// threads at once may each measure an edge; they store the same size.
class StepSizes {
 public:
  // A null graph is allowed when no path has a trail: the table is then empty, and `of` does not
  // touch it because no graph's address equals null.
  explicit StepSizes(const graph::EntityGraph* graph)
      : graph_(graph), sizes_(graph ? static_cast<std::size_t>(graph->edge_count()) : 0) {}

  std::uint64_t of(const graph::EntityGraph& graph, graph::EdgeIndex e) {
    // Edge indexes mean something only within their own graph, so an edge of another one is
    // measured without the table.
    if (&graph != graph_) return step_bytes(graph, e);
    std::atomic<std::uint32_t>& slot = sizes_[e];
    // The stored value is one too high to keep 0 free as the mark for unmeasured: 120 bytes are
    // stored as 121. Relaxed order is enough, since the number is the whole result and announces
    // no other data.
    if (const std::uint32_t known = slot.load(std::memory_order_relaxed); known != 0) return known - 1;
    const std::uint64_t bytes = step_bytes(graph, e);
    // A size whose successor would not fit in 32 bits is not stored and is measured again each
    // time.
    if (bytes < std::numeric_limits<std::uint32_t>::max())
      slot.store(static_cast<std::uint32_t>(bytes + 1), std::memory_order_relaxed);
    return bytes;
  }

 private:
  const graph::EntityGraph* graph_;
  std::vector<std::atomic<std::uint32_t>> sizes_;  // size + 1, 0 while not measured
};

// Impact path `index`: its bytes in bucket index + 1, but for step j of a path with more steps
// than that, which is in bucket j + 1 (`later`, as pairs of bucket and bytes).
std::uint64_t path_bytes(const query::ImpactPath& path, std::size_t index, StepSizes& steps,
                         std::vector<std::pair<std::size_t, std::uint64_t>>& later) {
  // One length cuts both the list of paths and the steps inside each path, so step j of path i
  // first appears at length max(i, j) + 1. With index 0 and three steps, step 0 counts in bucket 1
  // and the others go to `later` for buckets 2 and 3; with index 4 all three stay in bucket 5.
  const std::size_t bucket = index + 1;
  std::uint64_t n = 2 + key_bytes("entity_id", true) + string_bytes(path.entity_id);
  n += key_bytes("entity_kind", false) + string_bytes(graph::model::entity_kind_name(path.entity_kind));
  n += key_bytes("distance", false) + number_bytes(path.distance);
  n += key_bytes("category", false) + string_bytes(record_enums::to_text(path.category));
  n += key_bytes("steps", false) + 2;
  // A path without a forest keeps the empty `steps` brackets counted above.
  if (const query::ImpactForest* forest = path.trail.forest.get()) {
    const std::vector<graph::EdgeIndex> edges = forest->edges(path.trail.link);
    for (std::size_t j = 0; j < edges.size(); ++j) {
      // The comma is counted with the step it precedes, so a shorter cut drops both together.
      const std::uint64_t step = (j > 0 ? 1 : 0) + steps.of(forest->graph(), edges[j]);
      if (j + 1 > bucket)
        later.emplace_back(j + 1, step);
      else
        n += step;
    }
  }
  if (path.cutoff_applied) n += key_bytes("cutoff_applied", false) + string_bytes(*path.cutoff_applied);
  return n;
}

// A step as query::write_impact_path_json writes it: the edge's ids and kind, and its provenance.
json::Value step_value(const graph::EntityGraph& graph, graph::EdgeIndex e) {
  // Its members must match those counted in step_bytes, or the measured size and the value sent
  // would drift apart.
  const graph::EntityGraph::EdgeView edge = graph.edge(e);
  graph::model::RelationProvenance provenance = graph.edge_provenance(e);
  json::Object p;
  p.set("analyzer", json::Value(std::move(provenance.analyzer)));
  p.set("file_path", json::Value(std::move(provenance.file_path)));
  p.set("line", json::Value(provenance.line));
  p.set("confidence", json::Value(std::move(provenance.confidence)));
  p.set("fallback", json::Value(provenance.fallback));
  if (provenance.detail) p.set("detail", json::Value(std::move(*provenance.detail)));
  json::Object step;
  step.set("from", json::Value(graph.entity(edge.source).id));
  step.set("relation", json::Value(graph::model::relation_kind_name(edge.kind)));
  step.set("to", json::Value(graph.entity(edge.target).id));
  step.set("provenance", json::Value(std::move(p)));
  return json::Value(std::move(step));
}

// A path as query::write_impact_path_json writes it, its first `cut` steps.
json::Value path_value(const query::ImpactPath& path, std::size_t cut) {
  json::Object o;
  o.set("entity_id", json::Value(path.entity_id));
  o.set("entity_kind", json::Value(graph::model::entity_kind_name(path.entity_kind)));
  // `distance` stays that of the full path even when `cut` shortens the steps, which is why its
  // bytes do not depend on the cut.
  o.set("distance", json::Value(path.distance));
  o.set("category", json::Value(record_enums::to_text(path.category)));
  json::Array steps;
  if (const query::ImpactForest* forest = path.trail.forest.get()) {
    const std::vector<graph::EdgeIndex> edges = forest->edges(path.trail.link);
    for (std::size_t j = 0; j < edges.size() && j < cut; ++j) steps.push_back(step_value(forest->graph(), edges[j]));
  }
  o.set("steps", json::Value(std::move(steps)));
  if (path.cutoff_applied) o.set("cutoff_applied", json::Value(*path.cutoff_applied));
  return json::Value(std::move(o));
}

// The ids of a top list as values, the first `keep`.
json::Value id_values(const std::vector<std::string_view>& ids, std::size_t keep) {
  json::Array out;
  // `keep` may be the largest size_t, meaning no cut, so it cannot be reserved directly.
  out.reserve(std::min(keep, ids.size()));
  for (std::size_t i = 0; i < ids.size() && i < keep; ++i) out.emplace_back(std::string(ids[i]));
  return json::Value(std::move(out));
}

// Sets `key` to the list and, when the item limit cut it, `{key}_total` after it.
void set_top_list(json::Object& object, std::string_view key, json::Value list, std::size_t length,
                  std::optional<std::size_t> max_items) {
  object.set(std::string(key), std::move(list));
  // The total depends on the item limit alone and not on a cut made to fit the byte limit. Its
  // presence is thus the same at every length, as its place in bucket 0 requires.
  if (cut_to_items(length, max_items))
    object.set(std::string(key) + "_total", json::Value(static_cast<unsigned long long>(length)));
}

}  // namespace

// Computes the compact JSON size of the answer, split by list length, without building it. It has
// to mirror blast_radius_answer_value member by member, since the cut is chosen from these
// numbers.
AnswerMeasure measure_blast_radius_answer(const query::BlastRadiusReport& report,
                                          std::optional<std::size_t> max_items) {
  Buckets buckets;
  // The top object: its braces, keys and scalars, and the totals of its cut lists, in bucket 0.
  std::uint64_t top = 2;
  top += key_bytes("source", true) + string_bytes(report.source);
  top += key_bytes("affected_crates", false);
  // The lists share one set of buckets: item i of each adds to bucket i + 1, so a single length
  // later cuts them all.
  measure_id_list(buckets, report.affected_crates, max_items);
  if (cut_to_items(report.affected_crates.size(), max_items))
    top += total_member_bytes("affected_crates", report.affected_crates.size());
  top += key_bytes("affected_by_kind", false) + 2;
  // Only the first kind's key goes without a comma; a `_total` member after a list brings its own.
  bool first_kind = true;
  for (const auto& [kind, ids] : report.affected_by_kind) {
    const std::string_view name = graph::model::entity_kind_name(kind);
    top += key_bytes(name, first_kind);
    first_kind = false;
    measure_id_list(buckets, ids, max_items);
    if (cut_to_items(ids.size(), max_items)) top += total_member_bytes(name, ids.size());
  }
  const std::pair<std::string_view, const std::vector<std::string_view>*> id_lists[] = {
      {"affected_tests", &report.affected_tests}, {"affected_endpoints", &report.affected_endpoints}};
  for (const auto& [key, ids] : id_lists) {
    top += key_bytes(key, false);
    measure_id_list(buckets, *ids, max_items);
    if (cut_to_items(ids->size(), max_items)) top += total_member_bytes(key, ids->size());
  }

  top += key_bytes("impact_paths", false) + 2;
  const std::vector<query::ImpactPath>& paths = report.impact_paths;
  const std::size_t kept = kept_items(paths.size(), max_items);
  if (cut_to_items(paths.size(), max_items)) top += total_member_bytes("impact_paths", paths.size());
  // Paths are measured in blocks on the pool: each path's own bucket is its own slot, and the
  // few steps that fall in later buckets are gathered per block.
  constexpr std::size_t kBlockPaths = 512;
  // Rounds up, so 512 paths make one block, 513 make two and none make zero.
  const std::size_t blocks = (kept + kBlockPaths - 1) / kBlockPaths;
  const graph::EntityGraph* graph = nullptr;
  // The first path with a trail chooses the graph whose step sizes are remembered. Paths from
  // another graph are still measured correctly, just without reuse.
  for (std::size_t i = 0; i < kept && !graph; ++i)
    if (const query::ImpactForest* forest = paths[i].trail.forest.get()) graph = &forest->graph();
  StepSizes steps(graph);
  // Both vectors get their full size before the work starts. Each block then writes only its own
  // elements of `own` and its own list in `later`, so no lock is needed.
  std::vector<std::uint64_t> own(kept, 0);
  std::vector<std::vector<std::pair<std::size_t, std::uint64_t>>> later(blocks);
  const auto measure_block = [&](std::size_t block) {
    const std::size_t end = std::min(kept, (block + 1) * kBlockPaths);
    for (std::size_t i = block * kBlockPaths; i < end; ++i)
      own[i] = (i > 0 ? 1 : 0) + path_bytes(paths[i], i, steps, later[block]);
  };
  // A single block is measured on the calling thread, which spares a small report the cost of the
  // pool.
  if (blocks > 1) {
    os::parallel_for(blocks, 0, measure_block);
  } else if (blocks == 1) {
    measure_block(0);
  }
  // Merged here after the blocks are done, because `Buckets::add` may resize its storage and is
  // not protected against concurrent use.
  for (std::size_t i = 0; i < kept; ++i) buckets.add(i + 1, own[i]);
  for (const auto& block : later)
    for (const auto& [bucket, bytes] : block) buckets.add(bucket, bytes);

  top += key_bytes("total_affected", false) + number_bytes(report.total_affected);
  // Added even when every list is empty, so `bucket_bytes` has at least one element, on which the
  // bridge answer relies.
  buckets.add(0, top);

  AnswerMeasure measure;
  measure.bucket_bytes = std::move(buckets).take();
  for (const std::uint64_t b : measure.bucket_bytes) measure.total += b;
  return measure;
}

json::Value blast_radius_answer_value(const query::BlastRadiusReport& report, std::optional<std::size_t> max_items,
                                      std::size_t cut) {
  // The item limit bounds the lists but not the steps of a path: with `max_items` 2 and `cut` 5,
  // two paths remain with up to five steps each. This is why `path_value` below receives `cut` and
  // not `keep`.
  const std::size_t keep = max_items ? std::min(cut, *max_items) : cut;
  json::Object o;
  o.set("source", json::Value(report.source));
  set_top_list(o, "affected_crates", id_values(report.affected_crates, keep), report.affected_crates.size(), max_items);
  json::Object by_kind;
  for (const auto& [kind, ids] : report.affected_by_kind)
    set_top_list(by_kind, graph::model::entity_kind_name(kind), id_values(ids, keep), ids.size(), max_items);
  o.set("affected_by_kind", json::Value(std::move(by_kind)));
  set_top_list(o, "affected_tests", id_values(report.affected_tests, keep), report.affected_tests.size(), max_items);
  set_top_list(o, "affected_endpoints", id_values(report.affected_endpoints, keep), report.affected_endpoints.size(),
               max_items);
  json::Array paths;
  for (std::size_t i = 0; i < report.impact_paths.size() && i < keep; ++i)
    paths.push_back(path_value(report.impact_paths[i], cut));
  set_top_list(o, "impact_paths", json::Value(std::move(paths)), report.impact_paths.size(), max_items);
  o.set("total_affected", json::Value(report.total_affected));
  return json::Value(std::move(o));
}

// Sends the whole report when its measured size fits the byte limit. Otherwise it wraps a
// shortened report in a marked object together with the full size and the buckets that led to the
// cut.
std::string blast_radius_bridge_answer(const query::BlastRadiusReport& report, const BridgeAnswerRequest& request) {
  const AnswerMeasure measure = measure_blast_radius_answer(report, request.max_items);
  constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();
  // The comparison uses the compact size, although the text written with an item limit is
  // pretty-printed and so longer.
  if (measure.total <= request.max_structured_bytes) {
    std::string text;
    // Without an item limit there are no `_total` members to add, so the report is written
    // directly and no JSON value is built.
    if (!request.max_items) {
      query::write_blast_radius_json(report, query::JsonText{text});
    } else {
      text = to_pretty_json(blast_radius_answer_value(report, request.max_items, kWhole));
    }
    text.push_back('\n');
    return text;
  }
  // The longest common length that fits: bucket_bytes up to the first one that does not.
  std::size_t fits = 0;
  std::size_t sent = 1;
  std::uint64_t used = measure.bucket_bytes[0];
  // With a limit of 100 and buckets 40, 30, 20 and 25, the running sums are 70, 90 and 115: `fits`
  // ends at 2 and `sent` at 4, so the bucket that broke the limit is reported too. If bucket 0
  // alone is over the limit, `fits` stays 0 and the lists are sent empty.
  while (sent < measure.bucket_bytes.size()) {
    const std::uint64_t next = used + measure.bucket_bytes[sent];
    ++sent;
    if (next > request.max_structured_bytes) break;
    used = next;
    fits = sent - 1;
  }
  json::Array buckets;
  buckets.reserve(sent);
  for (std::size_t i = 0; i < sent; ++i) buckets.emplace_back(static_cast<unsigned long long>(measure.bucket_bytes[i]));
  json::Object answer;
  answer.set(std::string(BRIDGE_ANSWER_MARKER), json::Value(1ull));
  // This is the size of the full answer after the item limit, not of the shortened `value` below.
  answer.set("original_bytes", json::Value(static_cast<unsigned long long>(measure.total)));
  answer.set("bucket_bytes", json::Value(std::move(buckets)));
  // `fits` is the common length found above, so the compact size of this value is `used`; the
  // wrapper's own members are not part of that count.
  answer.set("value", blast_radius_answer_value(report, request.max_items, fits));
  std::string text = json::to_compact(json::Value(std::move(answer)));
  text.push_back('\n');
  return text;
}

}  // namespace vellix::commands
