// search (build): the index schema, the index document of a record, the build of `search.vx`
// and the packed payload it stores.
//
// The build turns the DocTree of a rebuild into records, indexes them with the full-text engine
// in a private staging directory next to the artifact (".search-build-XXXXXX"), packs the
// engine's files into one payload and writes it as a raw Search container (schema version 4).
// The staging directory is removed on every way out, exceptions included; nothing is written
// at the artifact path unless the whole build succeeded, and the container writer replaces the
// file atomically.
//
// Payload: u32 file count, then per file (sorted by name bytes) a u16 name length, the name
// (relative, '/'-separated UTF-8), a u64 content length and the content; little-endian, no padding.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/os/error.hpp"
#include "base/result.hpp"
#include "doc_tree/doc_tree.hpp"
#include "fulltext/directory.hpp"
#include "fulltext/document.hpp"
#include "fulltext/schema.hpp"
#include "fulltext/writer.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/search/records.hpp"
#include "vellix_core/search/search.hpp"

namespace vellix::search {

inline constexpr std::uint32_t kSearchArtifactSchemaVersion = 4;
inline constexpr std::uint64_t kWriterMemoryBudget = 50'000'000;
// The index writer's thread count. Documents are dealt to the threads by ordinal, so the thread
// count shapes the segments: it is fixed, not taken from the machine, so that every machine writes
// the same search.vx.
inline constexpr std::size_t kWriterThreads = 3;

// The 31 fields of the search index, in their stored order.
fulltext::Schema search_schema();

// The index document of a record under search_schema(): the fifteen core fields always (even
// empty), the metadata fields only when non-empty, `identifier_terms` over the record's eleven
// texts and the breadcrumb joined with " > ". Texts that are not valid UTF-8 are converted
// lossily (the engine refuses them).
fulltext::Document search_index_document(SearchRecord record);
// The analysis of that document, made from the record without building it: the same terms,
// positions, lengths and stored record as analysing search_index_document(record), with the
// identifier terms handed over as tokens rather than joined into a text to be split again.
fulltext::AnalysedDocument analyse_search_record(const fulltext::Schema& schema, const SearchRecord& record);

struct SearchBuildStats {
  std::uint64_t entities = 0;        // distinct record ids that are graph entity ids
  std::uint64_t markdown_nodes = 0;  // records of kind "Markdown"
  std::uint64_t file_chunks = 0;     // records of kind "FileChunk"
  // Known from the build itself, so that nobody need read the artifact back for them:
  std::uint64_t records = 0;  // documents in the index
  // Documents whose stored page_node_id is not empty, and whether every one of those stores the
  // node_id of the DocTree node it was made from unchanged (a lossy UTF-8 repair would not).
  std::uint64_t doc_tree_references = 0;
  bool references_are_node_ids = true;
  std::string sha256;  // of the artifact file as written (lowercase hex)
  friend bool operator==(const SearchBuildStats&, const SearchBuildStats&) = default;
};

// Seconds spent in each step of one build, for benchmarks.
struct SearchBuildTimings {
  double maps = 0;
  double records = 0;
  // With a previous artifact: the first pass over the items (their records' digests, most known by
  // their keys), then the wait for the previous artifact and the taking of its segments up to the
  // first one changed; `indexing` is what comes after.
  double keying = 0;
  double taking = 0;
  double indexing = 0;
  // Of `indexing`: how long the thread handing documents to the index writer waited for it to take
  // one, its threads being busy filing those before. The rest of `indexing` went mostly into
  // waiting for the records to be made and analysed.
  double writer_wait = 0;
  double commit = 0;
  double packing = 0;
  double container_write = 0;
  std::uint64_t payload_bytes = 0;
  // Segments taken from the previous artifact, and the documents they hold.
  std::size_t reused_segments = 0;
  std::uint64_t reused_documents = 0;
  // Compressed pieces of the container taken from the previous artifact.
  std::size_t reused_pieces = 0;
  // Records known from the record memo, neither made nor digested to learn what they are.
  std::uint64_t known_records = 0;
};

// Replaceable steps and measurements; the defaults are the real build.
struct SearchBuildOptions {
  // Packs the staging directory; unset: pack_index_files.
  std::function<Result<std::string, os::Error>(const std::string& staging_dir)> pack{};
  // Writes the payload at the artifact path and gives the file's SHA-256; unset:
  // vxb::write_raw_artifact_file_hashed.
  std::function<Result<std::string, os::Error>(const std::string& path, std::string_view payload)> write{};
  SearchBuildTimings* timings = nullptr;
  // The previous build's artifact and the memo of its segments (build_memo.hpp): every segment
  // that this build would write again byte for byte is taken from that file, and the archive is
  // the one a build from scratch gives. With either unset, or on any fault in them, every segment
  // is built. A build with a memo path leaves there the memo of the artifact it wrote (a failed
  // write is ignored: the memo is never required), and the record memo beside it: the records of
  // this build by their input keys, so that the next build with both set makes only the records
  // whose inputs changed (a missing or faulty record memo makes every record).
  std::string previous_artifact;
  std::string segment_memo;
  // Called on the building thread once every document is filed and the writer's memory is given
  // back, before the payload is packed: work meant to run beside the build without coming on top
  // of its documents starts here. May be called more than once (a build done again without the
  // memo calls it again).
  std::function<void()> indexed{};
};

// Builds the search artifact at `artifact_path` from the DocTree document of this rebuild.
Result<SearchBuildStats, SearchError> build_search_index(const graph::EntityGraph& graph,
                                                         const std::string& artifact_path,
                                                         const doc_tree::DocTreeDocument& doc,
                                                         const SearchBuildOptions& options = {});

// One packed file: its name relative to the staging root and its content.
using IndexFile = std::pair<std::string, std::string>;

// The payload of every regular file below `staging_dir` (symbolic links and other entries are
// skipped unopened, names ending ".lock" too), or the first I/O error. A name over 65,535 bytes
// or a file count over 2^32 - 1 fails rather than wrapping its length field.
Result<std::string, os::Error> pack_index_files(const std::string& staging_dir);
// The payload of the given files, sorted here by name bytes; a name over 65,535 bytes or more
// than 2^32 - 1 files fail rather than wrap a length field.
Result<std::string, os::Error> encode_index_files(std::vector<IndexFile> files);
// One entry of a packed payload: its name and a view of its content in the payload bytes.
struct PackedEntry {
  std::string name;
  std::string_view content;
};

// The entries of a payload, or the invalid-data error "search artifact truncated" when the
// count, a name length, a name (which must be UTF-8), a content length or a content runs past the
// payload (or, with a `source`, cannot be read from its file). Bytes after the last counted
// entry are ignored. With a `source` (the payload is a file mapping) the counts, lengths and names
// are read from the file: walking them through the mapping would map in a stretch of it around
// every entry.
Result<std::vector<PackedEntry>, os::Error> unpack_index_files(std::string_view payload,
                                                               const fulltext::MappedSource* source = nullptr);

// Appends one entry per file below `dir` (a directory under `root`) to `out`, recursively.
Status<os::Error> collect_index_files(const std::string& root, const std::string& dir, std::vector<IndexFile>& out);

}  // namespace vellix::search
