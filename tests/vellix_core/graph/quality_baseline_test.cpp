// The structural quality baseline: which kinds it tracks, the baseline taken from a graph, and a
// baseline kept as a plain JSON file (its reader's refusals of bad input and its writer's layout).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/graph_fixture.hpp"
#include "vellix_core/graph/quality.hpp"

namespace vellix {
namespace {

namespace gq = graph::quality;
using graph::model::EntityKind;
using graph::model::RelationKind;
using testing::graph_entity;
using testing::make_graph;

// The list holds 15 node kinds at 0 to 14 and then the relation kinds from 15 on. A kind added to
// or taken from either group changes the size and may move the fixed positions below.
TEST(TrackedKinds, TwentyNineRealKindNamesNodesFirst) {
  const auto& all = gq::tracked_kinds();
  ASSERT_EQ(all.size(), 29u);
  EXPECT_EQ(all.front(), "Trait");
  EXPECT_EQ(all[14], "SchemaField");
  EXPECT_EQ(all[15], "CrateDependsOn");
  EXPECT_EQ(all.back(), "FieldDependsOn");

  // The tracked names are plain text, so they are checked against the names of the model's enums.
  // A renamed kind would otherwise stay in the list and match nothing.
  std::vector<std::string_view> entity_names, relation_names;
  for (EntityKind k : graph::model::all_entity_kinds()) entity_names.push_back(graph::model::entity_kind_name(k));
  for (RelationKind k : graph::model::all_relation_kinds())
    relation_names.push_back(graph::model::relation_kind_name(k));
  const auto has = [](const std::vector<std::string_view>& names, std::string_view n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  for (std::string_view n : gq::kTrackedNodeKinds) EXPECT_TRUE(has(entity_names, n)) << n;
  for (std::string_view n : gq::kTrackedRelationKinds) EXPECT_TRUE(has(relation_names, n)) << n;
}

// Besides real kinds that are left out on purpose, the list has near misses of "Function": another
// case, a trailing blank and the empty string.
TEST(TrackedKinds, UntrackedKindsAreNeverTracked) {
  for (std::string_view n : {"Crate",
                             "Module",
                             "File",
                             "EnumVariant",
                             "TypeAlias",
                             "Constant",
                             "ReExport",
                             "PellanQLClause",
                             "FileDefines",
                             "ModuleContains",
                             "EnumContains",
                             "ImplementsClause",
                             "DocumentsClause",
                             "HandlesClause",
                             "DocumentReferencesDocument",
                             "DocumentDescribesCode",
                             "DocumentDescribesFeature",
                             "DocumentReferencesAdr",
                             "DocumentCitesContract",
                             "DocumentContainsExample",
                             "function",
                             "",
                             "Function "}) {
    EXPECT_FALSE(gq::is_tracked_kind(n)) << n;
  }
}

TEST(TrackedKinds, RetainKeepsTrackedEntriesUnchanged) {
  // The filter looks at the name only. "Calls" stays although its count is 0, while "Crate" and
  // "FileDefines" go although they are real kinds with counts, and so does the unknown "Made-up".
  const gq::KindCounts counts = {{"Crate", 4}, {"Function", 12}, {"Calls", 0}, {"Made-up", 3}, {"FileDefines", 9}};
  EXPECT_EQ(gq::retain_tracked_kinds(counts), (gq::KindCounts{{"Calls", 0}, {"Function", 12}}));
  EXPECT_EQ(gq::retain_tracked_kinds({}), gq::KindCounts{});
}

// Kinds that are not tracked leave no entry however often they occur, and a tracked kind that does
// not occur gets no entry of 0.
TEST(BaselineFromGraph, HoldsOnlyTrackedKindsThatOccur) {
  std::vector<graph::model::Entity> entities;
  // Gives an untracked kind by far the largest count, so it would stand out in the result if it
  // were let through.
  for (int i = 0; i < 2000; ++i) entities.push_back(graph_entity("m::file" + std::to_string(i), EntityKind::File));
  entities.push_back(graph_entity("c", EntityKind::Crate));
  entities.push_back(graph_entity("c::m", EntityKind::Module));
  entities.push_back(graph_entity("c::m::f", EntityKind::Function));
  entities.push_back(graph_entity("c::m::g", EntityKind::Function));
  entities.push_back(graph_entity("c::m::T", EntityKind::Trait));
  // Of these three edges only the Calls edge is of a tracked kind, so the edge counts hold that
  // single entry.
  const graph::EntityGraph g = make_graph(std::move(entities), {{"c::m::f", "c::m::g", RelationKind::Calls},
                                                                {"c", "c::m", RelationKind::ModuleContains},
                                                                {"c::m", "c::m::f", RelationKind::FileDefines}});
  const gq::QualityBaseline b = gq::baseline_from_graph(g);
  EXPECT_EQ(b.min_nodes_by_kind, (gq::KindCounts{{"Function", 2}, {"Trait", 1}}));
  EXPECT_EQ(b.min_edges_by_kind, (gq::KindCounts{{"Calls", 1}}));
  // An empty graph gives the same value as a default baseline, with both maps empty.
  EXPECT_EQ(gq::baseline_from_graph(graph::EntityGraph()), gq::QualityBaseline{});
}

// gtest makes a new fixture object for each test, so every test works in a TempDir of its own.
class BaselineFile : public ::testing::Test {
 protected:
  std::string path(std::string_view rel) const { return dir_ / rel; }
  // Goes through a real file, so the tests cover reading and parsing together. Each call writes
  // the same b.json, so only the latest text counts.
  Result<std::optional<gq::QualityBaseline>, std::string> read_text(std::string_view text) const {
    dir_.write("b.json", text);
    return gq::read_baseline_file(path("b.json"));
  }
  testing::TempDir dir_;
};

// No file is a success without a value, which callers must tell apart from an error. It holds even
// when the parent directory is missing too.
TEST_F(BaselineFile, MissingFileIsNoBaseline) {
  auto r = gq::read_baseline_file(path("nope/b.json"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->has_value());
}

// The reader does not filter: "Crate" is not a tracked kind and its count is still kept. Unknown
// keys at the top level, such as "note", are passed over.
TEST_F(BaselineFile, ReadsAnyNamesAndIgnoresExtraKeys) {
  auto r = read_text(R"({"min_nodes_by_kind": {"Crate": 3, "Function": 12}, "min_edges_by_kind": {},
                        "note": "kept by a person"})");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->min_nodes_by_kind, (gq::KindCounts{{"Crate", 3}, {"Function", 12}}));
  EXPECT_TRUE((*r)->min_edges_by_kind.empty());
}

TEST_F(BaselineFile, ManyNamesReadInOrder) {
  std::string text = R"({"min_edges_by_kind": {}, "min_nodes_by_kind": {)";
  // A comma goes before each entry but the first. The names come as k0, k1 and so on, which is not
  // text order, since "k10" sorts before "k2".
  for (int i = 0; i < 100000; ++i) text += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\": 1";
  text += "}}";
  auto r = read_text(text);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  // All names are different, so a smaller size would mean that entries were lost.
  EXPECT_EQ((*r)->min_nodes_by_kind.size(), 100000u);
}

TEST_F(BaselineFile, BadContentIsAParseErrorNamingThePath) {
  struct Case {
    std::string text;
    std::string message_part;
  };
  // Both keys are required, counts must be whole numbers from 0 up to the unsigned 64-bit limit,
  // and nothing may follow the object. The large number is one above that limit, and the last row
  // has a byte that is not valid UTF-8. An empty message_part is found in any text, so those rows
  // check only the start of the message.
  const std::vector<Case> cases = {
      {R"({"min_nodes_by_kind": {}})", "missing field `min_edges_by_kind`"},
      {R"({"min_edges_by_kind": {}})", "missing field `min_nodes_by_kind`"},
      {R"({"min_nodes_by_kind": {"Function": -1}, "min_edges_by_kind": {}})", "-1"},
      {R"({"min_nodes_by_kind": {"Function": 1.5}, "min_edges_by_kind": {}})", "1.5"},
      {R"({"min_nodes_by_kind": {"Function": 18446744073709551616}, "min_edges_by_kind": {}})", ""},
      {R"({"min_nodes_by_kind": {}, "min_edges_by_kind": {}} trailing)", "trailing"},
      {R"({"min_nodes_by_kind": {}, "min_nodes_by_kind": {}, "min_edges_by_kind": {}})", "duplicate field"},
      {R"(["not", "an object"])", ""},
      {"", ""},
      {"{\"min_nodes_by_kind\": {\"\xff\": 1}, \"min_edges_by_kind\": {}}", ""},
  };
  for (const Case& c : cases) {
    auto r = read_text(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(r.error().rfind("failed to parse " + path("b.json") + ": ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find(c.message_part), std::string::npos) << r.error();
  }
}

// Inside a count map a repeated name is allowed and the later value wins, 7 over 1. A repeated
// top-level key is refused instead, as the table of bad content shows.
TEST_F(BaselineFile, ARepeatedCountKeepsTheLastValue) {
  auto r = read_text(R"({"min_nodes_by_kind": {"Function": 1, "Function": 7}, "min_edges_by_kind": {}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)->min_nodes_by_kind, (gq::KindCounts{{"Function", 7}}));
}

TEST_F(BaselineFile, SomethingOtherThanARegularFileIsAReadError) {
  ASSERT_TRUE(os::create_dirs(path("dir.json")).ok());
  // Nothing writes to this FIFO, so an ordinary blocking open for reading would wait for ever. The
  // test therefore also shows that the reader returns.
  ASSERT_EQ(::mkfifo(path("fifo.json").c_str(), 0600), 0);
  for (const std::string name : {"dir.json", "fifo.json"}) {
    auto r = gq::read_baseline_file(path(name));
    ASSERT_FALSE(r.ok()) << name;
    // The message says "read" and not "parse", so a caller can tell an unusable file from bad
    // content.
    EXPECT_EQ(r.error().rfind("failed to read " + path(name) + ": ", 0), 0u) << r.error();
  }
}

TEST_F(BaselineFile, WriteCreatesTheDirectoryAndLaysOutTheText) {
  // Trait is given before Function, but the text below has Function first: the names are written
  // in sorted order whatever the order they were given in.
  const gq::QualityBaseline b{{{"Trait", 1}, {"Function", 12}}, {{"Calls", 3}}};
  // The reports directory does not exist yet, so the write must create it first.
  const std::string file = path("reports/q.json");
  ASSERT_TRUE(gq::write_baseline_file(file, b).ok());
  // A failed read becomes an empty string, which then fails the comparison instead of ending the
  // program.
  EXPECT_EQ(os::read_file(file, 1 << 20).value_or(""),
            "{\n"
            "  \"min_nodes_by_kind\": {\n"
            "    \"Function\": 12,\n"
            "    \"Trait\": 1\n"
            "  },\n"
            "  \"min_edges_by_kind\": {\n"
            "    \"Calls\": 3\n"
            "  }\n"
            "}\n");
  auto back = gq::read_baseline_file(file);
  // The order matters: has_value() is asked only after the result is known to be ok.
  ASSERT_TRUE(back.ok() && back->has_value());
  EXPECT_EQ(**back, b);

  // A rewrite replaces the file whole; an empty baseline keeps both keys.
  ASSERT_TRUE(gq::write_baseline_file(file, {}).ok());
  // This text is shorter than the one before it, so bytes left over from the old file would show
  // here.
  EXPECT_EQ(os::read_file(file, 1 << 20).value_or(""),
            "{\n  \"min_nodes_by_kind\": {},\n  \"min_edges_by_kind\": {}\n}\n");
}

TEST_F(BaselineFile, WriteFailuresNameWhatFailed) {
  dir_.write("plain", "x");
  // The parent of the target is a regular file, so creating the directory fails and the message
  // names that parent, not the baseline file.
  auto below_file = gq::write_baseline_file(path("plain/q.json"), {});
  ASSERT_FALSE(below_file.ok());
  EXPECT_EQ(below_file.error().rfind("failed to create " + path("plain") + ": ", 0), 0u) << below_file.error();

  ASSERT_TRUE(os::create_dirs(path("taken.json")).ok());
  // Here the parent is fine but a directory already has the target's name, so the failure comes
  // from the write and names the target itself.
  auto over_dir = gq::write_baseline_file(path("taken.json"), {});
  ASSERT_FALSE(over_dir.ok());
  EXPECT_EQ(over_dir.error().rfind("failed to write " + path("taken.json") + ": ", 0), 0u) << over_dir.error();

  // A FIFO named as the baseline stays a FIFO: the write's rename would have replaced it.
  ASSERT_EQ(::mkfifo(path("pipe.json").c_str(), 0600), 0);
  auto over_fifo = gq::write_baseline_file(path("pipe.json"), {});
  ASSERT_FALSE(over_fifo.ok());
  // The whole message is compared here, not just its start, because the reason is the writer's own
  // fixed text.
  EXPECT_EQ(over_fifo.error(), "failed to write " + path("pipe.json") + ": not a regular file");
  struct stat after {};
  // Looks at the path itself without following a link, so it shows what now stands under that
  // name.
  ASSERT_EQ(::lstat(path("pipe.json").c_str(), &after), 0);
  EXPECT_TRUE(S_ISFIFO(after.st_mode));
}

}  // namespace
}  // namespace vellix
