/*
 * Collects architecture decision records and the comments in Rust sources that cite them, then
 * reports where the two disagree. Records come from the registry when it loads, otherwise from the
 * Markdown files, whose front matter is read before the body so that it takes precedence.
 * Citations come from a walk over the crates and tools trees. The analysis itself works on these
 * two lists alone and touches no files.
 */
#include "vellix_core/registries/adr.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/os/walk.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "vellix_core/registries/manage/adr.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::adr {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAdrDir = "design/adr";
constexpr std::string_view kTemplate = "0000-template.md";
constexpr std::string_view kRegistryFile = ".vellix/registries/adr.vx";

// Calls f(line, number) for each line: lines end at "\n" or "\r\n"; a final line without a
// terminator counts, a final terminator starts no line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  // The text "a\r\nb" gives (a, 1) and (b, 2), "a\n" gives a single line, and "\n\n" gives two
  // empty ones.
  uint64_t number = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // A carriage return is removed only in front of a newline; one at the very end of the text
    // stays in the line.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line, ++number);
  }
}

// Rust's rule for a file name's extension: the part after the last ".", unless that dot starts
// the name.
bool has_extension(std::string_view name, std::string_view ext) {
  size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == ext;
}

// Removes all quotes at either end, whether or not they pair up.
std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

