// mcp::scoped_context: the scoped contexts of one server process. A scoped context is the scoped
// DocTree of one blast radius (vellix_core/corpus/scoped.hpp) kept in memory under an id, with
// its manifest and the fingerprints of the graph and of every source file it includes.
//
// The store owns the contexts and bounds them: at most 16 contexts and 128 MiB of estimated size
// (the least recently read goes first), each living two hours after its last successful read.
// Every read goes through lookup_scoped_context, which expires, re-fingerprints and drops stale
// contexts before handing out copies. Nothing is ever written to disk.
//
// Expiry follows a monotonic clock only; the wall-clock `expires_at` of the manifest is for
// clients to read. Both clocks are members of the store, so tests can move time at will.
//
// build_scoped_context answers a blast radius asked for with a scoped context: it runs the
// analysis in process, stores the new context and hands its id out with the report.
// handle_scoped_context_action answers the ten follow-up actions of `vellix_context` (summary,
// search, node, neighbors and dispose, each under a "scoped_context_" and a "context_index_"
// name) from the store alone. Neither result goes through the output budgets: a manifest is
// bounded by the scoped DocTree's own limits, a list by the client's `limit`, and the whole
// store by its byte limit.
//
// Freshness reads are bounded and confined: the graph is streamed (its size costs time, not
// memory), a relative source path is confined to the workspace root, and a source file above
// kMaxSourceBytes, a FIFO or a device counts as unreadable. A context built over the default
// graph re-resolves it through the active snapshot on every read, so a rebuild makes it stale.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/os/error.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "doc_tree/doc_tree.hpp"
#include "vellix_core/corpus/scoped.hpp"
#include "vellix_core/corpus/search_hit.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/query.hpp"
#include "vellix_mcp_core/mcp/protocol.hpp"

namespace vellix::mcp::scoped_context {

using MonotonicInstant = std::chrono::steady_clock::time_point;

inline constexpr uint64_t kMaxContexts = 16;
inline constexpr uint64_t kMaxContextBytes = uint64_t(128) << 20;
inline constexpr std::chrono::seconds kContextTtl{7200};
// The largest included source file that a freshness check reads; a larger one is unreadable.
inline constexpr uint64_t kMaxSourceBytes = uint64_t(64) << 20;

// Where the store reads the time: the monotonic instant that expiry is measured in, and the UTC
// wall clock that `expires_at` is written from.
struct StoreClock {
  std::function<MonotonicInstant()> monotonic;
  std::function<time::Timestamp()> wall;

