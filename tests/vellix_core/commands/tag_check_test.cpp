// The `@feature` tag scan on small workspaces: which files and lines are read, how each tag is
// classified, the suggestions, the ids, the order of the findings and the registry failure; and
// the changed-file restriction and baseline filter rules the checks share.
#include "vellix_core/commands/tag_check.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/os/process.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/commands/check_filters.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/graph_fixture.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace tag_check_test {

namespace cmd = vellix::commands;
namespace gm = vellix::graph::model;
using vellix::testing::feature_entity;
using vellix::testing::graph_entity;
using vellix::testing::make_graph;

class CheckTagsReport : public ::testing::Test {
 protected:
  // Canonical, so that paths compare equal even when the temporary directory is reached through a
  // symbolic link; if that fails, the plain path is used.
  CheckTagsReport() : root_(vellix::os::canonicalize(dir_.path()).value_or(dir_.path())) {}

  // A failed ASSERT here leaves only this function. The calling test goes on without the file, so
  // its later mismatches may stem from the setup.
  void write(const std::string& rel, const std::string& text) const {
    const std::string path = root_ + "/" + rel;
    ASSERT_TRUE(vellix::os::create_dirs(std::string(vellix::os::parent_path(path))).ok());
    ASSERT_TRUE(vellix::os::write_atomic(path, text).ok());
  }
  // core::parser explicit and tagged, an inferred candidate proposing cand::x, a suggested
  // checklist feature sugg::y, and an untagged explicit feature core::lonely.
  vellix::graph::EntityGraph graph() const {
    // The single relation is what makes core::parser count as tagged. Without it that feature
    // would be reported as untagged, as core::lonely is.
    return make_graph({feature_entity("feature::core::parser", "Parser [0/1]", "design/checklist.md"),
                       feature_entity("feature::core::lonely", "Lonely [0/1]", "design/checklist.md"),
                       feature_entity("feature::inferred::cand::x", "X [inferred:high:tags] tag=cand::x"),
                       feature_entity("feature::sugg::y", "Y [suggested:checklist] tasks=0/1"),
                       graph_entity("core::parse", gm::EntityKind::Function)},
                      {{"feature::core::parser", "core::parse", gm::RelationKind::FeatureTaggedBy}});
  }
  // Fatal assertions need a void function, so a failure is recorded with EXPECT and an empty
  // report is returned instead of dereferencing an error. That recorded failure also keeps a test
  // that expects an empty report from passing by accident.
  cmd::TagCheckReport scan(const vellix::graph::EntityGraph& g) const {
    std::ostringstream err;
    auto report = cmd::build_check_tags_report(root_, g, err);
    EXPECT_TRUE(report.ok()) << err.str();
    EXPECT_EQ(err.str(), "");
    return report.ok() ? *report : cmd::TagCheckReport{};
  }
  // "kind tag path:line suggestion" per finding.
  static std::vector<std::string> summary(const cmd::TagCheckReport& r) {
    // Leaves out id and detail, which a test has to check separately.
    std::vector<std::string> out;
    for (const cmd::TagFinding& f : r.findings)
      out.push_back(f.kind + " " + f.tag + " " + f.file_path.value_or("-") + ":" +
                    (f.line ? std::to_string(*f.line) : "-") + " " + f.suggestion);
    return out;
  }

  // Must stay declared before root_, whose initialiser reads it.
  vellix::testing::TempDir dir_;
  std::string root_;
};

