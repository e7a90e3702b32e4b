// analysis_record: what a rebuild's analysis saw and said, kept in `.vellix/cache/` beside the
// snapshot whose graph it made, so that the next rebuild can tell whether analysing again could
// give anything else.
//
// The record holds the questions the analysis asked of the file system and the environment with
// their answers (os::access_log: every file read with its length and FNV-1a, every status asked,
// every directory listed), the standard-error lines from the start of the analysis to the graph's
// summary, in order, and the order of the graph's nodes and edges as the analysis added them
// (the stored graph keeps them sorted). It names the program that made it, the build inputs and
// redaction policy it ran under, and the SHA-256 of the graph artifact it belongs to.
//
// A record that does not read back whole (checksum, format, length) is no record. The file is a
// cache: never required, ignored on any fault.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/os/access_log.hpp"
#include "base/os/error.hpp"
#include "base/result.hpp"
#include "vellix_core/analyze/file_memo.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/graph/graph.hpp"

namespace vellix::analysis_record {

inline constexpr std::string_view kRecordFileName = "analysis-record.bin";
inline constexpr std::string_view kGraphImageFileName = "analysis-graph.img";
inline constexpr std::string_view kFileMemoFileName = "analysis-files.bin";

// Where the records of a stored graph come from: its node i is node nodes[i] of the graph it was
// taken from, its edge i is edge edges[i] there.
struct GraphOrder {
  std::vector<graph::NodeIndex> nodes;
  std::vector<graph::EdgeIndex> edges;
};

// The order in which a graph stores its records (EntityGraph::to_snapshot: nodes by id, edges by
// source id, kind name and target id, parallel edges in the order added).
GraphOrder stored_order(const graph::EntityGraph& graph);
// The graph a stored one was taken from, in its own node and edge order again: `stored` holds
// the stored records (as read from the artifact), `order` is what stored_order gave. Nullopt
// when the order does not fit (counts, indices out of range or repeated, a record that does not
// add).
std::optional<graph::EntityGraph> in_original_order(graph::GraphSnapshot stored, const GraphOrder& order);
// The other way: the graph that loading the artifact written from `graph` gives
// (EntityGraph::load_from_artifact), made from `graph` itself, whose stored order `order` is (what
// stored_order gave). The load's steps on the records it would read: the nodes in stored order
// adopted whole, then the relations in stored order with their provenances, added in batches.
// Nullopt when the order does not fit or a record does not add.
std::optional<graph::EntityGraph> as_loaded(const graph::EntityGraph& graph, const GraphOrder& order);

struct AnalysisRecord {
  std::string program;  // program_identity() of the program that made it
  std::string build_inputs_fingerprint;
  std::string redaction_policy_version;
  std::string graph_sha256;  // of the graph artifact the analysis gave
  os::access_log::Log inputs;
  std::vector<std::string> lines;
  GraphOrder order;
};

// The version, the graph schema, this record's format and the running executable's status
// (size, modification time, device, inode): a program built again is another program.
std::string program_identity();

std::optional<AnalysisRecord> read_record(const std::string& root);
Status<os::Error> write_record(const std::string& root, const AnalysisRecord& record);
// Removes the record and its graph image, so that neither outlives the graph it describes.
void remove_record(const std::string& root);

// The graph the analysis gave, from the graph artifact at `graph_path`, in the analysis's own
// order: only when the file's SHA-256 is the record's and it reads as a graph artifact (kind,
// schema, container checksum) that the recorded order fits.
std::optional<graph::EntityGraph> recorded_graph(const std::string& graph_path, const AnalysisRecord& record);

// The same graph with the bytes of that artifact's file. The graph comes from the image kept
// beside the record (keep_graph_image) when that was made for the artifact as it is now (status
// and container checksum), so the payload is neither decoded nor the graph put back in order;
// from the payload otherwise, which is then given too.
struct RecordedAnalysis {
  graph::EntityGraph graph;
  std::optional<vxb::Payload> payload;  // when the graph was decoded from it
  std::string container;                // the graph file's bytes, whose SHA-256 is the record's
};
std::optional<RecordedAnalysis> recorded_analysis(const std::string& root, const std::string& graph_path,
                                                  const AnalysisRecord& record);
// Keeps the load-ready image of `graph` (the analysis's graph, in its order) for the graph
// artifact at `graph_path`, which holds it; removes the old image when none can be made.
void keep_graph_image(const std::string& root, const std::string& graph_path, const graph::EntityGraph& graph);

// The analysis's memo of per-file results (analyze/file_memo.hpp) as kept in the cache directory,
// with the mapped bytes its earlier entries point into.
struct StoredFileMemo {
  std::optional<os::MappedFile> file;
  analyze::file_memo::FileMemo memo;
};
// The memo for this program: its earlier entries when `take_earlier` and the cache holds a memo
// file of this program, none otherwise (a fault or a foreign file reads as none). Without a usable
// cache directory or program identity the memo keeps nothing.
std::unique_ptr<StoredFileMemo> open_file_memo(const std::string& root, bool take_earlier);
// Replaces the memo file with the memo's kept entries, unless they are the earlier ones as they
// stand; faults are ignored (an earlier file left in place still holds, being keyed by content).
void store_file_memo(const std::string& root, const StoredFileMemo& memo);

}  // namespace vellix::analysis_record
