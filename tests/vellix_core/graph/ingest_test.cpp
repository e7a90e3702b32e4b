// The five result readers: what each format turns into (target and detail per record, in input
// order), the edge cases of each format, the fixed fields of the records, read errors, and the
// JSON form.
#include "vellix_core/graph/ingest.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/json/write.hpp"
#include "base/regex.hpp"
#include "support/temp_dir.hpp"

namespace ingest_test {

namespace in = vellix::platform::ingest;
using vellix::testing::TempDir;

using Reader = vellix::Result<in::Records, in::IngestError> (*)(const std::string&);
using Pairs = std::vector<std::pair<std::string, std::string>>;  // target, detail

struct Case {
  std::string name;
  Reader read;
  std::string content;
  Pairs expected;
};

Pairs targets_and_details(const in::Records& records) {
  Pairs out;
  for (const in::EvidenceRecord& r : records) out.emplace_back(r.target, r.detail);
  return out;
}

// Writes the content to a file, since the readers take a path. A failed read is reported as a test
// failure and yields an empty list, so even a case that expects no records fails. The flag is set
// from the first record only and stays as the caller left it when there are none.
in::Records read_text(Reader read, const std::string& content, bool* fallback = nullptr) {
  TempDir dir;
  dir.write("input", content);
  auto records = read(dir / "input");
  EXPECT_TRUE(records.ok()) << (records.ok() ? "" : records.error().text());
  if (!records.ok()) return {};
  if (fallback != nullptr && !records->empty()) *fallback = records->front().fallback;
  return std::move(records).value();
}

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(targets_and_details(read_text(c.read, c.content)), c.expected) << c.name;
}

// The UTF-8 byte order mark. The line-based readers keep it as part of the first line, which is
// then not recognised; later lines are read as usual.
const std::string kBom = "\xEF\xBB\xBF";

// An empty file is a successful read without records in the XML formats too, although an empty
// document is not well-formed XML.
TEST(Ingest, EmptyInputGivesNoRecordsForEveryFormat) {
  for (Reader read :
       {in::parse_cargo_json, in::parse_cargo_test_json, in::parse_junit_xml, in::parse_lcov, in::parse_cobertura})
    EXPECT_TRUE(read_text(read, "").empty());
}

// Details have the form hits/entries (percent): counts 1, 0 and 5 give two hits out of three,
// 66.7%. A record comes out at end_of_record, and only if an SF line has opened a file, so a
// second end_of_record adds nothing and an unfinished record is lost. A record without entries
// gets 0.0% instead of dividing by zero.
TEST(Ingest, Lcov) {
  const Reader r = in::parse_lcov;
  // In the bad-entries row only DA:6,+2 counts, hence 1/1: an unreadable entry leaves the total as
  // well as the hits, and a trailing checksum makes an entry unreadable. In the overflow row
  // 18446744073709551615 is the largest unsigned 64-bit value and counts, while one more is
  // dropped. The white space trimmed from lines includes U+00A0 and U+2003.
  run_cases({
      {"one record", r, "SF:src/a.rs\nDA:1,1\nDA:2,0\nDA:3,5\nend_of_record\n", {{"src/a.rs", "2/3 (66.7%)"}}},
      {"a second end_of_record adds nothing",
       r,
       "SF:a\nDA:1,1\nend_of_record\nend_of_record\n",
       {{"a", "1/1 (100.0%)"}}},
      {"two SF lines: the second file, its entries only",
       r,
       "SF:a\nDA:1,1\nDA:2,1\nSF:b\nDA:1,0\nend_of_record\n",
       {{"b", "0/1 (0.0%)"}}},
      {"bad entries are ignored, +2 is a hit",
       r,
       "SF:a\nDA:1,-1\nDA:2,abc\nDA:3,\nDA:4\nDA:5,1,checksum\nDA:6,+2\nDA:7,+\nend_of_record\n",
       {{"a", "1/1 (100.0%)"}}},
      {"64-bit overflow is ignored",
       r,
       "SF:a\nDA:1,18446744073709551616\nDA:2,18446744073709551615\nend_of_record\n",
       {{"a", "1/1 (100.0%)"}}},
      {"an open record at the end emits nothing",
       r,
       "SF:a\nDA:1,1\nend_of_record\nSF:b\nDA:1,1\n",
       {{"a", "1/1 (100.0%)"}}},
      {"LF and LH lines do not count", r, "SF:a\nLF:10\nLH:9\nDA:1,0\nend_of_record\n", {{"a", "0/1 (0.0%)"}}},
      {"a record without entries", r, "SF:a\nend_of_record\n", {{"a", "0/0 (0.0%)"}}},
      {"SF with an empty rest", r, "SF:\nDA:1,3\nend_of_record\n", {{"", "1/1 (100.0%)"}}},
      {"end_of_record without a file", r, "DA:1,1\nend_of_record\nTN:x\n", {}},
      {"CRLF, white space around lines",
       r,
       "  SF:a\r\n\tDA:1,1 \r\n\u00a0end_of_record\u2003\r\n",
       {{"a", "1/1 (100.0%)"}}},
      {"a BOM hides the first line", r, kBom + "SF:a\nDA:1,1\nend_of_record\n", {}},
      {"the last line needs no line feed", r, "SF:a\nDA:1,1\nDA:2,0\nDA:3,0\nend_of_record", {{"a", "1/3 (33.3%)"}}},
      {"invalid UTF-8 is replaced", r, "SF:src/\xff.rs\nend_of_record\n", {{"src/\xef\xbf\xbd.rs", "0/0 (0.0%)"}}},
  });
  // The file is read in pieces; lines longer than a piece, and a last line without a line feed
  // after them, come out whole.
  const std::string long_name(600000, 'a');
  // The long name ends in an invalid byte right before CRLF, so exactly one replacement character
  // must follow the 600000 letters. The long TN line must be skipped whole, and the closing
  // end_of_record without a line feed still has to emit b.
  run_cases({
      {"lines across pieces",
       r,
       "SF:" + long_name + "\xff\r\nDA:1,1\nend_of_record\nTN:" + std::string(300000, 'x') + "\nSF:b\nend_of_record",
       {{long_name + "\xef\xbf\xbd", "1/1 (100.0%)"}, {"b", "0/0 (0.0%)"}}},
  });
}

