// vxb — the container: building, verifying, decoding and inspecting (first file of the module; see vxb.hpp).
#include "vellix_core/artifacts/vxb.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/cbor.hpp"
#include "base/hash.hpp"
#include "base/json/value.hpp"
#include "base/os/fs.hpp"
#include "base/os/mapped_pages.hpp"
#include "base/os/memory.hpp"
#include "base/os/ordered_work.hpp"
#include "base/os/work_pool.hpp"
#include "vellix_core/artifacts/deflate_blocks.hpp"

namespace vellix::vxb {

namespace {

constexpr size_t kKindCount = 11;
std::atomic<uint64_t> g_max_decoded[kKindCount] = {
    kBulkMaxDecodedBytes,        kBulkMaxDecodedBytes, kBulkMaxDecodedBytes,        kBulkMaxDecodedBytes,
    kBulkMaxDecodedBytes,        kBulkMaxDecodedBytes, kSmallRecordMaxDecodedBytes, kSmallRecordMaxDecodedBytes,
    kSmallRecordMaxDecodedBytes, kBulkMaxDecodedBytes, kRegistryMaxDecodedBytes,
};
std::atomic<uint64_t>& limit_slot(ArtifactKind kind) { return g_max_decoded[static_cast<uint8_t>(kind) - 1]; }
bool is_bulk_kind(ArtifactKind kind) { return default_max_decoded_bytes(kind) == kBulkMaxDecodedBytes; }

constexpr std::string_view kMagic = "VXB1";

struct KindNames {
  std::string_view name;
  std::string_view display;
};
constexpr KindNames kKindNames[] = {
    {"Graph", "graph"},
    {"DocTree", "doc_tree"},
    {"DocTreeCache", "doc_tree_cache"},
    {"FeatureCatalog", "feature_catalog"},
    {"IncrementalManifest", "incremental_manifest"},
    {"QualityDashboard", "quality_dashboard"},
    {"SnapshotManifest", "snapshot_manifest"},
    {"CurrentPointer", "current_pointer"},
    {"TrendRecord", "trend_record"},
    {"Search", "search"},
    {"ManagedRegistry", "managed_registry"},
};

uint32_t read_u32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t read_u64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}
void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// A payload this large is compressed in pieces side by side (when more than one processor is
// usable); the pieces are cut by length alone, so the stored bytes do not depend on the threads.
constexpr size_t kDeflatePieceBytes = size_t{4} << 20;
constexpr size_t kDeflatePiecesFrom = 2 * kDeflatePieceBytes;

// One piece compressed on its own as a complete raw DEFLATE stream, with the bit offsets of its
// last block's header (whose first bit is BFINAL) and of its end.
struct DeflatePiece {
  std::string bytes;
  uint64_t last_header_bit = 0;
  uint64_t end_bit = 0;
  bool ok = false;
};

// Finds the last block header and the end of a complete raw DEFLATE stream by inflating it block
// by block (the output is dropped); false when the stream does not inflate to `expected` bytes.
bool locate_deflate_blocks(DeflatePiece& piece, size_t expected) {
  // The blocks are walked without inflating them; only a stream the walk does not take is
  // inflated, so that the answer is zlib's either way.
  if (const std::optional<deflate_blocks::Layout> walked = deflate_blocks::walk(piece.bytes);
      walked && walked->decoded_bytes == expected) {
    piece.last_header_bit = walked->last_header_bit;
    piece.end_bit = walked->end_bit;
    const uint64_t size_bits = 8 * uint64_t{piece.bytes.size()};
    if (piece.end_bit <= size_bits && piece.end_bit + 8 > size_bits && piece.last_header_bit < piece.end_bit)
      return true;
  }
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(piece.bytes.data());
  zs.avail_in = static_cast<uInt>(piece.bytes.size());
  std::string sink(64 * 1024, '\0');
  size_t produced = 0;
  bool ended = false;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(sink.data());
    zs.avail_out = static_cast<uInt>(sink.size());
    const int rc = inflate(&zs, Z_BLOCK);
    produced += sink.size() - zs.avail_out;
    const uint64_t at_bit = 8 * uint64_t{zs.total_in} - static_cast<uint64_t>(zs.data_type & 7);
    if (rc != Z_OK) break;  // the stream's end is met below, before the inflater skips its padding
    if ((zs.data_type & 128) != 0) {
      // At a block boundary: after the last block the stream ends here, else the next header
      // starts here.
      if ((zs.data_type & 64) != 0) {
        piece.end_bit = at_bit;
        ended = true;
        break;
      }
      piece.last_header_bit = at_bit;
    }
  }
  inflateEnd(&zs);
  // The stream ends in its last byte (libdeflate writes no byte past it).
  const uint64_t size_bits = 8 * uint64_t{piece.bytes.size()};
  if (!ended || produced != expected || piece.end_bit > size_bits || piece.end_bit + 8 <= size_bits ||
      piece.last_header_bit >= piece.end_bit)
    return false;
  const auto byte = static_cast<unsigned char>(piece.bytes[piece.last_header_bit / 8]);
  return (byte >> (piece.last_header_bit % 8) & 1) != 0;
}

// Compresses `part`, piece of a longer input, as a complete raw DEFLATE stream at level 6; the
// piece is not ok when that fails or, for any piece but the last, its blocks cannot be located.
// With `room`, the bytes keep that much more than the compressed piece reserved (for a caller that
// seals the piece in place).
DeflatePiece compress_deflate_piece(std::string_view part, bool last, size_t room = 0) {
  DeflatePiece p;
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  if (c == nullptr) return p;
  const size_t bound = libdeflate_deflate_compress_bound(c, part.size());
  // The bound is about the piece's own size, the output a fraction of it: the buffer is left
  // uninitialised, so that (mapped apart, as a block this large is) only the pages the output
  // reaches ever become resident, and the output is copied out at its own size.
  const std::unique_ptr<char[]> out = std::make_unique_for_overwrite<char[]>(bound);
  const size_t n = libdeflate_deflate_compress(c, part.data(), part.size(), out.get(), bound);
  libdeflate_free_compressor(c);
  if (n == 0) return p;
  p.bytes.reserve(n + room);
  p.bytes.assign(out.get(), n);
  p.ok = last || locate_deflate_blocks(p, part.size());
  return p;
}

// Makes the piece that starts at `at` of `out` (its bytes up to its end) one that others follow:
// its BFINAL bit and the bits after its end cleared, then the 3 header bits (all 0) and padding of
// an empty stored block, and that block's LEN 0 and NLEN.
void seal_joined_piece(std::string& out, size_t at, const DeflatePiece& p) {
  const uint64_t header = p.last_header_bit;
  out.resize(at + (p.end_bit + 3 + 7) / 8, '\0');
  out[at + header / 8] = static_cast<char>(static_cast<unsigned char>(out[at + header / 8]) & ~(1u << (header % 8)));
  if (p.end_bit % 8 != 0) {
    char& last_byte = out[at + p.end_bit / 8];
    last_byte = static_cast<char>(static_cast<unsigned char>(last_byte) & ((1u << (p.end_bit % 8)) - 1));
  }
  out.append("\x00\x00\xff\xff", 4);
}

// Appends a compressed piece to the joined stream and lets its bytes go. Every piece but the last
// loses its BFINAL bit and is followed by an empty stored block, which ends on a byte boundary
// (as a sync flush does), so the next piece starts on one: a piece's own stored blocks stay
// aligned.
void append_deflate_piece(std::string& out, DeflatePiece& p, bool last) {
  if (last) {
    out.append(p.bytes);
  } else {
    const size_t at = out.size();
    out.append(p.bytes, 0, (p.end_bit + 7) / 8);
    seal_joined_piece(out, at, p);
  }
  std::string().swap(p.bytes);
}

// One raw DEFLATE stream at level 6 made of pieces compressed on the work pool; none when a
// piece fails.
std::optional<std::string> deflate_raw_pieces(std::string_view input) {
  const size_t count = (input.size() + kDeflatePieceBytes - 1) / kDeflatePieceBytes;
  std::vector<DeflatePiece> pieces(count);
  os::parallel_for(count, 0, [&](size_t i) {
    pieces[i] = compress_deflate_piece(input.substr(i * kDeflatePieceBytes, kDeflatePieceBytes), i + 1 == count);
  });
  size_t total = 0;
  for (const DeflatePiece& p : pieces) {
    if (!p.ok) return std::nullopt;
    total += p.bytes.size();
  }
  std::string out;
  out.reserve(total + 5 * count);
  for (size_t i = 0; i < count; ++i) append_deflate_piece(out, pieces[i], i + 1 == count);
  return out;
}

// Whether a payload of `size` bytes is compressed in pieces.
bool deflates_in_pieces(uint64_t size) { return size >= kDeflatePiecesFrom && os::pool_size(0, 2) > 1; }

Result<std::string, ContainerError> deflate_raw(std::string_view input) {
  if (deflates_in_pieces(input.size())) {
    if (std::optional<std::string> joined = deflate_raw_pieces(input)) return std::move(*joined);
  }
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  if (c == nullptr) return Err(ContainerError::decompress("cannot allocate the DEFLATE compressor"));
  size_t bound = libdeflate_deflate_compress_bound(c, input.size());
  std::string out(bound, '\0');
  size_t n = libdeflate_deflate_compress(c, input.data(), input.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  if (n == 0) return Err(ContainerError::decompress("DEFLATE compression failed"));
  out.resize(n);
  out.shrink_to_fit();
  return out;
}

// Streaming inflate through a 32 KiB window so a hostile stream can never claim its output size.
Result<std::string, ContainerError> inflate_raw(std::string_view input, uint64_t limit) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return Err(ContainerError::decompress("cannot initialise the inflater"));
  std::string out;
  out.reserve(std::min<uint64_t>(input.size() * 4 + 64, limit));
  unsigned char buf[32 * 1024];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  size_t remaining = input.size();
  int rc = Z_OK;
  while (true) {
    if (zs.avail_in == 0 && remaining > 0) {
      uInt chunk = static_cast<uInt>(std::min<size_t>(remaining, 1u << 30));
      zs.avail_in = chunk;
      remaining -= chunk;
    }
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    size_t produced = sizeof buf - zs.avail_out;
    if (out.size() + produced > limit) {
      inflateEnd(&zs);
      return Err(ContainerError::decompress("decoded payload exceeds " + std::to_string(limit) + " bytes"));
    }
    out.append(reinterpret_cast<const char*>(buf), produced);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && remaining == 0) {
      inflateEnd(&zs);
      return Err(ContainerError::decompress("unexpected end of DEFLATE stream"));
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      std::string msg = zs.msg != nullptr ? zs.msg : "invalid DEFLATE stream";
      inflateEnd(&zs);
      return Err(ContainerError::decompress(msg));
    }
  }
  inflateEnd(&zs);
  return out;
}

// Checks shared by unpacking, inspection and the in-place rewrite: length, magic, version, kind, flags.
Result<ContainerHeader, ContainerError> check_header(std::string_view bytes) {
  if (bytes.size() < kHeaderLen) return Err(ContainerError::simple(ContainerError::Variant::Truncated));
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.substr(0, 4) != kMagic) return Err(ContainerError::simple(ContainerError::Variant::BadMagic));
  if (p[4] != 1) return Err(ContainerError::with_byte(ContainerError::Variant::UnsupportedFormatVersion, p[4]));
  auto kind = artifact_kind_from_byte(p[5]);
  if (!kind) return Err(ContainerError::with_byte(ContainerError::Variant::UnknownKind, p[5]));
  if ((p[10] & kReservedFlagMask) != 0) {
    return Err(ContainerError::with_byte(ContainerError::Variant::UnsupportedFlags, p[10]));
  }
  ContainerHeader h;
  h.format_version = p[4];
  h.artifact_kind = *kind;
  h.schema_version = read_u32(p + 6);
  h.flags = p[10];
  h.payload_len = read_u64(p + 11);
  return h;
}

// payload_len + 51 without wrapping; nullopt when the sum exceeds 64 bits.
std::optional<uint64_t> container_len(uint64_t payload_len) {
  constexpr uint64_t overhead = kHeaderLen + kTrailerLen;
  if (payload_len > UINT64_MAX - overhead) return std::nullopt;
  return payload_len + overhead;
}

ContainerError exceeds_limit(uint64_t limit) {
  return ContainerError::decompress("decoded payload exceeds " + std::to_string(limit) + " bytes");
}

// Whole-buffer inflate through libdeflate, several times faster than the streaming inflater.
// DEFLATE does not record the decoded size, so the buffer starts at 16 times the stored size
// (only the pages written are ever touched) and a pass that runs out of room is redone in one
// four times larger, up to the limit. Gives up (nullopt) on a stream that libdeflate refuses
// and when memory is short: inflate_raw then reports exactly what is wrong, as before.
std::optional<Result<Payload, ContainerError>> inflate_whole(std::string_view input, uint64_t limit) {
  struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() {
      if (d) libdeflate_free_decompressor(d);
    }
  } dc;
  if (!dc.d) return std::nullopt;
  const uint64_t cap_limit = std::min<uint64_t>(limit, SIZE_MAX / 2);
  uint64_t cap = std::min<uint64_t>(
      cap_limit,
      std::max<uint64_t>(uint64_t{64} << 10, input.size() > (UINT64_MAX >> 4) ? UINT64_MAX : input.size() << 4));
  for (;;) {
    std::unique_ptr<char, Payload::Free> buf(
        static_cast<char*>(std::malloc(static_cast<size_t>(std::max<uint64_t>(cap, 1)))));
    if (!buf) return std::nullopt;
    os::advise_huge_pages(buf.get(), static_cast<size_t>(cap));
    size_t in_used = 0, out_len = 0;
    const auto rc = libdeflate_deflate_decompress_ex(dc.d, input.data(), input.size(), buf.get(),
                                                     static_cast<size_t>(cap), &in_used, &out_len);
    if (rc == LIBDEFLATE_SUCCESS) {
      // Give back the unused tail of the guess.
      if (char* shrunk = static_cast<char*>(std::realloc(buf.get(), std::max<size_t>(out_len, 1)))) {
        (void)buf.release();
        buf.reset(shrunk);
      }
      Payload p;
      p.bytes = std::string_view(buf.get(), out_len);
      p.owned = std::move(buf);
      return Result<Payload, ContainerError>(std::move(p));
    }
    if (rc != LIBDEFLATE_INSUFFICIENT_SPACE) return std::nullopt;
    if (cap >= limit) return Result<Payload, ContainerError>(Err(exceeds_limit(limit)));
    if (cap >= cap_limit) return std::nullopt;
    cap = cap > cap_limit / 4 ? cap_limit : cap * 4;
  }
}

