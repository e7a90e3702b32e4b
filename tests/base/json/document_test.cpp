// json::Document against cbor::decode: the same acceptance and error texts, the same tree
// through every read path (accessors, iteration, find, to_value), the same writer bytes.
#include "base/json/document.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "base/cbor.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"

namespace vellix::json {
namespace {

// Takes two digits at a time, so "19ff" becomes the bytes 0x19 and 0xff, and an odd last digit is
// dropped. Writing the bound as i + 1 < size keeps the unsigned arithmetic from wrapping on an
// empty string, which is itself one of the inputs.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Opened in binary so that no newline is translated. A path that cannot be opened gives an empty
// string and no error here, so callers have to check what they make of the text.
std::string slurp_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool same_number(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

Value to_value_of(DocRef r) { return r.to_value(); }

// Walks both trees through the document's read API and reports the first difference.
void expect_same_tree(DocRef d, const Value& v, const std::string& where) {
  // The types must agree before the switch, because each case calls the accessor for v's type on
  // both sides. A failed ASSERT returns from this call only: in a nested call the caller's loop
  // goes on with the next element.
  ASSERT_EQ(d.type(), v.type()) << where;
  EXPECT_FALSE(d.is_f32()) << where;
  switch (v.type()) {
    case Type::Null: break;
    case Type::Bool: EXPECT_EQ(d.as_bool(), v.as_bool()) << where; break;
    case Type::U64: EXPECT_EQ(d.as_u64(), v.as_u64()) << where; break;
    case Type::I64: EXPECT_EQ(d.as_i64(), v.as_i64()) << where; break;
    case Type::F64: EXPECT_TRUE(same_number(d.as_f64(), v.as_f64())) << where; break;
    case Type::String: EXPECT_EQ(d.as_string(), v.as_string()) << where; break;
    case Type::Array: {
      // size() and the iteration are checked apart: the sizes must match first, then the loop must
      // yield exactly that many elements, neither more (the ASSERT_LT, which also keeps the index
      // in range) nor fewer (the check after the loop).
      ASSERT_EQ(d.size(), v.as_array().size()) << where;
      size_t i = 0;
      for (DocRef e : d.as_array()) {
        ASSERT_LT(i, v.as_array().size()) << where;
        expect_same_tree(e, v.as_array()[i], where + "[" + std::to_string(i) + "]");
        ++i;
      }
      EXPECT_EQ(i, v.as_array().size()) << where;
      break;
    }
    case Type::Object: {
      const Object& o = v.as_object();
      ASSERT_EQ(d.size(), o.size()) << where;
      size_t i = 0;
      for (const DocMember& m : d.as_object()) {
        ASSERT_LT(i, o.size()) << where;
        // Members are compared position by position, so both trees must keep the same member order
        // and not just the same set of keys.
        EXPECT_EQ(m.key, o.at_index(i).key) << where;
        expect_same_tree(m.value, o.at_index(i).value, where + "." + std::string(m.key));
        // Lookup by key is a read path apart from iteration, so each key that iteration yields is
        // looked up again and compared with what the value tree finds for it.
        auto found = d.find(m.key);
        ASSERT_TRUE(found.has_value()) << where << " find " << m.key;
        EXPECT_EQ(to_compact(to_value_of(*found)), to_compact(*v.find(m.key))) << where << " find " << m.key;
        ++i;
      }
      EXPECT_EQ(i, o.size()) << where;
      EXPECT_FALSE(d.find("\x01no such key").has_value()) << where;
      break;
    }
  }
}

// Both decoders on the same bytes: the same verdict, and on success the same tree and writers.
void expect_decoders_agree(const std::string& bytes, const std::string& label) {
  // The label is added to each failure reported below, including those from deep inside the
  // recursive walk, which know only their path from "$".
  SCOPED_TRACE(label);
  auto v = cbor::decode(bytes);
  auto d = Document::from_cbor(bytes);
  // The message is built only when the verdicts differ, so exactly one side holds an error, and
  // the condition picks that side.
  ASSERT_EQ(v.ok(), d.ok()) << (v.ok() ? d.error().message : v.error().message);
  if (!v.ok()) {
    EXPECT_EQ(d.error(), v.error());
    return;
  }
  // From here both decoders have accepted. The walk covers the accessors, then the tree is
  // compared as a rebuilt Value and as written straight from the Document, since these are
  // separate routes to the same output.
  expect_same_tree(d->root(), *v, "$");
  Value back = d->to_value();
  EXPECT_EQ(cbor::encode(back), cbor::encode(*v));
  EXPECT_EQ(to_compact(back), to_compact(*v));
  EXPECT_EQ(cbor::encode(*d), cbor::encode(*v));
  EXPECT_EQ(to_compact(*d), to_compact(*v));
  EXPECT_EQ(to_pretty(*d), to_pretty(*v));
  // Compared with the input and not with an encoding: the document must give back the payload as
  // it came, repeated keys included.
  EXPECT_EQ(d->bytes(), bytes);
}

// Uses EXPECT because ASSERT needs a function returning void. Text that does not parse is reported
// and a default Value returned, so the calling test carries on.
Value tree_of(std::string_view json) {
  auto v = parse(json);
  EXPECT_TRUE(v.ok()) << json;
  return v.ok() ? std::move(v).value() : Value();
}

// A map of `n` members k0..k{n-1} with the given extra raw members appended, as CBOR bytes.
std::string map_bytes(const std::vector<std::pair<std::string, std::string>>& members) {
  // Builds the bytes by hand, from a vector and not a map, so that repeated keys and their order
  // reach the decoder. Major type 5 opens a map and 3 a text string. The head counts pairs, not
  // distinct keys, and each value must be exactly one encoded item, or the count no longer fits
  // what follows.
  std::string out;
  cbor::append_head(out, 5, members.size());
  for (const auto& [key, value_bytes] : members) {
    cbor::append_head(out, 3, key.size());
    out += key;
    out += value_bytes;
  }
  return out;
}

std::string cbor_of(const Value& v) { return cbor::encode(v); }

TEST(Document, AppendixVectorsReadAsDecodeReadsThem) {
  auto path = std::filesystem::path(VELLIX_SHARED_DIR) / "conformance/cbor-test-vectors/appendix_a.json";
  auto vectors = parse(slurp_file(path));
  ASSERT_TRUE(vectors.ok()) << path;
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(vectors->as_array().empty());
  // Only the "hex" field is read: the test is that both decoders agree on each vector, whether
  // they accept or refuse it.
  for (const Value& vec : vectors->as_array()) {
    const std::string& hex = vec.find("hex")->as_string();
    expect_decoders_agree(from_hex(hex), hex);
  }
}

TEST(Document, RefusesWhatDecodeRefusesWithTheSameText) {
  // Inputs that fail at each check of the decoder, also inside containers and in map keys.
  const char* cases[] = {
      "",
      "19ff",
      "c074",
      "4401020304",
      "9fff",
      "83019f0203ff820405",
      "f7",
      "f818",
      "f8",
      "ff",
      "1c",
      "fc",
      "df",
      "1f",
      "a10102",
      "a1c074",
      "a17f",
      "a1ff",
      "a16161",
      "a16161ff",
      "3bffffffffffffffff",
      "3b8000000000000000",
      "3b7fffffffffffffff",
      "6261",
      "7bffffffffffffffff61",
      "9bffffffffffffffff00",
      "bb00000000ffffffff0000",
      "a3616100616200",
      "62c328",
      "63eda080",
      "64f4908080",
      "a162c32801",
      "0000",
      "8100ff",
      "a0a0",
      "8201",
      "a1616101616202",
      "9800",
      "b800",
      "9a00000001f6",
      "fa7fc00000",
      "fb0000000000000001",
      "f90001",
  };
  // The hex text doubles as the label, so a failure names the payload that caused it.
  for (const char* hex : cases) expect_decoders_agree(from_hex(hex), hex);
}

TEST(Document, ReadsNestedTreesLikeTheValueTree) {
  // The integers sit on both sides of the CBOR head widths: 23 fits in the first byte, 24 to 255
  // take one more, 256 to 65535 two, 65536 four and 4294967296 eight. The smallest signed and the
  // largest unsigned 64-bit numbers are here too.
  const char* texts[] = {
      R"({"z": [1, -2, 3.25, "s", null, true], "a": {"y": {}, "b": []}, "m": 1e300, "k": -9223372036854775808})",
      R"([[[], {}], [[[1]]], {"a": {"b": {"c": [0.5, 100000.0, 1.1]}}}, 18446744073709551615])",
      R"({"s": "tab\t quote\" \u0001 é /", "n": [0, 23, 24, 255, 256, 65535, 65536, 4294967296], "e": ""})",
      R"([{"id": "a", "tags": ["x", -1]}, {"id": "b", "tags": []}, {}, [], "", 0])",
  };
  for (const char* t : texts) expect_decoders_agree(cbor_of(tree_of(t)), t);
}

TEST(Document, RepeatedKeysKeepTheFirstPositionAndTheLastValue) {
  // Keys arrive as a, b, a, c, b. The result must be a, b, c, with a holding [2,{}] and b holding
  // "last".
  std::vector<std::pair<std::string, std::string>> small = {{"a", cbor_of(Value(1))},
                                                            {"b", cbor_of(tree_of(R"({"x": [1]})"))},
                                                            {"a", cbor_of(tree_of("[2, {}]"))},
                                                            {"c", cbor_of(Value(3))},
                                                            {"b", cbor_of(Value("last"))}};
  std::vector<std::pair<std::string, std::string>> large;
  // i % 25 over 40 rounds gives k0 to k14 twice and k15 to k24 once. With the empty key that makes
  // 41 members but 26 distinct keys.
  for (int i = 0; i < 40; ++i)
    large.emplace_back("k" + std::to_string(i % 25), cbor_of(tree_of("[" + std::to_string(i) + "]")));
  large.emplace_back("", cbor_of(Value("empty key")));
  // the smallest key repeats, so the first group of the sorted keys is a repeat
  std::vector<std::pair<std::string, std::string>> first_repeats;
  // i = 3 and i = 13 both give "a", which sorts before every "b" key.
  for (int i = 0; i < 20; ++i)
    first_repeats.emplace_back(i % 10 == 3 ? "a" : "b" + std::to_string(i), cbor_of(Value(i)));
  std::vector<std::pair<std::string, std::string>> distinct;
  // 7919 shares no factor with 1000, so 300 rounds give 300 different keys, in scattered order: 0,
  // 919, 838 and so on.
  for (int i = 0; i < 300; ++i) distinct.emplace_back("key/" + std::to_string(i * 7919 % 1000), cbor_of(Value(i)));
  struct Case {
    const char* label;
    std::string bytes;
  };
  const Case cases[] = {
      {"small map", map_bytes(small)},
      {"large map with repeats", map_bytes(large)},
      {"large map of distinct keys", map_bytes(distinct)},
      {"large map whose smallest key repeats", map_bytes(first_repeats)},
      {"repeats in nested maps",
       "\x82" + map_bytes(small) + map_bytes({{"q", map_bytes(large)}, {"q", map_bytes(small)}})},
  };
  // The nested case also repeats "q" with a map that has repeats of its own, so a value that is
  // later replaced must still be read correctly.
  for (const Case& c : cases) expect_decoders_agree(c.bytes, c.label);

  // Fixed expectations, which do not depend on cbor::decode, so a mistake shared by both decoders
  // would show here.
  auto doc = Document::from_cbor(map_bytes(small));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(to_compact(*doc), R"({"a":[2,{}],"b":"last","c":3})");
  auto big = Document::from_cbor(map_bytes(large));
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->root().size(), 26u);
  // k3 is written at i = 3 and again at i = 28, so the later value wins; k24 is written only at i
  // = 24.
  EXPECT_EQ(to_compact(big->root().find("k3")->to_value()), "[28]");
  EXPECT_EQ(to_compact(big->root().find("k24")->to_value()), "[24]");
  EXPECT_EQ(big->root().find("")->as_string(), "empty key");
  EXPECT_FALSE(big->root().find("k25").has_value());
  // "k" is the start of nearly every key, but lookup must match whole keys.
  EXPECT_FALSE(big->root().find("k").has_value());
}

