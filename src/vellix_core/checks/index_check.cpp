#include "vellix_core/checks/index_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "base/os/fs.hpp"
#include "base/os/mapped_guard.hpp"
#include "base/os/work_pool.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
#include "doc_tree/doc_tree.hpp"
#include "fulltext/codec.hpp"
#include "fulltext/index.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/corpus/corpus_cache.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/reports.hpp"
#include "vellix_core/registries/feature_catalog.hpp"
#include "vellix_core/search/artifact.hpp"
#include "vellix_core/store/analysis_record.hpp"
#include "vellix_core/store/artifact_paths.hpp"
#include "vellix_core/store/derived_cache.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_core/store/writer.hpp"

namespace vellix::index_check {

namespace r = records::read;
using record_enums::Confidence;

// ---- Records ----------------------------------------------------------------------------------

const r::Table& record_table(const IndexCheckArtifact*) {
  using R = IndexCheckArtifact;
  static const r::Table t("IndexCheckArtifact", {
                                                    r::required<&R::name, r::Str>("name"),
                                                    r::required<&R::path, r::Str>("path"),
                                                    r::required<&R::exists, r::Bool>("exists"),
                                                    r::required<&R::readable, r::Bool>("readable"),
                                                    r::required<&R::bytes, r::U64>("bytes"),
                                                });
  return t;
}

const r::Table& record_table(const IndexCheckCounts*) {
  using R = IndexCheckCounts;
  static const r::Table t("IndexCheckCounts",
                          {
                              r::required<&R::graph_nodes, r::U64>("graph_nodes"),
                              r::required<&R::graph_edges, r::U64>("graph_edges"),
                              r::required<&R::doc_tree_nodes, r::U64>("doc_tree_nodes"),
                              r::required<&R::search_records, r::U64>("search_records"),
                              r::required<&R::cache_inputs, r::U64>("cache_inputs"),
                              r::required<&R::search_doc_tree_references, r::U64>("search_doc_tree_references"),
                              r::required<&R::search_doc_tree_unresolved, r::U64>("search_doc_tree_unresolved"),
                          });
  return t;
}

const r::Table& record_table(const IndexCheckFinding*) {
  using R = IndexCheckFinding;
  static const r::Table t(
      "IndexCheckFinding",
      {
          r::required<&R::severity, r::Str>("severity"),
          r::required<&R::category, r::Str>("category"),
          r::required<&R::message, r::Str>("message"),
          r::defaulted<&R::path, r::Opt<r::Str>>("path", r::Omit::WhenAbsent),
          r::defaulted<&R::node_id, r::Opt<r::Str>>("node_id", r::Omit::WhenAbsent),
          r::defaulted<&R::remediation_block, r::Opt<r::Rec<Remediation>>>("remediation_block", r::Omit::WhenAbsent),
      });
  return t;
}

const r::Table& record_table(const IndexCheckReport*) {
  using R = IndexCheckReport;
  static const r::Table t("IndexCheckReport",
                          {
                              r::required<&R::schema_version, r::U32>("schema_version"),
                              r::required<&R::strict, r::Bool>("strict"),
                              r::required<&R::clean, r::Bool>("clean"),
                              r::required<&R::artifacts, r::List<r::Rec<IndexCheckArtifact>>>("artifacts"),
                              r::required<&R::counts, r::Rec<IndexCheckCounts>>("counts"),
                              r::required<&R::findings, r::List<r::Rec<IndexCheckFinding>>>("findings"),
                          });
  return t;
}

std::string write_index_check_report_json(const IndexCheckReport& report) { return reports::to_pretty_json(report); }

// ---- Building blocks --------------------------------------------------------------------------

IndexCheckArtifact artifact_status(std::string_view name, const std::string& path) {
  IndexCheckArtifact out;
  out.name = std::string(name);
  out.path = path;
  auto info = os::stat(path, true);
  if (!info.ok()) return out;
  out.exists = true;
  out.bytes = info->size;
  out.readable = os::can_open_for_reading(path);
  return out;
}

Remediation remediation_for_category(std::string_view category, const std::optional<std::string>& path) {
  if (category == "feature_catalog_tags") {
    Remediation out = Remediation::make(
        "feature_catalog_tags",
        "Fix the @feature tag or the managed feature catalog, then run `vellix --workspace . rebuild`.", kRerunCommand,
        Confidence::Medium);
    out.likely_files = {".vellix/registries/features.vx"};
    return out;
  }
  if (category == "forbidden_path") {
    Remediation out = Remediation::make("forbidden_path",
                                        "Remove the forbidden/secret-bearing path from generated artifacts, "
                                        "re-exclude it via .vellyxignore, then run `vellix --workspace . rebuild`.",
                                        kRerunCommand, Confidence::High);
    if (path) out.likely_files = {*path};
    return out;
  }
  return Remediation::make(
      category,
      "Generated artifacts disagree with the source; run `vellix --workspace . rebuild` to regenerate a consistent "
      "snapshot.",
      kRerunCommand, Confidence::High);
}

IndexCheckFinding make_finding(std::string_view severity, std::string_view category, std::string message,
                               const std::optional<std::string>& path, const std::optional<std::string>& node_id) {
  IndexCheckFinding out;
  out.severity = std::string(severity);
  out.category = std::string(category);
  out.message = std::move(message);
  out.path = path;
  out.node_id = node_id;
  out.remediation_block = remediation_for_category(category, path);
  return out;
}

namespace {

bool starts_with_or_contains(std::string_view path, std::string_view lead) {
  if (path.starts_with(lead)) return true;
  std::string inner = "/";
  inner += lead;
  return path.find(inner) != std::string_view::npos;
}

std::string slashes(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// The components of an absolute POSIX path, without empty and "." ones. ".." stays a component
// of its own, so a path that climbs out of the root never matches it.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = j + 1;
  }
  return out;
}

bool is_below_root(std::string_view root, std::string_view path) {
  const auto rc = components(root);
  const auto pc = components(path);
  if (pc.size() < rc.size()) return false;
  for (size_t i = 0; i < rc.size(); ++i)
    if (rc[i] != pc[i]) return false;
  for (size_t i = rc.size(); i < pc.size(); ++i)
    if (pc[i] == "..") return false;
  return true;
}

// Metadata probes of stored paths, one stat per distinct path for a whole check.
class PathProbe {
 public:
  bool readable_metadata(const std::string& path) {
    auto [it, inserted] = seen_.try_emplace(path, false);
    if (inserted) it->second = os::stat(path, true).ok();
    return it->second;
  }