// Records come from lines whose event is exactly ok, failed or ignored; started and timeout give
// none. A line needs no type member, and a suite summary yields a record too. A missing or
// non-string name does not drop the line: its target becomes (unknown).
TEST(Ingest, CargoTestJson) {
  const Reader r = in::parse_cargo_test_json;
  // In the broken-lines row a complete object followed by other text counts as broken, so of the
  // four lines only z is read.
  run_cases({
      {"outcomes",
       r,
       "{\"type\":\"test\",\"event\":\"started\",\"name\":\"a::t1\"}\n"
       "{\"type\":\"test\",\"name\":\"a::t1\",\"event\":\"ok\"}\n"
       "{\"type\":\"test\",\"name\":\"a::t2\",\"event\":\"failed\",\"stdout\":\"boom\"}\n"
       "{\"type\":\"test\",\"name\":\"a::t3\",\"event\":\"ignored\"}\n",
       {{"a::t1", "ok"}, {"a::t2", "failed"}, {"a::t3", "ignored"}}},
      {"a suite summary has no name",
       r,
       "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 3 }\n",
       {{"(unknown)", "ok"}}},
      {"leading spaces are trimmed", r, "   {\"event\":\"ok\",\"name\":\"x\"}\n", {{"x", "ok"}}},
      {"events are exact", r, "{\"event\":\"OK\",\"name\":\"x\"}\n{\"event\":\"timeout\",\"name\":\"y\"}\n", {}},
      {"non-JSON and broken lines are skipped",
       r,
       "running 2 tests\n{\"event\":\"ok\",\"name\":\"x\"} "
       "trailing\n{\"event\":\"ok\"\n{\"event\":\"ok\",\"name\":\"z\"}\n",
       {{"z", "ok"}}},
      {"a non-string name is unknown", r, "{\"event\":\"failed\",\"name\":7}\n", {{"(unknown)", "failed"}}},
      {"a repeated member counts with its last value",
       r,
       "{\"event\":\"started\",\"name\":\"x\",\"event\":\"ok\"}\n",
       {{"x", "ok"}}},
      {"a BOM hides the first line",
       r,
       kBom + "{\"event\":\"ok\",\"name\":\"x\"}\n{\"event\":\"ok\",\"name\":\"y\"}\n",
       {{"y", "ok"}}},
  });
}