TEST(Document, NestingLimitIs256) {
  struct Case {
    std::string bytes;
    const char* label;
  };
  const Case cases[] = {
      {std::string(256, '\x81') + std::string(1, '\0'), "256 arrays"},
      {std::string(257, '\x81') + std::string(1, '\0'), "257 arrays"},
      {[] {
         std::string s;
         // Each level is three bytes: a map of one pair, then the one-letter key x. The next
         // level, or the final zero, is its value.
         for (int i = 0; i < 257; ++i) s += "\xa1\x61x";
         return s + std::string(1, '\0');
       }(),
       "257 maps"},
  };
  for (const Case& c : cases) expect_decoders_agree(c.bytes, c.label);
  auto deep = Document::from_cbor(std::string(257, '\x81') + std::string(1, '\0'));
  ASSERT_FALSE(deep.ok());
  // The first 256 heads fill bytes 0 to 255, so the head that goes one level too deep is at byte
  // 256.
  EXPECT_EQ(deep.error().message, "nesting limit exceeded at byte 256");
}

TEST(Document, SizeLimitsRefuseWithAClearError) {
  // Encodes to 12 bytes with four containers: the outer array, [1], the map and the empty array
  // inside it. That empty array starts at byte 6, where a limit of three must refuse. Both limits
  // are inclusive, as the first case shows.
  const std::string bytes = cbor_of(tree_of(R"([[1], {"a": []}, "text"])"));
  const std::string too_long = "payload larger than the document limit of " + std::to_string(bytes.size() - 1) +
                               " bytes at byte " + std::to_string(bytes.size() - 1);
  struct Case {
    uint64_t max_bytes;
    uint64_t max_containers;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {bytes.size(), 4, ""},
      {bytes.size() - 1, 4, too_long},
      {bytes.size(), 3, "more than 3 arrays and maps in the payload at byte 6"},
  };
  for (const Case& c : cases) {
    auto d = Document::from_cbor(bytes, Document::Limits{c.max_bytes, c.max_containers});
    if (c.error.empty()) {
      EXPECT_TRUE(d.ok()) << d.error().message;
    } else {
      ASSERT_FALSE(d.ok());
      EXPECT_EQ(d.error().message, c.error);
    }
  }
}