 private:
  std::unordered_map<std::string, bool> seen_;
};

std::optional<std::pair<std::string, std::string>> classify_non_local(const std::string& root, std::string_view stored,
                                                                      PathProbe& probe) {
  const std::string_view s = text::trim(stored);
  if (s.empty()) return std::nullopt;
  const std::string n = slashes(s);
  if (n == "(unknown)") return std::nullopt;
  if (n.find("://") != std::string::npos) return std::pair{fmt::format("non-local path `{}`", s), "non_local_path"};
  if (n == ".." || n.starts_with("../") || n.find("/../") != std::string::npos)
    return std::pair{fmt::format("path outside the workspace `{}`", s), "non_local_path"};
  std::string full;
  if (s.starts_with('/')) {
    if (!is_below_root(root, s)) return std::pair{fmt::format("path outside the workspace `{}`", s), "non_local_path"};
    full = std::string(s);
  } else {
    full = root;
    if (!full.empty() && !full.ends_with('/')) full += '/';
    full += s;
  }
  if (!probe.readable_metadata(full))
    return std::pair{fmt::format("missing local path `{}`", s), "missing_source_path"};
  return std::nullopt;
}

}  // namespace

bool is_forbidden_artifact_path(std::string_view path) {
  const std::string normalised = slashes(path);
  if (normalised.starts_with(".vellix/registries/") || normalised.find("/.vellix/registries/") != std::string::npos)
    return false;
  if (workspace_ignore::is_secret_bearing_path(path)) return true;
  if (workspace_ignore::is_dependency_cache_path(path)) return true;
  if (starts_with_or_contains(path, ".vellix/")) return true;
  if (starts_with_or_contains(path, "target/")) return true;
  return path.find("/node_modules/") != std::string_view::npos;
}

std::optional<std::pair<std::string, std::string>> non_local_path_issue(const std::string& root,
                                                                        std::string_view stored) {
  PathProbe probe;
  return classify_non_local(root, stored, probe);
}

// ---- The check --------------------------------------------------------------------------------

namespace {

using artifact_paths::ArtifactFile;

// The derived-cache entry of the last search scan that found nothing: its three counts.
constexpr std::string_view kSearchScanEntry = "search-scan.bin";
constexpr std::string_view kSearchScanMagic = "VXSSCAN1";
constexpr std::uint64_t kSearchScanResultBytes = 24;

// The derived-cache entry of the last DocTree check made with the document in hand: what it found
// and what that depended on outside the document.
constexpr std::string_view kDocCheckEntry = "doc-tree-check.bin";
constexpr std::string_view kDocCheckMagic = "VXDTCHK1";
constexpr std::uint64_t kMaxDocCheckEntryBytes = std::uint64_t{256} << 20;

// A kept DocTree check is this program's over this DocTree file.
std::string doc_check_key(std::string_view doc_tree_sha256) {
  if (doc_tree_sha256.empty()) return {};
  const std::string program = analysis_record::program_identity();
  if (program.empty()) return {};
  return fmt::format("{}\n{}", program, doc_tree_sha256);
}

// A kept scan is this program's (its rules may change with any build) over these two files.
std::string search_scan_key(std::string_view search_sha256, std::string_view doc_tree_sha256) {
  if (search_sha256.empty() || doc_tree_sha256.empty()) return {};
  const std::string program = analysis_record::program_identity();
  if (program.empty()) return {};
  return fmt::format("{}\n{}\n{}", program, search_sha256, doc_tree_sha256);
}

constexpr std::array<std::string_view, 50> kKnownDocTreeMetadataKeys{
    "schema_version",
    "entity_id",
    "entity_kind",
    "file_path",
    "chunk_role",
    "feature_id",
    "feature_tag",
    "feature_ids",
    "feature_tags",
    "feature_source",
    "feature_phase",
    "feature_state",
    "feature_done",
    "feature_total",
    "feature_progress_percent",
    "feature_confidence",
    "feature_original_tag",
    "feature_fr_numbers",
    "feature_evidence_sources",
    "feature_evidence",
    "display_name",
    "feature_evidence_count",
    "feature_declared_state",
    "feature_observed_state",
    "feature_reconciled_state",
    "feature_contradiction_count",
    "feature_stale_evidence_count",
    "crate_name",
    "visibility",
    "parent_entity_id",
    "feature_confidence_group",
    "link_kind",
    "doc_section_id",
    "doc_source_kind",
    "doc_title",
    "doc_start_line",
    "doc_end_line",
    "doc_depth",
    "doc_parent_section_id",
    "doc_has_table",
    "doc_has_list",
    "doc_has_code",
    "doc_references",
    "doc_code_languages",
    "doc_table_count",
    "doc_list_count",
    "doc_link_count",
    "link_kinds",
    "doc_heading_level",
    "doc_heading_title",
};

bool is_linkable_entity_kind(graph::EntityKind kind) {
  using K = graph::EntityKind;
  switch (kind) {
    case K::Trait:
    case K::Struct:
    case K::Enum:
    case K::Function:
    case K::TypeAlias:
    case K::Constant:
    case K::ReExport:
    case K::TraitImpl:
    case K::TestFunction:
    case K::ApiEndpoint:
    case K::FrontendSurface:
    case K::ConfigKey:
    case K::CliCommand:
    case K::EnvVar:
    case K::PellanQLClause:
    case K::SchemaField: return true;
    default: return false;
  }
}

bool is_known_metadata_key(std::string_view key) {
  for (std::string_view k : kKnownDocTreeMetadataKeys)
    if (k == key) return true;
  return false;
}

// The warnings of a broken ignore file are the rebuild's to report, not the check's.
workspace_ignore::WorkspaceIgnore load_ignore(const std::string& root) {
  static const warnings::WarningSink quiet = [](std::string_view) {};
  return workspace_ignore::WorkspaceIgnore::load(root, quiet);
}

struct Paths {
  std::string graph;
  std::string doc_tree;
  std::string search;
  std::string cache;
  std::string feature_catalog;
};

// The node ids of a DocTree, in shards by hash so that they are filed on the work pool. Every copy
// of an id lands in one shard, where the nodes are filed in pre-order: the first node with an id
// is found there as it would be in one set.
class NodeIdSet {
 public:
  // Files `ids` (in pre-order), after whatever the set holds; gives for each whether an earlier
  // node has the same id already.
  std::vector<uint8_t> fill(const std::vector<std::string_view>& ids) {
    std::vector<uint8_t> shard(ids.size());
    constexpr std::size_t kBlock = 4096;
    os::parallel_for((ids.size() + kBlock - 1) / kBlock, 0, [&](std::size_t b) {
      for (std::size_t i = b * kBlock; i < std::min(ids.size(), (b + 1) * kBlock); ++i) shard[i] = shard_of(ids[i]);
    });
    std::array<std::vector<std::uint32_t>, kShards> members;
    for (std::size_t i = 0; i < ids.size(); ++i) members[shard[i]].push_back(static_cast<std::uint32_t>(i));
    std::vector<uint8_t> repeated(ids.size(), 0);
    os::parallel_for(kShards, 0, [&](std::size_t s) {
      shards_[s].reserve(shards_[s].size() + members[s].size());
      for (const std::uint32_t i : members[s]) repeated[i] = shards_[s].insert(ids[i]).second ? 0 : 1;
    });
    for (const auto& m : members) size_ += m.size();
    return repeated;
  }
  bool contains(std::string_view id) const { return shards_[shard_of(id)].contains(id); }
  bool empty() const { return size_ == 0; }
  // Every id once, in no particular order.
  std::vector<std::string_view> ids() const {
    std::vector<std::string_view> out;
    for (const auto& shard : shards_) out.insert(out.end(), shard.begin(), shard.end());
    return out;
  }
  void clear() {
    for (auto& shard : shards_) shard.clear();
    size_ = 0;
  }

