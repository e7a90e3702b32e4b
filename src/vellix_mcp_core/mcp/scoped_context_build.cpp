// The scoped blast radius: one analysis run in process, kept as a new context of the store.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_map>

#include "vellix_core/corpus/scoped.hpp"
#include "vellix_core/store/derived_cache.hpp"
#include "vellix_mcp_core/mcp/output.hpp"
#include "vellix_mcp_core/mcp/scoped_context.hpp"

namespace vellix::mcp::scoped_context {

namespace {

// Passed to tool_error_result with each failure this builder reports, so a client can match on one
// fixed text while the message carries the detail.
constexpr std::string_view kBuildFailed = "scoped_context_build_failed";
constexpr std::string_view kFollowUpLine =
    "Use vellix_context actions scoped_context_search, scoped_context_node, scoped_context_neighbors, or "
    "scoped_context_dispose with this id.\n";

// A failed build is still a successful JSON-RPC response: the error sits inside the tool result,
// so the client gets it as the tool's answer and not as a protocol fault.
json::Value build_failure(std::optional<json::Value> id, std::string message) {
  return protocol::success_response(std::move(id), output::tool_error_result(kBuildFailed, std::move(message)));
}

// Null means the member is absent or is not a string; the two are not told apart. The pointer
// leads into `arguments` and is good only while that value lives.
const std::string* string_argument(const json::Value& arguments, std::string_view key) {
  const json::Value* v = arguments.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

// Takes the descriptive parts out of `scoped` by move and leaves `doc` and `reasons` in place,
// because the caller still measures and stores those two afterwards.
RuntimeContextIndexManifest manifest_of(doc_tree::ScopedDocTree& scoped, const ScopedContextStore& store,
                                        std::string id, std::string graph_revision) {
  RuntimeContextIndexManifest m;
  m.id = std::move(id);
  m.ttl_seconds = ttl_seconds(store);
  m.expires_at = expires_at_text(store);
  m.graph_revision = std::move(graph_revision);
  m.source = std::move(scoped.source);
  m.mode = std::move(scoped.mode);
  m.summary = std::move(scoped.summary);
  m.sections = std::move(scoped.sections);
  m.outline = std::move(scoped.outline);
  m.top_pages = std::move(scoped.top_pages);
  m.suggested_queries = std::move(scoped.suggested_queries);
  m.stats = scoped.stats;
  return m;
}

}  // namespace

// An exact id wins over suffix matches. Otherwise the text must be the ending of exactly one
// distinct id: with `a::Foo` and `b::Foo`, the text `Foo` gives nullopt and `a::Foo` resolves.
std::optional<std::string> resolve_entity_text(const graph::EntityGraph& graph, std::string_view text) {
  if (graph.find_entity(text)) return std::string(text);
  std::vector<std::string_view> candidates;
  for (const graph::model::Entity& e : graph.entities()) {
    if (std::string_view(e.id).ends_with(text)) candidates.push_back(e.id);
  }
  std::sort(candidates.begin(), candidates.end());
  // std::unique only drops neighbours, hence the sort before it. An id that occurs twice then
  // counts as one candidate and does not make the text ambiguous.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  if (candidates.size() != 1) return std::nullopt;
  return std::string(candidates.front());
}

// The set removes paths shared by several nodes and sorts the rest, so the caller hashes each
// source once and in a stable order. Absent, empty and "." paths name no single source and are
// left out.
std::vector<std::string> included_source_paths(const doc_tree::DocTreeDocument& doc) {
  std::set<std::string_view> paths;
  for (const doc_tree::IndexNode* node : doc.preorder_nodes()) {
    if (node->source_path && !node->source_path->empty() && *node->source_path != ".") paths.insert(*node->source_path);
  }
  return std::vector<std::string>(paths.begin(), paths.end());
}

// Measures the compact JSON piece by piece, without copying the node tree or writing it out as one
// text. With a head of 100 bytes and three nodes of 40, 50 and 60, the result is 100 + 150 + 2
// commas = 252. A new serialized field of the document has to be copied into `head` too, or it is
// not counted.
uint64_t document_compact_size(const doc_tree::DocTreeDocument& doc) {
  doc_tree::DocTreeDocument head;
  head.doc_id = doc.doc_id;
  head.doc_name = doc.doc_name;
  head.doc_description = doc.doc_description;
  head.kind = doc.kind;
  head.source_path = doc.source_path;
  head.line_count = doc.line_count;
  // The head's text holds "[]" for the structure; each node adds its own text, and a comma
  // between two of them.
  uint64_t size = output::compact_size(doc_tree::doc_tree_document_to_json_value(head));
  for (const doc_tree::IndexNode& node : doc.structure)
    size += output::compact_size(doc_tree::index_node_to_json_value(node));
  if (doc.structure.size() > 1) size += doc.structure.size() - 1;
  return size;
}

// Adds up the length the map would have as compact JSON. An empty map counts 2, for the braces;
// one key of 4 bytes with an empty list counts 2 + 5 + 2 = 9.
uint64_t reason_map_compact_size(const doc_tree::ReasonMap& reasons) {
  // Keyed by the address of the path, since several reasons may share one. `reasons` keeps the
  // paths alive during the loop, so an address cannot come to stand for another path.
  std::unordered_map<const void*, uint64_t> path_sizes;
  uint64_t size = 2 + (reasons.empty() ? 0 : reasons.size() - 1);  // braces and commas
  for (const auto& [node_id, list] : reasons) {
    size += output::compact_size(json::Value(node_id)) + 1;  // the key and its colon
    size += 2 + (list.empty() ? 0 : list.size() - 1);        // brackets and commas
    for (const doc_tree::DocTreeReason& reason : list) {
      doc_tree::DocTreeReason bare = reason;
      // Only the copy lets go of its path. The reason in the map keeps it, and its size is added
      // separately below.
      bare.path = nullptr;
      size += output::compact_size(doc_tree_reason_to_json_value(bare));
      if (reason.steps().empty()) continue;
      // The path is the last member: `,"path":` and the array go before the closing brace.
      auto [it, fresh] = path_sizes.try_emplace(reason.path.get(), 0);
      if (fresh) {
        json::Array steps;
        steps.reserve(reason.steps().size());
        for (const graph::query::ImpactStep& step : reason.steps())
          steps.push_back(graph::query::impact_step_to_json_value(step));
        it->second = output::compact_size(json::Value(std::move(steps)));
      }
      // The 8 is the length of `,"path":`, made of a comma, two quotes, four letters and a colon.
      size += 8 + it->second;
    }
  }
  return size;
}

// Everything that can fail runs before the store is touched: loading the graph, finding the
// entity, hashing the graph and hashing the sources. A failed call therefore uses up no context id
// and prunes nothing.
json::Value build_scoped_context(protocol::ServerState& state, std::optional<json::Value> id,
                                 const json::Value& arguments, const std::string& workspace_root,
                                 const GraphChoice& graph_choice, graph::query::BlastRadiusMode mode,
                                 uint64_t page_limit) {
  const std::string& graph_path = graph_choice.path;
  auto loaded = derived_cache::load_graph(graph_path);
  if (!loaded)
    return build_failure(std::move(id),
                         fmt::format("failed to load graph from {}: {}", graph_path, loaded.error().message));
  const graph::EntityGraph& graph = *loaded;

  graph::query::BlastRadiusReport report;
  // A string `file` takes precedence, and `entity` is then not looked at. A `file` of another type
  // counts as absent and leads to the entity branch.
  if (const std::string* file = string_argument(arguments, "file")) {
    report = graph::query::blast_radius_for_file(graph, *file);
  } else {
    const std::string* entity_text = string_argument(arguments, "entity");
    const std::string_view text = entity_text ? std::string_view(*entity_text) : std::string_view();
    std::optional<std::string> entity = resolve_entity_text(graph, text);
    if (!entity) return build_failure(std::move(id), fmt::format("no entity found matching `{}`", text));
    report = graph::query::blast_radius_for_entity(graph, *entity);
  }

  doc_tree::ScopedDocTreeOptions options;
  options.path_limit = page_limit;
  options.top_page_limit = kScopedTopPages;
  options.outline_limit = kScopedOutlineItems;
  options.include_broad = true;
  doc_tree::ScopedDocTree scoped = doc_tree::build_blast_radius_context(graph, workspace_root, report, mode, options);

  ContentHasher hasher;
  auto graph_revision = hasher.fingerprint_file(graph_path);
  if (!graph_revision)
    return build_failure(std::move(id),
                         fmt::format("failed to hash graph {}: {}", graph_path, graph_revision.error().message));

  std::map<std::string, std::string> source_hashes;
  // The reference is not const because the path is moved into the map at the end of each round.
  // The error text needs it before that.
  for (std::string& path : included_source_paths(scoped.doc)) {
    auto fingerprint = hasher.fingerprint_source(workspace_root, path);
    if (!fingerprint)
      return build_failure(std::move(id),
                           fmt::format("failed to hash included source `{}` at {}: {}", path,
                                       resolve_source_path(workspace_root, path), fingerprint.error().message));
    source_hashes.emplace(std::move(path), std::move(*fingerprint));
  }

  // Nothing fails from here on: only now is the store changed.
  ScopedContextStore& store = store_of(state);
  // One reading of the clock serves the pruning and both timestamps of the new context, so they
  // agree exactly.
  const MonotonicInstant now = store.clock.monotonic();
  prune_expired(store, now);
  std::string context_id = take_next_id(store);

  const bool explain = [&] {
    const json::Value* v = arguments.find("explain");
    // Only the JSON boolean true turns explanations on; the string "true" does not.
    return v && v->is_bool() && v->as_bool();
  }();
  std::string text = graph::query::render_blast_radius_text(report, mode, explain);
  json::Value report_value = graph::query::blast_radius_report_to_json_value(report);

  ScopedContext context;
  context.id = context_id;
  // The revision is copied here because the context takes the original further down.
  context.manifest = manifest_of(scoped, store, context_id, *graph_revision);
  json::Value manifest_value = runtime_context_index_manifest_to_json_value(context.manifest);
  // The sizes have to be taken before `doc` and `reasons` are moved into the context in the next
  // lines.
  context.size_bytes = document_compact_size(scoped.doc) + reason_map_compact_size(scoped.reasons) +
                       output::compact_size(manifest_value);
  context.doc = std::move(scoped.doc);
  context.reasons = std::move(scoped.reasons);
  context.workspace_root = workspace_root;
  context.graph_choice = graph_choice;
  context.graph_revision = std::move(*graph_revision);
  context.source_hashes = std::move(source_hashes);
  context.created_at = context.last_access = now;
  // Copied out first, because the insertion takes the context and the closing text still needs
  // both values.
  const std::string expires_at = context.manifest.expires_at;
  const uint64_t ttl = context.manifest.ttl_seconds;
  insert_scoped_context(store, std::move(context));

  text += '\n';
  text += fmt::format("Scoped context: {} expires at {} ({} seconds after last successful request)\n", context_id,
                      expires_at, ttl);
  text += kFollowUpLine;
  json::Object structured;
  structured.set("blast_radius", std::move(report_value));
  structured.set("scoped_context", std::move(manifest_value));
  return protocol::success_response(std::move(id), scoped_result(std::move(text), json::Value(std::move(structured))));
}

}  // namespace vellix::mcp::scoped_context