Result<Payload, ContainerError> decode_stored_view(const ContainerHeader& h, std::string_view stored) {
  const uint64_t limit = max_decoded_bytes(h.artifact_kind);
  if (h.flags & kFlagCompressed) {
    if (auto fast = inflate_whole(stored, limit)) return std::move(*fast);
    auto slow = inflate_raw(stored, limit);
    if (!slow.ok()) return Err(std::move(slow).error());
    Payload p;
    p.owned_string = std::make_unique<std::string>(std::move(slow).value());
    p.bytes = *p.owned_string;
    return p;
  }
  if (stored.size() > limit) return Err(exceeds_limit(limit));
  Payload p;
  p.bytes = stored;
  return p;
}

Result<std::string, ContainerError> decode_stored(const ContainerHeader& h, std::string_view stored) {
  auto p = decode_stored_view(h, stored);
  if (!p.ok()) return Err(std::move(p).error());
  return std::string(p->bytes);
}

// decode_stored for a caller that keeps the payload: once a payload inflated in one piece has
// shown its size, that buffer is dropped and the payload is inflated again straight into the
// string, so that the decoded bytes never exist twice at once.
Result<std::string, ContainerError> decode_stored_kept(const ContainerHeader& h, std::string_view stored) {
  auto p = decode_stored_view(h, stored);
  if (!p.ok()) return Err(std::move(p).error());
  if (p->owned_string) return std::string(std::move(*p->owned_string));
  if (!p->owned) return std::string(p->bytes);
  const size_t size = p->bytes.size();
  p = Payload{};
  std::string out(size, '\0');
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  const bool again = d != nullptr && libdeflate_deflate_decompress(d, stored.data(), stored.size(), out.data(), size,
                                                                   nullptr) == LIBDEFLATE_SUCCESS;
  if (d != nullptr) libdeflate_free_decompressor(d);
  if (again) return out;
  std::string().swap(out);
  return decode_stored(h, stored);
}

// The checks of unpacking, in their fixed order, up to (not including) decoding the payload.
Result<ContainerHeader, ContainerError> verify_container(std::string_view bytes, ArtifactKind expected_kind,
                                                         uint32_t expected_schema) {
  auto header = check_header(bytes);
  if (!header.ok()) return Err(std::move(header).error());
  const ContainerHeader& h = header.value();
  if (h.artifact_kind != expected_kind) return Err(ContainerError::kind_mismatch(expected_kind, h.artifact_kind));
  auto total = container_len(h.payload_len);
  if (!total || *total != bytes.size()) return Err(ContainerError::simple(ContainerError::Variant::Truncated));
  const hash::Sha256Digest digest = hash::sha256(bytes.substr(0, kHeaderLen + h.payload_len));
  if (std::memcmp(digest.data(), bytes.data() + kHeaderLen + h.payload_len, digest.size()) != 0) {
    return Err(ContainerError::simple(ContainerError::Variant::ChecksumMismatch));
  }
  if (h.schema_version != expected_schema)
    return Err(ContainerError::schema_mismatch(expected_schema, h.schema_version));
  return h;
}

}  // namespace

std::string_view artifact_kind_name(ArtifactKind kind) { return kKindNames[static_cast<uint8_t>(kind) - 1].name; }
std::string_view artifact_kind_display_name(ArtifactKind kind) {
  return kKindNames[static_cast<uint8_t>(kind) - 1].display;
}
std::optional<ArtifactKind> artifact_kind_from_byte(uint8_t byte) {
  if (byte < 1 || byte > 11) return std::nullopt;
  return static_cast<ArtifactKind>(byte);
}

ContainerError ContainerError::kind_mismatch(ArtifactKind expected, ArtifactKind actual) {
  ContainerError e(Variant::KindMismatch);
  e.expected_kind = expected;
  e.actual_kind = actual;
  return e;
}
ContainerError ContainerError::schema_mismatch(uint32_t expected, uint32_t actual) {
  ContainerError e(Variant::SchemaMismatch);
  e.expected_schema = expected;
  e.actual_schema = actual;
  return e;
}
ContainerError ContainerError::decompress(std::string message) {
  ContainerError e(Variant::Decompress);
  e.detail = std::move(message);
  return e;
}
ContainerError ContainerError::cbor(std::string message) {
  ContainerError e(Variant::Cbor);
  e.detail = std::move(message);
  return e;
}

std::string ContainerError::message() const {
  switch (variant) {
    case Variant::BadMagic: return "not a vellix binary container (bad magic)";
    case Variant::UnsupportedFormatVersion: return "unsupported container format version " + std::to_string(byte);
    case Variant::UnknownKind: return "unknown artifact kind byte " + std::to_string(byte);
    case Variant::Truncated: return "container truncated";
    case Variant::ChecksumMismatch: return "container checksum mismatch";
    case Variant::UnsupportedFlags: {
      std::string bits = "0b";
      for (int i = 7; i >= 0; --i) bits.push_back((byte >> i) & 1 ? '1' : '0');
      return "container sets unsupported flag bits " + bits;
    }
    case Variant::KindMismatch:
      return "artifact kind mismatch: expected " + std::string(artifact_kind_display_name(expected_kind)) + ", found " +
             std::string(artifact_kind_display_name(actual_kind));
    case Variant::SchemaMismatch:
      return "artifact schema_version mismatch: expected " + std::to_string(expected_schema) + ", found " +
             std::to_string(actual_schema) + " (foreign artifact \xE2\x80\x94 regenerate with `vellix rebuild`)";
    case Variant::Decompress: return "payload decompression failed: " + detail;
    case Variant::Cbor: return "payload decode failed: " + detail;
  }
  return "container error";
}

uint64_t default_max_decoded_bytes(ArtifactKind kind) {
  switch (kind) {
    case ArtifactKind::SnapshotManifest:
    case ArtifactKind::CurrentPointer:
    case ArtifactKind::TrendRecord: return kSmallRecordMaxDecodedBytes;
    case ArtifactKind::ManagedRegistry: return kRegistryMaxDecodedBytes;
    default: return kBulkMaxDecodedBytes;
  }
}
uint64_t max_decoded_bytes(ArtifactKind kind) { return limit_slot(kind).load(std::memory_order_relaxed); }
void set_max_decoded_bytes(ArtifactKind kind, uint64_t limit) {
  limit_slot(kind).store(limit, std::memory_order_relaxed);
}
uint64_t largest_max_decoded_bytes() {
  uint64_t largest = 0;
  for (const auto& slot : g_max_decoded) largest = std::max(largest, slot.load(std::memory_order_relaxed));
  return largest;
}

Status<std::string> apply_max_artifact_bytes_setting(std::optional<std::string_view> value) {
  if (!value || value->empty()) return ok_unit();
  std::string_view digits = *value;
  unsigned shift = 0;
  switch (digits.back()) {
    case 'K':
    case 'k': shift = 10; break;
    case 'M':
    case 'm': shift = 20; break;
    case 'G':
    case 'g': shift = 30; break;
    default: break;
  }
  if (shift != 0) digits.remove_suffix(1);
  uint64_t n = 0;
  bool ok = !digits.empty() && digits.size() <= 19;  // 19 digits cannot overflow
  for (size_t i = 0; ok && i < digits.size(); ++i) {
    ok = digits[i] >= '0' && digits[i] <= '9';
    n = n * 10 + static_cast<uint64_t>(digits[i] - '0');
  }
  if (ok && n > (UINT64_MAX >> shift)) ok = false;
  if (!ok) {
    return Err("invalid " + std::string(kMaxArtifactBytesVariable) + " `" + std::string(*value) +
               "`: expected a byte count such as 2147483648 or 2G");
  }
  for (uint8_t b = 1; b <= kKindCount; ++b) {
    const auto kind = static_cast<ArtifactKind>(b);
    if (is_bulk_kind(kind)) set_max_decoded_bytes(kind, n << shift);
  }
  return ok_unit();
}

namespace {
// The container header of a stored payload of `stored_len` bytes.
std::string container_header(ArtifactKind kind, uint32_t schema_version, uint8_t flags, uint64_t stored_len) {
  std::string out;
  out.append(kMagic);
  out.push_back(1);
  out.push_back(static_cast<char>(kind));
  put_u32(out, schema_version);
  out.push_back(static_cast<char>(flags));
  put_u64(out, stored_len);
  return out;
}
}  // namespace

Result<std::string, ContainerError> encode_container(ArtifactKind kind, uint32_t schema_version, uint8_t flags,
                                                     std::string_view payload) {
  std::string compressed_storage;
  std::string_view stored = payload;
  if (flags & kFlagCompressed) {
    auto c = deflate_raw(payload);
    if (!c.ok()) return Err(std::move(c).error());
    compressed_storage = std::move(c).value();
    stored = compressed_storage;
  }
  std::string out;
  out.reserve(stored.size() + kHeaderLen + kTrailerLen);
  out.append(container_header(kind, schema_version, flags, stored.size()));
  out.append(stored);
  const hash::Sha256Digest digest = hash::sha256(out);
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return out;
}

Result<Unpacked, ContainerError> unpack_container(std::string_view bytes, ArtifactKind expected_kind,
                                                  uint32_t expected_schema) {
  auto h = verify_container(bytes, expected_kind, expected_schema);
  if (!h.ok()) return Err(std::move(h).error());
  auto payload = decode_stored(*h, bytes.substr(kHeaderLen, h->payload_len));
  if (!payload.ok()) return Err(std::move(payload).error());
  return Unpacked{*h, std::move(payload).value()};
}

Status<ContainerError> check_raw_container(std::string_view bytes, ArtifactKind expected_kind,
                                           uint32_t expected_schema) {
  auto h = verify_container(bytes, expected_kind, expected_schema);
  if (!h.ok()) return Err(std::move(h).error());
  if (!(h->flags & kFlagRawPayload)) return Err(ContainerError::cbor("artifact is not a raw payload; use decode"));
  return ok_unit();
}

Result<std::string, ContainerError> decode_raw(std::string_view bytes, ArtifactKind expected_kind,
                                               uint32_t expected_schema) {
  auto u = unpack_container(bytes, expected_kind, expected_schema);
  if (!u.ok()) return Err(std::move(u).error());
  if (!(u->header.flags & kFlagRawPayload))
    return Err(ContainerError::cbor("artifact is not a raw payload; use decode"));
  return std::move(u->payload);
}

Result<json::Value, ContainerError> decode_value(std::string_view bytes, ArtifactKind expected_kind,
                                                 uint32_t expected_schema) {
  auto u = unpack_structured_view(bytes, expected_kind, expected_schema);
  if (!u.ok()) return Err(std::move(u).error());
  auto v = cbor::decode(u->bytes);
  if (!v.ok()) return Err(ContainerError::cbor(v.error().message));
  return std::move(v).value();
}

Result<std::string, ContainerError> encode_json_value_container(ArtifactKind kind, uint32_t schema_version,
                                                                const json::Value& value) {
  return encode_container(kind, schema_version, kFlagsStructured, cbor::encode(value));
}

Result<Payload, ContainerError> unpack_structured_view(std::string_view bytes, ArtifactKind expected_kind,
                                                       uint32_t expected_schema) {
  auto h = verify_container(bytes, expected_kind, expected_schema);
  if (!h.ok()) return Err(std::move(h).error());
  auto payload = decode_stored_view(*h, bytes.substr(kHeaderLen, h->payload_len));
  if (!payload.ok()) return Err(std::move(payload).error());
  if (h->flags & kFlagRawPayload) return Err(ContainerError::cbor("artifact has a raw payload; use decode_raw"));
  return payload;
}

Result<Payload, ContainerError> unpack_raw_view(std::string_view bytes, ArtifactKind expected_kind,
                                                uint32_t expected_schema) {
  auto h = verify_container(bytes, expected_kind, expected_schema);
  if (!h.ok()) return Err(std::move(h).error());
  auto payload = decode_stored_view(*h, bytes.substr(kHeaderLen, h->payload_len));
  if (!payload.ok()) return Err(std::move(payload).error());
  if (!(h->flags & kFlagRawPayload)) return Err(ContainerError::cbor("artifact is not a raw payload; use decode"));
  return payload;
}

Result<Inspection, ContainerError> inspect_artifact(std::string_view bytes) {
  auto header = check_header(bytes);
  if (!header.ok()) return Err(std::move(header).error());
  const ContainerHeader& h = header.value();
  auto total = container_len(h.payload_len);
  if (!total || bytes.size() < *total) return Err(ContainerError::simple(ContainerError::Variant::Truncated));
  auto payload = decode_stored_kept(h, bytes.substr(kHeaderLen, h.payload_len));
  if (!payload.ok()) return Err(std::move(payload).error());
  std::string body_bytes;
  if (h.flags & kFlagRawPayload) {
    json::Object raw;
    raw.set("raw", true);
    raw.set("decoded_len", static_cast<uint64_t>(payload->size()));
    body_bytes = cbor::encode(json::Value(std::move(raw)));
  } else {
    body_bytes = std::move(payload).value();
  }
  auto body = json::Document::from_cbor(std::move(body_bytes));
  if (!body.ok()) return Err(ContainerError::cbor(body.error().message));
  json::Object head;
  head.set("format_version", static_cast<uint64_t>(h.format_version));
  head.set("artifact_kind", artifact_kind_display_name(h.artifact_kind));
  head.set("schema_version", static_cast<uint64_t>(h.schema_version));
  head.set("flags", static_cast<uint64_t>(h.flags));
  head.set("compressed", (h.flags & kFlagCompressed) != 0);
  head.set("raw_payload", (h.flags & kFlagRawPayload) != 0);
  head.set("payload_len", h.payload_len);
  head.set("total_len", static_cast<uint64_t>(bytes.size()));
  return Inspection{json::Value(std::move(head)), std::move(body).value()};
}

Result<json::Value, ContainerError> inspect_artifact_bytes(std::string_view bytes) {
  auto shown = inspect_artifact(bytes);
  if (!shown.ok()) return Err(std::move(shown).error());
  json::Object out;
  out.set("head", std::move(shown->head));
  out.set("body", shown->body.to_value());
  return json::Value(std::move(out));
}

namespace {
// How every container file is written: a temporary sibling renamed over the target.
os::AtomicWriteOptions container_write_options() { return {.temp_prefix = "{name}.vxb-tmp", .create_parents = true}; }
}  // namespace

Status<os::Error> write_file_atomically(const std::string& path, std::string_view bytes) {
  return os::write_atomic(path, bytes, container_write_options());
}

namespace {
Result<std::string, os::Error> read_bounded(const std::string& path, uint64_t limit) {
  const uint64_t cap = limit > SIZE_MAX - (kHeaderLen + kTrailerLen) ? SIZE_MAX : limit + kHeaderLen + kTrailerLen;
  return os::read_file(path, static_cast<size_t>(cap));
}
}  // namespace

