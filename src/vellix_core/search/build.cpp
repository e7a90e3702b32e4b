// search (build): the index schema and document, the build of `search.vx` and its packing.
#include "vellix_core/search/build.hpp"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <forward_list>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/os/fs.hpp"
#include "base/os/ordered_work.hpp"
#include "base/os/path.hpp"
#include "base/os/thread.hpp"
#include "base/os/work_pool.hpp"
#include "base/text.hpp"
#include "fulltext/directory.hpp"
#include "fulltext/segment.hpp"
#include "fulltext/tokenizer.hpp"
#include "fulltext/writer.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/artifacts/vxb_reuse.hpp"
#include "vellix_core/search/build_memo.hpp"
#include "vellix_core/search/build_pieces.hpp"
#include "vellix_core/search/index_cache.hpp"

namespace vellix::search {

namespace {

constexpr std::string_view kStagingPrefix = ".search-build-";
// DocTree nodes or entities the pool makes into index documents ahead of the one handed to the
// writer. An analysed document keeps a term entry per distinct term and field, about 18 KB on
// average over rust-src: 4096 per block held some 110 MB more than this, for no speed gained, and
// two blocks ahead held some 50 MB more.
constexpr std::size_t kRecordBlockItems = 1024;
// Items prepared at once when only their records' digests are wanted (most are known from the
// record memo and take a lookup), and items per task among them.
constexpr std::size_t kDigestStretchItems = 16384;
constexpr std::size_t kDigestBlockItems = 64;

// Removes the staging directory when the build leaves, however it leaves; a failed removal is
// ignored (a killed build may leave one behind as well).
class StagingGuard {
 public:
  explicit StagingGuard(std::string path) : path_(std::move(path)) {}
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;
  ~StagingGuard() { (void)os::remove_tree(path_); }

 private:
  std::string path_;
};

class StepClock {
 public:
  explicit StepClock(SearchBuildTimings* out) : out_(out), start_(std::chrono::steady_clock::now()) {}
  // Adds the time since the last lap to `slot` (when timings are wanted).
  void lap(double SearchBuildTimings::*slot) {
    const auto now = std::chrono::steady_clock::now();
    if (out_) out_->*slot += std::chrono::duration<double>(now - start_).count();
    start_ = now;
  }

 private:
  SearchBuildTimings* out_;
  std::chrono::steady_clock::time_point start_;
};

// Runs a task on a thread of its own until wait(), which passes on what the task threw; with no
// thread to spare, the task runs inside wait().
class SideTask {
 public:
  explicit SideTask(std::function<void()> task) : task_(std::move(task)) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread: wait() runs the task.
    }
  }
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;
  ~SideTask() {
    if (thread_.joinable()) thread_.join();
  }
  void wait() {
    if (thread_.joinable()) {
      thread_.join();
    } else if (task_) {
      run();
    }
    task_ = nullptr;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  void run() {
    try {
      task_();
    } catch (...) {
      failure_ = std::current_exception();
    }
  }
  std::function<void()> task_;
  std::exception_ptr failure_;
  std::thread thread_;
};

std::string valid_text(std::string s) { return text::is_valid_utf8(s) ? std::move(s) : text::from_utf8_lossy(s); }

void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads little-endian integers and byte runs from the front of a payload, refusing to run past it.
// With a source, integers and copied runs are read from the file rather than the mapping.
class PayloadReader {
 public:
  PayloadReader(std::string_view bytes, const fulltext::MappedSource* source) : rest_(bytes), source_(source) {}
  bool uint(int width, std::uint64_t& out) {
    std::string_view head;
    if (!copy(static_cast<std::size_t>(width), head)) return false;
    out = 0;
    for (int i = 0; i < width; ++i) out |= std::uint64_t{static_cast<unsigned char>(head[i])} << (8 * i);
    return true;
  }
  // A view of the next n bytes, not read.
  bool bytes(std::uint64_t n, std::string_view& out) {
    if (n > rest_.size()) return false;
    out = rest_.substr(0, static_cast<std::size_t>(n));
    rest_.remove_prefix(static_cast<std::size_t>(n));
    return true;
  }
  bool text(std::uint64_t n, std::string& out) {
    std::string_view run;
    if (!copy(n, run)) return false;
    out.assign(run);
    return true;
  }

 private:
  bool copy(std::uint64_t n, std::string_view& out) {
    if (!bytes(n, out)) return false;
    if (source_ == nullptr) return true;
    if (!source_->read(out, buffer_) || buffer_.size() != out.size()) return false;
    out = buffer_;
    return true;
  }
  std::string_view rest_;
  const fulltext::MappedSource* source_;
  std::string buffer_;
};

// One file to pack: its name relative to the staging root and its path.
using StagedFile = std::pair<std::string, std::string>;

// Appends one entry per regular file below `dir` (a directory under `root`) to `out`, recursively;
// symbolic links and other entries are skipped unopened, names ending ".lock" too.
Status<os::Error> list_staged_files(const std::string& root, const std::string& dir, std::vector<StagedFile>& out) {
  auto entries = os::list_dir(dir);
  if (!entries) return Err(std::move(entries).error());
  for (const os::DirEntry& e : entries.value()) {
    std::string path = os::join_path(dir, e.name);
    if (e.kind == os::FileKind::Dir) {
      if (auto sub = list_staged_files(root, path, out); !sub) return sub;
      continue;
    }
    if (e.kind != os::FileKind::File) continue;  // links, FIFOs, sockets, devices: never opened
    std::string rel;
    if (!os::relative_to(path, root, rel)) rel = path;
    std::string name = text::from_utf8_lossy(rel);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.ends_with(".lock")) continue;
    out.emplace_back(std::move(name), std::move(path));
  }
  return ok_unit();
}

// The refusal of a payload whose length fields cannot hold `count` files or a name of `name_len`
// bytes; none when they can.
std::optional<os::Error> payload_limit_error(std::size_t count, std::size_t name_len) {
  if (count > std::numeric_limits<std::uint32_t>::max())
    return os::refusal(os::Error::Kind::InvalidInput, "too many index files: " + std::to_string(count));
  if (name_len > std::numeric_limits<std::uint16_t>::max())
    return os::refusal(os::Error::Kind::InvalidInput,
                       "index file name is " + std::to_string(name_len) + " bytes, above the 65535 byte limit");
  return std::nullopt;
}

void put_entry_head(std::string& out, std::string_view name, std::uint64_t content_len) {
  out += entry_head(name, content_len);
}

// The staging files to pack, sorted by name, with their sizes and the payload's length. A file
// adopted into the staging directory has no path: it is read from there.
struct PackPlan {
  std::vector<StagedFile> files;
  std::vector<std::uint64_t> sizes;
  std::uint64_t payload_bytes = 4;
  const StagingDirectory* staging = nullptr;
  bool adopted(std::size_t file) const { return files[file].second.empty(); }
};

Result<PackPlan, os::Error> plan_pack(const std::string& staging_dir, const StagingDirectory* staging = nullptr) {
  PackPlan plan;
  plan.staging = staging;
  if (auto listed = list_staged_files(staging_dir, staging_dir, plan.files); !listed)
    return Err(std::move(listed).error());
  std::map<std::string, std::uint64_t, std::less<>> adopted;
  if (staging != nullptr) {
    for (auto& [name, size] : staging->adopted()) {
      plan.files.emplace_back(name, std::string());
      adopted.emplace(std::move(name), size);
    }
  }
  std::sort(plan.files.begin(), plan.files.end(),
            [](const StagedFile& a, const StagedFile& b) { return a.first < b.first; });
  for (const auto& [name, path] : plan.files) {
    if (auto refused = payload_limit_error(plan.files.size(), name.size())) return Err(std::move(*refused));
    std::uint64_t size = 0;
    if (path.empty()) {
      size = adopted.find(name)->second;
    } else {
      auto info = os::stat(path);
      if (!info) return Err(std::move(info).error());
      size = info->size;
    }
    plan.sizes.push_back(size);
    plan.payload_bytes += 2 + name.size() + 8 + size;
  }
  return plan;
}

// Hands the payload of `plan` to `sink` in order, each file read a chunk at a time.
Status<os::Error> emit_pack(const PackPlan& plan, const os::ByteSink& sink) {
  std::string head;
  put_le(head, plan.files.size(), 4);
  std::vector<char> buffer(1 << 20);
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    put_entry_head(head, plan.files[i].first, plan.sizes[i]);
    if (auto st = sink(head); !st) return st;
    head.clear();
    Status<os::Error> passed = ok_unit();
    auto read = os::read_file_chunked(plan.files[i].second, buffer,
                                      [&](std::string_view piece) {
                                        if (passed) passed = sink(piece);
                                      },
                                      {.follow_symlinks = false, .max_bytes = plan.sizes[i]});
    if (!read) return Err(std::move(read).error());
    if (!passed) return passed;
    if (*read != plan.sizes[i])
      return Err(os::invalid_data("index file " + plan.files[i].first + " changed size while it was packed"));
  }
  if (!head.empty()) return sink(head);  // no file: the count alone
  return ok_unit();
}

// The payload of a plan as the container stores it: the file count is a piece, then the pieces of
// each file's entry (build_pieces.hpp).
// Threads that compress segments' pieces while later documents are indexed. The indexing leaves
// a processor or so free at times; with one thread the pieces of the segments written last were
// still queued when the indexing ended, and came to the container write one after another. A
// small machine keeps the one: there the indexing needs every processor it has.
std::size_t early_piece_threads() { return std::clamp<std::size_t>(os::usable_processors() / 2, 1, 3); }
constexpr std::size_t kCountPiece = std::numeric_limits<std::size_t>::max();
struct PackPiece {
  std::size_t file = kCountPiece;
  std::uint64_t offset = 0;  // in the file's entry, head included
  std::uint64_t length = 4;
};

