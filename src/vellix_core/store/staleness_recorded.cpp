// staleness (recorded inputs) — the slice list and the walk for unindexed files, each taken from
// a derived cache entry when what it was derived from is provably unchanged (see staleness.hpp).
#include <libdeflate.h>

#include <algorithm>
#include <ctime>
#include <mutex>

#include "base/os/beneath.hpp"
#include "base/os/fs.hpp"
#include "base/os/walk.hpp"
#include "base/os/work_pool.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/analyze.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/store/artifact_paths.hpp"
#include "vellix_core/store/derived_cache.hpp"
#include "vellix_core/store/staleness.hpp"
#include "vellix_core/store/writer.hpp"

namespace vellix::staleness {

namespace {

constexpr std::string_view kSliceListMagic = "VXSLICE1";
// Sealed with a CRC-32 rather than the FNV-1a of the smaller entries: it is checked on every
// search and runs to megabytes on a large workspace.
constexpr std::string_view kWalkStateMagic = "VXWALKS2";
constexpr std::uint64_t kMaxRecordedBytes = std::uint64_t{256} << 20;
// A status whose modification time lies within this many seconds of now may change again
// without its time changing (timestamps come from a coarse clock), so it is never recorded.
constexpr std::int64_t kRecordedRacySeconds = 2;
// Status queries of cached metadata scale with the processors.
constexpr std::size_t kRecordedStatWorkers = 8;
// Checking a recorded walk runs beside the slices' status queries, which run beside the command's
// own work (a search's query, on one thread): a few workers leave the processors to those.
constexpr std::size_t kWalkCheckWorkers = 2;

bool settled(const os::FileInfo& f, std::int64_t now) { return f.mtime_seconds + kRecordedRacySeconds < now; }

std::optional<os::FileInfo> status_of(const std::string& path, bool follow) {
  auto info = os::stat(path, follow);
  if (!info) return std::nullopt;
  return *info;
}

// ---- slice list -------------------------------------------------------------------------------

std::optional<std::vector<RecordedSlice>> parse_slice_list(std::string_view bytes, std::string_view manifest_path,
                                                           const os::FileInfo& manifest_status) {
  const std::optional<std::string_view> body = derived_cache::unseal(bytes, kSliceListMagic);
  if (!body) return std::nullopt;
  fulltext::codec::ByteReader in(*body);
  if (in.text() != manifest_path || !(derived_cache::get_status(in) == manifest_status) || in.failed())
    return std::nullopt;
  const std::uint64_t count = in.u64();
  if (in.failed() || count > in.remaining()) return std::nullopt;
  std::vector<RecordedSlice> slices;
  slices.reserve(count);
  for (std::uint64_t i = 0; i < count && !in.failed(); ++i) {
    RecordedSlice s;
    s.path = std::string(in.text());
    s.fingerprint = std::string(in.text());
    slices.push_back(std::move(s));
  }
  if (in.failed() || !in.at_end()) return std::nullopt;
  return slices;
}

std::string render_slice_list(std::string_view manifest_path, const os::FileInfo& manifest_status,
                              const std::vector<RecordedSlice>& slices) {
  fulltext::codec::ByteWriter out;
  out.bytes(kSliceListMagic);
  out.text(manifest_path);
  derived_cache::put_status(out, manifest_status);
  out.u64(slices.size());
  for (const RecordedSlice& s : slices) {
    out.text(s.path);
    out.text(s.fingerprint);
  }
  return derived_cache::seal(std::move(out));
}

// ---- walk state -------------------------------------------------------------------------------

// A path whose status the walk's outcome depends on; `status` is empty when nothing was there.
struct WatchedPath {
  std::string rel;
  bool follow = false;  // directories are taken as they are; rule files through their links
  std::optional<os::FileInfo> status;
};

struct WalkState {
  std::optional<os::FileInfo> program;  // the running program: another build may select otherwise
  std::vector<WatchedPath> watched;
  std::vector<std::string> candidates;
};

// The ignore files and Cargo configurations the rule loader reads at the root.
constexpr std::string_view kRootRuleFiles[] = {".gitignore", ".vellixignore", ".vellyxignore", ".cargo/config.toml",
                                               ".cargo/config"};

// Any name the rule loader might read as a package manifest (more is harmless: one stat each).
bool may_be_package_manifest(std::string_view name) {
  return name == "go.mod" || name == "Cargo.toml" || name == "package.json" || name == "pyproject.toml" ||
         (name.starts_with("requirements") && name.ends_with(".txt"));
}

std::optional<os::FileInfo> program_status() { return status_of("/proc/self/exe", true); }

// Every directory below the root except the artifact directory (which every walk leaves out and
// whose own times change with each cache entry), with the rule files, in walk order. Both walks
// the outcome comes from enter no more than these directories and read no other rule files; a
// directory whose status is unchanged has the same entries. Nothing when the root cannot be
// listed.
std::optional<std::vector<WatchedPath>> paths_to_watch(const std::string& root) {
  std::vector<WatchedPath> watched;
  watched.push_back({"", false, std::nullopt});
  for (std::string_view rel : kRootRuleFiles) watched.push_back({std::string(rel), true, std::nullopt});
  os::WalkOptions options;
  options.visit = [&](const os::WalkEntry& e) {
    if (e.depth == 1 && text::ascii_lower(e.name) == ".vellix") return os::WalkAction::Skip;
    if (e.kind == os::FileKind::Dir) {
      watched.push_back({e.rel, false, std::nullopt});
    } else if (may_be_package_manifest(e.name)) {
      watched.push_back({e.rel, true, std::nullopt});
    }
    return os::WalkAction::Continue;
  };
  if (!os::walk(root, options).ok()) return std::nullopt;
  return watched;
}

// The status of `root/rel` as status_of gives it, asked of the entry in its directory held open by
// `chain` where the path is plainly one of directories below the root: one lookup instead of one
// per component of the whole path. A link (which `follow` would resolve), a directory the chain
// cannot reach and any error are asked of the whole path again, so the answers are the same.
std::optional<os::FileInfo> status_through(os::BeneathDirChain* chain, const std::string& root, const WatchedPath& w) {
  const std::string path = w.rel.empty() ? root : root + "/" + w.rel;
  if (chain == nullptr || w.rel.empty()) return status_of(path, w.follow);
  const std::size_t slash = w.rel.rfind('/');
  const std::string_view rel = w.rel;
  const os::BeneathDir* dir = chain->reach(slash == std::string::npos ? std::string_view() : rel.substr(0, slash));
  if (dir == nullptr) return status_of(path, w.follow);
  auto info = dir->stat_entry(slash == std::string::npos ? rel : rel.substr(slash + 1));
  if (!info || (w.follow && info->kind == os::FileKind::Symlink)) return status_of(path, w.follow);
  return *info;
}

std::vector<std::optional<os::FileInfo>> statuses_of(const std::string& root, const std::vector<WatchedPath>& paths,
                                                     std::size_t most_workers = kRecordedStatWorkers) {
  std::vector<std::optional<os::FileInfo>> out(paths.size());
  const std::size_t workers = std::min(most_workers, os::pool_size(0, paths.size()));
  const std::size_t block = std::clamp<std::size_t>(paths.size() / (workers * 8 + 1), 1, 256);
  const std::size_t blocks = (paths.size() + block - 1) / block;
  auto opened = os::BeneathDir::open_root(root);
  const std::optional<os::BeneathDir> top =
      opened ? std::optional<os::BeneathDir>(std::move(opened).value()) : std::nullopt;
  os::parallel_for(blocks, workers, [&](std::size_t b) {
    std::optional<os::BeneathDirChain> chain;
    if (top) chain.emplace(*top);
    for (std::size_t i = b * block; i < std::min(paths.size(), (b + 1) * block); ++i)
      out[i] = status_through(chain ? &*chain : nullptr, root, paths[i]);
  });
  return out;
}

// Without `with_candidates`, the candidate list is checked but not kept.
std::optional<WalkState> parse_walk_state(std::string_view bytes, bool with_candidates = true) {
  if (bytes.size() < kWalkStateMagic.size() + 4 || bytes.substr(0, kWalkStateMagic.size()) != kWalkStateMagic)
    return std::nullopt;
  const std::string_view sealed = bytes.substr(0, bytes.size() - 4);
  if (fulltext::codec::load_u32(bytes.data() + sealed.size()) != libdeflate_crc32(0, sealed.data(), sealed.size()))
    return std::nullopt;
  const std::optional<std::string_view> body = sealed.substr(kWalkStateMagic.size());
  if (!body) return std::nullopt;
  fulltext::codec::ByteReader in(*body);
  WalkState state;
  state.program = derived_cache::get_status(in);
  const std::uint64_t watched = in.u64();
  if (in.failed() || watched > in.remaining()) return std::nullopt;
  state.watched.reserve(watched);
  for (std::uint64_t i = 0; i < watched && !in.failed(); ++i) {
    WatchedPath w;
    w.rel = std::string(in.text());
    const std::uint8_t flags = in.u8();
    w.follow = (flags & 1) != 0;
    if ((flags & 2) != 0) w.status = derived_cache::get_status(in);
    state.watched.push_back(std::move(w));
  }
  const std::uint64_t candidates = in.u64();
  if (in.failed() || candidates > in.remaining()) return std::nullopt;
  if (with_candidates) state.candidates.reserve(candidates);
  for (std::uint64_t i = 0; i < candidates && !in.failed(); ++i) {
    const std::string_view c = in.text();
    if (with_candidates) state.candidates.emplace_back(c);
  }
  if (in.failed() || !in.at_end()) return std::nullopt;
  return state;
}

std::string render_walk_state(const WalkState& state) {
  fulltext::codec::ByteWriter out;
  out.bytes(kWalkStateMagic);
  derived_cache::put_status(out, *state.program);
  out.u64(state.watched.size());
  for (const WatchedPath& w : state.watched) {
    out.text(w.rel);
    out.u8(static_cast<std::uint8_t>((w.follow ? 1 : 0) | (w.status ? 2 : 0)));
    if (w.status) derived_cache::put_status(out, *w.status);
  }
  out.u64(state.candidates.size());
  for (const std::string& c : state.candidates) out.text(c);
  std::string bytes = out.take();
  const std::uint32_t crc = libdeflate_crc32(0, bytes.data(), bytes.size());
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((crc >> (8 * i)) & 0xff));
  return bytes;
}

// The digest of a sealed walk entry: its length and the CRC-32 it is sealed with.
RecordedWalkDigest digest_of(std::string_view sealed_entry) {
  return {sealed_entry.size(), fulltext::codec::load_u32(sealed_entry.data() + sealed_entry.size() - 4)};
}

// The recorded walk, when the program and every watched path still have their recorded status,
// with the digest of the entry it came from.
std::optional<WalkState> valid_walk_state(const std::string& root, bool with_candidates = true,
                                          RecordedWalkDigest* digest = nullptr) {
  const auto mapped = derived_cache::open_entry(root, derived_cache::kWalkStateName, kMaxRecordedBytes);
  if (!mapped) return std::nullopt;
  std::optional<WalkState> state = parse_walk_state(mapped->bytes(), with_candidates);
  if (!state || !mapped->intact() || state->watched.empty() || state->watched.front().rel != "") return std::nullopt;
  if (program_status() != state->program) return std::nullopt;
  if (digest != nullptr) *digest = digest_of(mapped->bytes());
  if (!mapped->intact()) return std::nullopt;
  const std::vector<std::optional<os::FileInfo>> now = statuses_of(root, state->watched, kWalkCheckWorkers);
  for (std::size_t i = 0; i < now.size(); ++i)
    if (now[i] != state->watched[i].status) return std::nullopt;
  return state;
}

// The rule loader, its warnings passed on to standard error as they come; `warned` tells whether
// there were any.
workspace_ignore::WorkspaceIgnore load_ignore_rules(const std::string& root, bool& warned) {
  std::mutex lock;
  warned = false;
  return workspace_ignore::WorkspaceIgnore::load(root, [&](std::string_view line) {
    const std::lock_guard<std::mutex> hold(lock);
    warned = true;
    warnings::emit(warnings::standard_error(), line);
  });
}

std::vector<std::string> walk_for_candidates(const std::string& root, const workspace_ignore::WorkspaceIgnore& ignore) {
  std::vector<std::string> candidates;
  os::FileWalkOptions walk;
  walk.ignored = [&](std::string_view rel, bool is_dir) { return ignore.is_ignored(rel, is_dir); };
  walk.keep = [&](const os::WalkedFile& file) {
    if (is_source_path(file.rel) && analyze::is_rebuild_input_path(file.rel)) candidates.push_back(file.rel);
    return false;  // the listing itself is not needed
  };
  os::walk_files(root, walk);
  return candidates;
}

}  // namespace