TEST(Document, MutatedAndTruncatedPayloadsGetTheDecodeVerdict) {
  std::vector<std::pair<std::string, std::string>> large;
  // i % 17 over 20 rounds repeats m0, m1 and m2, so damaged payloads also pass through the
  // handling of repeated keys.
  for (int i = 0; i < 20; ++i) large.emplace_back("m" + std::to_string(i % 17), cbor_of(Value(i)));
  const std::string trees[] = {
      cbor_of(tree_of(R"({"id": "a::b", "n": [1, 70000, -300, 1.1, 0.5, true, null], "o": {"k": "\u00e9x"}})")),
      cbor_of(tree_of(R"([[[]], {"a": {"b": [{}]}}, 4294967296, -4294967297, 3.0e-300, ""])")),
      map_bytes(large),
  };
  // bytes that start each kind of head: widths, breaks, indefinite, tags, simple values
  const uint8_t interesting[] = {0x00, 0x17, 0x18, 0x1b, 0x1c, 0x1f, 0x20, 0x3b, 0x40, 0x5f, 0x60,
                                 0x7b, 0x7f, 0x80, 0x9b, 0x9f, 0xa0, 0xbb, 0xbf, 0xc0, 0xdf, 0xf4,
                                 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xff, 0xc3, 0xed, 0x80 | 0x01};
  // The fixed seed gives the same edits on each run, so a failing round can be repeated from its
  // label.
  std::mt19937 rng(20261217);
  for (const std::string& bytes : trees) {
    // Takes every proper prefix, from the empty payload to one byte short of the whole.
    for (size_t len = 0; len < bytes.size(); ++len) {
      expect_decoders_agree(bytes.substr(0, len), "truncated to " + std::to_string(len));
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
      for (uint8_t b : interesting) {
        std::string m = bytes;
        m[at] = static_cast<char>(b);
        expect_decoders_agree(m, "byte " + std::to_string(at) + " set to " + std::to_string(b));
      }
    }
    for (int round = 0; round < 400; ++round) {
      std::string m = bytes;
      int edits = 1 + static_cast<int>(rng() % 3);
      // The edits come before the cut: a cut may leave m empty, and the modulus by m.size() needs
      // at least one byte. The + 1 in the cut lets the full length be chosen too.
      for (int e = 0; e < edits; ++e) m[rng() % m.size()] = static_cast<char>(rng() & 0xFF);
      if (rng() % 4 == 0) m.resize(rng() % (m.size() + 1));
      expect_decoders_agree(m, "round " + std::to_string(round));
    }
  }
}

