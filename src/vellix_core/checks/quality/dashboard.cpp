/*
 * Builds the quality dashboard of a snapshot from its files or from what a rebuild already holds,
 * turns it into JSON or CBOR, and keeps results in the derived cache so that a later run can skip
 * work. The build_dashboard overloads lead to one that settles where the DocTree comes from and
 * then has assemble_dashboard fill the record. The JSON and CBOR forms share
 * dashboard_record_value, so key order is set in one place. A rebuild can also reuse the previous
 * dashboard file: encode_dashboard_ends comes first, then write_dashboard_from_previous, while
 * keep_dashboard_ends stores the ends of a written file for the next time.
 */
#include "vellix_core/checks/quality/dashboard.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/cbor.hpp"
#include "base/hash.hpp"
#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "base/os/work_pool.hpp"
#include "base/time.hpp"
#include "fulltext/codec.hpp"
#include "vellix_core/artifacts/vxb_reuse.hpp"
#include "vellix_core/checks/index_check.hpp"
#include "vellix_core/corpus/corpus_cache.hpp"
#include "vellix_core/features/feature_truth.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/search/execution.hpp"
#include "vellix_core/store/analysis_record.hpp"
#include "vellix_core/store/artifact_paths.hpp"
#include "vellix_core/store/derived_cache.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::quality::dashboard {

namespace {

using artifact_paths::ArtifactFile;

// The defaults double as the answer for a path whose metadata cannot be read.
struct FileSize {
  bool regular = false;
  uint64_t bytes = 0;
};

// Whether the path names a regular file (links followed) and its size from the metadata (0 when
// it cannot be read; a directory keeps its own size but is not a regular file).
FileSize regular_file_size(const std::string& path) {
  auto info = os::stat(path, true);
  if (!info.ok()) return {};
  return {info->kind == os::FileKind::File, info->size};
}

// Turns an absent part into an explicit null, so that its key is still written.
template <class T, class F>
json::Value optional_value(const std::optional<T>& v, F to_value) {
  return v ? to_value(*v) : json::Value(nullptr);
}

}  // namespace

namespace {

constexpr std::string_view kChunkHealthEntry = "chunk-health.bin";
constexpr std::string_view kChunkHealthMagic = "VXCHEAL1";
// 256 << 20 is 268,435,456 bytes, the size limit handed to the cache read.
constexpr std::uint64_t kMaxChunkHealthEntryBytes = std::uint64_t{256} << 20;

// The chunk health of `document`, a pure function of it: with the SHA-256 of the file it was
// decoded from, a report this program kept for that file stands; one computed is kept.
std::string chunk_health_key(const std::string& doc_tree_sha256) {
  // The program's identity is part of the key because another build may compute the report
  // differently for the same file. The key is empty when either half is unknown; an empty digest
  // skips asking for the identity at all.
  const std::string program = doc_tree_sha256.empty() ? std::string() : analysis_record::program_identity();
  return program.empty() ? std::string() : program + "\n" + doc_tree_sha256;
}

// A missing entry, bytes that do not decode and a value that is no valid report all give nullopt,
// so a damaged entry costs a new computation and not an error.
std::optional<chunk_health::ChunkHealthReport> kept_chunk_health(const std::string& root,
                                                                 const std::string& doc_tree_sha256) {
  const std::optional<std::string> kept = derived_cache::read_keyed_entry(
      root, kChunkHealthEntry, kChunkHealthMagic, chunk_health_key(doc_tree_sha256), kMaxChunkHealthEntryBytes);
  if (!kept) return std::nullopt;
  auto value = cbor::decode(*kept);
  if (!value.ok()) return std::nullopt;
  auto report = chunk_health::deserialize_chunk_health_report_from_json_value(std::move(value).value());
  if (!report.ok()) return std::nullopt;
  return std::move(report).value();
}

// `caller_keeps`: `made` is kept by the caller.
chunk_health::ChunkHealthReport chunk_health_of(const std::string& root,
                                                const vellix::doc_tree::DocTreeDocument& document,
                                                const std::string& doc_tree_sha256,
                                                std::optional<chunk_health::ChunkHealthReport> made,
                                                bool caller_keeps) {
  // The cache is asked just when the caller brought no report. A kept report is returned as it is,
  // without being written back.
  if (!made) {
    if (std::optional<chunk_health::ChunkHealthReport> kept = kept_chunk_health(root, doc_tree_sha256))
      return std::move(*kept);
  }
  // A report computed here is stored even when `caller_keeps` is set, since that flag speaks of
  // `made` alone. One the caller made is stored unless the caller does so itself.
  const bool keep = !made || !caller_keeps;
  chunk_health::ChunkHealthReport report = made ? std::move(*made) : chunk_health::compute_chunk_health(document);
  if (keep) keep_chunk_health(root, doc_tree_sha256, report);
  return report;
}

}  // namespace

