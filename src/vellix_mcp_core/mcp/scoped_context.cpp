/*
 * Keeps scoped contexts in memory and decides at each read whether one may still be served. A
 * context gets its id from take_next_id and enters through insert_scoped_context, which evicts
 * until both limits hold. lookup_scoped_context then tests expiry, the graph and the included
 * sources, in that order; a failed test removes the entry, while success restarts its lifetime and
 * returns copies. The checks hash files through one ContentHasher, and the functions at the end
 * turn manifests, reasons and hits into JSON. Nothing here takes a lock, so calls on one store
 * must not overlap.
 */
#include "vellix_mcp_core/mcp/scoped_context.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <tuple>

#include "base/hash.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "vellix_core/corpus/views.hpp"
#include "vellix_core/graph/query.hpp"
#include "vellix_core/store/artifact_paths.hpp"
#include "vellix_core/store/doc_tree_cache.hpp"

namespace vellix::mcp::scoped_context {

namespace {

// Big enough that the hash, not the system calls, sets the pace; small enough to stay in cache.
constexpr size_t kHashBufferBytes = size_t(256) << 10;

bool is_expired(const ScopedContext& c, MonotonicInstant now, std::chrono::nanoseconds ttl) {
  // A clock that seems to run backwards counts as no time elapsed.
  const auto elapsed = now > c.last_access ? now - c.last_access : MonotonicInstant::duration::zero();
  // The bound is inclusive: with the default ttl of 7200 s, a context last read 7199 s ago is kept
  // and one read exactly 7200 s ago is expired.
  return elapsed >= ttl;
}

// Graph and source failures share this one code, so only the message tells a client which of them
// it was.
LookupError stale(std::string message) { return LookupError{"scoped_context_stale", std::move(message)}; }

// The graph check of a lookup: none when the graph is what the context was built from.
std::optional<LookupError> graph_failure(const ScopedContext& c, ContentHasher& hasher) {
  const std::string& graph_path = c.graph_choice.path;
  // For an explicit graph this is the stored path itself, so the path comparison finds no
  // difference and the content hash alone decides.
  const std::string now_path = current_graph_path(c.graph_choice, c.workspace_root);
  const std::string changed =
      fmt::format("scoped context `{}` is stale because the graph changed; rerun blast-radius", c.id);
  // A rebuild moves the default graph to a new snapshot; the old file stays (pinned) and would
  // still hash the same, so the path itself is part of the revision.
  if (!artifact_paths::same_path_components(now_path, graph_path)) return stale(changed);
  auto revision = hasher.fingerprint_file(graph_path);
  if (!revision) {
    return stale(fmt::format("scoped context `{}` is stale because graph revision could not be read from {}: {}", c.id,
                             graph_path, revision.error().message));
  }
  // The fingerprint covers content and not file times, so a graph rewritten in place with the same
  // bytes stays fresh.
  if (*revision != c.graph_revision) return stale(changed);
  return std::nullopt;
}

// Hashes the included sources in ascending path order and stops at the first one that is
// unreadable or different, so the message names one file even when several changed. Only paths
// recorded in the context are looked at; a file added to the workspace later does not make it
// stale.
std::optional<LookupError> source_failure(const ScopedContext& c, ContentHasher& hasher) {
  for (const auto& [path, fingerprint] : c.source_hashes) {
    auto now = hasher.fingerprint_source(c.workspace_root, path);
    if (!now) {
      return stale(fmt::format("scoped context `{}` is stale because included source `{}` could not be read: {}", c.id,
                               path, now.error().message));
    }
    if (*now != fingerprint) {
      return stale(fmt::format("scoped context `{}` is stale because included source `{}` changed; rerun blast-radius",
                               c.id, path));
    }
  }
  return std::nullopt;
}

// The sum saturates: each size is compared with the room left below UINT64_MAX before it is added.
// A sum that wrapped round would look small and end the eviction in insert_scoped_context too
// early.
uint64_t total_bytes(const ScopedContextStore& store) {
  uint64_t sum = 0;
  for (const auto& [id, c] : store.contexts) sum = c.size_bytes > UINT64_MAX - sum ? UINT64_MAX : sum + c.size_bytes;
  return sum;
}

json::Value string_array(const std::vector<std::string>& items) {
  json::Array a;
  a.reserve(items.size());
  for (const std::string& s : items) a.emplace_back(s);
  return json::Value(std::move(a));
}

template <class T, class F>
json::Value array_of(const std::vector<T>& items, F&& to_value) {
  json::Array a;
  a.reserve(items.size());
  for (const T& item : items) a.push_back(to_value(item));
  return json::Value(std::move(a));
}

}  // namespace

StoreClock StoreClock::system() {
  return StoreClock{[] { return std::chrono::steady_clock::now(); }, [] { return time::now(); }};
}

// The store is made on first use and then held by the state, so later calls reach the same
// contexts and the same id counter.
ScopedContextStore& store_of(protocol::ServerState& state) {
  if (!state.scoped_contexts) state.scoped_contexts = std::make_shared<ScopedContextStore>();
  return *state.scoped_contexts;
}

// Eight digits are a minimum, not a limit: 7 gives ctx_00000007 and 123456789 gives ctx_123456789.
// Text order therefore matches numeric order only up to 99999999.
std::string format_context_id(uint64_t number) { return fmt::format("ctx_{:08}", number); }

// The counter is advanced before it is formatted, so a new store starts with ctx_00000001.
std::string take_next_id(ScopedContextStore& store) { return format_context_id(++store.next_id); }

// Counts the full time-to-live from the moment of the call, so the text fits a context only when
// it is taken together with a new last_access.
std::string expires_at_text(const ScopedContextStore& store) {
  return time::format_rfc3339(time::add_nanos(store.clock.wall(), static_cast<int64_t>(store.ttl.count())));
}

// The cast truncates: a ttl of 1500 ms reports 1, and one below a second reports 0.
uint64_t ttl_seconds(const ScopedContextStore& store) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(store.ttl).count());
}

