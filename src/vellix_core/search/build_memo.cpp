// search (build): the segment memo.
#include "vellix_core/search/build_memo.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "fulltext/codec.hpp"
#include "fulltext/segment.hpp"
#include "vellix_core/store/analysis_record.hpp"

namespace vellix::search {

namespace {

constexpr std::string_view kMagic = "VXSM";
// decode_segment_memo accepts exactly this number, so any change to the layout written by
// encode_segment_memo must raise it, or an old memo would be read with the wrong fields.
constexpr std::uint32_t kMemoVersion = 3;
constexpr std::size_t kArtifactDigits = 64;

// The view points into `d` and copies nothing, so it must be used while the digest lives; a
// temporary lasts to the end of the full expression, which is enough for the calls here.
std::string_view digest_view(const hash::Sha256Digest& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

}  // namespace

// A field added to the record must be added to its digest too, or a build could take a segment
// whose documents differ in it.
static_assert(sizeof(SearchRecord) == 11 * sizeof(std::string) + sizeof(MetadataFields) +
                                          sizeof(std::vector<std::string>) + 2 * sizeof(std::uint64_t),
              "record_digest must cover every field of SearchRecord");

hash::Sha256Digest record_digest(const SearchRecord& r) {
  FieldDigest d;
  for (const std::string* s :
       {&r.kind, &r.id, &r.name, &r.signature, &r.doc, &r.body, &r.context, &r.metadata, &r.links})
    d.text(*s);
  // The count goes in ahead of the texts so that a list's end is part of the digest: otherwise a
  // text could move from the end of this list into the field after it and leave the same sequence
  // of texts.
  d.number(r.metadata_fields.size());
  for (const std::string& m : r.metadata_fields) d.text(m);
  d.text(r.file_path);
  d.text(r.page_node_id);
  d.number(r.breadcrumb.size());
  for (const std::string& b : r.breadcrumb) d.text(b);
  d.number(r.line);
  d.number(r.end_line);
  return d.finish();
}

// The ordinal is hashed along with the document, so the same records shifted by one ordinal give a
// different digest and their segment is not matched. Calls must come in ordinal order, as the hash
// depends on the order of its input.
void SegmentDigest::add(std::uint64_t ordinal, const hash::Sha256Digest& document) {
  std::array<char, 8 + std::tuple_size_v<hash::Sha256Digest>> entry;
  // Lowest byte first whatever the machine's byte order: ordinal 258 gives 02 01 and then six zero
  // bytes.
  for (std::size_t i = 0; i < 8; ++i) entry[i] = static_cast<char>((ordinal >> (8 * i)) & 0xFF);
  std::memcpy(entry.data() + 8, document.data(), document.size());
  sha_.update(std::string_view(entry.data(), entry.size()));
}

// Gives an empty string when the memo cannot be written faithfully, even if part of it is already
// encoded, so a caller must take empty as no memo.
std::string encode_segment_memo(const SegmentMemo& memo, std::uint32_t threads, std::uint64_t budget) {
  const std::string identity = analysis_record::program_identity();
  // The checksum is written without a length field and read back as exactly 64 characters, so
  // another length would shift everything after it. The identity's limit is that of its u16
  // length.
  if (identity.empty() || identity.size() > 0xFFFF || memo.artifact_checksum.size() != kArtifactDigits)
    return std::string();
  fulltext::codec::ByteWriter out;
  out.bytes(kMagic);
  out.u32(kMemoVersion);
  out.u32(threads);
  out.u64(budget);
  out.u32(fulltext::segment::kVersion);
  out.u16(static_cast<std::uint16_t>(identity.size()));
  out.bytes(identity);
  out.bytes(memo.artifact_checksum);
  out.u32(static_cast<std::uint32_t>(memo.segments.size()));
  for (const MemoSegment& s : memo.segments) {
    if (s.name.size() > 0xFFFF) return std::string();
    out.u32(s.worker);
    out.u32(s.documents);
    out.bytes(digest_view(s.digest));
    out.u16(static_cast<std::uint16_t>(s.name.size()));
    out.bytes(s.name);
  }
  out.u32(static_cast<std::uint32_t>(memo.pieces.size()));
  for (const vxb::StoredPiece& p : memo.pieces) {
    out.u64(p.stored);
    out.u64(p.decoded);
  }
  // Digests match pieces by index, so a partial list has no meaning: either none is given or one
  // for each piece.
  if (!memo.piece_digests.empty() && memo.piece_digests.size() != memo.pieces.size()) return std::string();
  out.u32(static_cast<std::uint32_t>(memo.piece_digests.size()));
  for (const hash::Sha256Digest& d : memo.piece_digests) out.bytes(digest_view(d));
  // The hash is computed before its bytes are appended, so it covers everything before the trailer
  // and not itself.
  out.bytes(digest_view(hash::sha256(out.buffer())));
  return out.take();
}

std::optional<SegmentMemo> decode_segment_memo(std::string_view bytes, std::uint32_t threads, std::uint64_t budget) {
  const std::string identity = analysis_record::program_identity();
  // A trailer takes 32 bytes; with fewer, the subtraction below would wrap around.
  if (identity.empty() || bytes.size() < 32) return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - 32);
  // The checksum is compared before any field is read, so a cut or altered file is refused here.
  if (digest_view(hash::sha256(body)) != bytes.substr(body.size())) return std::nullopt;
  fulltext::codec::ByteReader in(body);
  // Each read moves the reader on, so these tests must stay in the order of the fields; `||`
  // evaluates them left to right and stops at the first mismatch.
  if (in.bytes(kMagic.size()) != kMagic || in.u32() != kMemoVersion || in.u32() != threads || in.u64() != budget ||
      in.u32() != fulltext::segment::kVersion || in.bytes(in.u16()) != identity || in.failed())
    return std::nullopt;
  SegmentMemo memo;
  memo.artifact_checksum = std::string(in.bytes(kArtifactDigits));
  const std::uint32_t count = in.u32();
  // The count sizes no allocation, and the loop ends once a read fails, so a count larger than the
  // data stops early.
  for (std::uint32_t i = 0; i < count && !in.failed(); ++i) {
    MemoSegment s;
    s.worker = in.u32();
    s.documents = in.u32();
    const std::string_view digest = in.bytes(s.digest.size());
    // Failure is tested before the copy below, which needs all 32 bytes. Workers are numbered from
    // zero: with 3 threads only 0, 1 and 2 pass.
    if (in.failed() || s.worker >= threads) return std::nullopt;
    std::memcpy(s.digest.data(), digest.data(), s.digest.size());
    s.name = std::string(in.bytes(in.u16()));
    memo.segments.push_back(std::move(s));
  }
  const std::uint32_t pieces = in.u32();
  for (std::uint32_t i = 0; i < pieces && !in.failed(); ++i) {
    vxb::StoredPiece p;
    p.stored = in.u64();
    p.decoded = in.u64();
    memo.pieces.push_back(p);
  }
  const std::uint32_t digests = in.u32();
  if (in.failed() || (digests != 0 && digests != memo.pieces.size())) return std::nullopt;
  for (std::uint32_t i = 0; i < digests && !in.failed(); ++i) {
    const std::string_view d = in.bytes(32);
    if (in.failed()) return std::nullopt;
    hash::Sha256Digest digest{};
    std::memcpy(digest.data(), d.data(), digest.size());
    memo.piece_digests.push_back(digest);
  }
  // Bytes left over between the last digest and the trailer also refuse the memo.
  if (in.failed() || !in.at_end()) return std::nullopt;
  return memo;
}

namespace {

constexpr std::string_view kRecordMagic = "VXRM";
constexpr std::uint32_t kRecordMemoVersion = 1;
constexpr std::uint8_t kHasRecord = 1;
constexpr std::uint8_t kHasReference = 2;
constexpr std::uint8_t kReferenceRepaired = 4;

// Reads one entry from `in`; false when it is cut short or malformed.
bool read_entry(fulltext::codec::ByteReader& in, KnownRecord& e) {
  const std::string_view key = in.bytes(e.key.size());
  const std::uint8_t flags = in.u8();
  // The three flags add up to 7, so a byte of 8 or more carries a bit this version does not know
  // and is refused.
  if (in.failed() || flags > (kHasRecord | kHasReference | kReferenceRepaired)) return false;
  std::memcpy(e.key.data(), key.data(), e.key.size());
  e.present = (flags & kHasRecord) != 0;
  e.reference = (flags & kHasReference) != 0;
  e.reference_repaired = (flags & kReferenceRepaired) != 0;
  // An entry without a record ends after its flags, and `digest`, `kind` and `id` keep what the
  // caller passed in. RecordMemo::decode reuses one KnownRecord for its walk and so must not rely
  // on them.
  if (e.present) {
    const std::string_view digest = in.bytes(e.digest.size());
    if (in.failed()) return false;
    std::memcpy(e.digest.data(), digest.data(), e.digest.size());
    e.kind = std::string(in.bytes(in.u32()));
    e.id = std::string(in.bytes(in.u32()));
  }
  return !in.failed();
}

// The key at the start of an entry's bytes.
std::string_view key_of(std::string_view entry) { return entry.substr(0, 32); }

constexpr std::size_t kKeyBuckets = std::size_t{1} << 16;
// The bucket of a key: its first two bytes.
std::size_t bucket_of(std::string_view key) {
  // The first byte is the high one, so buckets rise in the same order as keys: a key starting 01
  // 02 falls in bucket 258. The casts keep bytes from 0x80 up from becoming negative.
  return std::size_t{static_cast<unsigned char>(key[0])} << 8 | static_cast<unsigned char>(key[1]);
}

}  // namespace

RecordMemoEntry record_memo_entry(const KnownRecord& e) {
  RecordMemoEntry out;
  out.key = e.key;
  fulltext::codec::ByteWriter w;
  w.bytes(digest_view(e.key));
  // A record whose page_node_id is set and valid gives 1 + 2 = 3; one that needed repair gives 7.
  w.u8((e.present ? kHasRecord : 0) | (e.reference ? kHasReference : 0) |
       (e.reference_repaired ? kReferenceRepaired : 0));
  if (e.present) {
    w.bytes(digest_view(e.digest));
    // A length beyond 32 bits would wrap here, but the entry itself is then too large as well and
    // encode_record_memo gives no memo.
    w.u32(static_cast<std::uint32_t>(e.kind.size()));
    w.bytes(e.kind);
    w.u32(static_cast<std::uint32_t>(e.id.size()));
    w.bytes(e.id);
  }
  out.made = w.take();
  return out;
}

std::string encode_record_memo(std::vector<RecordMemoEntry> entries) {
  const std::string identity = analysis_record::program_identity();
  if (identity.empty() || identity.size() > 0xFFFF || entries.size() > std::numeric_limits<std::uint32_t>::max())
    return std::string();
  // The stable sort keeps entries of equal key in the order given, so `unique` below leaves the
  // first of them. Decoding refuses a memo whose keys are out of order or repeated.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const RecordMemoEntry& a, const RecordMemoEntry& b) { return a.key < b.key; });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const RecordMemoEntry& a, const RecordMemoEntry& b) { return a.key == b.key; }),
                entries.end());
  // The 64 covers the fixed parts: magic, version, identity length, count and trailer come to 46
  // bytes.
  std::size_t total = 64 + identity.size();
  for (const RecordMemoEntry& e : entries) {
    // A text too long for its length field would not read back: no memo then.
    if (e.bytes().size() > std::numeric_limits<std::uint32_t>::max()) return std::string();
    total += e.bytes().size();
  }
  fulltext::codec::ByteWriter out;
  out.buffer().reserve(total);
  out.bytes(kRecordMagic);
  out.u32(kRecordMemoVersion);
  out.u16(static_cast<std::uint16_t>(identity.size()));
  out.bytes(identity);
  out.u32(static_cast<std::uint32_t>(entries.size()));
  for (const RecordMemoEntry& e : entries) out.bytes(e.bytes());
  out.bytes(digest_view(hash::sha256(out.buffer())));
  return out.take();
}