// Must build the same key, entry name and magic as kept_chunk_health, and encode the value form
// that it decodes, or a stored report would not be found again.
void keep_chunk_health(const std::string& root, const std::string& doc_tree_sha256,
                       const chunk_health::ChunkHealthReport& report) {
  derived_cache::write_keyed_entry(root, kChunkHealthEntry, kChunkHealthMagic, chunk_health_key(doc_tree_sha256),
                                   cbor::encode(chunk_health::chunk_health_report_to_json_value(report)));
}

DashboardAhead dashboard_ahead(const std::string& root, const graph::EntityGraph& graph,
                               const std::optional<std::string>& snapshot_dir) {
  // Same result as taking the two steps apart; a caller with time between graph and cache manifest
  // can call graph_ahead earlier.
  return dashboard_ahead(root, graph_ahead(root, graph), snapshot_dir);
}

GraphAhead graph_ahead(const std::string& root, const graph::EntityGraph& graph) {
  GraphAhead out;
  out.feature_truth_clean = feature_truth::build_feature_truth_report(graph, false).clean;
  out.stale_knowledge = platform::stale_knowledge::scan_stale_knowledge(graph, root);
  return out;
}

DashboardAhead dashboard_ahead(const std::string& root, GraphAhead of_graph,
                               const std::optional<std::string>& snapshot_dir) {
  DashboardAhead out;
  out.feature_truth_clean = of_graph.feature_truth_clean;
  out.stale_knowledge = std::move(of_graph.stale_knowledge);
  // Read from disk at this moment, which is why this step has to wait for the DocTree cache
  // manifest while graph_ahead does not.
  out.cache = vellix::doc_tree::load_cache_health(root, snapshot_dir);
  return out;
}

