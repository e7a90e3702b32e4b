// Container files: atomic writes, typed and raw reads, and the in-place redaction rewrite.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/cbor.hpp"
#include "base/hash.hpp"
#include "base/os/fs.hpp"
#include "base/os/work_pool.hpp"
#include "support/payload_bytes.hpp"
#include "vellix_core/artifacts/vxb_reuse.hpp"
#include "vellix_core/registries/feature_catalog.hpp"
#include "vellix_core/store/doc_tree_cache.hpp"
#include "vellix_core/store/trends.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_core/store/writer_records.hpp"

namespace {

namespace vxb = vellix::vxb;
namespace os = vellix::os;
using vellix::Status;
using vellix::json::Value;
using vxb::ArtifactKind;

// A producer that hands `payload` to its sink `chunk` bytes at a time, stopping at the sink's
// first error.
vxb::PayloadProducer in_chunks(const std::string& payload, std::size_t chunk) {
  return [&payload, chunk](const os::ByteSink& sink) -> Status<os::Error> {
    for (std::size_t at = 0; at < payload.size(); at += chunk) {
      if (auto st = sink(std::string_view(payload).substr(at, chunk)); !st) return st;
    }
    return vellix::ok_unit();
  };
}

class VxbFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = os::make_temp_dir("vxb-files-");
    ASSERT_TRUE(d.ok());
    dir_ = d.value();
  }
  void TearDown() override { (void)os::remove_tree(dir_); }
  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
  std::string read(const std::string& p) const {
    auto r = os::read_file(p, 1 << 24);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : std::string();
  }
  std::string dir_;
};

Value doc(std::string text) {
  vellix::json::Object o;
  o.set("schema_version", 1);
  o.set("text", std::move(text));
  o.set("path", "src/lib.rs");  // shaped like a slice record, whose fingerprint is exempt
  o.set("fingerprint", "0123456789abcdef0123");
  return Value(std::move(o));
}

TEST_F(VxbFiles, WriteCreatesMissingParentsAndLeavesNoTemporary) {
  const std::string target = path("a/b/graph.vx");
  ASSERT_TRUE(vxb::write_json_value_artifact_file(target, ArtifactKind::Graph, 4, doc("x")).ok());
  auto listing = os::list_dir(path("a/b"));
  ASSERT_TRUE(listing.ok());
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ(listing->front().name, "graph.vx");
  auto back = vxb::read_json_value_artifact_file(target, ArtifactKind::Graph, 4);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), doc("x"));
  EXPECT_EQ(static_cast<uint8_t>(read(target)[10]), 0x01);
}

// A raw file written from a payload handed over in chunks is the file of the whole payload,
// whether it is compressed in one call or in pieces (a piece cut inside a chunk, a last piece
// that is whole), and its digest is the file's; a payload of another length than announced, or
// a producer's error, fails and leaves the file there as it was.
TEST_F(VxbFiles, RawFileFromChunksEqualsTheWholePayloadsFile) {
  const std::string text = vellix::testing::compressible_text((9u << 20) + 123);
  const std::string noise = vellix::testing::noise_bytes(5u << 20);
  const std::vector<std::pair<std::string, std::string>> payloads = {
      {"small", text.substr(0, 70'000)},
      {"pieces, the last one short", text},
      {"two whole pieces", std::string(8u << 20, 'z')},
      {"noise then text", noise + text.substr(0, 4u << 20)},
  };
  for (const auto& entry : payloads) {
    const std::string& name = entry.first;
    const std::string& payload = entry.second;  // a plain reference: the lambda below captures it
    for (const std::size_t chunk : {std::size_t{1'000'003}, payload.size()}) {
      SCOPED_TRACE(name + ", chunks of " + std::to_string(chunk));
      ASSERT_TRUE(vxb::write_raw_artifact_file(path("whole.vx"), ArtifactKind::Search, 4, payload).ok());
      auto digest = vxb::write_raw_artifact_file_streamed(path("streamed.vx"), ArtifactKind::Search, 4, payload.size(),
                                                          in_chunks(payload, chunk));
      ASSERT_TRUE(digest.ok()) << digest.error().message;
      const std::string whole = read(path("whole.vx")), streamed = read(path("streamed.vx"));
      EXPECT_TRUE(streamed == whole) << streamed.size() << " vs " << whole.size() << " bytes";
      EXPECT_EQ(*digest, vellix::hash::sha256_hex(streamed));
    }
  }

  const std::string big = text;
  ASSERT_TRUE(vxb::write_raw_artifact_file(path("kept.vx"), ArtifactKind::Search, 4, "kept").ok());
  const std::string kept = read(path("kept.vx"));
  struct Failure {
    const char* name;
    std::uint64_t announced;
    std::size_t given;
    bool fails;
  };
  for (const Failure& f :
       {Failure{"short, in pieces", big.size() + 1, big.size(), false},
        Failure{"long, in pieces", big.size() - 1, big.size(), false}, Failure{"short, whole", 100, 99, false},
        Failure{"long, whole", 100, 101, false}, Failure{"producer error", big.size(), 5u << 20, true}}) {
    SCOPED_TRACE(f.name);
    auto written = vxb::write_raw_artifact_file_streamed(
        path("kept.vx"), ArtifactKind::Search, 4, f.announced, [&](const os::ByteSink& sink) -> Status<os::Error> {
          if (auto st = sink(std::string_view(big).substr(0, f.given)); !st) return st;
          if (f.fails) return vellix::Err(os::invalid_data("staging gone"));
          return vellix::ok_unit();
        });
    ASSERT_FALSE(written.ok());
    if (f.fails) {
      EXPECT_EQ(written.error().message, "staging gone");
    }
    EXPECT_TRUE(read(path("kept.vx")) == kept);
  }
}

// A structured file written from CBOR bytes handed over in chunks, their length not told, is the
// file of the whole payload: too short to be cut, cut with a short or a whole last piece, more
// pieces than one batch of the pool, incompressible pieces. A producer's error fails the write
// with that error, leaves a file there as it was and creates none.
TEST_F(VxbFiles, StructuredFileFromChunksEqualsTheWholePayloadsFile) {
  const std::size_t piece = std::size_t{4} << 20;
  const std::size_t batch = os::pool_size(0, 64);
  const std::string text = vellix::testing::compressible_text((batch + 2) * piece + 5);
  const std::string noise = vellix::testing::noise_bytes(5u << 20);
  const std::vector<std::pair<std::string, std::string>> payloads = {
      {"empty", ""},
      {"small", text.substr(0, 70'000)},
      {"one piece and a half", text.substr(0, piece + piece / 2)},
      {"two whole pieces", text.substr(0, 2 * piece)},
      {"pieces, the last one short", text.substr(0, (9u << 20) + 123)},
      {"three whole pieces", text.substr(0, 3 * piece)},
      {"more than a batch", text},
      {"noise then text", noise + text.substr(0, 4u << 20)},
  };
  for (const auto& entry : payloads) {
    const std::string& name = entry.first;
    const std::string& payload = entry.second;  // a plain reference: the lambda below captures it
    for (const std::size_t chunk : {std::size_t{1'000'003}, std::max<std::size_t>(payload.size(), 1)}) {
      SCOPED_TRACE(name + ", chunks of " + std::to_string(chunk));
      ASSERT_TRUE(vxb::write_cbor_artifact_file(path("whole.vx"), ArtifactKind::DocTree, 4, payload).ok());
      auto digest = vxb::write_cbor_artifact_file_streamed(path("streamed.vx"), ArtifactKind::DocTree, 4,
                                                           in_chunks(payload, chunk));
      ASSERT_TRUE(digest.ok()) << digest.error().message;
      const std::string whole = read(path("whole.vx")), streamed = read(path("streamed.vx"));
      EXPECT_TRUE(streamed == whole) << streamed.size() << " vs " << whole.size() << " bytes";
      EXPECT_EQ(*digest, vellix::hash::sha256_hex(streamed));
    }
  }

  ASSERT_TRUE(vxb::write_cbor_artifact_file(path("kept.vx"), ArtifactKind::DocTree, 4, "kept").ok());
  const std::string kept = read(path("kept.vx"));
  for (const std::size_t given : {std::size_t{100}, text.size()}) {
    SCOPED_TRACE(given);
    for (const char* target : {"kept.vx", "absent.vx"}) {
      auto written = vxb::write_cbor_artifact_file_streamed(
          path(target), ArtifactKind::DocTree, 4, [&](const os::ByteSink& sink) -> Status<os::Error> {
            if (auto st = sink(std::string_view(text).substr(0, given)); !st) return st;
            return vellix::Err(os::invalid_data("encoder gave up"));
          });
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error().message, "encoder gave up");
    }
    EXPECT_TRUE(read(path("kept.vx")) == kept);
    EXPECT_FALSE(os::exists(path("absent.vx")));
  }
  auto listing = os::list_dir(dir_);
  ASSERT_TRUE(listing.ok());
  for (const auto& e : *listing) EXPECT_EQ(e.name.find("vxb-tmp"), std::string::npos) << e.name;
}

// A file made from the previous one with a new start of its payload is the file a full write
// gives, byte for byte, and decodes to the new payload; a change too near the first piece's end or
// of its length, no answer, a previous payload too small for pieces or stored as one stream, and a
// damaged previous file or one of another kind or schema give nothing and write nothing.
TEST_F(VxbFiles, FileWithANewStartIsTheFullWritesOrNothing) {
  const std::string base = vellix::testing::compressible_text((13u << 20) + 77);
  const auto with = [](std::string bytes, std::size_t at, std::string_view part) {
    bytes.replace(at, part.size(), part);
    return bytes;
  };
  const auto write_full = [&](const std::string& target, const std::string& payload) {
    auto written = vxb::write_cbor_artifact_file(target, ArtifactKind::Graph, 7, payload);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, vellix::hash::sha256_hex(read(target)));
  };
  write_full(path("previous.vx"), base);
  const std::string previous = read(path("previous.vx"));
  using Edit = std::function<std::optional<std::string>(std::string_view)>;
  const auto change = [&](std::size_t at, std::string part) -> Edit {
    return [=](std::string_view start) { return with(std::string(start), at, part); };
  };

  struct Taken {
    std::string name;
    std::size_t at;
    std::string part;
  };
  for (const Taken& t :
       {Taken{"a stamp near the start", 20, "2026-12-19T09:00:00Z"},
        Taken{"a change just clear of the first piece's window", (4u << 20) - 32 * 1024 - 8, "12345678"},
        Taken{"no change", 0, ""}}) {
    SCOPED_TRACE(t.name);
    auto made = vxb::write_cbor_artifact_file_with_new_start(path("made.vx"), ArtifactKind::Graph, 7, previous,
                                                             change(t.at, t.part));
    ASSERT_TRUE(made.has_value());
    ASSERT_TRUE(made->ok()) << made->error().message;
    const std::string payload = with(base, t.at, t.part);
    write_full(path("full.vx"), payload);
    const std::string bytes = read(path("made.vx"));
    EXPECT_TRUE(bytes == read(path("full.vx")));
    EXPECT_EQ(made->value(), vellix::hash::sha256_hex(bytes));
    auto back = vxb::unpack_structured_view(bytes, ArtifactKind::Graph, 7);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back->bytes == payload);
    ASSERT_TRUE(os::remove_file(path("made.vx")).ok());
  }

  std::string flipped = previous;
  flipped[flipped.size() / 2] ^= 0x10;
  write_full(path("small.vx"), base.substr(0, 3u << 20));
  write_full(path("one-stream.vx"), base.substr(0, 6u << 20));  // above one piece, below the pieces' threshold
  struct Refused {
    std::string name;
    std::string previous;
    Edit edit;
    ArtifactKind kind = ArtifactKind::Graph;
    std::uint32_t schema = 7;
  };
  const std::vector<Refused> refused = {
      {"a change inside the first piece's window", previous, change((4u << 20) - 100, "x")},
      {"a longer start", previous, [](std::string_view start) { return std::string(start) + "x"; }},
      {"no answer", previous, [](std::string_view) { return std::optional<std::string>(); }},
      {"a previous payload too small for pieces", read(path("small.vx")), change(20, "z")},
      {"a previous payload stored as one stream", read(path("one-stream.vx")), change(20, "z")},
      {"a byte flipped in the previous file", flipped, change(20, "z")},
      {"a truncated previous file", previous.substr(0, previous.size() - 1), change(20, "z")},
      {"another kind", previous, change(20, "z"), ArtifactKind::DocTree},
      {"another schema", previous, change(20, "z"), ArtifactKind::Graph, 8},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(vxb::write_cbor_artifact_file_with_new_start(path("made.vx"), r.kind, r.schema, r.previous, r.edit)
                     .has_value());
    EXPECT_FALSE(os::exists(path("made.vx")));
  }
}

// Whatever the previous file holds, the writer that copies its equal pieces writes the file the full
// writer writes: pieces equal or not anywhere, the last one changed, the length changed, and a
// previous file that does not check or was cut otherwise.
TEST_F(VxbFiles, FileReusingEqualPiecesIsTheFullWrite) {
  constexpr std::size_t kPiece = 4u << 20;
  const std::string base = vellix::testing::compressible_text(5 * kPiece + 77);
  const auto with = [](std::string bytes, std::initializer_list<std::size_t> at) {
    for (std::size_t a : at) bytes[a] = static_cast<char>(bytes[a] ^ 0x21);
    return bytes;
  };
  const auto write_full = [&](const std::string& target, const std::string& payload) {
    auto written = vxb::write_cbor_artifact_file(target, ArtifactKind::Graph, 7, payload);
    ASSERT_TRUE(written.ok());
  };
  write_full(path("previous.vx"), base);
  const std::string previous = read(path("previous.vx"));
  std::string flipped = previous;
  flipped[flipped.size() / 2] ^= 0x10;
  write_full(path("one-stream.vx"), base.substr(0, 6u << 20));

  struct Case {
    std::string name;
    std::string payload;
    std::string previous;
    ArtifactKind kind = ArtifactKind::Graph;
    std::uint32_t schema = 7;
  };
  const std::vector<Case> cases = {
      {"no piece equal", with(base, {20, kPiece + 5, 2 * kPiece + 5, 3 * kPiece + 9, 4 * kPiece + 1}), previous},
      {"equal pieces in the middle", with(base, {20, 2 * kPiece + kPiece / 2, 5 * kPiece + 3}), previous},
      {"a change on a piece's last byte", with(base, {kPiece - 1, 3 * kPiece - 1}), previous},
      {"all pieces equal", base, previous},
      {"only the last piece changed", with(base, {5 * kPiece + 40}), previous},
      {"longer", with(base, {20}) + "tail", previous},
      {"a piece longer", base + std::string(kPiece, 'q'), previous},
      {"shorter, a full piece last", base.substr(0, 3 * kPiece), previous},
      {"shorter, below the pieces' threshold", base.substr(0, kPiece + 9), previous},
      {"a byte flipped in the previous file", with(base, {20}), flipped},
      {"a truncated previous file", with(base, {20}), previous.substr(0, previous.size() - 1)},
      {"no previous file", with(base, {20}), ""},
      {"a previous file stored as one stream", with(base, {20}), read(path("one-stream.vx"))},
      {"another kind", with(base, {20}), previous, ArtifactKind::DocTree},
      {"another schema", with(base, {20}), previous, ArtifactKind::Graph, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = vxb::write_cbor_artifact_file_reusing_pieces(path("made.vx"), c.kind, c.schema, c.payload, c.previous);
    ASSERT_TRUE(made.ok()) << made.error().message;
    auto full = vxb::write_cbor_artifact_file(path("full.vx"), c.kind, c.schema, c.payload);
    ASSERT_TRUE(full.ok());
    const std::string bytes = read(path("made.vx"));
    EXPECT_TRUE(bytes == read(path("full.vx")));
    EXPECT_EQ(made.value(), vellix::hash::sha256_hex(bytes));
    EXPECT_EQ(made.value(), full.value());
    auto back = vxb::unpack_structured_view(bytes, c.kind, c.schema);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back->bytes == c.payload);
  }
}

// A file made with a new start tells the piece digests a fresh write of its payload tells, when it
// is given the previous file's; with digests of another file, or none, it tells none.
TEST_F(VxbFiles, FileWithANewStartTellsItsPieceDigests) {
  if (os::pool_size(0, 2) < 2) GTEST_SKIP() << "one processor: the payload is never cut in pieces";
  constexpr std::size_t kPiece = 4u << 20;
  const std::string base = vellix::testing::compressible_text(3 * kPiece + 77);
  vxb::PieceDigests digests;
  ASSERT_TRUE(vxb::write_cbor_artifact_file_streamed_reusing(path("previous.vx"), ArtifactKind::Graph, 7,
                                                             in_chunks(base, kPiece), {}, nullptr, &digests)
                  .ok());
  const std::string previous = read(path("previous.vx"));
  std::string edited = base;
  edited.replace(10, 4, "NEW!");
  vxb::PieceDigests other = digests;
  other.checksum[5] ^= 1;
  const auto edit = [](std::string_view start) {
    std::string out(start);
    out.replace(10, 4, "NEW!");
    return std::optional<std::string>(out);
  };
  vxb::PieceDigests fresh;
  ASSERT_TRUE(vxb::write_cbor_artifact_file_streamed_reusing(path("fresh.vx"), ArtifactKind::Graph, 7,
                                                             in_chunks(edited, kPiece), {}, nullptr, &fresh)
                  .ok());
  const struct {
    const char* name;
    const vxb::PieceDigests* known;
    bool told;
  } cases[] = {{"the previous file's", &digests, true}, {"another file's", &other, false}, {"none", nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vxb::PieceDigests made_digests;
    auto made = vxb::write_cbor_artifact_file_with_new_start(path("made.vx"), ArtifactKind::Graph, 7, previous, edit,
                                                             c.known, &made_digests);
    ASSERT_TRUE(made.has_value() && made->ok());
    EXPECT_TRUE(read(path("made.vx")) == read(path("fresh.vx")));
    EXPECT_EQ(made_digests, c.told ? fresh : vxb::PieceDigests{});
  }
}

// A container of that kind and schema around `stream`, a raw DEFLATE stream, as a writer of this
// layout would put it (compressed flag set, SHA-256 trailer).
std::string container_around(const std::string& stream, std::uint8_t kind, std::uint32_t schema) {
  std::string out = "VXB1";
  out.push_back('\x01');
  out.push_back(static_cast<char>(kind));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(schema >> (8 * i) & 0xFF));
  out.push_back('\x01');
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(std::uint64_t{stream.size()} >> (8 * i) & 0xFF));
  out += stream;
  const vellix::hash::Sha256Digest digest = vellix::hash::sha256(out);
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return out;
}