std::vector<PackPiece> pack_layout(const PackPlan& plan) {
  std::vector<PackPiece> layout{PackPiece{}};
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    const std::uint64_t entry = 2 + plan.files[i].first.size() + 8 + plan.sizes[i];
    for (const auto& [at, length] : entry_cuts(entry)) layout.push_back(PackPiece{i, at, length});
  }
  return layout;
}

Status<os::Error> fill_pack_piece(const PackPlan& plan, const PackPiece& piece, std::string& out) {
  if (piece.file == kCountPiece) {
    put_le(out, plan.files.size(), 4);
    return ok_unit();
  }
  const auto& [name, path] = plan.files[piece.file];
  const std::uint64_t size = plan.sizes[piece.file];
  std::string head;
  put_entry_head(head, name, size);
  const std::uint64_t end = piece.offset + piece.length;
  if (piece.offset < head.size())
    out.append(head, piece.offset, std::min<std::uint64_t>(end, head.size()) - piece.offset);
  if (end <= head.size()) return ok_unit();
  // The content's stretch [from, to) of this piece.
  const std::uint64_t from = std::max<std::uint64_t>(piece.offset, head.size()) - head.size();
  const std::uint64_t to = end - head.size();
  out.reserve(piece.length);
  if (plan.adopted(piece.file)) {
    if (!plan.staging->read_adopted(name, from, to - from, out))
      return Err(os::invalid_data("index file " + name + " could not be read where it was adopted from"));
    return ok_unit();
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  std::uint64_t at = 0;
  auto read = os::read_file_chunked(path, buffer,
                                    [&](std::string_view chunk) {
                                      const std::uint64_t lo = std::max(at, from);
                                      const std::uint64_t hi = std::min(at + chunk.size(), to);
                                      if (lo < hi) out.append(chunk.substr(lo - at, hi - lo));
                                      at += chunk.size();
                                    },
                                    {.follow_symlinks = false, .max_bytes = size});
  if (!read) return Err(std::move(read).error());
  if (*read != size) return Err(os::invalid_data("index file " + name + " changed size while it was packed"));
  return ok_unit();
}

constexpr std::uint64_t kNoOrdinal = std::numeric_limits<std::uint64_t>::max();
// A memo holds a few hundred segments; anything much larger is not one.
constexpr std::size_t kMaxMemoBytes = std::size_t{16} << 20;

std::string hex_of_view(std::string_view bytes) {
  return hash::to_hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
std::string hex_of(const std::array<char, 32>& bytes) { return hex_of_view({bytes.data(), bytes.size()}); }

std::optional<SegmentMemo> read_memo(const std::string& path) {
  auto bytes = os::read_file(path, kMaxMemoBytes, {.follow_symlinks = false});
  if (!bytes) return std::nullopt;
  return decode_segment_memo(*bytes, kWriterThreads, kWriterMemoryBudget);
}

// The record memo lives beside the segment memo.
std::string record_memo_path(const std::string& segment_memo) {
  const std::string_view parent = os::parent_path(segment_memo);
  return parent.empty() ? std::string(kRecordMemoName) : os::join_path(parent, kRecordMemoName);
}

// A record memo holds an entry of some 100 bytes per node or entity; far more than any workspace
// gives is not one.
constexpr std::size_t kMaxRecordMemoBytes = std::size_t{1} << 30;

// The record memo at `path`; nothing when it is missing or does not check.
std::optional<RecordMemo> read_record_memo(const std::string& path) {
  auto bytes = os::read_file(path, kMaxRecordMemoBytes, {.follow_symlinks = false});
  if (!bytes) return std::nullopt;
  return RecordMemo::decode(std::move(bytes).value());
}

// The memo of the artifact just written: its segments per worker, each with the digest of its
// documents. Written atomically; a failure leaves no memo, or the previous one.
void write_memo(const std::string& path, const std::string& artifact_path,
                const std::vector<std::vector<std::pair<std::string, std::uint32_t>>>& segments,
                const std::vector<hash::Sha256Digest>& digests, std::vector<vxb::StoredPiece> pieces,
                std::vector<hash::Sha256Digest> piece_digests) {
  const std::optional<index_cache::ArtifactStamp> stamp = index_cache::stamp_artifact(artifact_path);
  if (!stamp) return;
  SegmentMemo memo;
  memo.artifact_checksum = hex_of(stamp->checksum);
  memo.pieces = std::move(pieces);
  if (piece_digests.size() == memo.pieces.size()) memo.piece_digests = std::move(piece_digests);
  for (std::size_t w = 0; w < segments.size(); ++w) {
    std::uint64_t next = 0;  // of the worker's documents
    for (const auto& [name, documents] : segments[w]) {
      SegmentDigest digest;
      for (std::uint32_t i = 0; i < documents; ++i, ++next) {
        const std::uint64_t ordinal = w + kWriterThreads * next;
        if (ordinal >= digests.size()) return;  // cannot be: every ordinal has its digest
        digest.add(ordinal, digests[ordinal]);
      }
      memo.segments.push_back(MemoSegment{static_cast<std::uint32_t>(w), name, documents, digest.finish()});
    }
  }
  const std::string bytes = encode_segment_memo(memo, kWriterThreads, kWriterMemoryBudget);
  // Sealed by its checksum like the record memo, and not flushed to the disk either.
  if (!bytes.empty()) (void)os::write_atomic(path, bytes, {.durable = false});
}

// The piece digests of the artifact a memo is about, in the form the container writer takes them;
// nothing when the memo does not know them.
std::optional<vxb::PieceDigests> memo_piece_digests(const SegmentMemo& memo) {
  if (memo.piece_digests.empty() || memo.piece_digests.size() != memo.pieces.size() ||
      memo.artifact_checksum.size() != 64)
    return std::nullopt;
  vxb::PieceDigests out;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < out.checksum.size(); ++i) {
    const int hi = nibble(memo.artifact_checksum[2 * i]);
    const int lo = nibble(memo.artifact_checksum[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.checksum[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < memo.pieces.size(); ++i) {
    out.pieces.push_back({at, at + memo.pieces[i].stored, memo.pieces[i].decoded, memo.piece_digests[i]});
    at += memo.pieces[i].stored;
  }
  return out;
}

// The previous artifact's payload, checked against the memo, with its packed files by name.
struct PreviousSegments {
  std::optional<index_cache::CachedPayload> cached;     // the payload as the index cache holds it, or
  std::shared_ptr<const vxb::CheckedRawPieces> pieces;  // the artifact checked a piece at a time, or
  std::optional<os::MappedFile> file;                   // the artifact and
  vxb::Payload payload;                                 // its payload, inflated
  std::map<std::string, std::string_view, std::less<>> files;
  // With `pieces`, in place of `files`: where each packed file's content lies in the payload.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>, std::less<>> extents;
};

// How many decoded bytes of each piece stay in hand when the previous artifact is checked a piece
// at a time: the packed files' heads start pieces, so their walk reads no piece again.
constexpr std::size_t kPieceHeadBytes = 4096;

// The packed files' extents of a payload checked a piece at a time, by the rules and with the
// errors of unpack_index_files; false where that gives an error, or where an entry does not start
// a piece, as every entry the build packs does: the pieces are then not cut as they were said to
// be, and a place in the payload worked out from their lengths would not be the place meant.
bool index_extents(const vxb::CheckedRawPieces& payload,
                   std::map<std::string, std::pair<std::uint64_t, std::uint64_t>, std::less<>>& out) {
  std::uint64_t at = 0;
  std::string run;
  const auto uint = [&](int width, std::uint64_t& value) {
    if (!payload.read(at, static_cast<std::uint64_t>(width), run)) return false;
    value = 0;
    for (int i = 0; i < width; ++i) value |= std::uint64_t{static_cast<unsigned char>(run[i])} << (8 * i);
    at += static_cast<std::uint64_t>(width);
    return true;
  };
  std::uint64_t count = 0;
  if (!uint(4, count)) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t name_len = 0;
    std::uint64_t content_len = 0;
    if (!payload.starts_piece(at) || !uint(2, name_len) || !payload.read(at, name_len, run) ||
        !text::is_valid_utf8(run))
      return false;
    std::string name = run;
    at += name_len;
    if (!uint(8, content_len) || content_len > payload.size() - at) return false;
    out.emplace(std::move(name), std::pair{at, content_len});
    at += content_len;
  }
  return true;
}

// The payload comes from the snapshot's index cache when that was made from this very file, and
// is read, verified and inflated otherwise; nothing when the file is not the one the memo names.
std::optional<PreviousSegments> unpack_previous(const std::string& path, const SegmentMemo& memo) {
  const std::optional<index_cache::ArtifactStamp> stamp = index_cache::stamp_artifact(path);
  if (!stamp || hex_of(stamp->checksum) != memo.artifact_checksum) return std::nullopt;
  std::optional<PreviousSegments> out(std::in_place);
  std::string_view bytes;
  if (const std::optional<std::string> cache = index_cache::cache_path_for(path, false))
    out->cached = index_cache::open_cached(*cache, *stamp);
  // Without a cache, the artifact is checked a piece at a time where the memo knows its pieces, so
  // that its payload is not held beside the first pass: each segment taken is read again then.
  if (!out->cached && !memo.pieces.empty()) {
    std::optional<vxb::CheckedRawPieces> checked = vxb::CheckedRawPieces::open(
        path, vxb::ArtifactKind::Search, kSearchArtifactSchemaVersion, memo.pieces, kPieceHeadBytes);
    if (checked && hex_of_view(checked->checksum()) == memo.artifact_checksum &&
        index_extents(*checked, out->extents)) {
      out->pieces = std::make_shared<const vxb::CheckedRawPieces>(std::move(*checked));
      return out;
    }
    out->extents.clear();
  }
  if (out->cached) {
    bytes = out->cached->bytes;
  } else {
    const std::uint64_t limit = vxb::max_decoded_bytes(vxb::ArtifactKind::Search);
    auto mapped = os::MappedFile::open(path, limit + 51);
    if (!mapped) return std::nullopt;
    const std::string_view container = mapped->bytes();
    if (container.size() < 32 || hex_of_view(container.substr(container.size() - 32)) != memo.artifact_checksum)
      return std::nullopt;
    // Inflated a piece per thread where the memo knows the pieces, else in one stream.
    std::optional<vxb::Payload> payload;
    if (!memo.pieces.empty())
      payload = vxb::unpack_raw_view_in_pieces(container, vxb::ArtifactKind::Search, kSearchArtifactSchemaVersion,
                                               memo.pieces);
    if (!payload) {
      auto whole = vxb::unpack_raw_view(container, vxb::ArtifactKind::Search, kSearchArtifactSchemaVersion);
      if (!whole) return std::nullopt;
      payload = std::move(whole).value();
    }
    if (!mapped->intact()) return std::nullopt;
    out->file.emplace(std::move(mapped).value());
    out->payload = std::move(*payload);
    bytes = out->payload.bytes;
  }
  auto entries = unpack_index_files(bytes, out->cached ? out->cached->source.get() : nullptr);
  if (!entries) return std::nullopt;
  for (const PackedEntry& e : *entries) out->files.emplace(e.name, e.content);
  return out;
}

// A segment of the previous artifact that this build would write again, wherever its worker's
// own segment starts at the same document: the worker's documents [start, end) it holds, and its
// bytes.
struct ReusableSegment {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string_view bytes;
  // Where the bytes lie in the payload, when that was checked a piece at a time (`bytes` unset).
  std::pair<std::uint64_t, std::uint64_t> extent{};
  std::string_view name;  // of its file in the previous payload
};

// Per worker, in order, the previous artifact's segments whose documents, ordinals and digests are
// the ones this build deals to the worker at the same places. A worker's last segment counts only
// when the worker gets no document after it, as its end may have been the commit's rather than
// the budget's.
std::vector<std::vector<ReusableSegment>> reusable_segments(const SegmentMemo& memo,
                                                            const std::optional<PreviousSegments>& previous,
                                                            const std::vector<hash::Sha256Digest>& digests) {
  std::vector<std::vector<ReusableSegment>> out(kWriterThreads);
  if (!previous) return out;
  std::vector<std::size_t> last(kWriterThreads, memo.segments.size());  // the worker's last segment
  for (std::size_t k = 0; k < memo.segments.size(); ++k) last[memo.segments[k].worker] = k;
  std::vector<std::uint64_t> next(kWriterThreads, 0);  // where the worker's next segment starts
  for (std::size_t k = 0; k < memo.segments.size(); ++k) {
    const MemoSegment& s = memo.segments[k];
    const std::size_t w = s.worker;
    const std::uint64_t start = next[w];
    const std::uint64_t end = start + s.documents;  // the worker's documents up to the segment's end
    next[w] = end;
    std::string_view bytes;
    std::pair<std::uint64_t, std::uint64_t> extent{};
    if (previous->pieces) {
      const auto found = previous->extents.find(s.name);
      if (found == previous->extents.end()) continue;
      extent = found->second;
    } else {
      const auto found = previous->files.find(s.name);
      if (found == previous->files.end()) continue;
      bytes = found->second;
    }
    if (s.documents == 0) continue;
    const std::uint64_t worker_documents = digests.size() / kWriterThreads + (w < digests.size() % kWriterThreads);
    if (end > worker_documents || (k == last[w] && end != worker_documents)) continue;
    SegmentDigest digest;
    for (std::uint64_t d = start; d < end; ++d) digest.add(w + kWriterThreads * d, digests[w + kWriterThreads * d]);
    if (digest.finish() != s.digest) continue;
    out[w].push_back(ReusableSegment{start, end, bytes, extent, s.name});
  }
  return out;
}

// The previous artifact's pieces by where they start in its payload, each with its decoded length
// and the SHA-256 of what it decodes to, as the memo tells of them.
struct PreviousPieces {
  std::map<std::uint64_t, std::pair<std::uint64_t, hash::Sha256Digest>> by_start;

  // Whether the packed entry of `name` with `content`, starting at `start` of the previous payload,
  // lies there in the pieces this build cuts it into, each decoding to exactly the bytes it does
  // here: then the entry packed again is those pieces as they are stored.
  bool vouch(std::uint64_t start, std::string_view name, std::string_view content) const {
    const std::string head = entry_head(name, content.size());
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> cuts = entry_cuts(head.size() + content.size());
    for (const auto& [at, length] : cuts) {
      const auto found = by_start.find(start + at);
      if (found == by_start.end() || found->second.first != length) return false;
    }
    // The pieces are digested side by side: the taking of segments runs on a thread per writer
    // thread only, fewer than the processors.
    std::atomic<bool> differs{false};
    os::parallel_for(cuts.size(), 0, [&](std::size_t i) {
      const auto& [at, length] = cuts[i];
      hash::Sha256 sha;
      const std::uint64_t end = at + length;
      if (at < head.size())
        sha.update(std::string_view(head).substr(at, std::min<std::uint64_t>(end, head.size()) - at));
      if (end > head.size()) {
        const std::uint64_t from = std::max<std::uint64_t>(at, head.size()) - head.size();
        sha.update(content.substr(from, end - head.size() - from));
      }
      if (sha.finish() != by_start.find(start + at)->second.second) differs.store(true, std::memory_order_relaxed);
    });
    return !differs.load();
  }

  // The same from the pieces of the previous payload that hold the entry, as read whole with what
  // each decodes to and its digest: they must be the pieces this build cuts the entry into, and
  // decode to the bytes the memo tells of.
  bool vouch_read(std::uint64_t start, std::uint64_t entry_bytes,
                  const std::vector<vxb::CheckedRawPieces::DecodedPiece>& read) const {
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> cuts = entry_cuts(entry_bytes);
    if (cuts.size() != read.size()) return false;
    for (std::size_t k = 0; k < cuts.size(); ++k) {
      const auto found = by_start.find(start + cuts[k].first);
      if (found == by_start.end() || found->second.first != cuts[k].second || read[k].decoded != cuts[k].second ||
          read[k].digest != found->second.second)
        return false;
    }
    return true;
  }
};

// Nothing when the memo does not know the digests of the previous pieces.
std::optional<PreviousPieces> previous_pieces(const SegmentMemo& memo) {
  if (memo.piece_digests.empty() || memo.piece_digests.size() != memo.pieces.size()) return std::nullopt;
  PreviousPieces out;
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < memo.pieces.size(); ++i) {
    if (memo.pieces[i].decoded > 0) out.by_start.emplace(at, std::pair{memo.pieces[i].decoded, memo.piece_digests[i]});
    at += memo.pieces[i].decoded;
  }
  return out;
}

// A segment adopted from the previous artifact whose packed entry the previous pieces vouch for:
// its place in its worker's list, and the name, start in the previous payload and content length
// of the entry it came from.
struct VouchedSegment {
  std::size_t place = 0;
  std::string_view name;
  std::uint64_t start = 0;
  std::uint64_t content = 0;
};

// The container pieces of this build's payload that stand in the previous file as they are
// stored: those of each vouched segment that kept its file's name, whose entry is then the
// previous one byte for byte; and of one renamed to a name of the same length, every piece after
// the first, which holds the name: the entry's head is as long, so those pieces are the same bytes
// at the same places.
struct StandingPieces {
  struct Entry {
    std::uint64_t start = 0;  // of the entry, head included, in the previous payload
    std::uint64_t content = 0;
    std::uint64_t renamed_head = 0;  // the head's length when the file was renamed, else 0
  };
  std::map<std::string, Entry, std::less<>> entries;  // by the file's name
  const PreviousPieces* pieces = nullptr;
  struct Found {
    std::uint64_t offset = 0;  // in the previous payload
    hash::Sha256Digest digest{};
  };
  std::optional<Found> find(const PackPlan& plan, const PackPiece& piece) const {
    if (piece.file == kCountPiece) return std::nullopt;
    const auto entry = entries.find(plan.files[piece.file].first);
    if (entry == entries.end() || entry->second.content != plan.sizes[piece.file]) return std::nullopt;
    if (entry->second.renamed_head != 0 && piece.offset < entry->second.renamed_head) return std::nullopt;
    const std::uint64_t offset = entry->second.start + piece.offset;
    const auto at = pieces->by_start.find(offset);
    if (at == pieces->by_start.end() || at->second.first != piece.length) return std::nullopt;
    return Found{offset, at->second.second};
  }
};

// Nothing when no vouched segment kept its name.
std::optional<StandingPieces> standing_pieces(
    const PreviousPieces& pieces, const std::vector<std::vector<VouchedSegment>>& vouched,
    const std::vector<std::vector<std::pair<std::string, std::uint32_t>>>& segments) {
  StandingPieces out;
  out.pieces = &pieces;
  for (std::size_t w = 0; w < vouched.size() && w < segments.size(); ++w) {
    for (const VouchedSegment& v : vouched[w]) {
      if (v.place >= segments[w].size()) continue;
      const std::string& name = segments[w][v.place].first;
      if (name == v.name) {
        out.entries.emplace(name, StandingPieces::Entry{v.start, v.content, 0});
      } else if (name.size() == v.name.size()) {
        out.entries.emplace(name, StandingPieces::Entry{v.start, v.content, entry_head(name, v.content).size()});
      }
    }
  }
  if (out.entries.empty()) return std::nullopt;
  return out;
}

}  // namespace

fulltext::Schema search_schema() {
  using fulltext::Indexing;
  fulltext::Schema s;
  auto text = [&](std::string_view name, Indexing indexing, bool stored = true) {
    s.add_text_field(std::string(name), indexing, stored);
  };
  text("kind", Indexing::Raw);
  text("id", Indexing::Default);
  text("name", Indexing::Default);
  text("identifier_terms", Indexing::Default, false);
  for (std::string_view name : {"signature", "doc", "body", "context", "metadata", "links"})
    text(name, Indexing::Default);
  for (std::string_view name : kMetadataFieldNames) {
    const bool tokenized = name == "doc_references" || name == "doc_code_languages" || name == "link_kinds";
    text(name, tokenized ? Indexing::Default : Indexing::Raw);
  }
  text("file_path", Indexing::Raw);
  s.add_u64_field("line", true).add_u64_field("end_line", true);
  text("page_node_id", Indexing::Raw);
  text("breadcrumb", Indexing::Default);
  // The field list above is fixed and valid, so building it cannot fail.
  return s.build().value();
}

fulltext::Document search_index_document(SearchRecord record) {
  std::vector<std::string_view> texts = {record.id,   record.name,    record.file_path, record.signature, record.doc,
                                         record.body, record.context, record.metadata,  record.links};
  for (const std::string& m : record.metadata_fields) texts.push_back(m);
  for (const std::string& b : record.breadcrumb) texts.push_back(b);
  std::string terms = identifier_terms(texts);

  fulltext::Document d;
  std::uint32_t field = 0;
  // Fields are added in schema order, so each one's handle is the next position.
  auto add = [&](std::string value) { d.add_text(fulltext::Field{field++}, valid_text(std::move(value))); };
  add(std::move(record.kind));
  add(std::move(record.id));
  add(std::move(record.name));
  add(std::move(terms));
  add(std::move(record.signature));
  add(std::move(record.doc));
  add(std::move(record.body));
  add(std::move(record.context));
  add(std::move(record.metadata));
  add(std::move(record.links));
  for (std::string& m : record.metadata_fields) {
    if (m.empty())
      ++field;
    else
      add(std::move(m));
  }
  add(std::move(record.file_path));
  d.add_u64(fulltext::Field{field++}, record.line);
  d.add_u64(fulltext::Field{field++}, record.end_line);
  add(std::move(record.page_node_id));
  add(join_texts(record.breadcrumb, " > "));
  return d;
}

namespace {

// ASCII letters and digits, looked up rather than compared: every byte of every identifier term
// is tested.
constexpr std::array<bool, 256> kAsciiAlphanumeric = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return t;
}();

bool is_ascii_alphanumeric(char c) { return kAsciiAlphanumeric[static_cast<unsigned char>(c)]; }

// The schema position of the first metadata field: after kind, id, name, identifier_terms,
// signature, doc, body, context, metadata and links.
constexpr std::size_t kFirstMetadataField = 10;

// A thread's identifier-term tokens are kept for the next record up to this many; a record with
// more leaves a list behind that would stay held for nothing.
constexpr std::size_t kKeptTokens = std::size_t{1} << 16;

}  // namespace

