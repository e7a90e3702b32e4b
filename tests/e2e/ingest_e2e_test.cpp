// The built `vellix` program's `ingest` command: the order of its option checks, the input
// formats and their aliases, the text listing with its cap of twenty lines, the JSON array, and
// a reader's error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_run.hpp"
#include "support/temp_dir.hpp"

namespace ingest_e2e_test {

using vellix::testing::ProgramRun;
using vellix::testing::TempDir;

// Each test gets its own temporary directory, and the program runs inside it. Inputs can therefore
// be named by relative paths, which the expected messages repeat as given.
class IngestE2e : public ::testing::Test {
 protected:
  // The words are taken by value because the command name is inserted in front; callers pass only
  // the options.
  ProgramRun run(std::vector<std::string> words) const {
    words.insert(words.begin(), "ingest");
    return vellix::testing::run_vellix(words, dir_.path());
  }
  // An LCOV file of `n` records, file i with i of its two lines hit (i capped at 2).
  void write_lcov(const std::string& name, int n) const {
    std::string text;
    // File 0 has no line hit (0/2), file 1 only its first (1/2), and from file 2 on both are hit
    // (2/2). The hit count of 4 on the second line still counts as one covered line.
    for (int i = 0; i < n; ++i)
      text += "SF:src/f" + std::to_string(i) + ".rs\nDA:1," + (i > 0 ? "1" : "0") + "\nDA:2," + (i > 1 ? "4" : "0") +
              "\nend_of_record\n";
    dir_.write(name, text);
  }

  TempDir dir_;
};

TEST_F(IngestE2e, OutputFormatIsCheckedBeforeTheInputFormat) {
  // Three things are wrong at once, but only the output format is reported, which shows that it is
  // checked first.
  ProgramRun r = run({"--output-format", "yaml", "--format", "nonsense", "--input", "missing"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: unknown output format `yaml`\nValid formats: text, json\n");

  // The input format is checked before the file is opened, so the missing file is not mentioned.
  // Names are case-sensitive: cargo-json is accepted, Cargo-JSON is not. The message lists the
  // full names without their aliases.
  r = run({"--format", "Cargo-JSON", "--input", "missing"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(
      r.err,
      "ingest: unknown format `Cargo-JSON`\nsupported: cargo-json, cargo-test-json, junit-xml, lcov, cobertura\n");
}

TEST_F(IngestE2e, FormatsAndTheirAliases) {
  dir_.write("build.json",
             "{\"reason\":\"compiler-message\",\"target\":{\"name\":\"core\"},\"message\":{\"message\":\"unused\"}}\n");
  dir_.write("tests.json", "{\"type\":\"test\",\"name\":\"a::t\",\"event\":\"failed\"}\n");
  dir_.write("junit.xml", "<testsuite><testcase name=\"t\" classname=\"C\"><failure/></testcase></testsuite>\n");
  dir_.write("cov.xml", "<coverage><class filename=\"a.rs\" name=\"A\" line-rate=\"0.5\"/></coverage>\n");
  // One input file, the format names that must all read it alike, and the one listing line they
  // must print.
  struct Case {
    std::vector<std::string> formats;
    std::string input;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"cargo-json", "cargo"}, "build.json", "  [CompilerDiagnostic] core \u2192 unused\n"},
      {{"cargo-test-json", "cargo-test"}, "tests.json", "  [TestResult] a::t \u2192 failed\n"},
      {{"junit-xml", "junit"}, "junit.xml", "  [TestResult] C::t \u2192 failed\n"},
      {{"cobertura"}, "cov.xml", "  [Coverage] A@a.rs \u2192 50.0%\n"},
  };
  for (const Case& c : cases) {
    for (const std::string& format : c.formats) {
      const ProgramRun r = run({"--format", format, "--input", c.input});
      EXPECT_EQ(r.status, 0) << format << r.err;
      EXPECT_EQ(r.out, "ingested 1 record(s) from " + c.input + "\n" + c.line) << format;
    }
  }
}

TEST_F(IngestE2e, TextListsTwentyRecordsAtMost) {
  // One record more than the cap: files 0 to 19 are listed and file 20 is only counted, as "1
  // more".
  write_lcov("lcov.info", 21);
  ProgramRun r = run({"--format", "lcov", "--input", "lcov.info"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("ingested 21 record(s) from lcov.info\n"
                        "  [Coverage] src/f0.rs \u2192 0/2 (0.0%)\n"
                        "  [Coverage] src/f1.rs \u2192 1/2 (50.0%)\n"
                        "  [Coverage] src/f2.rs \u2192 2/2 (100.0%)\n",
                        0),
            0u)
      << r.out;
  // Matching across the line break shows that the count follows directly after the twentieth
  // record.
  EXPECT_NE(r.out.find("  [Coverage] src/f19.rs \u2192 2/2 (100.0%)\n  ... and 1 more\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("src/f20.rs"), std::string::npos);

  // Exactly at the cap all records are listed and the closing count must not appear.
  write_lcov("twenty.info", 20);
  r = run({"--format", "lcov", "--input", "twenty.info"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("... and"), std::string::npos);
  EXPECT_NE(r.out.find("src/f19.rs"), std::string::npos);
}

TEST_F(IngestE2e, NoRecords) {
  // A TN line alone opens no file record, so the input is valid but empty. That is a success, and
  // in JSON it still gives an array.
  dir_.write("empty.info", "TN:\n");
  ProgramRun r = run({"--format", "lcov", "--input", "empty.info"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ingested 0 record(s) from empty.info\n");
  r = run({"--format", "lcov", "--input", "empty.info", "--output-format", "json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[]\n");
}

TEST_F(IngestE2e, JsonRecords) {
  dir_.write("sub/lcov.info", "SF:src/a.rs\nDA:1,1\nDA:2,0\nDA:3,5\nend_of_record\n");
  const ProgramRun r = run({"--format", "lcov", "--input", "sub/lcov.info", "--output-format", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string head =
      "[\n  {\n    \"kind\": \"coverage\",\n    \"producer\": \"lcov\",\n"
      "    \"source_artifact\": \"sub/lcov.info\",\n    \"timestamp\": \"";
  // This has to stop the test on a mismatch: substr below throws if the output is shorter than the
  // offset.
  ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
  // The 20 characters after the head are the timestamp, skipped unread. The comparison relies on
  // that fixed width; a longer or shorter timestamp would shift the rest and fail.
  EXPECT_EQ(r.out.substr(head.size() + 20),
            "\",\n    \"target\": \"src/a.rs\",\n    \"detail\": \"2/3 (66.7%)\",\n"
            "    \"confidence\": 0.95,\n    \"fallback\": false\n  }\n]\n");
}

TEST_F(IngestE2e, ReaderErrors) {
  ProgramRun r = run({"--format", "junit", "--input", "missing.xml"});
  // A reader's error gives status 1, unlike the 2 for a wrong option value.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ingest failed: missing.xml: No such file or directory\n");
  // Writing a file below d makes d a directory, which exists but cannot be read as an input.
  dir_.write("d/x", "");
  r = run({"--format", "lcov", "--input", "d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ingest failed: d: not a regular file\n");
}

}  // namespace ingest_e2e_test