 private:
  static constexpr std::size_t kShards = 64;
  static std::uint8_t shard_of(std::string_view id) {
    // The top bits: the sets inside hash with the same function and use its low bits.
    return static_cast<std::uint8_t>(std::hash<std::string_view>{}(id) >> (8 * sizeof(std::size_t) - 6));
  }
  std::array<std::unordered_set<std::string_view>, kShards> shards_;
  std::size_t size_ = 0;  // ids filed, repeats included
};

class Check {
 public:
  Check(const std::string& root, bool strict, const std::optional<std::string>& snapshot_dir, const HeldInputs& held)
      : root_(root),
        strict_(strict),
        snapshot_dir_(snapshot_dir),
        held_doc_tree_(held.doc_tree),
        held_graph_(held.graph),
        held_scan_(held.doc_tree != nullptr ? held.search_scan : std::nullopt),
        scan_key_(search_scan_key(held.search_sha256, held.doc_tree_sha256)),
        doc_key_(held.doc_tree != nullptr || held.doc_tree_kept ? doc_check_key(held.doc_tree_sha256) : std::string()),
        held_ignore_(held.ignore) {
    paths_.graph = artifact_paths::resolve_artifact_path_in(root, ArtifactFile::Graph, snapshot_dir);
    paths_.doc_tree = artifact_paths::resolve_artifact_path_in(root, ArtifactFile::DocTree, snapshot_dir);
    paths_.search = artifact_paths::resolve_artifact_path_in(root, ArtifactFile::Search, snapshot_dir);
    paths_.cache = artifact_paths::resolve_artifact_path_in(root, ArtifactFile::DocTreeCache, snapshot_dir);
    paths_.feature_catalog = artifact_paths::resolve_artifact_path_in(root, ArtifactFile::FeatureCatalog, snapshot_dir);
  }

  // The graph and DocTree steps alone, ahead of the rest (see HeldCheck): their outcome is kept
  // for the DocTree file once its digest is given to finish().
  void check_held_ahead() {
    check_graph();
    if (held_doc_tree_ != nullptr) {
      ahead_first_ = findings_.size();
      ahead_dependencies_.emplace();
      check_doc_tree_nodes(*held_doc_tree_, &*ahead_dependencies_);
    } else {
      check_doc_tree();
    }
    checked_ahead_ = true;
  }
  // The digests and scan that HeldInputs would have given, for a check whose graph and DocTree
  // steps were taken ahead.
  void take_digests(const std::string& search_sha256, const std::string& doc_tree_sha256,
                    std::optional<SearchScan> search_scan) {
    held_scan_ = held_doc_tree_ != nullptr ? search_scan : std::nullopt;
    scan_key_ = search_scan_key(search_sha256, doc_tree_sha256);
    doc_key_ = held_doc_tree_ != nullptr ? doc_check_key(doc_tree_sha256) : std::string();
  }

  // The steps after the search scan, taken before it (see HeldCheck::advance): their findings are
  // set apart and follow the scan's when the check runs.
  void check_later_ahead(const std::string& doc_tree_sha256) {
    if (!checked_ahead_ || later_ahead_) return;
    doc_key_ = held_doc_tree_ != nullptr ? doc_check_key(doc_tree_sha256) : std::string();
    if (ahead_dependencies_ && !doc_key_.empty()) keep_doc_outcome(ahead_first_, *ahead_dependencies_);
    ahead_dependencies_.reset();
    const std::size_t first = findings_.size();
    check_later_steps();
    later_findings_.assign(std::make_move_iterator(findings_.begin() + static_cast<std::ptrdiff_t>(first)),
                           std::make_move_iterator(findings_.end()));
    findings_.resize(first);
    later_ahead_ = true;
  }

  IndexCheckReport run() {
    if (!checked_ahead_) {
      check_graph();
      check_doc_tree();
    } else if (ahead_dependencies_ && !doc_key_.empty()) {
      keep_doc_outcome(ahead_first_, *ahead_dependencies_);
    }
    ahead_dependencies_.reset();
    // The search data may be read through its cache: a scan that read zeros where the cache file
    // was cut short under it is done again on the artifact itself, read without the cache.
    for (int attempt = 1;; ++attempt) {
      const std::size_t kept = findings_.size();
      const std::uint64_t faults = os::damaged_region_count();
      check_search(attempt == 1 ? search::CacheUse::Allowed : search::CacheUse::Bypassed);
      if (os::damaged_region_count() == faults || attempt == 3) break;
      findings_.erase(findings_.begin() + static_cast<std::ptrdiff_t>(kept), findings_.end());
    }
    if (later_ahead_) {
      for (IndexCheckFinding& f : later_findings_) findings_.push_back(std::move(f));
      later_findings_.clear();
    } else {
      check_later_steps();
    }
    IndexCheckReport report;
    report.strict = strict_;
    report.artifacts = {
        artifact_status("graph", paths_.graph),       artifact_status("feature_catalog", paths_.feature_catalog),
        artifact_status("doc_tree", paths_.doc_tree), artifact_status("search", paths_.search),
        artifact_status("cache", paths_.cache),
    };
    report.clean = true;
    for (const IndexCheckFinding& f : findings_) {
      if (f.severity == "high" || (strict_ && f.severity == "medium")) report.clean = false;
    }
    report.counts = counts_;
    report.findings = std::move(findings_);
    return report;
  }

 private:
  void check_later_steps() {
    check_feature_catalog();
    check_cache();
    check_snapshots();
  }

