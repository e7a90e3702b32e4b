#include "vellix_core/corpus/input_status_memo.hpp"

#include <algorithm>

#include "base/os/beneath.hpp"
#include "base/os/path.hpp"
#include "base/os/work_pool.hpp"
#include "fulltext/codec.hpp"
#include "vellix_core/store/derived_cache.hpp"

namespace vellix::doc_tree {

namespace {

constexpr std::string_view kInputStatusMemoMagic = "VXDTINS1";
constexpr uint64_t kMaxInputStatusMemoBytes = uint64_t{256} << 20;
// A path's length, a status (53 bytes) and three hashes.
constexpr uint64_t kMinEntryBytes = 1 + 53 + 24;

// The status of an input when it is a regular file beneath the root (not followed).
std::optional<std::pair<std::string, os::FileInfo>> input_file(const std::string& base, std::string_view rel) {
  auto path = os::confine(base, rel);
  if (!path) return std::nullopt;
  auto st = os::stat(*path, false);
  if (!st || st->kind != os::FileKind::File) return std::nullopt;
  return std::pair<std::string, os::FileInfo>{std::move(*path), *st};
}

// Whether `rel` is a plain relative path: components that are neither empty, "." nor "..".
bool plain_relative_path(std::string_view rel) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos) return false;
  for (size_t start = 0;;) {
    const size_t slash = rel.find('/', start);
    const std::string_view part = rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

// A path the kernel cannot resolve beneath the root by itself goes through input_file.
std::optional<std::pair<std::string, os::FileInfo>> InputFileStatusPass::status(std::string_view rel) {
  std::optional<os::FileInfo> info;
  if (root_ && plain_relative_path(rel)) {
    const std::string_view parent = os::parent_path(rel);
    if (!dir_open_ || parent != dir_rel_) {
      dir_.reset();
      dir_rel_.assign(parent);
      dir_open_ = true;
      if (!parent.empty())
        if (auto opened = root_->open_dir(parent)) dir_.emplace(std::move(opened).value());
    }
    const os::BeneathDir* at = parent.empty() ? root_ : dir_ ? &*dir_ : nullptr;
    if (at)
      if (auto st = at->stat_entry(os::file_name(rel))) info = *st;
  }
  if (!info) return input_file(base_, rel);
  if (info->kind != os::FileKind::File) return std::nullopt;
  return std::pair<std::string, os::FileInfo>{os::join_path(base_, rel), *info};
}

// input_file for every path, in spans of neighbouring paths (the callers' lists are sorted, or
// nearly): each span is one pass that asks the directory it last reached for the entry's status,
// one call per file.
std::vector<std::optional<std::pair<std::string, os::FileInfo>>> input_file_statuses(
    const std::string& base, std::span<const std::string> paths) {
  std::vector<std::optional<std::pair<std::string, os::FileInfo>>> out(paths.size());
  auto root = os::BeneathDir::open_root(base);
  constexpr size_t kSpan = 256;
  os::parallel_for((paths.size() + kSpan - 1) / kSpan, 0, [&](size_t k) {
    InputFileStatusPass pass(base, root ? &root.value() : nullptr);
    for (size_t i = k * kSpan; i < std::min(paths.size(), (k + 1) * kSpan); ++i) out[i] = pass.status(paths[i]);
  });
  return out;
}

bool settled_before(const os::FileInfo& info, time::Timestamp read_start, int64_t settle_nanos) {
  const time::Timestamp limit = time::add_nanos(read_start, -settle_nanos);
  const time::Timestamp modified{info.mtime_seconds, info.mtime_nanos};
  const time::Timestamp changed{info.ctime_seconds, info.ctime_nanos};
  return std::max(modified, changed) < limit;
}

std::optional<InputStatusMemo> read_input_status_memo(const std::string& root) {
  auto mapped = derived_cache::open_entry(root, kInputStatusMemoFileName, kMaxInputStatusMemoBytes);
  if (!mapped) return std::nullopt;
  auto body = derived_cache::unseal(mapped->bytes(), kInputStatusMemoMagic);
  if (!body) return std::nullopt;
  fulltext::codec::ByteReader in(*body);
  const uint64_t count = in.varint();
  if (in.failed() || count > in.remaining() / kMinEntryBytes) return std::nullopt;
  InputStatusMemo memo;
  memo.by_path.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count && !in.failed(); ++i) {
    std::string path(in.text());
    InputStatusEntry entry;
    entry.info = derived_cache::get_status(in);
    entry.own = in.u64();
    entry.before = in.u64();
    entry.after = in.u64();
    if (!memo.by_path.emplace(std::move(path), entry).second) return std::nullopt;
  }
  if (in.failed() || !in.at_end()) return std::nullopt;
  return memo;
}

void write_input_status_memo(const std::string& root, const InputStatusMemo& memo) {
  // In path order, so that the same memo always gives the same bytes.
  std::vector<const std::pair<const std::string, InputStatusEntry>*> entries;
  entries.reserve(memo.by_path.size());
  for (const auto& e : memo.by_path) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  fulltext::codec::ByteWriter out;
  out.bytes(kInputStatusMemoMagic);
  out.varint(entries.size());
  for (const auto* e : entries) {
    out.text(e->first);
    derived_cache::put_status(out, e->second.info);
    out.u64(e->second.own);
    out.u64(e->second.before);
    out.u64(e->second.after);
  }
  derived_cache::write_entry(root, kInputStatusMemoFileName, derived_cache::seal(std::move(out)));
}

}  // namespace vellix::doc_tree
