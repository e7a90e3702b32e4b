// The trend log: appends, the one-time conversion of the legacy JSON-lines file, and the trend
// inputs of .vellix/trends/inputs/.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/store/trend_log_reader.hpp"
#include "vellix_core/store/trends.hpp"

namespace vellix::trends {
namespace {

using vellix::testing::TempDir;
using vellix::testing::walk_trend_log;

// Metrics not set here keep their defaults. The fractions 0.5 and 1.25 are exact in binary, so a
// record read back can be compared with ==, and a second call with the same id rebuilds the
// expected value.
TrendRecord record(std::string_view id) {
  TrendRecord r;
  r.snapshot_id = std::string(id);
  r.timestamp = "2024-05-01T12:00:00Z";
  r.redaction_policy_version = "00112233aabbccdd";
  r.metrics.chunk_health_score = -3;
  r.metrics.relevance_top1 = 0.5;
  r.metrics.rebuild_seconds = 1.25;
  r.metrics.graph_artifact_bytes = 4096;
  return r;
}

// The raw string holds real line breaks, so the result must pass through one_line before it goes
// into a legacy file. The id goes in unescaped, and extra_metric lands right after the last
// metric, so it has to start with its own comma.
std::string legacy_line(std::string_view id, std::string_view extra_metric = "") {
  return R"({"snapshot_id": ")" + std::string(id) +
         R"(", "timestamp": "t", "redaction_policy_version": "r", "metrics": {"chunk_health_score": 90,
         "relevance_top1": 1, "relevance_top3": 0.5, "relevance_top10": 0.25, "relevance_mrr": 0.125,
         "anti_result_violations": 2, "parser_fallback_rate": 0.0, "rebuild_seconds": 3.5, "peak_memory_mb": 0,
         "graph_artifact_bytes": 1, "doc_tree_artifact_bytes": 2, "search_artifact_bytes": 3, "mcp_truncations": 4)" +
         std::string(extra_metric) + "}}";
}

// One legacy line per text: the JSON object must stay on one line.
std::string one_line(std::string text) {
  std::erase(text, '\n');
  return text;
}

std::string read_all(const std::string& path) {
  // An unreadable file comes back as an empty string, just like an empty one, so tests that need a
  // file to be absent ask exists instead.
  auto bytes = os::read_file(path, size_t{1} << 30);
  return bytes ? *bytes : std::string();
}

std::vector<std::string> ids(const std::vector<vellix::testing::TrendLogEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.record.snapshot_id);
  return out;
}

class TrendLog : public ::testing::Test {
 protected:
  TempDir ws;
  std::string log() const { return trends_log_path(ws.path()); }
  std::string legacy() const { return legacy_trends_path(ws.path()); }
  bool exists(const std::string& p) const { return os::exists(p); }
};

TEST_F(TrendLog, Paths) {
  EXPECT_EQ(log(), ws.path() + "/.vellix/trends/trends.log");
  EXPECT_EQ(legacy(), ws.path() + "/.vellix/trends/trends.jsonl");
}

TEST_F(TrendLog, AppendsOneContainerPerRecord) {
  ASSERT_TRUE(append_trend_record(ws.path(), record("s1")).ok());
  ASSERT_TRUE(append_trend_record(ws.path(), record("s2")).ok());
  auto entries = walk_trend_log(read_all(log()));
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    // Kind, version and flags are raw header bytes that the walker copies from offsets 5, 6 and
    // 10, so these checks pin the layout on disk and not merely what the decoder accepts.
    EXPECT_EQ(e.kind, 9);
    EXPECT_EQ(e.schema_version, 1u);
    EXPECT_EQ(e.flags, 0x01);
  }
  EXPECT_EQ(entries[0].record, record("s1"));
  EXPECT_EQ(entries[1].record, record("s2"));
}