void prune_expired(ScopedContextStore& store, MonotonicInstant now) {
  std::erase_if(store.contexts, [&](const auto& entry) { return is_expired(entry.second, now, store.ttl); });
}

Result<ScopedContextView, LookupError> lookup_scoped_context(ScopedContextStore& store, std::string_view id) {
  const MonotonicInstant now = store.clock.monotonic();
  auto it = store.contexts.find(std::string(id));
  // The wanted id is tested before the general prune. After the prune an expired context could not
  // be told from an unknown one, and the client would get not_found instead of expired.
  if (it != store.contexts.end() && is_expired(it->second, now, store.ttl)) {
    store.contexts.erase(it);
    return Err(LookupError{"scoped_context_expired", fmt::format("scoped context `{}` has expired", id)});
  }
  prune_expired(store, now);
  // The prune uses the same `now` as the test above, so it cannot have removed a wanted context
  // that passed. A miss here means the id was not in the store when the call began.
  it = store.contexts.find(std::string(id));
  if (it == store.contexts.end()) {
    return Err(
        LookupError{"scoped_context_not_found", fmt::format("scoped context `{}` was not found or has expired", id)});
  }
  ScopedContext& c = it->second;
  ContentHasher hasher;
  // The graph check comes first, and its failure saves reading the sources. Both checks share one
  // hasher and so one buffer.
  std::optional<LookupError> failure = graph_failure(c, hasher);
  if (!failure) failure = source_failure(c, hasher);
  if (failure) {
    // `c` refers into the entry erased here and must not be used afterwards. The failure owns its
    // strings, so it survives the erase.
    store.contexts.erase(it);
    return Err(std::move(*failure));
  }
  // Renewal waits until both checks have passed, and comes before the copy so that the returned
  // manifest already shows the new expiry.
  c.last_access = now;
  c.manifest.expires_at = expires_at_text(store);
  return ScopedContextView{c.doc, c.manifest, c.reasons};
}