// A record needs a reason equal to compiler-message, a string target.name and a string
// message.message. Without one of them the line is dropped; there is no (unknown) target as for
// test events. The detail is the inner message, not the rendered text.
TEST(Ingest, CargoJson) {
  const Reader r = in::parse_cargo_json;
  run_cases({
      {"a compiler message",
       r,
       "{\"reason\":\"compiler-message\",\"package_id\":\"p\",\"target\":{\"kind\":[\"lib\"],\"name\":\"vellix_core\"},"
       "\"message\":{\"rendered\":\"warning: x\",\"level\":\"warning\",\"message\":\"unused variable: `x`\","
       "\"spans\":[{\"line_start\":3}]}}\n",
       {{"vellix_core", "unused variable: `x`"}}},
      {"an artifact line yields nothing",
       r,
       "{\"reason\":\"compiler-artifact\",\"target\":{\"name\":\"a\"},\"message\":{\"message\":\"m\"}}\n",
       {}},
      {"a target without a name yields nothing",
       r,
       "{\"reason\":\"compiler-message\",\"target\":{\"kind\":[\"lib\"]},\"message\":{\"message\":\"m\"}}\n",
       {}},
      {"members must be strings",
       r,
       "{\"reason\":\"compiler-message\",\"target\":{\"name\":1},\"message\":{\"message\":\"m\"}}\n"
       "{\"reason\":\"compiler-message\",\"target\":{\"name\":\"a\"},\"message\":\"m\"}\n"
       "{\"reason\":[\"compiler-message\"],\"target\":{\"name\":\"a\"},\"message\":{\"message\":\"m\"}}\n",
       {}},
      {"escapes are decoded",
       r,
       "{\"reason\":\"compiler-message\",\"target\":{\"name\":\"a\"},\"message\":{\"message\":\"tab\\there "
       "\\u00e9\"}}\n",
       {{"a", "tab\there \u00e9"}}},
      {"malformed lines are skipped",
       r,
       "   Compiling a v0.1.0\n{\"reason\":\"compiler-message\",\n"
       "{\"reason\":\"compiler-message\",\"target\":{\"name\":\"b\"},\"message\":{\"message\":\"m\"}}\n",
       {{"b", "m"}}},
  });
}

// The target is classname::name. The outcome comes from a child element, failure, error or
// skipped, and is passed when the test case has none of them.
TEST(Ingest, JunitXmlIsParsed) {
  const Reader r = in::parse_junit_xml;
  run_cases({
      {"every outcome",
       r,
       "<?xml version=\"1.0\"?>\n<testsuites><testsuite name=\"s\">\n"
       "<testcase classname=\"pkg.A\" name=\"passes\" time=\"0.1\"/>\n"
       "<testcase classname=\"pkg.A\" name=\"fails\"><failure message=\"x\">trace</failure></testcase>\n"
       "<testcase classname=\"pkg.A\" name=\"errs\"><error/></testcase>\n"
       "<testcase classname=\"pkg.A\" name=\"skips\"><skipped/></testcase>\n"
       "</testsuite></testsuites>\n",
       {{"pkg.A::passes", "passed"},
        {"pkg.A::fails", "failed"},
        {"pkg.A::errs", "error"},
        {"pkg.A::skips", "skipped"}}},
      {"any attribute order and quote style",
       r,
       "<testsuite><testcase name=\"first\" classname=\"pkg.B\"/><testcase classname='pkg.C' "
       "name='quoted'/></testsuite>",
       {{"pkg.B::first", "passed"}, {"pkg.C::quoted", "passed"}}},
      {"references are decoded",
       r,
       "<testsuite><testcase classname=\"a&amp;b\" name=\"x&#x2192;&lt;y\"/></testsuite>",
       {{"a&b::x\u2192<y", "passed"}}},
      {"nested suites, document order",
       r,
       "<testsuites><testsuite><testsuite><testcase classname=\"deep\" name=\"1\"/></testsuite>"
       "<testcase classname=\"outer\" name=\"2\"/></testsuite><testcase classname=\"top\" name=\"3\"/></testsuites>",
       {{"deep::1", "passed"}, {"outer::2", "passed"}, {"top::3", "passed"}}},
      {"a DOCTYPE is not processed",
       r,
       "<!DOCTYPE t [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><testsuite>"
       "<testcase classname=\"c\" name=\"n\"/></testsuite>",
       {{"c::n", "passed"}}},
  });
  // Starts as the opposite of the expected value, because read_text leaves the flag alone when no
  // record comes back; the check cannot then pass by accident.
  bool fallback = true;
  read_text(r, "<testsuite><testcase classname=\"c\" name=\"n\"/></testsuite>", &fallback);
  EXPECT_FALSE(fallback);
}

