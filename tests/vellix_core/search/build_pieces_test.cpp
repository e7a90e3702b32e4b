#include "vellix_core/search/build_pieces.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/os/fs.hpp"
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

// Every piece compressed ahead decodes to exactly the bytes of its stretch of the file's entry,
// head included, for files of one piece, of a piece exactly, a byte more, and several pieces of
// text and noise. A piece of another file length, another stretch or an unknown file is not
// given; nor is one whose stored file is gone, or of a staged file that was never there.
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