TEST_F(CheckTagsReport, ClassifiesSuggestsAndSorts) {
  // The first tag is known and gives nothing. On the last line core::pxxxer differs from
  // core::parser in three letters, so it is unknown but still gets a suggestion, while
  // core::xxxxxx differs in six and gets none. The tags a::b::c, a::b_c and a are not in the graph
  // either, yet they produce no finding.
  write("src/lib.rs",
        "// @feature(core::parser)\n"
        "fn f() {} // @feature(core::nope)\n"               // code before the comment: not examined
        "// @feature(core::parsr) @feature(core::parsr)\n"  // twice on one line: two findings
        "/* @feature(cand::x) */\n"
        "   * @feature(sugg::y)\n"
        "// @feature(core::pxxxer) @feature(core::xxxxxx) @feature(a::b::c) @feature(a::b_c) @feature(a)\n");
  write("docs/guide.md",
        "<!-- @feature(md::one) -->\n```\n<!-- @feature(md::fenced) -->\n```\n<!-- @feature(md::open)\n-->\n");
  // The files from here to the pipe must add no finding. They cover two extensions that are not
  // read, the target and node_modules directories, the feature index, an ignored directory and a
  // file that is not UTF-8.
  write("notes.json", "// @feature(json::x)\n");
  write("notes.markdown", "<!-- @feature(markdown::x) -->\n");
  write("target/debug/gen.rs", "// @feature(target::x)\n");
  write("web/node_modules/m/a.js", "// @feature(node::x)\n");
  write("docs/feature-index.md", "<!-- @feature(index::x) -->\n");
  write("skipped/a.rs", "// @feature(ignored::x)\n");
  write(".vellixignore", "skipped/\n");
  // The tag itself is plain ASCII, so it is the invalid bytes after it that keep the file out. The
  // skip is silent, since scan expects an empty error stream.
  write("src/bad.rs", "// @feature(bad::utf8) \xff\xfe\n");
  // Opening a FIFO for reading blocks until a writer appears, so a scan that opened it would hang
  // here, not fail.
  ASSERT_EQ(::mkfifo((root_ + "/src/pipe.rs").c_str(), 0600), 0);  // never opened

  const cmd::TagCheckReport r = scan(graph());
  // Findings are ordered by kind, then by tag before path: md::one in docs/guide.md comes after
  // core::xxxxxx in src/lib.rs.
  EXPECT_EQ(summary(r), (std::vector<std::string>{
                            "inferred_tag cand::x src/lib.rs:4 promote valid inferred evidence to the feature registry",
                            "likely_typo core::parsr src/lib.rs:3 did you mean \"core::parser\"?",
                            "likely_typo core::parsr src/lib.rs:3 did you mean \"core::parser\"?",
                            "suggested_tag sugg::y src/lib.rs:5 promote the candidate to the registry to make it valid",
                            "unknown_tag core::pxxxer src/lib.rs:6 did you mean \"core::parser\"?",
                            "unknown_tag core::xxxxxx src/lib.rs:6 create or correct the feature registry entry",
                            "unknown_tag md::one docs/guide.md:1 create or correct the feature registry entry",
                            "untagged_feature core::lonely design/checklist.md:1 add @feature tags to implementation "
                            "code or update the feature record",
                        }));
  // Baselines accept findings by id, so a change in how ids are derived would stop accepted ones
  // from matching.
  EXPECT_EQ(r.findings[1].id, "finding-ccd297a59c8fed14");
  // Two occurrences of one tag on the same line share an id, so an id does not identify a single
  // finding.
  EXPECT_EQ(r.findings[1].id, r.findings[2].id);
  EXPECT_EQ(r.findings[1].detail, "tag looks like a typo for an explicit feature tag");
  EXPECT_EQ(r.counts, (cmd::TagFindingCounts{3, 2, 1, 1, 1}));
  EXPECT_FALSE(r.clean);
}

TEST_F(CheckTagsReport, RegistryTagsAndAliasesAreKnown) {
  // The graph is empty here, so the known tags come from this file alone. The feature reg::a has
  // no relation in the graph, yet it is not reported as untagged.
  write("vellix.features.toml",
        "schema_version = 1\n[[features]]\ntag = \"reg::a\"\nname = \"A\"\naliases = [\"reg::alias\"]\n");
  write("src/lib.rs", "// @feature(reg::a) @feature(reg::alias) @feature(reg::other)\n");
  const cmd::TagCheckReport r = scan(make_graph({}));
  EXPECT_EQ(summary(r), (std::vector<std::string>{"unknown_tag reg::other src/lib.rs:1 create or correct the feature "
                                                  "registry entry"}));
}

TEST_F(CheckTagsReport, NothingToCompareAgainstOrRecognitionOff) {
  write("src/lib.rs", "// @feature(core::x)\n");
  // With neither a registry nor graph features there are no known tags, so core::x is not called
  // unknown.
  EXPECT_EQ(scan(make_graph({})), cmd::TagCheckReport{});
  write("vellix.toml", "[features]\nrecognition = \"off\"\n");
  // The same graph would otherwise report at least core::lonely; switching recognition off empties
  // the report.
  EXPECT_EQ(scan(graph()), cmd::TagCheckReport{});
}

TEST_F(CheckTagsReport, AnUnreadableRegistryStopsBeforeTheWalk) {
  // A directory in place of the file makes the load fail even for root, which removing read
  // permission would not.
  ASSERT_TRUE(vellix::os::create_dirs(root_ + "/.vellix/registries/features.vx").ok());
  std::ostringstream err;
  auto r = cmd::build_check_tags_report(root_, graph(), err);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), cmd::kExitFailure);
  // Calling rfind with position 0 tests for a prefix; the text after the colon is the underlying
  // error and is left open.
  EXPECT_EQ(err.str().rfind("Error loading feature registry " + root_ + "/.vellix/registries/features.vx: ", 0), 0u)
      << err.str();
}