std::optional<std::vector<RecordedSlice>> recorded_slices(const std::string& root) {
  const std::string path =
      artifact_paths::resolve_artifact_path(root, artifact_paths::ArtifactFile::IncrementalManifest);
  const std::optional<os::FileInfo> before = status_of(path, true);
  if (!before || before->kind != os::FileKind::File) return std::nullopt;
  if (const auto mapped = derived_cache::open_entry(root, derived_cache::kManifestSlicesName, kMaxRecordedBytes)) {
    auto slices = parse_slice_list(mapped->bytes(), path, *before);
    if (slices && mapped->intact()) return slices;
  }

  const std::optional<incremental_manifest::IncrementalManifest> manifest = incremental_manifest::load_manifest(root);
  if (!manifest) return std::nullopt;
  std::vector<RecordedSlice> slices;
  slices.reserve(manifest->slices.size());
  for (const incremental_manifest::IncrementalSlice& s : manifest->slices) slices.push_back({s.path, s.fingerprint});
  // Recorded only when the file read is the one whose status the entry carries.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  if (status_of(path, true) == before && settled(*before, now))
    derived_cache::write_entry(root, derived_cache::kManifestSlicesName, render_slice_list(path, *before, slices));
  return slices;
}

std::vector<std::string> unindexed_candidates(const std::string& root) { return unindexed_candidates(root, nullptr); }

