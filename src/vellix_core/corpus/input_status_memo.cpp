#include "vellix_core/corpus/input_status_memo.hpp"

#include <algorithm>

#include "fulltext/codec.hpp"
#include "vellix_core/store/derived_cache.hpp"

namespace vellix::doc_tree {

namespace {

constexpr std::string_view kInputStatusMemoMagic = "VXDTINS1";
constexpr uint64_t kMaxInputStatusMemoBytes = uint64_t{256} << 20;
// A path's length, a status (53 bytes) and three hashes.
constexpr uint64_t kMinEntryBytes = 1 + 53 + 24;

}  // namespace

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
