/*
 * Finds the backtick-quoted code paths in the Markdown below `docs/` that the symbol index cannot
 * resolve, and turns them into a JSON or text report. A run loads the allowed symbols once, walks
 * the files and hands the text of each one that passes the size and UTF-8 tests to the line
 * scanner, which appends to one shared list of violations. The report builder and the text
 * renderer both start from that list, while the JSON writers need the built report. A file that
 * cannot be linted is passed over and does not stop the run.
 */
#include "vellix_core/registries/doc_lint.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/os/walk.hpp"
#include "base/overloaded.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"

namespace vellix::doc_lint {

namespace fs = std::filesystem;
using doc_symbols::DocSymbolClass;

namespace {

constexpr std::string_view kDocsDir = "docs";
constexpr std::string_view kFeatureIndex = "docs/feature-index.md";
constexpr std::string_view kFence = "```";

constexpr std::string_view kRule = "doc_symbol_unresolved";
constexpr std::string_view kExampleFix =
    "Update the doc reference to a real symbol, or add it to docs/.symbol-allowlist.txt if it is an intentional "
    "forward-reference.";
constexpr std::string_view kRerun = "vellix --workspace . check-doc-symbols --format json";

const regex::Regex& reference_pattern() {
  // At least one "::" is required and the backticks must enclose the path tightly: `vellix::graph`
  // matches, while `graph` alone or `vellix::run()` does not. Group 1 is the path without its
  // backticks.
  static const regex::Regex re =
      regex::Regex::must_compile("`([A-Za-z_][A-Za-z0-9_]*(?:::[A-Za-z_][A-Za-z0-9_]*){1,})`");
  return re;
}

// The extension is what follows the last '.' of the name, unless that dot opens the name (".md"
// has none).
bool markdown_name(std::string_view name) {
  // The comparison is case-sensitive: "guide.md" passes with its dot at 5, "guide.MD" does not.
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "md";
}

// The kind text of a class the lint reports; none for the ones it ignores.
std::optional<std::string> violation_kind(const DocSymbolClass& cls) {
  // Skip and Resolved both land in the generic lambda, and so would any alternative added later,
  // which would then go unreported until it gets its own case here.
  return std::visit(Overloaded{
                        [](const DocSymbolClass::UnknownCrate& c) -> std::optional<std::string> {
                          return fmt::format("unknown-crate({})", c.crate);
                        },
                        [](const DocSymbolClass::UnknownLeaf& c) -> std::optional<std::string> {
                          return fmt::format("unknown-leaf({}::{})", c.crate, c.leaf);
                        },
                        [](const auto&) -> std::optional<std::string> { return std::nullopt; },
                    },
                    static_cast<const DocSymbolClass::variant&>(cls));
}

// The Markdown files below `docs/` in walk order, with their workspace-relative paths. A `docs`
// that is a link leading out of the workspace is not walked, and links to files are kept only
// when their target lies inside the workspace.
std::vector<os::WalkedFile> markdown_files(const fs::path& root) {
  auto docs = os::confine(root.string(), kDocsDir);
  if (!docs.ok()) return {};
  os::FileWalkOptions options;
  // Link targets are held against the canonical root, so a root that is itself reached through a
  // link still works; the root as given is the fallback.
  options.links_inside = os::canonicalize(root.string()).value_or(root.string());
  // `file.rel` is relative to `docs`, so the prefix is put back before the comparison. Just the
  // top-level index is dropped; a `docs/sub/feature-index.md` is still linted.
  options.keep = [](const os::WalkedFile& file) {
    return markdown_name(file.name()) && std::string(kDocsDir) + "/" + file.rel != kFeatureIndex;
  };
  return os::walk_files(*docs, options);
}

}  // namespace

void lint_markdown(std::string_view file, std::string_view text, const doc_symbols::SymbolSet& allowed,
                   const doc_symbols::DocSymbolIndex& index, std::vector<DocLintViolation>& out) {
  const regex::Regex& pattern = reference_pattern();
  bool in_fence = false;
  uint64_t number = 0;
  for (std::string_view line : text::lines(text)) {
    // Counted before any skip, so fenced lines and lines without a backtick keep the reported
    // numbers true to the file.
    ++number;
    if (text::trim_start(line).starts_with(kFence)) {
      in_fence = !in_fence;
      continue;
    }
    // The plain search for a backtick spares most prose lines the regex.
    if (in_fence || line.find('`') == std::string_view::npos) continue;
    pattern.for_each_captures(line, [&](const regex::Captures& caps) {
      const std::string_view reference = caps.str(1);
      // The allowlist is asked first and with the path exactly as written, so an allowed symbol is
      // never classified. Returning true moves on to the next match of the line.
      if (allowed.contains(reference)) return true;
      if (auto kind = violation_kind(doc_symbols::classify_reference(reference, index)))
        out.push_back({std::string(file), std::string(reference), std::move(*kind), number});
      return true;
    });
  }
}

DocLintRun run_doc_lint(const fs::path& root, const doc_symbols::DocSymbolIndex& index) {
  DocLintRun run;
  // Tested before the allowlist is loaded, so a workspace without `docs/` reports no registry
  // error either.
  if (!os::stat((root / kDocsDir).string(), /*follow_symlinks=*/true).ok()) return run;
  doc_symbols::AllowedSymbols allowed = doc_symbols::load_allowed_symbols(root);
  // Only the error is moved out; `allowed.symbols` must stay intact for the loop below.
  run.allowlist_error = std::move(allowed.registry_error);
  for (const os::WalkedFile& file : markdown_files(root)) {
    const std::string rel = std::string(kDocsDir) + "/" + file.rel;
    auto bytes = os::read_file(file.path, kMaxDocFileBytes);
    if (!bytes.ok()) {
      // Size is the one read failure that leaves a trace in the result; other failures, like
      // invalid UTF-8 below, drop the file silently.
      if (bytes.error().kind == os::Error::Kind::TooLarge)
        run.oversized_files.push_back(fmt::format("{}: {}", rel, bytes.error().message));
      continue;
    }
    if (!text::is_valid_utf8(*bytes)) continue;
    lint_markdown(rel, *bytes, allowed.symbols, index, run.violations);
  }
  return run;
}

std::vector<DocLintViolation> lint_doc_symbols(const fs::path& root, const doc_symbols::DocSymbolIndex& index) {
  return run_doc_lint(root, index).violations;
}

DocLintReport build_doc_lint_report(const std::vector<DocLintViolation>& violations) {
  using platform::public_surface::Remediation;
  DocLintReport report;
  report.violations.reserve(violations.size());
  for (const DocLintViolation& v : violations) {
    // Built anew for each violation because `likely_files` differs and the block is moved into its
    // finding.
    Remediation block = Remediation::make(kRule, kExampleFix, kRerun, record_enums::Confidence::High);
    block.likely_files = {v.file};
    report.violations.push_back({v.file, v.line, v.reference, v.kind, std::move(block)});
  }
  // Both fields derive from the finished list, so they cannot disagree with it: two violations
  // give total 2 and clean false.
  report.total = report.violations.size();
  report.clean = report.total == 0;
  return report;
}

json::Value doc_lint_report_to_json_value(const DocLintReport& report) {
  json::Array list;
  list.reserve(report.violations.size());
  for (const DocLintFinding& f : report.violations) {
    json::Object o;
    o.set("file", json::Value(f.file));
    o.set("line", json::Value(f.line));
    o.set("reference", json::Value(f.reference));
    o.set("kind", json::Value(f.kind));
    o.set("remediation_block", platform::public_surface::remediation_to_json_value(f.remediation_block));
    list.push_back(json::Value(std::move(o)));
  }
  json::Object o;
  o.set("clean", json::Value(report.clean));
  o.set("total", json::Value(report.total));
  o.set("violations", json::Value(std::move(list)));
  return json::Value(std::move(o));
}

std::string write_doc_lint_report_json(const DocLintReport& report) {
  return json::to_pretty(doc_lint_report_to_json_value(report));
}

std::string render_doc_lint_text(const std::vector<DocLintViolation>& violations) {
  std::string out = "Docs Symbol Linter\n==================\n\n";
  // An empty list ends here, so the count and the fix advice appear only when there is something
  // to fix.
  if (violations.empty()) return out + "All backtick-wrapped Rust paths in docs/ resolve.\n";
  out += fmt::format("{} unresolved reference(s):\n", violations.size());
  for (const DocLintViolation& v : violations)
    out += fmt::format("  {}:{}  `{}`  [{}]\n", v.file, v.line, v.reference, v.kind);
  out +=
      "\nFix by updating the doc to the current symbol name, or \u2014 if the reference is intentionally "
      "forward-looking \u2014 adding it to docs/.symbol-allowlist.txt with a comment explaining why.\n";
  return out;
}

}  // namespace vellix::doc_lint