  void add(std::string_view severity, std::string_view category, std::string message,
           const std::optional<std::string>& path = std::nullopt,
           const std::optional<std::string>& node = std::nullopt) {
    findings_.push_back(make_finding(severity, category, std::move(message), path, node));
  }

  // The forbidden test and the non-local test of one stored path, each independently, from the
  // verdict judge_paths made for it. `holder` gives what stores it in the messages: "graph entity
  // `id`" or "DocTree node". Reads only, so it may run on several threads at once.
  template <class Holder>
  void check_stored_path(const std::string& path, std::vector<IndexCheckFinding>& out, const Holder& holder,
                         const std::optional<std::string>& node) const {
    const PathVerdict& verdict = verdicts_.at(path);
    if (verdict.forbidden)
      out.push_back(
          make_finding("high", "forbidden_path", fmt::format("{} references forbidden path", holder()), path, node));
    if (verdict.non_local)
      out.push_back(make_finding("high", verdict.non_local->second,
                                 fmt::format("{} references {}", holder(), verdict.non_local->first), path, node));
  }

  // Both tests of a path depend on nothing but the path (and the workspace, which the check does
  // not change): the many entities and nodes of one file share one answer.
  struct PathVerdict {
    bool forbidden = false;
    std::optional<std::pair<std::string, std::string>> non_local;
  };
  // Judges every path `each` gives that has no verdict yet, the metadata probes on the work pool.
  // Holders of one file come one after another, so a repeat of the last path is passed over.
  template <class Each>
  void judge_paths(const workspace_ignore::WorkspaceIgnore& ignore, std::size_t count, const Each& each) {
    std::vector<std::pair<const std::string*, PathVerdict*>> fresh;
    const std::string* last = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string* path = each(i);
      if (path == nullptr || (last != nullptr && *last == *path)) continue;
      last = path;
      auto [it, inserted] = verdicts_.try_emplace(*path);
      if (inserted) fresh.emplace_back(&it->first, &it->second);
    }
    constexpr std::size_t kPathsPerTask = 64;
    os::parallel_for((fresh.size() + kPathsPerTask - 1) / kPathsPerTask, 0, [&](std::size_t task) {
      PathProbe probe;
      const std::size_t end = std::min(fresh.size(), (task + 1) * kPathsPerTask);
      for (std::size_t i = task * kPathsPerTask; i < end; ++i) {
        const std::string& path = *fresh[i].first;
        fresh[i].second->forbidden = is_forbidden_artifact_path(path) || ignore.is_dependency_path(path);
        fresh[i].second->non_local = classify_non_local(root_, path, probe);
      }
    });
  }

  void check_graph() {
    if (held_graph_ != nullptr) return check_held_graph(*held_graph_);
    auto snapshot = vxb::read_graph_snapshot_artifact(paths_.graph);
    if (!snapshot.ok()) {
      add("high", "graph_load", fmt::format("failed to read graph {}: {}", paths_.graph, snapshot.error().message),
          paths_.graph);
      return;
    }
    // The entity findings are made before the nodes move into the graph, and kept only when the
    // graph builds.
    std::vector<IndexCheckFinding> entity_findings;
    const workspace_ignore::WorkspaceIgnore& ignore = ignore_rules();
    judge_paths(ignore, snapshot->nodes.size(), [&](std::size_t i) { return &snapshot->nodes[i].file_path; });
    for (const graph::Entity& e : snapshot->nodes) {
      check_stored_path(
          e.file_path, entity_findings, [&] { return fmt::format("graph entity `{}`", e.id); }, std::nullopt);
    }
    auto built = std::make_unique<graph::EntityGraph>();
    built->reserve(0, snapshot->edges.size());
    if (auto added = built->adopt_nodes(std::move(snapshot->nodes)); !added.ok()) {
      add("high", "graph_load", fmt::format("failed to load graph: {}", added.error().message), paths_.graph);
      return;
    }
    if (auto added = built->add_relation_records(snapshot->edges); !added.ok()) {
      add("high", "graph_load", fmt::format("failed to load graph: {}", added.error().message), paths_.graph);
      return;
    }
    if (snapshot->schema_version != kExpectedGraphSchemaVersion)
      add("high", "graph_schema",
          fmt::format("graph schema_version {} does not match expected {}", snapshot->schema_version,
                      kExpectedGraphSchemaVersion),
          paths_.graph);
    counts_.graph_nodes = snapshot->stats.total_nodes;
    counts_.graph_edges = snapshot->stats.total_edges;
    for (IndexCheckFinding& f : entity_findings) findings_.push_back(std::move(f));
    graph_ = std::move(built);
    graph_view_ = graph_.get();
  }

  // The graph as stored, held: its entities in stored (id) order, its own counts, the schema it
  // is written at.
  void check_held_graph(const graph::EntityGraph& graph) {
    const workspace_ignore::WorkspaceIgnore& ignore = ignore_rules();
    const graph::NodeIndex count = static_cast<graph::NodeIndex>(graph.node_count());
    judge_paths(ignore, count,
                [&](std::size_t i) { return &graph.entity(static_cast<graph::NodeIndex>(i)).file_path; });
    // Only the entities whose path has a finding need the id order the findings are made in.
    std::vector<graph::NodeIndex> flagged;
    for (graph::NodeIndex n = 0; n < count; ++n) {
      const PathVerdict& verdict = verdicts_.at(graph.entity(n).file_path);
      if (verdict.forbidden || verdict.non_local) flagged.push_back(n);
    }
    std::sort(flagged.begin(), flagged.end(), [&](graph::NodeIndex a, graph::NodeIndex b) {
      return std::string_view(graph.entity(a).id) < std::string_view(graph.entity(b).id);
    });
    for (const graph::NodeIndex n : flagged) {
      const graph::Entity& e = graph.entity(n);
      check_stored_path(
          e.file_path, findings_, [&] { return fmt::format("graph entity `{}`", e.id); }, std::nullopt);
    }
    counts_.graph_nodes = graph.node_count();
    counts_.graph_edges = graph.edge_count();
    graph_view_ = &graph;
  }

  void drop_graph() {
    graph_view_ = nullptr;
    graph_.reset();
  }

  // What a DocTree check found depends, outside the document, on the verdict on each path its
  // nodes store and on the graph's answer for each link target without a node id.
  struct DocDependencies {
    std::vector<std::string_view> paths;                   // each once
    std::vector<std::pair<std::string_view, bool>> links;  // each once: target, whether flagged
  };

