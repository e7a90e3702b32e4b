// vxb: the VXB1 artifact container that every generated artifact and managed registry is stored in.
//
// Layout (little-endian, no padding): "VXB1", format version (1), kind byte (1..11), schema version
// (u32), flags (u8: bit 0 compressed as raw DEFLATE, bit 2 raw payload, every other bit reserved),
// stored payload length (u64), the stored payload, then the SHA-256 of everything before it.
// This module builds and verifies container bytes, decodes payloads and inspects any container.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/document.hpp"
#include "base/json/value.hpp"
#include "base/os/error.hpp"
#include "base/os/fs.hpp"
#include "base/records/cbor_source.hpp"
#include "base/result.hpp"

namespace vellix::vxb {

enum class ArtifactKind : uint8_t {
  Graph = 1,
  DocTree = 2,
  DocTreeCache = 3,
  FeatureCatalog = 4,
  IncrementalManifest = 5,
  QualityDashboard = 6,
  SnapshotManifest = 7,
  CurrentPointer = 8,
  TrendRecord = 9,
  Search = 10,
  ManagedRegistry = 11,
};

// "Graph", "DocTree", ...: the variant name, used by the detailed form of an error.
std::string_view artifact_kind_name(ArtifactKind kind);
// "graph", "doc_tree", ...: the name shown in messages and in inspection output.
std::string_view artifact_kind_display_name(ArtifactKind kind);
// The kind of a header byte; nullopt for 0 and 12..255.
std::optional<ArtifactKind> artifact_kind_from_byte(uint8_t byte);

inline constexpr uint8_t kFlagCompressed = 0x01;
inline constexpr uint8_t kFlagRawPayload = 0x04;
inline constexpr uint8_t kReservedFlagMask = 0xFA;
inline constexpr uint8_t kFlagsStructured = 0x01;
inline constexpr uint8_t kFlagsRaw = 0x05;
inline constexpr size_t kHeaderLen = 19;
inline constexpr size_t kTrailerLen = 32;

struct ContainerHeader {
  uint8_t format_version = 1;
  ArtifactKind artifact_kind = ArtifactKind::Graph;
  uint32_t schema_version = 0;
  uint8_t flags = 0;
  uint64_t payload_len = 0;
};

struct ContainerError {
  enum class Variant {
    BadMagic,
    UnsupportedFormatVersion,
    UnknownKind,
    Truncated,
    ChecksumMismatch,
    UnsupportedFlags,
    KindMismatch,
    SchemaMismatch,
    Decompress,
    Cbor,
  };
  ContainerError() = default;
  explicit ContainerError(Variant v) : variant(v) {}

  Variant variant = Variant::Truncated;
  uint8_t byte = 0;  // version, kind or flags byte of the first three byte-carrying variants
  ArtifactKind expected_kind = ArtifactKind::Graph;
  ArtifactKind actual_kind = ArtifactKind::Graph;
  uint32_t expected_schema = 0;
  uint32_t actual_schema = 0;
  std::string detail;  // message of Decompress and Cbor

  static ContainerError simple(Variant v) { return ContainerError(v); }
  static ContainerError with_byte(Variant v, uint8_t b) {
    ContainerError e(v);
    e.byte = b;
    return e;
  }
  static ContainerError kind_mismatch(ArtifactKind expected, ArtifactKind actual);
  static ContainerError schema_mismatch(uint32_t expected, uint32_t actual);
  static ContainerError decompress(std::string message);
  static ContainerError cbor(std::string message);

  // The user-facing message, e.g. "artifact kind mismatch: expected graph, found doc_tree".
  std::string message() const;
  // The container error carried as an I/O error of the invalid-data kind.
  os::Error to_io_error() const { return os::invalid_data(message()); }

