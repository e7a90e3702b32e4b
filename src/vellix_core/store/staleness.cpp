// staleness — the workspace staleness check and its warning (see staleness.hpp).
#include "vellix_core/store/staleness.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <thread>
#include <unordered_set>

#include "base/hash.hpp"
#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/os/work_pool.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/docs.hpp"
#include "vellix_core/store/artifact_paths.hpp"
#include "vellix_core/store/incremental_manifest.hpp"
#include "vellix_core/store/writer.hpp"

namespace vellix::staleness {

namespace {

// Hashing is mostly waiting on the disk or copying from the page cache: a few workers saturate
// either, and the check runs inside interactive commands.
constexpr std::size_t kMaxWorkers = 4;

constexpr std::array<std::string_view, 20> kSourceExtensions{
    "c",   "h",   "rs",  "py",  "go",  "ts",  "js",  "cc",  "hh",  "md",
    "pyw", "tsx", "jsx", "mjs", "cjs", "cpp", "cxx", "hpp", "hxx", "java",
};
constexpr std::size_t kLongestExtension = 4;

// The extension after the last "." of the whole path, ASCII-lowercased, is "md".
bool is_markdown_document(std::string_view rel) {
  const std::size_t dot = rel.rfind('.');
  return dot != std::string_view::npos && text::ascii_lower(rel.substr(dot + 1)) == "md";
}

StaleBucket make_bucket(std::vector<std::string> paths, std::size_t max_items) {
  std::sort(paths.begin(), paths.end());
  StaleBucket b;
  b.total = paths.size();
  paths.resize(std::min(paths.size(), std::max<std::size_t>(max_items, 1)));
  b.items = std::move(paths);
  return b;
}

std::optional<std::string> active_snapshot_id(const std::string& root) {
  auto pointer = platform::writer::read_current_pointer(root);
  if (!pointer.ok() || !pointer->has_value()) return std::nullopt;
  return (*pointer)->snapshot_id;
}

// A file the rebuild reads but that gave it nothing has no slice after any rebuild; only one that
// would now give something is unindexed: a Markdown document that is not empty and reads as
// UTF-8 (the documentation analysis drops anything else), any other source file that is not
// empty. Only documents are read; for the rest the size is enough.
bool yields_something(const std::string& root, const std::string& rel) {
  if (is_markdown_document(rel)) {
    const std::optional<std::string> text =
        analyze::docs::read_document_text(root, rel, analyze::docs::kMaxDocumentBytes);
    return text && !text->empty();
  }
  auto info = os::stat(os::join_path(root, rel), /*follow_symlinks=*/false);
  return info.ok() && info->kind == os::FileKind::File && info->size > 0;
}

void drop_files_that_yield_nothing(const std::string& root, std::vector<std::string>& paths, std::size_t threads) {
  if (paths.empty()) return;
  if (threads == 0) threads = std::min(kMaxWorkers, os::pool_size(0, paths.size()));
  const std::vector<char> yields = os::parallel_map(
      paths, threads, [&](const std::string& rel) -> char { return yields_something(root, rel) ? 1 : 0; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (yields[i] == 0) continue;
    if (kept != i) paths[kept] = std::move(paths[i]);
    ++kept;
  }
  paths.resize(kept);
}

}  // namespace

bool is_source_path(std::string_view rel) {
  const std::size_t dot = rel.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? rel : rel.substr(dot + 1);
  if (ext.empty() || ext.size() > kLongestExtension) return false;
  const std::string lower = text::ascii_lower(ext);
  return std::find(kSourceExtensions.begin(), kSourceExtensions.end(), lower) != kSourceExtensions.end();
}

Staleness check_staleness(const std::string& root, std::size_t max_items, std::size_t threads) {
  Staleness result;
  result.snapshot_id = active_snapshot_id(root);
  const auto finish = [&](std::vector<std::string> modified, std::vector<std::string> deleted,
                          std::vector<std::string> unrepresented) {
    result.modified = make_bucket(std::move(modified), max_items);
    result.deleted = make_bucket(std::move(deleted), max_items);
    result.unrepresented = make_bucket(std::move(unrepresented), max_items);
    result.is_stale = result.modified.total + result.deleted.total + result.unrepresented.total > 0;
    return result;
  };
  // While nothing the last settled check depended on changed, its outcome stands: only statuses
  // are taken.
  if (std::optional<SettledSlices> settled = settled_slices(root, threads)) {
    drop_files_that_yield_nothing(root, settled->unrepresented, threads);
    return finish(std::move(settled->modified), std::move(settled->deleted), std::move(settled->unrepresented));
  }

  const std::string manifest_path =
      artifact_paths::resolve_artifact_path(root, artifact_paths::ArtifactFile::IncrementalManifest);
  const auto manifest_before = os::stat(manifest_path, /*follow_symlinks=*/true);
  const std::optional<std::vector<RecordedSlice>> slices = recorded_slices(root);
  if (!slices) return result;

  // The walk for unindexed files needs nothing from the fingerprints: it runs beside them.
  std::vector<std::string> candidates;
  std::optional<RecordedWalkDigest> walk_digest;
  std::exception_ptr walk_fault;
  std::jthread walker([&] {
    try {
      candidates = unindexed_candidates(root, &walk_digest);
    } catch (...) {
      walk_fault = std::current_exception();
    }
  });

  // Slice paths that could name something outside the workspace are never opened.
  std::unordered_set<std::string_view> represented;
  represented.reserve(slices->size());
  std::vector<std::string_view> to_read;
  std::vector<std::size_t> read_slice;  // to_read[i] is the path of slices[read_slice[i]]
  std::vector<std::string> modified, deleted;
  for (std::size_t i = 0; i < slices->size(); ++i) {
    const RecordedSlice& slice = (*slices)[i];
    represented.insert(slice.path);
    if (os::check_relative_path(slice.path).ok()) {
      to_read.push_back(slice.path);
      read_slice.push_back(i);
    } else {
      deleted.push_back(slice.path);
    }
  }
  // The status queries size their own pool when no count is asked for.
  std::vector<std::optional<os::FileInfo>> vouched;
  const std::vector<incremental_manifest::FileContent> contents =
      fingerprint_files_stat_first(root, to_read, threads, &vouched);
  if (threads == 0) threads = std::min(kMaxWorkers, os::pool_size(0, to_read.size()));
  std::vector<SliceOutcome> outcomes(slices->size());
  for (std::size_t i = 0; i < slices->size(); ++i) outcomes[i] = {(*slices)[i].path, 2, std::nullopt};
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const RecordedSlice& slice = (*slices)[read_slice[i]];
    SliceOutcome& outcome = outcomes[read_slice[i]];
    outcome.state = 0;
    outcome.vouched = vouched[i];
    if (!contents[i].read) {
      // Unreadable then and unreadable now is no change.
      if (slice.fingerprint != incremental_manifest::kMissingFingerprint) deleted.push_back(slice.path);
      outcome.vouched.reset();
    } else if (hash::hex16(contents[i].hash) != slice.fingerprint) {
      modified.push_back(slice.path);
      outcome.state = 1;
    }
  }

