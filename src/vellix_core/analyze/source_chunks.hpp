// source_chunks: which workspace files count as source, and how a range of their lines is cut
// into a text of bounded size.
//
// One answer for everything that indexes or fingerprints source: the DocTree corpus, the
// snapshot fingerprint, the feature scans, the context pack and the adapter run. Paths here are
// workspace-relative with "/" separators. Every operation is a pure function of its arguments
// (the listing reads only the directory tree) and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellix::workspace_ignore {
class WorkspaceIgnore;
}

namespace vellix::source_chunks {

// The most text a document section or the text of a source line range carries.
inline constexpr std::size_t kChunkByteLimit = 6000;

// 1-based line numbers, both inclusive.
struct LineRange {
  uint64_t start = 0;
  uint64_t end = 0;

  friend bool operator==(const LineRange&, const LineRange&) = default;
};

// The text after the last "." of the whole path is one of the source extensions (exact case).
// A "." that only occurs in a directory name leaves a "/" in that text, which never matches.
bool has_source_extension(std::string_view relative_path);

// A path inside a build output directory: "target/" at the start or "/target/" anywhere. Every
// walk of a rebuild leaves these files out, the Rust source walk included.
bool is_build_output_path(std::string_view relative_path);

// Build output, version control and artifact directories, dependency directories, lock files
// and secret-bearing file names. The directory rules are plain text tests on the whole path,
// so a top-level "dist/" (nothing before it) is not excluded by "/dist/".
bool is_excluded_source_path(std::string_view relative_path);

// Relative paths of every source file below the root, sorted by bytes, without duplicates.
// Ignored directories are pruned, symbolic links are neither followed nor listed, and only
// regular files are listed. Unreadable entries are skipped; an unreadable root gives nothing.
std::vector<std::string> list_workspace_source_files(const std::filesystem::path& root);
// The same with rules the caller has already loaded for this root (no second load, no repeated
// warnings).
std::vector<std::string> list_workspace_source_files(const std::filesystem::path& root,
                                                     const workspace_ignore::WorkspaceIgnore& ignore);

// Drops ranges that start beyond the file or end at 0, clamps the rest into 1..line_count,
// sorts them and merges overlapping or adjacent ones.
std::vector<LineRange> merge_line_ranges(std::vector<LineRange> ranges, uint64_t line_count);

// The lines of the range joined with "\n" (CRLF endings come out as "\n"), cut on a character
// boundary to at most kChunkByteLimit bytes. A range beyond the text gives "".
std::string line_range_text(std::string_view text, LineRange range);

// The largest end line, not below the start, for which the range's text fits the byte limit.
uint64_t fit_line_range_to_chunk_limit(std::string_view text, LineRange range);

// The start offset of the last character that starts at or before `limit`; nullopt for an
// empty text. For a text longer than the limit this is the largest boundary at or below it.
std::optional<std::size_t> last_char_boundary_within(std::string_view text, std::size_t limit);

}  // namespace vellix::source_chunks
