#include "vellix_core/search/build_pieces.hpp"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/hash.hpp"
#include "base/os/fs.hpp"
#include "fulltext/document.hpp"
#include "fulltext/schema.hpp"
#include "fulltext/segment.hpp"
#include "support/payload_bytes.hpp"
#include "support/temp_dir.hpp"

namespace vellix::search {
namespace {

using vellix::testing::TempDir;

// What a stored piece that is not the last decodes to, once an empty final block ends it.
std::string inflate_piece(const std::string& stored) {
  const std::string stream = stored + std::string("\x01\x00\x00\xff\xff", 5);
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  std::string out;
  char buffer[1 << 16];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - zs.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the stream's end";
  inflateEnd(&zs);
  return out;
}

std::size_t files_in(const std::string& dir) {
  auto listed = os::list_dir(dir);
  return listed ? listed->size() : 0;
}

TEST(EntryCuts, AnEntryIsCutEveryPieceLengthFromItsStart) {
  using Cuts = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  const std::uint64_t n = kPackPieceBytes;
  const std::vector<std::pair<std::uint64_t, Cuts>> cases = {
      {0, {}}, {1, {{0, 1}}}, {n, {{0, n}}}, {n + 1, {{0, n}, {n, 1}}}, {2 * n + 5, {{0, n}, {n, n}, {2 * n, 5}}},
  };
  for (const auto& [entry, cuts] : cases) EXPECT_EQ(entry_cuts(entry), cuts) << entry;
}

// A segment file of `docs` documents, each a stored text that zstd can do little with.
std::string segment_file(std::uint32_t docs) {
  fulltext::Schema schema;
  schema.add_text_field("body", fulltext::Indexing::Default, true);
  fulltext::segment::Builder builder(schema);
  const std::string noise = vellix::testing::noise_bytes(docs * 700);
  for (std::uint32_t i = 0; i < docs; ++i) {
    std::string text;
    for (std::size_t k = 0; k < 700; ++k)
      text.push_back(static_cast<char>('a' + static_cast<unsigned char>(noise[i * 700 + k]) % 26));
    fulltext::Document doc;
    doc.add_text(fulltext::Field{0}, "word" + std::to_string(i) + " " + text);
    builder.add(doc, i);
  }
  return builder.finish();
}

// The compressed section of a segment is its stored documents: zstd frames, one after another,
// that fill it exactly, inside the file. Bytes that are not a segment's head have none.
TEST(CompressedSection, ASegmentsStoredDocumentsAndNothingElse) {
  for (const std::uint32_t docs : {1u, 200u}) {
    SCOPED_TRACE(docs);
    const std::string file = segment_file(docs);
    const CompressedSection section = compressed_section(file);
    ASSERT_TRUE(section.has_value());
    const auto [offset, length] = *section;
    ASSERT_LE(offset + length, file.size());
    ASSERT_GT(length, 0u);
    std::size_t frames = 0;
    for (std::uint64_t at = offset; at < offset + length; ++frames) {
      const std::size_t n = ZSTD_findFrameCompressedSize(file.data() + at, offset + length - at);
      ASSERT_FALSE(ZSTD_isError(n)) << at;
      at += n;
      ASSERT_LE(at, offset + length);
    }
    EXPECT_GE(frames, docs == 1 ? 1u : 2u);
  }
  std::string other_version = segment_file(1);
  other_version[4] = 9;
  for (const std::string& head :
       {std::string(), std::string("VXFS tiny"), segment_file(1).substr(0, 63), std::string(64, 'V'), other_version})
    EXPECT_FALSE(compressed_section(head).has_value());
}

// A piece's stretch is the part of the compressed section it holds, in its own offsets, and
// none when that is short or missing.
TEST(PieceStretches, ThePartOfTheSectionInsideThePiece) {
  using Stretches = std::vector<vxb::IncompressibleStretch>;
  const std::uint64_t k = 1 << 20;
  struct Case {
    std::string name;
    CompressedSection section;
    std::uint64_t offset, length;
    Stretches want;
  };
  const std::vector<Case> cases = {
      {"no section", std::nullopt, 0, 4 * k, {}},
      {"inside", std::pair{k, k}, 0, 4 * k, {{k + 20, k}}},
      {"over the piece's end", std::pair{k, 4 * k}, 0, 4 * k, {{k + 20, 3 * k - 20}}},
      {"over the piece's start", std::pair{k, 4 * k}, 4 * k, 4 * k, {{0, k + 20}}},
      {"over the whole piece", std::pair{0, 9 * k}, 4 * k, 4 * k, {{0, 4 * k}}},
      {"before the piece", std::pair{0, k}, 4 * k, 4 * k, {}},
      {"after the piece", std::pair{5 * k, k}, 0, 4 * k, {}},
      {"too short", std::pair{k, 100}, 0, 4 * k, {}},
      {"a length that overflows", std::pair{k, UINT64_MAX - 10}, 0, 4 * k, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(piece_stretches(20, c.section, c.offset, c.length), c.want) << c.name;
}

// Every piece compressed ahead decodes to exactly the bytes of its stretch of the file's entry,
// head included, and is told with the digest of those bytes, for files of one piece, of a piece
// exactly, a byte more, several pieces of text and noise, and a segment whose stored documents
// run over a piece's end. A piece of another file length, another stretch or an unknown file is
// not given; nor is one whose stored file is gone, or of a staged file that was never there.
TEST(EarlyPieces, EachPieceDecodesToItsStretchOfTheEntry) {
  TempDir staging;
  TempDir kept;
  const std::string text = vellix::testing::compressible_text(6u << 20);
  const std::string noise = vellix::testing::noise_bytes(3u << 20);
  const std::uint64_t head = entry_head("seg-0-000001.vxfs", 0).size();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"seg-0-000000.vxfs", "VXFS tiny"},
      {"seg-0-000001.vxfs", text.substr(0, kPackPieceBytes - head)},
      {"seg-1-000000.vxfs", noise.substr(0, kPackPieceBytes - head + 1)},
      {"seg-2-000000.vxfs", text + noise},
      {"seg-2-000001.vxfs", segment_file(12'000)},
  };
  std::size_t pieces = 0;
  for (const auto& [name, content] : files) {
    staging.write(name, content);
    pieces += entry_cuts(entry_head(name, content.size()).size() + content.size()).size();
  }
  {
    EarlyPieces early(staging.path(), kept.path(), 2);
    for (const auto& file : files) early.add(file.first);
    early.add("seg-9-000000.vxfs");  // never staged
    for (int waited = 0; files_in(kept.path()) < pieces && waited < 6000; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    early.stop();
    ASSERT_EQ(files_in(kept.path()), pieces);
    for (const auto& [name, content] : files) {
      SCOPED_TRACE(name);
      const std::string entry = entry_head(name, content.size()) + content;
      for (const auto& [offset, length] : entry_cuts(entry.size())) {
        std::string stored = "left over";
        ASSERT_TRUE(early.take(name, content.size(), offset, length, stored)) << offset;
        EXPECT_TRUE(inflate_piece(stored) == entry.substr(offset, length)) << offset;
        EXPECT_EQ(early.digest(name, content.size(), offset, length), hash::sha256(entry.substr(offset, length)));
        EXPECT_FALSE(early.digest(name, content.size(), offset, length + 1).has_value());
        EXPECT_FALSE(early.take(name, content.size() + 1, offset, length, stored));
        EXPECT_TRUE(stored.empty());
        EXPECT_FALSE(early.take(name, content.size(), offset, length + 1, stored));
      }
    }
    std::string stored;
    EXPECT_FALSE(early.take("seg-9-000000.vxfs", 0, 0, head, stored));
    ASSERT_TRUE(os::remove_tree(kept.path()).ok());
    EXPECT_FALSE(early.take("seg-0-000000.vxfs", 9, 0, head + 9, stored));
  }
}

// Files queued once the holder has stopped, or with no thread to compress them, are left to the
// container write.
TEST(EarlyPieces, NothingIsCompressedAfterStopOrWithoutThreads) {
  TempDir staging;
  TempDir kept;
  staging.write("seg-0-000000.vxfs", "VXFS tiny");
  for (const bool stopped : {true, false}) {
    EarlyPieces early(staging.path(), kept.path(), stopped ? 1 : 0);
    if (stopped) early.stop();
    early.add("seg-0-000000.vxfs");
    early.stop();
    std::string stored;
    EXPECT_FALSE(early.take("seg-0-000000.vxfs", 9, 0, entry_head("seg-0-000000.vxfs", 9).size() + 9, stored));
    EXPECT_EQ(files_in(kept.path()), 0u);
  }
}

}  // namespace
}  // namespace vellix::search