fulltext::AnalysedDocument analyse_search_record(const fulltext::Schema& schema, const SearchRecord& record) {
  // A text that is not valid UTF-8 is analysed and stored in its repaired form; the repairs live
  // until the analysis is finished, as the analyser only views its stored texts.
  std::forward_list<std::string> repaired;
  const auto valid = [&](const std::string& s) -> std::string_view {
    if (text::is_valid_utf8(s)) return s;
    return repaired.emplace_front(text::from_utf8_lossy(s));
  };
  const std::string breadcrumb = join_texts(record.breadcrumb, " > ");
  // The identifier terms come from the texts below, scanned first; the scan keeps the identifier
  // runs of the default-indexed ones, whose tokens are then found once per distinct run rather
  // than once per occurrence. The breadcrumb's runs are those of its titles, as " > " holds no
  // identifier byte.
  thread_local IdentifierScan scan;
  thread_local fulltext::segment::RunTerms run_terms;
  std::size_t bytes = record.file_path.size() + breadcrumb.size();
  for (const std::string* t : {&record.id, &record.name, &record.signature, &record.doc, &record.body, &record.context,
                               &record.metadata, &record.links})
    bytes += t->size();
  for (const std::string& m : record.metadata_fields) bytes += m.size();
  scan.begin(bytes);
  run_terms.reset();
  constexpr std::size_t kLeading = 2;  // id and name
  constexpr std::size_t kMiddle = 6;   // signature, doc, body, context, metadata, links
  std::array<std::optional<std::size_t>, kLeading> leading;
  std::array<std::optional<std::size_t>, kMiddle> middle;
  std::array<std::optional<std::size_t>, kMetadataFieldCount> metadata;
  leading[0] = scan.scan(record.id, true);
  leading[1] = scan.scan(record.name, true);
  (void)scan.scan(record.file_path, false);
  {
    std::size_t k = 0;
    for (const std::string* t :
         {&record.signature, &record.doc, &record.body, &record.context, &record.metadata, &record.links})
      middle[k++] = scan.scan(*t, true);
  }
  for (std::size_t i = 0; i < kMetadataFieldCount; ++i)
    metadata[i] = scan.scan(record.metadata_fields[i],
                            schema.fields()[kFirstMetadataField + i].indexing == fulltext::Indexing::Default);
  const std::optional<std::size_t> crumbs = scan.scan(breadcrumb, true);

  fulltext::segment::Analyser a(schema);
  std::uint32_t field = 0;
  // Fields are given in schema order, so each one's handle is the next position. A text whose
  // runs were kept is ASCII, so valid as it is.
  const auto add = [&](const std::string& value) { a.text(fulltext::Field{field++}, valid(value)); };
  const auto add_scanned = [&](const std::string& value, const std::optional<std::size_t>& kept) {
    const fulltext::Field f{field++};
    if (kept)
      a.text_runs(f, value, scan.runs_of(*kept), scan.runs(), run_terms);
    else
      a.text(f, valid(value));
  };
  add(record.kind);
  add_scanned(record.id, leading[0]);
  add_scanned(record.name, leading[1]);
  // The identifier terms go to the analysis as the tokens their joined text would give: every
  // term is ASCII, lower-cased, made of letters, digits, '_' and '-', so its tokens are its runs
  // of letters and digits, and the space between two terms only ends a token.
  {
    // Kept by the thread from one record to the next; the terms view the scan's own scratch.
    thread_local std::vector<fulltext::segment::Analyser::TermAt> tokens;
    tokens.clear();
    std::uint32_t position = 0;
    for (const std::string_view term : scan.terms()) {
      std::size_t i = 0;
      while (i < term.size()) {
        if (!is_ascii_alphanumeric(term[i])) {
          ++i;
          continue;
        }
        std::size_t j = i + 1;
        while (j < term.size() && is_ascii_alphanumeric(term[j])) ++j;
        if (j - i <= fulltext::kMaxTokenBytes) tokens.push_back({term.substr(i, j - i), position});
        ++position;
        i = j;
      }
    }
    a.tokens(fulltext::Field{field++}, tokens);
    if (tokens.capacity() > kKeptTokens) std::vector<fulltext::segment::Analyser::TermAt>().swap(tokens);
  }
  add_scanned(record.signature, middle[0]);
  add_scanned(record.doc, middle[1]);
  add_scanned(record.body, middle[2]);
  add_scanned(record.context, middle[3]);
  add_scanned(record.metadata, middle[4]);
  add_scanned(record.links, middle[5]);
  for (std::size_t i = 0; i < kMetadataFieldCount; ++i) {
    const std::string& m = record.metadata_fields[i];
    if (m.empty())
      ++field;
    else
      add_scanned(m, metadata[i]);
  }
  add(record.file_path);
  a.u64(fulltext::Field{field++}, record.line);
  a.u64(fulltext::Field{field++}, record.end_line);
  add(record.page_node_id);
  add_scanned(breadcrumb, crumbs);
  return fulltext::AnalysedDocument{a.finish(), schema.size()};
}

