// The no-internal-JSON rule: its configuration table, the file tests, the line scan with its test
// regions, and the workspace scan with paths that are missing, outside, odd files and links.
#include "vellix_core/checks/no_internal_json.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/temp_dir.hpp"

namespace vellix::check::no_internal_json {
namespace {

using Strings = std::vector<std::string>;

// A mistake in the TOML of a case fails with its text, and the early return avoids reading a
// failed parse.
NoInternalJsonConfig config_of(std::string_view toml_text) {
  auto doc = toml::parse(toml_text);
  EXPECT_TRUE(doc.ok()) << toml_text;
  if (!doc.ok()) return {};
  return config_from_toml(*doc);
}

TEST(NoInternalJsonConfig, Table) {
  // The order is part of the contract, because findings on one line come out in pattern order.
  const Strings defaults = default_forbidden_patterns();
  EXPECT_EQ(defaults,
            (Strings{"serde_json::to_vec", "serde_json::from_slice", "serde_json::to_string", "serde_json::from_str"}));
  struct Case {
    std::string toml;
    Strings scanned, boundary, patterns;
  };
  // A wrong type at any level of the table is treated like a missing key and does not give an
  // error. An empty pattern list falls back to the defaults, while a usable one replaces them and
  // does not extend them. In the path case the C++ literal and the TOML string each halve the
  // backslashes, so the parsed value is ` src\a `, which becomes `src/a`.
  const std::vector<Case> cases = {
      {"", {}, {}, defaults},
      {"validators = 1\n", {}, {}, defaults},
      {"[[validators]]\nno_internal_json = { scanned_paths = [\"src\"] }\n", {}, {}, defaults},
      {"[validators]\nno_internal_json = \"src\"\n", {}, {}, defaults},
      {"[validators.no_internal_json]\nscanned_paths = \"src\"\n", {}, {}, defaults},
      // Blank and non-text entries drop out; Unicode white space is trimmed; '\' becomes '/'.
      {"[validators.no_internal_json]\nscanned_paths = [\"  \", 3, \" src\\\\a \", \"\u3000lib\u3000\", [\"x\"]]\n",
       {"src/a", "lib"},
       {},
       defaults},
      {"[validators.no_internal_json]\nscanned_paths = [\"src\"]\nboundary_files = [\"src\\\\wire.rs\"]\n"
       "forbidden_patterns = []\n",
       {"src"},
       {"src/wire.rs"},
       defaults},
      {"[validators.no_internal_json]\nforbidden_patterns = [\" my::call \", \"\"]\n", {}, {}, {"my::call"}},
  };
  for (const Case& c : cases) {
    const NoInternalJsonConfig config = config_of(c.toml);
    EXPECT_EQ(config.scanned_paths, c.scanned) << c.toml;
    EXPECT_EQ(config.boundary_files, c.boundary) << c.toml;
    EXPECT_EQ(config.forbidden_patterns, c.patterns) << c.toml;
  }
}

TEST(NoInternalJsonConfig, FileErrors) {
  vellix::testing::TempDir ws;
  // A missing file is a valid state that gives the default patterns and nothing to scan; it is not
  // a read error.
  auto missing = load_config(ws.path());
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->scanned_paths.empty());
  EXPECT_EQ(missing->forbidden_patterns, default_forbidden_patterns());

  const std::string path = ws / "vellix.toml";
  ws.write("vellix.toml", "[validators\n");
  auto broken = load_config(ws.path());
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("failed to parse " + path + ": TOML parse error at line 1")) << broken.error();
  // The message carries no trailing line break, whatever the parser's own text ends with.
  EXPECT_NE(broken.error().back(), '\n');

  // The path must be free first, because `mkfifo` fails when something already exists there.
  ASSERT_TRUE(os::remove_file(path).ok());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);  // must be refused, not block the check
  auto fifo = load_config(ws.path());
  ASSERT_FALSE(fifo.ok());
  EXPECT_TRUE(fifo.error().starts_with("failed to read " + path + ": ")) << fifo.error();

  ASSERT_TRUE(os::remove_file(path).ok());
  // The byte 0xff occurs nowhere in valid UTF-8. The file is rejected while being read, so the
  // message says read and not parse.
  ws.write("vellix.toml", "a = \"\xff\"\n");
  auto binary = load_config(ws.path());
  ASSERT_FALSE(binary.ok());
  EXPECT_EQ(binary.error(), "failed to read " + path + ": stream did not contain valid UTF-8");
}