Result<std::string, os::Error> read_artifact_bytes(const std::string& path) {
  return read_bounded(path, largest_max_decoded_bytes());
}
Result<std::string, os::Error> read_artifact_bytes(const std::string& path, ArtifactKind kind) {
  return read_bounded(path, max_decoded_bytes(kind));
}

Result<json::Value, os::Error> inspect_artifact_file(const std::string& path) {
  auto bytes = read_artifact_bytes(path);
  if (!bytes.ok()) return Err(std::move(bytes).error());
  auto shown = inspect_artifact_bytes(bytes.value());
  if (!shown.ok()) return Err(shown.error().to_io_error());
  return std::move(shown).value();
}

Status<os::Error> write_json_value_artifact_file(const std::string& path, ArtifactKind kind, uint32_t schema_version,
                                                 const json::Value& value) {
  auto bytes = encode_json_value_container(kind, schema_version, value);
  if (!bytes.ok()) return Err(bytes.error().to_io_error());
  return write_file_atomically(path, bytes.value());
}

namespace {
// Writes a container file from its header and `count` parts of its stored bytes, each given by
// `part(i)` and handed to `written(i)` once it is in the file: the checksum trailer is taken on
// the way, so the container is never put together in memory. `trailer_out` gets that checksum.
// Gives the SHA-256 of the whole file (lowercase hex), trailer included.
template <class Part, class Written>
Result<std::string, os::Error> write_container_parts(const std::string& path, const std::string& header, size_t count,
                                                     Part part, Written written_part,
                                                     std::array<uint8_t, 32>& trailer_out) {
  // The checksum is the file's digest before the trailer: one pass gives both.
  hash::Sha256 file;
  auto written = os::write_atomic_with(
      path,
      [&](const os::ByteSink& sink) -> Status<os::Error> {
        file.update(header);
        if (auto st = sink(header); !st) return st;
        for (size_t i = 0; i < count; ++i) {
          const std::string_view bytes = part(i);
          file.update(bytes);
          if (auto st = sink(bytes); !st) return st;
          written_part(i);
        }
        trailer_out = file.digest_so_far();
        const std::string_view trailer(reinterpret_cast<const char*>(trailer_out.data()), trailer_out.size());
        file.update(trailer);
        return sink(trailer);
      },
      container_write_options());
  if (!written.ok()) return Err(std::move(written).error());
  return file.finish_hex();
}

// A container file from its header and its stored bytes in pieces, each let go once written.
Result<std::string, os::Error> write_container_pieces(const std::string& path, const std::string& header,
                                                      std::vector<std::string>& stored) {
  std::array<uint8_t, 32> trailer{};
  return write_container_parts(
      path, header, stored.size(), [&](size_t i) { return std::string_view(stored[i]); },
      [&](size_t i) { std::string().swap(stored[i]); }, trailer);
}

// Finishes a container file whose stored bytes, `stored` of them, went to `temp` behind a header
// written with length 0: the header is written again with its length, then the checksum is taken
// by reading the file back (the header it covers comes first and is known last) and appended.
// `trailer_out` gets the checksum, `file_hex` the SHA-256 of the whole file (lowercase hex).
Status<os::Error> seal_streamed_container(const os::WrittenTemporary& temp, ArtifactKind kind, uint32_t schema_version,
                                          uint8_t flags, uint64_t stored, std::array<uint8_t, 32>& trailer_out,
                                          std::string& file_hex) {
  if (auto st = temp.write_at(0, container_header(kind, schema_version, flags, stored)); !st) return st;
  // One pass gives both digests: the checksum is the file's own digest before the trailer.
  const uint64_t body = kHeaderLen + stored;
  hash::Sha256 file;
  std::vector<char> buffer(size_t{1} << 20);
  for (uint64_t at = 0; at < body; at += buffer.size()) {
    const std::span<char> part(buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), body - at)));
    if (auto st = temp.read_at(at, part); !st) return st;
    file.update(std::string_view(part.data(), part.size()));
  }
  trailer_out = file.digest_so_far();
  const std::string_view trailer(reinterpret_cast<const char*>(trailer_out.data()), trailer_out.size());
  if (auto st = temp.write_at(body, trailer); !st) return st;
  file.update(trailer);
  file_hex = file.finish_hex();
  return ok_unit();
}

// A compressed container file written straight from the compressed payload: the header, the
// stored bytes and the checksum go to the file one after another, so the container is never put
// together in memory beside them. `owner`, when given, holds the payload and is emptied once it
// is compressed. Gives the file's SHA-256 (lowercase hex).
Result<std::string, os::Error> write_compressed_container_file(const std::string& path, ArtifactKind kind,
                                                               uint32_t schema_version, uint8_t flags,
                                                               std::string_view payload, std::string* owner = nullptr) {
  auto compressed = deflate_raw(payload);
  if (owner != nullptr) std::string().swap(*owner);
  if (!compressed.ok()) return Err(compressed.error().to_io_error());
  std::vector<std::string> stored;
  stored.push_back(std::move(compressed).value());
  return write_container_pieces(path, container_header(kind, schema_version, flags, stored.front().size()), stored);
}
}  // namespace

Result<std::string, os::Error> write_cbor_artifact_file(const std::string& path, ArtifactKind kind,
                                                        uint32_t schema_version, std::string payload) {
  static_assert(kFlagsStructured & kFlagCompressed);
  return write_compressed_container_file(path, kind, schema_version, kFlagsStructured, payload, &payload);
}

namespace {
// A back-reference reaches at most this far behind its own block, so the pieces after the first
// decode alike behind either first piece when the two agree on its last stretch.
constexpr size_t kWindowBytes = 32 * 1024;
constexpr size_t kChangeLimit = kDeflatePieceBytes - kWindowBytes;

bool digests_fit(const PieceDigests& digests, std::string_view stream, std::string_view checksum, PieceCut cut);

// What a write with a new first piece made: the stored lengths of the first piece before and
// after, and the new file's checksum trailer.
struct FirstPieceWrite {
  size_t earlier_stored = 0;
  size_t first_stored = 0;
  std::array<uint8_t, 32> trailer{};
};

// The file whose stored stream is `stored` (a structured file's, verified) with its first piece,
// `earlier`, replaced by `first`: both whole first pieces, equal from kChangeLimit on. The
// previous stream must begin with `earlier` compressed as the writer compresses a first piece,
// byte for byte, for the rest of it to be taken on; nothing otherwise.
std::optional<Result<std::string, os::Error>> write_with_first_piece(const std::string& path, ArtifactKind kind,
                                                                     uint32_t schema_version, std::string_view stored,
                                                                     std::string_view earlier, std::string_view first,
                                                                     FirstPieceWrite& told) {
  if (earlier.size() != kDeflatePieceBytes || first.size() != kDeflatePieceBytes ||
      earlier.substr(kChangeLimit) != first.substr(kChangeLimit))
    return std::nullopt;
  DeflatePiece pieces[2];
  os::parallel_for(2, 0, [&](size_t i) { pieces[i] = compress_deflate_piece(i == 0 ? earlier : first, false); });
  if (!pieces[0].ok || !pieces[1].ok) return std::nullopt;
  std::string earlier_joined, joined;
  append_deflate_piece(earlier_joined, pieces[0], false);
  append_deflate_piece(joined, pieces[1], false);
  if (!stored.starts_with(earlier_joined)) return std::nullopt;
  const std::string_view rest = stored.substr(earlier_joined.size());
  told.earlier_stored = earlier_joined.size();
  told.first_stored = joined.size();

  const std::string header = container_header(kind, schema_version, kFlagsStructured, joined.size() + rest.size());
  hash::Sha256 file;
  auto written = os::write_atomic_with(
      path,
      [&](const os::ByteSink& sink) -> Status<os::Error> {
        for (std::string_view part : {std::string_view(header), std::string_view(joined), rest}) {
          file.update(part);
          if (auto st = sink(part); !st) return st;
        }
        const hash::Sha256Digest digest = told.trailer = file.digest_so_far();
        const std::string_view trailer(reinterpret_cast<const char*>(digest.data()), digest.size());
        file.update(trailer);
        return sink(trailer);
      },
      container_write_options());
  if (!written.ok()) return Result<std::string, os::Error>(Err(std::move(written).error()));
  return Result<std::string, os::Error>(file.finish_hex());
}

// The stored stream of a structured file of that kind and schema (header, length and checksum
// checked); nothing when it does not check.
std::optional<std::string_view> structured_stream(std::string_view bytes, ArtifactKind kind, uint32_t schema_version) {
  auto h = verify_container(bytes, kind, schema_version);
  if (!h.ok() || h->flags != kFlagsStructured) return std::nullopt;
  return bytes.substr(kHeaderLen, h->payload_len);
}

// The first `n` bytes a raw DEFLATE stream decodes to; nothing when it gives fewer or is faulty
// before them.
std::optional<std::string> inflate_prefix(std::string_view input, size_t n) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return std::nullopt;
  std::string out(n, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs.avail_in = static_cast<uInt>(std::min<size_t>(input.size(), 1u << 30));
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(n);
  int rc = Z_OK;
  while (zs.avail_out > 0 && rc == Z_OK) rc = inflate(&zs, Z_NO_FLUSH);
  inflateEnd(&zs);
  if (zs.avail_out != 0) return std::nullopt;
  return out;
}
}  // namespace

std::optional<Result<std::string, os::Error>> write_cbor_artifact_file_with_new_start(
    const std::string& path, ArtifactKind kind, uint32_t schema_version, std::string_view previous,
    const std::function<std::optional<std::string>(std::string_view start)>& edit, const PieceDigests* previous_digests,
    PieceDigests* digests) {
  if (digests != nullptr) *digests = PieceDigests{};
  if (os::pool_size(0, 2) < 2) return std::nullopt;  // this writer would not cut the payload in pieces
  const std::optional<std::string_view> stored = structured_stream(previous, kind, schema_version);
  if (!stored) return std::nullopt;
  const std::optional<std::string> earlier = inflate_prefix(*stored, kDeflatePieceBytes);
  if (!earlier) return std::nullopt;
  const std::optional<std::string> first = edit(*earlier);
  if (!first) return std::nullopt;
  FirstPieceWrite told;
  auto made = write_with_first_piece(path, kind, schema_version, *stored, *earlier, *first, told);
  // The rest of the stream stands as it stood: so do its pieces, moved by what the first one's
  // stored length changed.
  if (made && made->ok() && digests != nullptr && previous_digests != nullptr &&
      digests_fit(*previous_digests, *stored, previous.substr(previous.size() - kTrailerLen), PieceCut::ByLength) &&
      previous_digests->pieces.front().stored_end == told.earlier_stored) {
    *digests = *previous_digests;
    digests->checksum = told.trailer;
    digests->pieces.front() = {0, told.first_stored, kDeflatePieceBytes, hash::sha256(*first)};
    for (size_t i = 1; i < digests->pieces.size(); ++i) {
      PieceDigests::Piece& p = digests->pieces[i];
      p.stored_begin = p.stored_begin - told.earlier_stored + told.first_stored;
      p.stored_end = p.stored_end - told.earlier_stored + told.first_stored;
    }
  }
  return made;
}

namespace {
// Where a piece that starts at byte `start` of a stored stream ends, when it stands there as
// append_deflate_piece joins a piece that is not the last: blocks decoding to exactly `length`
// bytes (one piece's length unless said), none final, then an empty stored block whose header and
// padding bits are all zero; and whether it decodes to `expected` (when given). Nothing for the end
// otherwise.
struct PieceEnd {
  std::optional<size_t> end;
  bool equal = false;
};

PieceEnd joined_piece_end_and_match(std::string_view stream, size_t start, std::string_view expected,
                                    size_t length = kDeflatePieceBytes) {
  PieceEnd out;
  out.equal = !expected.empty();
  const std::string_view in = stream.substr(start);
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return {};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), 1u << 30));
  std::string sink(64 * 1024, '\0');
  size_t produced = 0;
  std::optional<uint64_t> end_bit;
  for (;;) {
    const size_t room = std::min(sink.size(), length - produced);
    zs.next_out = reinterpret_cast<Bytef*>(sink.data());
    zs.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&zs, Z_BLOCK);
    const size_t got = room - zs.avail_out;
    if (out.equal && std::string_view(sink.data(), got) != expected.substr(produced, got)) out.equal = false;
    produced += got;
    if (rc != Z_OK) break;  // a final block ends the stream: not a piece followed by another
    if ((zs.data_type & 128) != 0 && produced == length) {
      end_bit = 8 * uint64_t{zs.total_in} - static_cast<uint64_t>(zs.data_type & 7);
      break;
    }
  }
  inflateEnd(&zs);
  if (out.equal && expected.size() != length) out.equal = false;
  if (!end_bit) return {};
  const uint64_t len_at = (*end_bit + 3 + 7) / 8;
  if (len_at + 4 > in.size() || in.substr(len_at, 4) != std::string_view("\x00\x00\xff\xff", 4)) return {};
  for (uint64_t bit = *end_bit; bit < 8 * len_at; ++bit) {
    if ((static_cast<unsigned char>(in[bit / 8]) >> (bit % 8) & 1) != 0) return {};
  }
  out.end = start + len_at + 4;
  return out;
}

// Where each piece of a stored stream written by this writer starts, as far as they can be told
// (every piece but the last ends on the empty stored block, so the starts are found among the
// bytes following one, and each is checked by decoding the piece before it); at most `wanted`
// ends, the first start 0. With `input` given, whether piece i decodes to the i-th piece of it:
// each candidate start is compared, while it is decoded, with the piece it stands for when every
// candidate before it is a start (as it is unless a marker's bytes occur inside a piece); one
// that comes to stand for another piece is decoded again against that one.
struct PieceBounds {
  std::vector<size_t> bounds;
  std::vector<char> same;  // one per piece in `bounds`
};

PieceBounds joined_piece_bounds(std::string_view stream, size_t wanted, std::string_view input = {}) {
  const std::string_view marker("\x00\x00\xff\xff", 4);
  std::vector<size_t> starts{0};
  for (size_t at = stream.find(marker); at != std::string_view::npos; at = stream.find(marker, at + 1)) {
    starts.push_back(at + marker.size());
  }
  const auto input_piece = [&](size_t i) {
    return i * kDeflatePieceBytes < input.size() ? input.substr(i * kDeflatePieceBytes, kDeflatePieceBytes)
                                                 : std::string_view();
  };
  std::vector<PieceEnd> ends(starts.size());
  os::parallel_for(starts.size(), 0,
                   [&](size_t i) { ends[i] = joined_piece_end_and_match(stream, starts[i], input_piece(i)); });
  PieceBounds out;
  out.bounds.push_back(0);
  while (out.bounds.size() <= wanted) {
    const auto it = std::lower_bound(starts.begin(), starts.end(), out.bounds.back());
    if (it == starts.end() || *it != out.bounds.back()) break;
    const auto candidate = static_cast<size_t>(it - starts.begin());
    const size_t piece = out.bounds.size() - 1;
    const PieceEnd& end = ends[candidate];
    if (!end.end) break;
    bool equal = end.equal;
    if (candidate != piece && !input.empty()) equal = joined_piece_end_and_match(stream, *it, input_piece(piece)).equal;
    out.bounds.push_back(*end.end);
    out.same.push_back(equal ? 1 : 0);
  }
  return out;
}
}  // namespace

