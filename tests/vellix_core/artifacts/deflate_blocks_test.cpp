/*
 * Checks walk() against zlib on raw DEFLATE streams. inputs() supplies payloads that lead to
 * different kinds of blocks, each compressor turns them into a stream, and inflated_layout() works
 * out the expected Layout by inflating that stream, so no bit position is written down by hand. A
 * second test hands walk() bytes that are not a complete stream and expects no result.
 */
#include "vellix_core/artifacts/deflate_blocks.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vellix::deflate_blocks {
namespace {

// What inflating block by block says of the stream: the final block's header, the end and the
// output size; none when zlib refuses it.
std::optional<Layout> inflated_layout(const std::string& stream) {
  z_stream zs{};
  // Negative window bits select raw DEFLATE, without zlib header or checksum, over a window of
  // 2^15 = 32768 bytes.
  if (inflateInit2(&zs, -15) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  // Overwritten on every round: only the number of bytes produced is wanted, and inflate keeps its
  // own window for back references.
  std::string sink(64 * 1024, '\0');
  Layout out;
  // The first block of a raw stream starts at bit 0, so this is already right when that block is
  // also the final one.
  std::uint64_t last_boundary = 0;
  std::optional<Layout> result;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(sink.data());
    zs.avail_out = static_cast<uInt>(sink.size());
    // Z_BLOCK returns at the end of a block, but also when the sink is full, so the flags below
    // tell the two apart.
    const int rc = inflate(&zs, Z_BLOCK);
    out.decoded_bytes += sink.size() - zs.avail_out;
    // The low three bits of data_type count the unused bits of the last byte taken: 10 bytes in
    // with 3 bits unused is bit 77.
    const std::uint64_t at_bit = 8 * std::uint64_t{zs.total_in} - static_cast<std::uint64_t>(zs.data_type & 7);
    // A truncated stream ends here too: without input to go on with, inflate returns Z_BUF_ERROR,
    // and the result stays empty.
    if (rc != Z_OK) break;
    // 128 marks a stop right after a block and 64 that this block was the final one, so the
    // boundary before it is where the final header began.
    if ((zs.data_type & 128) != 0) {
      if ((zs.data_type & 64) != 0) {
        out.last_header_bit = last_boundary;
        out.end_bit = at_bit;
        result = out;
        break;
      }
      last_boundary = at_bit;
    }
  }
  inflateEnd(&zs);
  return result;
}

std::string libdeflate_stream(const std::string& in, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::string out(libdeflate_deflate_compress_bound(c, in.size()), '\0');
  // The call returns the bytes written, or 0 when the room is too small, which the bound rules
  // out.
  out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

std::string zlib_stream(const std::string& in, int level, int strategy) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  // With room for the worst case, a single Z_FINISH call completes the stream and returns
  // Z_STREAM_END.
  std::string out(deflateBound(&zs, in.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The order matters: the refusal test takes entry 4, the code-like text. All random data comes
// from one generator in sequence, so an added draw changes the entries built after it.
std::vector<std::pair<std::string, std::string>> inputs() {
  std::mt19937 rng(11);
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("empty", "");
  out.emplace_back("one byte", "x");
  std::string random(300'000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  out.emplace_back("random bytes", random);
  out.emplace_back("one repeated byte", std::string(200'000, 'a'));
  std::string words;
  while (words.size() < 2'000'000) words += "fn parse_config_" + std::to_string(rng() % 3000) + "(input: &str) {}\n";
  out.emplace_back("code-like text", words);
  // Incompressible runs between compressible ones: stored and coded blocks side by side.
  std::string mixed;
  for (int i = 0; i < 20; ++i) mixed += words.substr(i * 9000, 30'000) + random.substr(i * 7000, 12'000);
  out.emplace_back("mixed", mixed);
  // Matches reaching the far end of the window, and the longest ones.
  std::string far = random.substr(0, 32'768) + random.substr(0, 32'768) + std::string(1000, 'z');
  // The second copy can only match at distance 32768, the largest DEFLATE allows; the run of z
  // allows matches of 258 bytes, the longest.
  out.emplace_back("far matches", far);
  // Byte frequencies falling off steeply, so that the rare bytes get the longest codes (past what
  // one table lookup holds), between runs of short codes.
  std::string skewed(400'000, '\0');
  std::geometric_distribution<int> falling(0.35);
  // Value k has probability 0.35 * 0.65^k, so 20 is expected about 25 times in 400,000 bytes. The
  // clamp keeps the value within a byte.
  for (char& c : skewed) c = static_cast<char>(std::min(falling(rng), 255));
  out.emplace_back("skewed bytes", skewed);
  return out;
}

TEST(DeflateBlocks, WalkAgreesWithInflatingForEveryCompressorAndBlockKind) {
  struct Compressor {
    std::string name;
    std::string (*make)(const std::string&);
  };
  const std::vector<Compressor> compressors = {
      {"libdeflate 1", [](const std::string& in) { return libdeflate_stream(in, 1); }},
      {"libdeflate 6", [](const std::string& in) { return libdeflate_stream(in, 6); }},
      {"libdeflate 12", [](const std::string& in) { return libdeflate_stream(in, 12); }},
      {"zlib stored", [](const std::string& in) { return zlib_stream(in, 0, Z_DEFAULT_STRATEGY); }},
      {"zlib fixed codes", [](const std::string& in) { return zlib_stream(in, 6, Z_FIXED); }},
      {"zlib Huffman only", [](const std::string& in) { return zlib_stream(in, 6, Z_HUFFMAN_ONLY); }},
      {"zlib runs", [](const std::string& in) { return zlib_stream(in, 6, Z_RLE); }},
      {"zlib 9", [](const std::string& in) { return zlib_stream(in, 9, Z_DEFAULT_STRATEGY); }},
  };
  for (const auto& [what, input] : inputs()) {
    for (const Compressor& c : compressors) {
      const std::string stream = c.make(input);
      const std::optional<Layout> want = inflated_layout(stream);
      ASSERT_TRUE(want.has_value()) << what << " / " << c.name;
      const std::optional<Layout> got = walk(stream);
      ASSERT_TRUE(got.has_value()) << what << " / " << c.name;
      // Compared with the input itself and not with zlib's count, so the size is checked
      // independently of inflated_layout().
      EXPECT_EQ(got->decoded_bytes, input.size()) << what << " / " << c.name;
      EXPECT_EQ(got->last_header_bit, want->last_header_bit) << what << " / " << c.name;
      EXPECT_EQ(got->end_bit, want->end_bit) << what << " / " << c.name;
      // The walk ends where the stream does, whatever follows it.
      const std::optional<Layout> followed = walk(stream + std::string("\x12\x34\x56", 3));
      ASSERT_TRUE(followed.has_value()) << what << " / " << c.name;
      EXPECT_EQ(followed->end_bit, want->end_bit) << what << " / " << c.name;
    }
  }
}

TEST(DeflateBlocks, BytesThatAreNoCompleteStreamAreRefused) {
  const std::string text = inputs()[4].second.substr(0, 200'000);
  const std::string stream = libdeflate_stream(text, 6);
  struct Case {
    std::string name;
    std::string bytes;
  };
  // 0x07 sets the final bit and type 3. In the stored cases the length 5 must be followed by its
  // complement 0xfffa: the first has 0, the second has it but only two bytes of data. Explicit
  // lengths keep the zero bytes in the strings.
  std::vector<Case> cases = {
      {"nothing", ""},
      {"cut in half", stream.substr(0, stream.size() / 2)},
      {"last byte missing", stream.substr(0, stream.size() - 1)},
      {"reserved block type", std::string("\x07", 1)},
      {"stored length that does not check", std::string("\x01\x05\x00\x00\x00", 5)},
      {"stored block longer than the bytes", std::string("\x01\x05\x00\xfa\xff"
                                                         "ab",
                                                         7)},
      // A fixed-code block opening with a match of distance 1.
      {"distance before the output", std::string("\x03\x02\x00", 3)},
  };
  for (const Case& c : cases) EXPECT_FALSE(walk(c.bytes).has_value()) << c.name;
  // A stream cut anywhere never walks as complete.
  for (std::size_t cut = 0; cut < stream.size(); cut += 997)
    EXPECT_FALSE(walk(stream.substr(0, cut)).has_value()) << cut;
}

}  // namespace
}  // namespace vellix::deflate_blocks