TEST_F(TrendLog, ConvertsTheLegacyFileOnceThenAppends) {
  // Blank and white-space-only lines between records, "\r\n" endings, a last line without one.
  ws.write(".vellix/trends/trends.jsonl", one_line(legacy_line("a")) + "\r\n\n  \t\r\n" + one_line(legacy_line("b")) +
                                              "\n\n" + one_line(legacy_line("c")));
  // The append itself triggers the conversion: legacy records come first, in file order, and the
  // record being appended goes last.
  ASSERT_TRUE(append_trend_record(ws.path(), record("new")).ok());
  auto entries = walk_trend_log(read_all(log()));
  EXPECT_EQ(ids(entries), (std::vector<std::string>{"a", "b", "c", "new"}));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].record.metrics.relevance_top1, 1.0);
  EXPECT_EQ(entries[0].record.metrics.mcp_truncations, 4u);
  EXPECT_FALSE(exists(legacy()));
  EXPECT_TRUE(exists(legacy() + ".migrated"));

  // The next append finds no legacy file and converts nothing again.
  ASSERT_TRUE(append_trend_record(ws.path(), record("later")).ok());
  // A second conversion would show up here as a repeated a, b, c.
  EXPECT_EQ(ids(walk_trend_log(read_all(log()))), (std::vector<std::string>{"a", "b", "c", "new", "later"}));
}

TEST_F(TrendLog, LegacyTextIsDecodedLossilyAndExtraMetricsAreDropped) {
  // The bytes 0xff and 0xfe cannot occur in UTF-8, and each becomes its own U+FFFD, written EF BF
  // BD below. The hyphen ends the hex escape, which would otherwise take in any hex digits that
  // follow.
  std::string line = one_line(legacy_line("s\xff\xfe-x", R"(, "extra_metric": [1, 2])"));
  ws.write(".vellix/trends/trends.jsonl", line + "\n");
  ASSERT_TRUE(append_trend_record(ws.path(), record("new")).ok());
  auto entries = walk_trend_log(read_all(log()));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].record.snapshot_id, "s\xEF\xBF\xBD\xEF\xBF\xBD-x");
  EXPECT_EQ(entries[0].record.metrics.search_artifact_bytes, 3u);
}

TEST_F(TrendLog, EmptyOrBlankLegacyFileIsRenamedAndTheRecordAppended) {
  for (std::string_view content : {"", "\n \r\n\t\n"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(content)));
    // Each content needs its own workspace, since the first pass leaves a log and a .migrated file
    // behind.
    TempDir fresh;
    fresh.write(".vellix/trends/trends.jsonl", content);
    ASSERT_TRUE(append_trend_record(fresh.path(), record("only")).ok());
    EXPECT_EQ(ids(walk_trend_log(read_all(trends_log_path(fresh.path())))), std::vector<std::string>{"only"});
    EXPECT_FALSE(os::exists(legacy_trends_path(fresh.path())));
    EXPECT_TRUE(os::exists(legacy_trends_path(fresh.path()) + ".migrated"));
  }
}