namespace {

// The build; with a memo, segments are taken from the previous artifact where the memo shows that
// this build would write them again. `reuse_failed` is set when taking one failed after others
// may have been taken: the build is then to be done again without the memo.
Result<SearchBuildStats, SearchError> build_index(const graph::EntityGraph& graph, const std::string& artifact_path,
                                                  const doc_tree::DocTreeDocument& doc,
                                                  const SearchBuildOptions& options, const SegmentMemo* memo,
                                                  bool& reuse_failed) {
  std::string parent(os::parent_path(artifact_path));
  if (parent.empty()) parent = ".";
  if (auto made = os::create_dirs(parent); !made)
    return Err(SearchError::system("failed to create staging parent: " + made.error().message));
  auto staging = os::make_temp_dir_in(parent, kStagingPrefix);
  if (!staging) return Err(SearchError::system("failed to create build dir: " + staging.error().message));
  const StagingGuard guard(staging.value());

  StepClock clock(options.timings);
  const fulltext::Schema schema = search_schema();
  // Segments adopted from the previous artifact stay where they are unless a replaced packer reads
  // the folder.
  StagingDirectory dir(staging.value(), !options.pack && !options.write);
  fulltext::WriterOptions writer_options;
  writer_options.threads = kWriterThreads;
  writer_options.memory_budget = kWriterMemoryBudget;
  // The container takes each segment built here with its pieces compressed as the segment is
  // written, beside the indexing of the documents after it, in a second private directory; without
  // one, every piece is compressed as the container is written. After an edit these are the
  // segments built again from where the edit fell, whose pieces the container write would otherwise
  // compress before its stream can start: the stream's length goes in the header, where the file's
  // checksum begins.
  std::optional<StagingGuard> early_guard;
  std::optional<EarlyPieces> early_pieces;
  if (!options.pack && !options.write) {
    if (auto made = os::make_temp_dir_in(parent, kStagingPrefix)) {
      early_guard.emplace(made.value());
      early_pieces.emplace(staging.value(), made.value(), early_piece_threads());
      writer_options.segment_written = [&pieces = *early_pieces](std::string_view name, std::string_view) {
        pieces.add(name);
      };
    }
  }
  auto writer = fulltext::IndexWriter::create(dir, schema, writer_options);
  if (!writer) return Err(SearchError::engine_error(std::move(writer).error()));

  // With a memo, the previous artifact is checked and unpacked, and the record memo read, beside
  // the maps (made on this thread) and the first pass.
  const bool keyed = !options.segment_memo.empty();
  const std::string known_path = keyed ? record_memo_path(options.segment_memo) : std::string();
  std::optional<PreviousSegments> previous;
  std::optional<RecordMemo> known_before;
  std::optional<SideTask> unpacking;
  std::optional<SideTask> reading_known;
  if (memo) {
    unpacking.emplace([&] { previous = unpack_previous(options.previous_artifact, *memo); });
    reading_known.emplace([&] { known_before = read_record_memo(known_path); });
  }

  const MarkdownSectionMap sections = markdown_section_ids(graph);
  const DocTreeNodeIndex nodes(doc);
  clock.lap(&SearchBuildTimings::maps);

  const RecordSources sources{graph, doc, sections, nodes};
  // The node index walked the document in pre-order already.
  const std::vector<const doc_tree::IndexNode*>& preorder = nodes.preorder();
  // With a memo path, every record's input key is taken and the records known by key are left in
  // the record memo for the next build; with a segment memo too, the records of the previous
  // build's keys are known from that memo without being made.
  if (reading_known) reading_known->wait();
  const RecordMemo* known = known_before ? &*known_before : nullptr;
  std::vector<RecordMemoEntry> known_now;
  clock.lap(&SearchBuildTimings::records);

  // Records and their documents are made and analysed (tokens, terms, stored bytes) on the pool
  // and handed to the writer in order, so the index is the same for any thread count and the
  // writer's threads only file what they get. The pool makes items up to a block ahead of the one
  // handed over, so at most a block is held at once.
  //
  // With a memo there are two passes: the first makes the records and digests them only, which
  // tells which segments of the previous artifact a full build would write again; the second
  // analyses and files the documents those segments do not hold.
  enum class Pass { Whole, Digests, Rest };
  struct Prepared {
    std::size_t item = 0;
    std::optional<Result<fulltext::AnalysedDocument, fulltext::Error>> document;
    std::optional<hash::Sha256Digest> digest;
    std::optional<graph::NodeIndex> entity;   // the entity whose id is the record's
    std::optional<graph::NodeIndex> covered;  // the entity the record stands for
    bool present = false;                     // the item gives a record
    bool file_chunk = false;
    bool markdown = false;
    bool reference = false;                // the record's page_node_id is not empty
    bool reference_repaired = false;       // and is not valid UTF-8, so it is not stored as it is
    std::optional<KnownRecord> known;      // what the record memo is to hold of the item, and
    std::optional<RecordMemoEntry> entry;  // its entry there
    bool from_memo = false;                // the record was known from the memo, not made
  };
  SearchBuildStats stats;
  // Per graph node: whether a record has the entity's id, and whether a record stands for it.
  std::vector<bool> entity_ids(graph.node_count(), false);
  std::vector<bool> covered(graph.node_count(), false);
  // Per ordinal, the digest of its record.
  std::vector<hash::Sha256Digest> digests;
  // Per worker, how many of its documents (in ordinal order) the segments adopted before the Rest
  // pass hold.
  std::vector<std::uint64_t> adopted(kWriterThreads, 0);
  // Per worker, the reusable segments after those, each to be adopted in the Rest pass when the
  // worker's own segment ends where it starts; and the worker's first document from which none is
  // taken any more (once one was refused there, the worker builds on to its end). The limit is
  // read by the threads that make documents ahead: one that sees an older value leaves a document
  // unmade that is then made as it is handed over.
  struct LaterSegment {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    fulltext::FileBytes file;  // its bytes, kept alive
    // Where the bytes lie in the previous payload, when that is read a piece at a time: they are
    // read when the segment is adopted (`file` unset).
    std::pair<std::uint64_t, std::uint64_t> extent{};
    std::string_view name;  // of its file in the previous payload
  };
  // Per worker, the segments adopted from a previous file read a piece at a time whose pieces the
  // memo vouches for. One that keeps its file's name is packed again byte for byte as it was, so
  // its container pieces are the previous file's.
  std::vector<std::vector<VouchedSegment>> vouched(kWriterThreads);
  std::optional<PreviousPieces> vouching;
  // Vouches for the segment just adopted as the worker's `place`-th from `bytes`, when it can.
  const auto vouch = [&](std::size_t w, std::size_t place, std::string_view name,
                         std::pair<std::uint64_t, std::uint64_t> extent, std::string_view bytes) {
    if (!vouching) return;
    const std::uint64_t head = entry_head(name, extent.second).size();
    if (extent.first < head || bytes.size() != extent.second) return;
    if (vouching->vouch(extent.first - head, name, bytes))
      vouched[w].push_back(VouchedSegment{place, name, extent.first - head, extent.second});
  };
  std::vector<std::vector<LaterSegment>> later(kWriterThreads);
  enum class Taken { Yes, FileChanged, Refused };
  // Adopts as worker `w`'s next segment the previous payload's bytes at `extent`, read a piece at a
  // time into `buffer`: they are held only while the writer checks them and their pieces are
  // vouched for, and are read again from the previous file when they are packed. Once let go, the
  // buffer is read into again for the next segment, so that its pages are not faulted in anew.
  const auto adopt_from_pieces = [&](std::size_t w, std::string_view name,
                                     std::pair<std::uint64_t, std::uint64_t> extent,
                                     std::optional<fulltext::Error>& refusal, std::shared_ptr<std::string>& buffer) {
    if (!buffer || buffer.use_count() != 1) buffer = std::make_shared<std::string>();
    // The entry is read whole, head included: every entry starts a piece and the next one starts
    // where it ends, so its pieces are inflated side by side and digested as they are, which is
    // all the vouching needs.
    const std::uint64_t head = entry_head(name, extent.second).size();
    std::vector<vxb::CheckedRawPieces::DecodedPiece> read;
    std::string_view bytes;
    if (extent.first >= head &&
        previous->pieces->read_whole_pieces(extent.first - head, head + extent.second, *buffer, read)) {
      bytes = std::string_view(*buffer).substr(static_cast<std::size_t>(head));
    } else {
      read.clear();
      if (!previous->pieces->read(extent.first, extent.second, *buffer)) return Taken::FileChanged;
      bytes = *buffer;
    }
    if (auto took = writer->adopt_segment(w, fulltext::FileBytes{buffer, bytes, nullptr}); !took) {
      refusal = std::move(took).error();
      return Taken::Refused;
    }
    const std::vector<std::pair<std::string, std::uint32_t>> mine = writer->worker_segments()[w];
    if (read.empty()) {
      vouch(w, mine.size() - 1, name, extent, bytes);
    } else if (vouching && vouching->vouch_read(extent.first - head, head + extent.second, read)) {
      vouched[w].push_back(VouchedSegment{mine.size() - 1, name, extent.first - head, extent.second});
    }
    dir.let_go(mine.back().first, [from = previous->pieces, at = extent.first](std::uint64_t offset,
                                                                               std::uint64_t length, std::string& out) {
      std::string part;
      if (!from->read(at + offset, length, part)) return false;
      out += part;
      return true;
    });
    return Taken::Yes;
  };
  std::array<std::atomic<std::uint64_t>, kWriterThreads> later_limit{};
  for (auto& limit : later_limit) limit.store(std::numeric_limits<std::uint64_t>::max());
  const auto later_at = [&](std::size_t w, std::uint64_t position) -> const LaterSegment* {
    const std::vector<LaterSegment>& list = later[w];
    auto it = std::upper_bound(list.begin(), list.end(), position,
                               [](std::uint64_t p, const LaterSegment& seg) { return p < seg.start; });
    if (it == list.begin()) return nullptr;
    --it;
    return position < it->end ? &*it : nullptr;
  };
  const auto reused = [&](std::uint64_t ordinal) {
    const std::size_t w = ordinal % kWriterThreads;
    const std::uint64_t position = ordinal / kWriterThreads;
    if (position < adopted[w]) return true;
    if (position >= later_limit[w].load(std::memory_order_relaxed)) return false;
    return later_at(w, position) != nullptr;
  };
  std::size_t later_taken = 0;
  std::shared_ptr<std::string> later_buffer;  // what later segments read a piece at a time are read into
  std::uint64_t later_documents = 0;
  Pass pass = memo ? Pass::Digests : Pass::Whole;
  std::uint64_t next_ordinal = 0;  // of the Rest pass, as the first pass gave them
  // In the Rest pass: whether the document `ordinal` is passed by, adopting the segment it starts
  // when it is the first of a later reusable one.
  const auto pass_by = [&](std::uint64_t ordinal) {
    const std::size_t w = ordinal % kWriterThreads;
    const std::uint64_t position = ordinal / kWriterThreads;
    if (position < adopted[w]) return true;
    if (position >= later_limit[w].load(std::memory_order_relaxed)) return false;
    const LaterSegment* seg = later_at(w, position);
    if (seg == nullptr) return false;
    if (position != seg->start) return true;  // its segment was adopted at its first document
    std::optional<fulltext::Error> refusal;
    // A previous file that changed since it was checked is as a refusal: the worker builds on.
    if (previous && previous->pieces ? adopt_from_pieces(w, seg->name, seg->extent, refusal, later_buffer) == Taken::Yes
                                     : writer->adopt_segment(w, seg->file).ok()) {
      ++later_taken;
      later_documents += seg->end - seg->start;
      return true;
    }
    // The worker's own segment does not end here (or the bytes were refused): it builds on.
    later_limit[w].store(seg->start, std::memory_order_relaxed);
    return false;
  };
  // In the Rest pass, the ordinal of each item of the current list that gives a record (items
  // without one are never made again), and whether it is built.
  std::vector<std::uint64_t> item_ordinals;
  std::vector<char> present_nodes(memo ? preorder.size() : 0, 0);  // the Digests pass's finds
  const auto wanted = [&](std::size_t item) {
    return pass != Pass::Rest || (item_ordinals[item] != kNoOrdinal && !reused(item_ordinals[item]));
  };
  auto hand_over = [&](Prepared& p,
                       const std::function<void(std::size_t, Prepared&)>& make) -> Status<fulltext::Error> {
    if (pass != Pass::Rest && p.entry) known_now.push_back(std::move(*p.entry));
    if (!p.present) return ok_unit();
    if (pass != Pass::Rest) {
      if (p.entity) entity_ids[*p.entity] = true;
      if (p.covered) covered[*p.covered] = true;
      if (p.file_chunk) ++stats.file_chunks;
      if (p.markdown) ++stats.markdown_nodes;
      if (p.reference) ++stats.doc_tree_references;
      if (p.reference_repaired) stats.references_are_node_ids = false;
      if (p.from_memo && options.timings) ++options.timings->known_records;
      digests.push_back(*p.digest);
      if (pass == Pass::Digests) return ok_unit();
    } else if (pass_by(next_ordinal++)) {
      auto skipped = writer->skip_document();
      if (!skipped) return Err(std::move(skipped).error());
      return ok_unit();
    } else if (!p.document) {
      // Left unmade ahead as part of a segment to adopt that was then refused.
      const std::size_t item = p.item;
      p = Prepared{};
      p.item = item;
      make(item, p);
      if (!p.document)
        return Err(fulltext::make_error(fulltext::Error::Kind::InvalidArgument, "a search document was not made"));
    }
    if (!*p.document) return Err(std::move(*p.document).error());
    const auto handing = options.timings ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    auto added = writer->add_analysed(std::move(*p.document).value());
    if (options.timings)
      options.timings->writer_wait += std::chrono::duration<double>(std::chrono::steady_clock::now() - handing).count();
    if (!added) return Err(std::move(added).error());
    return ok_unit();
  };
  // Prepares items 0..count-1 with `make(item, prepared)` and hands them over, in item order.
  // Items are made on one pool for the whole pass, each as soon as a thread is free and at most
  // a block ahead of the one handed over, so that a slow item holds up no batch.
  auto index_items = [&](std::size_t count,
                         const std::function<void(std::size_t, Prepared&)>& make) -> Status<fulltext::Error> {
    if (pass == Pass::Digests) {
      // No document is made here, and with the record memo most items are only looked up: items
      // are prepared a block at a time, up to a stretch ahead, and each block is handed over as
      // soon as it and those before it are done, so that the handing over waits on no single
      // item and the pool goes on preparing while it runs.
      if (count == 0) return ok_unit();
      const std::size_t blocks = (count + kDigestBlockItems - 1) / kDigestBlockItems;
      const std::size_t window = std::clamp<std::size_t>(kDigestStretchItems / kDigestBlockItems, 1, blocks);
      std::vector<Prepared> stretch(std::min(count, window * kDigestBlockItems));
      const auto block_items = [&](std::size_t block) {
        const std::size_t from = block * kDigestBlockItems;
        return std::make_pair(from, std::min(count, from + kDigestBlockItems));
      };
      Status<fulltext::Error> handed = ok_unit();
      os::ordered_work(
          blocks, 0, window,
          [&](std::size_t block) {
            const auto [from, to] = block_items(block);
            Prepared* slot = &stretch[(block % window) * kDigestBlockItems];
            for (std::size_t i = from; i < to; ++i) {
              Prepared& p = slot[i - from];
              p = Prepared{};
              p.item = i;
              make(i, p);
            }
          },
          [&](std::size_t block) {
            const auto [from, to] = block_items(block);
            Prepared* slot = &stretch[(block % window) * kDigestBlockItems];
            for (std::size_t i = from; i < to; ++i) {
              handed = hand_over(slot[i - from], make);
              if (!handed) return false;
            }
            return true;
          });
      return handed;
    }
    // In the Rest pass most items lie in adopted segments: only the items whose documents are
    // built go through the pool, and those in between are passed by as they are reached, in the
    // same order, so the writer sees the same calls as with every item made.
    std::vector<std::size_t> built;
    if (pass == Pass::Rest) {
      for (std::size_t i = 0; i < count; ++i)
        if (wanted(i)) built.push_back(i);
    }
    const bool every_item = pass != Pass::Rest;
    const std::size_t made = every_item ? count : built.size();
    std::size_t passed_to = 0;  // the first item not handed over yet
    Prepared passing;
    const auto pass_up_to = [&](std::size_t end) -> Status<fulltext::Error> {
      for (; passed_to < end; ++passed_to) {
        if (item_ordinals[passed_to] == kNoOrdinal) continue;
        passing = Prepared{};
        passing.item = passed_to;
        passing.present = true;
        if (auto st = hand_over(passing, make); !st) return st;
      }
      return ok_unit();
    };
    Status<fulltext::Error> handed = ok_unit();
    if (made > 0) {
      std::vector<Prepared> slots(std::min(made, kRecordBlockItems));
      os::ordered_work(
          made, 0, slots.size(),
          [&](std::size_t k) {
            // The documents the writer has indexed are freed here, beside the making of the next.
            writer->free_indexed();
            const std::size_t i = every_item ? k : built[k];
            Prepared& p = slots[k % slots.size()];
            p = Prepared{};
            p.item = i;
            make(i, p);
          },
          [&](std::size_t k) {
            Prepared& p = slots[k % slots.size()];
            if (!every_item) {
              handed = pass_up_to(p.item);
              if (!handed) return false;
              passed_to = p.item + 1;
            }
            handed = hand_over(p, make);
            p = Prepared{};
            return handed.ok();
          });
    }
    if (handed && !every_item) handed = pass_up_to(count);
    return handed;
  };
  // The memo entry of an item whose record was made.
  const auto seal = [](Prepared& p) {
    if (!p.known) return;
    p.entry = record_memo_entry(*p.known);
    p.known.reset();
  };
  // Fills `p` from the item's record: its digest in the first pass, its analysis when it is built.
  auto finish_item = [&](SearchRecord record, Prepared& p) {
    p.present = true;
    if (pass != Pass::Rest) p.digest = record_digest(record);
    if (p.known) {
      p.known->present = true;
      p.known->digest = *p.digest;
      p.known->kind = record.kind;
      p.known->id = record.id;
      p.known->reference = !record.page_node_id.empty();
      p.known->reference_repaired = p.known->reference && !text::is_valid_utf8(record.page_node_id);
    }
    seal(p);
    if (pass != Pass::Digests) p.document = analyse_search_record(schema, record);
  };
  // The entity whose id a node's record has, and the one it stands for: the same one when there
  // is one (record_entity), so the id is looked up once for most records.
  const auto place = [&](Prepared& p, std::string_view kind, std::string_view id) {
    p.entity = graph.node_index(id);
    p.covered = p.entity ? p.entity : record_entity(graph, kind, id);
  };
  // In the first pass with keys: takes the item's key, and when the record memo knows it, fills
  // `p` from the memo rather than the record (true).
  // Only a node's record counts towards the entities with a record: an entity's own record comes
  // after them all and is counted apart.
  auto known_item = [&](const hash::Sha256Digest& key, Prepared& p, bool node) {
    std::optional<RecordMemo::Found> found;
    if (pass == Pass::Digests && known != nullptr) found = known->find(key);
    if (!found) {
      p.known.emplace();
      p.known->key = key;
      return false;
    }
    p.entry = RecordMemoEntry{key, {}, found->entry};
    const KnownRecord* k = &found->record;
    if (!k->present) return true;
    p.from_memo = true;
    p.present = true;
    p.digest = k->digest;
    if (node) place(p, k->kind, k->id);
    p.file_chunk = k->kind == "FileChunk";
    p.markdown = k->kind == "Markdown";
    p.reference = k->reference;
    p.reference_repaired = k->reference_repaired;
    return true;
  };
  auto node_item = [&](std::size_t i, Prepared& p) {
    if (!wanted(i)) {
      p.present = item_ordinals[i] != kNoOrdinal;
      return;
    }
    if (keyed && pass != Pass::Rest) {
      if (!may_give_record(*preorder[i])) return;
      if (known_item(record_input_key(sources, *preorder[i]), p, true)) {
        if (p.present && pass == Pass::Digests) present_nodes[i] = 1;
        return;
      }
    }
    std::optional<SearchRecord> r = record_from_doc_tree_node(sources, *preorder[i]);
    if (!r) {
      seal(p);
      return;
    }
    if (pass == Pass::Digests) present_nodes[i] = 1;
    place(p, r->kind, r->id);
    p.file_chunk = r->kind == "FileChunk";
    p.markdown = r->kind == "Markdown";
    p.reference = !r->page_node_id.empty();
    p.reference_repaired = p.reference && !text::is_valid_utf8(r->page_node_id);
    finish_item(std::move(*r), p);
  };
  auto indexed = index_items(preorder.size(), node_item);
  if (!indexed) return Err(SearchError::engine_error(std::move(indexed).error()));
  // The entities no node stands for get records of their own; their ids are entity ids too.
  const std::vector<graph::NodeIndex> unmatched = unmatched_entities(graph, covered);
  const std::size_t unmatched_count = unmatched.size();
  const std::uint64_t node_records = digests.size();
  auto entity_item = [&](std::size_t i, Prepared& p) {
    if (!wanted(i)) {
      p.present = true;
      return;
    }
    if (keyed && pass != Pass::Rest && known_item(entity_record_input_key(graph, unmatched[i]), p, false)) return;
    finish_item(entity_record(graph, unmatched[i]), p);
  };
  indexed = index_items(unmatched_count, entity_item);
  if (!indexed) return Err(SearchError::engine_error(std::move(indexed).error()));
  // The record memo of this build is written beside the rest of it, unless it is the one read.
  std::optional<SideTask> known_writing;
  if (keyed) {
    // The entries taken over view the memo read, which goes with them.
    known = nullptr;
    known_writing.emplace([entries = std::move(known_now), before = std::move(known_before), &known_path]() mutable {
      const std::string bytes = encode_record_memo(std::move(entries));
      if (bytes.size() < 32 || (before && std::string_view(bytes).substr(bytes.size() - 32) == before->checksum()))
        return;
      before.reset();
      // Not flushed to the disk: the memo is sealed by its checksum, so a crash that leaves it
      // torn only loses it, and the build need not wait on the device.
      (void)os::write_atomic(known_path, bytes, {.durable = false});
    });
    known_now = {};
    known_before.reset();
  }
  stats.entities = static_cast<std::uint64_t>(std::count(entity_ids.begin(), entity_ids.end(), true)) + unmatched_count;

  if (memo) {
    clock.lap(&SearchBuildTimings::keying);
    unpacking->wait();
    const std::vector<std::vector<ReusableSegment>> reusable = reusable_segments(*memo, previous, digests);
    // From the index cache, a segment is adopted as a view of the mapping: the writer reads its
    // head and ordinals there, and the packing reads it from the file rather than through the
    // mapping, so that a cache cut short under it fails the read instead of handing over zeros and
    // the mapping keeps no page of it resident. From a payload inflated whole, the segments taken
    // now are copied by the writer and those kept for later are copied here, as the payload goes.
    const bool by_pieces = previous && previous->pieces;
    const auto file_of = [&](const ReusableSegment& seg, bool kept) {
      if (previous->cached) return fulltext::FileBytes{previous->cached->owner, seg.bytes, previous->cached->source};
      if (!kept) return fulltext::FileBytes{nullptr, seg.bytes, nullptr};
      const auto owned = std::make_shared<const std::string>(seg.bytes);
      const std::string_view view = *owned;
      return fulltext::FileBytes{owned, view, nullptr};
    };
    // Each worker's segments are taken on a thread of their own.
    std::vector<Taken> outcome(reusable.size(), Taken::Yes);
    std::vector<std::optional<fulltext::Error>> refusals(reusable.size());
    if (by_pieces) vouching = previous_pieces(*memo);
    os::parallel_for(reusable.size(), reusable.size(), [&](std::size_t w) {
      std::shared_ptr<std::string> buffer;
      for (const ReusableSegment& seg : reusable[w]) {
        // The worker's run of segments from its first document is taken now; the segments after
        // a changed one are kept for the Rest pass, which takes each where the worker's own
        // segments end at its start (the budget ends a segment after the same document whatever
        // came before it, so they mostly do).
        if (seg.start != adopted[w]) {
          later[w].push_back(LaterSegment{seg.start, seg.end, by_pieces ? fulltext::FileBytes{} : file_of(seg, true),
                                          seg.extent, seg.name});
          continue;
        }
        if (by_pieces) {
          if (const Taken took = adopt_from_pieces(w, seg.name, seg.extent, refusals[w], buffer); took != Taken::Yes) {
            outcome[w] = took;
            return;
          }
        } else if (auto took = writer->adopt_segment(w, file_of(seg, false)); !took) {
          outcome[w] = Taken::Refused;
          refusals[w] = std::move(took).error();
          return;
        }
        adopted[w] = seg.end;
      }
    });
    clock.lap(&SearchBuildTimings::taking);
    for (std::size_t w = 0; w < outcome.size(); ++w) {
      if (outcome[w] == Taken::Yes) continue;
      reuse_failed = true;
      if (outcome[w] == Taken::FileChanged)
        return Err(SearchError::system("search artifact: the previous file changed while it was read"));
      return Err(SearchError::engine_error(std::move(*refusals[w])));
    }
    if (options.timings) {
      for (const auto& segments : writer->worker_segments()) options.timings->reused_segments += segments.size();
      for (const std::uint64_t documents : adopted) options.timings->reused_documents += documents;
    }
    // Read a piece at a time, the previous file stays for the later segments; else they hold
    // what they need of it.
    if (!by_pieces) previous.reset();
    // The Rest pass: the same items again, in the same order, each record where the first pass
    // found one, only those outside the adopted segments made and analysed.
    pass = Pass::Rest;
    item_ordinals.assign(preorder.size(), kNoOrdinal);
    // The first pass handed records over in item order, so ordinals follow the items that gave
    // one.
    for (std::size_t i = 0, o = 0; i < preorder.size(); ++i)
      if (present_nodes[i] != 0) item_ordinals[i] = o++;
    indexed = index_items(preorder.size(), node_item);
    if (!indexed) return Err(SearchError::engine_error(std::move(indexed).error()));
    item_ordinals.resize(unmatched_count);
    for (std::size_t i = 0; i < unmatched_count; ++i) item_ordinals[i] = node_records + i;
    indexed = index_items(unmatched_count, entity_item);
    if (!indexed) return Err(SearchError::engine_error(std::move(indexed).error()));
    if (options.timings) {
      options.timings->reused_segments += later_taken;
      options.timings->reused_documents += later_documents;
    }
    later.clear();
    // Checked a piece at a time, the previous file is kept for the container write, which takes
    // the stored pieces of the segments adopted as they stood.
    if (!previous || !previous->pieces) previous.reset();
  }
  clock.lap(&SearchBuildTimings::indexing);

  stats.records = writer->stats().documents;
  if (auto committed = writer->commit(); !committed)
    return Err(SearchError::engine_error(std::move(committed).error()));
  if (auto closed = writer->close(); !closed) return Err(SearchError::engine_error(std::move(closed).error()));
  // What was not compressed ahead by now is compressed by the container write, on every processor.
  if (early_pieces) early_pieces->stop();
  // The documents, their analyses and the segment builders are gone now; the pages they leave
  // free go back to the system beside the packing and the container write, which hold a few
  // pieces per thread at a time. Handing back the pages of a large index takes a tenth of a
  // second or more, which the container write need not wait for.
  SideTask trimming([] { malloc_trim(0); });
  if (options.indexed) options.indexed();
  clock.lap(&SearchBuildTimings::commit);

  // Every artifact written must load again: the reader refuses a payload over the kind's limit.
  const std::uint64_t limit = vxb::max_decoded_bytes(vxb::ArtifactKind::Search);
  auto over_limit = [&](std::uint64_t size) {
    return SearchError::system("failed to write search artifact: search payload is " + std::to_string(size) +
                               " bytes, above the " + std::to_string(limit) + " byte limit of a loadable artifact");
  };
  Result<std::string, os::Error> written = Err(os::invalid_data("not written"));
  std::vector<std::uint64_t> stored_sizes;
  std::vector<std::uint64_t> decoded_sizes;
  vxb::PieceDigests piece_digests;
  if (!options.pack && !options.write) {
    // The payload goes from the staging files to the container a piece at a time: pieces are
    // read and compressed side by side as the container is written, and never held whole. The
    // previous artifact's pieces stand for those packed again unchanged.
    auto plan = plan_pack(staging.value(), &dir);
    if (!plan) return Err(SearchError::system("failed to pack search artifact: " + plan.error().message));
    clock.lap(&SearchBuildTimings::packing);
    if (options.timings) options.timings->payload_bytes = plan->payload_bytes;
    if (plan->payload_bytes > limit) return Err(over_limit(plan->payload_bytes));
    const std::vector<PackPiece> layout = pack_layout(*plan);
    std::mutex failure_lock;
    std::optional<os::Error> pack_failure;
    vxb::PayloadPieces pieces;
    for (const PackPiece& p : layout) pieces.sizes.push_back(p.length);
    pieces.fill = [&](std::size_t i, std::string& out) -> Status<os::Error> {
      auto filled = fill_pack_piece(*plan, layout[i], out);
      if (!filled) {
        std::lock_guard lock(failure_lock);
        if (!pack_failure) pack_failure = filled.error();
      }
      return filled;
    };
    // Segments' stored documents are zstd frames already: they go to the container as they are.
    std::vector<CompressedSection> sections(plan->files.size());
    os::parallel_for(sections.size(), 0, [&](std::size_t i) {
      if (!plan->adopted(i)) {
        sections[i] = compressed_section_of(plan->files[i].second);
        return;
      }
      std::string head;
      if (dir.read_adopted(plan->files[i].first, 0,
                           std::min<std::uint64_t>(plan->sizes[i], fulltext::segment::kHeadBytes), head))
        sections[i] = compressed_section(head);
    });
    pieces.incompressible = [&](std::size_t i) -> std::vector<vxb::IncompressibleStretch> {
      const PackPiece& p = layout[i];
      if (p.file == kCountPiece) return {};
      return piece_stretches(entry_head(plan->files[p.file].first, 0).size(), sections[p.file], p.offset, p.length);
    };
    std::size_t taken = 0;
    pieces.taken = &taken;
    pieces.stored = &stored_sizes;
    if (early_pieces) {
      pieces.compressed = [&](std::size_t i, std::string& out) {
        const PackPiece& p = layout[i];
        return p.file != kCountPiece &&
               early_pieces->take(plan->files[p.file].first, plan->sizes[p.file], p.offset, p.length, out);
      };
      pieces.compressed_digest = [&](std::size_t i) -> std::optional<hash::Sha256Digest> {
        const PackPiece& p = layout[i];
        if (p.file == kCountPiece) return std::nullopt;
        return early_pieces->digest(plan->files[p.file].first, plan->sizes[p.file], p.offset, p.length);
      };
      pieces.compressed_size = [&](std::size_t i) -> std::optional<std::uint64_t> {
        const PackPiece& p = layout[i];
        if (p.file == kCountPiece) return std::nullopt;
        return early_pieces->stored_size(plan->files[p.file].first, plan->sizes[p.file], p.offset, p.length);
      };
    }
    // The pieces of the segments adopted as they stood are the previous file's stored pieces,
    // known with what they decode to: neither read from the staging directory, digested nor
    // compressed again. Those of the segments built here are the ones compressed ahead, if any.
    const std::optional<StandingPieces> standing = vouching && previous && previous->pieces
                                                       ? standing_pieces(*vouching, vouched, writer->worker_segments())
                                                       : std::nullopt;
    std::atomic<std::size_t> stood{0};
    if (keyed && standing) {
      // Each falls back to the one it replaces (the pieces compressed ahead, if any): the
      // right-hand lambda copies it before the assignment.
      pieces.compressed = [&, ahead = pieces.compressed](std::size_t i, std::string& out) {
        const std::optional<StandingPieces::Found> found = standing->find(*plan, layout[i]);
        if (!found) return ahead && ahead(i, out);
        if (!previous->pieces->stored_piece(found->offset, layout[i].length, out)) return false;
        stood.fetch_add(1, std::memory_order_relaxed);
        return true;
      };
      pieces.compressed_digest = [&, ahead =
                                         pieces.compressed_digest](std::size_t i) -> std::optional<hash::Sha256Digest> {
        const std::optional<StandingPieces::Found> found = standing->find(*plan, layout[i]);
        if (!found) return ahead ? ahead(i) : std::nullopt;
        return found->digest;
      };
      pieces.compressed_size = [&, ahead = pieces.compressed_size](std::size_t i) -> std::optional<std::uint64_t> {
        const std::optional<StandingPieces::Found> found = standing->find(*plan, layout[i]);
        if (!found) return ahead ? ahead(i) : std::nullopt;
        return previous->pieces->stored_size(found->offset, layout[i].length);
      };
      written = vxb::write_raw_artifact_file_reusing_digests(artifact_path, vxb::ArtifactKind::Search,
                                                             kSearchArtifactSchemaVersion, pieces, std::string(),
                                                             nullptr, &piece_digests);
      taken = stood.load();
    } else if (keyed) {
      // The memo knows what each previous piece decodes to: a piece made again is found by its
      // digest, and the previous file is never inflated to find it. The digests of this file go
      // to the next memo.
      const std::optional<vxb::PieceDigests> before = memo ? memo_piece_digests(*memo) : std::nullopt;
      written = vxb::write_raw_artifact_file_reusing_digests(
          artifact_path, vxb::ArtifactKind::Search, kSearchArtifactSchemaVersion, pieces,
          before ? options.previous_artifact : std::string(), before ? &*before : nullptr, &piece_digests);
    } else {
      // Without a memo nothing tells what the previous file's pieces hold: none is taken.
      written = vxb::write_raw_artifact_file_in_pieces(artifact_path, vxb::ArtifactKind::Search,
                                                       kSearchArtifactSchemaVersion, pieces);
    }
    if (options.timings) options.timings->reused_pieces += taken;
    // The pieces as the file holds them: the written ones are those of a size above 0 (a payload
    // of none is one empty piece).
    if (written) {
      for (const PackPiece& p : layout)
        if (p.length > 0) decoded_sizes.push_back(p.length);
      if (decoded_sizes.empty()) decoded_sizes.push_back(0);
    }
    // A segment adopted from the previous artifact or its cache that could not be read again when
    // packed: the previous file changed under the build, which is done again without it.
    if (!written && dir.adopted_read_failed()) {
      reuse_failed = true;
      return Err(SearchError::system("search artifact: the previous index changed while it was read"));
    }
    if (!written && pack_failure)
      return Err(SearchError::system("failed to pack search artifact: " + pack_failure->message));
  } else {
    auto payload = options.pack ? options.pack(staging.value()) : pack_index_files(staging.value());
    if (!payload) return Err(SearchError::system("failed to pack search artifact: " + payload.error().message));
    clock.lap(&SearchBuildTimings::packing);
    if (options.timings) options.timings->payload_bytes = payload->size();
    if (payload->size() > limit) return Err(over_limit(payload->size()));
    written = options.write ? options.write(artifact_path, payload.value())
                            : vxb::write_raw_artifact_file_hashed(artifact_path, vxb::ArtifactKind::Search,
                                                                  kSearchArtifactSchemaVersion, payload.value());
  }
  previous.reset();
  trimming.wait();
  if (!written) return Err(SearchError::system("failed to write search artifact: " + written.error().message));
  clock.lap(&SearchBuildTimings::container_write);
  stats.sha256 = std::move(written).value();
  if (!options.segment_memo.empty()) {
    std::vector<vxb::StoredPiece> pieces;
    if (stored_sizes.size() == decoded_sizes.size())
      for (std::size_t i = 0; i < stored_sizes.size(); ++i) pieces.push_back({stored_sizes[i], decoded_sizes[i]});
    std::vector<hash::Sha256Digest> kept;
    if (piece_digests.pieces.size() == pieces.size())
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (piece_digests.pieces[i].decoded != pieces[i].decoded) {
          kept.clear();
          break;
        }
        kept.push_back(piece_digests.pieces[i].digest);
      }
    write_memo(options.segment_memo, artifact_path, writer->worker_segments(), digests, std::move(pieces),
               std::move(kept));
  }
  return stats;
}

}  // namespace