  friend bool operator==(const ContainerError&, const ContainerError&) = default;
};

// The largest decoded payload a reader inflates, per artifact kind. Artifacts may come from a
// shared checkout (registries are committed), so a payload that inflates to more is refused with
// "payload decompression failed: decoded payload exceeds N bytes" before a buffer of that size
// exists. The defaults leave ample headroom over what real workspaces produce: the small records
// (the pointer, snapshot manifests, trend records) stay far below a few MiB, a registry of
// 10,000 decision records with their 2 KiB texts near 21 MiB (the registry writer refuses
// to write what its reader would refuse), the
// bulk artifacts of a rebuild of the Rust toolchain's sources (graph, DocTree, search index) far
// below 1 GiB.
inline constexpr uint64_t kSmallRecordMaxDecodedBytes = uint64_t{4} << 20;  // pointer, manifest, trend
inline constexpr uint64_t kRegistryMaxDecodedBytes = uint64_t{64} << 20;    // managed registries
inline constexpr uint64_t kBulkMaxDecodedBytes = uint64_t{1} << 30;         // every other kind
uint64_t default_max_decoded_bytes(ArtifactKind kind);
uint64_t max_decoded_bytes(ArtifactKind kind);
void set_max_decoded_bytes(ArtifactKind kind, uint64_t limit);
// The largest limit of any kind: the read cap of a file whose kind is not known yet.
uint64_t largest_max_decoded_bytes();

// The one setting for large monorepos: VELLIX_MAX_ARTIFACT_BYTES, a byte count with an optional
// K, M or G suffix (binary units), raises or lowers the limit of the bulk kinds (every kind but
// the managed registries and the small records). Unset or empty leaves the defaults; anything
// else that is not such a count gives the message to report, and changes nothing.
inline constexpr std::string_view kMaxArtifactBytesVariable = "VELLIX_MAX_ARTIFACT_BYTES";
Status<std::string> apply_max_artifact_bytes_setting(std::optional<std::string_view> value);

struct Unpacked {
  ContainerHeader header;
  std::string payload;  // the decoded payload bytes
};

// Builds a container around `payload` (the decoded payload). The payload is compressed when flag
// bit 0 is set and stored as it is otherwise.
Result<std::string, ContainerError> encode_container(ArtifactKind kind, uint32_t schema_version, uint8_t flags,
                                                     std::string_view payload);

// Verifies container bytes against the expected kind and schema version, in a fixed check order,
// and returns the header with the decoded payload.
Result<Unpacked, ContainerError> unpack_container(std::string_view bytes, ArtifactKind expected_kind,
                                                  uint32_t expected_schema);

// The checks decode_raw makes before it unpacks anything: header, kind, length, checksum, schema
// and the raw-payload flag. Stored bytes that pass are the ones their writer wrote, so a byte copy
// of them needs no unpacking.
Status<ContainerError> check_raw_container(std::string_view bytes, ArtifactKind expected_kind,
                                           uint32_t expected_schema);

// The decoded payload of a raw-payload container; a structured container is refused.
Result<std::string, ContainerError> decode_raw(std::string_view bytes, ArtifactKind expected_kind,
                                               uint32_t expected_schema);

// A decoded payload, copied no more than needed: a view of the container's own bytes when the
// payload is stored uncompressed, else of an inflated buffer that it owns.
struct Payload {
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::string_view bytes;
  std::unique_ptr<char, Free> owned;
  std::unique_ptr<std::string> owned_string;  // what the streaming inflater produced
  bool owns_bytes() const { return owned || owned_string; }
};

// Unpacking for the structured readers, without copying the payload: a raw-payload container is
// refused (after decoding, as unpacking reports decoding faults first).
Result<Payload, ContainerError> unpack_structured_view(std::string_view bytes, ArtifactKind expected_kind,
                                                       uint32_t expected_schema);

// Unpacking for raw-payload readers, without copying the payload: the checks and errors of
// decode_raw.
Result<Payload, ContainerError> unpack_raw_view(std::string_view bytes, ArtifactKind expected_kind,
                                                uint32_t expected_schema);

// The JSON value tree of a structured container; a raw container is refused.
Result<json::Value, ContainerError> decode_value(std::string_view bytes, ArtifactKind expected_kind,
                                                 uint32_t expected_schema);

// A record of a structured container, read from its value tree with `reader` (a callable from
// json::Value to a result whose error has a `message`); reader failures become Cbor errors.
template <class T, class Reader>
Result<T, ContainerError> decode(std::string_view bytes, ArtifactKind expected_kind, uint32_t expected_schema,
                                 Reader&& reader) {
  auto value = decode_value(bytes, expected_kind, expected_schema);
  if (!value.ok()) return Err(std::move(value).error());
  auto record = reader(std::move(value).value());
  if (!record.ok()) return Err(ContainerError::cbor(record.error().message));
  return T(std::move(record).value());
}

// A record of a structured container read straight from its CBOR payload, with no value tree in
// between: memory stays proportional to the record, not to the tree of the payload. Outcomes
// equal those of decode() with the record's tree reader, faults of the CBOR itself included.
template <class T>
Result<T, ContainerError> decode_record(std::string_view bytes, ArtifactKind expected_kind, uint32_t expected_schema) {
  auto payload = unpack_structured_view(bytes, expected_kind, expected_schema);
  if (!payload.ok()) return Err(std::move(payload).error());
  auto record = records::cbor_source::from_cbor<T>(payload->bytes);
  if (!record.ok()) return Err(ContainerError::cbor(record.error().message));
  return std::move(record).value();
}

// The container of a JSON value tree as it stands (flags 0x01).
Result<std::string, ContainerError> encode_json_value_container(ArtifactKind kind, uint32_t schema_version,
                                                                const json::Value& value);

// Shows any container, also a damaged or foreign one, as {"head": {...}, "body": ...}: the
// checksum is not verified, the kind and schema are not compared, and trailing bytes are ignored.
Result<json::Value, ContainerError> inspect_artifact_bytes(std::string_view bytes);

// The same inspection with the body as a read-only document over the decoded payload, for
// callers that only print or read it: a large payload then costs a small index beside its
// bytes instead of a value tree. The body of a raw payload is {"raw": true, "decoded_len": N}.
struct Inspection {
  json::Value head;
  json::Document body;
};
Result<Inspection, ContainerError> inspect_artifact(std::string_view bytes);

// ---- Files ----

// Writes `bytes` to `path` so that a reader sees either the old or the new content: a temporary
// sibling named "{file name}.vxb-tmp.*" is written, synced and renamed over the target. Missing
// parent directories are created first; the temporary never survives a failure.
Status<os::Error> write_file_atomically(const std::string& path, std::string_view bytes);

// The whole file, bounded by the kind's decoded-size limit plus the container overhead (the
// largest limit when the kind is not known). A missing file gives the platform's not-found
// error, never a container error.
Result<std::string, os::Error> read_artifact_bytes(const std::string& path);
Result<std::string, os::Error> read_artifact_bytes(const std::string& path, ArtifactKind kind);

// Inspection of a file; container errors come back as invalid-data errors.
Result<json::Value, os::Error> inspect_artifact_file(const std::string& path);

// A value tree stored as a structured container file (flags 0x01), and read back.
Status<os::Error> write_json_value_artifact_file(const std::string& path, ArtifactKind kind, uint32_t schema_version,
                                                 const json::Value& value);
Result<json::Value, os::Error> read_json_value_artifact_file(const std::string& path, ArtifactKind expected_kind,
                                                             uint32_t expected_schema);
// The same file from the value's CBOR bytes (cbor::encode or a record-by-record writer), which are
// released once compressed. Gives the SHA-256 of the file as written (lowercase hex): the digest a
// snapshot records for it, known without reading the file back.
Result<std::string, os::Error> write_cbor_artifact_file(const std::string& path, ArtifactKind kind,
                                                        uint32_t schema_version, std::string payload);

// A record stored through its JSON value form, and read back through its reader.
template <class T, class ToValue>
Status<os::Error> write_record_artifact_file(const std::string& path, ArtifactKind kind, uint32_t schema_version,
                                             const T& record, ToValue&& to_value) {
  return write_json_value_artifact_file(path, kind, schema_version, to_value(record));
}
template <class T, class Reader>
Result<T, os::Error> read_record_artifact_file(const std::string& path, ArtifactKind expected_kind,
                                               uint32_t expected_schema, Reader&& reader) {
  auto bytes = read_artifact_bytes(path, expected_kind);
  if (!bytes.ok()) return Err(std::move(bytes).error());
  auto record = decode<T>(bytes.value(), expected_kind, expected_schema, std::forward<Reader>(reader));
  if (!record.ok()) return Err(record.error().to_io_error());
  return std::move(record).value();
}

// The same read through decode_record: the file's bytes are dropped as soon as an inflated
// payload no longer needs them.
template <class T>
Result<T, os::Error> read_streamed_record_artifact_file(const std::string& path, ArtifactKind expected_kind,
                                                        uint32_t expected_schema) {
  auto bytes = read_artifact_bytes(path, expected_kind);
  if (!bytes.ok()) return Err(std::move(bytes).error());
  auto payload = unpack_structured_view(bytes.value(), expected_kind, expected_schema);
  if (!payload.ok()) return Err(payload.error().to_io_error());
  if (payload->owns_bytes()) std::string().swap(bytes.value());
  auto record = records::cbor_source::from_cbor<T>(payload->bytes);
  if (!record.ok()) return Err(ContainerError::cbor(record.error().message).to_io_error());
  return std::move(record).value();
}

// Raw-payload files (the search index archive): flags 0x05.
Status<os::Error> write_raw_artifact_file(const std::string& path, ArtifactKind kind, uint32_t schema_version,
                                          std::string_view payload);
// The same file written straight from the compressed payload, without the whole container in
// memory beside it; gives the SHA-256 of the file as written (lowercase hex), as
// write_cbor_artifact_file does.
Result<std::string, os::Error> write_raw_artifact_file_hashed(const std::string& path, ArtifactKind kind,
                                                              uint32_t schema_version, std::string_view payload);
// The same file from a payload of `payload_size` bytes that `produce` hands to its sink in order,
// so that a large payload is never held whole: it is compressed as it comes, cut where
// deflate_raw cuts it, and the file is byte for byte write_raw_artifact_file's. `produce` may be
// called a second time, to gather the payload whole when a piece cannot be compressed on its own.
// A payload of another length fails. Gives the file's SHA-256.
using PayloadProducer = std::function<Status<os::Error>(const os::ByteSink&)>;
Result<std::string, os::Error> write_raw_artifact_file_streamed(const std::string& path, ArtifactKind kind,
                                                                uint32_t schema_version, uint64_t payload_size,
                                                                const PayloadProducer& produce);
Result<std::string, os::Error> read_raw_artifact_file(const std::string& path, ArtifactKind expected_kind,
                                                      uint32_t expected_schema);

// A stretch [offset, offset + length) of a payload piece whose bytes are compressed already (zstd
// frames, say): DEFLATE finds next to nothing in them, so they go to the stream as stored blocks,
// without a search for matches, while the bytes around them are compressed at level 6 as ever.
// The stream stays one raw DEFLATE stream that decodes to the same bytes; it is only a little
// longer than one searched through. Stretches are given in order and apart; one that is empty,
// out of order or past the piece's end is ignored.
struct IncompressibleStretch {
  uint64_t offset = 0;
  uint64_t length = 0;
  friend bool operator==(const IncompressibleStretch&, const IncompressibleStretch&) = default;
};

// A payload handed over in consecutive pieces of the given sizes: fill(i, out) puts the bytes of
// piece i in `out` (empty on the call). It is called from several threads at once, at most twice
// per piece, and must give the same bytes each time.
struct PayloadPieces {
  std::vector<uint64_t> sizes;
  std::function<Status<os::Error>(size_t index, std::string& out)> fill;
  // When given, set to the number of pieces a write took from a previous file (vxb_reuse.hpp).
  size_t* taken = nullptr;
  // When given, set to the stored length of each piece the file holds, in stream order (pieces of
  // size 0 have none; a payload of none is one empty piece).
  std::vector<uint64_t>* stored = nullptr;
  // When given, asked first for each piece but the last: true when it has put in `out` (empty on
  // the call) the piece compressed earlier, as compress_raw_piece gives it for exactly the bytes
  // fill would give and the stretches `incompressible` gives; such a piece is not compressed again
  // (nor filled, but by the writers that digest each piece), and the file is the one written
  // without it. Called like fill.
  std::function<bool(size_t index, std::string& out)> compressed{};
  // When given with `compressed`, the SHA-256 of the bytes of piece `index`, when known beside
  // the piece compressed earlier: the writers that digest each piece then neither fill nor digest
  // a piece that `compressed` gives. Called like fill.
  std::function<std::optional<std::array<uint8_t, 32>>(size_t index)> compressed_digest{};
  // When given with `compressed_digest`, the length of what `compressed` is to put in `out`, when
  // known without it. When every piece but a few is known so, the writers that digest each piece
  // make those few first, write the container's length ahead of its stream and take its checksum
  // on the way rather than by reading the file back. Called like fill.
  std::function<std::optional<uint64_t>(size_t index)> compressed_size{};
  // When given, the stretches of piece `index` that are stored without a match search; the same
  // for every call with that index. Called like fill.
  std::function<std::vector<IncompressibleStretch>(size_t index)> incompressible{};
};

// A piece of a raw payload as write_raw_artifact_file_in_pieces stores a piece that is not the
// last of the stream, with the same incompressible stretches, so that it can be made ahead of the
// write (PayloadPieces::compressed).
Result<std::string, os::Error> compress_raw_piece(std::string_view bytes,
                                                  const std::vector<IncompressibleStretch>& incompressible = {});

// One piece of a raw file's stored stream: its stored length and the length it decodes to.
struct StoredPiece {
  uint64_t stored = 0;
  uint64_t decoded = 0;
  friend bool operator==(const StoredPiece&, const StoredPiece&) = default;
};
// What a structured file cut in pieces holds in each piece: where the piece's stored bytes stand
// in the stored stream, how long it decodes and the SHA-256 of what it decodes to, with the
// container's checksum of the file this is about. Kept beside that file, it lets a later write
// take the pieces whose bytes it makes again without inflating the file to find them.
// A structured file's stored stream as another file embeds it (vxb_reuse.hpp): the stream before
// its last piece as stored, and that last piece decoded.
struct PreparedEmbedding {
  std::string kept;
  std::string last;
};

// Where a structured file written in pieces cuts its payload. By length, every piece but the last
// is as long as deflate_raw's, and the file is byte for byte write_cbor_artifact_file's. By
// content, a piece ends where the 64 bytes before its end say so (a rolling hash over them), once
// it is a few MiB long, and never later than deflate_raw's length: an edit that makes the payload
// longer or shorter then changes only the pieces around it, while those after it are the same
// bytes as before, moved, and can be copied. The stored bytes then differ from
// write_cbor_artifact_file's (they are the same for any number of threads); the decoded payload
// does not.
enum class PieceCut { ByLength, ByContent };

struct PieceDigests {
  struct Piece {
    uint64_t stored_begin = 0;
    uint64_t stored_end = 0;
    uint64_t decoded = 0;
    std::array<uint8_t, 32> digest{};
    friend bool operator==(const Piece&, const Piece&) = default;
  };
  std::array<uint8_t, 32> checksum{};  // the file's SHA-256 trailer
  std::vector<Piece> pieces;           // in stream order, the last one ending it
  friend bool operator==(const PieceDigests&, const PieceDigests&) = default;
};
// unpack_raw_view of a raw file whose stored stream is known to be `pieces` (as a write in pieces
// reported them): the same checks, the pieces inflated side by side and the checksum taken beside
// them. Each piece is compressed on its own, so each decodes alone, to exactly its length and
// through exactly its bytes. Nothing when the file does not check, the pieces do not tile its
// stream or one does not decode so; the caller then unpacks it the usual way, which says why.
std::optional<Payload> unpack_raw_view_in_pieces(std::string_view bytes, ArtifactKind expected_kind,
                                                 uint32_t expected_schema, const std::vector<StoredPiece>& pieces);
// unpack_structured_view of a compressed structured file whose stored stream is known to be cut
// as `pieces` say (the digests kept for that very file: their checksum is its trailer): the
// pieces inflated side by side, the checksum taken beside them. Nothing when the file does not
// check, the pieces do not tile its stream or one does not decode alone to exactly its length
// through exactly its bytes; the caller then unpacks it the usual way, which says why.
std::optional<Payload> unpack_structured_view_in_pieces(std::string_view bytes, ArtifactKind expected_kind,
                                                        uint32_t expected_schema, const PieceDigests& pieces);
// A raw file whose stored stream is known to be `pieces`, checked against its checksum without
// holding its payload: every piece is read by position and digested, and inflated only as far as
// the first `kept` bytes it decodes to, which stay. A part of the payload is read later by
// inflating the pieces it lies in, each read from the file and known by the SHA-256 of its stored
// bytes to be the piece checked, so that a file changed meanwhile fails the read rather than giving
// other bytes; a piece read so must decode to exactly its length through exactly its bytes. Nothing
// is ever read through the mapping, so none of it stays resident.
class CheckedRawPieces {
 public:
  // Nothing when the file does not open or check, or the pieces do not tile its stream or decode so.
  static std::optional<CheckedRawPieces> open(const std::string& path, ArtifactKind expected_kind,
                                              uint32_t expected_schema, const std::vector<StoredPiece>& pieces,
                                              size_t kept);
  uint64_t size() const { return size_; }  // of the decoded payload
  std::string_view checksum() const { return checksum_; }
  // The decoded bytes [offset, offset + length) in `out` (replaced); false when the range runs past
  // the payload or the file no longer holds the pieces it lies in. Safe on several threads at once.
  bool read(uint64_t offset, uint64_t length, std::string& out) const;
  // The stored bytes, as the file holds them, of the piece that decodes to exactly the payload's
  // [offset, offset + length), in `out` (replaced); false when no piece is that range, it is the
  // stream's last one (whose stored form ends the stream) or the file no longer holds it. Another
  // file's stream takes such a piece as it stands when it is followed there too. Safe on several
  // threads at once.
  bool stored_piece(uint64_t offset, uint64_t length, std::string& out) const;
  // The length of what stored_piece(offset, length, …) would put in `out`, by the pieces' table:
  // none when it would refuse the range whatever the file holds now.
  std::optional<uint64_t> stored_size(uint64_t offset, uint64_t length) const;
  // Whether a piece that decodes to something starts at `offset` of the payload, by the lengths
  // the pieces were said to decode to (a piece read is held to its length then).
  bool starts_piece(uint64_t offset) const;
  // A piece read whole: how many bytes it decodes to and the SHA-256 of those bytes.
  struct DecodedPiece {
    uint64_t decoded = 0;
    std::array<uint8_t, 32> digest{};
  };
  // read() of a range made of whole pieces, from the start of one to the end of another, the
  // pieces inflated side by side straight into `out` (replaced) and each digested as it is
  // inflated, in `pieces` (replaced), in order. False, with both emptied, when the range does not
  // start and end where pieces do, runs past the payload, or the file no longer holds a piece of
  // it. Safe on several threads at once.
  bool read_whole_pieces(uint64_t offset, uint64_t length, std::string& out, std::vector<DecodedPiece>& pieces) const;

