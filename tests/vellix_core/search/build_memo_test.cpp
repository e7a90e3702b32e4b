// search (build): the record and segment digests of the segment memo.
#include "vellix_core/search/build_memo.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vellix::search {
namespace {

// Writes the value as eight bytes, lowest first, whatever the machine's byte order: 258 becomes 02
// 01 and then six zero bytes.
void put_number(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// The length goes first so that neighbouring texts keep their borders: "ab", "c" and "a", "bc"
// join to the same letters but give different streams.
void put_text(std::string& out, const std::string& s) {
  put_number(out, s.size());
  out += s;
}

// The stream a record digest is taken over, written out whole.
std::string record_stream(const SearchRecord& r) {
  std::string out;
  for (const std::string* s :
       {&r.kind, &r.id, &r.name, &r.signature, &r.doc, &r.body, &r.context, &r.metadata, &r.links})
    put_text(out, *s);
  put_number(out, r.metadata_fields.size());
  for (const std::string& m : r.metadata_fields) put_text(out, m);
  put_text(out, r.file_path);
  put_text(out, r.page_node_id);
  // The count marks where the crumbs end and the line numbers begin, since the number of crumbs
  // varies from record to record.
  put_number(out, r.breadcrumb.size());
  for (const std::string& b : r.breadcrumb) put_text(out, b);
  put_number(out, r.line);
  put_number(out, r.end_line);
  return out;
}

SearchRecord filled(std::size_t body, std::size_t doc, std::size_t crumbs) {
  SearchRecord r;
  r.kind = "Function";
  r.id = "crate::m::f";
  r.name = "f";
  r.body = std::string(body, 'b');
  r.doc = std::string(doc, 'd');
  r.metadata_fields[3] = "state";
  r.file_path = "src/m.rs";
  for (std::size_t i = 0; i < crumbs; ++i) r.breadcrumb.push_back("crumb " + std::to_string(i));
  r.line = 7;
  // Eight different bytes, so a digest that dropped the high half or reversed the byte order would
  // not match.
  r.end_line = 0x0102030405060708ull;
  return r;
}

// Small fields are gathered before they are hashed and large ones hashed as they come: the digest
// must be that of the one stream whatever the sizes, or two records could share a digest.
TEST(SearchRecordDigest, IsTheDigestOfTheRecordStreamWhateverTheFieldSizes) {
  struct Case {
    const char* name;
    SearchRecord record;
  };
  // The 400 crumbs matter by their number: with their length prefixes they add 6690 bytes, though
  // none is longer than 9 characters.
  std::vector<Case> cases = {
      {"empty record", SearchRecord{}},
      {"small fields", filled(10, 20, 2)},
      {"a text just below the gathered size", filled(511, 0, 0)},
      {"a text of the gathered size", filled(512, 0, 0)},
      {"large texts between small ones", filled(5000, 700, 3)},
      {"small fields filling the gathering buffer", filled(480, 480, 400)},
      {"one text larger than the buffer", filled(70000, 1, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(record_digest(c.record), hash::sha256(record_stream(c.record))) << c.name;
}

TEST(SearchRecordDigest, TellsApartBytesMovedBetweenFields) {
  SearchRecord a = filled(10, 10, 0);
  SearchRecord b = a;
  // The doc comes just before the body in the stream, so moving one 'b' leaves the joined text
  // unchanged; only the lengths differ, 10 and 10 against 11 and 9.
  b.body.pop_back();
  b.doc.push_back('b');
  EXPECT_NE(record_digest(a), record_digest(b));
  SearchRecord c = a;
  // One empty crumb adds no text; it shows only in the count, 1 instead of 0, and in its own zero
  // length.
  c.breadcrumb = {""};
  EXPECT_NE(record_digest(a), record_digest(c));
}

TEST(SearchSegmentDigest, IsTheDigestOfOrdinalsAndDocumentDigestsInOrder) {
  const hash::Sha256Digest first = hash::sha256("first");
  const hash::Sha256Digest second = hash::sha256("second");
  std::string stream;
  put_number(stream, 3);
  // A digest has a fixed size, so it goes in raw, without a length before it.
  stream.append(reinterpret_cast<const char*>(first.data()), first.size());
  put_number(stream, 0x1122334455667788ull);
  stream.append(reinterpret_cast<const char*>(second.data()), second.size());
  SegmentDigest digest;
  digest.add(3, first);
  digest.add(0x1122334455667788ull, second);
  EXPECT_EQ(digest.finish(), hash::sha256(stream));
}

}  // namespace
}  // namespace vellix::search