TEST_F(TrendLog, ABadLegacyLineChangesNothing) {
  ASSERT_TRUE(append_trend_record(ws.path(), record("before")).ok());
  const std::string log_before = read_all(log());
  const std::string content = one_line(legacy_line("a")) + "\n{not json\n" + one_line(legacy_line("c")) + "\n";
  ws.write(".vellix/trends/trends.jsonl", content);

  auto r = append_trend_record(ws.path(), record("new"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, legacy() + ": line 2: key must be a string at line 1 column 2");
  EXPECT_EQ(read_all(log()), log_before);
  EXPECT_EQ(read_all(legacy()), content);
  EXPECT_FALSE(exists(legacy() + ".migrated"));

  // A record that misses a field fails the same way, naming its line (blank lines count).
  ws.write(".vellix/trends/trends.jsonl", "\n\n" + std::string(R"({"snapshot_id": "x"})") + "\n");
  auto missing = append_trend_record(ws.path(), record("new"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message.substr(0, legacy().size() + 10), legacy() + ": line 3: ");
  EXPECT_EQ(read_all(log()), log_before);
}

TEST_F(TrendLog, OversizedOrSpecialLegacyFileFailsWithoutWriting) {
  ASSERT_TRUE(os::create_dirs(ws / ".vellix/trends").ok());
  // A blocking open of a FIFO for reading waits for a writer, and none comes here, so an append
  // that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo(legacy().c_str(), 0644), 0);
  auto fifo = append_trend_record(ws.path(), record("new"));  // must not block
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().kind, os::Error::Kind::NotRegular);
  EXPECT_FALSE(exists(log()));
  ASSERT_EQ(::unlink(legacy().c_str()), 0);

  // A sparse file just over the cap: the cap's text, nothing written, the file kept.
  {
    int fd = ::open(legacy().c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate sets the size without writing data, which keeps the test cheap. The size is
    // 268435456 + 1 = 268435457, the smallest that breaks the limit.
    ASSERT_EQ(::ftruncate(fd, off_t(kMaxLegacyLogBytes) + 1), 0);
    ::close(fd);
  }
  auto big = append_trend_record(ws.path(), record("new"));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind, os::Error::Kind::TooLarge);
  EXPECT_EQ(big.error().message, "file is 268435457 bytes, above the 268435456 byte limit");
  EXPECT_FALSE(exists(log()));
  EXPECT_TRUE(exists(legacy()));
}

TEST_F(TrendLog, NeverAppendsThroughALink) {
  ws.write("elsewhere.txt", "keep");
  ASSERT_TRUE(os::create_dirs(ws / ".vellix/trends").ok());
  // An append that followed the link would add a container to elsewhere.txt, so the call has to
  // fail and the target has to keep its text.
  ASSERT_EQ(::symlink((ws / "elsewhere.txt").c_str(), log().c_str()), 0);
  EXPECT_FALSE(append_trend_record(ws.path(), record("new")).ok());
  EXPECT_EQ(read_all(ws / "elsewhere.txt"), "keep");
}

TEST(TrendInputs, FiguresFromTheInputFiles) {
  struct Case {
    std::string_view relevance;  // "" leaves the file out
    std::string_view mcp;
    TrendInputs expected;
  };
  // Rates accept integers, negatives and exponents: 1 gives 1.0 and 1e-3 gives 0.001. Counts must
  // be written as integers in range, so -2, 2.5, 2.0 and 2^64 leave the default, as null does.
  // Keys count only at the top level of an object, and a malformed file yields nothing even when a
  // good key precedes the error. A missing file does not affect the other one.
  const Case cases[] = {
      {R"({"top1_pass_rate": 1, "top3_pass_rate": 0.5, "top10_pass_rate": -2, "mean_reciprocal_rank": 1e-3,
           "anti_result_violations": 7})",
       R"({"truncations": 12})",
       {1.0, 0.5, -2.0, 0.001, 7, 12}},
      {R"({"anti_result_violations": -2})", R"({"truncations": 2.5})", {}},
      {R"({"anti_result_violations": 2.5, "top1_pass_rate": "0.9"})", R"({"truncations": 2.0})", {}},
      {R"({"anti_result_violations": 18446744073709551616})", R"({"truncations": null})", {}},
      {R"([{"top1_pass_rate": 1}])", R"([1])", {}},
      {R"({"top1_pass_rate": 1)", "", {}},  // malformed
      {"", R"({"truncations": 3, "other": true})", {.mcp_truncations = 3}},
      {R"({"nested": {"top1_pass_rate": 1}})", R"("truncations")", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.relevance));
    TempDir ws;
    if (!c.relevance.empty()) ws.write(".vellix/trends/inputs/relevance.json", c.relevance);
    if (!c.mcp.empty()) ws.write(".vellix/trends/inputs/mcp.json", c.mcp);
    EXPECT_EQ(read_trend_inputs(ws.path()), c.expected);
  }
}

TEST(TrendInputs, SpecialOrOversizedFilesCountAsAbsent) {
  TempDir ws;
  ASSERT_TRUE(os::create_dirs(ws / ".vellix/trends/inputs").ok());
  ASSERT_EQ(::mkfifo((ws / ".vellix/trends/inputs/relevance.json").c_str(), 0644), 0);  // must not block
  ASSERT_EQ(::mkdir((ws / ".vellix/trends/inputs/mcp.json").c_str(), 0755), 0);
  EXPECT_EQ(read_trend_inputs(ws.path()), TrendInputs{});

  TempDir big;
  // The object is valid and trailing spaces are legal JSON, so only the size can rule it out: 18
  // bytes of object plus the full cap. Without the limit the result would hold 5 truncations.
  std::string padded = R"({"truncations": 5})" + std::string(kMaxTrendInputBytes, ' ');
  big.write(".vellix/trends/inputs/mcp.json", padded);
  EXPECT_EQ(read_trend_inputs(big.path()), TrendInputs{});
}

}  // namespace
}  // namespace vellix::trends
