#include "vellix_core/search/build_pieces.hpp"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/hash.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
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
// not given; nor is one whose stored file is gone or cut short, or of a staged file that was
// never there. The stored length told ahead is that of the piece given.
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
        EXPECT_EQ(early.stored_size(name, content.size(), offset, length), std::optional<std::uint64_t>(stored.size()));
        EXPECT_FALSE(early.digest(name, content.size(), offset, length + 1).has_value());
        EXPECT_FALSE(early.stored_size(name, content.size() + 1, offset, length).has_value());
        EXPECT_FALSE(early.take(name, content.size() + 1, offset, length, stored));
        EXPECT_TRUE(stored.empty());
        EXPECT_FALSE(early.take(name, content.size(), offset, length + 1, stored));
      }
    }
    std::string stored;
    EXPECT_FALSE(early.take("seg-9-000000.vxfs", 0, 0, head, stored));
    // Every kept piece cut to a byte: none is given, though its length is still told.
    auto listed = os::list_dir(kept.path());
    ASSERT_TRUE(listed.ok());
    for (const os::DirEntry& e : *listed) ASSERT_TRUE(os::write_in_place(os::join_path(kept.path(), e.name), "x").ok());
    const std::uint64_t tiny = head + 9;
    EXPECT_TRUE(early.stored_size("seg-0-000000.vxfs", 9, 0, tiny).has_value());
    EXPECT_FALSE(early.take("seg-0-000000.vxfs", 9, 0, tiny, stored));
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

// A mapping that may stop holding its bytes, as a file cut short under it does.
class FakeMapping final : public fulltext::MappedSource {
 public:
  explicit FakeMapping(bool holds) : holds_(holds) {}
  bool read(std::string_view part, std::string& out) const override {
    if (!holds_) return false;
    out.assign(part);
    return true;
  }
  void release(std::string_view) const noexcept override {}

 private:
  bool holds_;
};

// An adopted file is never written to the folder, whatever keeps its bytes: a buffer, a mapping
// (read from its file, which may no longer hold them) or, once let go, a reader of its parts (which
// may fail). A read that fails is an error, never other bytes, and is remembered for the build.
TEST(StagingDirectory, AnAdoptedFileIsReadWhereItIsKeptAndNeverFromTheFolder) {
  const auto bytes = std::make_shared<const std::string>("VXFS adopted segment bytes");
  const std::string_view view = *bytes;
  struct Case {
    const char* name;
    std::shared_ptr<const fulltext::MappedSource> source;
    // When set, the file is let go and read through a reader that reads the buffer, or fails.
    std::optional<bool> reader_holds;
    bool readable;
  };
  const Case cases[] = {
      {"a buffer", nullptr, std::nullopt, true},
      {"a mapping that holds its bytes", std::make_shared<FakeMapping>(true), std::nullopt, true},
      {"a mapping cut short", std::make_shared<FakeMapping>(false), std::nullopt, false},
      {"let go to a reader", nullptr, true, true},
      {"let go to a reader that fails", nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    StagingDirectory dir(t.path(), true);
    ASSERT_TRUE(dir.create("meta.json", "{}").ok());
    ASSERT_TRUE(dir.adopt("seg-0-000000.vxfs", fulltext::FileBytes{bytes, view, c.source}).ok());
    if (c.reader_holds) {
      // The reader outlives this block: it takes what it reads by value.
      const bool holds = *c.reader_holds;
      ASSERT_TRUE(
          dir.let_go("seg-0-000000.vxfs", [holds, view](std::uint64_t offset, std::uint64_t length, std::string& out) {
            if (!holds) return false;
            out.append(view.substr(offset, length));
            return true;
          }));
    }
    EXPECT_FALSE(os::stat(t / "seg-0-000000.vxfs").ok());
    EXPECT_EQ(dir.list().value(), (std::vector<std::string>{"meta.json", "seg-0-000000.vxfs"}));
    EXPECT_EQ(dir.adopted(), (std::vector<std::pair<std::string, std::uint64_t>>{{"seg-0-000000.vxfs", view.size()}}));
    std::string part = "head:";
    EXPECT_EQ(dir.read_adopted("seg-0-000000.vxfs", 5, 7, part), c.readable);
    if (c.readable) {
      EXPECT_EQ(part, "head:adopted");
    }
    if (c.source == nullptr) {
      // A buffer hands out its own view; a mapping's FileBytes go as they are, for a reader that
      // reads through its source.
      auto read = dir.read("seg-0-000000.vxfs");
      EXPECT_EQ(read.ok(), c.readable);
      if (read.ok()) {
        EXPECT_EQ(read->bytes, view);
      }
    }
    EXPECT_EQ(dir.adopted_read_failed(), !c.readable);
    // A range that is not the file's is refused.
    std::string past;
    EXPECT_FALSE(dir.read_adopted("seg-0-000000.vxfs", view.size() - 2, 3, past));
    EXPECT_FALSE(dir.read_adopted("meta.json", 0, 1, past));
  }
}

TEST(StagingDirectory, NamesAreTakenOnceWhereverTheFileIsKept) {
  const auto bytes = std::make_shared<const std::string>("VXFS bytes");
  const fulltext::FileBytes file{bytes, *bytes, nullptr};
  TempDir t;
  StagingDirectory dir(t.path(), true);
  ASSERT_TRUE(dir.create("on-disk", "x").ok());
  ASSERT_TRUE(dir.adopt("kept", file).ok());
  EXPECT_FALSE(dir.adopt("on-disk", file).ok());
  EXPECT_FALSE(dir.adopt("kept", file).ok());
  EXPECT_FALSE(dir.create("kept", "y").ok());
  EXPECT_FALSE(dir.adopt("../escape", file).ok());
  EXPECT_FALSE(dir.let_go("on-disk", [](std::uint64_t, std::uint64_t, std::string&) { return true; }));
  ASSERT_TRUE(dir.remove("kept").ok());
  EXPECT_TRUE(dir.adopted().empty());
  EXPECT_TRUE(dir.create("kept", "y").ok());
}

// For a packer that reads the folder, an adopted file is written there: a mapping's bytes are read
// from its file, so one that no longer holds them fails the adoption and leaves no file.
TEST(StagingDirectory, WithoutKeepingAdoptedFilesTheyAreCopiedToTheFolder) {
  const auto bytes = std::make_shared<const std::string>("VXFS copied");
  for (const bool holds : {true, false}) {
    SCOPED_TRACE(holds);
    TempDir t;
    StagingDirectory dir(t.path(), false);
    const auto adopted =
        dir.adopt("seg-1-000000.vxfs", fulltext::FileBytes{bytes, *bytes, std::make_shared<FakeMapping>(holds)});
    EXPECT_EQ(adopted.ok(), holds);
    EXPECT_TRUE(dir.adopted().empty());
    auto on_disk = os::read_file(t / "seg-1-000000.vxfs", 1 << 20);
    EXPECT_EQ(on_disk.ok(), holds);
    if (holds) {
      EXPECT_EQ(*on_disk, *bytes);
    }
  }
}

}  // namespace
}  // namespace vellix::search
