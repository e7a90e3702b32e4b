#include "vellix_core/analyze/source_chunks.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include "base/os/walk.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"

namespace vellix::source_chunks {
namespace {

// Every extension the indexers treat as source. There are 36 of them (counted, not assumed).
constexpr std::array<std::string_view, 36> kSourceExtensions = {
    "c",   "h",    "rs",   "py",   "go",   "cc",   "hh",   "ts",   "js",   "bb",    "pyw",    "cpp",
    "cxx", "hpp",  "hxx",  "tsx",  "jsx",  "mjs",  "cjs",  "zig",  "clj",  "vue",   "css",    "yml",
    "sql", "java", "cljs", "cljc", "scss", "html", "toml", "yaml", "json", "proto", "svelte", "graphql",
};

// Walks the lines of a text one at a time, so that a range near the top of a large file
// never splits the rest of it.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}

  // The next line without its "\n" or "\r\n"; false once the text is used up (a final
  // line break does not start another line).
  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    std::size_t nl = text_.find('\n', pos_);
    if (nl == std::string_view::npos) {
      line = text_.substr(pos_);
      pos_ = text_.size();
      return true;
    }
    std::size_t end = nl > pos_ && text_[nl - 1] == '\r' ? nl - 1 : nl;
    line = text_.substr(pos_, end - pos_);
    pos_ = nl + 1;
    return true;
  }

  // Skips `count` lines; false when the text ran out first.
  bool skip(uint64_t count) {
    std::string_view ignored;
    for (uint64_t i = 0; i < count; ++i)
      if (!next(ignored)) return false;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool contains(std::string_view path, std::string_view part) { return path.find(part) != std::string_view::npos; }

}  // namespace

bool has_source_extension(std::string_view relative_path) {
  std::size_t dot = relative_path.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = relative_path.substr(dot + 1);
  return std::find(kSourceExtensions.begin(), kSourceExtensions.end(), ext) != kSourceExtensions.end();
}

bool is_build_output_path(std::string_view p) { return p.starts_with("target/") || contains(p, "/target/"); }

bool is_excluded_source_path(std::string_view p) {
  if (is_build_output_path(p)) return true;
  if (p.starts_with(".git/") || contains(p, "/.git/")) return true;
  if (p.starts_with(".vellix/")) return true;
  for (std::string_view dir : {"/.vellix/", "/node_modules/", "/dist/", "/coverage/"})
    if (contains(p, dir)) return true;
  for (std::string_view lock : {"Cargo.lock", "package-lock.json", "pnpm-lock.yaml", "yarn.lock"})
    if (p.ends_with(lock)) return true;
  return workspace_ignore::is_secret_bearing_path(p);
}

std::vector<std::string> list_workspace_source_files(const std::filesystem::path& root) {
  return list_workspace_source_files(root, workspace_ignore::WorkspaceIgnore::load(root));
}

std::vector<std::string> list_workspace_source_files(const std::filesystem::path& root,
                                                     const workspace_ignore::WorkspaceIgnore& ignore) {
  std::vector<std::string> out;
  // Only regular files: a FIFO or device named like a source file must not reach the readers
  // that fingerprint the listed files. An unreadable root lists nothing.
  const os::FileWalkOptions walk{.ignored = std::bind_front(&workspace_ignore::WorkspaceIgnore::is_ignored, &ignore),
                                 .keep = [](const os::WalkedFile& file) {
                                   return has_source_extension(file.rel) && !is_excluded_source_path(file.rel);
                                 }};
  for (os::WalkedFile& file : os::walk_files(root.native(), walk)) out.push_back(std::move(file.rel));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<LineRange> merge_line_ranges(std::vector<LineRange> ranges, uint64_t line_count) {
  std::vector<LineRange> kept;
  kept.reserve(ranges.size());
  for (const LineRange& r : ranges) {
    if (r.start > line_count || r.end == 0) continue;
    uint64_t start = std::min(std::max<uint64_t>(r.start, 1), std::max<uint64_t>(line_count, 1));
    uint64_t end = std::min(std::max(r.end, start), std::max(line_count, start));
    kept.push_back({start, end});
  }
  std::sort(kept.begin(), kept.end(), [](const LineRange& a, const LineRange& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::vector<LineRange> merged;
  for (const LineRange& r : kept) {
    // start >= 1 here, so "start - 1 <= end" is "start <= end + 1" without overflow.
    if (!merged.empty() && r.start - 1 <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

std::string line_range_text(std::string_view text, LineRange range) {
  std::string out;
  LineCursor cursor(text);
  uint64_t first = std::max<uint64_t>(range.start, 1);
  if (!cursor.skip(first - 1)) return out;
  std::string_view line;
  bool appended = false;
  for (uint64_t number = first; number <= range.end && cursor.next(line); ++number) {
    if (appended) out.push_back('\n');
    // Never copy more of a huge line than can be kept.
    out.append(line.substr(0, kChunkByteLimit + 4 - std::min(out.size(), kChunkByteLimit)));
    appended = true;
    if (out.size() >= kChunkByteLimit) {
      if (out.size() > kChunkByteLimit) out.resize(*last_char_boundary_within(out, kChunkByteLimit));
      break;
    }
  }
  return out;
}

uint64_t fit_line_range_to_chunk_limit(std::string_view text, LineRange range) {
  uint64_t last = std::max(range.start, range.end);
  if (range.start >= range.end) return last;
  // The size of the range's text only grows with its end line, so the answer is the last end
  // line before the size first passes the limit; one forward pass finds it.
  LineCursor cursor(text);
  uint64_t first = std::max<uint64_t>(range.start, 1);
  if (!cursor.skip(first - 1)) return last;  // nothing of the range exists: size 0 fits
  uint64_t size = 0;
  uint64_t best = range.start;
  std::string_view line;
  for (uint64_t number = first; number <= last; ++number) {
    if (!cursor.next(line)) return last;  // lines beyond the text add nothing
    size += line.size() + (size != 0 ? 1 : 0);
    if (size > kChunkByteLimit) return best;
    best = number;
  }
  return last;
}

std::optional<std::size_t> last_char_boundary_within(std::string_view text, std::size_t limit) {
  if (text.empty()) return std::nullopt;
  text::Utf8Iterator it(text);
  text::Decoded decoded;
  std::size_t last = 0;
  while (it.pos() <= limit) {
    std::size_t start = it.pos();
    if (!it.next(decoded)) break;
    last = start;
  }
  return last;
}

}  // namespace vellix::source_chunks
