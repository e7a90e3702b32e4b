// index_check: whether a snapshot's generated artifacts load, agree with each other and with the
// workspace, and carry no path that must never appear in generated data.
//
// The check reads the graph, the DocTree, the search index, the feature catalog and the DocTree
// cache manifest, walks the snapshot directories and returns one report: the status of five
// artifact files, seven counts, the findings in the order they were made and a verdict. It never
// fails as a whole (every problem is a finding) and writes nothing.
//
// The building blocks (artifact probe, finding builder with its fix advice, the two path rules)
// are pure or read-only and are exported for the callers that apply the same rules.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/records/read.hpp"
#include "doc_tree/doc_tree.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/public_surface.hpp"

namespace vellix::workspace_ignore {
class WorkspaceIgnore;
}

namespace vellix::index_check {

using platform::public_surface::Remediation;

inline constexpr uint32_t kIndexCheckSchemaVersion = 1;
inline constexpr uint64_t kMaxUnresolvedReferenceFindings = 20;
inline constexpr uint32_t kExpectedGraphSchemaVersion = 4;
inline constexpr uint32_t kExpectedCacheSchemaVersion = 4;
inline constexpr uint32_t kExpectedFeatureCatalogSchemaVersion = 1;
inline constexpr std::string_view kRerunCommand = "vellix --workspace . index-check --strict";

// The fields the search index schema must define, in the order they are checked.
inline constexpr std::array<std::string_view, 26> kRequiredSearchFields{
    "kind",
    "id",
    "name",
    "identifier_terms",
    "signature",
    "doc",
    "body",
    "context",
    "metadata",
    "links",
    "file_path",
    "line",
    "end_line",
    "page_node_id",
    "breadcrumb",
    "chunk_role",
    "feature_phase",
    "feature_source",
    "feature_state",
    "doc_source_kind",
    "doc_code_languages",
    "doc_has_table",
    "doc_has_list",
    "doc_has_code",
    "doc_references",
    "link_kinds",
};

struct IndexCheckArtifact {
  std::string name;  // "graph", "feature_catalog", "doc_tree", "search" or "cache"
  std::string path;
  bool exists = false;    // the metadata can be read (links followed)
  bool readable = false;  // a directory can be listed, a file opened for reading
  uint64_t bytes = 0;
  friend bool operator==(const IndexCheckArtifact&, const IndexCheckArtifact&) = default;
};

struct IndexCheckCounts {
  uint64_t graph_nodes = 0;  // as stored in the graph's stats, not recounted
  uint64_t graph_edges = 0;
  uint64_t doc_tree_nodes = 0;
  uint64_t search_records = 0;
  uint64_t cache_inputs = 0;
  uint64_t search_doc_tree_references = 0;
  uint64_t search_doc_tree_unresolved = 0;
  friend bool operator==(const IndexCheckCounts&, const IndexCheckCounts&) = default;
};

struct IndexCheckFinding {
  std::string severity;  // "high", "medium" or "low"
  std::string category;
  std::string message;
  std::optional<std::string> path;
  std::optional<std::string> node_id;
  std::optional<Remediation> remediation_block;
  friend bool operator==(const IndexCheckFinding&, const IndexCheckFinding&) = default;
};

struct IndexCheckReport {
  uint32_t schema_version = kIndexCheckSchemaVersion;
  bool strict = false;
  bool clean = true;
  std::vector<IndexCheckArtifact> artifacts;
  IndexCheckCounts counts;
  std::vector<IndexCheckFinding> findings;
  friend bool operator==(const IndexCheckReport&, const IndexCheckReport&) = default;
};

const records::read::Table& record_table(const IndexCheckArtifact*);
const records::read::Table& record_table(const IndexCheckCounts*);
const records::read::Table& record_table(const IndexCheckFinding*);
const records::read::Table& record_table(const IndexCheckReport*);
VELLIX_RECORD_READERS(IndexCheckArtifact, index_check_artifact)
VELLIX_RECORD_READERS(IndexCheckCounts, index_check_counts)
VELLIX_RECORD_READERS(IndexCheckFinding, index_check_finding)
VELLIX_RECORD_READERS(IndexCheckReport, index_check_report)

// ---- Building blocks --------------------------------------------------------------------------

// The status of one artifact file; file-system errors become false flags and 0 bytes. A FIFO at
// the path is opened without blocking and closed at once.
IndexCheckArtifact artifact_status(std::string_view name, const std::string& path);

// The fix advice of a category (compared exactly); every one reruns the strict check.
Remediation remediation_for_category(std::string_view category, const std::optional<std::string>& path);

// A finding with its remediation.
IndexCheckFinding make_finding(std::string_view severity, std::string_view category, std::string message,
                               const std::optional<std::string>& path = std::nullopt,
                               const std::optional<std::string>& node_id = std::nullopt);

// Whether a stored path must never appear in generated data. Managed registry files
// (".vellix/registries/", either slash) are allowed; then secret-bearing names, dependency and
// tool caches, the artifact directory, "target/" and "/node_modules/" are forbidden.
bool is_forbidden_artifact_path(std::string_view path);

// The (message, category) of a stored path that is not a local file of the workspace: a URL, a
// path leading out of the root, or a path whose metadata cannot be read. The path is trimmed of
// Unicode white space first; "(unknown)" and blank paths give nothing.
std::optional<std::pair<std::string, std::string>> non_local_path_issue(const std::string& root,
                                                                        std::string_view stored);

// The report as pretty JSON text (two-space indent).
std::string write_index_check_report_json(const IndexCheckReport& report);

// ---- The check --------------------------------------------------------------------------------

// The check over the artifacts of `snapshot_dir` when given (a rebuild's staged directory, which
// then also counts as the active snapshot), else of the active snapshot (or the `.vellix/`
// fallbacks). `root` is the canonical workspace directory.
IndexCheckReport run_index_check(const std::string& root, bool strict,
                                 const std::optional<std::string>& snapshot_dir = std::nullopt);
// The same check, with the DocTree the caller holds standing in for reading the DocTree file:
// `doc_tree` must be what decoding that file gives (a rebuild's document, just written).
IndexCheckReport run_index_check(const std::string& root, bool strict, const std::optional<std::string>& snapshot_dir,
                                 const doc_tree::DocTreeDocument& doc_tree);
// The same with what the caller holds standing in for each file it gives (nullptr: the file is
// read): the DocTree as above, and the graph as loading the graph file gives it (a rebuild's
// graph, just written with nothing redacted; its nodes may stand in any order). With the SHA-256
// of the search file and of the DocTree file as they stand (a rebuild's, taken while writing
// them), the scan of the search data against the DocTree is taken from the workspace's derived
// cache when one was kept for the same two digests; a scan that found nothing is kept there.
//
// With `doc_tree` held, `search_scan` may stand for scanning the search file: what its build
// reported when it wrote the file at the search path from that very DocTree, every reference stored
// as the id of the node it came from. Every reference then names a node of the DocTree, so the
// scan would find each resolved, the schema complete and nothing unreadable: its counts are these.
struct SearchScan {
  std::uint64_t records = 0;
  std::uint64_t doc_tree_references = 0;
  friend bool operator==(const SearchScan&, const SearchScan&) = default;
};
struct HeldInputs {
  const doc_tree::DocTreeDocument* doc_tree = nullptr;
  const graph::EntityGraph* graph = nullptr;
  std::string search_sha256{};
  std::string doc_tree_sha256{};
  std::optional<SearchScan> search_scan{};
  // With no `doc_tree`: the DocTree file is the one of `doc_tree_sha256`, so the outcome of its
  // check kept for that file by this program stands for decoding and checking it again, when what
  // that outcome depended on outside the file is as it was (the verdict on each path its nodes
  // store, the graph's answer for each link target it looked up) and the search scan is kept too.
  // A check made with the DocTree held and its digest given keeps its outcome so.
  bool doc_tree_kept = false;
  // The workspace's ignore rules as the caller loaded them for the same workspace (nullptr: loaded
  // here); the warnings of loading them are the caller's.
  const workspace_ignore::WorkspaceIgnore* ignore = nullptr;
};
IndexCheckReport run_index_check(const std::string& root, bool strict, const std::optional<std::string>& snapshot_dir,
                                 const HeldInputs& held);

// The same non-strict check over a held graph and DocTree (either may be nullptr: its file is
// read), its graph and DocTree steps taken when it starts, beside whatever writes the other files,
// and the rest when it finishes. finish() gives the report run_index_check(root, false,
// snapshot_dir, held) gives at that time, where `held` holds the same graph, DocTree and ignore
// rules and finish's digests and scan; the held inputs must stay as they are until then. Only a
// DocTree step taken on the held DocTree waits for finish; once finished, it is empty.
class HeldCheck {
 public:
  HeldCheck();
  HeldCheck(HeldCheck&&) noexcept;
  HeldCheck& operator=(HeldCheck&&) noexcept;
  ~HeldCheck();

  static HeldCheck start(const std::string& root, const std::optional<std::string>& snapshot_dir,
                         const graph::EntityGraph* graph, const doc_tree::DocTreeDocument* doc_tree,
                         const workspace_ignore::WorkspaceIgnore* ignore);
  bool started() const { return state_ != nullptr; }
  // Takes the steps after the search scan ahead as well (the feature catalog, the DocTree cache
  // manifest and the other snapshots), and keeps the DocTree step's outcome for the DocTree file
  // of `doc_tree_sha256`, which finish must then be given too: once every file but the search
  // data is written, so that finish is left the search step alone. The report is the same.
  void advance(const std::string& doc_tree_sha256);
  IndexCheckReport finish(const std::string& search_sha256, const std::string& doc_tree_sha256,
                          std::optional<SearchScan> search_scan);
  // The check as it stood when finished, to be let go where its freeing costs nothing; empty
  // when none was finished.
  std::shared_ptr<void> take_spent() { return std::move(spent_); }

  struct State;  // the check under way (defined with the check)

 private:
  std::unique_ptr<State> state_;
  std::shared_ptr<void> spent_;
};

}  // namespace vellix::index_check
