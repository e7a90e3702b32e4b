// The feature settings loaders, the feature walk and the shared text helpers of analyze::features.
#include "vellix_core/analyze/features.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace features_test {

namespace f = vellix::analyze::features;
namespace gm = vellix::graph::model;
using vellix::testing::TempDir;

// Gathers the warnings of one test in `lines`. Because `sink()` adds to the same vector on every
// use, a single count covers several loader calls and shows whether a later call repeated a
// warning. Declare a new `Captured` where counts have to start from zero.
struct Captured {
  std::vector<std::string> lines;
  vellix::warnings::WarningSink sink() {
    // The closure holds `this`, so the `Captured` must stay in place and outlive every sink taken
    // from it. `emplace_back` builds an owned string, so the view need only be valid during the
    // call.
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

// ---- Settings -----------------------------------------------------------------------------------

TEST(FeatureSettingsLoad, BadDocumentGivesDefaultsNoRulesAndOneWarning) {
  TempDir ws;
  // Only `Hybrid` is wrong here, by its capital letter. The path switch and the `core` rule are
  // valid, so losing them below shows that one bad value discards the whole document.
  ws.write("vellix.toml",
           "[features]\nrecognition = \"Hybrid\"\ninfer_from_paths = true\n"
           "[[feature_namespace]]\nprefix = \"core\"\n");
  Captured warn;
  // The three loads share one capture: the first has to warn, and the other two, through either
  // loader, must add nothing.
  EXPECT_EQ(f::load_feature_config(ws.path(), warn.sink()), f::FeatureSettings{});
  EXPECT_TRUE(f::load_feature_namespace_rules(ws.path(), warn.sink()).empty());
  EXPECT_EQ(f::load_feature_config(ws.path(), warn.sink()).recognition, f::FeatureRecognitionMode::Explicit);
  // The analyzer reads the file twice, the MCP server often: one line per process.
  ASSERT_EQ(warn.lines.size(), 1u);
  EXPECT_EQ(warn.lines[0],
            "warning: vellix.toml: unknown variant `Hybrid`, expected one of `explicit`, `inferred`, `hybrid`, "
            "`off` (line 2, column 15); using defaults");
}

// Each document sets `infer_from_paths = true` beside one fault: a string for a boolean, a rule
// without a prefix, a numeric prefix, a negative count, and an unclosed table header. If either
// loader kept the good part, the settings would differ from the defaults or the rules would not be
// empty.
TEST(FeatureSettingsLoad, EveryFaultInEitherMemberResetsBoth) {
  const char* docs[] = {
      "[features]\ninfer_from_docs = \"yes\"\ninfer_from_paths = true\n[[feature_namespace]]\nprefix = \"a\"\n",
      "[features]\ninfer_from_paths = true\n[[feature_namespace]]\nfilename = \"roadmap\"\n",
      "[features]\ninfer_from_paths = true\n[[feature_namespace]]\nprefix = 7\n",
      "[features]\ninfer_from_paths = true\n[[feature_namespace]]\nprefix = \"a\"\n[features.inference]\n"
      "max_candidates = -3\n",
      "[features\ninfer_from_paths = true\n",
  };
  for (const char* doc : docs) {
    // A new directory and a new capture per document keep the counts apart. Repeated loads of one
    // faulty file warn once, yet each document here must produce its own line.
    TempDir ws;
    ws.write("vellix.toml", doc);
    Captured warn;
    EXPECT_EQ(f::load_feature_config(ws.path(), warn.sink()), f::FeatureSettings{}) << doc;
    EXPECT_TRUE(f::load_feature_namespace_rules(ws.path(), warn.sink()).empty()) << doc;
    // The parser works on the text alone and reports failure in its result. It takes no sink, so
    // it has no part in the warning count checked next.
    EXPECT_FALSE(f::parse_feature_config(doc).ok()) << doc;
    ASSERT_EQ(warn.lines.size(), 1u) << doc;
    EXPECT_TRUE(warn.lines[0].starts_with("warning: vellix.toml: ")) << warn.lines[0];
    EXPECT_TRUE(warn.lines[0].ends_with("; using defaults")) << warn.lines[0];
  }
}

// Follows values from the file to their resolved form. A misspelt key is skipped without a
// warning, so `infer_from_paths` stays false. Zero is raised to 1 for `max_candidates` and
// `min_evidence`, but stays 0 for `likely_typo_distance`, where it is a usable value.
TEST(FeatureSettingsLoad, ResolvedValuesAndRulesInFileOrder) {
  TempDir ws;
  ws.write("vellix.toml",
           "[features]\nrecognition = \"hybrid\"\ninfer_from_pahts = true\n"  // misspelt: skipped
           "[features.inference]\nmax_candidates = 0\nmin_evidence = 0\nlikely_typo_distance = 0\n"
           "[[feature_namespace]]\nprefix = \"storage\"\npath_contains = \"design/storage\"\n"
           "[[feature_namespace]]\nprefix = \"  \"\n");
  Captured warn;
  f::FeatureSettings s = f::load_feature_config(ws.path(), warn.sink());
  EXPECT_EQ(s.recognition, f::FeatureRecognitionMode::Hybrid);
  EXPECT_FALSE(s.infer_from_paths);
  EXPECT_EQ(s.max_candidates, 1u);
  EXPECT_EQ(s.min_evidence, 1u);
  EXPECT_EQ(s.likely_typo_distance, 0u);
  // Rules keep file order and their text as written. The first has no filename conditions, which
  // read as `nullopt`, and the second keeps its prefix of two spaces, neither trimmed nor dropped.
  auto rules = f::load_feature_namespace_rules(ws.path(), warn.sink());
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0], (f::FeatureNamespaceRule{"storage", "design/storage", std::nullopt, std::nullopt}));
  EXPECT_EQ(rules[1].prefix, "  ");
  EXPECT_TRUE(warn.lines.empty());