std::optional<RecordMemo> RecordMemo::decode(std::string bytes) {
  const std::string identity = analysis_record::program_identity();
  // Entry starts are kept as 32-bit offsets, hence the upper limit on the file's size.
  if (identity.empty() || bytes.size() < 32 || bytes.size() > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  const std::string_view body = std::string_view(bytes).substr(0, bytes.size() - 32);
  if (digest_view(hash::sha256(body)) != std::string_view(bytes).substr(body.size())) return std::nullopt;
  fulltext::codec::ByteReader in(body);
  if (in.bytes(kRecordMagic.size()) != kRecordMagic || in.u32() != kRecordMemoVersion ||
      in.bytes(in.u16()) != identity || in.failed())
    return std::nullopt;
  const std::uint32_t count = in.u32();
  // Each entry takes 33 bytes at least: a count above what is left is not this memo's.
  if (in.failed() || count > in.remaining() / 33) return std::nullopt;
  RecordMemo memo;
  memo.starts_.reserve(count);
  KnownRecord e;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t start = in.pos();
    if (!read_entry(in, e)) return std::nullopt;
    // Keys must rise strictly, which refuses duplicates too; the binary search in find relies on
    // this order.
    if (!memo.starts_.empty() && !(key_of(body.substr(memo.starts_.back())) < key_of(body.substr(start))))
      return std::nullopt;
    memo.starts_.push_back(static_cast<std::uint32_t>(start));
  }
  if (!in.at_end()) return std::nullopt;
  // Every bucket starts at `count`, meaning no entry at or above it; the extra last one gives the
  // final bucket an end.
  memo.buckets_.assign(kKeyBuckets + 1, count);
  // Going backwards, the lowest entry of a bucket is written last and stays.
  for (std::uint32_t i = count; i-- > 0;) memo.buckets_[bucket_of(key_of(body.substr(memo.starts_[i])))] = i;
  // An empty bucket takes the start of the one after it. With three entries in buckets 5, 5 and 9,
  // buckets 0 to 5 hold 0, 6 to 9 hold 2 and the rest hold 3.
  for (std::size_t b = kKeyBuckets; b-- > 0;) memo.buckets_[b] = std::min(memo.buckets_[b], memo.buckets_[b + 1]);
  // `body` views `bytes`, so the move comes after its last use; the starts are offsets and stay
  // valid.
  memo.bytes_ = std::move(bytes);
  return memo;
}