TEST(Ingest, BrokenXmlFallsBackToTheTextScan) {
  // Not well-formed (the suite is never closed): the scan sees only classname-before-name tags in
  // double quotes and cannot know an outcome.
  const std::string junit =
      "<testsuite>\n<testcase classname=\"pkg.A\"\n  name=\"spans_lines\"><failure/></testcase>\n"
      "<testcase name=\"b\" classname=\"pkg.A\"/>\n<testcase classname='q' name='r'/>\n";
  bool fallback = false;
  // Three test cases go in and one comes out: the first matches although a line break separates
  // its attributes, the second has name first, and the third uses single quotes. The failure child
  // is not used, hence unknown rather than failed.
  EXPECT_EQ(targets_and_details(read_text(in::parse_junit_xml, junit, &fallback)),
            (Pairs{{"pkg.A::spans_lines", "unknown"}}));
  EXPECT_TRUE(fallback);

  // The line rate is an attribute of the tag itself, so the text scan can still report it, 0.5 as
  // 50.0%, unlike a JUnit outcome, which sits in a child element.
  const std::string cobertura = "<coverage><classes><class name=\"A\" filename=\"a.rs\" line-rate=\"0.5\">\n";
  fallback = false;
  EXPECT_EQ(targets_and_details(read_text(in::parse_cobertura, cobertura, &fallback)), (Pairs{{"A@a.rs", "50.0%"}}));
  EXPECT_TRUE(fallback);
}

TEST(Ingest, CoberturaIsParsed) {
  const Reader r = in::parse_cobertura;
  run_cases({
      {"line rates",
       r,
       "<coverage><packages><package name=\"p\"><classes>\n"
       "<class name=\"A\" filename=\"src/a.rs\" line-rate=\"0.8333\"/>\n"
       "<class name=\"B\" filename=\"src/b.rs\" line-rate=\"1\"><lines/></class>\n"
       "<class name=\"C\" filename=\"src/c.rs\" line-rate=\"n/a\"/>\n"
       "<class name=\"D\" filename=\"src/d.rs\" line-rate=\"+0.25\"/>\n"
       "<class name=\"E\" filename=\"src/e.rs\" line-rate=\"inf\"/>\n"
       "</classes></package></packages></coverage>\n",
       {{"A@src/a.rs", "83.3%"},
        {"B@src/b.rs", "100.0%"},
        {"C@src/c.rs", "0.0%"},
        {"D@src/d.rs", "25.0%"},
        {"E@src/e.rs", "0.0%"}}},
      {"any attribute order and quote style, references decoded",
       r,
       "<coverage><class line-rate='0.5' filename='x&amp;y.rs' name='X'/></coverage>",
       {{"X@x&y.rs", "50.0%"}}},
      {"a class without all three attributes is skipped",
       r,
       "<coverage><class name=\"A\" filename=\"a.rs\"/><class filename=\"b.rs\" line-rate=\"1\"/></coverage>",
       {}},
  });
}