struct Patterns {
  regex::Regex id = regex::Regex::must_compile(R"(^id:\s*(ADR-\d{4}))");
  // A title with a quote inside it, such as `title: Use "x" here`, does not match at all, which
  // leaves the title for the body heading to supply.
  regex::Regex title = regex::Regex::must_compile(R"re(^title:\s*"?([^"]*?)"?$)re");
  // Not anchored at the end, so only the first word counts: `status: superseded by ADR-0009` gives
  // "superseded".
  regex::Regex status = regex::Regex::must_compile(R"re((?i)^status:\s*"?([a-z]+)"?)re");
  regex::Regex superseded = regex::Regex::must_compile(R"(^superseded_by:\s*(.+?)\s*$)");
  // Matches a level-one heading only, as a second "#" cannot stand before "ADR-". From "#
  // ADR-0007: Use maps" it takes ADR-0007 and "Use maps"; the separator may be a colon, an em
  // dash, a hyphen or absent.
  regex::Regex heading = regex::Regex::must_compile(R"(^#\s*(ADR-\d{4})\s*(?::|\x{2014}|-)?\s*(.*)$)");
  regex::Regex status_bullet = regex::Regex::must_compile(R"((?i)^\s*(?:-\s*)?\*\*Status:\*\*\s*([a-z]+))");
  regex::Regex superseded_bullet = regex::Regex::must_compile(R"((?i)^\s*(?:-\s*)?\*\*Superseded by:\*\*\s*(.+?)\s*$)");
};

// Compiles the expressions on first use and shares them between all documents.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// The front matter: from the first "---" line to the next one (or the end). Shapes are tested on
// the untrimmed line; the first that matches applies and later lines overwrite.
void read_front_matter(std::string_view text, AdrSummary& s) {
  const Patterns& p = patterns();
  bool inside = false, done = false;
  for_each_line(text, [&](std::string_view line, uint64_t) {
    // The line callback cannot stop the loop, so after the closing marker the remaining lines are
    // passed over here.
    if (done) return;
    if (text::trim(line) == "---") {
      if (inside) done = true;
      inside = true;
      return;
    }
    if (!inside) return;
    if (auto c = p.id.captures(line)) {
      s.id = std::string(c->str(1));
    } else if (auto c = p.title.captures(line)) {
      s.title = std::string(text::trim(c->str(1)));
    } else if (auto c = p.status.captures(line)) {
      s.status = text::ascii_lower(c->str(1));
    } else if (auto c = p.superseded.captures(line)) {
      std::string_view v = text::trim(c->str(1));
      // A null value leaves the field unset rather than storing the word, because the link checks
      // treat a set field as a named replacement.
      if (!v.empty() && v != "null") s.superseded_by = std::string(strip_quotes(v));
    }
  });
}

// Headings and bold bullets over every trimmed line, filling only what is still empty.
void read_body(std::string_view text, AdrSummary& s) {
  // Must run after read_front_matter, whose values it keeps. With the id ADR-0003 and no title
  // from the front matter, the heading "# ADR-0004: Cache" supplies only the title "Cache".
  const Patterns& p = patterns();
  for_each_line(text, [&](std::string_view raw, uint64_t) {
    std::string_view line = text::trim(raw);
    if (line.starts_with('#') && (s.id.empty() || s.title.empty())) {
      if (auto c = p.heading.captures(line)) {
        if (s.id.empty()) s.id = std::string(c->str(1));
        if (s.title.empty()) s.title = std::string(text::trim(c->str(2)));
      }
    }
    // Both bullet patterns need "**", so this cheap test spares most prose lines two regex
    // searches.
    if (line.find("**") == std::string_view::npos) return;
    if (s.status.empty())
      if (auto c = p.status_bullet.captures(line)) s.status = text::ascii_lower(c->str(1));
    if (!s.superseded_by)
      if (auto c = p.superseded_bullet.captures(line)) {
        // Dots go before quotes: `"ADR-0009".` loses its dot, then its quotes, and ends as
        // ADR-0009. "None." becomes "None" and is ignored.
        std::string_view v = text::trim(c->str(1));
        while (!v.empty() && v.back() == '.') v.remove_suffix(1);
        v = text::trim(strip_quotes(v));
        if (!v.empty() && !text::eq_ignore_ascii_case(v, "null") && !text::eq_ignore_ascii_case(v, "none"))
          s.superseded_by = std::string(v);
      }
  });
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The text of a workspace file that may be read: a regular file, or a link whose canonical
// target is a regular file inside the workspace; valid UTF-8; at most the scan cap.
std::optional<std::string> read_workspace_text(const std::string& path, bool is_link,
                                               const std::string& canonical_root) {
  // A link is resolved first and refused if its target lies outside the canonical root. Both sides
  // have to be canonical, or a root reached through a link would not match its own files.
  if (is_link) {
    auto target = os::canonicalize(path);
    std::string rel;
    if (!target.ok() || !os::relative_to(*target, canonical_root, rel)) return std::nullopt;
  }
  auto bytes = os::read_file(path, kMaxScannedFileBytes, {.follow_symlinks = is_link});
  if (!bytes.ok() || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(bytes).value();
}

std::string canonical_root_of(const fs::path& root) {
  auto c = os::canonicalize(root.string());
  // If the root cannot be resolved, its given text is used, so callers have a path to compare with
  // in either case.
  return c.ok() ? std::move(c).value() : root.string();
}

}  // namespace

std::optional<AdrSummary> parse_adr_document(std::string_view text, std::string_view file_name, std::string file) {
  AdrSummary s;
  read_front_matter(text, s);
  read_body(text, s);
  // The file name is the last source for an id: "0042-cache.md" gives ADR-0042. Without four
  // leading digits the document is not a record. A missing title or status does not reject it;
  // those stay empty.
  if (s.id.empty()) {
    if (file_name.size() < 4 || !std::all_of(file_name.begin(), file_name.begin() + 4, ascii_digit))
      return std::nullopt;
    s.id = "ADR-" + std::string(file_name.substr(0, 4));
  }
  s.file = std::move(file);
  return s;
}

std::vector<AdrSummary> parse_adr_directory(const fs::path& root) {
  std::vector<AdrSummary> out;
  const std::string root_text = root.string();
  // A `design` or `design/adr` that is a link is followed only when it stays inside.
  auto dir = os::confine(root_text, kAdrDir);
  // A missing or unusable directory means no records, not an error.
  if (!dir.ok() || !os::stat(*dir, true).ok()) return out;
  auto entries = os::list_dir(*dir);
  if (!entries.ok()) return out;
  const std::string canonical_root = canonical_root_of(root);
  for (const os::DirEntry& e : *entries) {
    if (e.kind != os::FileKind::File && e.kind != os::FileKind::Symlink) continue;
    if (!has_extension(e.name, "md")) continue;
    // The lossy name is used for the template test and the reported path; the file is opened by
    // its raw name, which still matches the entry on disk.
    std::string name = text::from_utf8_lossy(e.name);
    if (name == kTemplate) continue;
    auto body = read_workspace_text(os::join_path(*dir, e.name), e.kind == os::FileKind::Symlink, canonical_root);
    if (!body) continue;
    std::string file = std::string(kAdrDir) + "/" + name;
    std::replace(file.begin(), file.end(), '\\', '/');
    if (auto s = parse_adr_document(*body, e.name, std::move(file))) out.push_back(std::move(*s));
  }
  // The sort is stable, so records sharing an id keep the order they were appended in.
  manage::registry_io::stable_sort_by_id(out);
  return out;
}

std::vector<AdrSummary> registry_summaries(manage::adr::AdrRegistry registry) {
  std::vector<AdrSummary> out;
  out.reserve(registry.adr.size());
  for (manage::adr::AdrRecord& r : registry.adr) {
    // The location has to be built before r.id is moved from below, for example
    // ".vellix/registries/adr.vx#ADR-0001".
    std::string file = std::string(kRegistryFile) + "#" + r.id;
    out.push_back(
        {std::move(r.id), std::move(r.title), std::move(r.status), std::move(r.superseded_by), std::move(file)});
  }
  return out;
}

std::vector<AdrSummary> current_adr_summaries(const fs::path& root) {
  auto registry = manage::adr::load_adr_registry(root);
  // The directory is read both when loading fails and when there is no registry. The two sources
  // are not merged: a registry that loads with no records gives an empty list, even if Markdown
  // files exist.
  if (!registry.ok() || !registry->has_value()) return parse_adr_directory(root);
  return registry_summaries(std::move(**registry));
}

// Does its work inside the walker's keep callback. The text passed to visit points into a buffer
// that lives for that one call, so visit must copy what it wants to keep.
void scan_rust_sources(const fs::path& root, std::span<const std::string_view> skip, std::string_view needle,
                       const std::function<void(const std::string& rel, std::string_view text)>& visit) {
  const std::string canonical_root = canonical_root_of(root);
  for (std::string_view top : {std::string_view("crates"), std::string_view("tools")}) {
    // A root that is a link is followed only when it resolves inside the workspace.
    auto dir = os::confine(root.string(), top);
    if (!dir.ok()) continue;
    const std::string prefix = std::string(top) + "/";
    os::FileWalkOptions options;
    options.links_inside = canonical_root;
    options.ignored = [&](std::string_view rel, bool is_dir) {
      // The added slash lets the test match the directory itself: "crates/a/target" becomes
      // "crates/a/target/" and is not entered, while "crates/a/targets" is.
      return is_dir && (prefix + std::string(rel) + "/").find("/target/") != std::string::npos;
    };
    options.keep = [&](const os::WalkedFile& f) {
      if (!has_extension(f.name(), "rs")) return false;
      std::string rel = prefix + f.rel;
      if (rel.find("/target/") != std::string::npos) return false;
      // Entries in skip are compared with the whole path including the top directory, such as
      // "crates/x/src/lib.rs".
      if (std::find(skip.begin(), skip.end(), rel) != skip.end()) return false;
      auto bytes = os::read_file(f.path, kMaxScannedFileBytes);
      if (!bytes.ok()) return false;
      std::string_view text = *bytes;
      // The substring search comes first, so files without the needle are dropped before the UTF-8
      // check.
      if (text.find(needle) == std::string_view::npos || !text::is_valid_utf8(text)) return false;
      visit(rel, text);
      return false;  // nothing is kept: each file is done when the walk moves on
    };
    (void)os::walk_files(*dir, options);
  }
}

std::vector<AdrCitation> scan_adr_citations(const fs::path& root) {
  // The id must directly follow the slashes and be followed by a colon. "// ADR-0007: reason" and
  // "/// ADR-0007: reason" count as citations, but "// see ADR-0007: reason" does not.
  static const regex::Regex citation = regex::Regex::must_compile(R"(//\s*(ADR-\d{4})\s*:)");
  static constexpr std::string_view kSkip[] = {"crates/vellix_core/src/adr.rs"};
  std::vector<AdrCitation> out;
  // The needle has to be part of whatever the expression can match, or files with citations would
  // be passed over unread.
  scan_rust_sources(root, kSkip, "ADR-", [&](const std::string& rel, std::string_view text) {
    for_each_line(text, [&](std::string_view line, uint64_t number) {
      if (line.find("ADR-") == std::string_view::npos) return;
      citation.for_each_captures(line, [&](const regex::Captures& c) {
        out.push_back({std::string(c.str(1)), rel, number});
        return true;
      });
    });
  });
  return out;
}

std::vector<AdrSummary> superseded_without_valid_replacement(std::span<const AdrSummary> records) {
  // The set holds views into records, which stays untouched while the set is in use; the results
  // are copies. A replacement must equal a known id exactly, so "ADR-0009 and ADR-0010" names none
  // and the record is listed.
  std::set<std::string_view> ids;
  for (const AdrSummary& r : records) ids.insert(r.id);
  std::vector<AdrSummary> out;
  for (const AdrSummary& r : records)
    if (r.status == "superseded" && (!r.superseded_by || !ids.contains(*r.superseded_by))) out.push_back(r);
  return out;
}

AdrLinkReport analyze_adr_links(std::vector<AdrSummary> adrs, std::vector<AdrCitation> citations) {
  AdrLinkReport report;
  // An ordered map, so duplicate ids are reported in byte order and once each, even if three
  // records share one.
  std::map<std::string_view, size_t> counts;
  std::set<std::string, std::less<>> ids, superseded;
  for (const AdrSummary& s : adrs) {
    ++counts[s.id];
    ids.insert(s.id);
    // Only records that name a replacement enter this set, and the name is not checked here. A
    // superseded record without one is listed in superseded_without_replacement, but its citations
    // are not reported as superseded on its account.
    if (s.status == "superseded" && s.superseded_by) superseded.insert(s.id);
  }
  for (const auto& [id, n] : counts)
    if (n > 1) report.duplicate_ids.emplace_back(id);
  report.superseded_without_replacement = superseded_without_valid_replacement(adrs);
  report.unknown_citations = records_with_id_outside<AdrCitation>(citations, ids);
  report.superseded_citations = records_with_id_inside<AdrCitation>(citations, superseded);
  // The inputs are moved into the report last, because the checks above still read them.
  report.adrs = std::move(adrs);
  report.citations = std::move(citations);
  return report;
}

AdrLinkReport check_adr_links(const fs::path& root) {
  auto adrs = current_adr_summaries(root);
  auto citations = scan_adr_citations(root);
  return analyze_adr_links(std::move(adrs), std::move(citations));
}

}  // namespace vellix::adr
