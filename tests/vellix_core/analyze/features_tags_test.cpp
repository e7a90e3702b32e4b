// The `@feature` tag scan: comment lines, the files read, where a tag lands and the relations
// the attribution emits.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vellix_core/analyze/analysis.hpp"
#include "vellix_core/analyze/cargo.hpp"
#include "vellix_core/analyze/feature_test_entities.hpp"
#include "vellix_core/analyze/features.hpp"

namespace {

namespace f = vellix::analyze::features;
namespace gm = vellix::graph::model;
using gm::EntityKind;
using gm::RelationKind;
using vellix::testing::TempDir;

using vellix::analyze::testing::entity;

// The file's extension chooses which comment openers are accepted, and the tag has to stand in a
// line that begins with one of them after white space.
TEST(TagCommentLine, FamiliesFencesAndOpeners) {
  struct Case {
    const char* path;
    const char* line;
    bool in_fence;
    bool expected;
  };
  // The openers differ even between close relatives: `//` is refused in CSS, and HTML takes only
  // its own comment form. A name without a known extension, such as Makefile, has no openers at
  // all. Markdown is stricter than the rest, since the comment must also be closed on the same
  // line and lie outside a code fence.
  const Case cases[] = {
      {"a.rs", "// @feature(a::b)", false, true},
      {"a.rs", "    * @feature(a::b)", false, true},
      {"a.rs", "/// @feature(a::b)", false, true},
      {"a.rs", "let s = \"// @feature(a::b)\";", false, false},  // a string literal in code
      {"a.rs", "// no tag here", false, false},
      {"a.rs", "\u3000// @feature(a::b)", false, true},  // Unicode white space before the opener
      {"a.RS", "// @feature(a::b)", false, false},       // extensions are exact
      {"a.py", "# @feature(a::b)", false, true},
      {"a.py", "// @feature(a::b)", false, false},
      {"a.toml", "# @feature(a::b)", false, true},
      {"a.json", "// @feature(a::b)", false, false},
      {"Makefile", "# @feature(a::b)", false, false},
      {"a.tsx", "{/* @feature(a::b) */}", false, true},
      {"a.vue", "<!-- @feature(a::b) -->", false, true},
      {"a.css", "// @feature(a::b)", false, false},
      {"a.scss", "/* @feature(a::b) */", false, true},
      {"a.clj", "; @feature(a::b)", false, true},
      {"a.sql", "-- @feature(a::b)", false, true},
      {"a.html", "<!-- @feature(a::b) -->", false, true},
      {"a.html", "// @feature(a::b)", false, false},
      {"a.rs", "// @feature(a::b)", true, true},  // the fence flag is Markdown's alone
      {"x.md", "<!-- @feature(a::b) -->", false, true},
      {"x.md", "  <!-- @feature(a::b) -->", false, true},
      {"x.md", "<!-- @feature(a::b) -->", true, false},
      {"x.md", "<!-- @feature(a::b)", false, false},
      {"x.md", "// @feature(a::b)", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(f::is_tag_comment_line(c.path, c.line, c.in_fence), c.expected) << c.path << " | " << c.line;
}

TEST(TagCommentLine, TagsOfALine) {
  struct Case {
    const char* line;
    std::vector<std::string> tags;
  };
  // A tag is exactly two parts of lower-case letters, digits and hyphens, with no spaces inside
  // the parentheses and a lower-case keyword. In the nested case the outer tag fails, and the
  // search must go on from inside it to find x::y, not from behind it.
  const Case cases[] = {
      {"// @feature(a::b) and @feature(c-d::e1)", {"a::b", "c-d::e1"}},
      {"// @Feature(a::b)", {}},
      {"// @feature(a::b::c)", {}},
      {"// @feature( a::b )", {}},
      {"// @feature(a::)", {}},
      {"// @feature(@feature(x::y))", {"x::y"}},
      {"// @feature(a_b::c)", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> tags;
    f::find_line_tags(c.line, tags);
    EXPECT_EQ(tags, c.tags) << c.line;
  }
}

TEST(TagScanPaths, NeverReadPaths) {
  struct Case {
    const char* path;
    bool excluded;
  };
  // "target" counts only as a whole path component, at any depth, so "targets" is read.
  // "node_modules" is matched more loosely, and "xnode_modules" is caught as well. The two
  // generated-looking index documents are excluded only directly under the root's docs directory,
  // as the "a/docs" case shows.
  const Case cases[] = {
      {"target/debug/x.rs", true},        {"crates/a/target/x.rs", true}, {"web/node_modules/x.js", true},
      {"xnode_modules/a.js", true},       {"docs/adr-index.md", true},    {"docs/feature-index.md", true},
      {"a/docs/feature-index.md", false}, {"src/lib.rs", false},          {"targets/x.rs", false},
      {".git/hooks/x.py", true},          {"Cargo.lock", true},           {"docs/guide.md", false},
  };
  for (const Case& c : cases) EXPECT_EQ(f::is_excluded_from_tag_scan(c.path), c.excluded) << c.path;
}

TEST(TagScanText, MarkdownFencesAndOneLineComments) {
  std::vector<f::FeatureTagOccurrence> out;
  f::scan_text_for_tags("docs/x.md",
                        "<!-- @feature(a::b) -->\n```\n<!-- @feature(c::d) -->\n```\n<!-- @feature(e::f)\n-->\n"
                        "~~~\n<!-- @feature(g::h) -->\n~~~\n<!-- @feature(i::j) --> <!-- @feature(k::l) -->\r\n",
                        out);
  EXPECT_EQ(out,
            (std::vector<f::FeatureTagOccurrence>{
                {"a::b", "docs/x.md", 1, false}, {"i::j", "docs/x.md", 10, false}, {"k::l", "docs/x.md", 10, false}}));
}

TEST(TagScanText, InnerDocCommentsNearTheTopAreFileLevel) {
  std::string text = "\n\n//! @feature(a::b)\n";
  for (int i = 4; i <= 10; ++i) text += "\n";
  text += "//! @feature(c::d)\n";
  std::vector<f::FeatureTagOccurrence> out;
  f::scan_text_for_tags("src/lib.rs", text, out);
  EXPECT_EQ(out,
            (std::vector<f::FeatureTagOccurrence>{{"a::b", "src/lib.rs", 3, true}, {"c::d", "src/lib.rs", 11, false}}));
}

TEST(TagTargets, WindowsKindsAndFallbacks) {
  const std::vector<gm::Entity> entities = {
      entity("m::open", EntityKind::Function, "src/lib.rs", 12),
      entity("m::Store", EntityKind::Struct, "src/lib.rs", 13),
      entity("m::tests::t", EntityKind::TestFunction, "src/lib.rs", 11),
      entity("m::inner", EntityKind::Module, "src/lib.rs", 10),
      entity("m::Twin", EntityKind::Struct, "src/two.rs", 4),
      entity("m::twin", EntityKind::Function, "src/two.rs", 4),
      entity("web::helper", EntityKind::Function, "web/App.tsx", 12),
      entity("web::App", EntityKind::FrontendSurface, "web/App.tsx", 18),
      entity("web::late", EntityKind::FrontendSurface, "web/App.tsx", 21),
  };
  struct Case {
    f::FeatureTagOccurrence occurrence;
    std::vector<std::string> targets;
  };
  const Case cases[] = {
      {{"a::b", "src/lib.rs", 10, false}, {"m::open"}},  // the test function on 11 never wins
      {{"a::b", "src/lib.rs", 7, false}, {"m::open"}},   // line 12 is the window's last
      {{"a::b", "src/lib.rs", 5, false}, {"file::src/lib.rs"}},
      {{"a::b", "src/lib.rs", 13, false}, {"m::Store"}},
      {{"a::b", "src/lib.rs", 14, false}, {"file::src/lib.rs"}},  // entities above never count
      {{"a::b", "src/two.rs", 1, false}, {"m::Twin"}},            // one line: input order
      {{"a::b", "src/lib.rs", 3, true}, {"m::Store", "m::open"}},
      {{"a::b", "src/none.rs", 3, true}, {"file::src/none.rs"}},
      {{"a::b", "web/App.tsx", 10, false}, {"web::App"}},  // a surface 8 below beats a function 2 below
      {{"a::b", "web/App.tsx", 12, false}, {"web::App"}},
      {{"a::b", "web/App.tsx", 19, false}, {"web::late"}},
      {{"a::b", "web/App.tsx", 22, false}, {"file::web/App.tsx"}},
      {{"a::b", "crates/store/README.md", 1, false}, {"doc::crates/store/README.md"}},
  };
  const f::TagTargetIndex index(entities);
  for (const Case& c : cases)
    EXPECT_EQ(f::tag_targets(c.occurrence, index), c.targets) << c.occurrence.path << ":" << c.occurrence.line;
}

TEST(TagCrates, FromPathsAndIds) {
  struct Case {
    const char* path;
    std::optional<std::string> crate;
  };
  // A crate is the component after a leading crates, apps or tools directory. "lib" is not such a
  // directory, and "crates/" has an empty name behind the slash, which counts as none.
  const Case cases[] = {
      {"crates/store/src/lib.rs", "store"}, {"apps/web/x.ts", "web"}, {"tools/gen", "gen"},
      {"lib/store/x.rs", std::nullopt},     {"crates", std::nullopt}, {"crates/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(f::crate_from_path(c.path), c.crate) << c.path;

  f::NameMap map;
  // Ids are written with underscores where crate names may have hyphens, so the map leads from
  // my_store back to my-store.
  f::build_crate_name_map({"my-store", "query"}, map);
  // The path x/y.rs names no crate, so the answer can only come from the id's first part.
  EXPECT_EQ(f::crate_of_entity(entity("my_store::open", EntityKind::Function, "x/y.rs", 1), map), "my-store");
  // "other" is not in the map, so the path decides, and its "q" is taken without being a listed
  // crate name.
  EXPECT_EQ(f::crate_of_entity(entity("other::open", EntityKind::Function, "crates/q/y.rs", 1), map), "q");
  EXPECT_EQ(f::crate_of_entity(entity("query", EntityKind::Function, "", 1), map), "query");
}

TEST(TagAttribution, RelationsFileEntitiesAndUnknownTags) {
  const std::vector<gm::Entity> input = {
      entity("my_store::open", EntityKind::Function, "crates/my-store/src/lib.rs", 2),
      entity("file::src/known.rs", EntityKind::File, "src/known.rs", 1),
  };
  f::NameMap crates;
  f::build_crate_name_map({"my-store"}, crates);
  // Leads from a tag to the feature's id. Occurrences whose tag is not a key here are returned to
  // the caller and leave no relation.
  const f::NameMap tags = {{"s::w", "feature::s::w"}};
  const std::vector<f::FeatureTagOccurrence> occurrences = {
      {"s::w", "crates/my-store/src/lib.rs", 1, false},
      {"s::w", "crates/my-store/src/lib.rs", 1, false},  // the same relation once
      {"x::y", "src/a.rs", 1, false},
      {"s::w", "crates/store/README.md", 3, false},
      {"s::w", "src/known.rs", 1, false},
      {"s::w", "tools/gen/main.py", 1, false},
      {"s::w", "tools/gen/main.py", 9, false},
      {"x::z", "src/b.rs", 1, false},
  };
  const f::TagTargetIndex targets(input);
  f::FeatureOutput out;
  // Has to be done before the attribution: src/known.rs gets its relation but no new entity,
  // because its id is already in the set.
  for (const gm::Entity& e : input) out.known_ids.insert(e.id);
  const std::vector<f::FeatureTagOccurrence> unknown =
      f::attribute_feature_tags(occurrences, tags, targets, f::index_entities_by_id(input), crates, out);
  // The unknown occurrences come back unchanged and in input order, ready to be handed to the
  // inference.
  EXPECT_EQ(unknown, (std::vector<f::FeatureTagOccurrence>{occurrences[2], occurrences[7]}));
  // Only the Python file needs a new entity, and just one for its two tags. The README's doc
  // target is missing from the input as well, yet gets a relation without an entity.
  ASSERT_EQ(out.entities.size(), 1u);
  EXPECT_EQ(out.entities[0].id, "file::tools/gen/main.py");
  EXPECT_EQ(out.entities[0].kind, EntityKind::File);
  EXPECT_EQ(out.entities[0].file_path, "tools/gen/main.py");
  // An entity made only to hold a tag has no place in the file, so the line is 0 and the end line
  // is unset.
  EXPECT_EQ(out.entities[0].line, 0u);
  EXPECT_FALSE(out.entities[0].end_line);
  EXPECT_TRUE(out.entities[0].description.empty());
  // A tag gives a relation to its target and, where a crate can be found, a second one to that
  // crate. src/known.rs lies in no crate directory and gets only the first. crate::store comes
  // from the path alone, since the name map holds just my-store.
  EXPECT_EQ(out.relations, (std::vector<gm::Relation>{
                               {"feature::s::w", "my_store::open", RelationKind::FeatureTaggedBy},
                               {"feature::s::w", "crate::my-store", RelationKind::FeatureImplementedBy},
                               {"feature::s::w", "doc::crates/store/README.md", RelationKind::FeatureTaggedBy},
                               {"feature::s::w", "crate::store", RelationKind::FeatureImplementedBy},
                               {"feature::s::w", "file::src/known.rs", RelationKind::FeatureTaggedBy},
                               {"feature::s::w", "file::tools/gen/main.py", RelationKind::FeatureTaggedBy},
                               {"feature::s::w", "crate::gen", RelationKind::FeatureImplementedBy},
                           }));
}

TEST(TagScanWalk, ReadsOnlyTaggableRegularFilesInNameOrder) {
  TempDir ws;
  const std::string tag = "// @feature(a::b)\n";
  // b.rs is written before a.rs so that an order taken from creation would differ from the
  // expected one.
  ws.write("src/b.rs", tag);
  ws.write("src/a.rs", tag);
  ws.write("target/x.rs", tag);
  ws.write("web/node_modules/p/x.js", tag);
  ws.write("docs/feature-index.md", "<!-- @feature(a::b) -->\n");
  ws.write("docs/guide.md", "<!-- @feature(a::b) -->\n");
  ws.write("data/x.json", tag);
  ws.write("ignored/x.rs", tag);
  ws.write(".gitignore", "ignored/\n");
  // The tag on the first line is valid, but the byte on the second is not UTF-8, and the whole
  // file is left out because of it.
  ws.write("src/bad.rs", std::string("// @feature(a::b)\n\xff\n"));
  // Opening a FIFO for reading waits until a writer appears, so the scan has to check the file
  // type before it opens anything; otherwise this test would hang instead of failing.
  ASSERT_EQ(::mkfifo((ws / "src/fifo.rs").c_str(), 0600), 0);  // must not block
  // The backslash is part of the file name here, but the scan reports the path with a forward
  // slash, as src/back/slash.rs.
  ws.write("src/back\\slash.rs", tag);
  ws.write("outside/x.rs", tag);
  // The link is not followed. Its target is still found once, under its own path outside/x.rs.
  ASSERT_EQ(::symlink((ws / "outside/x.rs").c_str(), (ws / "src/link.rs").c_str()), 0);
  const auto ignore = vellix::analyze::cargo::load_ignore_quietly(ws.path());
  const vellix::analyze::WorkspaceFiles listing = vellix::analyze::list_workspace_files(ws.path(), ignore);
  // The scan walking the tree itself and the scan taking the run's listing pick the same files.
  for (const vellix::analyze::WorkspaceFiles* given :
       {static_cast<const vellix::analyze::WorkspaceFiles*>(nullptr), &listing}) {
    std::vector<std::string> paths;
    for (const f::FeatureTagOccurrence& o : f::scan_feature_tags(ws.path(), ignore, given)) paths.push_back(o.path);
    EXPECT_EQ(paths,
              (std::vector<std::string>{"docs/guide.md", "outside/x.rs", "src/a.rs", "src/b.rs", "src/back/slash.rs"}))
        << (given ? "from the listing" : "walked");
  }
}

// The listing's files are picked in blocks: across a block's end the picks keep listing order,
// files left out among them (no comment family) included.
TEST(TagScanWalk, ListingOfManyFilesKeepsItsOrder) {
  TempDir ws;
  const std::string tag = "// @feature(a::b)\n";
  // std::ofstream does not create directories, so this write makes src before the loop opens files
  // in it.
  ws.write("src/.keep", "");
  for (int i = 0; i < 4200; ++i) {
    // Written plainly: a synced write per file would make this the slowest test here.
    const std::string name = fmt::format("src/{:05}.{}", i, i % 3 == 0 ? "json" : "rs");
    // The JSON files carry the tag too, so they are missing from the result because of their
    // extension and not for want of a tag. File 7 is a tagged .rs file, 21 is JSON and left out,
    // and 8 has no tag. The run from 4091 to 4099 makes tagged files dense at that point.
    std::ofstream(ws / name) << (i % 3 == 0 || i % 7 == 0 || (i > 4090 && i < 4100) ? tag : "// none\n");
  }
  const auto ignore = vellix::analyze::cargo::load_ignore_quietly(ws.path());
  const vellix::analyze::WorkspaceFiles listing = vellix::analyze::list_workspace_files(ws.path(), ignore);
  std::vector<std::string> expected;
  // Repeats the condition used for writing, minus the JSON files. The two have to be changed
  // together.
  for (int i = 0; i < 4200; ++i)
    if (i % 3 != 0 && (i % 7 == 0 || (i > 4090 && i < 4100))) expected.push_back(fmt::format("src/{:05}.rs", i));
  std::vector<std::string> given;
  for (const f::FeatureTagOccurrence& o : f::scan_feature_tags(ws.path(), ignore, &listing)) given.push_back(o.path);
  EXPECT_EQ(given, expected);
}

// A name that is not UTF-8 is left out of the listing but read by the scan's own walk: given
// such a listing, the scan walks, and finds the file the listing lacks.
TEST(TagScanWalk, ListingWithoutANameWalksInstead) {
  TempDir ws;
  const std::string tag = "// @feature(a::b)\n";
  ws.write("src/a.rs", tag);
  // Works only on a file system that accepts names which are not valid UTF-8.
  ws.write(std::string("src/n\xff.rs"), tag);
  const auto ignore = vellix::analyze::cargo::load_ignore_quietly(ws.path());
  const vellix::analyze::WorkspaceFiles listing = vellix::analyze::list_workspace_files(ws.path(), ignore);
  // Checks the premise first: without a name recorded here the scan would have no reason to put
  // the listing aside, and the comparison below would prove nothing.
  ASSERT_EQ(listing.names_not_utf8.size(), 1u);
  std::vector<std::string> walked, given;
  for (const f::FeatureTagOccurrence& o : f::scan_feature_tags(ws.path(), ignore)) walked.push_back(o.path);
  for (const f::FeatureTagOccurrence& o : f::scan_feature_tags(ws.path(), ignore, &listing)) given.push_back(o.path);
  // Comparing the two results is not enough, since both could lack the odd name; the count makes
  // sure that the walk really found it.
  EXPECT_EQ(walked.size(), 2u);
  EXPECT_EQ(given, walked);
}

}  // namespace