Result<SearchBuildStats, SearchError> build_search_index(const graph::EntityGraph& graph,
                                                         const std::string& artifact_path,
                                                         const doc_tree::DocTreeDocument& doc,
                                                         const SearchBuildOptions& options) {
  bool reuse_failed = false;
  if (!options.previous_artifact.empty() && !options.segment_memo.empty()) {
    if (const std::optional<SegmentMemo> memo = read_memo(options.segment_memo)) {
      auto built = build_index(graph, artifact_path, doc, options, &*memo, reuse_failed);
      if (built || !reuse_failed) return built;
    }
  }
  return build_index(graph, artifact_path, doc, options, nullptr, reuse_failed);
}

Result<std::vector<PackedEntry>, os::Error> unpack_index_files(std::string_view payload,
                                                               const fulltext::MappedSource* source) {
  const auto truncated = [] { return Err(os::invalid_data("search artifact truncated")); };
  PayloadReader in(payload, source);
  std::uint64_t count = 0;
  if (!in.uint(4, count)) return truncated();
  std::vector<PackedEntry> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t name_len = 0;
    std::uint64_t content_len = 0;
    PackedEntry e;
    if (!in.uint(2, name_len) || !in.text(name_len, e.name) || !text::is_valid_utf8(e.name) ||
        !in.uint(8, content_len) || !in.bytes(content_len, e.content))
      return truncated();
    out.push_back(std::move(e));
  }
  return out;
}