// `payload` cut in pieces of `piece` bytes, each compressed by zlib at level 1 on its own and
// ended by a sync flush (the last one finished), with the digests of those pieces: a file that
// decodes as this writer's do, though its stored bytes are another compressor's.
std::pair<std::string, vxb::PieceDigests> zlib_pieced_file(const std::string& payload, std::size_t piece) {
  std::string stream;
  vxb::PieceDigests digests;
  for (std::size_t at = 0; at < payload.size(); at += piece) {
    const std::string_view part = std::string_view(payload).substr(at, piece);
    const bool last = at + piece >= payload.size();
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&zs, part.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
    zs.avail_in = static_cast<uInt>(part.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    digests.pieces.push_back({stream.size(), stream.size() + out.size(), part.size(), vellix::hash::sha256(part)});
    stream += out;
  }
  std::string file = container_around(stream, 1, 7);
  std::copy_n(file.end() - 32, 32, digests.checksum.begin());
  return {std::move(file), std::move(digests)};
}

// Whatever the previous file and the digests kept of its pieces hold, the streamed writer that
// copies the pieces those digests vouch for writes the file the full writer writes and tells the
// new file's digests: the first, a middle or the last piece changed, the payload longer or
// shorter, handed over in tiny chunks or in one, digests damaged or of another file, a damaged
// previous file, and one whose pieces another compressor made.
TEST_F(VxbFiles, StreamedFileReusingDigestedPiecesIsTheFullWrite) {
  if (os::pool_size(0, 2) < 2) GTEST_SKIP() << "one processor: the payload is never cut in pieces";
  constexpr std::size_t kPiece = 4u << 20;
  const std::string base = vellix::testing::compressible_text(5 * kPiece + 77);
  const auto with = [](std::string bytes, std::initializer_list<std::size_t> at) {
    for (std::size_t a : at) bytes[a] = static_cast<char>(bytes[a] ^ 0x21);
    return bytes;
  };
  const auto write = [&](const std::string& name, const std::string& payload, std::size_t chunk,
                         std::string_view previous, const vxb::PieceDigests* known, vxb::PieceDigests* digests) {
    return vxb::write_cbor_artifact_file_streamed_reusing(path(name), ArtifactKind::Graph, 7, in_chunks(payload, chunk),
                                                          previous, known, digests);
  };
  vxb::PieceDigests digests;
  ASSERT_TRUE(write("previous.vx", base, 1'000'003, {}, nullptr, &digests).ok());
  const std::string previous = read(path("previous.vx"));
  ASSERT_EQ(digests.pieces.size(), 6u);
  EXPECT_EQ(vxb::decode_piece_digests(vxb::encode_piece_digests(digests)), std::optional(digests));

  std::string flipped = previous;
  flipped[flipped.size() / 2] ^= 0x10;
  const auto damaged = [&](auto&& edit) {
    vxb::PieceDigests d = digests;
    edit(d);
    return d;
  };
  const vxb::PieceDigests other_file = damaged([](vxb::PieceDigests& d) { d.checksum[0] ^= 1; });
  const vxb::PieceDigests shifted = damaged([](vxb::PieceDigests& d) {
    d.pieces[0].stored_end -= 1;
    d.pieces[1].stored_begin -= 1;
  });
  const vxb::PieceDigests gap = damaged([](vxb::PieceDigests& d) { d.pieces[2].stored_begin += 1; });
  const vxb::PieceDigests wrong_digest = damaged([](vxb::PieceDigests& d) { d.pieces[2].digest[0] ^= 1; });
  const vxb::PieceDigests swapped = damaged([](vxb::PieceDigests& d) { std::swap(d.pieces[1], d.pieces[2]); });
  const vxb::PieceDigests cut_short = damaged([](vxb::PieceDigests& d) { d.pieces.pop_back(); });
  const auto [zlib_file, zlib_digests] = zlib_pieced_file(base, kPiece);

  struct Case {
    std::string name;
    std::string payload;
    std::string_view previous;
    const vxb::PieceDigests* known;
    std::size_t chunk = 1'000'003;
    std::uint32_t schema = 7;
  };
  const std::vector<Case> cases = {
      {"all pieces equal", base, previous, &digests},
      {"the first piece changed", with(base, {20}), previous, &digests},
      {"a middle piece changed", with(base, {2 * kPiece + 9}), previous, &digests},
      {"the last piece changed", with(base, {5 * kPiece + 40}), previous, &digests},
      {"the first and the last piece changed", with(base, {3, 5 * kPiece + 1}), previous, &digests},
      {"the last piece longer", base + "tail", previous, &digests},
      {"a whole piece more", base + std::string(kPiece, 'q'), previous, &digests},
      {"shorter, a whole piece last", base.substr(0, 3 * kPiece), previous, &digests},
      {"exactly two pieces", base.substr(0, 2 * kPiece), previous, &digests},
      {"below the pieces' threshold", base.substr(0, kPiece + 9), previous, &digests},
      {"in one chunk", with(base, {20}), previous, &digests, base.size()},
      {"in tiny chunks", with(base, {20}), previous, &digests, 97},
      {"digests of another file", with(base, {20}), previous, &other_file},
      {"digests whose pieces are shifted", with(base, {20}), previous, &shifted},
      {"digests with a gap", with(base, {20}), previous, &gap},
      {"a digest damaged", with(base, {20}), previous, &wrong_digest},
      {"digests out of order", with(base, {20}), previous, &swapped},
      {"digests cut short", with(base, {20}), previous, &cut_short},
      {"a byte flipped in the previous file", with(base, {20}), flipped, &digests},
      {"a truncated previous file", with(base, {20}), std::string_view(previous).substr(0, previous.size() - 1),
       &digests},
      {"no previous file", with(base, {20}), {}, &digests},
      {"no digests", with(base, {20}), previous, nullptr},
      {"another schema", with(base, {20}), previous, &digests, 1'000'003, 8},
      {"pieces another compressor made", with(base, {20}), zlib_file, &zlib_digests},
      {"all pieces another compressor made", base, zlib_file, &zlib_digests},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxb::PieceDigests made_digests;
    auto made = vxb::write_cbor_artifact_file_streamed_reusing(path("made.vx"), ArtifactKind::Graph, c.schema,
                                                               in_chunks(c.payload, c.chunk), c.previous, c.known,
                                                               &made_digests);
    ASSERT_TRUE(made.ok()) << made.error().message;
    auto full = vxb::write_cbor_artifact_file(path("full.vx"), ArtifactKind::Graph, c.schema, c.payload);
    ASSERT_TRUE(full.ok());
    const std::string bytes = read(path("made.vx"));
    EXPECT_TRUE(bytes == read(path("full.vx")));
    EXPECT_EQ(made.value(), full.value());
    auto back = vxb::unpack_structured_view(bytes, ArtifactKind::Graph, c.schema);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back->bytes == c.payload);
    // The digests told are the new file's, whatever was taken from the previous one.
    vxb::PieceDigests fresh;
    ASSERT_TRUE(vxb::write_cbor_artifact_file_streamed_reusing(path("fresh.vx"), ArtifactKind::Graph, c.schema,
                                                               in_chunks(c.payload, kPiece), {}, nullptr, &fresh)
                    .ok());
    EXPECT_EQ(made_digests, fresh);
    EXPECT_EQ(made_digests.pieces.empty(), c.payload.size() < 2 * kPiece);
  }

  // A producer's failure fails the write and leaves no file.
  auto failed = vxb::write_cbor_artifact_file_streamed_reusing(
      path("absent.vx"), ArtifactKind::Graph, 7,
      [&](const os::ByteSink& sink) -> Status<os::Error> {
        if (auto st = sink(std::string_view(base).substr(0, 3 * kPiece)); !st) return st;
        return vellix::Err(os::invalid_data("encoder gave up"));
      },
      previous, &digests, nullptr);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "encoder gave up");
  EXPECT_FALSE(os::exists(path("absent.vx")));
  // Pieces go to the temporary as they are done: a write abandoned for another way of writing
  // (pieces of another compressor, a failing producer) leaves none of its temporaries behind.
  auto listing = os::list_dir(dir_);
  ASSERT_TRUE(listing.ok());
  for (const auto& e : *listing) EXPECT_EQ(e.name.find("vxb-tmp"), std::string::npos) << e.name;
}