  // steady_clock and time::now.
  static StoreClock system();
};

// The manifest a client receives for a context.
struct RuntimeContextIndexManifest {
  std::string id;
  uint64_t ttl_seconds = 0;
  std::string expires_at;
  std::string graph_revision;
  std::string source;
  std::string mode;
  std::string summary;
  std::vector<doc_tree::DocTreeManifestSection> sections;
  std::vector<doc_tree::DocTreeOutlineItem> outline;
  std::vector<doc_tree::DocTreeTopPage> top_pages;
  std::vector<std::string> suggested_queries;
  doc_tree::DocTreeStats stats;
  friend bool operator==(const RuntimeContextIndexManifest&, const RuntimeContextIndexManifest&) = default;
};

// The short form of one page.
struct ContextIndexNodeSummary {
  std::string node_id;
  std::string title;
  std::optional<std::string> source_path;
  std::optional<uint64_t> line;
  std::optional<std::string> summary;
  friend bool operator==(const ContextIndexNodeSummary&, const ContextIndexNodeSummary&) = default;
};

// One hit of a search over a context, with the reasons stored for its page.
struct ScopedSearchHit {
  doc_tree::DocTreeSearchHit hit;
  doc_tree::ReasonList reasons;
};

// The graph file a call reads and how it was chosen: a path the client named (`explicit_graph`),
// or the workspace's default graph (the active snapshot's, else .vellix/graph.vx) as it resolved
// when the call was made. A context keeps the choice, so that each read can tell whether the
// default has moved on since (see current_graph_path).
struct GraphChoice {
  std::string path;
  bool explicit_graph = false;
};

struct ScopedContext {
  std::string id;
  doc_tree::DocTreeDocument doc;
  doc_tree::ReasonMap reasons;
  RuntimeContextIndexManifest manifest;
  std::string workspace_root;
  GraphChoice graph_choice;  // graph_choice.path: the graph file the analysis read
  std::string graph_revision;
  std::map<std::string, std::string> source_hashes;  // source path as stored in the document -> fingerprint
  MonotonicInstant created_at{};
  MonotonicInstant last_access{};
  uint64_t size_bytes = 0;
};

// What a successful lookup hands out: copies, owned by the caller.
struct ScopedContextView {
  doc_tree::DocTreeDocument doc;
  RuntimeContextIndexManifest manifest;
  doc_tree::ReasonMap reasons;
};

struct LookupError {
  std::string code;  // "scoped_context_expired", "scoped_context_not_found" or "scoped_context_stale"
  std::string message;
  friend bool operator==(const LookupError&, const LookupError&) = default;
};

struct ScopedContextStore {
  std::map<std::string, ScopedContext> contexts;  // by id, ascending bytes
  uint64_t max_entries = kMaxContexts;            // 0 acts as 1
  uint64_t max_bytes = kMaxContextBytes;          // 0 acts as 1
  uint64_t next_id = 0;                           // ids handed out so far
  std::chrono::nanoseconds ttl = kContextTtl;
  StoreClock clock = StoreClock::system();
};

// "ctx_" and the number in decimal, zero-padded to at least eight digits.
std::string format_context_id(uint64_t number);
// Advances the counter and gives the id of its new value; ids are never reused.
std::string take_next_id(ScopedContextStore& store);
// The store's wall clock plus its time-to-live, in the RFC 3339 form with "+00:00".
std::string expires_at_text(const ScopedContextStore& store);
// The whole seconds of the store's time-to-live.
uint64_t ttl_seconds(const ScopedContextStore& store);

// Removes every context whose time since its last access is at least the time-to-live.
void prune_expired(ScopedContextStore& store, MonotonicInstant now);
// The copies of a fresh context, or the error that says why there is none; an expired or stale
// context is removed before the error is returned. Success renews the context.
Result<ScopedContextView, LookupError> lookup_scoped_context(ScopedContextStore& store, std::string_view id);
// Adds the context under its id, then removes least recently used contexts until both limits
// hold; a context larger than the byte limit ends up removed itself.
void insert_scoped_context(ScopedContextStore& store, ScopedContext context);
// Whether a context of that id was there to remove.
bool remove_scoped_context(ScopedContextStore& store, std::string_view id);

// The store of the server state; a state that has none yet (one made outside the loop) gets an
// empty store with the fixed limits.
ScopedContextStore& store_of(protocol::ServerState& state);

// ---- Building a context ----

// What the scoped DocTree of a build keeps, besides the client's page limit.
inline constexpr uint64_t kScopedTopPages = 12;
inline constexpr uint64_t kScopedOutlineItems = 40;

// The scoped blast radius of the string argument `entity` or `file` (exactly one is a string;
// the router checks that), with `explain` when it is JSON true. Always a success envelope: the
// result with the report, the manifest and the text naming the new context, or the tool error
// "scoped_context_build_failed". A failed build leaves the store exactly as it was: the store
// is touched only once nothing can fail any more.
json::Value build_scoped_context(protocol::ServerState& state, std::optional<json::Value> id,
                                 const json::Value& arguments, const std::string& workspace_root,
                                 const GraphChoice& graph, graph::query::BlastRadiusMode mode, uint64_t page_limit);

// The entity an entity text names: the exact id, else the one id that ends with the text (a
// plain suffix of the id's bytes). None when no id, or more than one, ends with it.
std::optional<std::string> resolve_entity_text(const graph::EntityGraph& graph, std::string_view text);

// The source paths a scoped document includes: each node's `source_path` that is neither empty
// nor ".", each once, in ascending byte order.
std::vector<std::string> included_source_paths(const doc_tree::DocTreeDocument& doc);

// The length of the compact JSON of the document, counted one top-level node at a time, so that
// no text and no JSON tree of the whole document is ever built.
uint64_t document_compact_size(const doc_tree::DocTreeDocument& doc);
// The length of the compact JSON of the reasons map, each shared impact path measured once.
uint64_t reason_map_compact_size(const doc_tree::ReasonMap& reasons);

// ---- Follow-up actions ----

// The ten action names, in pairs: "scoped_context_" and "context_index_" before summary, search,
// node, neighbors and dispose.
enum class ScopedAction { Summary, Search, Node, Neighbors, Dispose };
std::optional<ScopedAction> scoped_action(std::string_view name);

// One follow-up action, from the `action`, `id`, `query`, `node_id` and `limit` arguments. An
// argument error is the JSON-RPC error -32602, reported before the store is consulted; a context
// that cannot be read, or a node it lacks, is a tool error result.
json::Value handle_scoped_context_action(protocol::ServerState& state, std::optional<json::Value> id,
                                         const json::Value& arguments);

// {content: [{type "text", text}], isError false, structuredContent}, whole, without budgets.
json::Value scoped_result(std::string text, json::Value structured);

// node_id, title, source_path, line_num as line, and the summary, else the prefix summary.
ContextIndexNodeSummary node_summary(const doc_tree::IndexNode& node);

// Where a node sits: the summary of its parent (none at the top level) and those of the other
// nodes of its level, in order.
struct NodePlace {
  std::optional<ContextIndexNodeSummary> parent;
  std::vector<ContextIndexNodeSummary> siblings;
};
// The place of the first node in pre-order, among `nodes` (the children of `parent`, or the top
// level when it is null) and their descendants, whose id is `node_id`; none when no node has it.
// Siblings leave out every node of the level with that id. The walk keeps its own stack, so the
// depth of the tree costs no call depth.
std::optional<NodePlace> locate_node(std::span<const doc_tree::IndexNode> nodes, std::string_view node_id,
                                     const doc_tree::IndexNode* parent);

// ---- Fingerprints and the files they are taken of ----

// "fnv64:" and the 16 lowercase hex digits of the hash.
std::string content_fingerprint(uint64_t fnv1a64);

// Streams files through one buffer, so fingerprinting many files costs one allocation.
class ContentHasher {
 public:
  ContentHasher();
  // The fingerprint of the whole file (links followed); more than max_bytes is TooLarge.
  Result<std::string, os::Error> fingerprint_file(const std::string& path, uint64_t max_bytes = UINT64_MAX);
  // The fingerprint of an included source: an absolute path as it is, a relative one confined
  // to the workspace root; at most kMaxSourceBytes.
  Result<std::string, os::Error> fingerprint_source(const std::string& workspace_root, std::string_view source_path);