void insert_scoped_context(ScopedContextStore& store, ScopedContext context) {
  // The key is copied out first because the context that holds it is moved in the next statement.
  std::string id = context.id;
  store.contexts.insert_or_assign(std::move(id), std::move(context));
  const uint64_t entry_limit = std::max<uint64_t>(store.max_entries, 1);
  const uint64_t byte_limit = std::max<uint64_t>(store.max_bytes, 1);
  // One insertion can evict several contexts or none. With the default 128 MiB, three contexts of
  // 60 MiB make 180 MiB, so one goes and 120 MiB remain. The total is recounted on each pass.
  while (!store.contexts.empty() && (store.contexts.size() > entry_limit || total_bytes(store) > byte_limit)) {
    auto victim = std::min_element(store.contexts.begin(), store.contexts.end(), [](const auto& a, const auto& b) {
      // Equal access times fall back to the earlier creation and then to the smaller id, so the
      // victim is the same whenever the contents are the same.
      return std::tie(a.second.last_access, a.second.created_at, a.first) <
             std::tie(b.second.last_access, b.second.created_at, b.first);
    });
    store.contexts.erase(victim);
  }
}

// The map compares std::string keys only, so the view has to be turned into a string to search by
// it.
bool remove_scoped_context(ScopedContextStore& store, std::string_view id) {
  return store.contexts.erase(std::string(id)) > 0;
}

// ---- Fingerprints ----

std::string content_fingerprint(uint64_t fnv1a64) { return "fnv64:" + hash::hex16(fnv1a64); }

// The array is left uninitialised, which is enough because only the pieces handed to the read
// callback are hashed.
ContentHasher::ContentHasher() : buffer_(new char[kHashBufferBytes]) {}

// FNV-1a takes its input byte by byte, so feeding it in pieces gives the same value as hashing the
// file at once. A failed read returns its error and drops the partial hash. The buffer is shared
// by successive calls, so one hasher serves one read at a time.
Result<std::string, os::Error> ContentHasher::fingerprint_file(const std::string& path, uint64_t max_bytes) {
  hash::Fnv1a64 h;
  auto read = os::read_file_chunked(
      path, std::span<char>(buffer_.get(), kHashBufferBytes), [&](std::string_view piece) { h.update(piece); },
      os::ReadOptions{.follow_symlinks = true, .max_bytes = max_bytes});
  if (!read) return Err(std::move(read).error());
  return content_fingerprint(h.value());
}

Result<std::string, os::Error> ContentHasher::fingerprint_source(const std::string& workspace_root,
                                                                 std::string_view source_path) {
  if (source_path.starts_with('/')) return fingerprint_file(std::string(source_path), kMaxSourceBytes);
  // An error from confine leaves the same way as a failed read, so source_failure reports both as
  // a source that could not be read.
  auto confined = os::confine(workspace_root, source_path);
  if (!confined) return Err(std::move(confined).error());
  return fingerprint_file(*confined, kMaxSourceBytes);
}

// Splits absolute from relative paths by the same leading slash as fingerprint_source; the two
// have to agree on which file a stored path means.
std::string resolve_source_path(const std::string& workspace_root, std::string_view source_path) {
  if (source_path.starts_with('/')) return std::string(source_path);
  return os::join_path(workspace_root, source_path);
}

std::string current_graph_path(const GraphChoice& choice, const std::string& workspace_root) {
  if (choice.explicit_graph) return choice.path;
  return artifact_paths::resolve_artifact_path(workspace_root, artifact_paths::ArtifactFile::Graph);
}

// ---- JSON forms ----

