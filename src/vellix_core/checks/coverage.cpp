/*
 * Compares the requirement ids anchored in a workspace's Markdown specifications with the spec ids
 * carried by functions in an entity graph, and reports the mismatches on either side. Anchors come
 * from scanning files and references from walking the graph; the comparison then splits them into
 * uncovered anchors and orphaned references, which the report builder turns into findings with
 * remediation text. The record tables at the end describe the report types for JSON. Apart from
 * the compiled pattern and those tables, which are built once on first use, no state is kept
 * between calls.
 */
#include "vellix_core/checks/coverage.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/os/walk.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "vellix_core/graph/reports.hpp"

namespace vellix::coverage {

namespace {

namespace r = records::read;
using graph::model::Entity;
using graph::model::EntityKind;
using platform::public_surface::Remediation;
using record_enums::Confidence;

// The anchor tag. Its anchored form is what runs: every match starts at a "<a" the scan has
// already found, so the engine never searches.
const regex::Regex& anchor_pattern() {
  // The id needs two to six characters before the hyphen and at least three digits after it:
  // "AB-123" is accepted, while "A-123" and "AB-12" are not. Group 1 captures the id alone.
  static const regex::Regex re =
      regex::Regex::must_compile(R"re(^<a\s+id\s*=\s*"([A-Z][A-Z0-9]{1,5}-\d{3,})"\s*/?\s*>)re");
  return re;
}

// Whether "<a" at `pos` is followed by white space and "id" on its line: the cheap test that
// passes over the other tags ("<a href=...") before the pattern is tried.
bool opens_anchor_tag(std::string_view text, std::size_t pos) {
  std::size_t p = pos + 2;
  while (p < text.size() && text[p] != '\n') {
    // Decoding whole code points lets white space outside ASCII count too, and advances by its
    // full byte length.
    const text::Decoded d = text::decode_utf8(text, p);
    if (!text::is_whitespace(d.cp)) break;
    p += d.len;
  }
  // At least one white space character must have been passed, so "<aid" is rejected. The offset
  // never exceeds the text's size here, and a tag cut off at the end simply compares unequal.
  return p > pos + 2 && text.substr(p, 2) == "id";
}

CoverageFinding finding(std::string_view category, std::string id, std::string file_path, uint64_t line,
                        std::optional<std::string> entity_id, std::string_view example_fix, Confidence confidence) {
  Remediation block = Remediation::make(category, example_fix, kRerunCommand, confidence);
  // The path is copied here, before the return statement moves it into the finding.
  block.likely_files = {file_path};
  return {std::string(category), std::move(id), std::move(file_path), line, std::move(entity_id), std::move(block)};
}

}  // namespace

// Appends to `out` without clearing it, so one vector can gather the anchors of many files. Line
// numbers start at 1, and an id that occurs twice is recorded twice.
void collect_text_anchors(std::string_view file, std::string_view text, std::vector<SpecAnchor>& out) {
  // The anchors are the pattern's non-overlapping matches within each line. A match begins with
  // "<a", and no "<" occurs in a match after its first byte, so trying the anchored pattern at each
  // "<a" in turn finds the same matches, and the stretches these tries read never overlap: the
  // scan stays linear however the text is made. A try that would cross a line end fails by
  // being confined to the line.
  const regex::Regex& re = anchor_pattern();
  uint64_t line = 1;
  std::size_t counted = 0;  // line feeds before this offset are in `line`
  std::size_t pos = 0, line_end = 0;
  while ((pos = text.find("<a", pos)) != std::string_view::npos) {
    if (!opens_anchor_tag(text, pos)) {
      pos += 2;
      continue;
    }
    // Searched again only once the scan has left the current line, so many tags on one line share
    // a single lookup. On a last line without a line feed, find gives npos and the minimum falls
    // back to the text's end.
    if (pos >= line_end) line_end = std::min(text.find('\n', pos), text.size());
    const std::optional<regex::Captures> caps = re.captures(text.substr(pos, line_end - pos));
    if (!caps) {
      pos += 2;
      continue;
    }
    // Counts only the stretch since the previous anchor, so the text is not recounted for each
    // match. With two line feeds before the first anchor, `line` goes from 1 to 3.
    line += static_cast<uint64_t>(std::count(text.begin() + counted, text.begin() + pos, '\n'));
    counted = pos;
    out.push_back({std::string(caps->str(1)), std::string(file), line});
    // The match offset is relative to the substring that began at `pos`, so adding it lands just
    // past the tag.
    pos += caps->whole().end();
  }
}

std::vector<SpecAnchor> collect_spec_anchors(const std::string& root) {
  std::vector<SpecAnchor> anchors;
  // A specification directory that is a link out of the workspace is treated as missing.
  auto dir = os::confine(root, kSpecDir);
  if (!dir.ok() || !os::stat(*dir, /*follow_symlinks=*/true).ok()) return anchors;
  os::FileWalkOptions options;
  options.keep = [](const os::WalkedFile& file) { return os::has_extension(file.name(), "md"); };
  for (const os::WalkedFile& file : os::walk_files(*dir, options)) {
    auto content = os::read_file(file.path, kMaxSpecFileBytes);
    // A file that cannot be read or is not valid UTF-8 is passed over without an error and
    // contributes no anchors.
    if (!content.ok() || !text::is_valid_utf8(*content)) continue;
    // Anchors carry the path under the specification directory's relative name, not the resolved
    // path used for reading.
    collect_text_anchors(os::join_path(kSpecDir, file.rel), *content, anchors);
  }
  return anchors;
}

std::vector<SpecReference> collect_spec_references(const graph::EntityGraph& graph) {
  std::vector<SpecReference> references;
  for (const Entity& e : graph.entities()) {
    // Spec ids on other kinds of entity are ignored. An entity with several ids yields one
    // reference for each.
    if (e.kind != EntityKind::Function && e.kind != EntityKind::TestFunction) continue;
    for (const std::string& spec_id : e.spec_ids) references.push_back({spec_id, e.id, e.file_path, e.line});
  }
  return references;
}

// With anchors AB-001 and AB-002 and references to AB-002 and AB-003, AB-001 is uncovered and
// AB-003 orphaned. Input order and duplicates are kept, so an id referenced twice without an
// anchor is orphaned twice.
SpecCoverage compare_spec_coverage(std::vector<SpecAnchor> anchors, std::vector<SpecReference> references) {
  SpecCoverage coverage;
  // The sets hold views into the strings of the two vectors, so those elements must stay unchanged
  // while the lookups run.
  std::unordered_set<std::string_view> anchor_ids, referenced;
  for (const SpecAnchor& a : anchors) anchor_ids.insert(a.id);
  for (const SpecReference& ref : references) referenced.insert(ref.spec_id);
  for (const SpecAnchor& a : anchors)
    if (!referenced.contains(a.id)) coverage.uncovered.push_back(a);
  for (const SpecReference& ref : references)
    if (!anchor_ids.contains(ref.spec_id)) coverage.orphaned.push_back(ref);
  // Moved only now, because the loops above still read both vectors.
  coverage.anchors = std::move(anchors);
  coverage.references = std::move(references);
  return coverage;
}

SpecCoverage compute_spec_coverage(const std::string& root, const graph::EntityGraph& graph) {
  return compare_spec_coverage(collect_spec_anchors(root), collect_spec_references(graph));
}

std::vector<CoverageFinding> orphaned_findings(const std::vector<SpecReference>& orphaned) {
  std::vector<CoverageFinding> out;
  out.reserve(orphaned.size());
  for (const SpecReference& ref : orphaned)
    out.push_back(finding("orphaned_spec_tag", ref.spec_id, ref.file_path, ref.line, ref.entity_id,
                          "Fix the typo'd #[spec(\"\u2026\")] id, or add the matching <a id=\"\u2026\"/> anchor in "
                          "design/feature-registry/technical-spec/.",
                          Confidence::High));
  return out;
}

// An uncovered anchor has no entity to point to, so the entity id stays empty and the location is
// that of the anchor in the specification.
std::vector<CoverageFinding> uncovered_findings(const std::vector<SpecAnchor>& uncovered) {
  std::vector<CoverageFinding> out;
  out.reserve(uncovered.size());
  for (const SpecAnchor& a : uncovered)
    out.push_back(finding("uncovered_spec", a.id, a.file, a.line, std::nullopt,
                          "Add a #[spec(\"<id>\")] tag to a test that exercises this requirement.",
                          Confidence::Medium));
  return out;
}

CoverageReport build_coverage_report(const SpecCoverage& coverage) {
  CoverageReport report;
  // The values are assigned by position, so their order must follow the field order of the counts
  // type.
  report.counts = {coverage.anchors.size(), coverage.references.size(), coverage.uncovered.size(),
                   coverage.orphaned.size()};
  report.orphaned = orphaned_findings(coverage.orphaned);
  report.uncovered = uncovered_findings(coverage.uncovered);
  // An empty comparison, with neither anchors nor references, also counts as clean.
  report.clean = report.orphaned.empty() && report.uncovered.empty();
  return report;
}

// The pointer parameter is unnamed and never read; its type alone selects the overload.
const r::Table& record_table(const CoverageCounts*) {
  using R = CoverageCounts;
  static const r::Table t("CoverageCounts", {
                                                r::required<&R::anchors, r::Usize>("anchors"),
                                                r::required<&R::references, r::Usize>("references"),
                                                r::required<&R::uncovered, r::Usize>("uncovered"),
                                                r::required<&R::orphaned, r::Usize>("orphaned"),
                                            });
  return t;
}

const r::Table& record_table(const CoverageFinding*) {
  using R = CoverageFinding;
  // The entity id is the one field that may be missing: it is left out when absent, as it is for
  // uncovered findings.
  static const r::Table t("CoverageFinding",
                          {
                              r::required<&R::category, r::Str>("category"),
                              r::required<&R::id, r::Str>("id"),
                              r::required<&R::file_path, r::Str>("file_path"),
                              r::required<&R::line, r::Usize>("line"),
                              r::defaulted<&R::entity_id, r::Opt<r::Str>>("entity_id", r::Omit::WhenAbsent),
                              r::required<&R::remediation_block, r::Rec<Remediation>>("remediation_block"),
                          });
  return t;
}

const r::Table& record_table(const CoverageReport*) {
  using R = CoverageReport;
  static const r::Table t("CoverageReport",
                          {
                              r::required<&R::kind, r::Str>("kind"),
                              r::required<&R::clean, r::Bool>("clean"),
                              r::required<&R::counts, r::Rec<CoverageCounts>>("counts"),
                              r::required<&R::orphaned, r::List<r::Rec<CoverageFinding>>>("orphaned"),
                              r::required<&R::uncovered, r::List<r::Rec<CoverageFinding>>>("uncovered"),
                          });
  return t;
}

std::string write_coverage_report_json(const CoverageReport& report) { return reports::to_pretty_json(report); }
std::string write_coverage_counts_json(const CoverageCounts& counts) { return reports::to_pretty_json(counts); }
std::string write_coverage_finding_json(const CoverageFinding& finding) { return reports::to_pretty_json(finding); }

}  // namespace vellix::coverage