  void check_doc_tree() {
    if (held_doc_tree_ != nullptr) {
      if (doc_key_.empty()) return check_doc_tree_nodes(*held_doc_tree_, nullptr);
      const std::size_t first = findings_.size();
      DocDependencies dependencies;
      check_doc_tree_nodes(*held_doc_tree_, &dependencies);
      keep_doc_outcome(first, dependencies);
      return;
    }
    if (!doc_key_.empty() && use_kept_doc_outcome()) return;
    auto doc = vxb::read_doc_tree_document_artifact(paths_.doc_tree);
    if (!doc.ok()) {
      add("high", "doc_tree_load",
          fmt::format("failed to load DocTree: {}", doc_tree::DocTreeError::io_error(doc.error()).message()),
          paths_.doc_tree);
      doc_tree_unavailable_ = true;
      drop_graph();
      return;
    }
    check_doc_tree_nodes(*doc, nullptr);
    // The search scan needs only the node ids: they are kept, the document is not.
    const std::vector<std::string_view> ids = all_ids_.ids();
    std::size_t bytes = 0;
    for (const std::string_view id : ids) bytes += id.size();
    owned_ids_.reserve(bytes);
    std::vector<std::string_view> kept;
    kept.reserve(ids.size());
    for (const std::string_view id : ids) {
      const std::size_t at = owned_ids_.size();
      owned_ids_.append(id);
      kept.push_back(std::string_view(owned_ids_).substr(at));
    }
    all_ids_.clear();
    (void)all_ids_.fill(kept);
  }

  void check_doc_tree_nodes(const doc_tree::DocTreeDocument& doc, DocDependencies* dependencies) {
    const auto nodes = doc.preorder_nodes();
    counts_.doc_tree_nodes = nodes.size();
    const workspace_ignore::WorkspaceIgnore& ignore = ignore_rules();
    // A node id is a duplicate where an earlier node (in pre-order) has it already.
    std::vector<std::string_view> ids;
    ids.reserve(nodes.size());
    for (const doc_tree::IndexNode* node : nodes) ids.push_back(node->node_id);
    std::vector<uint8_t> duplicate = all_ids_.fill(ids);
    for (std::size_t i = 0; i < nodes.size(); ++i) duplicate[i] = duplicate[i] != 0 && !ids[i].empty();
    judge_paths(ignore, nodes.size(), [&](std::size_t i) {
      const std::optional<std::string>& sp = nodes[i]->source_path;
      return sp ? &*sp : nullptr;
    });
    // Each node's tests read only the node, the verdicts, the ids and the graph: runs of nodes are
    // tested on the work pool and their findings joined in node order.
    constexpr std::size_t kNodesPerTask = 2048;
    const std::size_t tasks = (nodes.size() + kNodesPerTask - 1) / kNodesPerTask;
    std::vector<std::vector<IndexCheckFinding>> found(tasks);
    std::vector<std::vector<std::pair<std::string_view, bool>>> looked(dependencies != nullptr ? tasks : 0);
    os::parallel_for(tasks, 0, [&](std::size_t task) {
      const std::size_t end = std::min(nodes.size(), (task + 1) * kNodesPerTask);
      auto* lookups = dependencies != nullptr ? &looked[task] : nullptr;
      for (std::size_t i = task * kNodesPerTask; i < end; ++i)
        check_node(*nodes[i], duplicate[i] != 0, found[task], lookups);
    });
    for (std::vector<IndexCheckFinding>& part : found)
      for (IndexCheckFinding& f : part) findings_.push_back(std::move(f));
    if (dependencies != nullptr) {
      // The nodes of one file come one after another: a repeat of the last path is passed over
      // before it is looked up.
      std::unordered_set<std::string_view> seen;
      const std::string* last = nullptr;
      for (const doc_tree::IndexNode* node : nodes) {
        if (!node->source_path || (last != nullptr && *last == *node->source_path)) continue;
        last = &*node->source_path;
        if (seen.insert(*last).second) dependencies->paths.push_back(*last);
      }
      seen.clear();
      for (const auto& part : looked)
        for (const auto& lookup : part)
          if (seen.insert(lookup.first).second) dependencies->links.push_back(lookup);
    }
    drop_graph();
  }

  // Whether a link to `target` without a node id names a graph entity that it should have reached
  // by id; the graph is asked only when it is there and not empty.
  bool flags_link_target(std::string_view target) const {
    if (graph_view_ == nullptr || graph_view_->node_count() == 0) return false;
    const graph::Entity* e = graph_view_->find_entity(target);
    return e && is_linkable_entity_kind(e->kind) && !e->file_path.empty();
  }

  // Keeps the DocTree findings from `first` on, with what they depended on, for the DocTree file
  // of doc_key_.
  void keep_doc_outcome(std::size_t first, const DocDependencies& dependencies) const {
    fulltext::codec::ByteWriter out;
    out.u64(counts_.doc_tree_nodes);
    out.u64(dependencies.paths.size());
    for (const std::string_view path : dependencies.paths) {
      const PathVerdict& verdict = verdicts_.at(std::string(path));
      out.text(path);
      out.u8(verdict.forbidden ? 1 : 0);
      out.u8(verdict.non_local ? 1 : 0);
      out.text(verdict.non_local ? verdict.non_local->first : std::string());
      out.text(verdict.non_local ? verdict.non_local->second : std::string());
    }
    out.u64(dependencies.links.size());
    for (const auto& [target, flagged] : dependencies.links) {
      out.text(target);
      out.u8(flagged ? 1 : 0);
    }
    out.u64(findings_.size() - first);
    for (std::size_t i = first; i < findings_.size(); ++i) {
      const IndexCheckFinding& f = findings_[i];
      out.text(f.severity);
      out.text(f.category);
      out.text(f.message);
      out.u8(f.path ? 1 : 0);
      out.text(f.path ? *f.path : std::string());
      out.u8(f.node_id ? 1 : 0);
      out.text(f.node_id ? *f.node_id : std::string());
    }
    derived_cache::write_keyed_entry(root_, kDocCheckEntry, kDocCheckMagic, doc_key_, out.buffer());
  }