TEST(Document, CopiesShareOneImmutableTreeAcrossThreads) {
  std::vector<std::pair<std::string, std::string>> members;
  for (int i = 0; i < 64; ++i) members.emplace_back("k" + std::to_string(i), cbor_of(Value(i)));
  auto built = Document::from_cbor(map_bytes(members));
  ASSERT_TRUE(built.ok());
  const std::string expected = to_compact(*built);
  Document copy = *built;
  built = Document::from_cbor("\x00");  // the copy outlives the original
  std::vector<std::thread> readers;
  // One int for each thread. A std::vector<bool> packs its elements into shared words, so writes
  // from different threads would race.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. The rest is shared
    // by reference and outlives them, as they are joined below.
    readers.emplace_back([&, t] {
      bool good = to_compact(copy) == expected;
      // Once good is false the && skips further lookups, so no result is dereferenced after a
      // mismatch.
      for (int i = 0; i < 64; ++i) good = good && copy.root().find("k" + std::to_string(i))->as_u64() == uint64_t(i);
      ok[t] = good;
    });
  }
  // All threads must be joined before ok is read; the joins make their writes visible here.
  for (auto& r : readers) r.join();
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(ok[t]) << t;
}

}  // namespace
}  // namespace vellix::json

namespace vellix::json {
namespace {

// The pieces of the chunked writer join to the pretty text, at any piece size; one level down
// every inner line carries two more spaces.
TEST(Document, ChunkedPrettyTextJoinsToThePrettyText) {
  const auto parsed = parse(R"({"a": [1, {"b": "x\ny", "c": []}, {}], "d": {"e": [true, null, 1.5]}, "f": "g"})");
  ASSERT_TRUE(parsed.ok());
  const auto doc = Document::from_cbor(cbor::encode(parsed.value()));
  ASSERT_TRUE(doc.ok());
  const std::string pretty = to_pretty(parsed.value());
  std::string nested;
  // Builds the expected text for depth 1: two spaces after each newline, none before the first
  // line, which the caller would already have placed. The newline inside "x\ny" is escaped in the
  // output, so it adds no line.
  for (const char c : pretty) {
    nested += c;
    if (c == '\n') nested += "  ";
  }
  // One byte, a size that cuts across tokens, and one larger than the whole text.
  for (const size_t chunk : {size_t{1}, size_t{7}, size_t{1} << 16}) {
    for (const size_t depth : {size_t{0}, size_t{1}}) {
      std::string joined;
      size_t pieces = 0;
      write_pretty_chunked(
          doc->root(), depth,
          [&](std::string_view piece) {
            // The piece is copied at once, so the test does not rely on the view after the
            // callback returns.
            joined += piece;
            ++pieces;
          },
          chunk);
      EXPECT_EQ(joined, depth == 0 ? pretty : nested) << chunk;
      // Joining alone would also pass if the text came in one piece; the count shows that a small
      // chunk size really splits it.
      if (chunk == 1) {
        EXPECT_GT(pieces, 10u);
      }
    }
  }
}

}  // namespace
}  // namespace vellix::json