namespace {

// Everything but the DocTree, which the callers below read or hand over, or stand for by the
// chunk health kept for its file (`kept_health`, with no document).
QualityDashboard assemble_dashboard(const std::string& root, const profile::ProfileSettings& profile,
                                    const std::optional<std::string>& snapshot_dir, HeldArtifacts& held,
                                    std::optional<chunk_health::ChunkHealthReport> kept_health = std::nullopt) {
  QualityDashboard out;
  // Null when the caller holds no DocTree; the parts below then leave out what needs one or have
  // it read from the file.
  const vellix::doc_tree::DocTreeDocument* document = held.doc_tree;
  const std::string graph_path = artifact_paths::resolve_artifact_path_in(root, ArtifactFile::Graph, snapshot_dir);
  const std::string doc_path = artifact_paths::resolve_artifact_path_in(root, ArtifactFile::DocTree, snapshot_dir);
  const std::string search_path = artifact_paths::resolve_artifact_path_in(root, ArtifactFile::Search, snapshot_dir);

  // Three parts that only read, each its own files, into fields of their own: run side by side.
  std::optional<index_check::IndexCheckReport> index;
  // Part 0 fills `index`, part 1 the graph fields and part 2 the chunk health and node count.
  // `held` is shared, but the parts move out different members: part 1 the manifest and the stale
  // totals, part 2 the chunk health. Part 0 just reads, so a new move must not touch what it uses.
  os::parallel_for(3, 0, [&](size_t part) {
    // A check started by the caller covers its own DocTree and graph, so it is finished here just
    // when both are held. In the other case part 0 runs a whole check; either way `index` is set,
    // and the code after the loop dereferences it without testing.
    if (part == 0 && held.index_check != nullptr && held.index_check->started() && document != nullptr &&
        held.graph != nullptr) {
      index = held.index_check->finish(held.search_sha256, held.doc_tree_sha256, held.search_scan);
    } else if (part == 0) {
      // Null pointers and empty digests in these inputs mean that the caller holds nothing for
      // them. `doc_tree_kept` is set from `kept_health` and not from the caller's flag, because
      // the claim holds just when a kept report was really found.
      index = index_check::run_index_check(root, false, snapshot_dir,
                                           index_check::HeldInputs{.doc_tree = document,
                                                                   .graph = held.graph,
                                                                   .search_sha256 = held.search_sha256,
                                                                   .doc_tree_sha256 = held.doc_tree_sha256,
                                                                   .search_scan = held.search_scan,
                                                                   .doc_tree_kept = kept_health.has_value(),
                                                                   .ignore = held.ignore});
    } else if (part == 1) {
      // Results taken ahead describe the held graph, so they do not count for one loaded from the
      // file.
      const bool ahead = held.ahead && held.graph != nullptr;
      const auto from_graph = [&](const graph::EntityGraph& graph) {
        // Runs for the held graph or for one loaded below. A held manifest is used just in the
        // first case; with a loaded graph it is built anew.
        out.feature_truth_clean =
            ahead ? held.ahead->feature_truth_clean : feature_truth::build_feature_truth_report(graph, false).clean;
        if (held.manifest_as_payload && held.graph != nullptr) {
          // Embedded by the caller.
        } else if (held.manifest && held.graph != nullptr) {
          out.incremental_manifest = std::move(held.manifest);
        } else {
          // `document` may be null here, as when the DocTree file did not read; the manifest is
          // then built without one.
          out.incremental_manifest = incremental_manifest::build_manifest(root, graph, document, false);
        }
        out.stale_knowledge = ahead ? std::move(held.ahead->stale_knowledge)
                                    : platform::stale_knowledge::scan_stale_knowledge(graph, root);
      };
      if (held.graph != nullptr) {
        // When the graph does not load, nothing is assigned: feature truth stays false, and the
        // manifest and stale totals stay empty.
        from_graph(*held.graph);
      } else if (auto graph = graph::EntityGraph::load_from_artifact(graph_path); graph.ok()) {
        from_graph(*graph);
      }
    } else if (document != nullptr) {
      out.chunk_health = chunk_health_of(root, *document, held.doc_tree_sha256, std::move(held.chunk_health),
                                         held.caller_keeps_chunk_health);
      out.doc_tree.nodes = document->preorder_nodes().size();
    }
  });

  // The index check opens the search data and counts its records; its count is the record count
  // unless opening or reading the data failed there, which a search_index finding tells.
  out.index_check_clean = index->clean;
  // The kept chunk health is the file's when the check could read the file (from what it kept or
  // anew); a file it could not read has none, as a dashboard that decodes it finds.
  if (kept_health &&
      std::none_of(index->findings.begin(), index->findings.end(),
                   [](const index_check::IndexCheckFinding& f) { return f.category == "doc_tree_load"; })) {
    // Set after the parallel part because it depends on the finished findings. There is no
    // document to count in this case, so the node count comes from the index check.
    out.chunk_health = std::move(kept_health);
    out.doc_tree.nodes = index->counts.doc_tree_nodes;
  }
  const bool index_counted_search =
      std::none_of(index->findings.begin(), index->findings.end(),
                   [](const index_check::IndexCheckFinding& f) { return f.category == "search_index"; });

  // Run without strictness, so this flag may differ from the verdict of a strict gate on the same
  // contracts.
  out.contract_check_clean = budgets::contract_check(false).clean;
  out.generated_at = time::now_rfc3339_z();
  out.contracts = budgets::contract_fields();

  const FileSize graph_file = regular_file_size(graph_path);
  out.graph = {graph_file.regular, graph_file.bytes};
  const FileSize doc_file = regular_file_size(doc_path);
  out.doc_tree.exists = doc_file.regular;
  out.doc_tree.bytes = doc_file.bytes;

  out.search.exists = os::stat(search_path, true).ok();
  // Reusing the count saves opening the search data a second time. After a search_index finding
  // the count is tried directly, and if that fails too the records stay 0.
  if (index_counted_search) {
    out.search.records = index->counts.search_records;
  } else if (auto count = search::search_record_count(search_path); count.ok()) {
    out.search.records = *count;
  }

  // The stale totals of `ahead` were moved out in part 1; the cache is a separate member and still
  // whole here.
  out.cache = held.ahead && held.graph != nullptr ? std::move(held.ahead->cache)
                                                  : vellix::doc_tree::load_cache_health(root, snapshot_dir);
  out.adapter_capabilities = analyze::adapters::adapter_capabilities();
  out.budgets = budgets::quality_budgets();
  out.decisions = budgets::optimality_decisions();
  out.profile = profile;
  return out;
}

}  // namespace

