// Damaged index files: every truncation and sampled byte flips of each file of a small index
// must open and search to a result or to the corrupt-index error, never crash or hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fulltext/fixture.hpp"
#include "fulltext/index.hpp"

namespace vellix::fulltext {
namespace {

using testing::make_doc;

Schema small_schema() {
  Schema s;
  s.add_text_field("kind", Indexing::Raw, true)
      .add_text_field("body", Indexing::Default, true)
      .add_u64_field("line", true);
  return s.build().value();
}

std::map<std::string, std::string> small_index_files() {
  const Schema schema = small_schema();
  std::vector<Document> docs;
  for (int i = 0; i < 400; ++i) {
    // "common" is in every document, so its postings span several blocks with a skip table.
    std::string body = "common w" + std::to_string(i % 7) + " w" + std::to_string(i % 13) + " tail";
    docs.push_back(
        make_doc(schema, {{"kind", i % 2 ? "Function" : "Struct"}, {"body", body}, {"line", std::uint64_t(i)}}));
  }
  RamDirectory dir;
  testing::write_index(dir, schema, docs, {.threads = 2, .memory_budget = 40'000});
  std::map<std::string, std::string> files;
  const auto names = dir.list().value();
  for (const std::string& name : names) files[name] = std::string(dir.read(name).value().bytes);
  return files;
}

// Opens the files and runs a fixed set of queries and stored reads; returns whether every
// failure was the corrupt-index error (or a missing field after a damaged schema).
void exercise(const std::map<std::string, std::string>& files, const std::string& label) {
  RamDirectory dir;
  for (const auto& [name, bytes] : files) ASSERT_TRUE(dir.create(name, bytes).ok());
  auto index = Index::open(dir);
  if (!index.ok()) {
    EXPECT_EQ(index.error().kind, Error::Kind::Corrupt) << label << ": " << index.error().message;
    return;
  }
  std::vector<Query> queries = {Query::all()};
  for (const char* text : {"common", "\"common w1\"", "+w3 -w4", "kind:Function w2", "tail w5 w12"}) {
    std::vector<Field> defaults;
    if (auto f = index->field("body")) defaults.push_back(*f);
    QueryParser parser(index->schema(), defaults);
    if (auto q = parser.parse(text)) queries.push_back(std::move(q).value());
  }
  for (const Query& q : queries) {
    auto hits = index->search(q, 50);
    if (!hits.ok()) {
      EXPECT_EQ(hits.error().kind, Error::Kind::Corrupt) << label << ": " << hits.error().message;
      continue;
    }
    for (std::size_t i = 0; i < hits->size() && i < 5; ++i) {
      auto d = index->doc((*hits)[i].address);
      if (!d.ok()) {
        EXPECT_EQ(d.error().kind, Error::Kind::Corrupt) << label << ": " << d.error().message;
      }
    }
  }
}

TEST(Corruption, EveryTruncationOfEveryFile) {
  const auto files = small_index_files();
  ASSERT_GE(files.size(), 3u);
  exercise(files, "intact");
  for (const auto& [name, bytes] : files) {
    for (std::size_t len = 0; len < bytes.size(); ++len) {
      auto damaged = files;
      damaged[name] = bytes.substr(0, len);
      exercise(damaged, name + " cut at " + std::to_string(len));
    }
  }
}

// A byte range of an index file and how densely it is flipped.
enum class Sampling {
  Every,     // structure: counts, offsets, term entries, posting blocks and skip tables
  Integers,  // a segment header: u32 values, then u64 values (see header_byte)
  Frames,    // compressed stored documents: a flip may decode to other document bytes
  Bulk,      // many values of one kind read by the same code: ordinals, norms, positions
};
struct Region {
  std::string what;
  std::size_t begin = 0, end = 0;
  Sampling sampling = Sampling::Every;
};

// The regions of a segment file as its header lays them out (see fulltext/segment.hpp): the header
// with its field table, then every non-empty section in file order; bytes that no section claims
// are a region of their own.
std::vector<Region> segment_regions(const std::string& bytes) {
  constexpr std::size_t kFixedHeader = 64, kFieldHeader = 96;
  const auto u64_at = [&](std::size_t at) {
    std::uint64_t v = 0;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
  };
  std::uint32_t fields = 0;
  std::memcpy(&fields, bytes.data() + 12, 4);
  const std::size_t header = kFixedHeader + kFieldHeader * fields;
  std::vector<Region> sections;
  const auto add = [&](std::string what, std::size_t slot, Sampling sampling) {
    const std::uint64_t offset = u64_at(slot), length = u64_at(slot + 8);
    if (length > 0) sections.push_back({std::move(what), offset, offset + length, sampling});
  };
  add("ordinals", 16, Sampling::Bulk);
  add("store_index", 32, Sampling::Every);
  add("store_data", 48, Sampling::Frames);
  for (std::size_t f = 0; f < fields; ++f) {
    const std::size_t slot = kFixedHeader + kFieldHeader * f + 16;
    const std::string field = "field " + std::to_string(f) + " ";
    add(field + "dict_index", slot, Sampling::Every);
    add(field + "dict_blocks", slot + 16, Sampling::Every);
    add(field + "postings", slot + 32, Sampling::Every);
    add(field + "positions", slot + 48, Sampling::Bulk);
    add(field + "norms", slot + 64, Sampling::Bulk);
  }
  std::sort(sections.begin(), sections.end(), [](const Region& a, const Region& b) { return a.begin < b.begin; });
  std::vector<Region> regions{{"header", 0, header, Sampling::Integers}};
  for (const Region& r : sections) {
    if (r.begin > regions.back().end) regions.push_back({"unclaimed", regions.back().end, r.begin});
    regions.push_back(r);
  }
  if (regions.back().end < bytes.size()) regions.push_back({"unclaimed", regions.back().end, bytes.size()});
  return regions;
}

// Whether a byte of a segment header is flipped: all of the magic, version and counts (16 bytes),
// then of each u64 its bytes 0 to 3 and 7. For a file of a few KiB bytes 0 to 2 move a value
// inside or just past the file, byte 3 far past it within 32 bits, byte 7 past 32 bits and near
// the overflow of an offset plus a length; bytes 4 to 6 give nothing bytes 3 and 7 do not.
bool header_byte(std::size_t pos) { return pos < 16 || (pos - 16) % 8 <= 3 || (pos - 16) % 8 == 7; }

// The bytes flipped in a region. In bulk data its first 16 and last 8 bytes and every 7th between
// them (7 is prime to the 8-byte ordinals, so each byte of a value is reached in some entry); in
// stored frames every other byte, enough to reach each check of a stored block once it inflates
// to damaged bytes.
std::vector<std::size_t> flip_positions(const Region& r) {
  std::vector<std::size_t> out;
  for (std::size_t pos = r.begin; pos < r.end; ++pos) {
    const std::size_t from_start = pos - r.begin, to_end = r.end - pos;
    const bool take = r.sampling == Sampling::Every || (r.sampling == Sampling::Integers && header_byte(pos)) ||
                      (r.sampling == Sampling::Frames && (from_start < 16 || to_end <= 8 || from_start % 2 == 0)) ||
                      (r.sampling == Sampling::Bulk && (from_start < 16 || to_end <= 8 || from_start % 7 == 0));
    if (take) out.push_back(pos);
  }
  return out;
}

// Flips of the low, the high and all bits at chosen bytes of every region: the metadata file whole;
// in each segment of the first writer the header's values, all of its structure, every other byte
// of its stored frames and a sample of its bulk data. The second writer's segments have the same
// sections in the same shapes but other documents (the other kind, so another term in the raw
// field): their headers and term dictionaries are flipped too.
TEST(Corruption, FlippedBytes) {
  const auto files = small_index_files();
  ASSERT_TRUE(std::any_of(files.begin(), files.end(), [](const auto& f) { return f.first.starts_with("seg-0-"); }));
  ASSERT_TRUE(std::any_of(files.begin(), files.end(), [](const auto& f) { return f.first.starts_with("seg-1-"); }));
  for (const auto& [name, bytes] : files) {
    std::vector<Region> regions{{"whole", 0, bytes.size()}};
    if (name.rfind("seg-", 0) == 0) {
      regions = segment_regions(bytes);
      ASSERT_EQ(regions.back().end, bytes.size()) << name;
      if (name.rfind("seg-0-", 0) != 0) {
        std::erase_if(regions, [](const Region& r) {
          return r.what != "header" && !r.what.ends_with("dict_index") && !r.what.ends_with("dict_blocks");
        });
      }
    }
    for (const Region& region : regions) {
      const std::vector<std::size_t> positions = flip_positions(region);
      EXPECT_FALSE(positions.empty()) << name << " " << region.what;
      for (const std::size_t pos : positions) {
        for (unsigned char mask : {0x01, 0x80, 0xFF}) {
          auto damaged = files;
          damaged[name][pos] = static_cast<char>(damaged[name][pos] ^ mask);
          exercise(damaged, name + " " + region.what + " flipped at " + std::to_string(pos));
        }
      }
    }
  }
}

TEST(Corruption, AMissingSegmentIsReported) {
  auto files = small_index_files();
  for (auto it = files.begin(); it != files.end(); ++it) {
    if (it->first.rfind("seg-", 0) == 0) {
      files.erase(it);
      break;
    }
  }
  RamDirectory dir;
  for (const auto& [name, bytes] : files) ASSERT_TRUE(dir.create(name, bytes).ok());
  auto index = Index::open(dir);
  ASSERT_FALSE(index.ok());
  EXPECT_EQ(index.error().kind, Error::Kind::Corrupt);
  EXPECT_NE(index.error().message.find("is missing"), std::string::npos) << index.error().message;
}

}  // namespace
}  // namespace vellix::fulltext