 private:
  struct Piece {
    uint64_t stored_at = 0;  // in the file
    uint64_t stored = 0;
    uint64_t decoded_at = 0;  // in the payload
    uint64_t decoded = 0;
    std::array<uint8_t, 32> digest{};  // of the stored bytes
    std::string start;                 // the first decoded bytes
  };
  explicit CheckedRawPieces(os::MappedFile file) : file_(std::move(file)) {}
  // Piece `i` inflated into `out`; false when its stored bytes are not the ones checked.
  bool inflate(size_t i, std::string& out) const;

  os::MappedFile file_;
  std::vector<Piece> pieces_;  // those that decode to something, in stream order
  uint64_t size_ = 0;
  std::string checksum_;
};
// A raw-payload file from such pieces: each is compressed on its own as a complete raw DEFLATE
// stream at level 6, on the pool, and the pieces are joined into one stream in order. So a piece's
// stored bytes depend on its bytes alone, and where the caller cuts (on boundaries that stay put
// when the payload changes elsewhere) decides what a later write can take from this one (see
// vxb_reuse.hpp). Pieces go to the file in order as they are done, the header's length is filled
// in at the end, so neither the payload nor the stored stream is ever held whole; the file is the
// same for any number of threads. Pieces of size 0 are skipped. A piece that fills to another size
// fails the write. Gives the file's SHA-256.
Result<std::string, os::Error> write_raw_artifact_file_in_pieces(const std::string& path, ArtifactKind kind,
                                                                 uint32_t schema_version, const PayloadPieces& pieces);

// A structured file (flags 0x01) from CBOR bytes that `produce` hands to its sink in order, their
// length not known beforehand: compressed as they come, cut where deflate_raw cuts them, so that a
// large payload is never held whole (it is with a single usable processor, where deflate_raw does
// not cut). Nor is the stored stream: each piece goes to the file as soon as it and those before it
// are compressed, and the header's length and the checksum are filled in at the end. The file is
// byte for byte write_cbor_artifact_file's for the same bytes. `produce` may
// be called a second time, to gather the payload whole when a piece cannot be compressed on its
// own. A producer's error fails the write and leaves no file. Gives the file's SHA-256.
Result<std::string, os::Error> write_cbor_artifact_file_streamed(const std::string& path, ArtifactKind kind,
                                                                 uint32_t schema_version,
                                                                 const PayloadProducer& produce);

// Rewrites the value tree of a structured container file in place through `edit`, keeping its kind
// and schema version; `edit` returns how many changes it made. A raw container, or one that `edit`
// leaves unchanged (returns 0), is left untouched byte for byte. Returns the count. (The workspace
// store's redaction pass, `redact_artifact_file_in_place`, is built on it.)
Result<size_t, os::Error> rewrite_artifact_value_in_place(const std::string& path,
                                                          const std::function<size_t(json::Value&)>& edit);

}  // namespace vellix::vxb