// The two XML inputs are a lone element without a suite or coverage root. That is still
// well-formed, so the normal parse has to take them and fallback must stay false.
TEST(Ingest, RecordsCarryTheFixedFieldsOfTheirReader) {
  struct Expect {
    Reader read;
    std::string content;
    in::EvidenceKind kind;
    std::string producer;
    float confidence;
  };
  const std::vector<Expect> cases = {
      {in::parse_cargo_json,
       "{\"reason\":\"compiler-message\",\"target\":{\"name\":\"a\"},\"message\":{\"message\":\"m\"}}\n",
       in::EvidenceKind::CompilerDiagnostic, "cargo", 0.95f},
      {in::parse_cargo_test_json, "{\"event\":\"ok\",\"name\":\"t\"}\n", in::EvidenceKind::TestResult, "cargo-test",
       0.95f},
      {in::parse_junit_xml, "<testcase classname=\"c\" name=\"n\"/>", in::EvidenceKind::TestResult, "junit", 0.85f},
      {in::parse_lcov, "SF:a\nend_of_record\n", in::EvidenceKind::Coverage, "lcov", 0.95f},
      {in::parse_cobertura, "<class name=\"A\" filename=\"a\" line-rate=\"1\"/>", in::EvidenceKind::Coverage,
       "cobertura", 0.85f},
  };
  // Only the shape of the timestamp is checked, as in 2026-01-02T03:04:05Z, not its value.
  static const auto stamp = vellix::regex::Regex::must_compile(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)");
  for (const Expect& e : cases) {
    TempDir dir;
    dir.write("in", e.content);
    auto records = e.read(dir / "in");
    ASSERT_TRUE(records.ok());
    // Fatal, because front() on an empty list is undefined behaviour.
    ASSERT_EQ(records->size(), 1u) << e.producer;
    const in::EvidenceRecord& r = records->front();
    EXPECT_EQ(r.kind, e.kind) << e.producer;
    EXPECT_EQ(r.producer, e.producer);
    EXPECT_EQ(r.confidence, e.confidence) << e.producer;
    EXPECT_FALSE(r.fallback) << e.producer;
    EXPECT_EQ(r.source_artifact, dir / "in");
    EXPECT_FALSE(r.producer_version.has_value());
    EXPECT_TRUE(stamp.full_match(r.timestamp)) << r.timestamp;
  }
}

TEST(Ingest, JsonFormOfARecord) {
  in::EvidenceRecord r;
  r.kind = in::EvidenceKind::Coverage;
  r.producer = "lcov";
  r.source_artifact = "lcov.info";
  r.timestamp = "2026-01-02T03:04:05Z";
  r.target = "src/a.rs";
  r.detail = "2/3 (66.7%)";
  r.confidence = 0.95f;
  // The whole text is compared, so member order counts. An unset producer version is left out
  // rather than written as null, and 0.95f must print as 0.95, not with the extra digits it shows
  // once widened to double (0.949999988...).
  EXPECT_EQ(vellix::json::to_compact(in::evidence_record_to_json_value(r)),
            "{\"kind\":\"coverage\",\"producer\":\"lcov\",\"source_artifact\":\"lcov.info\","
            "\"timestamp\":\"2026-01-02T03:04:05Z\",\"target\":\"src/a.rs\",\"detail\":\"2/3 (66.7%)\","
            "\"confidence\":0.95,\"fallback\":false}");
  r.producer_version = "1.2";
  r.confidence = 0.85f;
  r.fallback = true;
  const std::string with_version = vellix::json::to_compact(in::evidence_record_to_json_value(r));
  // Once set, the version sits between producer and source_artifact.
  EXPECT_NE(with_version.find("\"producer\":\"lcov\",\"producer_version\":\"1.2\",\"source_artifact\""),
            std::string::npos);
  EXPECT_NE(with_version.find("\"confidence\":0.85,\"fallback\":true}"), std::string::npos);
  EXPECT_EQ(vellix::json::to_pretty(in::evidence_records_to_json_value({})), "[]");
}

// Each of the five readers must turn each bad input into an error whose text is the path, a colon
// and the reason.
TEST(Ingest, UnreadableInputsAreErrorsThatNeverBlock) {
  TempDir dir;
  // Nothing ever writes to this fifo, so a reader that opened it with an ordinary blocking open
  // would wait for ever and hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Written so that sub exists as a directory.
  dir.write("sub/x", "");
  // Sparse: one byte over the cap without writing a gigabyte.
  dir.write("huge", "");
  std::filesystem::resize_file(dir / "huge", in::kMaxInputBytes + 1);
  for (Reader read :
       {in::parse_cargo_json, in::parse_cargo_test_json, in::parse_junit_xml, in::parse_lcov, in::parse_cobertura}) {
    auto missing = read(dir / "missing");
    ASSERT_FALSE(missing.ok());
    // The slash joins the directory with the whole string after it, so this one expression builds
    // both the path and the message that follows.
    EXPECT_EQ(missing.error().text(), dir / "missing: No such file or directory");
    auto fifo = read(dir / "fifo");
    ASSERT_FALSE(fifo.ok());
    EXPECT_EQ(fifo.error().text(), dir / "fifo: not a regular file");
    auto directory = read(dir / "sub");
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error().text(), dir / "sub: not a regular file");
    auto huge = read(dir / "huge");
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error().text(), dir / "huge: file is larger than 1073741824 bytes");
  }
}

}  // namespace ingest_test