QualityDashboard build_dashboard(const std::string& root, const profile::ProfileSettings& profile,
                                 const std::optional<std::string>& snapshot_dir) {
  return build_dashboard(root, profile, snapshot_dir, HeldArtifacts{});
}

QualityDashboard build_dashboard(const std::string& root, const profile::ProfileSettings& profile,
                                 const std::optional<std::string>& snapshot_dir,
                                 const vellix::doc_tree::DocTreeDocument& doc_tree) {
  HeldArtifacts held;
  // Borrowed, not copied: the document has to stay alive until the call returns, which the
  // reference parameter ensures.
  held.doc_tree = &doc_tree;
  return build_dashboard(root, profile, snapshot_dir, std::move(held));
}

QualityDashboard build_dashboard(const std::string& root, const profile::ProfileSettings& profile,
                                 const std::optional<std::string>& snapshot_dir, HeldArtifacts held) {
  // Three routes, cheapest first: a held DocTree, a kept chunk health that stands for the file,
  // and decoding the file.
  if (held.doc_tree != nullptr) return assemble_dashboard(root, profile, snapshot_dir, held);
  // The graph and a manifest are required because no DocTree is at hand on this route, and
  // building a manifest in assemble_dashboard would have to do without it. If no chunk health is
  // kept for the digest, control falls through to decoding.
  if (held.doc_tree_kept && held.graph != nullptr && (held.manifest || held.manifest_as_payload)) {
    if (std::optional<chunk_health::ChunkHealthReport> health = kept_chunk_health(root, held.doc_tree_sha256))
      return assemble_dashboard(root, profile, snapshot_dir, held, std::move(health));
  }
  // The manifest held was made with the held DocTree, so it goes with it.
  const std::string doc_path = artifact_paths::resolve_artifact_path_in(root, ArtifactFile::DocTree, snapshot_dir);
  // Declared in this scope because `from_file` points into it until assemble_dashboard returns. A
  // file that does not read leaves it empty and the pointer null, so the dashboard has no chunk
  // health.
  std::optional<vellix::doc_tree::DocTreeDocument> document;
  if (auto read = vxb::read_doc_tree_document_artifact(doc_path); read.ok()) document = std::move(read).value();
  // Takes over what does not rest on a held DocTree. The search scan, the chunk health and the
  // started index check are left behind, as each is valid with that DocTree alone.
  HeldArtifacts from_file;
  from_file.doc_tree = document ? &*document : nullptr;
  from_file.graph = held.graph;
  from_file.manifest_as_payload = held.manifest_as_payload;
  from_file.search_sha256 = std::move(held.search_sha256);
  from_file.doc_tree_sha256 = std::move(held.doc_tree_sha256);
  from_file.ignore = held.ignore;
  // Depends on the graph and the snapshot directory but not on a DocTree, so it stays valid on
  // this route.
  from_file.ahead = std::move(held.ahead);
  return assemble_dashboard(root, profile, snapshot_dir, from_file);
}