json::Value doc_tree_reason_to_json_value(const doc_tree::DocTreeReason& reason) {
  json::Object o;
  o.set("category", json::Value(reason.category));
  o.set("detail", json::Value(reason.detail));
  if (reason.impact_category) o.set("impact_category", json::Value(*reason.impact_category));
  // Presence is tested, not the value, so a distance of 0 is still written.
  if (reason.distance) o.set("distance", json::Value(*reason.distance));
  if (!reason.steps().empty()) {
    json::Array steps;
    steps.reserve(reason.steps().size());
    for (const graph::query::ImpactStep& s : reason.steps())
      steps.push_back(graph::query::impact_step_to_json_value(s));
    o.set("path", json::Value(std::move(steps)));
  }
  return json::Value(std::move(o));
}

json::Value doc_tree_reason_list_to_json_value(const doc_tree::ReasonList& reasons) {
  return array_of(reasons, doc_tree_reason_to_json_value);
}

json::Value reason_map_to_json_value(const doc_tree::ReasonMap& reasons) {
  json::Object o;
  o.reserve(reasons.size());
  for (const auto& [node_id, list] : reasons) o.set(node_id, doc_tree_reason_list_to_json_value(list));
  return json::Value(std::move(o));
}

json::Value doc_tree_manifest_section_to_json_value(const doc_tree::DocTreeManifestSection& section) {
  json::Object o;
  o.set("name", json::Value(section.name));
  o.set("pages", json::Value(section.pages));
  return json::Value(std::move(o));
}

json::Value doc_tree_top_page_to_json_value(const doc_tree::DocTreeTopPage& page) {
  json::Object o;
  o.set("node_id", json::Value(page.node_id));
  o.set("title", json::Value(page.title));
  if (page.source_path) o.set("source_path", json::Value(*page.source_path));
  o.set("reason", json::Value(page.reason));
  return json::Value(std::move(o));
}

// Every member is written, and an empty list becomes an empty array, so a client can rely on each
// key being there.
json::Value runtime_context_index_manifest_to_json_value(const RuntimeContextIndexManifest& m) {
  json::Object o;
  o.set("id", json::Value(m.id));
  o.set("ttl_seconds", json::Value(m.ttl_seconds));
  o.set("expires_at", json::Value(m.expires_at));
  o.set("graph_revision", json::Value(m.graph_revision));
  o.set("source", json::Value(m.source));
  o.set("mode", json::Value(m.mode));
  o.set("summary", json::Value(m.summary));
  o.set("sections", array_of(m.sections, doc_tree_manifest_section_to_json_value));
  o.set("outline", array_of(m.outline, doc_tree::doc_tree_outline_item_to_json_value));
  o.set("top_pages", array_of(m.top_pages, doc_tree_top_page_to_json_value));
  o.set("suggested_queries", string_array(m.suggested_queries));
  json::Object stats;
  stats.set("code_nodes", json::Value(m.stats.code_nodes));
  stats.set("feature_nodes", json::Value(m.stats.feature_nodes));
  stats.set("doc_nodes", json::Value(m.stats.doc_nodes));
  o.set("stats", json::Value(std::move(stats)));
  return json::Value(std::move(o));
}

json::Value context_index_node_summary_to_json_value(const ContextIndexNodeSummary& s) {
  json::Object o;
  o.set("node_id", json::Value(s.node_id));
  o.set("title", json::Value(s.title));
  if (s.source_path) o.set("source_path", json::Value(*s.source_path));
  if (s.line) o.set("line", json::Value(*s.line));
  // An empty summary is left out like an absent one, whereas an empty source_path that is present
  // is still written.
  if (s.summary && !s.summary->empty()) o.set("summary", json::Value(*s.summary));
  return json::Value(std::move(o));
}

json::Value scoped_search_hit_to_json_value(const ScopedSearchHit& hit) {
  json::Value v = doc_tree::doc_tree_search_hit_to_json_value(hit.hit);
  // The reasons are added to the hit's own JSON, which therefore has to be an object; as_object
  // gives access to it in place.
  v.as_object().set("reasons", doc_tree_reason_list_to_json_value(hit.reasons));
  return v;
}

}  // namespace vellix::mcp::scoped_context
