// chunk_health: how well a DocTree corpus is cut into retrievable pieces.
//
// One pure function of a DocTree document: every node with text (and every inner node, even
// without text) is one chunk. The report holds totals, per-role, per-extension, per-language and
// per-file metrics, findings (empty, oversized and low-signal chunks, then too much duplicate
// text, span overlap or residual chunks), a score from 0 to 100 and a verdict against the fixed
// threshold 90. Every limit and weight is a constant; nothing is read from configuration.
//
// Only the first 200 words of a chunk take part in the duplicate and low-signal tests, and only
// that normalised form is kept while the report is built, never a chunk's whole text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/records/read.hpp"
#include "doc_tree/doc_tree.hpp"

namespace vellix::chunk_health {

inline constexpr uint32_t kSchemaVersion = 1;
inline constexpr uint8_t kPassThreshold = 90;
inline constexpr uint64_t kOversizedChars = 6000;  // more than this is oversized
inline constexpr std::size_t kLowSignalBytes = 80;
inline constexpr std::size_t kLowSignalDistinctChars = 4;
inline constexpr std::size_t kNormalisedWords = 200;
inline constexpr double kDuplicateTextRatioLimit = 0.2;
inline constexpr double kOverlapRatioLimit = 0.3;
inline constexpr double kResidualChunkRatioLimit = 0.4;

struct ChunkHealthTotals {
  uint64_t chunks = 0;
  uint64_t files = 0;  // distinct file keys other than "(unknown)"
  uint64_t empty_chunks = 0;
  uint64_t oversized_chunks = 0;
  uint64_t low_signal_chunks = 0;
  uint64_t residual_chunks = 0;
  uint64_t parser_fallback_chunks = 0;
  double duplicate_text_ratio = 0;
  double overlap_ratio = 0;
  double residual_chunk_ratio = 0;
  double parser_fallback_rate = 0;
  uint64_t min_chars = 0, median_chars = 0, p95_chars = 0, max_chars = 0;
  uint64_t min_lines = 0, median_lines = 0, p95_lines = 0, max_lines = 0;
  friend bool operator==(const ChunkHealthTotals&, const ChunkHealthTotals&) = default;
};

// One role, extension or language.
struct ChunkGroupMetrics {
  std::string name;
  uint64_t chunks = 0;
  uint64_t empty_chunks = 0;
  uint64_t oversized_chunks = 0;
  uint64_t low_signal_chunks = 0;
  uint64_t min_chars = 0, median_chars = 0, p95_chars = 0, max_chars = 0;
  uint64_t min_lines = 0, median_lines = 0, p95_lines = 0, max_lines = 0;
  friend bool operator==(const ChunkGroupMetrics&, const ChunkGroupMetrics&) = default;
};

struct FileChunkMetrics {
  std::string path;  // "(unknown)" for chunks without a source path
  uint64_t chunks = 0;
  uint64_t residual_chunks = 0;
  double duplicate_text_ratio = 0;
  double overlap_ratio = 0;
  uint64_t max_chars = 0;
  uint64_t max_lines = 0;
  friend bool operator==(const FileChunkMetrics&, const FileChunkMetrics&) = default;
};

struct ChunkHealthFinding {
  std::string severity;   // "high" or "medium"
  std::string file_path;  // empty for ratio findings and chunks without a path
  std::optional<uint64_t> line_start;
  std::optional<uint64_t> line_end;
  std::string chunk_role;  // "all" for ratio findings
  std::string metric;
  std::string observed;   // a character count, or a ratio with three decimals
  std::string threshold;  // "6000", or a limit with three decimals
  std::string remediation;
  friend bool operator==(const ChunkHealthFinding&, const ChunkHealthFinding&) = default;
};

struct ChunkHealthReport {
  uint32_t schema_version = kSchemaVersion;
  uint8_t score = 100;
  uint8_t threshold = kPassThreshold;
  bool passed = true;
  ChunkHealthTotals totals;
  std::vector<ChunkGroupMetrics> roles;       // by name, byte order
  std::vector<ChunkGroupMetrics> extensions;  // "(none)" for chunks without one
  std::vector<ChunkGroupMetrics> languages;
  std::vector<FileChunkMetrics> files;
  std::vector<ChunkHealthFinding> findings;  // per chunk in chunk order, then the ratio findings
  friend bool operator==(const ChunkHealthReport&, const ChunkHealthReport&) = default;
};

// Cannot fail; a document without nodes gives score 100, passed, and zeros everywhere.
ChunkHealthReport compute_chunk_health(const doc_tree::DocTreeDocument& document);
// The same, handing the tables it worked with (a copy of every distinct chunk text, per file)
// to `spent` rather than freeing them, for the caller to let go of where that costs it nothing.
ChunkHealthReport compute_chunk_health(const doc_tree::DocTreeDocument& document, std::shared_ptr<void>& spent);

const records::read::Table& record_table(const ChunkHealthTotals*);
const records::read::Table& record_table(const ChunkGroupMetrics*);
const records::read::Table& record_table(const FileChunkMetrics*);
const records::read::Table& record_table(const ChunkHealthFinding*);
const records::read::Table& record_table(const ChunkHealthReport*);
VELLIX_RECORD_READERS(ChunkHealthReport, chunk_health_report)
VELLIX_RECORD_READERS(ChunkHealthFinding, chunk_health_finding)

// Pretty JSON (two-space indent); chunk_health_report_to_json_value (above) is the value form.
// Counts are integers, ratios always floats, absent line values null.
std::string write_chunk_health_report_json(const ChunkHealthReport& report);
// The text the chunk-health command prints, every line ending in a line feed.
std::string render_chunk_health_text(const ChunkHealthReport& report);

// ---- The rules, apart for their tests --------------------------------------------------------

// The extension of a path's last component (text after its last dot), ASCII-lowercased; empty
// when the name has no dot, its only dot leads it, or the extension is not valid UTF-8.
std::string file_extension(std::string_view path);
// The language a chunk's extension stands for ("unknown" for none, the extension itself when
// it is not one the table knows).
std::string language_for_extension(std::string_view extension);
// The first 200 White_Space-separated words joined with single spaces, ASCII letters lowered.
void normalise_text(std::string_view text, std::string& out);
// The element at index min(n - 1, round(q * (n - 1))) of the values in ascending order; 0 for
// none. Reorders `values`.
uint64_t quantile(std::vector<uint64_t>& values, double q);
// 100 less the penalty of the totals' counts and ratios, clamped to 0..100.
uint8_t score_for(const ChunkHealthTotals& totals);
// A ratio with exactly three decimals: 0.25 gives "0.250".
std::string three_decimals(double value);

}  // namespace vellix::chunk_health