namespace {
// The record's value; the manifest member is null when `with_manifest` is false.
json::Value dashboard_record_value(const QualityDashboard& d, bool with_manifest) {
  // The order of the set calls is the key order of the written forms. Moving a member across
  // `incremental_manifest` also moves it between the head and the tail of DashboardEnds.
  json::Object o;
  o.set("schema_version", json::Value(uint64_t{d.schema_version}));
  o.set("generated_at", json::Value(d.generated_at));
  o.set("budgets", budgets::quality_budgets_to_json_value(d.budgets));
  o.set("decisions", budgets::optimality_decisions_to_json_value(d.decisions));
  json::Array contracts;
  for (const budgets::ContractField& f : d.contracts) contracts.push_back(budgets::contract_field_to_json_value(f));
  o.set("contracts", json::Value(std::move(contracts)));
  json::Object graph;
  graph.set("exists", json::Value(d.graph.exists));
  graph.set("bytes", json::Value(d.graph.bytes));
  o.set("graph", json::Value(std::move(graph)));
  json::Object doc;
  doc.set("exists", json::Value(d.doc_tree.exists));
  doc.set("bytes", json::Value(d.doc_tree.bytes));
  doc.set("nodes", json::Value(d.doc_tree.nodes));
  o.set("doc_tree", json::Value(std::move(doc)));
  json::Object search;
  search.set("exists", json::Value(d.search.exists));
  search.set("records", json::Value(d.search.records));
  o.set("search", json::Value(std::move(search)));
  o.set("cache", vellix::doc_tree::doc_tree_cache_health_to_json_value(d.cache));
  o.set("chunk_health", optional_value(d.chunk_health, chunk_health::chunk_health_report_to_json_value));
  o.set("index_check_clean", json::Value(d.index_check_clean));
  o.set("feature_truth_clean", json::Value(d.feature_truth_clean));
  o.set("contract_check_clean", json::Value(d.contract_check_clean));
  // The null holds the key's place, so the member count and the order are the same with or without
  // the manifest, and the CBOR encoders can put the real payload there.
  o.set("incremental_manifest",
        with_manifest ? optional_value(d.incremental_manifest, incremental_manifest::incremental_manifest_to_json_value)
                      : json::Value(nullptr));
  json::Array adapters;
  for (const auto& a : d.adapter_capabilities)
    adapters.push_back(analyze::adapters::adapter_capability_to_json_value(a));
  o.set("adapter_capabilities", json::Value(std::move(adapters)));
  o.set("stale_knowledge", optional_value(d.stale_knowledge, platform::stale_knowledge::stale_totals_to_json_value));
  o.set("profile", profile::profile_settings_to_json_value(d.profile));
  return json::Value(std::move(o));
}
}  // namespace

json::Value dashboard_to_json_value(const QualityDashboard& d) { return dashboard_record_value(d, true); }

void encode_dashboard_cbor(std::string& out, const QualityDashboard& d, const std::function<void(json::Value&)>& each,
                           std::string_view manifest_cbor) {
  json::Value head = dashboard_record_value(d, false);
  // Edits come before the members are counted, so a key that `each` adds or removes is reflected
  // in the map's head.
  if (each) each(head);
  const json::Object& members = head.as_object();
  // In CBOR, major type 5 is a map and 3 a text string. The 17 members of an unedited record give
  // the head byte 0xB1 in the shortest form, and the key "graph" gives 0x65 followed by its five
  // letters.
  cbor::append_head(out, 5, members.size());
  for (const json::Member& m : members) {
    cbor::append_head(out, 3, m.key.size());
    out.append(m.key);
    // Ready bytes win over the manifest in the record, which may be empty when the caller embeds
    // the payload. With neither, the last branch writes the null from the record's value.
    if (m.key == "incremental_manifest" && !manifest_cbor.empty()) {
      out.append(manifest_cbor);
    } else if (m.key == "incremental_manifest" && d.incremental_manifest) {
      incremental_manifest::encode_incremental_manifest_cbor(out, *d.incremental_manifest, each);
    } else {
      cbor::encode_to(out, m.value);
    }
  }
}

DashboardEnds encode_dashboard_ends(const QualityDashboard& d, const std::function<void(json::Value&)>& each) {
  json::Value head = dashboard_record_value(d, false);
  if (each) each(head);
  const json::Object& members = head.as_object();
  DashboardEnds ends;
  // Points to the piece being written; it starts at the head and is switched to the tail once, at
  // the manifest.
  std::string* out = &ends.head;
  cbor::append_head(*out, 5, members.size());
  for (const json::Member& m : members) {
    cbor::append_head(*out, 3, m.key.size());
    out->append(m.key);
    // The key itself has already gone to the head, but no value is written. As the map's count
    // includes this member, the two pieces are valid CBOR just with a manifest payload between
    // them.
    if (m.key == "incremental_manifest") {
      out = &ends.tail;
    } else {
      cbor::encode_to(*out, m.value);
    }
  }
  return ends;
}