// Cut by content, the streamed writer's file decodes to the payload and does not depend on how
// the payload is handed over; its pieces stay between the bounds of the cut; and after a change
// that makes the payload longer or shorter, the pieces beyond the change are the previous file's
// again, so a write given that file and its digests copies them, and still writes what a write
// taking nothing writes.
TEST_F(VxbFiles, StreamedFileCutByContentKeepsItsPiecesAcrossAShift) {
  if (os::pool_size(0, 2) < 2) GTEST_SKIP() << "one processor: the payload is never cut in pieces";
  constexpr std::size_t kPiece = 4u << 20;
  const std::string base = vellix::testing::compressible_text(9 * kPiece + 77);
  const auto write = [&](const std::string& name, const std::string& payload, std::size_t chunk,
                         std::string_view previous, const vxb::PieceDigests* known, vxb::PieceDigests* digests) {
    return vxb::write_cbor_artifact_file_streamed_reusing(path(name), ArtifactKind::Graph, 7, in_chunks(payload, chunk),
                                                          previous, known, digests, vxb::PieceCut::ByContent);
  };
  vxb::PieceDigests digests;
  ASSERT_TRUE(write("previous.vx", base, 1'000'003, {}, nullptr, &digests).ok());
  const std::string previous = read(path("previous.vx"));
  ASSERT_GE(digests.pieces.size(), 10u);
  const auto pieces_shared = [&](const vxb::PieceDigests& made) {
    std::size_t shared = 0;
    for (const auto& p : made.pieces) {
      for (const auto& q : digests.pieces) {
        if (p.digest == q.digest && p.decoded == q.decoded) {
          ++shared;
          break;
        }
      }
    }
    return shared;
  };
  const auto edited = [&](std::size_t at, std::size_t removed, std::string_view inserted) {
    std::string bytes = base;
    bytes.replace(at, removed, inserted);
    return bytes;
  };
  std::string flipped = previous;
  flipped[flipped.size() / 2] ^= 0x10;
  vxb::PieceDigests other_file = digests;
  other_file.checksum[0] ^= 1;
  struct Case {
    std::string name;
    std::string payload;
    std::size_t changed;  // pieces at most that the change leaves not shared
    std::size_t chunk = 1'000'003;
    std::string_view previous{};  // the previous file, unless said
    const vxb::PieceDigests* known = nullptr;
  };
  const std::vector<Case> cases = {
      {"unchanged", base, 0},
      {"bytes inserted near the start", edited(100, 0, "// a comment appended\n"), 1},
      {"bytes inserted in the middle", edited(4 * kPiece + 5, 0, std::string(300, 'x')), 1},
      {"bytes removed in the middle", edited(5 * kPiece + 11, 1000, ""), 1},
      {"a byte changed in the middle", edited(3 * kPiece, 1, "#"), 1},
      {"bytes inserted near the end", edited(base.size() - 100, 0, "tail"), 1},
      {"in tiny chunks", edited(4 * kPiece + 5, 0, "x"), 1, 97},
      {"in one chunk", edited(4 * kPiece + 5, 0, "x"), 1, 10 * kPiece},
      {"a byte flipped in the previous file", edited(100, 0, "x"), 1, 1'000'003, flipped},
      {"digests of another file", edited(100, 0, "x"), 1, 1'000'003, previous, &other_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxb::PieceDigests made_digests;
    auto made = write("made.vx", c.payload, c.chunk, c.previous.empty() ? std::string_view(previous) : c.previous,
                      c.known != nullptr ? c.known : &digests, &made_digests);
    ASSERT_TRUE(made.ok()) << made.error().message;
    vxb::PieceDigests fresh;
    auto alone = write("fresh.vx", c.payload, kPiece, {}, nullptr, &fresh);
    ASSERT_TRUE(alone.ok());
    const std::string bytes = read(path("made.vx"));
    EXPECT_TRUE(bytes == read(path("fresh.vx")));
    EXPECT_EQ(made.value(), alone.value());
    EXPECT_EQ(made_digests, fresh);
    auto back = vxb::unpack_structured_view(bytes, ArtifactKind::Graph, 7);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back->bytes == c.payload);
    for (std::size_t i = 0; i + 1 < fresh.pieces.size(); ++i) {
      EXPECT_GE(fresh.pieces[i].decoded, 3u << 20) << i;
      EXPECT_LE(fresh.pieces[i].decoded, kPiece) << i;
    }
    // A change spares every piece but the one or two it falls in (a cut it moves may end the next
    // piece elsewhere too).
    EXPECT_GE(pieces_shared(fresh) + c.changed + (c.changed > 0 ? 1 : 0), fresh.pieces.size());
  }
}

// Digest bytes that are not whole are refused.
TEST_F(VxbFiles, PieceDigestBytesAreWholeOrRefused) {
  vxb::PieceDigests digests;
  digests.checksum[3] = 7;
  digests.pieces = {{0, 10, 4u << 20, {}}, {10, 25, 99, {}}};
  digests.pieces[1].digest[31] = 1;
  const std::string bytes = vxb::encode_piece_digests(digests);
  EXPECT_EQ(vxb::decode_piece_digests(bytes), std::optional(digests));
  EXPECT_EQ(vxb::decode_piece_digests(vxb::encode_piece_digests({})), std::optional(vxb::PieceDigests{}));
  for (const std::string& refused :
       {std::string(), bytes.substr(0, bytes.size() - 1), bytes + "x", "X" + bytes.substr(1), bytes.substr(0, 20)}) {
    EXPECT_FALSE(vxb::decode_piece_digests(refused).has_value());
  }
}