std::vector<std::string> unindexed_candidates(const std::string& root, std::optional<RecordedWalkDigest>* recorded) {
  if (recorded != nullptr) recorded->reset();
  RecordedWalkDigest digest;
  if (std::optional<WalkState> state = valid_walk_state(root, true, &digest)) {
    if (recorded != nullptr) *recorded = digest;
    return std::move(state->candidates);
  }

  WalkState state;
  state.program = program_status();
  std::optional<std::vector<WatchedPath>> watched = paths_to_watch(root);
  if (watched) {
    const std::vector<std::optional<os::FileInfo>> statuses = statuses_of(root, *watched);
    for (std::size_t i = 0; i < statuses.size(); ++i) (*watched)[i].status = statuses[i];
  }
  bool warned = false;
  const workspace_ignore::WorkspaceIgnore ignore = load_ignore_rules(root, warned);
  state.candidates = walk_for_candidates(root, ignore);
  if (!watched || warned || !state.program) return std::move(state.candidates);

  // Recorded only when nothing watched changed while the walks ran and nothing is too recent.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const std::vector<std::optional<os::FileInfo>> after = statuses_of(root, *watched);
  for (std::size_t i = 0; i < after.size(); ++i) {
    const std::optional<os::FileInfo>& was = (*watched)[i].status;
    if (after[i] != was || (was && !settled(*was, now))) return std::move(state.candidates);
  }
  state.watched = std::move(*watched);
  const std::string bytes = render_walk_state(state);
  derived_cache::write_entry(root, derived_cache::kWalkStateName, bytes);
  if (recorded != nullptr) *recorded = digest_of(bytes);
  return std::move(state.candidates);
}

std::optional<RecordedWalkDigest> valid_recorded_walk(const std::string& root) {
  RecordedWalkDigest digest;
  if (!valid_walk_state(root, false, &digest)) return std::nullopt;
  return digest;
}

void report_ignore_warnings(const std::string& root) {
  const std::string manifest =
      artifact_paths::resolve_artifact_path(root, artifact_paths::ArtifactFile::IncrementalManifest);
  if (!os::is_regular_file(manifest, true)) return;
  // A recorded walk that still holds was made by a rule load that warned of nothing.
  if (valid_walk_state(root, false)) return;
  bool warned = false;
  (void)load_ignore_rules(root, warned);
}

}  // namespace vellix::staleness
