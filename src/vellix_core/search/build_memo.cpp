// search (build): the segment memo.
#include "vellix_core/search/build_memo.hpp"

#include <cstring>
#include <limits>

#include "fulltext/codec.hpp"
#include "fulltext/segment.hpp"
#include "vellix_core/store/analysis_record.hpp"

namespace vellix::search {

namespace {

constexpr std::string_view kMagic = "VXSM";
constexpr std::uint32_t kMemoVersion = 2;
constexpr std::size_t kArtifactDigits = 64;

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
  hash::Sha256 sha;
  fulltext::codec::ByteWriter head;
  const auto number = [&](std::uint64_t v) {
    head.buffer().clear();
    head.u64(v);
    sha.update(head.buffer());
  };
  const auto text = [&](std::string_view s) {
    number(s.size());
    sha.update(s);
  };
  for (const std::string* s :
       {&r.kind, &r.id, &r.name, &r.signature, &r.doc, &r.body, &r.context, &r.metadata, &r.links})
    text(*s);
  number(r.metadata_fields.size());
  for (const std::string& m : r.metadata_fields) text(m);
  text(r.file_path);
  text(r.page_node_id);
  number(r.breadcrumb.size());
  for (const std::string& b : r.breadcrumb) text(b);
  number(r.line);
  number(r.end_line);
  return sha.finish();
}

void SegmentDigest::add(std::uint64_t ordinal, const hash::Sha256Digest& document) {
  fulltext::codec::ByteWriter head;
  head.u64(ordinal);
  head.bytes(digest_view(document));
  sha_.update(head.buffer());
}

std::string encode_segment_memo(const SegmentMemo& memo, std::uint32_t threads, std::uint64_t budget) {
  const std::string identity = analysis_record::program_identity();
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
  out.bytes(digest_view(hash::sha256(out.buffer())));
  return out.take();
}

std::optional<SegmentMemo> decode_segment_memo(std::string_view bytes, std::uint32_t threads, std::uint64_t budget) {
  const std::string identity = analysis_record::program_identity();
  if (identity.empty() || bytes.size() < 32) return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - 32);
  if (digest_view(hash::sha256(body)) != bytes.substr(body.size())) return std::nullopt;
  fulltext::codec::ByteReader in(body);
  if (in.bytes(kMagic.size()) != kMagic || in.u32() != kMemoVersion || in.u32() != threads || in.u64() != budget ||
      in.u32() != fulltext::segment::kVersion || in.bytes(in.u16()) != identity || in.failed())
    return std::nullopt;
  SegmentMemo memo;
  memo.artifact_checksum = std::string(in.bytes(kArtifactDigits));
  const std::uint32_t count = in.u32();
  for (std::uint32_t i = 0; i < count && !in.failed(); ++i) {
    MemoSegment s;
    s.worker = in.u32();
    s.documents = in.u32();
    const std::string_view digest = in.bytes(s.digest.size());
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
  if (in.failed() || !in.at_end()) return std::nullopt;
  return memo;
}

}  // namespace vellix::search