TEST_F(CheckTagsReport, JsonLeavesOutAbsentPlaces) {
  cmd::TagCheckReport r;
  r.findings.push_back({"finding-1", "untagged_feature", "a::b", std::nullopt, std::nullopt, "d", "s"});
  cmd::recount_tag_findings(r);
  // An untagged_feature finding alone leaves the report clean.
  EXPECT_TRUE(r.clean);
  const auto json = cmd::tag_check_report_to_json(r);
  const auto& finding = json.as_object().find("findings")->as_array()[0].as_object();
  // Absent values must drop their keys altogether, not appear as null.
  EXPECT_FALSE(finding.contains("file_path"));
  EXPECT_FALSE(finding.contains("line"));
  EXPECT_EQ(json.as_object().at_index(0).key, "schema_version");
  EXPECT_EQ(json.as_object().find("caveat")->as_string(), cmd::kTagCheckCaveat);
}

// ---- Filters ----

TEST_F(CheckTagsReport, BaselineFilterRules) {
  // Without flags the baseline applies only if its registry exists. With new_ there is always a
  // filter, empty (0u) when no registry exists, and all turns filtering off even when there is
  // one.
  struct Case {
    bool new_, all, registry;
    std::optional<std::size_t> hidden;  // none: no filter
  };
  // The cases share one workspace, so this file is removed at the start of each round; otherwise a
  // baseline accepted earlier would carry over. The result is ignored because the file may not
  // exist.
  const std::string registry = root_ + "/.vellix/registries/findings-baseline.vx";
  for (const Case& c :
       {Case{false, false, false, std::nullopt}, Case{true, false, false, 0u}, Case{false, true, false, std::nullopt},
        Case{false, false, true, 1u}, Case{true, false, true, 1u}, Case{false, true, true, std::nullopt}}) {
    (void)vellix::os::remove_file(registry);
    if (c.registry) {
      ASSERT_TRUE(vellix::findings_baseline::accept(
                      root_, {"finding-a"}, "ok", "t", [] { return "T"; }, false)
                      .ok());
    }
    std::ostringstream err;
    auto filter = cmd::load_findings_baseline_filter(root_, c.new_, c.all, "check-tags", err);
    ASSERT_TRUE(filter.ok()) << err.str();
    EXPECT_EQ(filter->has_value(), c.hidden.has_value()) << c.new_ << c.all << c.registry;
    // The expectation above does not stop the test, so both optionals are checked again before
    // they are dereferenced.
    if (*filter && c.hidden) {
      EXPECT_EQ((*filter)->size(), *c.hidden);
    }
  }
  std::ostringstream err;
  auto both = cmd::load_findings_baseline_filter(root_, true, true, "missing-links", err);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error(), cmd::kExitUsage);
  EXPECT_EQ(err.str(), "missing-links: --new and --all are mutually exclusive\n");

  // A damaged baseline must be an error even without flags: treating it as absent would bring back
  // accepted findings with no explanation.
  write(".vellix/registries/findings-baseline.vx", "garbage");
  // The stream accumulates, and the prefix test below would otherwise see the earlier usage
  // message.
  err.str("");
  auto broken = cmd::load_findings_baseline_filter(root_, false, false, "feature-truth", err);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(err.str().rfind("feature-truth: failed to load findings-baseline: ", 0), 0u) << err.str();
}

TEST_F(CheckTagsReport, ChangedFileRestrictionWithoutGit) {
  std::ostringstream err;
  // No flag: Git is not run, so a directory outside any repository is fine.
  auto none = cmd::changed_file_restriction(root_, false, std::nullopt, "check-tags", err);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  auto both = cmd::changed_file_restriction(root_, true, "HEAD", "check-tags", err);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error(), cmd::kExitUsage);
  EXPECT_EQ(err.str(), "check-tags: --worktree and --since are mutually exclusive\n");
  err.str("");
  // The checks above come first so that they also run on machines without Git; the skip ends the
  // test here.
  if (!vellix::os::find_program("git")) GTEST_SKIP() << "git is not installed";
  // Relies on the temporary directory lying outside any Git work tree.
  auto outside = cmd::changed_file_restriction(root_, true, std::nullopt, "feature-truth", err);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(err.str().rfind("feature-truth: ", 0), 0u) << err.str();
}

TEST_F(CheckTagsReport, UnknownSurface) {
  std::ostringstream err;
  // Letter case, hyphens and underscores do not matter in a surface name, but a space does:
  // missinglinks is accepted and "missing links" below is refused.
  for (const std::string surface : {"all", "missing-links", "Check_Tags", "FEATURE-TRUTH", "missinglinks"})
    EXPECT_TRUE(cmd::check_finding_surface(surface, err).ok()) << surface;
  auto bad = cmd::collect_live_finding_ids(root_, "missing links", make_graph({}), err);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), cmd::kExitUsage);
  // The loop wrote to the same stream, so this exact match also shows that the accepted names
  // printed nothing.
  EXPECT_EQ(err.str(),
            "Error: findings-baseline --surface must be one of all, missing-links, feature-truth, "
            "check-tags\n");
}

}  // namespace tag_check_test