  walker.join();
  if (walk_fault) std::rethrow_exception(walk_fault);
  std::vector<std::string> unrepresented;
  for (std::string& rel : candidates)
    if (!represented.contains(rel)) unrepresented.push_back(std::move(rel));
  if (manifest_before && walk_digest)
    record_settled_slices(root, manifest_path, *manifest_before, outcomes, *walk_digest, unrepresented);
  drop_files_that_yield_nothing(root, unrepresented, threads);
  return finish(std::move(modified), std::move(deleted), std::move(unrepresented));
}

std::optional<std::string> stale_warning_line(const Staleness& s) {
  if (!s.is_stale) return std::nullopt;
  return fmt::format("warning: vellix data may be stale: {} modified, {} deleted, {} unindexed file(s); run `{}`.",
                     s.modified.total, s.deleted.total, s.unrepresented.total, s.recommended_command);
}

void print_stale_warning(const Staleness& staleness, bool no_stale_warning, std::ostream& err) {
  if (no_stale_warning) return;
  if (auto line = stale_warning_line(staleness)) err << *line << '\n';
}

json::Value stale_bucket_to_json_value(const StaleBucket& b) {
  json::Array items;
  items.reserve(b.items.size());
  for (const std::string& item : b.items) items.emplace_back(item);
  json::Object o;
  o.set("total", b.total);
  o.set("items", json::Value(std::move(items)));
  return json::Value(std::move(o));
}

json::Value staleness_to_json_value(const Staleness& s) {
  json::Object o;
  o.set("is_stale", s.is_stale);
  if (s.snapshot_id) o.set("snapshot_id", *s.snapshot_id);
  o.set("modified", stale_bucket_to_json_value(s.modified));
  o.set("deleted", stale_bucket_to_json_value(s.deleted));
  o.set("unrepresented", stale_bucket_to_json_value(s.unrepresented));
  o.set("recommended_command", s.recommended_command);
  return json::Value(std::move(o));
}

std::string write_staleness_json(const Staleness& s) { return json::to_pretty(staleness_to_json_value(s)); }

}  // namespace vellix::staleness