TEST_F(VxbFiles, FileEmbeddingAnotherFilesPiecesDecodesToHeadPayloadAndTail) {
  constexpr std::size_t kPiece = 4u << 20;
  const std::string base = vellix::testing::compressible_text(2 * kPiece + 77);
  const auto write = [&](const std::string& name, const std::string& payload) {
    auto written = vxb::write_cbor_artifact_file(path(name), ArtifactKind::IncrementalManifest, 1, payload);
    EXPECT_TRUE(written.ok());
    return read(path(name));
  };
  const std::string embedded = write("embedded.vx", base);
  const std::string whole_pieces = write("whole-pieces.vx", base.substr(0, 2 * kPiece));
  const std::string one_stream = write("one-stream.vx", base.substr(0, kPiece + 5));
  std::string flipped = embedded;
  flipped[flipped.size() / 3] ^= 0x10;
  const auto with = [](std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x21);
    return bytes;
  };
  static const std::string head = "\xa3\x61h\x01\x61m";
  static const std::string tail = "\x61t\x02";

  struct Case {
    std::string name;
    std::string embedded;
    std::string expected;                // the payload to hold, when given
    std::optional<std::string> payload;  // the embedded payload, when a file is made
    ArtifactKind kind = ArtifactKind::IncrementalManifest;
    std::uint32_t schema = 1;
    std::string head_part = head;
    std::string tail_part = tail;
  };
  const std::vector<Case> cases = {
      {"taken as it decodes", embedded, "", base},
      {"holding the payload expected", embedded, base, base},
      {"a last piece that is a whole one", whole_pieces, base.substr(0, 2 * kPiece), base.substr(0, 2 * kPiece)},
      {"expected differs in a copied piece", embedded, with(base, kPiece + 3), std::nullopt},
      {"expected differs in the last piece", embedded, with(base, 2 * kPiece + 70), std::nullopt},
      {"expected is longer", embedded, base + "x", std::nullopt},
      {"expected is shorter", embedded, base.substr(0, base.size() - 1), std::nullopt},
      {"a byte flipped in the embedded file", flipped, "", std::nullopt},
      {"a truncated embedded file", embedded.substr(0, embedded.size() - 1), "", std::nullopt},
      {"an embedded file stored as one stream", one_stream, "", std::nullopt},
      {"no embedded file", "", "", std::nullopt},
      {"another kind", embedded, "", std::nullopt, ArtifactKind::Graph},
      {"another schema", embedded, "", std::nullopt, ArtifactKind::IncrementalManifest, 2},
      {"no head", embedded, "", std::nullopt, ArtifactKind::IncrementalManifest, 1, ""},
      {"no tail", embedded, "", std::nullopt, ArtifactKind::IncrementalManifest, 1, head, ""},
      // Ends of several stretches each are compressed in stretches too, and stay in their places.
      {"ends longer than a stretch", embedded, base, base, ArtifactKind::IncrementalManifest, 1,
       head + vellix::testing::compressible_text((3u << 19) + 11), tail + std::string(600u << 10, 't')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)os::remove_file(path("made.vx"));
    (void)os::remove_file(path("halves.vx"));
    auto made = vxb::write_cbor_artifact_file_embedding(path("made.vx"), ArtifactKind::QualityDashboard, 4, c.head_part,
                                                        c.embedded, c.kind, c.schema, c.tail_part, c.expected);
    // Made in two halves, the embedded file checked first: the same file, or none.
    const std::optional<vxb::PreparedEmbedding> prepared =
        vxb::prepare_embedding(c.embedded, c.kind, c.schema, c.expected);
    std::optional<vellix::Result<std::string, os::Error>> halves;
    if (prepared) {
      halves = vxb::write_cbor_artifact_file_embedding(path("halves.vx"), ArtifactKind::QualityDashboard, 4,
                                                       c.head_part, *prepared, c.tail_part);
    }
    EXPECT_EQ(halves.has_value(), made.has_value());
    if (halves && made && halves->ok() && made->ok()) {
      EXPECT_EQ(halves->value(), made->value());
      EXPECT_TRUE(read(path("halves.vx")) == read(path("made.vx")));
    }
    if (!c.payload) {
      EXPECT_FALSE(made.has_value());
      EXPECT_FALSE(os::exists(path("made.vx")));
      EXPECT_FALSE(os::exists(path("halves.vx")));
      continue;
    }
    ASSERT_TRUE(made.has_value());
    ASSERT_TRUE(made->ok()) << made->error().message;
    const std::string bytes = read(path("made.vx"));
    EXPECT_EQ(made->value(), vellix::hash::sha256_hex(bytes));
    auto back = vxb::unpack_structured_view(bytes, ArtifactKind::QualityDashboard, 4);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back->bytes == c.head_part + *c.payload + c.tail_part);
  }
}

// Pieces handed to the raw piece writer, each the bytes of one string.
vxb::PayloadPieces pieces_of(const std::vector<std::string>& parts, std::size_t* taken = nullptr) {
  vxb::PayloadPieces pieces;
  for (const std::string& p : parts) pieces.sizes.push_back(p.size());
  pieces.fill = [&parts](std::size_t i, std::string& out) -> Status<os::Error> {
    out = parts[i];
    return vellix::ok_unit();
  };
  pieces.taken = taken;
  return pieces;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& p : parts) all += p;
  return all;
}