Result<std::string, os::Error> write_cbor_artifact_file_reusing_pieces(const std::string& path, ArtifactKind kind,
                                                                       uint32_t schema_version, std::string payload,
                                                                       std::string_view previous) {
  const auto full = [&] { return write_cbor_artifact_file(path, kind, schema_version, std::move(payload)); };
  if (!deflates_in_pieces(payload.size())) return full();
  const std::optional<std::string_view> stored = structured_stream(previous, kind, schema_version);
  if (!stored) return full();
  const size_t count = (payload.size() + kDeflatePieceBytes - 1) / kDeflatePieceBytes;
  const std::string_view input(payload);
  // Pieces of the previous stream that may stand for the new ones: all but the new last piece,
  // found and compared in one decoding of each.
  const PieceBounds found = joined_piece_bounds(*stored, count - 1, input.substr(0, (count - 1) * kDeflatePieceBytes));
  const std::vector<size_t>& bounds = found.bounds;
  std::vector<char> same(count, 0);
  std::copy(found.same.begin(), found.same.end(), same.begin());
  const auto first_same = std::find(same.begin(), same.end(), 1);
  if (first_same == same.end()) return full();
  // One equal piece is compressed too: its previous bytes must be what this compressor makes of it,
  // else the previous file was not written as this writer writes and none is taken.
  const auto witness = static_cast<size_t>(first_same - same.begin());
  std::vector<size_t> fresh;
  for (size_t i = 0; i < count; ++i) {
    if (same[i] == 0 || i == witness) fresh.push_back(i);
  }
  std::vector<DeflatePiece> done(fresh.size());
  os::parallel_for(fresh.size(), 0, [&](size_t k) {
    done[k] =
        compress_deflate_piece(input.substr(fresh[k] * kDeflatePieceBytes, kDeflatePieceBytes), fresh[k] + 1 == count);
  });
  std::vector<std::string> joined(count);
  for (size_t k = 0; k < fresh.size(); ++k) {
    if (!done[k].ok) return full();
    append_deflate_piece(joined[fresh[k]], done[k], fresh[k] + 1 == count);
  }
  const auto previous_piece = [&](size_t i) { return stored->substr(bounds[i], bounds[i + 1] - bounds[i]); };
  if (joined[witness] != previous_piece(witness)) return full();
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    if (same[i] != 0 && i != witness) joined[i] = previous_piece(i);
    total += joined[i].size();
  }
  std::string().swap(payload);
  return write_container_pieces(path, container_header(kind, schema_version, kFlagsStructured, total), joined);
}

namespace {
// The bytes a raw DEFLATE stream decodes to when it ends exactly at its last byte and gives at
// most `limit` bytes; nothing otherwise.
std::optional<std::string> inflate_exactly(std::string_view input, size_t limit) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return std::nullopt;
  std::string out(limit + 1, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs.avail_in = static_cast<uInt>(std::min<size_t>(input.size(), 1u << 30));
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = Z_OK;
  while (rc == Z_OK && zs.avail_out > 0) rc = inflate(&zs, Z_NO_FLUSH);
  const bool whole = rc == Z_STREAM_END && zs.avail_in == 0 && zs.total_in == input.size();
  out.resize(out.size() - zs.avail_out);
  inflateEnd(&zs);
  if (!whole || out.size() > limit) return std::nullopt;
  return out;
}

// Stretches compressed as pieces of their own, each joined as append_deflate_piece joins it.
constexpr size_t kEmbeddedEndPieceBytes = size_t{512} << 10;
}  // namespace

std::optional<PreparedEmbedding> prepare_embedding(std::string_view embedded, ArtifactKind embedded_kind,
                                                   uint32_t embedded_schema, std::string_view expected) {
  if (os::pool_size(0, 2) < 2) return std::nullopt;
  const std::optional<std::string_view> stream = structured_stream(embedded, embedded_kind, embedded_schema);
  if (!stream) return std::nullopt;
  const PieceBounds found = joined_piece_bounds(*stream, std::numeric_limits<size_t>::max(), expected);
  const size_t known = found.bounds.size() - 1;
  if (known == 0) return std::nullopt;
  if (!expected.empty() && std::find(found.same.begin(), found.same.end(), 0) != found.same.end()) return std::nullopt;
  // The stream's last piece, decoded: it ends the embedded stream, so it is compressed again to go
  // on; it is no longer than a piece.
  std::optional<std::string> last = inflate_exactly(stream->substr(found.bounds.back()), kDeflatePieceBytes);
  if (!last || last->empty()) return std::nullopt;
  if (!expected.empty() && (expected.size() != known * kDeflatePieceBytes + last->size() ||
                            std::string_view(*last) != expected.substr(known * kDeflatePieceBytes)))
    return std::nullopt;
  return PreparedEmbedding{std::string(stream->substr(0, found.bounds.back())), std::move(*last)};
}

std::optional<Result<std::string, os::Error>> write_cbor_artifact_file_embedding(
    const std::string& path, ArtifactKind kind, uint32_t schema_version, std::string_view head,
    const PreparedEmbedding& embedded, std::string_view tail) {
  if (os::pool_size(0, 2) < 2 || head.empty() || tail.empty() || embedded.last.empty()) return std::nullopt;
  // Compressed afresh, each in stretches side by side: the head, the last piece, the tail (which
  // ends the stream). A head of some megabytes would otherwise be one stream on one thread.
  std::vector<std::string_view> parts;
  const auto cut = [&parts](std::string_view bytes) {
    for (size_t at = 0; at < bytes.size(); at += kEmbeddedEndPieceBytes)
      parts.push_back(bytes.substr(at, kEmbeddedEndPieceBytes));
  };
  cut(head);
  const size_t head_parts = parts.size();
  cut(embedded.last);
  cut(tail);
  std::vector<DeflatePiece> done(parts.size());
  os::parallel_for(parts.size(), 0,
                   [&](size_t i) { done[i] = compress_deflate_piece(parts[i], i + 1 == parts.size()); });
  std::vector<std::string> stored(3);
  for (size_t i = 0; i < done.size(); ++i) {
    if (!done[i].ok) return std::nullopt;
    append_deflate_piece(i < head_parts ? stored[0] : stored[2], done[i], i + 1 == done.size());
  }
  stored[1] = embedded.kept;
  const uint64_t total = stored[0].size() + stored[1].size() + stored[2].size();
  return write_container_pieces(path, container_header(kind, schema_version, kFlagsStructured, total), stored);
}

std::optional<Result<std::string, os::Error>> write_cbor_artifact_file_embedding(
    const std::string& path, ArtifactKind kind, uint32_t schema_version, std::string_view head,
    std::string_view embedded, ArtifactKind embedded_kind, uint32_t embedded_schema, std::string_view tail,
    std::string_view expected) {
  if (os::pool_size(0, 2) < 2 || head.empty() || tail.empty()) return std::nullopt;
  const std::optional<PreparedEmbedding> prepared =
      prepare_embedding(embedded, embedded_kind, embedded_schema, expected);
  if (!prepared) return std::nullopt;
  return write_cbor_artifact_file_embedding(path, kind, schema_version, head, *prepared, tail);
}

Result<json::Value, os::Error> read_json_value_artifact_file(const std::string& path, ArtifactKind expected_kind,
                                                             uint32_t expected_schema) {
  auto bytes = read_artifact_bytes(path, expected_kind);
  if (!bytes.ok()) return Err(std::move(bytes).error());
  auto value = decode_value(bytes.value(), expected_kind, expected_schema);
  if (!value.ok()) return Err(value.error().to_io_error());
  return std::move(value).value();
}

Status<os::Error> write_raw_artifact_file(const std::string& path, ArtifactKind kind, uint32_t schema_version,
                                          std::string_view payload) {
  auto written = write_raw_artifact_file_hashed(path, kind, schema_version, payload);
  if (!written.ok()) return Err(std::move(written).error());
  return ok_unit();
}

Result<std::string, os::Error> write_raw_artifact_file_streamed(const std::string& path, ArtifactKind kind,
                                                                uint32_t schema_version, uint64_t payload_size,
                                                                const PayloadProducer& produce) {
  const auto wrong_size = [&](uint64_t got) {
    return os::invalid_data("the payload came to " + std::to_string(got) + " bytes, not the " +
                            std::to_string(payload_size) + " announced");
  };
  const auto whole = [&]() -> Result<std::string, os::Error> {
    std::string payload;
    payload.reserve(payload_size);
    auto gathered = produce([&](std::string_view piece) -> Status<os::Error> {
      if (piece.size() > payload_size - payload.size()) return Err(wrong_size(payload.size() + piece.size()));
      payload += piece;
      return ok_unit();
    });
    if (!gathered.ok()) return Err(std::move(gathered).error());
    if (payload.size() != payload_size) return Err(wrong_size(payload.size()));
    return write_compressed_container_file(path, kind, schema_version, kFlagsRaw, payload, &payload);
  };
  if (!deflates_in_pieces(payload_size)) return whole();

  // Pieces are cut as deflate_raw cuts them and compressed a batch at a time on the pool; only
  // their compressed forms are kept until the file is written.
  const uint64_t count = (payload_size + kDeflatePieceBytes - 1) / kDeflatePieceBytes;
  const size_t batch = os::pool_size(0, 64);
  std::vector<std::string> joined;  // each piece as it stands in the stream
  std::vector<std::string> waiting;
  std::string current;
  uint64_t produced = 0;
  bool failed = false;
  const auto compress_waiting = [&] {
    const size_t first = joined.size();
    std::vector<DeflatePiece> done(waiting.size());
    os::parallel_for(waiting.size(), 0,
                     [&](size_t i) { done[i] = compress_deflate_piece(waiting[i], first + i + 1 == count); });
    waiting.clear();
    for (size_t i = 0; i < done.size() && !failed; ++i) {
      failed = !done[i].ok;
      if (!failed) append_deflate_piece(joined.emplace_back(), done[i], first + i + 1 == count);
    }
  };
  auto streamed = produce([&](std::string_view piece) -> Status<os::Error> {
    if (piece.size() > payload_size - produced) return Err(wrong_size(produced + piece.size()));
    produced += piece.size();
    while (!piece.empty()) {
      if (current.empty()) current.reserve(kDeflatePieceBytes);
      const size_t take = std::min(piece.size(), kDeflatePieceBytes - current.size());
      current.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (current.size() < kDeflatePieceBytes) continue;
      waiting.push_back(std::move(current));
      current = std::string();
      if (waiting.size() == batch && !failed) compress_waiting();
      if (failed) waiting.clear();
    }
    return ok_unit();
  });
  if (!streamed.ok()) return Err(std::move(streamed).error());
  if (produced != payload_size) return Err(wrong_size(produced));
  if (!current.empty()) waiting.push_back(std::move(current));
  if (!failed) compress_waiting();
  if (failed) return whole();

  uint64_t stored = 0;
  for (const std::string& j : joined) stored += j.size();
  return write_container_pieces(path, container_header(kind, schema_version, kFlagsRaw, stored), joined);
}

namespace {
constexpr std::string_view kPieceDigestsMagic = "VXBPD001";
constexpr size_t kPieceDigestBytes = 3 * 8 + 32;
constexpr std::string_view kJoinMarker("\x00\x00\xff\xff", 4);

// One piece of a streamed write, once its worker is done with it: its bytes as they stand in the
// stream (compressed here, or a stretch of the previous stream), and what it decodes to.
struct DonePiece {
  std::string joined;
  std::optional<std::string_view> taken;
  std::array<uint8_t, 32> digest{};
  uint64_t decoded = 0;
  bool ok = false;
  bool finished = false;  // its worker is done with it (under the workers' lock)
};

// Threads that compress the pieces of a streamed payload. Its producer, encoding records on one
// thread, makes pieces no faster than a few threads compress them, and such a write runs beside
// other steps (the graph beside the corpus build, the DocTree beside the search build): each
// thread more holds two pieces more, for no earlier end.
constexpr size_t kStreamedPieceThreads = 4;

// Threads that take the pieces of a payload being produced, as they are handed over: at most two
// per thread wait or are at work, so the producer waits rather than the pieces pile up, and each
// piece's buffer goes back to the producer to be filled again. Without a thread to be had, the
// producer does each piece itself.
class PieceWorkers {
 public:
  using Work = std::function<void(std::string_view bytes, bool last, DonePiece& done)>;