 private:
  std::unique_ptr<char[]> buffer_;
};

// The file a source path names: an absolute path unchanged, else joined to the workspace root.
std::string resolve_source_path(const std::string& workspace_root, std::string_view source_path);
// The graph file the choice names now: for the default graph, what the workspace's active
// snapshot resolves to; for an explicit one, its path unchanged.
std::string current_graph_path(const GraphChoice& choice, const std::string& workspace_root);

// ---- JSON forms, members in wire order ----

// category, detail, impact_category (when present), distance (when present), path (when not empty).
json::Value doc_tree_reason_to_json_value(const doc_tree::DocTreeReason& reason);
json::Value doc_tree_reason_list_to_json_value(const doc_tree::ReasonList& reasons);
// Node id -> the array of its reasons.
json::Value reason_map_to_json_value(const doc_tree::ReasonMap& reasons);
json::Value doc_tree_manifest_section_to_json_value(const doc_tree::DocTreeManifestSection& section);
// node_id, title, source_path (when present), reason.
json::Value doc_tree_top_page_to_json_value(const doc_tree::DocTreeTopPage& page);
json::Value runtime_context_index_manifest_to_json_value(const RuntimeContextIndexManifest& manifest);
// node_id, title, source_path and line (when present), summary (when not empty).
json::Value context_index_node_summary_to_json_value(const ContextIndexNodeSummary& summary);
// The members of the DocTree search hit, then `reasons`, always written.
json::Value scoped_search_hit_to_json_value(const ScopedSearchHit& hit);

}  // namespace vellix::mcp::scoped_context
