// Search artifact and queries. The first input byte picks what the rest is:
//   even: the payload of a search artifact (the packed index files), opened as the search
//         commands open it; an index that opens is searched (match-all and a few parsed
//         queries) and every hit's stored document is read back;
//   odd:  a query text, parsed against the fields of a small index built once at start-up
//         and, when it parses, run against that index.
// Damage must come back as an error value; an opened index must answer every search and
// every stored read of a hit it returned.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fulltext/directory.hpp"
#include "fulltext/index.hpp"
#include "fulltext/query.hpp"
#include "fulltext/writer.hpp"
#include "fuzz_check.hpp"
#include "vellix_core/search/artifact.hpp"

using namespace vellix;

namespace {

constexpr std::uint64_t kHits = 16;
constexpr const char* kQueries[] = {"a", "\"a b\"", "+a -b", "name:a", "kind:Test a", "zz*"};

std::vector<fulltext::Field> indexed_fields(const fulltext::Schema& schema) {
  std::vector<fulltext::Field> out;
  for (std::uint32_t i = 0; i < schema.size(); ++i)
    if (schema.entry(fulltext::Field{i}).indexed()) out.push_back(fulltext::Field{i});
  return out;
}

void read_hits(const fulltext::Index& index, const std::vector<fulltext::Hit>& hits) {
  fuzz::check(hits.size() <= kHits, "more hits than asked for");
  for (const fulltext::Hit& hit : hits) {
    auto doc = index.doc(hit.address);
    if (!doc.ok()) continue;  // a damaged stored block is an error value, not a crash
    for (std::uint32_t f = 0; f < index.schema().size(); ++f) {
      (void)doc->first_text(fulltext::Field{f});
      (void)doc->first_u64(fulltext::Field{f});
    }
  }
}

void run_query(const fulltext::Index& index, const fulltext::Query& query) {
  auto hits = index.search(query, kHits);
  if (hits.ok()) read_hits(index, *hits);
}

void exercise(const fulltext::Index& index) {
  run_query(index, fulltext::Query::all());
  std::vector<fulltext::Field> fields = indexed_fields(index.schema());
  if (fields.empty()) return;
  fulltext::QueryParser parser(index.schema(), fields);
  for (const char* text : kQueries) {
    auto query = parser.parse(text);
    if (query.ok()) run_query(index, *query);
  }
}

// A small index in memory: two text fields (tokenized and raw) and a number, a few documents.
struct QueryIndex {
  std::optional<fulltext::Index> index;
  std::unique_ptr<fulltext::QueryParser> parser;

  QueryIndex() {
    fulltext::Schema draft;
    draft.add_text_field("name", fulltext::Indexing::Default, true);
    draft.add_text_field("kind", fulltext::Indexing::Raw, true);
    draft.add_text_field("body", fulltext::Indexing::Default, false);
    draft.add_u64_field("line", true);
    auto schema = draft.build();
    if (!schema.ok()) fuzz::fail("search schema", schema.error().message);
    fulltext::RamDirectory dir;
    auto writer = fulltext::IndexWriter::create(dir, *schema);
    if (!writer.ok()) fuzz::fail("index writer", writer.error().message);
    const char* docs[][3] = {{"parse_query", "Function", "parse a query text into clauses"},
                             {"QueryParser", "Struct", "the query parser and its default fields"},
                             {"search index", "Markdown", "how the search index is built and opened"},
                             {"a b", "Test", "a b c a b"}};
    std::uint64_t line = 1;
    for (const auto& d : docs) {
      fulltext::Document doc;
      doc.add_text(fulltext::Field{0}, d[0]).add_text(fulltext::Field{1}, d[1]).add_text(fulltext::Field{2}, d[2]);
      doc.add_u64(fulltext::Field{3}, line++);
      auto added = writer->add_document(std::move(doc));
      if (!added.ok()) fuzz::fail("add a document", added.error().message);
    }
    if (auto done = writer->commit(); !done.ok()) fuzz::fail("commit", done.error().message);
    auto opened = fulltext::Index::open(dir);
    if (!opened.ok()) fuzz::fail("open the built index", opened.error().message);
    index.emplace(std::move(opened).value());
    parser = std::make_unique<fulltext::QueryParser>(index->schema(), indexed_fields(index->schema()));
    parser->set_boost(fulltext::Field{0}, 2.5f);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest = fuzz::bytes(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    auto index = search::open_search_payload(std::string(rest));
    if (!index.ok()) {
      fuzz::check(!index.error().message().empty(), "an unopened index without a message");
      return 0;
    }
    exercise(*index);
    return 0;
  }
  static QueryIndex qi;
  auto query = qi.parser->parse(rest);
  if (!query.ok()) {
    fuzz::check(!query.error().message.empty(), "a query error without a message");
    return 0;
  }
  (void)query->to_string(qi.index->schema());
  auto hits = qi.index->search(*query, kHits);
  fuzz::check(hits.ok(), "a parsed query fails on a sound index", hits.ok() ? "" : hits.error().message);
  read_hits(*qi.index, *hits);
  for (const fulltext::Hit& hit : *hits) fuzz::check(qi.index->doc(hit.address).ok(), "a hit cannot be read back");
  return 0;
}