TEST(NoInternalJsonFiles, PassedOver) {
  struct Case {
    std::string rel;
    Strings boundary;
    bool passed;
  };
  // The directory names need a slash on both sides, so `tests/it.rs` at the root is still scanned.
  // The suffix `_test.rs` needs none and matches `foo_test.rs` at the root, whereas a bare
  // `test.rs` passes only below a directory.
  const std::vector<Case> cases = {
      {"src/lib.rs", {}, false},
      {"crates/a/src/wire.rs", {"src/wire.rs"}, true},
      {"crates/b/src/wire.rs", {"lib.rs", "src/wire.rs"}, true},
      {"src/mylib.rs", {"lib.rs"}, true},  // a plain suffix test
      {"crates/a/tests/it.rs", {}, true},
      {"tests/it.rs", {}, false},  // no slash in front at the root
      {"src/foo_test.rs", {}, true},
      {"foo_test.rs", {}, true},
      {"src/test.rs", {}, true},
      {"test.rs", {}, false},
      {"crates/a/benches/b.rs", {}, true},
      {"benches/b.rs", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(passed_over(c.rel, c.boundary), c.passed) << c.rel;
}

TEST(NoInternalJsonScan, LinesAndTestRegions) {
  struct Case {
    std::string name;
    std::string text;
    Strings patterns;
    std::vector<std::pair<uint64_t, std::string>> found;  // line, pattern
  };
  const Strings defaults = default_forbidden_patterns();
  const std::vector<Case> cases = {
      {"a custom pattern needs the library prefix somewhere", "fn f() { my_call(x); }\n", {"my_call"}, {}},
      {"a custom pattern in a file naming the library",
       "use serde_json::Value;\nfn f() { my_call(x); }\n",
       {"my_call"},
       {{2, "my_call"}}},
      {"two patterns on one line, in pattern order",
       "let s = serde_json::to_string(&v); // was serde_json::to_vec\n",
       defaults,
       {{1, "serde_json::to_vec"}, {1, "serde_json::to_string"}}},
      {"a test region ends at a lone brace in column 0",
       "#[cfg(test)]\nmod tests {\n    fn t() { serde_json::to_string(&1); }\n}\nlet a = serde_json::from_str(x);\n",
       defaults,
       {{5, "serde_json::from_str"}}},
      {"an indented brace does not end it",
       "    #[test]\n    fn t() {\n        serde_json::to_vec(&1);\n    }\nlet b = serde_json::to_vec(&2);\n}\n"
       "let c = serde_json::to_vec(&3);\n",
       defaults,
       {{7, "serde_json::to_vec"}}},
      {"a one-line test is never reported, and keeps the region open",
       "#[test] fn t() { serde_json::to_vec(&1); }\nlet d = serde_json::to_vec(&2);\n",
       defaults,
       {}},
      {"a brace with a carriage return ends it; 'pub mod tests' opens one",
       "pub mod tests {\r\nserde_json::to_vec(&1);\r\n}\r\nserde_json::from_slice(b);\r\n",
       defaults,
       {{4, "serde_json::from_slice"}}},
      {"Unicode white space before a marker", "\u00a0#[test]\nserde_json::to_vec(&1);\n", defaults, {}},
  };
  for (const Case& c : cases) {
    // The scan writes into a vector owned by the caller, so each case starts with an empty one.
    std::vector<InternalJsonFinding> out;
    scan_source_text("/w/src/a.rs", c.text, c.patterns, out);
    std::vector<std::pair<uint64_t, std::string>> got;
    // Line and pattern are enough for the table; the path and the trimmed source text are compared
    // once, after the loop.
    for (const InternalJsonFinding& f : out) got.emplace_back(f.line, f.pattern);
    EXPECT_EQ(got, c.found) << c.name;
  }
  std::vector<InternalJsonFinding> out;
  scan_source_text("/w/src/a.rs", "\t let x = serde_json::to_vec(&v);  \n", default_forbidden_patterns(), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (InternalJsonFinding{"/w/src/a.rs", 1, "let x = serde_json::to_vec(&v);", "serde_json::to_vec"}));
}

TEST(NoInternalJsonScan, WorkspaceWalk) {
  vellix::testing::TempDir outside;
  // This file holds a forbidden call, so following either link below would add a finding and break
  // the expected list.
  outside.write("secret.rs", "serde_json::to_vec(&1);\n");
  vellix::testing::TempDir dir;
  // The temporary directory may itself lie behind a link. Resolving it first makes the expected
  // paths match the resolved ones of the scan.
  const std::string root = os::canonicalize(dir.path()).value_or(dir.path());
  const std::string call = "let v = serde_json::to_vec(&x);\n";
  dir.write("src/a.rs", call);
  dir.write("src/sub/b.rs", call);
  dir.write("src/tests/c.rs", call);
  dir.write("src/wire.rs", call);
  dir.write("src/.rs", call);   // no extension
  dir.write("src/d.RS", call);  // another extension
  dir.write("src/e.txt", call);
  // The call is in this file too, so its absence from the findings shows that a file with invalid
  // bytes is left out as a whole.
  dir.write("src/bad.rs", "\xff" + call);  // not text
  dir.write("main.rs", call);
  // Opening a FIFO for reading would wait for a writer, so the walk has to leave out anything that
  // is not a regular file, even with the right extension.
  ASSERT_EQ(::mkfifo((dir / "src/f.rs").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((outside / "secret.rs").c_str(), (dir / "src/link.rs").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "out").c_str()), 0);

  NoInternalJsonConfig config;
  // Findings follow the order of this list, and overlapping entries are not merged. `src` gives
  // a.rs and sub/b.rs, `src/sub` gives b.rs again, `main.rs` is a single file, and `./src/sub`
  // gives b.rs a third time under the same path. The missing entry and the three that lead out of
  // the root give nothing and stop nothing.
  config.scanned_paths = {"src", "nope", "/etc", "../x", "out", "src/sub", "main.rs", "./src/sub"};
  config.boundary_files = {"src/wire.rs"};
  config.forbidden_patterns = default_forbidden_patterns();
  std::vector<std::string> paths;
  for (const InternalJsonFinding& f : scan_workspace(root, config)) paths.push_back(f.path);
  EXPECT_EQ(paths, (Strings{root + "/src/a.rs", root + "/src/sub/b.rs", root + "/src/sub/b.rs", root + "/main.rs",
                            root + "/src/sub/b.rs"}));
}

TEST(NoInternalJsonCheck, ReportsAndSkips) {
  vellix::testing::TempDir dir;
  const std::string root = os::canonicalize(dir.path()).value_or(dir.path());
  std::ostringstream out, err;
  // Without configured paths the check succeeds, and the notice goes to the normal output rather
  // than the error stream.
  EXPECT_TRUE(check_no_internal_json(root, out, err).ok());
  EXPECT_EQ(out.str(),
            "check-no-internal-json: skipped; no [validators.no_internal_json].scanned_paths configured in "
            "vellix.toml.\n");

  // The path outside the workspace is passed over without a message, so the report below holds the
  // one finding from `src`.
  dir.write("vellix.toml", "[validators.no_internal_json]\nscanned_paths = [\"/etc\", \"src\"]\n");
  dir.write("src/a.rs", "fn f() {\n  serde_json::from_str(s)\n}\n");
  std::ostringstream out2, err2;
  auto failed = check_no_internal_json(root, out2, err2);
  ASSERT_FALSE(failed.ok());
  // The returned error is a short pointer. The details go to the error stream, and the normal
  // output stays empty on failure.
  EXPECT_EQ(failed.error(), "internal serde_json usage detected; see report above");
  EXPECT_EQ(out2.str(), "");
  EXPECT_EQ(err2.str(), "check-no-internal-json: found 1 forbidden serde_json call site(s):\n\n  " + root +
                            "/src/a.rs:2: [serde_json::from_str]\n    serde_json::from_str(s)\n\n"
                            "These files are inside configured scan paths and are not in\n"
                            "[validators.no_internal_json].boundary_files. Remove the JSON call\n"
                            "or add a reviewed boundary-file exception in vellix.toml.\n");
}

}  // namespace
}  // namespace vellix::check::no_internal_json