  // Parsing without a file resolves values in the same way: the unknown `checkist` does not fail
  // the read, `min_evidence` takes 5, and the unmentioned `max_candidates` keeps its default of
  // 200.
  auto parsed = f::parse_feature_config("[features]\ncheckist = 1\n[features.inference]\nmin_evidence = 5\n");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->min_evidence, 5u);
  EXPECT_EQ(parsed->max_candidates, 200u);
}

// Separates absence from failure. With no file, or no workspace directory at all, both the
// defaults and silence are expected; a file that exists but can't be read gives the defaults and a
// warning.
TEST(FeatureSettingsLoad, MissingFileIsSilentUnreadableFileWarns) {
  TempDir ws;
  Captured warn;
  EXPECT_EQ(f::load_feature_config(ws.path(), warn.sink()), f::FeatureSettings{});
  EXPECT_EQ(f::load_feature_config(ws / "no-such-dir", warn.sink()), f::FeatureSettings{});
  EXPECT_TRUE(f::load_feature_namespace_rules(ws.path(), warn.sink()).empty());
  EXPECT_TRUE(warn.lines.empty());

  TempDir big;
  // One byte over the limit, and all of it `#`, which TOML reads as a single comment. The content
  // is therefore no reason to fail, and the warning can come only from the size.
  big.write("vellix.toml", std::string(vellix::manage::registry_io::kMaxWorkspaceConfigBytes + 1, '#'));
  EXPECT_EQ(f::load_feature_config(big.path(), warn.sink()), f::FeatureSettings{});
  TempDir dir;
  // A directory named `vellix.toml` exists as a path but can't be read as a file, so it must not
  // pass for a missing one.
  ASSERT_EQ(::mkdir((dir / "vellix.toml").c_str(), 0755), 0);
  EXPECT_EQ(f::load_feature_config(dir.path(), warn.sink()), f::FeatureSettings{});
  // The capture has served all the workspaces of this test, so the two lines are one for the
  // oversized file and one for the directory. They must differ, so that the reader can tell the
  // causes apart.
  ASSERT_EQ(warn.lines.size(), 2u);
  for (const std::string& line : warn.lines) {
    EXPECT_TRUE(line.starts_with("warning: vellix.toml: ")) << line;
    EXPECT_TRUE(line.ends_with("; using defaults")) << line;
  }
  EXPECT_NE(warn.lines[0], warn.lines[1]);
}

// ---- Walk ---------------------------------------------------------------------------------------

