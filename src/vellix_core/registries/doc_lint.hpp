// doc_lint: the documentation symbol lint. It finds the backtick-quoted code paths of the
// Markdown files under `docs/` (outside fenced code blocks, except the generated
// `docs/feature-index.md`) that name nothing in the workspace's own crates and that the
// doc-symbols allowlist does not excuse, and builds the report `check-doc-symbols` prints.
//
// The documents are outside input: only regular files are read (a link only when its target
// lies inside the workspace), each at most kMaxDocFileBytes; a file that cannot be read or is
// not UTF-8 is skipped, and a missing `docs/` gives no violation. A file skipped for its size is
// named in the run's result, so that the gate can say which document it did not check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "vellix_core/graph/public_surface.hpp"
#include "vellix_core/registries/doc_symbols.hpp"

namespace vellix::doc_lint {

inline constexpr size_t kMaxDocFileBytes = size_t{16} << 20;

struct DocLintViolation {
  std::string file;       // workspace-relative, '/' separators
  std::string reference;  // the path between the backticks, as written
  std::string kind;       // "unknown-crate({crate})" or "unknown-leaf({crate}::{leaf})"
  uint64_t line = 0;      // 1-based
  friend bool operator==(const DocLintViolation&, const DocLintViolation&) = default;
};

// A violation with its fix advice, as the JSON report lists it.
struct DocLintFinding {
  std::string file;
  uint64_t line = 0;
  std::string reference;
  std::string kind;
  platform::public_surface::Remediation remediation_block;
  friend bool operator==(const DocLintFinding&, const DocLintFinding&) = default;
};

struct DocLintReport {
  bool clean = true;
  uint64_t total = 0;
  std::vector<DocLintFinding> violations;
  friend bool operator==(const DocLintReport&, const DocLintReport&) = default;
};

// One lint run: the violations; when the doc-symbols registry did not load and the legacy list
// stood in for it, the registry's error (none when `docs/` is missing: nothing was read); and
// "{file}: {reason}" for each Markdown file above kMaxDocFileBytes, which was not linted.
struct DocLintRun {
  std::vector<DocLintViolation> violations;
  std::optional<std::string> allowlist_error;
  std::vector<std::string> oversized_files;
};

DocLintRun run_doc_lint(const std::filesystem::path& root, const doc_symbols::DocSymbolIndex& index);

// The violations of run_doc_lint: files in walk order (entries by name bytes), then lines, then
// matches left to right; every occurrence counts. Never fails.
std::vector<DocLintViolation> lint_doc_symbols(const std::filesystem::path& root,
                                               const doc_symbols::DocSymbolIndex& index);

// The lint of one document's text, appended to `out`: lines end at "\n" or "\r\n"; a line that
// starts (after White_Space) with three backticks opens or closes a fence and, like every line
// inside one, is not searched; an unclosed fence hides the rest of the file.
void lint_markdown(std::string_view file, std::string_view text, const doc_symbols::SymbolSet& allowed,
                   const doc_symbols::DocSymbolIndex& index, std::vector<DocLintViolation>& out);

// Each violation with the remediation of rule "doc_symbol_unresolved" naming its file.
DocLintReport build_doc_lint_report(const std::vector<DocLintViolation>& violations);

// {clean, total, violations: [{file, line, reference, kind, remediation_block}]}.
json::Value doc_lint_report_to_json_value(const DocLintReport& report);
// The same as pretty JSON text (two-space indentation, no final line feed).
std::string write_doc_lint_report_json(const DocLintReport& report);

// The text report of `check-doc-symbols`; every line ends in a line feed.
std::string render_doc_lint_text(const std::vector<DocLintViolation>& violations);

}  // namespace vellix::doc_lint
