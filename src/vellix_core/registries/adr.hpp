// adr: architecture decision records as every consumer other than the registry verbs sees them.
//
// Owns the parser of the Markdown documents directly inside `design/adr` (front matter, then
// headings and bold bullets, then the file-name fallback for the id), the rule that picks a
// workspace's summaries (the managed registry when it loads, the documents otherwise), the scan
// of `// ADR-NNNN:` citations in the Rust sources under `crates` and `tools`, and the link
// analysis that sets the two against each other. Nothing here writes or reports an error:
// unreadable entries are skipped.
//
// The workspace is outside input: only regular files are read (a FIFO named like a source file
// is skipped), at most kMaxScannedFileBytes each; a symbolic link to a file is read only when its
// canonical target lies inside the workspace, and a scan root that is a link is followed only
// then too. Directory entries come in byte order of their names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellix::manage::adr {
struct AdrRegistry;  // manage/adr.hpp, which includes this header
}  // namespace vellix::manage::adr

namespace vellix::adr {

inline constexpr std::size_t kMaxScannedFileBytes = std::size_t{64} << 20;

struct AdrSummary {
  std::string id;
  std::string title;
  std::string status;  // ASCII lower case
  std::optional<std::string> superseded_by;
  std::string file;  // a document's relative path, or ".vellix/registries/adr.vx#{id}"
  friend bool operator==(const AdrSummary&, const AdrSummary&) = default;
};

struct AdrCitation {
  std::string adr_id;
  std::string file;
  uint64_t line = 0;  // 1-based
  friend bool operator==(const AdrCitation&, const AdrCitation&) = default;
};
inline const std::string& cited_id(const AdrCitation& c) { return c.adr_id; }

struct AdrLinkReport {
  std::vector<AdrSummary> adrs;
  std::vector<AdrCitation> citations;
  std::vector<std::string> duplicate_ids;  // ascending bytes, each once
  std::vector<AdrSummary> superseded_without_replacement;
  std::vector<AdrCitation> unknown_citations;
  std::vector<AdrCitation> superseded_citations;
  // No duplicate, no superseded ADR without replacement, no unknown or superseded citation.
  bool clean() const {
    return duplicate_ids.empty() && superseded_without_replacement.empty() && unknown_citations.empty() &&
           superseded_citations.empty();
  }
};

// One document's summary: `file_name` feeds the id fallback (its first four bytes when they are
// ASCII digits), `file` is stored as given. None when no id can be found.
std::optional<AdrSummary> parse_adr_document(std::string_view text, std::string_view file_name, std::string file);

// The documents directly inside `design/adr` with extension "md" (except "0000-template.md"),
// sorted by id (stable; documents sharing an id in name order). Empty without the directory.
std::vector<AdrSummary> parse_adr_directory(const std::filesystem::path& root);

// A loaded registry's records as summaries, in registry order; `file` is
// ".vellix/registries/adr.vx#{id}".
std::vector<AdrSummary> registry_summaries(manage::adr::AdrRegistry registry);

// The registry's records in registry order when it loads (an empty registry gives none and the
// documents are not read), else the documents; a registry error is dropped.
std::vector<AdrSummary> current_adr_summaries(const std::filesystem::path& root);

// Every `//\s*(ADR-\d{4})\s*:` per line of the ".rs" files under `crates`, then `tools`, in walk
// order; paths holding "/target/" and crates/vellix_core/src/adr.rs are skipped.
std::vector<AdrCitation> scan_adr_citations(const std::filesystem::path& root);

// The workspace's Rust sources as both scans read them: the files with extension exactly "rs"
// under `crates`, then under `tools`, in walk order, each read once. `visit(rel, text)` is called
// for every such regular file that is valid UTF-8, holds `needle`, has no "/target/" in its
// relative path and is none of `skip` (directories holding "/target/" are not entered).
void scan_rust_sources(const std::filesystem::path& root, std::span<const std::string_view> skip,
                       std::string_view needle,
                       const std::function<void(const std::string& rel, std::string_view text)>& visit);

// The analysis over given summaries and citations, and over the workspace's own.
AdrLinkReport analyze_adr_links(std::vector<AdrSummary> adrs, std::vector<AdrCitation> citations);
AdrLinkReport check_adr_links(const std::filesystem::path& root);

// ---------------------------------------------------------------------------------------------
// Record filters shared with the invariants report. A cited-id record is any type with a
// `cited_id(record)` found by argument-dependent lookup (AdrCitation here, invariants::CallSite).

template <class R>
std::vector<R> records_with_id_outside(std::span<const R> records, const std::set<std::string, std::less<>>& ids) {
  std::vector<R> out;
  for (const R& r : records)
    if (!ids.contains(cited_id(r))) out.push_back(r);
  return out;
}

template <class R>
std::vector<R> records_with_id_inside(std::span<const R> records, const std::set<std::string, std::less<>>& ids) {
  std::vector<R> out;
  for (const R& r : records)
    if (ids.contains(cited_id(r))) out.push_back(r);
  return out;
}

// Copies, in order, of the summaries whose status is exactly "superseded" and whose
// `superseded_by` is absent or names no id of `records` (a self-reference is a valid one).
std::vector<AdrSummary> superseded_without_valid_replacement(std::span<const AdrSummary> records);

}  // namespace vellix::adr
