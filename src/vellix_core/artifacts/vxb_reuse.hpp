// vxb (reuse): files of a new snapshot made from the previous snapshot's without decoding them
// again: a raw file copied as it checks, and a structured file whose payload changed only near its
// start. Implemented in vxb.cpp, beside the checks and the piece writer they depend on (which
// does not include this header: the container depends on nothing of its reuse).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/os/error.hpp"
#include "base/result.hpp"
#include "vellix_core/artifacts/vxb.hpp"

namespace vellix::vxb {

// The structured file of that kind and schema that `previous` (its bytes, checked: header, length,
// checksum) is with the first piece of its payload replaced by `edit`'s answer for it: the same
// length, changed only well before the piece's end (as a time stamp near the start is). Only that
// piece is compressed again; the rest of the previous stored stream is taken as it stands, so the
// file decodes to exactly what the previous one decodes to with that start, and, when the previous
// one was written by this writer, is the file write_cbor_artifact_file writes for that payload.
// Nothing, and no file written, when `previous` does not check, is not cut as this writer cuts it,
// `edit` gives nothing or more than that; else the write's outcome and the file's SHA-256.
// `digests`, when given, is set to the new file's piece digests (vxb.hpp) when `previous_digests`
// are the previous file's, and cleared otherwise.
std::optional<Result<std::string, os::Error>> write_cbor_artifact_file_with_new_start(
    const std::string& path, ArtifactKind kind, uint32_t schema_version, std::string_view previous,
    const std::function<std::optional<std::string>(std::string_view start)>& edit,
    const PieceDigests* previous_digests = nullptr, PieceDigests* digests = nullptr);

// The file write_cbor_artifact_file writes for `payload`, made without compressing again the
// pieces of it that equal, byte for byte and at the same offset, a piece of `previous` (the bytes of
// the earlier structured file of that kind and schema, checked whole first): those are copied from
// it. Pieces are compressed on their own, so a piece's compressed bytes depend on its bytes alone,
// and a copied one is what the compressor would give. Anything that does not check (the previous
// file, its cut, or one copied piece compressed again to confirm it) leaves the full write.
Result<std::string, os::Error> write_cbor_artifact_file_reusing_pieces(const std::string& path, ArtifactKind kind,
                                                                       uint32_t schema_version, std::string payload,
                                                                       std::string_view previous);

// The bytes of a file's piece digests (PieceDigests, vxb.hpp), and the digests of such bytes:
// nothing for any other bytes.
std::string encode_piece_digests(const PieceDigests& digests);
std::optional<PieceDigests> decode_piece_digests(std::string_view bytes);

// The file write_cbor_artifact_file writes for the CBOR bytes that `produce` hands to its sink in
// order (their length not known beforehand), made as write_cbor_artifact_file_streamed makes it:
// each whole piece is compressed on its own threads while the producer goes on, so the payload is
// never held whole. A piece whose length, place at the end or not, and SHA-256 are those of a
// piece `previous_digests` tells of is copied from `previous` instead (the bytes of the earlier
// file of that kind and schema, checked whole first, whose checksum the digests name, and whose
// pieces tile its stream as they say). One piece taken so is compressed too and must come out as
// the bytes it stands for, so the copies are provably this compressor's; when it does not, the
// file is written afresh, taking nothing, from a second call of `produce`. No previous file, or digests that do not
// fit it, compress every piece. `digests`, when given, is set to the new file's (cleared when the
// file is not cut in pieces). Gives the file's SHA-256.
// `cut` says where the pieces end (vxb::PieceCut); `previous_digests` count only for a file cut
// the same way.
Result<std::string, os::Error> write_cbor_artifact_file_streamed_reusing(
    const std::string& path, ArtifactKind kind, uint32_t schema_version, const PayloadProducer& produce,
    std::string_view previous, const PieceDigests* previous_digests, PieceDigests* digests,
    PieceCut cut = PieceCut::ByLength);

// The structured file of that kind and schema whose payload is `head`, then the payload of
// `embedded` (the bytes of a structured file of `embedded_kind` and `embedded_schema`, checked
// whole first), then `tail`; with `expected` given, that payload must be `expected`. The pieces of
// the embedded stored stream that stand on their own (each decoded alone to check it) are copied
// rather than compressed again; the head, the embedded stream's last piece and the tail are
// compressed in stretches of their own. The stored bytes differ from write_cbor_artifact_file's, the
// decoded payload does not. Nothing, and no file written, when one processor is all there is, a
// part is empty, `embedded` does not check, holds no such piece or is not `expected`; else the
// write's outcome and the file's SHA-256.
std::optional<Result<std::string, os::Error>> write_cbor_artifact_file_embedding(
    const std::string& path, ArtifactKind kind, uint32_t schema_version, std::string_view head,
    std::string_view embedded, ArtifactKind embedded_kind, uint32_t embedded_schema, std::string_view tail,
    std::string_view expected = {});
// The same in two halves, so that the checks of `embedded` (each piece decoded) can be made as
// soon as that file is written and only the compression of the ends waits for `head` and `tail`:
// what the embedding takes of `embedded` (vxb::PreparedEmbedding), nothing when it would write
// nothing; then the file.
std::optional<PreparedEmbedding> prepare_embedding(std::string_view embedded, ArtifactKind embedded_kind,
                                                   uint32_t embedded_schema, std::string_view expected = {});
std::optional<Result<std::string, os::Error>> write_cbor_artifact_file_embedding(
    const std::string& path, ArtifactKind kind, uint32_t schema_version, std::string_view head,
    const PreparedEmbedding& embedded, std::string_view tail);

// The file write_raw_artifact_file_in_pieces writes for `pieces`, made without compressing again
// the pieces that `previous_digests` (the piece digests this write reported for the raw file of
// that kind and schema at `previous`) show the previous file holds: a piece whose length, place at
// the end or not, and SHA-256 are a previous piece's is copied from that file, which is never
// inflated. The file is checked first (header, length, that the digests tile its stored stream and
// name its checksum) and its checksum is verified beside the write, which fails over to a write
// taking nothing when it does not hold or the file changes while it is read; so does a first taken
// piece that, compressed too, does not come out as the bytes it stands for. `digests`, when given,
// is set to the new file's piece digests (cleared when the write fails or the payload is empty).
Result<std::string, os::Error> write_raw_artifact_file_reusing_digests(
    const std::string& path, ArtifactKind kind, uint32_t schema_version, const PayloadPieces& pieces,
    const std::string& previous, const PieceDigests* previous_digests, PieceDigests* digests);

// A raw-payload file of that kind and schema copied byte for byte from `previous` to `path`, checked
// as check_raw_container checks it (header, length, checksum) on the very bytes written; gives the
// SHA-256 of the file. Nothing, and no file left at `path`, when `previous` cannot be mapped, does
// not check or the write fails: the caller then takes the slow path, which says why.
std::optional<std::string> copy_checked_raw_artifact_file(const std::string& previous, const std::string& path,
                                                          ArtifactKind kind, uint32_t schema_version);

}  // namespace vellix::vxb