std::optional<RecordMemo::Found> RecordMemo::find(const hash::Sha256Digest& key) const {
  const std::string_view all(bytes_);
  const std::string_view wanted = digest_view(key);
  // A default-constructed memo has no buckets, and indexing them below would run out of bounds.
  if (buckets_.empty()) return std::nullopt;
  const std::size_t bucket = bucket_of(wanted);
  const auto end = starts_.begin() + buckets_[bucket + 1];
  const auto it =
      std::lower_bound(starts_.begin() + buckets_[bucket], end, wanted,
                       [&](std::uint32_t start, std::string_view k) { return key_of(all.substr(start)) < k; });
  // `end` is where the next bucket starts, so reaching it means that no key in this bucket is as
  // large as the wanted one.
  if (it == end) return std::nullopt;
  if (it == starts_.end() || key_of(all.substr(*it)) != wanted) return std::nullopt;
  // The reader stops short of the 32-byte trailer, so an entry can never be read into the
  // checksum.
  fulltext::codec::ByteReader in(all.substr(*it, all.size() - 32 - *it));
  Found found;
  if (!read_entry(in, found.record)) return std::nullopt;
  // The reader began at the entry, so its position is now the entry's length. The view points into
  // `bytes_` and is valid only while this memo holds them.
  found.entry = all.substr(*it, in.pos());
  return found;
}

}  // namespace vellix::search
