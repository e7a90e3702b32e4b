// Damaged index files: every truncation and sampled byte flips of each file of a small index
// must open and search to a result or to the corrupt-index error, never crash or hang.
#include <gtest/gtest.h>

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

TEST(Corruption, FlippedBytes) {
  const auto files = small_index_files();
  for (const auto& [name, bytes] : files) {
    const std::size_t step = bytes.size() > 4096 ? 5 : 1;
    for (std::size_t pos = 0; pos < bytes.size(); pos += step) {
      for (unsigned char mask : {0x01, 0x80, 0xFF}) {
        auto damaged = files;
        damaged[name][pos] = static_cast<char>(damaged[name][pos] ^ mask);
        exercise(damaged, name + " flipped at " + std::to_string(pos));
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