  // The DocTree step from the outcome kept for this DocTree file, when every path verdict and
  // link answer it depended on is as it was and the search scan needs no node ids (kept too, or
  // no search file to scan). Nothing is changed when it does not stand.
  bool use_kept_doc_outcome() {
    std::optional<IndexCheckCounts> scan;
    if (os::stat(paths_.search, true).ok() && !(scan = kept_scan())) return false;
    const std::optional<std::string> kept =
        derived_cache::read_keyed_entry(root_, kDocCheckEntry, kDocCheckMagic, doc_key_, kMaxDocCheckEntryBytes);
    if (!kept) return false;
    fulltext::codec::ByteReader in(*kept);
    const std::uint64_t node_count = in.u64();
    struct KeptPath {
      std::string path;
      PathVerdict verdict;
    };
    std::vector<KeptPath> paths;
    for (std::uint64_t n = in.u64(); n > 0 && !in.failed(); --n) {
      KeptPath& p = paths.emplace_back();
      p.path = std::string(in.text());
      p.verdict.forbidden = in.u8() != 0;
      const bool non_local = in.u8() != 0;
      std::string message(in.text());
      std::string category(in.text());
      if (non_local) p.verdict.non_local.emplace(std::move(message), std::move(category));
    }
    std::vector<std::pair<std::string_view, bool>> links;
    for (std::uint64_t n = in.u64(); n > 0 && !in.failed(); --n) {
      const std::string_view target = in.text();
      links.emplace_back(target, in.u8() != 0);
    }
    std::vector<IndexCheckFinding> found;
    for (std::uint64_t n = in.u64(); n > 0 && !in.failed(); --n) {
      const std::string_view severity = in.text();
      const std::string_view category = in.text();
      std::string message(in.text());
      const bool has_path = in.u8() != 0;
      const std::string_view path = in.text();
      const bool has_node = in.u8() != 0;
      const std::string_view node = in.text();
      found.push_back(make_finding(severity, category, std::move(message),
                                   has_path ? std::optional<std::string>(path) : std::nullopt,
                                   has_node ? std::optional<std::string>(node) : std::nullopt));
    }
    if (in.failed() || !in.at_end()) return false;
    judge_paths(ignore_rules(), paths.size(), [&](std::size_t i) { return &paths[i].path; });
    for (const KeptPath& p : paths) {
      const PathVerdict& now = verdicts_.at(p.path);
      if (now.forbidden != p.verdict.forbidden || now.non_local != p.verdict.non_local) return false;
    }
    for (const auto& [target, flagged] : links)
      if (flags_link_target(target) != flagged) return false;
    for (IndexCheckFinding& f : found) findings_.push_back(std::move(f));
    counts_.doc_tree_nodes = node_count;
    scan_with_kept_doc_ = scan;
    drop_graph();
    return true;
  }

  void check_node(const doc_tree::IndexNode& node, bool duplicate, std::vector<IndexCheckFinding>& out,
                  std::vector<std::pair<std::string_view, bool>>* lookups) const {
    const std::optional<std::string>& sp = node.source_path;
    const std::optional<std::string> id = node.node_id;
    auto emit = [&](std::string_view severity, std::string_view category, std::string message,
                    const std::optional<std::string>& node_id = std::nullopt) {
      out.push_back(make_finding(severity, category, std::move(message), sp, node_id));
    };
    if (node.node_id.empty()) {
      emit("high", "doc_tree_node_id", "DocTree node has an empty node_id");
    } else if (duplicate) {
      emit("high", "doc_tree_node_id", "duplicate DocTree node_id", id);
    }
    if (sp)
      check_stored_path(
          *sp, out, [] { return std::string_view("DocTree node"); }, id);
    for (const auto& [key, value] : node.metadata) {
      if (!is_known_metadata_key(key))
        emit("low", "metadata_key", fmt::format("unknown DocTree metadata key `{}`", key), id);
    }
    using Kind = doc_tree::DocTreeCorpusKind;
    if (node.kind == Kind::Feature && node.metadata.contains("feature_id")) {
      for (std::string_view key : {"feature_id", "feature_source", "feature_state"}) {
        if (!node.metadata.contains(std::string(key)))
          emit("medium", "feature_metadata", fmt::format("feature node is missing `{}` metadata", key), id);
      }
    } else if (node.kind == Kind::Documentation || node.kind == Kind::Markdown) {
      const bool section = node.metadata.contains("doc_section_id") || (sp && sp->ends_with(".md"));
      if (section && !node.metadata.contains("doc_source_kind"))
        emit("medium", "document_metadata", "document node is missing doc_source_kind metadata", id);
    }
    for (const doc_tree::DocTreeLink& link : node.links) {
      if (text::trim(link.kind).empty()) emit("medium", "link_kind", "DocTree link has empty kind", id);
      if (!link.target_node_id) {
        const bool flagged = flags_link_target(link.target);
        if (lookups != nullptr) lookups->emplace_back(link.target, flagged);
        if (flagged)
          emit("low", "link_target",
               fmt::format("link target `{}` is a graph entity without target_node_id", link.target), id);
      } else if (!all_ids_.contains(*link.target_node_id)) {
        emit("high", "link_target", fmt::format("target_node_id `{}` does not resolve", *link.target_node_id), id);
      }
    }
  }