TEST(FeatureWalk, SortedPrunedAndWorkspaceRelative) {
  TempDir ws;
  // One pattern prunes a whole directory and the other drops files by extension. The ignore rules
  // are loaded further down, after this file has been written.
  ws.write(".gitignore", "design/skipped/\n*.tmp\n");
  ws.write("design/b/checklist.md", "x");
  ws.write("design/a.md", "x");
  ws.write("design/a/x.md", "x");
  ws.write("design/skipped/checklist.md", "x");
  ws.write("design/note.tmp", "x");
  ws.write("outside/secret.md", "x");
  // The link leads to a directory beside `design`. The walk must report the link itself but not
  // enter it, or `secret.md` would show up in the result.
  ASSERT_EQ(::symlink((ws / "outside").c_str(), (ws / "design/link").c_str()), 0);
  const auto ignore = vellix::workspace_ignore::WorkspaceIgnore::load(ws.path(), [](std::string_view) {});
  std::vector<std::string> seen;
  f::walk_feature_tree(ws.path(), ws / "design", ignore, [&](const f::FeatureWalkEntry& e) {
    // The added slash records the kind of each entry, so the comparison below also proves that
    // `design/link` isn't reported as a directory.
    seen.push_back(e.rel + (e.kind == vellix::os::FileKind::Dir ? "/" : ""));
    EXPECT_EQ(e.name, e.rel.substr(e.rel.rfind('/') + 1));
  });
  // Order is by name within each directory, with a directory's contents straight after it. Sorting
  // whole paths would differ: `.` comes before `/` in ASCII, which would put `design/a.md` ahead
  // of `design/a/x.md`. The starting directory itself is not reported.
  EXPECT_EQ(seen, (std::vector<std::string>{"design/a/", "design/a/x.md", "design/a.md", "design/b/",
                                            "design/b/checklist.md", "design/link"}));

  // The root matches by whole components, with or without its trailing slash, so `/wsx/a` is
  // outside `/ws` and comes back unchanged. Backslashes become slashes, and a byte that isn't
  // valid UTF-8 becomes the replacement character U+FFFD.
  EXPECT_EQ(f::workspace_relative_text("/ws", "/ws/design/a.md"), "design/a.md");
  EXPECT_EQ(f::workspace_relative_text("/ws/", "/ws/design"), "design");
  EXPECT_EQ(f::workspace_relative_text("/ws", "/wsx/a"), "/wsx/a");
  EXPECT_EQ(f::workspace_relative_text("/ws", "/ws/a\\b\xff"), "a/b\xEF\xBF\xBD");
}

// ---- Text helpers -------------------------------------------------------------------------------

