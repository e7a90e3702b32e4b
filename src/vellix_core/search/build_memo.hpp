// search (build): the segment memo, what lets a build take segments of the previous search.vx.
//
// The index writer deals documents to its workers by ordinal, and a worker's segment depends only
// on the documents it holds, their ordinals, the writer's settings and the engine that wrote it.
// So a build that sees the same documents at the same ordinals as the previous build, up to the
// end of one of that build's segments of a worker, would write that segment again byte for byte:
// it takes the segment from the previous artifact instead (fulltext::IndexWriter::adopt_segment).
//
// The memo records, for the artifact file a build wrote (named by its container checksum, the
// SHA-256 trailer), every segment's worker, name, document count and digest: SHA-256 over its documents in
// ordinal order, each as its ordinal (u64 little-endian) and its record digest (SHA-256 of the
// search record the document is made from: the document is a function of the record alone, so
// the record stands for it without the document being made). The memo is tied to the program that wrote it (the
// same program identity the rebuild's other memos carry), the writer's thread count and budget and the segment format,
// so another engine never takes it. It lives in `.vellix/cache/search-segments.memo`: never required, checksummed,
// written atomically, and any fault means a build from scratch.
//
// File: "VXSM", u32 version, u32 writer threads, u64 budget, u32 segment format version, u16
// identity length, identity, the artifact's checksum as 64 hex digits, u32 segment count, per segment u32 worker,
// u32 document count, 32-byte digest, u16 name length, name; u32 piece count, per piece u64 stored
// length and u64 decoded length; u32 count of piece digests (none or one per piece), each 32 bytes;
// then the SHA-256 of all before.
// Little-endian, no padding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/search/records.hpp"

namespace vellix::search {

inline constexpr std::string_view kSegmentMemoName = "search-segments.memo";
// The record memo, beside the segment memo in the same folder.
inline constexpr std::string_view kRecordMemoName = "search-records.memo";

struct MemoSegment {
  std::uint32_t worker = 0;
  std::string name;
  std::uint32_t documents = 0;
  hash::Sha256Digest digest{};
  friend bool operator==(const MemoSegment&, const MemoSegment&) = default;
};

struct SegmentMemo {
  std::string artifact_checksum;  // the container checksum of the artifact file they are in, lowercase hex
  std::vector<MemoSegment> segments;
  // The pieces of that file's stored stream as its writer cut them (none when not known), so that
  // they can be inflated side by side.
  std::vector<vxb::StoredPiece> pieces;
  // The SHA-256 of what each of those pieces decodes to (none when not known), so that a write
  // can take the pieces it makes again from that file without inflating it.
  std::vector<hash::Sha256Digest> piece_digests;
  friend bool operator==(const SegmentMemo&, const SegmentMemo&) = default;
};

// The digest of a search record: every field in declaration order, texts with their lengths,
// lists with their counts.
hash::Sha256Digest record_digest(const SearchRecord& record);

// Accumulates a segment digest over its documents in ordinal order.
class SegmentDigest {
 public:
  void add(std::uint64_t ordinal, const hash::Sha256Digest& document);
  hash::Sha256Digest finish() { return sha_.finish(); }

 private:
  hash::Sha256 sha_;
};

// What a build needs to know of a record without making it, by the input key of the node or
// entity it is made from (record_input_key, entity_record_input_key): whether there is one, its
// digest, and what the build counts and matches with (kind, id, whether its page_node_id is set
// and valid UTF-8). The record memo holds these for every key of the previous build, so that an
// edit makes and digests only the records whose inputs changed. The key is a digest of every
// input, so the memo needs nothing tying it to a graph or an artifact, only to the program that
// made the records.
//
// File: "VXRM", u32 version, u16 identity length, identity, u32 entry count, per entry (in
// ascending key order, no key twice) the 32-byte key, u8 flags (1: a record, 2: page_node_id set,
// 4: and not valid UTF-8), and with a record its 32-byte digest, u32 kind length, kind, u32 id
// length, id; then the SHA-256 of all before. Little-endian, no padding.
struct KnownRecord {
  hash::Sha256Digest key{};
  bool present = false;
  bool reference = false;
  bool reference_repaired = false;
  hash::Sha256Digest digest{};
  std::string kind;
  std::string id;
  friend bool operator==(const KnownRecord&, const KnownRecord&) = default;
};

// One entry as the memo file holds it: its key and its bytes (the key included), made here or
// viewed in a memo read (which must then outlive it).
struct RecordMemoEntry {
  hash::Sha256Digest key{};
  std::string made;
  std::string_view stored;
  std::string_view bytes() const { return made.empty() ? stored : std::string_view(made); }
};
RecordMemoEntry record_memo_entry(const KnownRecord& record);

// A memo read: its bytes, held whole, and where each entry starts, so that a memo of a large
// workspace takes little more memory than its file.
class RecordMemo {
 public:
  // The memo in `bytes` when it is whole, was written by this program and lists its keys in
  // order; nothing otherwise.
  static std::optional<RecordMemo> decode(std::string bytes);
  // The entry of `key`: what it knows, and its bytes to keep it in the next memo.
  struct Found {
    KnownRecord record;
    std::string_view entry;
  };
  std::optional<Found> find(const hash::Sha256Digest& key) const;
  std::size_t size() const { return starts_.size(); }
  // The SHA-256 trailer of the file.
  std::string_view checksum() const { return std::string_view(bytes_).substr(bytes_.size() - 32); }

 private:
  std::string bytes_;
  std::vector<std::uint32_t> starts_;  // of each entry, ascending by key
  // Per value of a key's first two bytes, the first entry whose key starts at or above it (one
  // more at the end): keys are digests, spread evenly, so a lookup searches a handful of entries
  // rather than the whole list.
  std::vector<std::uint32_t> buckets_;
};

// The memo's bytes for these entries (sorted here; of a key given twice the first is kept), for
// this program; empty when there is no program identity.
std::string encode_record_memo(std::vector<RecordMemoEntry> entries);

// The memo's bytes for this program and the given writer settings.
std::string encode_segment_memo(const SegmentMemo& memo, std::uint32_t threads, std::uint64_t budget);
// The memo in `bytes`, when it is whole and was written by this program with these settings;
// nothing otherwise.
std::optional<SegmentMemo> decode_segment_memo(std::string_view bytes, std::uint32_t threads, std::uint64_t budget);

}  // namespace vellix::search