  void check_search(search::CacheUse cache) {
    if (!os::stat(paths_.search, true).ok()) {
      add("high", "search_data", "search data is missing", paths_.search);
      return;
    }
    if (scan_with_kept_doc_) {
      counts_.search_records = scan_with_kept_doc_->search_records;
      counts_.search_doc_tree_references = scan_with_kept_doc_->search_doc_tree_references;
      counts_.search_doc_tree_unresolved = scan_with_kept_doc_->search_doc_tree_unresolved;
      return;
    }
    if (!doc_tree_unavailable_ && held_scan_) {
      counts_.search_records = held_scan_->records;
      counts_.search_doc_tree_references = held_scan_->doc_tree_references;
      counts_.search_doc_tree_unresolved = 0;
      keep_scan(counts_);
      return;
    }
    if (!doc_tree_unavailable_ && scanned_before()) return;
    std::vector<IndexCheckFinding> step;
    IndexCheckCounts counts;
    auto fail = [&](std::string_view what, const std::string& error) {
      add("high", "search_index", fmt::format("{}: {}", what, error), paths_.search);
    };
    auto index = search::load_search_artifact(paths_.search, cache);
    if (!index.ok()) return fail("failed to open search data", index.error().message());
    const std::vector<std::string> names = index->field_names();
    const std::unordered_set<std::string_view> present(names.begin(), names.end());
    for (std::string_view field : kRequiredSearchFields) {
      if (present.contains(field)) continue;
      const std::string_view shown = field == "page_node_id" ? std::string_view("node_id") : field;
      step.push_back(make_finding("high", "search_schema",
                                  fmt::format("search data schema is missing field `{}`", shown), paths_.search));
    }
    // The opened index is its own reader: nothing further can fail before the count.
    counts.search_records = index->num_docs();
    auto page_node_id = index->field("page_node_id");
    if (!page_node_id.ok())
      return fail("search data DocTree reference lookup failed", std::string(page_node_id.error().text()));
    if (counts.search_records > 0) {
      auto hits = index->search(fulltext::Query::all(), counts.search_records);
      if (!hits.ok()) return fail("failed to scan search data", std::string(hits.error().text()));
      const bool have_references = !doc_tree_unavailable_ && !all_ids_.empty();
      // Records are read on the work pool, one segment per task: a segment keeps its recently
      // inflated stored blocks, which two threads reading far apart in it would take from each
      // other. Each task stops at its first failure; the results are then taken in hit order, so
      // the counts, findings and failure are those of reading one record after another.
      enum class Reference : uint8_t { None, Resolved, Unresolved, Failed };
      struct Task {
        std::size_t begin = 0, end = 0;
        std::vector<std::string> texts;  // the unresolved node ids in order, then the read error
      };
      const std::vector<fulltext::Hit>& all = *hits;
      std::vector<Task> tasks;
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (i == 0 || all[i].address.segment != all[i - 1].address.segment) tasks.push_back({i, i, {}});
        tasks.back().end = i + 1;
      }
      std::vector<Reference> kinds(all.size(), Reference::None);
      os::parallel_for(tasks.size(), 0, [&](std::size_t t) {
        Task& task = tasks[t];
        for (std::size_t i = task.begin; i < task.end; ++i) {
          auto stored = index->doc(all[i].address);
          if (!stored.ok()) {
            kinds[i] = Reference::Failed;
            task.texts.emplace_back(stored.error().text());
            return;  // nothing after a failure is looked at
          }
          const auto value = stored->first_text(*page_node_id);
          if (!value || value->empty()) continue;
          if (!have_references || all_ids_.contains(*value)) {
            kinds[i] = Reference::Resolved;
          } else {
            kinds[i] = Reference::Unresolved;
            task.texts.emplace_back(*value);
          }
        }
      });
      for (const Task& task : tasks) {
        std::size_t text = 0;
        for (std::size_t i = task.begin; i < task.end; ++i) {
          if (kinds[i] == Reference::Failed) return fail("failed to read search data", task.texts[text]);
          if (kinds[i] == Reference::None) continue;
          ++counts.search_doc_tree_references;
          if (kinds[i] == Reference::Resolved) continue;
          const std::string& id = task.texts[text++];
          ++counts.search_doc_tree_unresolved;
          if (counts.search_doc_tree_unresolved <= kMaxUnresolvedReferenceFindings)
            step.push_back(make_finding("high", "search_doc_tree_reference",
                                        fmt::format("search data references missing DocTree node `{}`", id),
                                        paths_.search, id));
        }
      }
    }
    if (step.empty() && !doc_tree_unavailable_) keep_scan(counts);
    for (IndexCheckFinding& f : step) findings_.push_back(std::move(f));
    counts_.search_records = counts.search_records;
    counts_.search_doc_tree_references = counts.search_doc_tree_references;
    counts_.search_doc_tree_unresolved = counts.search_doc_tree_unresolved;
  }

  // A scan without findings depends on nothing but the bytes of the search file and the node ids
  // of the DocTree, so the counts of one kept for the same two digests are this scan's.
  bool scanned_before() {
    const std::optional<IndexCheckCounts> kept = kept_scan();
    if (!kept) return false;
    counts_.search_records = kept->search_records;
    counts_.search_doc_tree_references = kept->search_doc_tree_references;
    counts_.search_doc_tree_unresolved = kept->search_doc_tree_unresolved;
    return true;
  }
  std::optional<IndexCheckCounts> kept_scan() const {
    const std::optional<std::string> kept = derived_cache::read_keyed_entry(
        root_, kSearchScanEntry, kSearchScanMagic, scan_key_, kSearchScanResultBytes + 64 + scan_key_.size());
    if (!kept || kept->size() != kSearchScanResultBytes) return std::nullopt;
    fulltext::codec::ByteReader in(*kept);
    IndexCheckCounts counts;
    counts.search_records = in.u64();
    counts.search_doc_tree_references = in.u64();
    counts.search_doc_tree_unresolved = in.u64();
    return counts;
  }
  void keep_scan(const IndexCheckCounts& counts) const {
    if (scan_key_.empty()) return;
    fulltext::codec::ByteWriter out;
    out.u64(counts.search_records);
    out.u64(counts.search_doc_tree_references);
    out.u64(counts.search_doc_tree_unresolved);
    derived_cache::write_keyed_entry(root_, kSearchScanEntry, kSearchScanMagic, scan_key_, out.buffer());
  }

  void check_feature_catalog() {
    auto catalog = vxb::read_feature_catalog_artifact(paths_.feature_catalog);
    if (!catalog.ok()) {
      add("high", "feature_catalog_load", fmt::format("failed to load feature catalog: {}", catalog.error().message),
          paths_.feature_catalog);
      return;
    }
    const feature_catalog::FeatureCatalog& c = *catalog;
    if (c.schema_version != kExpectedFeatureCatalogSchemaVersion)
      add("high", "feature_catalog_schema",
          fmt::format("feature catalog schema_version {} does not match expected {}", c.schema_version,
                      kExpectedFeatureCatalogSchemaVersion));
    if (c.feature_count != c.features.size())
      add("high", "feature_catalog_counts",
          fmt::format("feature catalog feature_count {} does not match {} feature rows", c.feature_count,
                      c.features.size()));
    if (c.tag_count != c.tags.size())
      add("high", "feature_catalog_counts",
          fmt::format("feature catalog tag_count {} does not match {} tag rows", c.tag_count, c.tags.size()));
    uint64_t authoritative = 0;
    for (const auto& f : c.features)
      if (f.authoritative) ++authoritative;
    const uint64_t valid = c.valid_tags.size();
    if (c.declared_feature_count != 0) {
      if (valid == 0) add("high", "feature_catalog_tags", "declared feature catalog has no valid tags");
    } else if (valid != authoritative) {
      add("medium", "feature_catalog_tags",
          fmt::format("feature catalog has {} authoritative features but {} valid tags", authoritative, valid));
    }
  }

  void check_cache() {
    const auto health = vellix::doc_tree::load_cache_health(root_, snapshot_dir_);
    counts_.cache_inputs = health.input_count;
    if (!health.exists) {
      add(strict_ ? "high" : "medium", "cache", "DocTree cache manifest is missing", paths_.cache);
      return;
    }
    if (health.version != kExpectedCacheSchemaVersion) {
      const std::string shown = health.version ? fmt::format("Some({})", *health.version) : std::string("None");
      add("high", "cache_schema",
          fmt::format("DocTree cache version {} does not match expected {}", shown, kExpectedCacheSchemaVersion),
          paths_.cache);
    }
  }

  void check_snapshots() {
    const std::string dir = platform::writer::snapshots_dir(root_);
    if (!os::is_directory(dir, true)) return;
    std::optional<std::string> active;
    if (auto pointer = platform::writer::read_current_pointer(root_); pointer.ok() && *pointer)
      active = (*pointer)->snapshot_id;
    auto entries = os::list_dir(dir);
    if (!entries.ok()) return;
    const std::string sessions = platform::writer::sessions_dir(root_);
    for (const os::DirEntry& entry : *entries) {
      if (entry.kind != os::FileKind::Dir || !text::is_valid_utf8(entry.name)) continue;
      const std::string path = dir + "/" + entry.name;
      // The session pins live here too; that directory is the store's own, never a snapshot.
      if (artifact_paths::same_path_components(path, sessions)) continue;
      // A staged directory has no manifest yet; it is the snapshot being built, never an orphan.
      if (snapshot_dir_ && artifact_paths::same_path_components(path, *snapshot_dir_)) continue;
      const bool is_active = active && *active == entry.name;
      auto manifest = vxb::read_snapshot_manifest_artifact(path + "/manifest.vx");
      if (!manifest.ok()) {
        add("medium", "orphan_snapshot_unreadable_manifest",
            fmt::format("snapshot `{}` has no readable manifest.vx", entry.name), path);
        continue;
      }
      if (manifest->vellix_version != kVersion && !is_active)
        add("medium", "orphan_snapshot_foreign_version",
            fmt::format("snapshot `{}` was produced by vellix {} (running: {})", entry.name, manifest->vellix_version,
                        kVersion),
            path);
    }
  }

  // The workspace's ignore rules, read once for the graph and the DocTree steps of one pass.
  const workspace_ignore::WorkspaceIgnore& ignore_rules() {
    if (held_ignore_ != nullptr) return *held_ignore_;
    if (!ignore_) ignore_ = load_ignore(root_);
    return *ignore_;
  }

  const std::string& root_;
  bool strict_;
  const std::optional<std::string>& snapshot_dir_;
  const doc_tree::DocTreeDocument* held_doc_tree_;
  const graph::EntityGraph* held_graph_;
  std::optional<SearchScan> held_scan_;  // stands for the scan, with the held DocTree
  std::string scan_key_;                 // empty: no scan is taken from or kept in the cache
  std::string doc_key_;                  // empty: no DocTree check is taken from or kept in the cache
  const workspace_ignore::WorkspaceIgnore* held_ignore_;
  Paths paths_;
  std::optional<workspace_ignore::WorkspaceIgnore> ignore_;
  std::unordered_map<std::string, PathVerdict> verdicts_;
  std::vector<IndexCheckFinding> findings_;
  IndexCheckCounts counts_;
  std::unique_ptr<graph::EntityGraph> graph_;
  const graph::EntityGraph* graph_view_ = nullptr;  // graph_ or the held graph
  bool doc_tree_unavailable_ = false;
  // The kept scan that let the DocTree step take a kept outcome, which holds no node ids to scan with.
  std::optional<IndexCheckCounts> scan_with_kept_doc_;
  // Every DocTree node id, viewing the held document or owned_ids_.
  NodeIdSet all_ids_;
  std::string owned_ids_;
  // The graph and DocTree steps taken ahead: the findings of the DocTree step start at
  // ahead_first_, and what they depended on waits for the DocTree file's digest.
  bool checked_ahead_ = false;
  std::size_t ahead_first_ = 0;
  std::optional<DocDependencies> ahead_dependencies_;
  // The steps after the search scan were taken ahead too, and found later_findings_.
  bool later_ahead_ = false;
  std::vector<IndexCheckFinding> later_findings_;
};

}  // namespace