Status<os::Error> collect_index_files(const std::string& root, const std::string& dir, std::vector<IndexFile>& out) {
  std::vector<StagedFile> files;
  if (auto listed = list_staged_files(root, dir, files); !listed) return listed;
  for (auto& [name, path] : files) {
    auto content = os::read_file(path, std::numeric_limits<std::size_t>::max(), {.follow_symlinks = false});
    if (!content) return Err(std::move(content).error());
    out.emplace_back(std::move(name), std::move(content).value());
  }
  return ok_unit();
}

Result<std::string, os::Error> pack_index_files(const std::string& staging_dir) {
  auto plan = plan_pack(staging_dir);
  if (!plan) return Err(std::move(plan).error());
  std::string out;
  out.reserve(plan->payload_bytes);
  if (auto emitted = emit_pack(*plan,
                               [&](std::string_view piece) -> Status<os::Error> {
                                 out += piece;
                                 return ok_unit();
                               });
      !emitted)
    return Err(std::move(emitted).error());
  return out;
}

Result<std::string, os::Error> encode_index_files(std::vector<IndexFile> files) {
  std::sort(files.begin(), files.end(), [](const IndexFile& a, const IndexFile& b) { return a.first < b.first; });
  std::uint64_t total = 4;
  for (const IndexFile& f : files) {
    if (auto refused = payload_limit_error(files.size(), f.first.size())) return Err(std::move(*refused));
    total += 2 + f.first.size() + 8 + f.second.size();
  }
  std::string out;
  out.reserve(total);
  put_le(out, files.size(), 4);
  for (const IndexFile& f : files) {
    put_entry_head(out, f.first, f.second.size());
    out += f.second;
  }
  return out;
}

}  // namespace vellix::search