  PieceWorkers(size_t threads, Work work) : work_(std::move(work)) {
    for (size_t i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  PieceWorkers(const PieceWorkers&) = delete;
  PieceWorkers& operator=(const PieceWorkers&) = delete;
  ~PieceWorkers() { stop(); }

  void submit(std::string bytes, bool last) {
    std::unique_lock lock(m_);
    done_.push_back(std::make_unique<DonePiece>());
    DonePiece* done = done_.back().get();
    if (threads_.empty()) {
      lock.unlock();
      work_(bytes, last, *done);
      lock.lock();
      done->finished = true;
      spare_.push_back(std::move(bytes));
      return;
    }
    // One piece waiting beside those being compressed keeps every worker busy; more would only be
    // held, and a large payload streamed beside other work makes them many megabytes each.
    room_.wait(lock, [&] { return busy_ <= threads_.size(); });
    ++busy_;
    queue_.push_back(Job{std::move(bytes), last, done});
    ready_.notify_one();
  }
  // A buffer a piece was made in, to be filled again; empty when none is free.
  std::string spare() {
    std::lock_guard lock(m_);
    if (spare_.empty()) return {};
    std::string bytes = std::move(spare_.back());
    spare_.pop_back();
    bytes.clear();
    return bytes;
  }
  // The pieces handed over that are done and not taken yet, up to the first one still at work,
  // in order: each is taken once, so the caller can let it go as soon as it is in the file.
  std::vector<std::unique_ptr<DonePiece>> take_done() {
    std::lock_guard lock(m_);
    std::vector<std::unique_ptr<DonePiece>> out;
    while (taken_ < done_.size() && done_[taken_]->finished) out.push_back(std::move(done_[taken_++]));
    return out;
  }
  // Every piece handed over and not taken yet, in order, once all are done.
  std::vector<std::unique_ptr<DonePiece>> finish() {
    stop();
    spare_.clear();
    return take_done();
  }

 private:
  struct Job {
    std::string bytes;
    bool last = false;
    DonePiece* done = nullptr;
  };
  void run() {
    std::unique_lock lock(m_);
    for (;;) {
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work_(job.bytes, job.last, *job.done);
      lock.lock();
      job.done->finished = true;
      spare_.push_back(std::move(job.bytes));
      --busy_;
      room_.notify_one();
    }
  }
  void stop() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  Work work_;
  std::mutex m_;
  std::condition_variable ready_, room_;
  std::deque<Job> queue_;
  std::vector<std::unique_ptr<DonePiece>> done_;
  size_t taken_ = 0;  // done_ before this was handed to the caller
  std::vector<std::string> spare_;
  size_t busy_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Pieces cut by content: none but the last is shorter than the first figure, none is longer than
// a piece cut by length, and past the first figure a piece ends after a byte whose rolling hash
// (each byte shifts it by one bit and adds its own random word, so it is a function of the last
// 64 bytes alone) has its top bits clear: about every 512 KiB.
constexpr size_t kContentPieceMin = size_t{3} << 20;
constexpr size_t kContentPieceMax = kDeflatePieceBytes;
constexpr size_t kGearWindow = 64;
constexpr uint64_t kContentCutMask = ~uint64_t{0} << (64 - 19);
static_assert(kContentPieceMin > kGearWindow && kContentPieceMin < kContentPieceMax);

constexpr std::array<uint64_t, 256> gear_table() {
  std::array<uint64_t, 256> table{};
  uint64_t state = 0x76656c6c69782d67;  // any fixed seed: the cuts depend on it
  for (uint64_t& word : table) {
    state += 0x9e3779b97f4a7c15;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    word = z ^ (z >> 31);
  }
  return table;
}
constexpr std::array<uint64_t, 256> kGear = gear_table();

// How many bytes of `next` the piece cut by content that holds `filled` bytes so far takes: up to
// the one it ends after (`ends` is then set), else all of them. `gear` is the rolling hash,
// zero at the start of a piece; bytes too far from any possible end are not hashed.
size_t content_piece_take(uint64_t& gear, size_t filled, std::string_view next, bool& ends) {
  ends = false;
  size_t i = 0;
  constexpr size_t kHashedFrom = kContentPieceMin - kGearWindow;
  if (filled < kHashedFrom) i = std::min(next.size(), kHashedFrom - filled);
  for (; i < next.size(); ++i) {
    gear = (gear << 1) + kGear[static_cast<unsigned char>(next[i])];
    const size_t length = filled + i + 1;
    if (length >= kContentPieceMax || (length >= kContentPieceMin && (gear & kContentCutMask) == 0)) {
      ends = true;
      return i + 1;
    }
  }
  return next.size();
}

// Whether `digests` tell of the stored stream `stream` of the file whose trailer is `checksum`:
// pieces tiling it from its start, each but the last a whole piece as `cut` cuts it, joined as
// append_deflate_piece joins it, the last no longer than a piece.
bool digests_fit(const PieceDigests& digests, std::string_view stream, std::string_view checksum, PieceCut cut) {
  if (digests.pieces.size() < 2 ||
      std::string_view(reinterpret_cast<const char*>(digests.checksum.data()), digests.checksum.size()) != checksum)
    return false;
  const auto whole_piece = [cut](uint64_t decoded) {
    return cut == PieceCut::ByLength ? decoded == kDeflatePieceBytes
                                     : decoded >= kContentPieceMin && decoded <= kContentPieceMax;
  };
  uint64_t at = 0;
  for (size_t i = 0; i < digests.pieces.size(); ++i) {
    const PieceDigests::Piece& p = digests.pieces[i];
    const bool last = i + 1 == digests.pieces.size();
    if (p.stored_begin != at || p.stored_end <= p.stored_begin || p.stored_end > stream.size()) return false;
    if (last ? p.decoded == 0 || p.decoded > kDeflatePieceBytes || p.stored_end != stream.size()
             : !whole_piece(p.decoded) || p.stored_end - p.stored_begin <= kJoinMarker.size() ||
                   stream.substr(p.stored_end - kJoinMarker.size(), kJoinMarker.size()) != kJoinMarker)
      return false;
    at = p.stored_end;
  }
  return true;
}

void put_le64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}
}  // namespace

std::string encode_piece_digests(const PieceDigests& digests) {
  std::string out(kPieceDigestsMagic);
  out.append(reinterpret_cast<const char*>(digests.checksum.data()), digests.checksum.size());
  put_le64(out, digests.pieces.size());
  for (const PieceDigests::Piece& p : digests.pieces) {
    put_le64(out, p.stored_begin);
    put_le64(out, p.stored_end);
    put_le64(out, p.decoded);
    out.append(reinterpret_cast<const char*>(p.digest.data()), p.digest.size());
  }
  return out;
}

std::optional<PieceDigests> decode_piece_digests(std::string_view bytes) {
  constexpr size_t kHead = kPieceDigestsMagic.size() + 32 + 8;
  if (bytes.size() < kHead || !bytes.starts_with(kPieceDigestsMagic)) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + kPieceDigestsMagic.size();
  PieceDigests out;
  std::memcpy(out.checksum.data(), p, 32);
  const uint64_t count = read_u64(p + 32);
  if (count != (bytes.size() - kHead) / kPieceDigestBytes || (bytes.size() - kHead) % kPieceDigestBytes != 0)
    return std::nullopt;
  p += 40;
  out.pieces.resize(count);
  for (PieceDigests::Piece& piece : out.pieces) {
    piece.stored_begin = read_u64(p);
    piece.stored_end = read_u64(p + 8);
    piece.decoded = read_u64(p + 16);
    std::memcpy(piece.digest.data(), p + 24, 32);
    p += kPieceDigestBytes;
  }
  return out;
}

Result<std::string, os::Error> write_cbor_artifact_file_streamed_reusing(
    const std::string& path, ArtifactKind kind, uint32_t schema_version, const PayloadProducer& produce,
    std::string_view previous, const PieceDigests* previous_digests, PieceDigests* digests, PieceCut cut) {
  if (digests != nullptr) *digests = PieceDigests{};
  const auto whole = [&]() -> Result<std::string, os::Error> {
    if (digests != nullptr) *digests = PieceDigests{};
    std::string payload;
    auto gathered = produce([&](std::string_view piece) -> Status<os::Error> {
      payload += piece;
      return ok_unit();
    });
    if (!gathered.ok()) return Err(std::move(gathered).error());
    return write_cbor_artifact_file(path, kind, schema_version, std::move(payload));
  };
  if (os::pool_size(0, 2) < 2) return whole();

  // The previous pieces that may be taken, by digest; none when the digests do not fit the file.
  std::string_view stream;
  std::unordered_map<std::string_view, size_t> known;
  if (previous_digests != nullptr && previous.size() >= kTrailerLen) {
    if (const std::optional<std::string_view> stored = structured_stream(previous, kind, schema_version);
        stored && digests_fit(*previous_digests, *stored, previous.substr(previous.size() - kTrailerLen), cut)) {
      stream = *stored;
      for (size_t i = 0; i < previous_digests->pieces.size(); ++i) {
        const auto& d = previous_digests->pieces[i].digest;
        known.emplace(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()), i);
      }
    }
  }
  std::atomic<bool> witnessed{false};
  std::atomic<bool> witness_differs{false};
  // Pieces are hashed only for digests asked for or for matching the previous ones.
  const bool digested = digests != nullptr || !known.empty();
  const auto compress = [](std::string_view bytes, bool last, DonePiece& done) {
    DeflatePiece compressed = compress_deflate_piece(bytes, last);
    if (!compressed.ok) return;
    append_deflate_piece(done.joined, compressed, last);
    done.ok = true;
  };
  PieceWorkers workers(
      os::pool_size(0, kStreamedPieceThreads), [&](std::string_view bytes, bool last, DonePiece& done) {
        done.decoded = bytes.size();
        if (!digested) return compress(bytes, last, done);
        done.digest = hash::sha256(bytes);
        const PieceDigests::Piece* match = nullptr;
        if (const auto it =
                known.find(std::string_view(reinterpret_cast<const char*>(done.digest.data()), done.digest.size()));
            it != known.end()) {
          const PieceDigests::Piece& p = previous_digests->pieces[it->second];
          if (p.decoded == bytes.size() && (it->second + 1 == previous_digests->pieces.size()) == last) match = &p;
        }
        const auto previous_piece = [&] {
          return stream.substr(match->stored_begin, match->stored_end - match->stored_begin);
        };
        if (match != nullptr && witnessed.exchange(true)) {
          done.taken = previous_piece();
          done.ok = true;
          return;
        }
        compress(bytes, last, done);
        if (done.ok && match != nullptr && done.joined != previous_piece()) witness_differs = true;
      });

  // What the write turned out to need instead of the file being written: the payload too short to
  // be cut (compressed as one stream), a piece that does not compress on its own (the payload
  // gathered whole), or a previous file not written as this writer writes (nothing taken of it).
  enum class Instead { Nothing, OneStream, Whole, Afresh };
  Instead instead = Instead::Nothing;
  std::string short_payload;
  const auto abandon = [&](Instead why) -> Status<os::Error> {
    instead = why;
    return Err(os::invalid_data("the streamed container is written another way"));
  };
  PieceDigests made;
  uint64_t stored = 0;
  std::string file_hex;
  // Each piece goes to the file as soon as it and those before it are done, and is let go there:
  // only the pieces at work or waiting behind a slower one are ever held. The header's length is
  // filled in once all are written, and the checksum taken by reading the file back.
  auto written = os::write_atomic_finished(
      path,
      [&](const os::ByteSink& sink) -> Status<os::Error> {
        if (auto st = sink(container_header(kind, schema_version, kFlagsStructured, 0)); !st) return st;
        const auto write_done = [&](std::vector<std::unique_ptr<DonePiece>> pieces) -> Status<os::Error> {
          for (std::unique_ptr<DonePiece>& piece : pieces) {
            if (!piece->ok) return abandon(Instead::Whole);
            const std::string_view part = piece->taken ? *piece->taken : std::string_view(piece->joined);
            made.pieces.push_back({stored, stored + part.size(), piece->decoded, piece->digest});
            stored += part.size();
            if (auto st = sink(part); !st) return st;
            piece.reset();
          }
          return ok_unit();
        };
        // Whole pieces wait until a byte after them shows that none of them ends the stream and
        // that the payload is long enough to be cut; then they go to the workers.
        std::vector<std::string> full;
        std::string current;
        uint64_t produced = 0;
        bool ended = false;  // `current` is a whole piece
        uint64_t gear = 0;
        auto streamed = produce([&](std::string_view piece) -> Status<os::Error> {
          produced += piece.size();
          while (!piece.empty()) {
            if (ended) {
              full.push_back(std::move(current));
              current = workers.spare();
              ended = false;
              gear = 0;
              if (produced >= kDeflatePiecesFrom) {
                for (std::string& bytes : full) workers.submit(std::move(bytes), false);
                full.clear();
                if (auto st = write_done(workers.take_done()); !st) return st;
              }
            }
            if (current.capacity() < kDeflatePieceBytes) current.reserve(kDeflatePieceBytes);
            size_t take = 0;
            if (cut == PieceCut::ByContent) {
              take = content_piece_take(gear, current.size(), piece, ended);
            } else {
              take = std::min(piece.size(), kDeflatePieceBytes - current.size());
              ended = current.size() + take == kDeflatePieceBytes;
            }
            current.append(piece.substr(0, take));
            piece.remove_prefix(take);
          }
          return ok_unit();
        });
        if (!streamed.ok()) return streamed;
        if (produced < kDeflatePiecesFrom) {
          // Too short to be cut: nothing went to the workers, and it is compressed as one stream.
          short_payload.reserve(produced);
          for (std::string& part : full) short_payload += std::exchange(part, std::string());
          short_payload += std::exchange(current, std::string());
          return abandon(Instead::OneStream);
        }
        for (std::string& bytes : full) workers.submit(std::move(bytes), false);
        workers.submit(std::move(current), true);
        if (auto st = write_done(workers.finish()); !st) return st;
        if (witness_differs) return abandon(Instead::Afresh);
        return ok_unit();
      },
      [&](const os::WrittenTemporary& temp) {
        return seal_streamed_container(temp, kind, schema_version, kFlagsStructured, stored, made.checksum, file_hex);
      },
      container_write_options());
  // The workers are done with the previous file's pieces before a write that takes none of them.
  (void)workers.finish();
  switch (instead) {
    case Instead::Nothing: break;
    case Instead::OneStream: return write_cbor_artifact_file(path, kind, schema_version, std::move(short_payload));
    case Instead::Whole: return whole();
    case Instead::Afresh:
      return write_cbor_artifact_file_streamed_reusing(path, kind, schema_version, produce, {}, nullptr, digests, cut);
  }
  if (!written.ok()) return Err(std::move(written).error());
  if (digests != nullptr) *digests = std::move(made);
  return file_hex;
}

Result<std::string, os::Error> write_cbor_artifact_file_streamed(const std::string& path, ArtifactKind kind,
                                                                 uint32_t schema_version,
                                                                 const PayloadProducer& produce) {
  return write_cbor_artifact_file_streamed_reusing(path, kind, schema_version, produce, {}, nullptr, nullptr,
                                                   PieceCut::ByLength);
}

namespace {
// A piece of a stream being written: its own joined bytes, or a stretch of the previous stored
// stream that stands for it.
struct StreamPiece {
  std::string bytes;
  std::optional<std::string_view> taken;  // in a read-only file mapping
};

// The pieces a stream wrote, handed to `digest` in order on a thread of its own beside the
// writing of those after them, at most `room` waiting at once; with no thread to spare, each is
// digested as it comes. A piece taken from a previous file's mapping is let go of once digested.
class DigestBeside {
 public:
  DigestBeside(const std::function<void(std::string_view)>& digest, size_t room) : digest_(digest), room_(room) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  DigestBeside(const DigestBeside&) = delete;
  DigestBeside& operator=(const DigestBeside&) = delete;
  ~DigestBeside() { finish(); }

  void add(StreamPiece piece) {
    if (!thread_.joinable()) {
      done_with(piece);
      return;
    }
    std::unique_lock lock(m_);
    room_left_.wait(lock, [&] { return waiting_.size() < room_; });
    waiting_.push_back(std::move(piece));
    ready_.notify_one();
  }
  // Waits until every piece added is digested.
  void finish() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(m_);
      ending_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }

 private:
  void done_with(StreamPiece& piece) {
    digest_(piece.taken ? *piece.taken : std::string_view(piece.bytes));
    if (piece.taken) os::release_mapped_pages(piece.taken->data(), piece.taken->size());
  }
  void run() {
    std::unique_lock lock(m_);
    for (;;) {
      ready_.wait(lock, [&] { return ending_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      StreamPiece piece = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      room_left_.notify_one();
      done_with(piece);
      piece = StreamPiece{};
      lock.lock();
    }
  }

  const std::function<void(std::string_view)>& digest_;
  const size_t room_;
  std::mutex m_;
  std::condition_variable ready_, room_left_;
  std::deque<StreamPiece> waiting_;
  bool ending_ = false;
  std::thread thread_;
};

// Pieces made on the pool by `make` and handed to `sink` in order on the calling thread, which
// does nothing else: the write of the stream, which cannot be split, goes on while the pieces
// after the one written are made. With `digest`, each piece written is digested in order beside
// the writing of those after it (done before this returns). A piece is not started while the one
// a few per thread before it still waits to be written, so that only a few are ever held. The
// first failure in stream order ends it.
Status<os::Error> stream_pieces(size_t count, const std::function<Status<os::Error>(size_t, StreamPiece&)>& make,
                                const os::ByteSink& sink,
                                const std::function<void(std::string_view)>& digest = nullptr) {
  const size_t threads = os::pool_size(0, count);
  const size_t window = std::max<size_t>(1, std::min(count, 2 * threads));
  struct Slot {
    StreamPiece piece;
    std::optional<os::Error> failure;
  };
  std::vector<Slot> slots(window);
  std::optional<os::Error> failure;
  std::optional<DigestBeside> digesting;
  // Beside the pieces in their slots, a few per thread wait for the digest at most.
  if (digest) digesting.emplace(digest, std::max<size_t>(1, threads));
  os::ordered_work(
      count, threads, window,
      [&](size_t i) {
        Slot& slot = slots[i % window];
        slot = Slot{};
        // A piece that cannot be made ends the write where it stands in the stream.
        Status<os::Error> made = Err(os::invalid_data("out of memory for a payload piece"));
        try {
          made = make(i, slot.piece);
        } catch (const std::bad_alloc&) {
        }
        if (!made) slot.failure = std::move(made).error();
      },
      [&](size_t i) {
        Slot& slot = slots[i % window];
        if (slot.failure) {
          failure = std::move(slot.failure);
          slot = Slot{};
          return false;
        }
        StreamPiece& next = slot.piece;
        Status<os::Error> st = Err(os::invalid_data("out of memory while writing a payload piece"));
        try {
          st = sink(next.taken ? *next.taken : std::string_view(next.bytes));
          if (st && digesting) digesting->add(std::move(next));
        } catch (const std::bad_alloc&) {
          st = Err(os::invalid_data("out of memory while writing a payload piece"));
        }
        // A piece taken from a previous file's mapping is read once, here.
        if (!digesting && next.taken) os::release_mapped_pages(next.taken->data(), next.taken->size());
        slot = Slot{};
        if (!st) {
          failure = std::move(st).error();
          return false;
        }
        return true;
      });
  if (digesting) digesting->finish();
  if (failure) return Err(std::move(*failure));
  return ok_unit();
}

// A raw container file whose stored stream is `count` pieces made by `make`: the header, with its
// length filled in once the pieces are written, the pieces, then the checksum, taken by reading the
// file back (the header it covers comes first and is known last). `still_good`, when given, is
// asked before the file is finished; false fails the write. Gives the file's SHA-256.
// With `known_stored`, the length the stream is to come to: the header is written with it and the
// file digested as it is written; should the stream come to another length, the file is finished
// as without it.
Result<std::string, os::Error> write_raw_piece_stream(
    const std::string& path, ArtifactKind kind, uint32_t schema_version, size_t count,
    const std::function<Status<os::Error>(size_t, StreamPiece&)>& make, const std::function<bool()>& still_good,
    std::vector<uint64_t>* stored_sizes, std::array<uint8_t, 32>* trailer_out = nullptr,
    std::optional<uint64_t> known_stored = std::nullopt) {
  uint64_t stored = 0;
  if (stored_sizes != nullptr) stored_sizes->clear();
  std::string file_hex;
  std::optional<hash::Sha256> digesting;
  if (known_stored) digesting.emplace();
  auto written = os::write_atomic_finished(
      path,
      [&](const os::ByteSink& sink) -> Status<os::Error> {
        const std::string header = container_header(kind, schema_version, kFlagsRaw, known_stored.value_or(0));
        if (digesting) digesting->update(header);
        if (auto st = sink(header); !st) return st;
        // The digest of the stream goes on beside its write.
        const std::function<void(std::string_view)> digest =
            digesting ? std::function<void(std::string_view)>([&](std::string_view part) { digesting->update(part); })
                      : nullptr;
        return stream_pieces(
            count, make,
            [&](std::string_view part) {
              stored += part.size();
              if (stored_sizes != nullptr) stored_sizes->push_back(part.size());
              return sink(part);
            },
            digest);
      },
      [&](const os::WrittenTemporary& temp) -> Status<os::Error> {
        if (still_good && !still_good()) return Err(os::invalid_data("the previous file changed while it was read"));
        std::array<uint8_t, 32> trailer{};
        if (digesting && stored == *known_stored) {
          // The checksum is the file's digest before the trailer, taken as it was written.
          trailer = digesting->digest_so_far();
          const std::string_view bytes(reinterpret_cast<const char*>(trailer.data()), trailer.size());
          if (auto st = temp.write_at(kHeaderLen + stored, bytes); !st) return st;
          digesting->update(bytes);
          file_hex = digesting->finish_hex();
        } else if (auto st = seal_streamed_container(temp, kind, schema_version, kFlagsRaw, stored, trailer, file_hex);
                   !st) {
          return st;
        }
        if (trailer_out != nullptr) *trailer_out = trailer;
        return ok_unit();
      },
      container_write_options());
  if (!written.ok()) {
    if (stored_sizes != nullptr) stored_sizes->clear();
    return Err(std::move(written).error());
  }
  return file_hex;
}

// The pieces of a payload that are written: those of size above 0.
std::vector<size_t> pieces_to_write(const PayloadPieces& pieces) {
  std::vector<size_t> live;
  for (size_t i = 0; i < pieces.sizes.size(); ++i)
    if (pieces.sizes[i] > 0) live.push_back(i);
  return live;
}

// Piece `index`'s bytes, checked against its announced size.
Status<os::Error> fill_piece(const PayloadPieces& pieces, size_t index, std::string& out) {
  out.clear();
  if (auto st = pieces.fill(index, out); !st) return st;
  if (out.size() != pieces.sizes[index])
    return Err(os::invalid_data("payload piece " + std::to_string(index) + " came to " + std::to_string(out.size()) +
                                " bytes, not the " + std::to_string(pieces.sizes[index]) + " announced"));
  return ok_unit();
}

// `bytes` as stored blocks from a byte boundary on, the last of them final when `final`.
void append_stored_blocks(std::string& out, std::string_view bytes, bool final) {
  constexpr size_t kMaxStoredBlock = 65535;
  while (!bytes.empty()) {
    const size_t n = std::min(bytes.size(), kMaxStoredBlock);
    const bool closes = final && n == bytes.size();
    const auto len = static_cast<uint16_t>(n);
    const auto nlen = static_cast<uint16_t>(~len);
    const char head[5] = {static_cast<char>(closes ? 1 : 0), static_cast<char>(len & 0xFF), static_cast<char>(len >> 8),
                          static_cast<char>(nlen & 0xFF), static_cast<char>(nlen >> 8)};
    out.append(head, sizeof head);
    out.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
}

// Piece bytes compressed and joined as they stand in the stream: the incompressible stretches as
// stored blocks, each run of bytes between them compressed on its own as a complete stream and
// joined as pieces are (so every run starts on a byte boundary, where a stored block can follow).
// A piece that others follow ends on the empty stored block that joins it to the next, whatever
// its last run is.
Status<os::Error> join_piece(std::string_view bytes, bool last, std::string& out,
                             const std::vector<IncompressibleStretch>& incompressible = {}) {
  const auto failed = [] { return Err(os::invalid_data("DEFLATE compression failed")); };
  uint64_t at = 0;
  for (const IncompressibleStretch& s : incompressible) {
    if (s.length == 0 || s.offset < at || s.offset >= bytes.size() || s.length > bytes.size() - s.offset) continue;
    if (s.offset > at) {
      DeflatePiece run = compress_deflate_piece(bytes.substr(at, s.offset - at), false);
      if (!run.ok) return failed();
      append_deflate_piece(out, run, false);
    }
    at = s.offset + s.length;
    append_stored_blocks(out, bytes.substr(s.offset, s.length), last && at == bytes.size());
  }
  if (at > 0 && at == bytes.size()) {
    if (!last) out.append("\x00\x00\x00\xff\xff", 5);  // an empty stored block, not final
    return ok_unit();
  }
  DeflatePiece p = compress_deflate_piece(bytes.substr(at), last);
  if (!p.ok) return failed();
  append_deflate_piece(out, p, last);
  return ok_unit();
}

// The incompressible stretches of piece `index`, none when the payload tells of none.
std::vector<IncompressibleStretch> piece_stretches(const PayloadPieces& pieces, size_t index) {
  if (!pieces.incompressible) return {};
  return pieces.incompressible(index);
}

// A previous raw container file, mapped, of the kind and schema asked for and unchanged since.
struct MappedRawPrevious {
  os::MappedFile file;
  std::string_view stored;
  // Whether the file's checksum holds: taken beside the write, which is finished only once it is
  // known, and never kept when it does not.
  std::future<bool> checked;
};

// `path` mapped as a `Previous` (a MappedRawPrevious and what is found in it, made empty); none
// when it is not a whole raw file of `kind` and `schema_version`. Made in place, as its views
// point into the mapping.
template <typename Previous>
std::optional<Previous> map_raw_previous(const std::string& path, ArtifactKind kind, uint32_t schema_version) {
  const uint64_t limit = max_decoded_bytes(kind);
  auto mapped = os::MappedFile::open(
      path, limit > UINT64_MAX - (kHeaderLen + kTrailerLen) ? UINT64_MAX : limit + kHeaderLen + kTrailerLen);
  if (!mapped.ok()) return std::nullopt;
  std::optional<Previous> out(std::in_place, Previous{{std::move(mapped).value(), {}, {}}, {}});
  const std::string_view bytes = out->file.bytes();
  auto h = check_header(bytes);
  if (!h.ok() || h->artifact_kind != kind || h->schema_version != schema_version || h->flags != kFlagsRaw ||
      container_len(h->payload_len) != std::optional<uint64_t>(bytes.size()) || !out->file.intact())
    return std::nullopt;
  out->stored = bytes.substr(kHeaderLen, h->payload_len);
  return out;
}

// Starts comparing the mapped file's checksum with its trailer.
void check_raw_previous(MappedRawPrevious& out) {
  const std::string_view bytes = out.file.bytes();
  const std::string_view body = bytes.substr(0, bytes.size() - kTrailerLen);
  out.checked = std::async(std::launch::async | std::launch::deferred, [body, trailer = bytes.substr(body.size())] {
    // A stretch at a time, each given back once hashed: the pieces taken are read again as they are
    // copied, and the rest of the file need not stay resident beside the build that writes this.
    hash::Sha256 sha;
    constexpr size_t kStretch = size_t{8} << 20;
    for (size_t at = 0; at < body.size(); at += kStretch) {
      const std::string_view stretch = body.substr(at, kStretch);
      sha.update(stretch);
      os::release_mapped_pages(stretch.data(), stretch.size());
    }
    const hash::Sha256Digest digest = sha.finish();
    return trailer == std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
  });
}

}  // namespace

Result<std::string, os::Error> write_raw_artifact_file_in_pieces(const std::string& path, ArtifactKind kind,
                                                                 uint32_t schema_version, const PayloadPieces& pieces) {
  const std::vector<size_t> live = pieces_to_write(pieces);
  if (pieces.taken != nullptr) *pieces.taken = 0;
  if (live.empty()) {
    return write_raw_piece_stream(
        path, kind, schema_version, 1, [](size_t, StreamPiece& out) { return join_piece({}, true, out.bytes); },
        nullptr, pieces.stored);
  }
  return write_raw_piece_stream(
      path, kind, schema_version, live.size(),
      [&](size_t i, StreamPiece& out) -> Status<os::Error> {
        // The last piece ends the stream, so it is never one made ahead as a piece that others
        // follow: the file is the same whichever pieces were.
        const bool last = i + 1 == live.size();
        if (!last && pieces.compressed && pieces.compressed(live[i], out.bytes)) return ok_unit();
        out.bytes.clear();
        std::string bytes;
        if (auto st = fill_piece(pieces, live[i], bytes); !st) return st;
        return join_piece(bytes, last, out.bytes, piece_stretches(pieces, live[i]));
      },
      nullptr, pieces.stored);
}

Result<std::string, os::Error> compress_raw_piece(std::string_view bytes,
                                                  const std::vector<IncompressibleStretch>& incompressible) {
  if (!incompressible.empty()) {
    std::string out;
    if (auto st = join_piece(bytes, false, out, incompressible); !st) return Err(std::move(st).error());
    return out;
  }
  // join_piece's bytes, made in the compressor's own buffer: a piece made ahead waits beside the
  // indexing, so it is not copied twice more on the way.
  DeflatePiece p = compress_deflate_piece(bytes, /*last=*/false, /*room=*/5);
  if (!p.ok) return Err(os::invalid_data("DEFLATE compression failed"));
  std::string out = std::move(p.bytes);
  seal_joined_piece(out, 0, p);
  return out;
}

namespace {
// The pieces a write copies from a previous file. Each piece taken below the lowest taken so far
// is compressed as well and compared, so the first one written has been: a previous file this
// writer did not make is found out (disowned), and then nothing of it is used.
class TakenPieces {
 public:
  Status<os::Error> take(size_t i, const std::string& bytes, bool last, std::string_view stored,
                         const std::vector<IncompressibleStretch>& incompressible) {
    bool witness = false;
    {
      std::lock_guard lock(m_);
      witness = i < lowest_;
      lowest_ = std::min(lowest_, i);
      ++count_;
    }
    if (!witness) return ok_unit();
    std::string again;
    if (auto st = join_piece(bytes, last, again, incompressible); !st) return st;
    if (again == stored) return ok_unit();
    std::lock_guard lock(m_);
    disowned_ = true;
    return Err(os::invalid_data("the previous file was not written by this writer"));
  }
  size_t count() {
    std::lock_guard lock(m_);
    return count_;
  }
  bool disowned() {
    std::lock_guard lock(m_);
    return disowned_;
  }

 private:
  std::mutex m_;
  size_t lowest_ = SIZE_MAX;
  size_t count_ = 0;
  bool disowned_ = false;
};
}  // namespace

namespace {
// Whether `digests` tell of a raw file's stored stream `stream` with checksum trailer `checksum`:
// its pieces tile the stream, each but the last ends on the marker that joins it to the next.
bool raw_digests_fit(const PieceDigests& digests, std::string_view stream, std::string_view checksum) {
  if (digests.pieces.empty() ||
      std::string_view(reinterpret_cast<const char*>(digests.checksum.data()), digests.checksum.size()) != checksum)
    return false;
  uint64_t at = 0;
  for (size_t i = 0; i < digests.pieces.size(); ++i) {
    const PieceDigests::Piece& p = digests.pieces[i];
    if (p.stored_begin != at || p.stored_end <= p.stored_begin || p.stored_end > stream.size()) return false;
    if (i + 1 == digests.pieces.size()
            ? p.stored_end != stream.size()
            : p.stored_end - p.stored_begin <= kJoinMarker.size() ||
                  stream.substr(p.stored_end - kJoinMarker.size(), kJoinMarker.size()) != kJoinMarker)
      return false;
    at = p.stored_end;
  }
  return true;
}

// The previous raw file whose pieces `digests` tell of, mapped and checked but for its checksum,
// which is taken beside the write.
struct DigestedPrevious : MappedRawPrevious {
  std::unordered_map<std::string_view, size_t> by_digest;
};

std::optional<DigestedPrevious> map_digested_previous(const std::string& path, ArtifactKind kind,
                                                      uint32_t schema_version, const PieceDigests& digests) {
  std::optional<DigestedPrevious> out = map_raw_previous<DigestedPrevious>(path, kind, schema_version);
  if (!out) return std::nullopt;
  const std::string_view bytes = out->file.bytes();
  if (!raw_digests_fit(digests, out->stored, bytes.substr(bytes.size() - kTrailerLen))) return std::nullopt;
  for (size_t i = 0; i < digests.pieces.size(); ++i) {
    const auto& d = digests.pieces[i].digest;
    out->by_digest.emplace(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()), i);
  }
  check_raw_previous(*out);
  return out;
}

// The decoded bytes of the pieces made before a stream at most: they are held until written.
constexpr uint64_t kMadeFirstBytes = uint64_t{32} << 20;

// When the pieces that `compressed` gives with a digest and a length known ahead leave at most
// kMadeFirstBytes to make, those are made (and digested) side by side into `made_first` and the
// stored length of the whole stream is given; nothing otherwise, or when one of them could not be
// made (the stream then makes it again and fails as it would have).
std::optional<uint64_t> make_unknown_pieces_first(const PayloadPieces& pieces, const std::vector<size_t>& live,
                                                  std::vector<hash::Sha256Digest>& digests,
                                                  std::vector<std::optional<std::string>>& made_first) {
  if (!pieces.compressed || !pieces.compressed_digest || !pieces.compressed_size) return std::nullopt;
  uint64_t stored = 0;
  uint64_t unknown_bytes = 0;
  std::vector<size_t> unknown;
  for (size_t i = 0; i < live.size(); ++i) {
    if (i + 1 < live.size() && pieces.compressed_digest(live[i])) {
      if (const std::optional<uint64_t> size = pieces.compressed_size(live[i])) {
        stored += *size;
        continue;
      }
    }
    unknown.push_back(i);
    unknown_bytes += pieces.sizes[live[i]];
    if (unknown_bytes > kMadeFirstBytes) return std::nullopt;
  }
  std::atomic<bool> failed{false};
  os::parallel_for(unknown.size(), 0, [&](size_t k) {
    if (failed.load(std::memory_order_relaxed)) return;
    const size_t i = unknown[k];
    const bool last = i + 1 == live.size();
    std::string bytes;
    std::string out;
    bool ok = false;
    try {
      ok = fill_piece(pieces, live[i], bytes).ok();
      if (ok) {
        digests[i] = hash::sha256(bytes);
        ok = join_piece(bytes, last, out, piece_stretches(pieces, live[i])).ok();
      }
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    if (!ok) {
      failed.store(true, std::memory_order_relaxed);
      return;
    }
    made_first[i] = std::move(out);
  });
  if (failed.load()) {
    for (std::optional<std::string>& piece : made_first) piece.reset();
    return std::nullopt;
  }
  for (const size_t i : unknown) stored += made_first[i]->size();
  return stored;
}

// The raw file of `pieces`, every live piece digested on the way; with `previous`, a piece whose
// length, place at the end or not, and digest are a previous piece's is copied from it, the first
// taken one compressed as well to confirm it. `disowned` is set when that confirmation failed,
// `refused` when the previous file did not check or changed.
Result<std::string, os::Error> write_raw_digested(const std::string& path, ArtifactKind kind, uint32_t schema_version,
                                                  const PayloadPieces& pieces, const std::vector<size_t>& live,
                                                  DigestedPrevious* previous, const PieceDigests* previous_digests,
                                                  PieceDigests& made, bool& disowned, bool& refused) {
  std::vector<hash::Sha256Digest> digests(live.size());
  std::vector<uint64_t> stored_sizes;
  TakenPieces taken;
  // Pieces made before the stream, when all the others are known by their length.
  std::vector<std::optional<std::string>> made_first(live.size());
  const std::optional<uint64_t> known_stored =
      previous == nullptr ? make_unknown_pieces_first(pieces, live, digests, made_first) : std::nullopt;
  auto written = write_raw_piece_stream(
      path, kind, schema_version, live.size(),
      [&](size_t i, StreamPiece& out) -> Status<os::Error> {
        const bool last = i + 1 == live.size();
        if (made_first[i]) {
          out.bytes = std::move(*made_first[i]);
          made_first[i].reset();
          return ok_unit();
        }
        // With nothing to take, a piece made ahead whose digest is known is not read again.
        if (previous == nullptr && !last && pieces.compressed && pieces.compressed_digest) {
          if (const std::optional<std::array<uint8_t, 32>> known = pieces.compressed_digest(live[i])) {
            if (pieces.compressed(live[i], out.bytes)) {
              digests[i] = *known;
              return ok_unit();
            }
            out.bytes.clear();
          }
        }
        std::string bytes;
        if (auto st = fill_piece(pieces, live[i], bytes); !st) return st;
        digests[i] = hash::sha256(bytes);
        if (previous != nullptr) {
          const auto found = previous->by_digest.find(
              std::string_view(reinterpret_cast<const char*>(digests[i].data()), digests[i].size()));
          if (found != previous->by_digest.end()) {
            const PieceDigests::Piece& p = previous_digests->pieces[found->second];
            if (p.decoded == bytes.size() && (found->second + 1 == previous_digests->pieces.size()) == last)
              out.taken = previous->stored.substr(p.stored_begin, p.stored_end - p.stored_begin);
          }
        }
        if (!out.taken) {
          // A piece made ahead is taken as the plain write takes it; its digest is of the bytes.
          if (!last && pieces.compressed && pieces.compressed(live[i], out.bytes)) return ok_unit();
          out.bytes.clear();
          return join_piece(bytes, last, out.bytes, piece_stretches(pieces, live[i]));
        }
        return taken.take(i, bytes, last, *out.taken, piece_stretches(pieces, live[i]));
      },
      [&] {
        if (previous == nullptr) return true;
        refused = !previous->checked.get() || !previous->file.intact();
        return !refused;
      },
      &stored_sizes, &made.checksum, known_stored);
  disowned = taken.disowned();
  if (pieces.taken != nullptr) *pieces.taken = written ? taken.count() : 0;
  if (pieces.stored != nullptr) *pieces.stored = written ? stored_sizes : std::vector<uint64_t>{};
  made.pieces.clear();
  if (!written) return written;
  uint64_t at = 0;
  for (size_t i = 0; i < live.size() && i < stored_sizes.size(); ++i) {
    made.pieces.push_back({at, at + stored_sizes[i], pieces.sizes[live[i]], digests[i]});
    at += stored_sizes[i];
  }
  return written;
}
}  // namespace

Result<std::string, os::Error> write_raw_artifact_file_reusing_digests(
    const std::string& path, ArtifactKind kind, uint32_t schema_version, const PayloadPieces& pieces,
    const std::string& previous, const PieceDigests* previous_digests, PieceDigests* digests) {
  PieceDigests made;
  const std::vector<size_t> live = pieces_to_write(pieces);
  const auto finish = [&](Result<std::string, os::Error> written) {
    if (digests != nullptr) *digests = written ? std::move(made) : PieceDigests{};
    return written;
  };
  if (live.empty()) {
    // A payload of none is one empty piece, nothing to digest or take.
    if (digests != nullptr) *digests = PieceDigests{};
    return write_raw_artifact_file_in_pieces(path, kind, schema_version, pieces);
  }
  bool disowned = false;
  bool refused = false;
  std::optional<DigestedPrevious> before;
  if (previous_digests != nullptr && !previous.empty())
    before = map_digested_previous(previous, kind, schema_version, *previous_digests);
  if (before) {
    auto written = write_raw_digested(path, kind, schema_version, pieces, live, &*before, previous_digests, made,
                                      disowned, refused);
    // Nothing of the previous file is used when it turned out not to be this writer's, does not
    // check or changed.
    if (written || !(disowned || refused)) return finish(std::move(written));
  }
  return finish(
      write_raw_digested(path, kind, schema_version, pieces, live, nullptr, nullptr, made, disowned, refused));
}

namespace {

// The stored stream of a container whose header (`h`) checked inflated piece by piece on the pool,
// the pieces tiling it in order, and checked against its trailer beside that. Nothing when the
// pieces do not tile the stream, decode past `limit`, or one does not decode to exactly its length
// from exactly its bytes, or when the checksum does not match.
std::optional<Payload> inflate_tiling_pieces(std::string_view bytes, const ContainerHeader& h,
                                             std::span<const StoredPiece> pieces, uint64_t limit) {
  uint64_t stored = 0;
  uint64_t decoded = 0;
  for (const StoredPiece& p : pieces) {
    if (p.stored > h.payload_len - stored || p.decoded > limit - decoded) return std::nullopt;
    stored += p.stored;
    decoded += p.decoded;
  }
  if (stored != h.payload_len) return std::nullopt;
  const std::string_view body = bytes.substr(0, kHeaderLen + h.payload_len);
  const std::string_view trailer = bytes.substr(body.size());
  std::future<bool> checked = std::async(std::launch::async | std::launch::deferred, [body, trailer] {
    const hash::Sha256Digest digest = hash::sha256(body);
    return trailer == std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
  });
  std::unique_ptr<char, Payload::Free> buf(
      static_cast<char*>(std::malloc(static_cast<size_t>(std::max<uint64_t>(decoded, 1)))));
  if (!buf) {
    checked.wait();
    return std::nullopt;
  }
  std::vector<uint64_t> stored_at(pieces.size()), decoded_at(pieces.size());
  for (size_t i = 1; i < pieces.size(); ++i) {
    stored_at[i] = stored_at[i - 1] + pieces[i - 1].stored;
    decoded_at[i] = decoded_at[i - 1] + pieces[i - 1].decoded;
  }
  // A piece but the last ends on an empty stored block that is not final: an empty final one
  // after it makes it a whole stream, which must take every byte given and decode to its length.
  const std::string_view final_block("\x01\x00\x00\xff\xff", 5);
  std::atomic<bool> failed{false};
  const std::string_view stream = bytes.substr(kHeaderLen, h.payload_len);
  os::parallel_for(pieces.size(), 0, [&](size_t i) {
    if (failed.load(std::memory_order_relaxed)) return;
    std::string_view in = stream.substr(stored_at[i], pieces[i].stored);
    std::string closed;
    if (i + 1 < pieces.size()) {
      closed.reserve(in.size() + final_block.size());
      closed.append(in).append(final_block);
      in = closed;
    }
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t in_used = 0;
    size_t out_len = 0;
    const bool ok = d != nullptr &&
                    libdeflate_deflate_decompress_ex(d, in.data(), in.size(), buf.get() + decoded_at[i],
                                                     static_cast<size_t>(pieces[i].decoded), &in_used,
                                                     &out_len) == LIBDEFLATE_SUCCESS &&
                    in_used == in.size() && out_len == pieces[i].decoded;
    if (d != nullptr) libdeflate_free_decompressor(d);
    if (!ok) failed.store(true, std::memory_order_relaxed);
  });
  if (!checked.get() || failed.load()) return std::nullopt;
  Payload p;
  p.bytes = std::string_view(buf.get(), static_cast<size_t>(decoded));
  p.owned = std::move(buf);
  return p;
}

}  // namespace

std::optional<Payload> unpack_raw_view_in_pieces(std::string_view bytes, ArtifactKind expected_kind,
                                                 uint32_t expected_schema, const std::vector<StoredPiece>& pieces) {
  auto h = check_header(bytes);
  if (!h.ok() || h->artifact_kind != expected_kind || h->schema_version != expected_schema || h->flags != kFlagsRaw ||
      container_len(h->payload_len) != std::optional<uint64_t>(bytes.size()) || pieces.empty())
    return std::nullopt;
  return inflate_tiling_pieces(bytes, h.value(), pieces, max_decoded_bytes(expected_kind));
}

std::optional<Payload> unpack_structured_view_in_pieces(std::string_view bytes, ArtifactKind expected_kind,
                                                        uint32_t expected_schema, const PieceDigests& pieces) {
  auto h = check_header(bytes);
  if (!h.ok() || h->artifact_kind != expected_kind || h->schema_version != expected_schema ||
      h->flags != kFlagsStructured || container_len(h->payload_len) != std::optional<uint64_t>(bytes.size()) ||
      pieces.pieces.empty())
    return std::nullopt;
  const std::string_view body = bytes.substr(0, kHeaderLen + h->payload_len);
  const std::string_view trailer = bytes.substr(body.size());
  if (trailer != std::string_view(reinterpret_cast<const char*>(pieces.checksum.data()), pieces.checksum.size()))
    return std::nullopt;
  // The digests' pieces, in order, must tile the stored stream.
  std::vector<StoredPiece> tiles;
  tiles.reserve(pieces.pieces.size());
  uint64_t stored = 0;
  for (const PieceDigests::Piece& piece : pieces.pieces) {
    if (piece.stored_begin != stored || piece.stored_end <= piece.stored_begin) return std::nullopt;
    tiles.push_back({.stored = piece.stored_end - piece.stored_begin, .decoded = piece.decoded});
    stored = piece.stored_end;
  }
  return inflate_tiling_pieces(bytes, h.value(), tiles, max_decoded_bytes(expected_kind));
}

namespace {

// Piece `in` of a stored stream inflated into `out`, sized to what it decodes to; `last`: it ends
// the stream. A piece but the last ends on an empty stored block that is not final: an empty
// final one after it makes it a whole stream, which must take every byte given and decode to
// exactly its length.
bool inflate_stored_piece_into(std::string_view in, bool last, char* out, size_t out_size) {
  const std::string_view final_block("\x01\x00\x00\xff\xff", 5);
  std::string closed;
  if (!last) {
    closed.reserve(in.size() + final_block.size());
    closed.append(in).append(final_block);
    in = closed;
  }
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (d == nullptr) return false;
  size_t in_used = 0;
  size_t out_len = 0;
  const bool ok = libdeflate_deflate_decompress_ex(d, in.data(), in.size(), out, out_size, &in_used, &out_len) ==
                      LIBDEFLATE_SUCCESS &&
                  in_used == in.size() && out_len == out_size;
  libdeflate_free_decompressor(d);
  return ok;
}
bool inflate_stored_piece(std::string_view in, bool last, std::string& out) {
  return inflate_stored_piece_into(in, last, out.data(), out.size());
}

}  // namespace

std::optional<CheckedRawPieces> CheckedRawPieces::open(const std::string& path, ArtifactKind expected_kind,
                                                       uint32_t expected_schema, const std::vector<StoredPiece>& pieces,
                                                       size_t kept) {
  const uint64_t limit = max_decoded_bytes(expected_kind);
  auto mapped = os::MappedFile::open(
      path, limit > UINT64_MAX - (kHeaderLen + kTrailerLen) ? UINT64_MAX : limit + kHeaderLen + kTrailerLen);
  if (!mapped.ok()) return std::nullopt;
  std::optional<CheckedRawPieces> out(CheckedRawPieces(std::move(mapped).value()));
  const os::MappedFile& file = out->file_;
  const std::string_view bytes = file.bytes();
  std::string head;
  if (bytes.size() < kHeaderLen + kTrailerLen || !file.read_part(bytes.substr(0, kHeaderLen), head))
    return std::nullopt;
  auto h = check_header(head);
  if (!h.ok() || h->artifact_kind != expected_kind || h->schema_version != expected_schema || h->flags != kFlagsRaw ||
      container_len(h->payload_len) != std::optional<uint64_t>(bytes.size()) || pieces.empty())
    return std::nullopt;
  uint64_t stored = 0;
  uint64_t decoded = 0;
  std::vector<Piece> all(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    const StoredPiece& p = pieces[i];
    if (p.stored > h->payload_len - stored || p.decoded > limit - decoded) return std::nullopt;
    all[i].stored_at = kHeaderLen + stored;
    all[i].stored = p.stored;
    all[i].decoded_at = decoded;
    all[i].decoded = p.decoded;
    stored += p.stored;
    decoded += p.decoded;
  }
  if (stored != h->payload_len) return std::nullopt;
  // A piece that others follow ends on the empty stored block that joins it to the next.
  constexpr std::string_view kJoinEnd("\x00\x00\xff\xff", 4);
  // The file's checksum is taken by position too, beside the pieces.
  const std::string_view body = bytes.substr(0, kHeaderLen + h->payload_len);
  std::future<std::optional<std::string>> checked =
      std::async(std::launch::async | std::launch::deferred, [&file, body]() -> std::optional<std::string> {
        hash::Sha256 sha;
        std::string block;
        constexpr size_t kBlock = size_t{1} << 20;
        for (size_t at = 0; at < body.size(); at += kBlock) {
          if (!file.read_part(body.substr(at, kBlock), block)) return std::nullopt;
          sha.update(block);
        }
        std::string trailer;
        if (!file.read_part(file.bytes().substr(body.size()), trailer)) return std::nullopt;
        const hash::Sha256Digest digest = sha.finish();
        if (trailer != std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()))
          return std::nullopt;
        return trailer;
      });
  // A piece is inflated only as far as the bytes kept of it here: the checksum vouches for the
  // whole file, and a piece read later is inflated whole then, to exactly its length through
  // exactly its bytes, or the read fails.
  std::atomic<bool> failed{false};
  os::parallel_for(all.size(), 0, [&](size_t i) {
    if (failed.load(std::memory_order_relaxed)) return;
    Piece& piece = all[i];
    std::string in;
    const size_t start = static_cast<size_t>(std::min<uint64_t>(kept, piece.decoded));
    std::optional<std::string> head;
    if (file.read_part(bytes.substr(piece.stored_at, piece.stored), in) &&
        (i + 1 == all.size() || in.ends_with(kJoinEnd)))
      head = start == 0 ? std::optional<std::string>(std::in_place) : inflate_prefix(in, start);
    if (!head) {
      failed.store(true, std::memory_order_relaxed);
      return;
    }
    piece.digest = hash::sha256(in);
    piece.start = std::move(*head);
  });
  std::optional<std::string> checksum = checked.get();
  if (!checksum || failed.load() || !file.intact()) return std::nullopt;
  out->checksum_ = std::move(*checksum);
  out->size_ = decoded;
  for (Piece& piece : all)
    if (piece.decoded > 0) out->pieces_.push_back(std::move(piece));
  return out;
}

bool CheckedRawPieces::inflate(size_t i, std::string& out) const {
  const Piece& piece = pieces_[i];
  std::string in;
  if (!file_.read_part(file_.bytes().substr(piece.stored_at, piece.stored), in) || hash::sha256(in) != piece.digest)
    return false;
  out.assign(static_cast<size_t>(piece.decoded), '\0');
  return inflate_stored_piece(in, piece.stored_at + piece.stored + kTrailerLen == file_.bytes().size(), out);
}

bool CheckedRawPieces::read_whole_pieces(uint64_t offset, uint64_t length, std::string& out,
                                         std::vector<DecodedPiece>& pieces) const {
  out.clear();
  pieces.clear();
  if (offset > size_ || length > size_ - offset || length == 0) return false;
  const auto first = std::lower_bound(pieces_.begin(), pieces_.end(), offset,
                                      [](const Piece& piece, uint64_t at) { return piece.decoded_at < at; });
  if (first == pieces_.end() || first->decoded_at != offset) return false;
  const auto from = static_cast<size_t>(first - pieces_.begin());
  size_t to = from;
  for (uint64_t end = offset; end < offset + length; ++to) {
    if (to == pieces_.size()) return false;
    end += pieces_[to].decoded;
    if (end > offset + length) return false;
  }
  out.resize(static_cast<size_t>(length));
  pieces.resize(to - from);
  std::atomic<bool> failed{false};
  os::parallel_for(to - from, 0, [&](size_t k) {
    if (failed.load(std::memory_order_relaxed)) return;
    const Piece& piece = pieces_[from + k];
    std::string in;
    char* into = out.data() + (piece.decoded_at - offset);
    const auto n = static_cast<size_t>(piece.decoded);
    if (!file_.read_part(file_.bytes().substr(piece.stored_at, piece.stored), in) || hash::sha256(in) != piece.digest ||
        !inflate_stored_piece_into(in, piece.stored_at + piece.stored + kTrailerLen == file_.bytes().size(), into, n)) {
      failed.store(true, std::memory_order_relaxed);
      return;
    }
    pieces[k] = DecodedPiece{piece.decoded, hash::sha256(std::string_view(into, n))};
  });
  if (failed.load()) {
    out.clear();
    pieces.clear();
    return false;
  }
  return true;
}

bool CheckedRawPieces::starts_piece(uint64_t offset) const {
  const auto it = std::lower_bound(pieces_.begin(), pieces_.end(), offset,
                                   [](const Piece& piece, uint64_t at) { return piece.decoded_at < at; });
  return it != pieces_.end() && it->decoded_at == offset;
}

bool CheckedRawPieces::stored_piece(uint64_t offset, uint64_t length, std::string& out) const {
  out.clear();
  const auto it = std::lower_bound(pieces_.begin(), pieces_.end(), offset,
                                   [](const Piece& piece, uint64_t at) { return piece.decoded_at < at; });
  if (it == pieces_.end() || it->decoded_at != offset || it->decoded != length ||
      it->stored_at + it->stored + kTrailerLen == file_.bytes().size())
    return false;
  if (!file_.read_part(file_.bytes().substr(it->stored_at, it->stored), out) || hash::sha256(out) != it->digest) {
    out.clear();
    return false;
  }
  return true;
}

std::optional<uint64_t> CheckedRawPieces::stored_size(uint64_t offset, uint64_t length) const {
  const auto it = std::lower_bound(pieces_.begin(), pieces_.end(), offset,
                                   [](const Piece& piece, uint64_t at) { return piece.decoded_at < at; });
  if (it == pieces_.end() || it->decoded_at != offset || it->decoded != length ||
      it->stored_at + it->stored + kTrailerLen == file_.bytes().size())
    return std::nullopt;
  return it->stored;
}

bool CheckedRawPieces::read(uint64_t offset, uint64_t length, std::string& out) const {
  out.clear();
  if (offset > size_ || length > size_ - offset) return false;
  if (length == 0) return true;
  // The piece the range starts in: the last one starting at or before it.
  size_t i =
      static_cast<size_t>(std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                           [](uint64_t at, const Piece& piece) { return at < piece.decoded_at; }) -
                          pieces_.begin() - 1);
  const uint64_t within = offset - pieces_[i].decoded_at;
  if (within + length <= pieces_[i].start.size()) {
    out.assign(pieces_[i].start, static_cast<size_t>(within), static_cast<size_t>(length));
    return true;
  }
  out.reserve(static_cast<size_t>(length));
  std::string decoded;
  for (uint64_t at = offset; out.size() < length; ++i) {
    if (!inflate(i, decoded)) {
      out.clear();
      return false;
    }
    const uint64_t from = at - pieces_[i].decoded_at;
    const uint64_t take = std::min<uint64_t>(pieces_[i].decoded - from, length - out.size());
    out.append(decoded, static_cast<size_t>(from), static_cast<size_t>(take));
    at += take;
  }
  return true;
}

Result<std::string, os::Error> write_raw_artifact_file_hashed(const std::string& path, ArtifactKind kind,
                                                              uint32_t schema_version, std::string_view payload) {
  return write_compressed_container_file(path, kind, schema_version, kFlagsRaw, payload);
}

std::optional<std::string> copy_checked_raw_artifact_file(const std::string& previous, const std::string& path,
                                                          ArtifactKind kind, uint32_t schema_version) {
  const uint64_t limit = max_decoded_bytes(kind);
  auto mapped = os::MappedFile::open(
      previous, limit > UINT64_MAX - (kHeaderLen + kTrailerLen) ? UINT64_MAX : limit + kHeaderLen + kTrailerLen);
  if (!mapped.ok()) return std::nullopt;
  const std::string_view bytes = mapped->bytes();
  if (bytes.size() < kHeaderLen + kTrailerLen) return std::nullopt;
  const size_t body = bytes.size() - kTrailerLen;
  // Every byte is checked and hashed in the buffer it is written from, so what the file holds is
  // what was checked, whatever happens to the previous one meanwhile.
  constexpr size_t kBlock = size_t{1} << 20;
  std::string block;
  std::string trailer;
  hash::Sha256 checksum, file;
  const os::Error refused = os::invalid_data("the previous file does not check");
  auto written = os::write_atomic_with(
      path,
      [&](const os::ByteSink& sink) -> Status<os::Error> {
        for (size_t at = 0; at < bytes.size(); at += kBlock) {
          const size_t n = std::min(kBlock, bytes.size() - at);
          block.assign(bytes.substr(at, n));
          if (at == 0) {
            auto h = check_header(block);
            if (!h.ok() || h->artifact_kind != kind || h->schema_version != schema_version ||
                (h->flags & kFlagRawPayload) == 0 || container_len(h->payload_len) != std::optional(bytes.size()))
              return Err(refused);
          }
          const std::string_view got(block);
          if (at < body) checksum.update(got.substr(0, std::min(n, body - at)));
          if (at + n > body) trailer.append(got.substr(at < body ? body - at : 0));
          file.update(got);
          if (auto st = sink(got); !st) return st;
        }
        const hash::Sha256Digest digest = checksum.finish();
        if (trailer != std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()) ||
            !mapped->intact())
          return Err(refused);
        return ok_unit();
      },
      container_write_options());
  if (!written.ok()) return std::nullopt;
  return file.finish_hex();
}