struct HeldCheck::State {
  virtual ~State() = default;
  virtual void advance(const std::string& doc_tree_sha256) = 0;
  virtual IndexCheckReport finish(const std::string& search_sha256, const std::string& doc_tree_sha256,
                                  std::optional<SearchScan> search_scan) = 0;
};

namespace {
// The check, with the root and snapshot directory it refers to, where neither moves.
struct CheckAhead final : HeldCheck::State {
  CheckAhead(const std::string& root_path, const std::optional<std::string>& dir, const HeldInputs& held)
      : root(root_path), snapshot_dir(dir), check(root, false, snapshot_dir, held) {
    check.check_held_ahead();
  }
  void advance(const std::string& doc_tree_sha256) override { check.check_later_ahead(doc_tree_sha256); }
  IndexCheckReport finish(const std::string& search_sha256, const std::string& doc_tree_sha256,
                          std::optional<SearchScan> search_scan) override {
    check.take_digests(search_sha256, doc_tree_sha256, search_scan);
    return check.run();
  }
  const std::string root;
  const std::optional<std::string> snapshot_dir;
  Check check;
};
}  // namespace

HeldCheck::HeldCheck() = default;
HeldCheck::HeldCheck(HeldCheck&&) noexcept = default;
HeldCheck& HeldCheck::operator=(HeldCheck&&) noexcept = default;
HeldCheck::~HeldCheck() = default;

HeldCheck HeldCheck::start(const std::string& root, const std::optional<std::string>& snapshot_dir,
                           const graph::EntityGraph* graph, const doc_tree::DocTreeDocument* doc_tree,
                           const workspace_ignore::WorkspaceIgnore* ignore) {
  HeldCheck out;
  out.state_ = std::make_unique<CheckAhead>(root, snapshot_dir,
                                            HeldInputs{.doc_tree = doc_tree, .graph = graph, .ignore = ignore});
  return out;
}

void HeldCheck::advance(const std::string& doc_tree_sha256) {
  if (state_) state_->advance(doc_tree_sha256);
}

IndexCheckReport HeldCheck::finish(const std::string& search_sha256, const std::string& doc_tree_sha256,
                                   std::optional<SearchScan> search_scan) {
  IndexCheckReport report = state_->finish(search_sha256, doc_tree_sha256, std::move(search_scan));
  spent_ = std::shared_ptr<State>(std::move(state_));
  return report;
}

IndexCheckReport run_index_check(const std::string& root, bool strict, const std::optional<std::string>& snapshot_dir) {
  return Check(root, strict, snapshot_dir, HeldInputs{}).run();
}

IndexCheckReport run_index_check(const std::string& root, bool strict, const std::optional<std::string>& snapshot_dir,
                                 const doc_tree::DocTreeDocument& doc_tree) {
  return Check(root, strict, snapshot_dir, HeldInputs{.doc_tree = &doc_tree}).run();
}

IndexCheckReport run_index_check(const std::string& root, bool strict, const std::optional<std::string>& snapshot_dir,
                                 const HeldInputs& held) {
  return Check(root, strict, snapshot_dir, held).run();
}

}  // namespace vellix::index_check