TEST(FeatureTextHelpers, ChecklistDocumentName) {
  // The name is the file stem, except that a file called `checklist` takes the name of its
  // directory. With no directory, or only `..`, it falls back to `checklist`. Only the last
  // extension goes, so `a.b.md` gives `a.b`, and the leading dot of `.md` doesn't start an
  // extension.
  const std::pair<const char*, const char*> cases[] = {
      {"design/storage/checklist.md", "storage"},
      {"design/checklist/phase-2.md", "phase-2"},
      {"checklist.md", "checklist"},
      {"../checklist.md", "checklist"},
      {"design/a.b.md", "a.b"},
      {"design/.md", ".md"},
      {"design/notes", "notes"},
      {"design/x/", "x"},
      {"", ""},
      {"a/..", ""},
      {"design/\xff.md", "\xEF\xBF\xBD"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(f::checklist_document_name(path), want) << path;
}

TEST(FeatureTextHelpers, StripHtmlComments) {
  // Closed spans are cut and the ends trimmed, while inner spaces stay, hence the double space in
  // `Ingest  pipeline`. An opener without a closer is kept. In `<!--->` the closer may not reuse
  // the opener's dashes, so nothing is removed. The nested row first becomes `<!-- y --> z` and
  // then `z`.
  const std::pair<std::string, std::string> cases[] = {
      {"Ingest <!-- a --> pipeline <!-- open", "Ingest  pipeline <!-- open"},
      {"  <!-- x -->Title<!-- y -->  ", "Title"},
      {"a <!-- one --> b <!-- two --> c", "a  b  c"},
      {"<!--->x", "<!--->x"},
      {"<!-- -->", ""},
      {"<!<!-- x -->-- y --> z", "z"},  // removing a span can join a new opener
      {"no comment", "no comment"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(f::strip_html_comments(in), want) << in;

  // About 1.1 MB with 100,000 spans and an unclosed opener at the end. Moving the rest of the text
  // at every removal, or rescanning from the start, would make this quadratic.
  std::string big;
  for (int i = 0; i < 100000; ++i) big += "<!-- c -->w";
  big += "<!--";
  EXPECT_EQ(f::strip_html_comments(big), std::string(100000, 'w') + "<!--");
}

TEST(FeatureTextHelpers, SortedUniqueAndEditDistance) {
  // Order is by byte value, so `B` comes before `a`, and case keeps names distinct. Duplicates
  // collapse, but the empty name is kept.
  EXPECT_EQ(f::sorted_unique_names({"b", "a", "b", "B", ""}), (std::vector<std::string>{"", "B", "a", "b"}));
  // Distance counts characters, not bytes: `é` is two bytes in UTF-8, yet turning it into `e`
  // costs 1, and the third character of `日本語` also costs 1. `flaw` to `lawn` takes 2, dropping `f`
  // and adding `n`.
  const std::tuple<const char*, const char*, size_t> cases[] = {
      {"", "", 0},           {"abc", "", 3},        {"kitten", "sitting", 3},
      {"café", "cafe", 1},   {"naïve", "naive", 1}, {"storage::wall", "storage::wal", 1},
      {"日本", "日本語", 1}, {"flaw", "lawn", 2},
  };
  for (const auto& [a, b, want] : cases) {
    EXPECT_EQ(f::edit_distance(a, b), want) << a << " / " << b;
    EXPECT_EQ(f::edit_distance(b, a), want) << b << " / " << a;
  }
}

TEST(FeatureTextHelpers, DisplayNameFromSlugAndGenericTokens) {
  // Words are split at hyphens and capitalised, with fixed spellings for some, such as `gRPC` and
  // `API`. `io-uring` as a whole becomes `io_uring`. A parenthesised part is dropped, a word
  // starting with a digit keeps its letters, and a slug without words gives an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"io-uring", "io_uring"},
      {"grpc-api", "gRPC API"},
      {"mcp-ui-cli", "MCP UI CLI"},
      {"wal-json", "WAL JSON"},
      {"query-planner", "Query Planner"},
      {"Ingest Pipeline (old)", "Ingest Pipeline"},
      {"2fa-login", "2fa Login"},
      {"--", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(f::display_name_from_slug(in), want) << in;

  // The empty token counts as generic too, so an empty path part can't serve as a name.
  for (const char* word :
       {"",      "src",   "lib",   "mod",    "cli",    "env",    "main",   "test",    "util",     "apps",      "docs",
        "tests", "utils", "tools", "common", "crates", "design", "config", "backend", "frontend", "components"})
    EXPECT_TRUE(f::is_generic_path_token(word)) << word;
  // Near misses: matching is exact, so a capital letter, a plural or a singular form is enough to
  // make a word specific.
  for (const char* word : {"Src", "source", "mods", "api", "component"})
    EXPECT_FALSE(f::is_generic_name_segment(word)) << word;
}

// ---- Names --------------------------------------------------------------------------------------

TEST(FeatureNames, Slugs) {
  // Parenthesised text goes first, leaving no gap, so `a(x)b` gives `ab`. A group ends at the
  // first `)`: `a (b (c) d) e` loses `(b (c)` and gives `a-d-e`. ASCII letters are lowercased, and
  // each run of other characters, including `é`, becomes one hyphen, with none left at the ends. A
  // name with nothing usable gives an empty slug.
  const std::pair<const char*, const char*> cases[] = {
      {"Ingest Pipeline (legacy)", "ingest-pipeline"},
      {"Query Planner: Cost Model", "query-planner-cost-model"},
      {"A -- B", "a-b"},
      {"Café Search", "caf-search"},
      {"(beta)", ""},
      {" .,;: ", ""},
      {"a(x)b", "ab"},
      {"a (b (c) d) e", "a-d-e"},
      {"open (paren", "open-paren"},
      {"-lead-and-trail-", "lead-and-trail"},
      {"WAL_Writer v2", "wal-writer-v2"},
      {"ÀB", "b"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(f::feature_slug(in), want) << in;
    EXPECT_EQ(f::slugify_feature_name(in), want) << in;
  }
  // Many unclosed openers stay linear.
  EXPECT_EQ(f::feature_slug(std::string(1 << 20, '(') + "x"), "x");
}

TEST(FeatureNames, PhaseFromHeading) {
  // A phase counts at the start of the heading or in parentheses, and the parenthesised one wins,
  // so `Phase 2 (Phase 3)` gives 3. A capital letter gives a track, `B` becoming `track-b`.
  // Matching is case-sensitive, and `Phases` is not accepted.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Storage (Phase 3)", "3"},     {"Phase 12: Search", "12"},    {"Phase 2 (Phase 3)", "3"},
      {"Phase B rollout", "track-b"}, {"phase 3", std::nullopt},     {"Phases 3", std::nullopt},
      {"Phase b", std::nullopt},      {"The Phase 3", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(f::phase_from_heading(in), want) << in;
}

// One heading with its expected record. When `name` is empty, nothing may be recorded and the two
// `want_` fields are not read.
struct ItemCase {
  const char* heading;
  std::vector<std::string> crates;  // the workspace's
  std::optional<f::ChecklistHeadingClass> kind;
  uint64_t done, total;
  std::vector<std::string> mentioned;
  std::optional<std::string> name;  // none: no record
  std::vector<std::string> want_crates;
  std::string want_phase;
};

TEST(FeatureNames, FinishChecklistItem) {
  using C = f::ChecklistHeadingClass;
  // A crate prefix leaves the name only if the workspace has that crate and text follows the
  // colon, so `storage:` stays whole. Crates are also found inside words: `Score` contains `core`,
  // and the repeated mention of `query` adds it once. A phase in the heading replaces the passed
  // `2`. No record results from zero tasks, an absent or `NotAFeature` class, or an empty slug.
  const ItemCase cases[] = {
      {"storage: Snapshot pruning", {"core", "storage"}, C::Feature, 1, 2, {}, "Snapshot pruning", {"storage"}, "2"},
      {"storage: Snapshot pruning", {"query"}, C::Feature, 1, 2, {}, "storage: Snapshot pruning", {}, "2"},
      {"  storage  ", {"storage"}, C::Feature, 0, 1, {}, "storage", {"storage"}, "2"},
      {"storage:", {"storage"}, C::Feature, 0, 1, {}, "storage:", {"storage"}, "2"},
      {"Workspace: `storage`", {"storage"}, C::Feature, 0, 1, {}, "Workspace: `storage`", {"storage"}, "2"},
      {"Workspace: `storage`", {"query"}, C::Suggested, 0, 1, {}, "Workspace: `storage`", {}, "2"},
      {"Score caching",
       {"core", "query"},
       C::Feature,
       0,
       1,
       {"query", "query"},
       "Score caching",
       {"core", "query"},
       "2"},
      {"Snapshots (Phase 5)", {}, C::Feature, 1, 1, {}, "Snapshots (Phase 5)", {}, "5"},
      {"Phase B: Rollout", {}, C::Feature, 1, 1, {}, "Phase B: Rollout", {}, "track-b"},
      {"No tasks", {}, C::Feature, 0, 0, {}, std::nullopt, {}, ""},
      {"Process", {}, C::NotAFeature, 1, 1, {}, std::nullopt, {}, ""},
      {"Absent kind", {}, std::nullopt, 1, 1, {}, std::nullopt, {}, ""},
      {"(beta)", {}, C::Feature, 1, 1, {}, std::nullopt, {}, ""},
  };
  for (const ItemCase& c : cases) {
    std::vector<f::ChecklistFeature> out;
    f::finish_checklist_item(c.crates, out, c.heading, c.kind, 7, c.done, c.total, "2", {"FR7", "FR7"}, c.mentioned,
                             "design/checklist/x.md");
    if (!c.name) {
      EXPECT_TRUE(out.empty()) << c.heading;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.heading;
    const f::ChecklistFeature& r = out[0];
    // Slug and display name are derived from the expected name with the same helpers, so a row
    // states the name once and stays valid if the slug rules change.
    EXPECT_EQ(r.slug, f::feature_slug(*c.name)) << c.heading;
    EXPECT_EQ(r.display_name, gm::normalize_feature_display_name(*c.name)) << c.heading;
    EXPECT_EQ(r.crates, c.want_crates) << c.heading;
    EXPECT_EQ(r.phase, c.want_phase) << c.heading;
    // Requirement numbers are passed through with their duplicates, unlike the mentioned crates.
    EXPECT_EQ(r.fr_numbers, (std::vector<std::string>{"FR7", "FR7"}));
    EXPECT_EQ(r.source_path, "design/checklist/x.md");
    EXPECT_EQ(r.line, 7u);
    EXPECT_EQ(r.done, c.done);
    EXPECT_EQ(r.total, c.total);
    EXPECT_EQ(r.classification, *c.kind);
  }
  std::vector<f::ChecklistFeature> out;
  // The direct entry point takes a definite class instead of an optional one. An item with none of
  // its three tasks done is still recorded.
  f::push_checklist_feature({}, out, "Flush", f::ChecklistHeadingClass::Suggested, 1, 0, 3, "", {}, {}, "p.md");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].classification, f::ChecklistHeadingClass::Suggested);
}

TEST(FeatureNames, NameIndexes) {
  f::NameMap crates;
  // Hyphens become underscores in the key while the value keeps its spelling. `io-uring` and
  // `io_uring` thus share one key, which must end up holding `io_uring`.
  f::build_crate_name_map({"io-uring", "core", "io_uring"}, crates);
  EXPECT_EQ(crates, (f::NameMap{{"io_uring", "io_uring"}, {"core", "core"}}));
  f::index_names_by_underscore_form({"a-b-c"}, crates);
  EXPECT_EQ(crates.at("a_b_c"), "a-b-c");

  auto feature = [](std::string id, gm::EntityKind kind = gm::EntityKind::Feature) {
    gm::Entity e;
    e.id = std::move(id);
    e.kind = kind;
    return e;
  };
  // The tag is the id after its first `feature::`, so `phase-1::login` stays apart from `login`,
  // and a bare prefix gives the empty tag. The crate is left out despite its prefix, and the tag
  // `login` must lead to `feature::login`, not to the bare id.
  const std::vector<gm::Entity> entities = {feature("feature::phase-1::login"), feature("login"), feature("feature::"),
                                            feature("feature::other", gm::EntityKind::Crate),
                                            feature("feature::login")};
  f::NameMap tags;
  f::index_feature_tags(entities, tags);
  EXPECT_EQ(tags, (f::NameMap{
                      {"phase-1::login", "feature::phase-1::login"}, {"login", "feature::login"}, {"", "feature::"}}));
}

// ---- Mentions -----------------------------------------------------------------------------------

TEST(FeatureNames, TextMentionsEntity) {
  auto entity = [](std::string id, std::optional<std::string> signature = std::nullopt) {
    gm::Entity e;
    e.id = std::move(id);
    e.kind = gm::EntityKind::Struct;
    e.signature = std::move(signature);
    return e;
  };
  // The last id segment must appear as a whole word, in any case. A hyphen joins words, so
  // `plan_cache-x` fails, but the search goes on to `(plan_cache)`. Short or common names such as
  // `new` and `config` don't count alone, though a full id like `x::y` does. An endpoint matches
  // by its path without the method. A signature supplies the word before its parenthesis, with
  // asterisks removed.
  const std::tuple<const char*, gm::Entity, bool> cases[] = {
      {"Rework the PlanCache eviction", entity("query::cache::PlanCache"), true},
      {"PlanCacheV2 rollout", entity("x::PlanCache"), false},
      {"rework plancache now", entity("x::PlanCache"), true},
      {"zab.ab.ab", entity("m::ab.ab"), false},
      {"see ab.ab.", entity("m::ab.ab"), true},
      {"plan_cache-x and (plan_cache)", entity("x::plan_cache"), true},
      {"my-plancache", entity("x::PlanCache"), false},
      {"call new or run", entity("x::new"), false},
      {"call run", entity("x::run", "pub fn run()"), false},
      {"the config here", entity("x::config"), false},
      {"serves /api/users today", entity("endpoint::GET /api/users"), true},
      {"GET /api/users", entity("endpoint::GET /api/users"), true},
      {"the flush_all job", entity("x::y", "fn *flush_all*(x: T)"), true},
      {"the flush_all job", entity("x::y", "pub fn flush_all<T>(x: T)"), false},  // the name is "flush_all<T"
      {"the flush_all job", entity("q::zz", "flush_all without parenthesis"), false},
      {"the x::y job", entity("x::y"), true},
      {"", entity("x::PlanCache"), false},
      {"PlanCache", entity(""), false},
  };
  for (const auto& [text, e, want] : cases) EXPECT_EQ(f::text_mentions_entity(text, e), want) << text << " / " << e.id;
}

}  // namespace features_test