namespace {

constexpr std::string_view kEndsEntry = "dashboard-ends.bin";
constexpr std::string_view kEndsMagic = "VXDENDS1";
// 64 << 20 is 67,108,864 bytes.
constexpr std::uint64_t kMaxEndsEntryBytes = std::uint64_t{64} << 20;

// Keyed by the digest of the dashboard file, so the ends are found again from that file's bytes
// alone. Without a digest or a program identity the key is empty.
std::string ends_key(const std::string& file_sha256) {
  const std::string program = analysis_record::program_identity();
  if (program.empty() || file_sha256.empty()) return {};
  return program + "\n" + file_sha256;
}

}  // namespace

void keep_dashboard_ends(const std::string& root, const std::string& file_sha256, const std::string& manifest_sha256,
                         const DashboardEnds& ends) {
  const std::string key = ends_key(file_sha256);
  // An entry that could not be matched to a dashboard file and its manifest is not written.
  if (key.empty() || manifest_sha256.empty()) return;
  fulltext::codec::ByteWriter out;
  // The order digest, head, tail is the entry's layout; write_dashboard_from_previous reads the
  // three texts back in the same order, so both must change together.
  out.text(manifest_sha256);
  out.text(ends.head);
  out.text(ends.tail);
  derived_cache::write_keyed_entry(root, kEndsEntry, kEndsMagic, key, out.buffer());
}

// An empty optional means the shortcut does not apply and the caller still has to write the
// dashboard in full. A Result inside it means the write was tried, and it holds the file's digest
// or the error.
std::optional<Result<std::string, os::Error>> write_dashboard_from_previous(
    const std::string& root, const std::string& path, std::string_view previous,
    const std::string& previous_manifest_sha256, std::string_view manifest_stamp, const DashboardEnds& ends) {
  // Hashing the bytes of `previous` ties the kept ends to exactly this file; a file with other
  // contents has another key.
  const std::optional<std::string> kept = derived_cache::read_keyed_entry(
      root, kEndsEntry, kEndsMagic, ends_key(hash::sha256_hex(previous)), kMaxEndsEntryBytes);
  if (!kept) return std::nullopt;
  fulltext::codec::ByteReader in(*kept);
  // These are views into `kept`, which therefore has to live until the write below has returned.
  const std::string_view manifest_sha256 = in.text();
  const std::string_view head = in.text();
  const std::string_view tail = in.text();
  // The tail is carried over from the old file, so it must be identical, and a head of equal
  // length keeps everything behind it at its old offset. A record count going from 99 to 100 stays
  // two bytes in CBOR's shortest form and passes; from 255 to 256 it grows from two bytes to
  // three, and the shortcut is given up.
  if (in.failed() || !in.at_end() || manifest_sha256 != previous_manifest_sha256 || tail != ends.tail ||
      head.size() != ends.head.size())
    return std::nullopt;
  return vxb::write_cbor_artifact_file_with_new_start(
      path, vxb::ArtifactKind::QualityDashboard, kDashboardArtifactSchemaVersion, previous,
      [&](std::string_view start) -> std::optional<std::string> {
        // Confirms that the old payload really begins with the kept head before cutting it off;
        // what follows in `start` is the beginning of the manifest's payload, where the new stamp
        // is set.
        if (!start.starts_with(head)) return std::nullopt;
        std::optional<std::string> manifest =
            incremental_manifest::restamp_manifest_cbor(start.substr(head.size()), manifest_stamp);
        if (!manifest) return std::nullopt;
        // Puts the new head in front of the restamped manifest bytes, in place of the old start.
        return ends.head + *manifest;
      });
}

std::string write_dashboard_json(const QualityDashboard& dashboard) {
  return json::to_pretty(dashboard_to_json_value(dashboard));
}

Result<std::string, std::string> write_dashboard_artifact(const std::string& path, const QualityDashboard& dashboard) {
  // Stores the full value tree, manifest included, without the slice-by-slice encoding or an
  // `each` edit.
  if (auto written = vxb::write_quality_dashboard_artifact(path, dashboard_to_json_value(dashboard)); !written.ok())
    return Err(fmt::format("failed to write {}: {}", path, written.error().message));
  return path;
}

}  // namespace vellix::quality::dashboard