Result<std::string, os::Error> read_raw_artifact_file(const std::string& path, ArtifactKind expected_kind,
                                                      uint32_t expected_schema) {
  auto bytes = read_artifact_bytes(path, expected_kind);
  if (!bytes.ok()) return Err(std::move(bytes).error());
  auto payload = decode_raw(bytes.value(), expected_kind, expected_schema);
  if (!payload.ok()) return Err(payload.error().to_io_error());
  return std::move(payload).value();
}

Result<size_t, os::Error> rewrite_artifact_value_in_place(const std::string& path,
                                                          const std::function<size_t(json::Value&)>& edit) {
  auto read = read_artifact_bytes(path);
  if (!read.ok()) return Err(std::move(read).error());
  const std::string& bytes = read.value();
  auto header = check_header(bytes);
  if (!header.ok()) return Err(header.error().to_io_error());
  const ContainerHeader h = header.value();
  // The search archive is opaque and is never rewritten, whatever state its bytes are in.
  if (h.flags & kFlagRawPayload) return size_t{0};
  auto total = container_len(h.payload_len);
  if (!total || *total != bytes.size())
    return Err(ContainerError::simple(ContainerError::Variant::Truncated).to_io_error());
  const hash::Sha256Digest digest = hash::sha256(std::string_view(bytes).substr(0, kHeaderLen + h.payload_len));
  if (std::memcmp(digest.data(), bytes.data() + kHeaderLen + h.payload_len, digest.size()) != 0) {
    return Err(ContainerError::simple(ContainerError::Variant::ChecksumMismatch).to_io_error());
  }
  auto payload = decode_stored(h, std::string_view(bytes).substr(kHeaderLen, h.payload_len));
  if (!payload.ok()) return Err(payload.error().to_io_error());
  auto tree = cbor::decode(payload.value());
  if (!tree.ok()) return Err(ContainerError::cbor(tree.error().message).to_io_error());
  json::Value value = std::move(tree).value();
  const size_t count = edit(value);
  if (count == 0) return size_t{0};
  auto encoded = encode_json_value_container(h.artifact_kind, h.schema_version, value);
  if (!encoded.ok()) return Err(encoded.error().to_io_error());
  auto written = write_file_atomically(path, encoded.value());
  if (!written.ok()) return Err(std::move(written).error());
  return count;
}

}  // namespace vellix::vxb