// A raw file written from pieces decodes to them joined, whatever their sizes (none at all, one,
// empty ones, incompressible ones, more than the pool has threads), and its digest is the file's.
// A piece that fills to another size than announced, or whose fill fails, fails the write and
// leaves the file there as it was.
TEST_F(VxbFiles, RawFileFromPiecesDecodesToThePiecesJoined) {
  const std::string text = vellix::testing::compressible_text(3u << 20);
  const std::string noise = vellix::testing::noise_bytes(1u << 20);
  std::vector<std::string> many;
  for (std::size_t i = 0; i < 40; ++i) many.push_back(text.substr(i * 50'000, 1000 + 37 * i));
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"no piece", {}},
      {"one piece", {text}},
      {"empty pieces among others", {"", text.substr(0, 100), "", text.substr(500, 70'000), ""}},
      {"incompressible pieces", {noise, text.substr(0, 5), noise.substr(7, 300'000)}},
      {"many small pieces", many},
  };
  for (const auto& [name, parts] : cases) {
    SCOPED_TRACE(name);
    auto digest = vxb::write_raw_artifact_file_in_pieces(path("pieces.vx"), ArtifactKind::Search, 4, pieces_of(parts));
    ASSERT_TRUE(digest.ok()) << digest.error().message;
    const std::string bytes = read(path("pieces.vx"));
    EXPECT_EQ(*digest, vellix::hash::sha256_hex(bytes));
    EXPECT_EQ(static_cast<uint8_t>(bytes[10]), 0x05);
    auto back = vxb::decode_raw(bytes, ArtifactKind::Search, 4);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_TRUE(*back == joined(parts));
  }

  ASSERT_TRUE(vxb::write_raw_artifact_file(path("kept.vx"), ArtifactKind::Search, 4, "kept").ok());
  const std::string kept = read(path("kept.vx"));
  const std::vector<std::string> parts = {text.substr(0, 1000), text.substr(1000, 2000), text.substr(3000, 10)};
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "a fill fails" : "a piece of another size");
    vxb::PayloadPieces pieces = pieces_of(parts);
    pieces.fill = [&](std::size_t i, std::string& out) -> Status<os::Error> {
      if (i == 1 && fails) return vellix::Err(os::invalid_data("staging gone"));
      out = i == 1 ? parts[i] + "x" : parts[i];
      return vellix::ok_unit();
    };
    auto written = vxb::write_raw_artifact_file_in_pieces(path("kept.vx"), ArtifactKind::Search, 4, pieces);
    ASSERT_FALSE(written.ok());
    if (fails) {
      EXPECT_EQ(written.error().message, "staging gone");
    }
    EXPECT_TRUE(read(path("kept.vx")) == kept);
  }

  // A piece that cannot be made ends the write wherever it stands in the stream, past as many
  // pieces as are made ahead of the one written, and the file stays as it was.
  struct Failing {
    const char* name;
    std::size_t failing;  // of the 40 pieces of `many`
    bool throws;          // out of memory rather than an error
    const char* message;
  };
  const std::vector<Failing> failing = {
      {"the first piece", 0, false, "staging gone"},
      {"a piece well after the first", 33, false, "staging gone"},
      {"the last piece", 39, false, "staging gone"},
      {"out of memory in a piece", 21, true, "out of memory for a payload piece"},
  };
  for (const Failing& c : failing) {
    SCOPED_TRACE(c.name);
    vxb::PayloadPieces pieces = pieces_of(many);
    pieces.fill = [&](std::size_t i, std::string& out) -> Status<os::Error> {
      if (i == c.failing) {
        if (c.throws) throw std::bad_alloc();
        return vellix::Err(os::invalid_data("staging gone"));
      }
      out = many[i];
      return vellix::ok_unit();
    };
    auto written = vxb::write_raw_artifact_file_in_pieces(path("kept.vx"), ArtifactKind::Search, 4, pieces);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message, c.message);
    EXPECT_TRUE(read(path("kept.vx")) == kept);
  }
}

// Pieces compressed ahead of the write (compress_raw_piece) stand for those the write would make:
// whichever of them are given so (none, all, the first, every other one), over pieces of any kind
// (empty, incompressible, long, tiny), the file is byte for byte the one written without them, so
// it decodes to the pieces joined, unpacks in the pieces it reports, and a later write takes its
// pieces. The last piece, which ends the stream, is never asked for; a piece the callback declines
// is filled and compressed as usual.
TEST_F(VxbFiles, RawFileFromPiecesCompressedAheadDecodesTheSame) {
  const std::string text = vellix::testing::compressible_text(5u << 20);
  const std::string noise = vellix::testing::noise_bytes(300'000);
  const std::vector<std::pair<std::string, std::vector<std::string>>> payloads = {
      {"one piece", {text.substr(0, 70'000)}},
      {"mixed pieces", {"", text.substr(0, 300'000), noise, "x", "", text.substr(100, 4u << 20), noise.substr(9, 5)}},
      {"incompressible last", {text.substr(0, 1000), noise}},
  };
  const std::vector<std::pair<std::string, std::function<bool(std::size_t)>>> choices = {
      {"none ahead", [](std::size_t) { return false; }},
      {"all ahead", [](std::size_t) { return true; }},
      {"first ahead", [](std::size_t i) { return i == 0; }},
      {"every other ahead", [](std::size_t i) { return i % 2 == 1; }},
  };
  for (const auto& payload : payloads) {
    const std::vector<std::string>& parts = payload.second;
    for (const auto& choice : choices) {
      SCOPED_TRACE(payload.first + ", " + choice.first);
      const std::function<bool(std::size_t)>& ahead = choice.second;
      std::vector<std::uint64_t> stored;
      vxb::PayloadPieces pieces = pieces_of(parts);
      pieces.stored = &stored;
      std::atomic<std::size_t> asked{0};
      pieces.compressed = [&](std::size_t i, std::string& out) {
        ++asked;
        if (parts[i].empty() || !ahead(i)) return false;
        auto made = vxb::compress_raw_piece(parts[i]);
        if (!made.ok()) return false;
        out = std::move(made).value();
        return true;
      };
      auto digest = vxb::write_raw_artifact_file_in_pieces(path("ahead.vx"), ArtifactKind::Search, 4, pieces);
      ASSERT_TRUE(digest.ok()) << digest.error().message;
      const std::string bytes = read(path("ahead.vx"));
      EXPECT_EQ(*digest, vellix::hash::sha256_hex(bytes));
      ASSERT_TRUE(
          vxb::write_raw_artifact_file_in_pieces(path("plain.vx"), ArtifactKind::Search, 4, pieces_of(parts)).ok());
      EXPECT_TRUE(bytes == read(path("plain.vx")));
      auto back = vxb::decode_raw(bytes, ArtifactKind::Search, 4);
      ASSERT_TRUE(back.ok()) << back.error().message();
      EXPECT_TRUE(*back == joined(parts));
      std::vector<vxb::StoredPiece> reported;
      for (const std::string& part : parts)
        if (!part.empty()) reported.push_back({0, part.size()});
      ASSERT_EQ(stored.size(), reported.size());
      EXPECT_EQ(asked, reported.size() - 1);
      // The writer that digests each piece takes the same pieces ahead, and its digests are those
      // of the bytes, as without them.
      vxb::PieceDigests ahead_digests;
      vxb::PieceDigests plain_digests;
      ASSERT_TRUE(vxb::write_raw_artifact_file_reusing_digests(path("ahead-d.vx"), ArtifactKind::Search, 4, pieces,
                                                               std::string(), nullptr, &ahead_digests)
                      .ok());
      ASSERT_TRUE(vxb::write_raw_artifact_file_reusing_digests(path("plain-d.vx"), ArtifactKind::Search, 4,
                                                               pieces_of(parts), std::string(), nullptr, &plain_digests)
                      .ok());
      EXPECT_TRUE(read(path("ahead-d.vx")) == bytes);
      EXPECT_TRUE(ahead_digests == plain_digests);
      // Told the digests of the pieces made ahead, it reads none of those again.
      vxb::PayloadPieces told = pieces;
      std::atomic<std::size_t> filled{0};
      told.fill = [&](std::size_t i, std::string& out) -> Status<os::Error> {
        ++filled;
        out = parts[i];
        return vellix::ok_unit();
      };
      told.compressed_digest = [&](std::size_t i) -> std::optional<std::array<uint8_t, 32>> {
        return vellix::hash::sha256(parts[i]);
      };
      vxb::PieceDigests told_digests;
      ASSERT_TRUE(vxb::write_raw_artifact_file_reusing_digests(path("told-d.vx"), ArtifactKind::Search, 4, told,
                                                               std::string(), nullptr, &told_digests)
                      .ok());
      EXPECT_TRUE(read(path("told-d.vx")) == bytes);
      EXPECT_TRUE(told_digests == plain_digests);
      std::size_t made_ahead = 0;
      for (std::size_t i = 0, live = 0; i < parts.size(); ++i)
        if (!parts[i].empty() && ++live < reported.size() && ahead(i)) ++made_ahead;
      EXPECT_EQ(filled, reported.size() - made_ahead);
      for (std::size_t i = 0; i < stored.size(); ++i) reported[i].stored = stored[i];
      const std::optional<vxb::Payload> unpacked =
          vxb::unpack_raw_view_in_pieces(bytes, ArtifactKind::Search, 4, reported);
      ASSERT_TRUE(unpacked.has_value());
      EXPECT_TRUE(unpacked->bytes == joined(parts));

      // A later write takes every piece of the file whose pieces were made ahead.
      std::size_t taken = 0;
      ASSERT_TRUE(vxb::write_raw_artifact_file_reusing_digests(path("again.vx"), ArtifactKind::Search, 4,
                                                               pieces_of(parts, &taken), path("ahead-d.vx"),
                                                               &ahead_digests, nullptr)
                      .ok());
      EXPECT_TRUE(read(path("again.vx")) == bytes);
      EXPECT_EQ(taken, reported.size());
    }
  }
}

// The writer that digests each piece, told ahead the stored length of the pieces it is given
// compressed, writes the container's length first and digests the file as it goes: whether the
// lengths told are true, one of them is wrong, a piece told of is then declined, or too much is
// left to make before the stream (the file is then read back as before), the file is byte for
// byte the plain one, the digest it gives is the file's, and its piece digests are the plain ones,
// however many pieces the stream has.
TEST_F(VxbFiles, RawFileWithStoredLengthsToldAheadIsThePlainOne) {
  const std::string text = vellix::testing::compressible_text(40u << 20);
  const std::string noise = vellix::testing::noise_bytes(300'000);
  // More pieces than are held at once, so that the digest taken beside the write waits for it.
  std::vector<std::string> many;
  for (std::size_t i = 0; i < 90; ++i) many.push_back(text.substr(i * 70'000, 20'000 + 211 * i));
  const std::vector<std::pair<std::string, std::vector<std::string>>> payloads = {
      {"mixed pieces", {"", text.substr(0, 300'000), noise, "x", "", text.substr(100, 2u << 20), noise.substr(9, 5)}},
      {"much left to make", {text.substr(0, 1000), text.substr(7, 34u << 20), noise}},
      {"many pieces", many},
  };
  struct Telling {
    const char* name;
    std::function<bool(std::size_t)> ahead;  // the pieces given compressed, with digest and length
    std::optional<std::size_t> wrong;        // the piece whose length is told one too many
    std::optional<std::size_t> declined;     // the piece declined once its length was told
  };
  const std::vector<Telling> tellings = {
      {"all told truly", [](std::size_t) { return true; }, std::nullopt, std::nullopt},
      {"every other told", [](std::size_t i) { return i % 2 == 0; }, std::nullopt, std::nullopt},
      {"one length wrong", [](std::size_t) { return true; }, std::size_t{2}, std::nullopt},
      {"one declined", [](std::size_t) { return true; }, std::nullopt, std::size_t{1}},
  };
  for (const auto& payload : payloads) {
    const std::vector<std::string>& parts = payload.second;
    ASSERT_TRUE(
        vxb::write_raw_artifact_file_in_pieces(path("plain.vx"), ArtifactKind::Search, 4, pieces_of(parts)).ok());
    const std::string plain = read(path("plain.vx"));
    vxb::PieceDigests plain_digests;
    ASSERT_TRUE(vxb::write_raw_artifact_file_reusing_digests(path("plain-d.vx"), ArtifactKind::Search, 4,
                                                             pieces_of(parts), std::string(), nullptr, &plain_digests)
                    .ok());
    std::vector<std::string> ahead(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i)
      if (!parts[i].empty()) ahead[i] = vxb::compress_raw_piece(parts[i]).value();
    for (const Telling& telling : tellings) {
      SCOPED_TRACE(payload.first + ", " + telling.name);
      const auto given = [&](std::size_t i) { return !parts[i].empty() && telling.ahead(i); };
      vxb::PayloadPieces pieces = pieces_of(parts);
      pieces.compressed = [&](std::size_t i, std::string& out) {
        if (!given(i) || telling.declined == i) return false;
        out = ahead[i];
        return true;
      };
      pieces.compressed_digest = [&](std::size_t i) -> std::optional<std::array<uint8_t, 32>> {
        if (!given(i)) return std::nullopt;
        return vellix::hash::sha256(parts[i]);
      };
      pieces.compressed_size = [&](std::size_t i) -> std::optional<std::uint64_t> {
        if (!given(i)) return std::nullopt;
        return ahead[i].size() + (telling.wrong == i ? 1 : 0);
      };
      std::vector<std::uint64_t> stored;
      pieces.stored = &stored;
      vxb::PieceDigests digests;
      auto digest = vxb::write_raw_artifact_file_reusing_digests(path("told.vx"), ArtifactKind::Search, 4, pieces,
                                                                 std::string(), nullptr, &digests);
      ASSERT_TRUE(digest.ok()) << digest.error().message;
      const std::string bytes = read(path("told.vx"));
      EXPECT_TRUE(bytes == plain);
      EXPECT_EQ(*digest, vellix::hash::sha256_hex(bytes));
      EXPECT_TRUE(digests == plain_digests);
      auto back = vxb::decode_raw(bytes, ArtifactKind::Search, 4);
      ASSERT_TRUE(back.ok()) << back.error().message();
      EXPECT_TRUE(*back == joined(parts));
    }
  }
}

// Stretches of pieces stored without a match search: whatever they are (none, one over a whole
// piece, at a piece's start or end, several, longer than a stored block, over text that would
// compress, empty, out of order or past the end), the file decodes to the pieces joined, whole
// and in the pieces it reports; pieces made ahead with the same stretches give the same file, as
// does the writer that digests each piece, and a later write takes its pieces. The stretches are
// stored: text in one is not compressed. A byte flipped in a stored stretch, or the file cut
// short, is refused.
TEST_F(VxbFiles, RawFileWithIncompressibleStretchesDecodesToThePiecesJoined) {
  using Stretches = std::vector<vxb::IncompressibleStretch>;
  const std::string text = vellix::testing::compressible_text(2u << 20);
  const std::string noise = vellix::testing::noise_bytes(600'000);
  // A piece's bytes and its stretches.
  using Piece = std::pair<std::string, Stretches>;
  const std::string mixed = text.substr(0, 100'000) + noise.substr(0, 200'000) + text.substr(5, 50'000);
  struct Case {
    std::string name;
    std::vector<Piece> pieces;
  };
  const std::vector<Case> cases = {
      {"no piece", {}},
      {"tiny, no stretch", {{"x", {}}}},
      {"one piece all stored", {{noise, {{0, noise.size()}}}}},
      {"one tiny piece all stored", {{"abc", {{0, 3}}}}},
      {"mixed, stored in the middle", {{mixed, {{100'000, 200'000}}}, {text.substr(0, 1000), {}}}},
      {"over a piece boundary",
       {{text.substr(0, 50'000) + noise.substr(0, 90'000), {{50'000, 90'000}}},
        {noise.substr(90'000, 70'000) + text.substr(9, 30'000), {{0, 70'000}}},
        {noise.substr(1000, 80'000), {{0, 80'000}}}}},
      {"several stretches, last at the end",
       {{text.substr(0, 10'000) + noise.substr(0, 70'000) + text.substr(3, 10'000) + noise.substr(7, 5),
         {{10'000, 70'000}, {90'000, 5}}},
        {text.substr(0, 20'000) + noise.substr(0, 140'000), {{20'000, 140'000}}}}},
      {"text in a stretch", {{text.substr(0, 300'000), {{1000, 200'000}}}, {text.substr(0, 10), {}}}},
      {"stretches to ignore",
       {{mixed, {{100'000, 0}, {100'000, 200'000}, {50, 10}, {mixed.size() - 5, 10}, {mixed.size(), 1}}},
        {text.substr(0, 4000), {{5000, 1}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> parts;
    for (const Piece& p : c.pieces) parts.push_back(p.first);
    const auto with_stretches = [&](std::size_t* taken = nullptr) {
      vxb::PayloadPieces pieces = pieces_of(parts, taken);
      pieces.incompressible = [&c](std::size_t i) { return c.pieces[i].second; };
      return pieces;
    };
    std::vector<std::uint64_t> stored;
    vxb::PayloadPieces pieces = with_stretches();
    pieces.stored = &stored;
    auto digest = vxb::write_raw_artifact_file_in_pieces(path("s.vx"), ArtifactKind::Search, 4, pieces);
    ASSERT_TRUE(digest.ok()) << digest.error().message;
    const std::string bytes = read(path("s.vx"));
    EXPECT_EQ(*digest, vellix::hash::sha256_hex(bytes));
    auto back = vxb::decode_raw(bytes, ArtifactKind::Search, 4);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_TRUE(*back == joined(parts));
    std::vector<vxb::StoredPiece> reported;
    for (const std::string& part : parts)
      if (!part.empty()) reported.push_back({0, part.size()});
    if (!reported.empty()) {
      ASSERT_EQ(stored.size(), reported.size());
      for (std::size_t i = 0; i < stored.size(); ++i) reported[i].stored = stored[i];
      const std::optional<vxb::Payload> unpacked =
          vxb::unpack_raw_view_in_pieces(bytes, ArtifactKind::Search, 4, reported);
      ASSERT_TRUE(unpacked.has_value());
      EXPECT_TRUE(unpacked->bytes == joined(parts));
    }

    vxb::PayloadPieces ahead = with_stretches();
    ahead.compressed = [&](std::size_t i, std::string& out) {
      auto made = vxb::compress_raw_piece(c.pieces[i].first, c.pieces[i].second);
      if (!made.ok()) return false;
      out = std::move(made).value();
      return true;
    };
    ASSERT_TRUE(vxb::write_raw_artifact_file_in_pieces(path("ahead.vx"), ArtifactKind::Search, 4, ahead).ok());
    EXPECT_TRUE(read(path("ahead.vx")) == bytes);
    vxb::PieceDigests digests;
    ASSERT_TRUE(vxb::write_raw_artifact_file_reusing_digests(path("d.vx"), ArtifactKind::Search, 4, ahead,
                                                             std::string(), nullptr, &digests)
                    .ok());
    EXPECT_TRUE(read(path("d.vx")) == bytes);
    std::size_t taken = 0;
    ASSERT_TRUE(vxb::write_raw_artifact_file_reusing_digests(path("again.vx"), ArtifactKind::Search, 4,
                                                             with_stretches(&taken), path("d.vx"), &digests, nullptr)
                    .ok());
    EXPECT_TRUE(read(path("again.vx")) == bytes);
    EXPECT_EQ(taken, reported.size());

    if (!bytes.empty() && parts.size() == 1 && !c.pieces[0].second.empty()) {
      // A byte of the stored stretch flipped, and the file cut short.
      std::string flipped = bytes;
      flipped[19 + 5 + c.pieces[0].second[0].offset] ^= 0x20;
      EXPECT_FALSE(vxb::decode_raw(flipped, ArtifactKind::Search, 4).ok());
      EXPECT_FALSE(vxb::decode_raw(bytes.substr(0, bytes.size() - 1), ArtifactKind::Search, 4).ok());
    }
  }

  // Text stored as it is takes its own length, where compressed it takes far less.
  const std::vector<std::string> one = {text.substr(0, 300'000)};
  vxb::PayloadPieces stored_text = pieces_of(one);
  stored_text.incompressible = [](std::size_t) { return Stretches{{0, 300'000}}; };
  ASSERT_TRUE(vxb::write_raw_artifact_file_in_pieces(path("t.vx"), ArtifactKind::Search, 4, stored_text).ok());
  ASSERT_TRUE(vxb::write_raw_artifact_file_in_pieces(path("c.vx"), ArtifactKind::Search, 4, pieces_of(one)).ok());
  EXPECT_GT(read(path("t.vx")).size(), 300'000u);
  EXPECT_LT(read(path("c.vx")).size(), 100'000u);
}

// A raw file written from pieces, taking by digest what the previous file's reported piece
// digests show it holds, is the file the full write gives, byte for byte, and reports digests that
// let the next write take its pieces in turn. A piece is taken only where its bytes, length and
// place at the end or not are the previous piece's; a previous file that does not check (a byte
// flipped, cut short, missing, another kind or schema), or digests that are not that file's or do
// not tile it, give nothing to take.
TEST_F(VxbFiles, RawFileReusingDigestsIsTheFullWrite) {
  const std::string text = vellix::testing::compressible_text(2u << 20);
  std::vector<std::string> p;
  for (std::size_t i = 0; i < 6; ++i) p.push_back(text.substr(i * 300'000, 200'000 + 1000 * i));
  p[4] = vellix::testing::noise_bytes(150'000);
  vxb::PieceDigests told;
  ASSERT_TRUE(vxb::write_raw_artifact_file_reusing_digests(path("previous.vx"), ArtifactKind::Search, 4, pieces_of(p),
                                                           "", nullptr, &told)
                  .ok());
  const std::string previous = read(path("previous.vx"));
  ASSERT_EQ(told.pieces.size(), p.size());
  EXPECT_TRUE(std::equal(told.checksum.begin(), told.checksum.end(),
                         reinterpret_cast<const std::uint8_t*>(previous.data() + previous.size() - 32)));
  std::string flipped = previous;
  flipped[flipped.size() / 2] ^= 0x10;
  ASSERT_TRUE(vxb::write_raw_artifact_file(path("one-stream.vx"), ArtifactKind::Search, 4, joined(p)).ok());
  // The same digests with a stored boundary moved: they no longer tile the file as written.
  vxb::PieceDigests moved = told;
  moved.pieces[1].stored_end += 1;
  moved.pieces[2].stored_begin += 1;
  vxb::PieceDigests other_checksum = told;
  other_checksum.checksum[0] ^= 1;

  struct Case {
    std::string name;
    std::vector<std::string> parts;
    std::size_t taken;
    std::string previous;
    std::optional<vxb::PieceDigests> digests;
    ArtifactKind kind = ArtifactKind::Search;
    std::uint32_t schema = 4;
  };
  const std::vector<Case> cases = {
      {"the same pieces", p, 6, previous, told},
      {"one piece changed at the start", {p[0] + "!", p[1], p[2], p[3], p[4], p[5]}, 5, previous, told},
      {"one piece changed in the middle", {p[0], p[1], p[2] + "!", p[3], p[4], p[5]}, 5, previous, told},
      {"the last piece changed", {p[0], p[1], p[2], p[3], p[4], p[5] + "!"}, 5, previous, told},
      {"a piece added first", {text.substr(1, 5000), p[0], p[1], p[2], p[3], p[4], p[5]}, 6, previous, told},
      {"a piece removed", {p[0], p[1], p[3], p[4], p[5]}, 5, previous, told},
      {"pieces moved", {p[3], p[0], p[4], p[1], p[2], p[5]}, 6, previous, told},
      // The previous last piece ended the stream: inside another it is compressed again, and a
      // piece that was inside is compressed again to end it.
      {"the previous last piece inside", {p[0], p[1], p[2], p[3], p[4], p[5], "the end"}, 5, previous, told},
      {"a piece inside now last", {p[0], p[1], p[2]}, 2, previous, told},
      {"pieces shifted by a longer one before them",
       {p[0] + p[1].substr(0, 99), p[1], p[2], p[3], p[4], p[5]},
       5,
       previous,
       told},
      {"a piece cut in two",
       {p[0], p[1].substr(0, 1000), p[1].substr(1000), p[2], p[3], p[4], p[5]},
       5,
       previous,
       told},
      {"the last piece alone", {p[5]}, 1, previous, told},
      {"a previous file stored as one stream", p, 0, read(path("one-stream.vx")), told},
      {"no digests", p, 0, previous, std::nullopt},
      {"a byte flipped in the previous file", p, 0, flipped, told},
      {"the previous file cut short", p, 0, previous.substr(0, previous.size() - 1), told},
      {"no previous file", p, 0, "", told},
      {"digests that do not tile the file", p, 0, previous, moved},
      {"digests of another file", p, 0, previous, other_checksum},
      {"another kind", p, 0, previous, told, ArtifactKind::Graph},
      {"another schema", p, 0, previous, told, ArtifactKind::Search, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)os::remove_file(path("given.vx"));
    if (!c.previous.empty()) {
      ASSERT_TRUE(os::write_atomic(path("given.vx"), c.previous).ok());
    }
    std::size_t taken = 99;
    vxb::PieceDigests made;
    auto written =
        vxb::write_raw_artifact_file_reusing_digests(path("made.vx"), c.kind, c.schema, pieces_of(c.parts, &taken),
                                                     path("given.vx"), c.digests ? &*c.digests : nullptr, &made);
    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_EQ(taken, c.taken);
    auto full = vxb::write_raw_artifact_file_in_pieces(path("full.vx"), c.kind, c.schema, pieces_of(c.parts));
    ASSERT_TRUE(full.ok());
    const std::string bytes = read(path("made.vx"));
    EXPECT_TRUE(bytes == read(path("full.vx")));
    EXPECT_EQ(written.value(), full.value());
    auto back = vxb::decode_raw(bytes, c.kind, c.schema);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(*back == joined(c.parts));
    // What it reports lets the next write of the same pieces take every one of them.
    std::size_t again_taken = 0;
    ASSERT_TRUE(vxb::write_raw_artifact_file_reusing_digests(path("again.vx"), c.kind, c.schema,
                                                             pieces_of(c.parts, &again_taken), path("made.vx"), &made,
                                                             nullptr)
                    .ok());
    EXPECT_EQ(again_taken, c.parts.size());
    EXPECT_TRUE(read(path("again.vx")) == bytes);
  }

  // A previous file whose pieces do not come out of this writer: its first taken piece,
  // compressed again, differs, and the write takes nothing.
  std::string foreign;
  {
    const vxb::PieceDigests::Piece& first = told.pieces[0];
    // The first piece's stored bytes, compressed at another level: the same decoded bytes.
    std::string other(compressBound(p[0].size()) + 64, '\0');
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p[0].data()));
    z.avail_in = static_cast<uInt>(p[0].size());
    z.next_out = reinterpret_cast<Bytef*>(other.data());
    z.avail_out = static_cast<uInt>(other.size());
    ASSERT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    other.resize(other.size() - z.avail_out);
    deflateEnd(&z);
    ASSERT_TRUE(other.ends_with(std::string("\x00\x00\xff\xff", 4)));
    const std::string stream = previous.substr(19, previous.size() - 51);
    std::string restream = other + stream.substr(first.stored_end);
    vxb::PieceDigests shifted = told;
    const std::int64_t by = static_cast<std::int64_t>(other.size()) - static_cast<std::int64_t>(first.stored_end);
    shifted.pieces[0].stored_end = other.size();
    for (std::size_t i = 1; i < shifted.pieces.size(); ++i) {
      shifted.pieces[i].stored_begin =
          static_cast<std::uint64_t>(static_cast<std::int64_t>(shifted.pieces[i].stored_begin) + by);
      shifted.pieces[i].stored_end =
          static_cast<std::uint64_t>(static_cast<std::int64_t>(shifted.pieces[i].stored_end) + by);
    }
    std::string header = previous.substr(0, 19);
    const std::uint64_t len = restream.size();
    for (int i = 0; i < 8; ++i) header[11 + i] = static_cast<char>((len >> (8 * i)) & 0xFF);
    foreign = header + restream;
    const vellix::hash::Sha256Digest sum = vellix::hash::sha256(foreign);
    foreign.append(reinterpret_cast<const char*>(sum.data()), sum.size());
    std::copy(sum.begin(), sum.end(), shifted.checksum.begin());
    ASSERT_TRUE(vxb::decode_raw(foreign, ArtifactKind::Search, 4).ok());
    ASSERT_TRUE(os::write_atomic(path("foreign.vx"), foreign).ok());
    std::size_t taken = 99;
    auto written = vxb::write_raw_artifact_file_reusing_digests(
        path("made.vx"), ArtifactKind::Search, 4, pieces_of(p, &taken), path("foreign.vx"), &shifted, nullptr);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(taken, 0u);
    EXPECT_TRUE(read(path("made.vx")) == previous);
    // Without that piece, the rest of the same file is this writer's and is taken.
    std::vector<std::string> changed = p;
    changed[0] += "!";
    written = vxb::write_raw_artifact_file_reusing_digests(
        path("made.vx"), ArtifactKind::Search, 4, pieces_of(changed, &taken), path("foreign.vx"), &shifted, nullptr);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(taken, p.size() - 1);
    ASSERT_TRUE(
        vxb::write_raw_artifact_file_in_pieces(path("full.vx"), ArtifactKind::Search, 4, pieces_of(changed)).ok());
    EXPECT_TRUE(read(path("made.vx")) == read(path("full.vx")));
  }
}

// A raw file written in pieces reports each piece's stored length, and with those pieces (and
// their lengths) it unpacks a piece per thread to exactly the payload decode_raw gives, the reused
// pieces of a write from a previous file included (and so do neighbours taken together, each being
// whole on its own). Boundaries off the written ones, a wrong length, pieces that do not cover the
// stream, a damaged file or one of another kind, schema or flags give nothing.
TEST_F(VxbFiles, RawFileUnpacksInTheReportedPieces) {
  const std::string text = vellix::testing::compressible_text(1u << 20);
  const std::string noise = vellix::testing::noise_bytes(100'000);
  const std::vector<std::string> parts = {text.substr(0, 300'000), "", noise, text.substr(300'000, 5), text.substr(7)};
  std::vector<std::uint64_t> stored{99};
  vxb::PayloadPieces pieces = pieces_of(parts);
  pieces.stored = &stored;
  ASSERT_TRUE(vxb::write_raw_artifact_file_in_pieces(path("p.vx"), ArtifactKind::Search, 4, pieces).ok());
  const std::string bytes = read(path("p.vx"));
  std::vector<vxb::StoredPiece> written;
  for (const std::string& part : parts)
    if (!part.empty()) written.push_back({0, part.size()});
  ASSERT_EQ(stored.size(), written.size());
  for (std::size_t i = 0; i < stored.size(); ++i) written[i].stored = stored[i];
  auto whole = vxb::decode_raw(bytes, ArtifactKind::Search, 4);
  ASSERT_TRUE(whole.ok());

  // The same payload written again, taking pieces from the file the digest writer made of it.
  vxb::PieceDigests digests;
  ASSERT_TRUE(vxb::write_raw_artifact_file_reusing_digests(path("d.vx"), ArtifactKind::Search, 4, pieces_of(parts), {},
                                                           nullptr, &digests)
                  .ok());
  ASSERT_TRUE(read(path("d.vx")) == bytes);
  std::size_t taken = 0;
  std::vector<std::uint64_t> restored;
  vxb::PayloadPieces again = pieces_of(parts, &taken);
  again.stored = &restored;
  ASSERT_TRUE(vxb::write_raw_artifact_file_reusing_digests(path("again.vx"), ArtifactKind::Search, 4, again,
                                                           path("d.vx"), &digests, nullptr)
                  .ok());
  EXPECT_EQ(taken, stored.size());
  EXPECT_EQ(restored, stored);

  std::vector<std::uint64_t> empty_stored;
  const std::vector<std::string> no_parts;
  vxb::PayloadPieces none = pieces_of(no_parts);
  none.stored = &empty_stored;
  ASSERT_TRUE(vxb::write_raw_artifact_file_in_pieces(path("empty.vx"), ArtifactKind::Search, 4, none).ok());
  ASSERT_EQ(empty_stored.size(), 1u);

  auto moved = [&](std::size_t i, std::int64_t by) {
    std::vector<vxb::StoredPiece> p = written;
    p[i].stored = static_cast<std::uint64_t>(static_cast<std::int64_t>(p[i].stored) + by);
    p[i + 1].stored = static_cast<std::uint64_t>(static_cast<std::int64_t>(p[i + 1].stored) - by);
    return p;
  };
  auto longer = [&](std::size_t i) {
    std::vector<vxb::StoredPiece> p = written;
    ++p[i].decoded;
    return p;
  };
  std::vector<vxb::StoredPiece> joined_two = written;
  joined_two[0].stored += joined_two[1].stored;
  joined_two[0].decoded += joined_two[1].decoded;
  joined_two.erase(joined_two.begin() + 1);
  std::string flipped = bytes;
  flipped[flipped.size() / 2] ^= 0x04;
  ASSERT_TRUE(vxb::write_raw_artifact_file(path("one.vx"), ArtifactKind::Search, 4, joined(parts)).ok());
  const std::string one_stream = read(path("one.vx"));
  const std::uint64_t one_stored = one_stream.size() - 51;

  struct Case {
    std::string name;
    std::string file;
    std::vector<vxb::StoredPiece> pieces;
    bool unpacks;
    ArtifactKind kind = ArtifactKind::Search;
    std::uint32_t schema = 4;
    // Checked a piece at a time, a file that checks opens even when a piece is said to decode to
    // more than it does: pieces are inflated whole only as they are read, and then fail the read.
    std::optional<bool> opens = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"the pieces written", bytes, written, true},
      {"the pieces of a write that took some", read(path("again.vx")), written, true},
      {"one stream as one piece", one_stream, {{one_stored, joined(parts).size()}}, true},
      {"no payload", read(path("empty.vx")), {{empty_stored[0], 0}}, true},
      {"a boundary a byte early", bytes, moved(0, -1), false},
      {"a boundary a byte late", bytes, moved(1, 1), false},
      {"a piece said to decode longer", bytes, longer(0), false, ArtifactKind::Search, 4, true},
      {"the last piece said to decode longer", bytes, longer(written.size() - 1), false, ArtifactKind::Search, 4, true},
      {"two pieces taken as one", bytes, joined_two, true},
      {"pieces short of the stream", bytes, {written.begin(), written.end() - 1}, false},
      {"no pieces", bytes, {}, false},
      {"a byte flipped", flipped, written, false},
      {"the file cut short", bytes.substr(0, bytes.size() - 1), written, false},
      {"another kind", bytes, written, false, ArtifactKind::Graph},
      {"another schema", bytes, written, false, ArtifactKind::Search, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<vxb::Payload> got = vxb::unpack_raw_view_in_pieces(c.file, c.kind, c.schema, c.pieces);
    ASSERT_EQ(got.has_value(), c.unpacks);
    // Checked a piece at a time from the file, it checks alike, and every part read gives the
    // payload's bytes: from a piece's kept start, from whole pieces, across their boundaries.
    ASSERT_TRUE(os::write_atomic(path("case.vx"), c.file).ok());
    const std::optional<vxb::CheckedRawPieces> checked =
        vxb::CheckedRawPieces::open(path("case.vx"), c.kind, c.schema, c.pieces, 16);
    ASSERT_EQ(checked.has_value(), c.opens.value_or(c.unpacks));
    if (!got) {
      // Opened, it gives no byte of a piece that does not decode as it was said to.
      std::string part;
      if (checked) {
        EXPECT_FALSE(checked->read(0, checked->size(), part));
      }
      EXPECT_TRUE(part.empty());
      continue;
    }
    auto expected = vxb::decode_raw(c.file, ArtifactKind::Search, 4);
    ASSERT_TRUE(expected.ok());
    EXPECT_TRUE(got->bytes == *expected);
    ASSERT_EQ(checked->size(), expected->size());
    EXPECT_TRUE(checked->checksum() == std::string_view(c.file).substr(c.file.size() - 32));
    const std::uint64_t size = expected->size();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {{0, size}, {0, 0}, {size, 0}};
    for (std::uint64_t at = 0, i = 0; i < c.pieces.size(); at += c.pieces[i++].decoded) {
      const std::uint64_t end = at + c.pieces[i].decoded;
      ranges.push_back({at, std::min<std::uint64_t>(8, size - at)});
      ranges.push_back({at, c.pieces[i].decoded});
      if (end >= 3 && end + 3 <= size) ranges.push_back({end - 3, 6});
    }
    std::string part;
    for (const auto& [offset, length] : ranges) {
      SCOPED_TRACE(offset);
      ASSERT_TRUE(checked->read(offset, length, part));
      EXPECT_TRUE(part == std::string_view(*expected).substr(offset, length));
    }
    EXPECT_FALSE(checked->read(size, 1, part));
    EXPECT_FALSE(checked->read(size + 1, 0, part));
    EXPECT_FALSE(checked->read(1, std::numeric_limits<std::uint64_t>::max(), part));
    // Runs of whole pieces read side by side give the same bytes, with each piece's length and
    // the digest of what it decodes to; a range that does not start and end where pieces do, or
    // runs past the payload, gives nothing.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> starts;  // of the pieces that decode to something
    for (std::uint64_t at = 0, i = 0; i < c.pieces.size(); at += c.pieces[i++].decoded)
      if (c.pieces[i].decoded > 0) starts.push_back({at, c.pieces[i].decoded});
    std::vector<vxb::CheckedRawPieces::DecodedPiece> decoded;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      for (const std::size_t j : {i, starts.size() - 1}) {
        SCOPED_TRACE(std::to_string(i) + ".." + std::to_string(j));
        const std::uint64_t from = starts[i].first;
        const std::uint64_t to = starts[j].first + starts[j].second;
        ASSERT_TRUE(checked->read_whole_pieces(from, to - from, part, decoded));
        EXPECT_TRUE(part == std::string_view(*expected).substr(from, to - from));
        ASSERT_EQ(decoded.size(), j - i + 1);
        for (std::size_t k = i; k <= j; ++k) {
          EXPECT_EQ(decoded[k - i].decoded, starts[k].second);
          EXPECT_EQ(decoded[k - i].digest,
                    vellix::hash::sha256(std::string_view(*expected).substr(starts[k].first, starts[k].second)));
        }
      }
      const auto [at, length] = starts[i];
      for (const auto& [offset, n] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
               {at + 1, length - 1}, {at, length - 1}, {at, length + 1}, {at, 0}, {at, size - at + 1}}) {
        SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(n));
        if (offset == at && n == length) continue;
        EXPECT_FALSE(checked->read_whole_pieces(offset, n, part, decoded));
        EXPECT_TRUE(part.empty() && decoded.empty());
      }
    }
    // Each piece but the last is handed over as the file stores it, and starts a piece; nothing
    // else is a piece.
    for (std::uint64_t at = 0, stored_at = 19, i = 0; i < c.pieces.size(); ++i) {
      SCOPED_TRACE(i);
      const vxb::StoredPiece& p = c.pieces[i];
      const bool last = i + 1 == c.pieces.size();
      EXPECT_EQ(checked->stored_piece(at, p.decoded, part), !last && p.decoded > 0);
      if (!last && p.decoded > 0) {
        EXPECT_TRUE(part == std::string_view(c.file).substr(stored_at, p.stored));
        EXPECT_TRUE(checked->starts_piece(at));
      }
      if (p.decoded > 1) {
        EXPECT_FALSE(checked->stored_piece(at, p.decoded - 1, part));
        EXPECT_FALSE(checked->stored_piece(at + 1, p.decoded - 1, part));
        EXPECT_FALSE(checked->starts_piece(at + 1));
      }
      at += p.decoded;
      stored_at += p.stored;
    }
  }

  // A file changed after it was checked fails the reads that need its pieces again, whether it
  // was rewritten in place with other bytes or cut short; the kept starts still read.
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut);
    ASSERT_TRUE(os::write_atomic(path("changed.vx"), bytes).ok());
    const std::optional<vxb::CheckedRawPieces> checked =
        vxb::CheckedRawPieces::open(path("changed.vx"), ArtifactKind::Search, 4, written, 16);
    ASSERT_TRUE(checked.has_value());
    if (cut) {
      ASSERT_EQ(::truncate(path("changed.vx").c_str(), static_cast<off_t>(bytes.size() / 2)), 0);
    } else {
      std::fstream in_place(path("changed.vx"), std::ios::in | std::ios::out | std::ios::binary);
      in_place.seekp(0);
      in_place.write(flipped.data(), static_cast<std::streamsize>(flipped.size()));
      ASSERT_TRUE(in_place.good());
    }
    std::string part;
    EXPECT_FALSE(checked->read(0, checked->size(), part));
    EXPECT_TRUE(part.empty());
    std::vector<vxb::CheckedRawPieces::DecodedPiece> decoded;
    EXPECT_FALSE(checked->read_whole_pieces(0, checked->size(), part, decoded));
    EXPECT_TRUE(part.empty() && decoded.empty());
    // Nor is the piece the change fell in handed over as stored (the last piece never is).
    for (std::uint64_t at = 0, stored_at = 19, i = 0; i + 1 < written.size(); ++i) {
      if (stored_at + written[i].stored > bytes.size() / 2) {
        EXPECT_FALSE(checked->stored_piece(at, written[i].decoded, part));
        EXPECT_TRUE(part.empty());
        break;
      }
      at += written[i].decoded;
      stored_at += written[i].stored;
    }
    EXPECT_TRUE(checked->read(0, 16, part));
    EXPECT_TRUE(part == std::string_view(*whole).substr(0, 16));
  }
  EXPECT_TRUE(*whole == joined(parts));
  ASSERT_TRUE(vxb::write_json_value_artifact_file(path("structured.vx"), ArtifactKind::Search, 4, doc("x")).ok());
  const std::string structured = read(path("structured.vx"));
  EXPECT_FALSE(vxb::unpack_raw_view_in_pieces(structured, ArtifactKind::Search, 4, {{structured.size() - 51, 1}}));
}

// The search data is copied from the previous file as it stands, with the digest of the copy; a
// file that does not check (damaged, cut short, of another kind, schema or flags, missing, a
// link) gives nothing and leaves no file behind.
TEST_F(VxbFiles, CheckedRawCopyIsTheFileOrNothing) {
  const std::string payload = vellix::testing::compressible_text((3u << 20) + 5);
  const std::string source = path("search.vx");
  ASSERT_TRUE(vxb::write_raw_artifact_file(source, ArtifactKind::Search, 4, payload).ok());
  const std::string good = read(source);
  auto copied = vxb::copy_checked_raw_artifact_file(source, path("copy.vx"), ArtifactKind::Search, 4);
  ASSERT_TRUE(copied.has_value());
  EXPECT_TRUE(read(path("copy.vx")) == good);
  EXPECT_EQ(*copied, vellix::hash::sha256_hex(good));
  ASSERT_TRUE(vxb::write_json_value_artifact_file(path("structured.vx"), ArtifactKind::Search, 4, doc("x")).ok());
  ASSERT_EQ(::symlink(source.c_str(), path("link.vx").c_str()), 0);

  const auto damaged = [&](std::size_t at) {
    std::string bytes = good;
    bytes[at] ^= 0x01;
    return bytes;
  };
  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // written to the source first; none: the path as it is
    std::string from;
    ArtifactKind kind = ArtifactKind::Search;
    std::uint32_t schema = 4;
  };
  const std::vector<Case> cases = {
      {"a byte flipped in the payload", damaged(good.size() / 2), source},
      {"a byte flipped in the trailer", damaged(good.size() - 1), source},
      {"a byte flipped in the length", damaged(12), source},
      {"cut short", good.substr(0, good.size() - 1), source},
      {"a byte too many", good + "x", source},
      {"shorter than a header", good.substr(0, 10), source},
      {"another kind", good, source, ArtifactKind::Graph},
      {"another schema", good, source, ArtifactKind::Search, 5},
      {"not raw", std::nullopt, path("structured.vx")},
      {"missing", std::nullopt, path("none.vx")},
      {"a link", good, path("link.vx")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bytes) {
      ASSERT_TRUE(os::write_atomic(source, *c.bytes).ok());
    }
    EXPECT_FALSE(vxb::copy_checked_raw_artifact_file(c.from, path("other.vx"), c.kind, c.schema).has_value());
    EXPECT_FALSE(os::exists(path("other.vx")));
  }
}

TEST_F(VxbFiles, ReadErrors) {
  auto missing = vxb::read_json_value_artifact_file(path("nope.vx"), ArtifactKind::Graph, 4);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().not_found());

  ASSERT_TRUE(vxb::write_json_value_artifact_file(path("doc_tree.vx"), ArtifactKind::DocTree, 4, doc("x")).ok());
  auto mismatch = vxb::read_json_value_artifact_file(path("doc_tree.vx"), ArtifactKind::Graph, 4);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().kind, os::Error::Kind::InvalidData);
  EXPECT_EQ(mismatch.error().message, "artifact kind mismatch: expected graph, found doc_tree");

  ASSERT_TRUE(vxb::write_raw_artifact_file(path("search.vx"), ArtifactKind::Search, 4, "archive").ok());
  auto typed_on_raw = vxb::read_json_value_artifact_file(path("search.vx"), ArtifactKind::Search, 4);
  ASSERT_FALSE(typed_on_raw.ok());
  EXPECT_EQ(typed_on_raw.error().message, "payload decode failed: artifact has a raw payload; use decode_raw");
  auto raw_on_typed = vxb::read_raw_artifact_file(path("doc_tree.vx"), ArtifactKind::DocTree, 4);
  ASSERT_FALSE(raw_on_typed.ok());
  EXPECT_EQ(raw_on_typed.error().message, "payload decode failed: artifact is not a raw payload; use decode");
  auto raw = vxb::read_raw_artifact_file(path("search.vx"), ArtifactKind::Search, 4);
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw.value(), "archive");
}

TEST_F(VxbFiles, InPlaceRedaction) {
  const std::string target = path("feature-catalog.vx");
  ASSERT_TRUE(vxb::write_json_value_artifact_file(target, ArtifactKind::FeatureCatalog, 1, doc("banana")).ok());
  const std::string before = read(target);

  auto none = vxb::redact_artifact_file_in_place(target, {{"z", "zzz", "[REDACTED]"}});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value(), 0u);
  EXPECT_EQ(read(target), before);

  auto three = vxb::redact_artifact_file_in_place(target, {{"a", "a", "[REDACTED]"}, {"hex", "[0-9a-f]{16,}", "H"}});
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(three.value(), 3u);
  auto back = vxb::read_json_value_artifact_file(target, ArtifactKind::FeatureCatalog, 1);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value(), doc("b[REDACTED]n[REDACTED]n[REDACTED]"));
}

TEST_F(VxbFiles, InPlaceRedactionSkipsRawAndRefusesDamagedStructured) {
  const std::string search = path("search.vx");
  ASSERT_TRUE(vxb::write_raw_artifact_file(search, ArtifactKind::Search, 4, "aaaa").ok());
  std::string damaged_raw = read(search);
  damaged_raw.back() ^= 1;
  ASSERT_TRUE(os::write_atomic(search, damaged_raw).ok());
  auto raw = vxb::redact_artifact_file_in_place(search, {{"a", "a", "X"}});
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw.value(), 0u);
  EXPECT_EQ(read(search), damaged_raw);

  const std::string graph = path("graph.vx");
  ASSERT_TRUE(vxb::write_json_value_artifact_file(graph, ArtifactKind::Graph, 4, doc("aaaa")).ok());
  std::string damaged = read(graph);
  damaged.back() ^= 1;
  ASSERT_TRUE(os::write_atomic(graph, damaged).ok());
  auto refused = vxb::redact_artifact_file_in_place(graph, {{"a", "a", "X"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "container checksum mismatch");
  EXPECT_EQ(read(graph), damaged);
}

TEST_F(VxbFiles, InspectFileReportsContainerErrorsAsInvalidData) {
  ASSERT_TRUE(os::write_atomic(path("junk.vx"), "not a container at all").ok());
  auto r = vxb::inspect_artifact_file(path("junk.vx"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, os::Error::Kind::InvalidData);
  EXPECT_EQ(r.error().message, "not a vellix binary container (bad magic)");
}

}  // namespace

namespace {

TEST_F(VxbFiles, OtherRecordInstancesCarryTheirKindAndSchema) {
  vellix::doc_tree::DocTreeCacheManifest cache;
  cache.version = 4;
  cache.fingerprint = "abc";
  cache.inputs.push_back({"docs/a.md", "0011", 12});
  ASSERT_TRUE(vxb::write_doc_tree_cache_manifest_artifact(path("doc_tree-cache.vx"), cache).ok());
  auto back = vxb::read_doc_tree_cache_manifest_artifact(path("doc_tree-cache.vx"));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value(), cache);
  const std::string bytes = read(path("doc_tree-cache.vx"));
  EXPECT_EQ(static_cast<uint8_t>(bytes[5]), 3);
  EXPECT_EQ(static_cast<uint8_t>(bytes[6]), 4);

  vellix::trends::TrendRecord trend;
  trend.snapshot_id = "s1";
  auto encoded = vxb::encode_trend_record(trend);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(static_cast<uint8_t>(encoded.value()[5]), 9);
  EXPECT_TRUE(vxb::decode_value(encoded.value(), ArtifactKind::TrendRecord, 1).ok());

  ASSERT_TRUE(vxb::write_quality_dashboard_artifact(path("quality-dashboard.vx"), doc("q")).ok());
  EXPECT_TRUE(vxb::read_json_value_artifact_file(path("quality-dashboard.vx"), ArtifactKind::QualityDashboard, 4).ok());

  // A feature catalog stored with schema 1 fails a reader that expects another version.
  vellix::feature_catalog::FeatureCatalog catalog;
  catalog.schema_version = 1;
  ASSERT_TRUE(vxb::write_feature_catalog_artifact(path("feature-catalog.vx"), catalog).ok());
  EXPECT_TRUE(vxb::read_feature_catalog_artifact(path("feature-catalog.vx")).ok());
  auto other = vxb::read_json_value_artifact_file(path("feature-catalog.vx"), ArtifactKind::FeatureCatalog, 2);
  ASSERT_FALSE(other.ok());
  EXPECT_NE(other.error().message.find("regenerate with `vellix rebuild`"), std::string::npos);
}

}  // namespace

namespace {

// The small records (pointer, snapshot manifest) are read straight from the CBOR: for every
// payload, malformed ones included, the outcome is the one a value tree in between gave, and a
// payload that inflates past the small-record limit is refused before it is built.
TEST(VxbSmallRecords, StreamedReadsAgreeWithTheValueTree) {
  namespace w = vellix::platform::writer;
  auto text = [](std::string_view t) {
    std::string out;
    vellix::cbor::append_head(out, 3, t.size());
    return out + std::string(t);
  };
  const std::pair<const char*, std::string> cases[] = {
      {"valid", "\xa2" + text("schema_version") + "\x01" + text("snapshot_id") + text("20260101T000000Z-abc")},
      {"positional", "\x82\x01" + text("s")},
      {"missing field", "\xa1" + text("schema_version") + "\x01"},
      {"wrong type, then truncated", "\xa2" + text("schema_version") + text("one")},
      {"wrong type, then trailing bytes", "\xa1" + text("schema_version") + text("one") + "\x00"},
      {"wrong type, then a tag", "\xa2" + text("schema_version") + text("one") + text("x") + "\xc1\x00"},
      {"not a record", text("pointer")},
  };
  for (const auto& [what, cbor] : cases) {
    SCOPED_TRACE(what);
    const std::string bytes =
        vxb::encode_container(ArtifactKind::CurrentPointer, 1, vxb::kFlagsStructured, cbor).value();
    auto streamed = vxb::decode_current_pointer(bytes, ArtifactKind::CurrentPointer, 1);
    auto tree = vxb::decode<w::CurrentPointer>(bytes, ArtifactKind::CurrentPointer, 1,
                                               w::deserialize_current_pointer_from_json_value);
    ASSERT_EQ(streamed.ok(), tree.ok());
    if (streamed.ok()) {
      EXPECT_EQ(streamed->snapshot_id, tree->snapshot_id);
    } else {
      EXPECT_EQ(streamed.error().message(), tree.error().message());
    }
  }

  // A 34 MB array of zeros in a few kilobytes: above the small-record limit.
  std::string zeros;
  vellix::cbor::append_head(zeros, 4, 34u << 20);
  zeros.append(34u << 20, '\0');
  const std::string bomb =
      vxb::encode_container(ArtifactKind::SnapshotManifest, 1, vxb::kFlagsStructured, zeros).value();
  EXPECT_LT(bomb.size(), 40u << 10);
  auto refused = vxb::decode_value(bomb, ArtifactKind::SnapshotManifest, 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "payload decompression failed: decoded payload exceeds 4194304 bytes");
}

}  // namespace
