// The accepted quality baseline of a workspace: which of the three sources the loader takes and
// what it does with a broken one, the status and diff rows against a graph with their JSON, the
// accept and import writes, and the record count of the manage overview.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/graph_fixture.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"
#include "vellix_core/registries/quality_registry.hpp"

namespace vellix {
namespace {

namespace gq = graph::quality;
namespace rio = manage::registry_io;
using gq::BaselineDiffRow;
using gq::CommittedBaseline;
using gq::KindCounts;
using gq::QualityBaseline;
using graph::model::EntityKind;
using graph::model::RelationKind;
using testing::graph_entity;
using testing::make_graph;

constexpr const char* kLegacyJson = R"({"min_nodes_by_kind": {"Function": 5}, "min_edges_by_kind": {"Calls": 2}})";
// `schema_version` is left out on purpose, as the load and import tests check that it becomes 1.
// The Function count differs from the one in `kLegacyJson`, which shows which file was read.
constexpr const char* kCommittedJson = R"({"accepted_at": "2025-01-01T00:00:00Z", "accepted_by": "ann",
  "reason": "first", "baseline": {"min_nodes_by_kind": {"Function": 3}, "min_edges_by_kind": {}}})";

// Three functions (one call between two of them), a crate and a trait.
graph::EntityGraph sample_graph() {
  // The expected rows below follow from these counts: Function 3, Trait 1 and Calls 1. The crate
  // is not a tracked kind and shows up only in the total of 5 nodes.
  return make_graph({graph_entity("c", EntityKind::Crate), graph_entity("c::f", EntityKind::Function),
                     graph_entity("c::g", EntityKind::Function), graph_entity("c::h", EntityKind::Function),
                     graph_entity("c::T", EntityKind::Trait)},
                    {{"c::f", "c::g", RelationKind::Calls}});
}

// A clock that returns "T1", "T2", ... and counts its readings.
struct CountingClock {
  int calls = 0;
  manage::Clock source() {
    // The returned function holds a pointer to this object and must not outlive it. The count goes
    // up before it is used, so the first reading is "T1".
    return [this] { return "T" + std::to_string(++calls); };
  }
};

// Each test gets its own empty workspace and its own clock, so stored files and time readings do
// not carry over from one test to the next.
class QualityRegistry : public ::testing::Test {
 protected:
  std::string root() const { return dir_.path(); }
  std::string managed_file() const { return rio::managed_registry_path(root(), "quality-baseline").string(); }
  // Writes the managed registry directly, without going through accept or import, so a test can
  // store values such as `schema_version` 0. A failed ASSERT leaves only this helper; the calling
  // test goes on.
  void store(const CommittedBaseline& c) const {
    auto w = rio::write_managed_quality_baseline(root(), c, false);
    ASSERT_TRUE(w.ok()) << w.error();
  }
  // Reads the managed registry itself, not through the choice of sources, so it shows the fields
  // as stored. ASSERT needs a void function, so a failure is recorded with EXPECT and an empty
  // baseline is returned.
  CommittedBaseline stored() const {
    auto r = rio::read_managed_quality_baseline(root());
    EXPECT_TRUE(r.ok() && r->has_value());
    return r.ok() && r->has_value() ? **r : CommittedBaseline{};
  }
  // Goes through the choice of sources that the loader makes. The result and the optional inside
  // it are both checked before the double dereference.
  gq::LoadedBaseline loaded() const {
    auto r = gq::load_committed_baseline(root());
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.ok() && r->has_value());
    return r.ok() && r->has_value() ? **r : gq::LoadedBaseline{};
  }
  testing::TempDir dir_;
  CountingClock clock_;
};

// Having no baseline is a success with an empty optional, which callers must keep apart from a
// failed load.
TEST_F(QualityRegistry, NoSourceIsNoBaseline) {
  auto r = gq::load_committed_baseline(root());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->has_value());
  auto gate = gq::load_gate_baseline(root());
  ASSERT_TRUE(gate.ok());
  EXPECT_FALSE(gate->has_value());
  EXPECT_EQ(gq::count_baseline_records(root()), std::nullopt);
}

TEST_F(QualityRegistry, LegacyFileIsAnImplicitBaseline) {
  dir_.write(".vellix/quality-baseline.json", kLegacyJson);
  const gq::LoadedBaseline l = loaded();
  EXPECT_EQ(l.label, ".vellix/quality-baseline.json");
  EXPECT_FALSE(l.managed);
  // The file holds counts only, so the loader fills in the rest: version 1, no time, and a fixed
  // author and reason.
  EXPECT_EQ(l.committed, (CommittedBaseline{1, "", "legacy", "implicit v1 from legacy .vellix/quality-baseline.json",
                                            QualityBaseline{{{"Function", 5}}, {{"Calls", 2}}}}));
  auto gate = gq::load_gate_baseline(root());
  ASSERT_TRUE(gate.ok() && gate->has_value());
  EXPECT_EQ((*gate)->second, ".vellix/quality-baseline.json");
  EXPECT_EQ((*gate)->first.min_nodes_by_kind, (KindCounts{{"Function", 5}}));
}

// With both files present, the committed one wins: Function is 3, not the 5 of the other file. Its
// missing version is read as 1.
TEST_F(QualityRegistry, CommittedFileWithoutSchemaVersionLoadsAsOne) {
  dir_.write(".vellix/quality-baseline.json", kLegacyJson);
  dir_.write("vellix.quality-baseline.json", kCommittedJson);
  const gq::LoadedBaseline l = loaded();
  EXPECT_EQ(l.label, "vellix.quality-baseline.json");
  EXPECT_FALSE(l.managed);
  EXPECT_EQ(l.committed.schema_version, 1u);
  EXPECT_EQ(l.committed.accepted_by, "ann");
  EXPECT_EQ(l.committed.baseline.min_nodes_by_kind, (KindCounts{{"Function", 3}}));
}

// The managed registry comes first, then the committed file, then the one under `.vellix`. The
// version is stored as 0 but loads as 1, so loading adjusts it without rewriting the registry.
TEST_F(QualityRegistry, ManagedRegistryHidesBothFiles) {
  dir_.write(".vellix/quality-baseline.json", kLegacyJson);
  dir_.write("vellix.quality-baseline.json", kCommittedJson);
  store(CommittedBaseline{0, "T0", "bob", "why", QualityBaseline{{{"Trait", 1}}, {}}});
  const gq::LoadedBaseline l = loaded();
  EXPECT_EQ(l.label, ".vellix/registries/quality-baseline.vx");
  EXPECT_TRUE(l.managed);
  EXPECT_EQ(l.committed, (CommittedBaseline{1, "T0", "bob", "why", QualityBaseline{{{"Trait", 1}}, {}}}));

  auto status = gq::baseline_status(root(), sample_graph());
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->source, rio::RegistrySource::managed(".vellix/registries/quality-baseline.vx"));
}

TEST_F(QualityRegistry, BrokenSourcesAreErrorsAndNeverFallThrough) {
  struct Case {
    std::string rel;
    std::string content;
    std::string prefix;  // after the root
  };
  // The prefix tells the failing stage. Bytes that are no container or no valid UTF-8 fail as
  // "read"; valid JSON that lacks a required field, such as `baseline` in the second row, fails as
  // "parse".
  const std::vector<Case> cases = {
      {".vellix/registries/quality-baseline.vx", "not a container", "read "},
      {"vellix.quality-baseline.json", R"({"accepted_at": "", "accepted_by": "", "reason": ""})", "parse "},
      {"vellix.quality-baseline.json", "\xff\xfe", "read "},
      {".vellix/quality-baseline.json", R"({"min_nodes_by_kind": {}})", "parse "},
  };
  for (const Case& c : cases) {
    // A new workspace for each case keeps one broken source from hiding the next.
    testing::TempDir ws;
    ws.write(c.rel, c.content);
    // A valid source further down the order is not used instead.
    if (c.rel != ".vellix/quality-baseline.json") ws.write(".vellix/quality-baseline.json", kLegacyJson);
    auto r = gq::load_committed_baseline(ws.path());
    ASSERT_FALSE(r.ok()) << c.rel;
    // `rfind` with position 0 finds the text only at the start, so this is a prefix check. It
    // fixes the stage and the full path and leaves the detail after the colon open.
    EXPECT_EQ(r.error().rfind(c.prefix + ws.path() + "/" + c.rel + ": ", 0), 0u) << r.error();
    EXPECT_FALSE(gq::load_gate_baseline(ws.path()).ok());
    EXPECT_FALSE(gq::baseline_status(ws.path(), sample_graph()).ok());
    EXPECT_FALSE(gq::baseline_diff(ws.path(), sample_graph()).ok());
    // The count has no error channel: a broken source gives the same empty result as no baseline
    // at all.
    EXPECT_EQ(gq::count_baseline_records(ws.path()), std::nullopt);
  }
  auto parse = [&] {
    testing::TempDir ws;
    ws.write(".vellix/quality-baseline.json", R"({"min_nodes_by_kind": {}})");
    return gq::load_committed_baseline(ws.path()).error();
  }();
  // The loop checks only how the message begins; this makes sure the cause from the JSON reader is
  // still in it.
  EXPECT_NE(parse.find("missing field `min_edges_by_kind`"), std::string::npos) << parse;
}

// Opening a FIFO for reading normally waits for a writer, and none exists here. A loader that
// simply opened the path would hang the test instead of failing it.
TEST_F(QualityRegistry, AFifoAtAnySourceIsRefusedWithoutBlocking) {
  for (const std::string rel :
       {".vellix/registries/quality-baseline.vx", "vellix.quality-baseline.json", ".vellix/quality-baseline.json"}) {
    testing::TempDir ws;
    // `mkfifo` does not create directories, so the parent has to exist first.
    ASSERT_TRUE(os::create_dirs(std::string(os::parent_path(ws / rel))).ok());
    ASSERT_EQ(::mkfifo((ws / rel).c_str(), 0600), 0);
    auto r = gq::load_committed_baseline(ws.path());
    ASSERT_FALSE(r.ok()) << rel;
    // The slash binds tighter than the plus, so the path is joined before the text around it is
    // added.
    EXPECT_EQ(r.error().rfind("read " + ws / rel + ": ", 0), 0u) << r.error();
    auto imported = gq::import_baseline(ws.path(), clock_.source(), false);
    EXPECT_FALSE(imported.ok()) << rel;
  }
}

TEST(QualityDiffRows, UnionInByteOrderWithSignedDeltas) {
  // Byte order puts upper case before lower case, so "alpha" comes after "Trait". A kind missing
  // on one side counts as 0, and the delta is current minus baseline: Function gives 8 - 10 = -2,
  // alpha 0 - 1 = -1. Trait stays in with delta 0, as this function does not filter equal counts.
  const KindCounts baseline = {{"Function", 10}, {"Trait", 2}, {"alpha", 1}};
  const KindCounts current = {{"Function", 8}, {"Struct", 4}, {"Trait", 2}};
  EXPECT_EQ(gq::diff_rows(baseline, current),
            (std::vector<BaselineDiffRow>{
                {"Function", 10, 8, -2}, {"Struct", 0, 4, 4}, {"Trait", 2, 2, 0}, {"alpha", 1, 0, -1}}));
  EXPECT_TRUE(gq::diff_rows({}, {}).empty());
  // Counts beyond the signed range saturate instead of wrapping.
  const uint64_t huge = std::numeric_limits<uint64_t>::max();
  // The true difference is -(2^64 - 1), which no signed 64-bit value can hold. Plain unsigned
  // subtraction would wrap round to 1 and turn a huge drop into a small increase.
  EXPECT_EQ(gq::diff_rows({{"A", huge}}, {})[0].delta, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(gq::diff_rows({}, {{"A", huge}})[0].delta, std::numeric_limits<int64_t>::max());
}

TEST_F(QualityRegistry, DiffWithoutBaselineListsEveryTrackedKindAsAnIncrease) {
  // Each tracked kind is compared with 0, and kinds that the graph lacks give no row because their
  // delta is 0 too.
  auto rows = gq::baseline_diff(root(), sample_graph());
  ASSERT_TRUE(rows.ok());
  // Node rows first; the untracked Crate is not listed.
  EXPECT_EQ(*rows, (std::vector<BaselineDiffRow>{{"Function", 0, 3, 3}, {"Trait", 0, 1, 1}, {"Calls", 0, 1, 1}}));

  // Status compares nothing without a baseline.
  auto status = gq::baseline_status(root(), sample_graph());
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->source, rio::RegistrySource::none());
  // The totals cover the whole graph, including the crate that has no row of its own: 3 functions,
  // 1 trait and 1 crate.
  EXPECT_EQ(status->total_nodes, 5u);
  EXPECT_EQ(status->total_edges, 1u);
  EXPECT_TRUE(status->drops.empty());
  EXPECT_TRUE(status->increases.empty());
  EXPECT_EQ(status->accepted_by, "");
}

TEST_F(QualityRegistry, DiffAndStatusAgainstABaseline) {
  // Equal counts: no rows.
  store(CommittedBaseline{1, "T0", "me", "r", gq::baseline_from_graph(sample_graph())});
  // The baseline was built from the same graph, so each delta is 0, and unlike `diff_rows` this
  // call leaves such rows out.
  auto same = gq::baseline_diff(root(), sample_graph());
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same->empty());

  // A vanished kind drops to 0; a kind only in the graph is an increase; extra names compare too.
  store(CommittedBaseline{1, "T0", "me", "r",
                          QualityBaseline{{{"Function", 4}, {"SchemaField", 4}, {"Crate", 1}}, {{"Calls", 1}}}});
  // The graph does contain a crate, yet its row shows 0 now: current counts are taken for tracked
  // kinds only, so an untracked name in the baseline reads as a drop. Calls is 1 on both sides and
  // gives no row.
  auto rows = gq::baseline_diff(root(), sample_graph());
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows, (std::vector<BaselineDiffRow>{
                       {"Crate", 1, 0, -1}, {"Function", 4, 3, -1}, {"SchemaField", 4, 0, -4}, {"Trait", 0, 1, 1}}));

  auto status = gq::baseline_status(root(), sample_graph());
  ASSERT_TRUE(status.ok());
  // Status splits the same rows by the sign of their delta and keeps their order, so drops and
  // increases together make up the diff.
  EXPECT_EQ(status->drops,
            (std::vector<BaselineDiffRow>{{"Crate", 1, 0, -1}, {"Function", 4, 3, -1}, {"SchemaField", 4, 0, -4}}));
  EXPECT_EQ(status->increases, (std::vector<BaselineDiffRow>{{"Trait", 0, 1, 1}}));
  EXPECT_EQ(status->accepted_at, "T0");
}

TEST_F(QualityRegistry, StatusJsonKeysAndSourceShapes) {
  auto none = gq::baseline_status(root(), graph::EntityGraph());
  ASSERT_TRUE(none.ok());
  // The whole text is compared, which fixes key order, two-space indent, empty lists on one line
  // and no final newline. `path` appears only when there is a source to point to.
  EXPECT_EQ(gq::write_baseline_status_json(*none),
            "{\n"
            "  \"source\": {\n"
            "    \"kind\": \"none\"\n"
            "  },\n"
            "  \"accepted_at\": \"\",\n"
            "  \"accepted_by\": \"\",\n"
            "  \"reason\": \"\",\n"
            "  \"total_nodes\": 0,\n"
            "  \"total_edges\": 0,\n"
            "  \"drops\": [],\n"
            "  \"increases\": []\n"
            "}");

  dir_.write(".vellix/quality-baseline.json", R"({"min_nodes_by_kind": {"Function": 5}, "min_edges_by_kind": {}})");
  auto legacy = gq::baseline_status(root(), sample_graph());
  ASSERT_TRUE(legacy.ok());
  // Function falls from 5 to 3, hence -2. Trait and Calls are not in the file, so they rise from
  // 0, with the node kind listed before the relation kind.
  EXPECT_EQ(gq::write_baseline_status_json(*legacy),
            "{\n"
            "  \"source\": {\n"
            "    \"kind\": \"legacy\",\n"
            "    \"path\": \".vellix/quality-baseline.json\"\n"
            "  },\n"
            "  \"accepted_at\": \"\",\n"
            "  \"accepted_by\": \"legacy\",\n"
            "  \"reason\": \"implicit v1 from legacy .vellix/quality-baseline.json\",\n"
            "  \"total_nodes\": 5,\n"
            "  \"total_edges\": 1,\n"
            "  \"drops\": [\n"
            "    {\n"
            "      \"kind\": \"Function\",\n"
            "      \"baseline\": 5,\n"
            "      \"current\": 3,\n"
            "      \"delta\": -2\n"
            "    }\n"
            "  ],\n"
            "  \"increases\": [\n"
            "    {\n"
            "      \"kind\": \"Trait\",\n"
            "      \"baseline\": 0,\n"
            "      \"current\": 1,\n"
            "      \"delta\": 1\n"
            "    },\n"
            "    {\n"
            "      \"kind\": \"Calls\",\n"
            "      \"baseline\": 0,\n"
            "      \"current\": 1,\n"
            "      \"delta\": 1\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST_F(QualityRegistry, AcceptRefusesABlankReasonBeforeAnything) {
  // The last string holds an ideographic space, a no-break space and an em space. Blank therefore
  // means Unicode white space, and trimming ASCII alone would let it through.
  for (const std::string reason : {"", "   ", " \t\r\n", "\u3000\u00a0\u2003"}) {
    auto r = gq::accept_baseline(root(), sample_graph(), reason, "me", clock_.source(), false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "quality-baseline accept requires a non-empty --reason");
  }
  // No clock reading and no directory show that the reason is checked before any other visible
  // step.
  EXPECT_EQ(clock_.calls, 0);
  EXPECT_FALSE(os::exists(root() + "/.vellix"));
}

TEST_F(QualityRegistry, AcceptStoresTheGraphCountsAndTextsAsGiven) {
  // The reason and the author carry outer spaces to show that the blank check does not trim what
  // is stored.
  auto r = gq::accept_baseline(root(), sample_graph(), "  spaced reason ", " me ", clock_.source(), false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, rio::RegistryWriteStatus::Created);
  EXPECT_EQ(r->display_path, managed_file());
  EXPECT_EQ(clock_.calls, 1);  // one reading, though the first write plans before it locks
  EXPECT_EQ(stored(), (CommittedBaseline{1, "T1", " me ", "  spaced reason ",
                                         QualityBaseline{{{"Function", 3}, {"Trait", 1}}, {{"Calls", 1}}}}));
  // The count is the number of kinds with an entry, two node kinds and one relation kind, not the
  // sum of their values, which would be 5.
  EXPECT_EQ(gq::count_baseline_records(root()), 3u);

  // Reset is an accept with its fixed texts; the new time makes it an update.
  auto reset =
      gq::accept_baseline(root(), sample_graph(), gq::kResetReason, gq::kResetAcceptedBy, clock_.source(), false);
  ASSERT_TRUE(reset.ok());
  EXPECT_EQ(reset->status, rio::RegistryWriteStatus::Updated);
  EXPECT_EQ(stored().accepted_by, "reset");
  EXPECT_EQ(stored().reason, "reset from current graph");
  // "T2" is the second reading of the shared clock, so each accept has taken exactly one.
  EXPECT_EQ(stored().accepted_at, "T2");
}

TEST_F(QualityRegistry, AcceptDryRunWritesNothing) {
  auto r = gq::accept_baseline(root(), sample_graph(), "why", "me", clock_.source(), true);
  ASSERT_TRUE(r.ok()) << r.error();
  // A dry run reports the status the real write would have, and `new_json` carries the text it
  // would store.
  EXPECT_EQ(r->status, rio::RegistryWriteStatus::Created);
  EXPECT_NE(r->new_json.find("\"accepted_by\": \"me\""), std::string::npos) << r->new_json;
  EXPECT_FALSE(os::exists(root() + "/.vellix"));
}

TEST_F(QualityRegistry, ImportFromEachSource) {
  auto nothing = gq::import_baseline(root(), clock_.source(), false);
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error(), "no legacy baseline at .vellix/quality-baseline.json to import");
  EXPECT_FALSE(os::exists(root() + "/.vellix/registries"));

  dir_.write(".vellix/quality-baseline.json", kLegacyJson);
  // The counts file names no author or time, so import supplies them: the clock's time, the author
  // "import" and a reason that asks for a proper accept.
  auto legacy = gq::import_baseline(root(), clock_.source(), false);
  ASSERT_TRUE(legacy.ok()) << legacy.error();
  EXPECT_EQ(legacy->status, rio::RegistryWriteStatus::Created);
  EXPECT_EQ(stored(), (CommittedBaseline{1, "T1", "import",
                                         "imported from .vellix/quality-baseline.json; review and re-accept with a "
                                         "real reason",
                                         QualityBaseline{{{"Function", 5}}, {{"Calls", 2}}}}));
  // The source stays as it was, and the second import rewrites what it reads.
  EXPECT_EQ(os::read_file(root() + "/.vellix/quality-baseline.json", 1 << 20).value_or(""), kLegacyJson);
  auto again = gq::import_baseline(root(), clock_.source(), false);
  ASSERT_TRUE(again.ok()) << again.error();
  // The managed registry now exists and comes first, so the second import reads its own result and
  // finds nothing to change. It takes no time reading, which is why the clock stays at 1; a new
  // time would have made this an update.
  EXPECT_EQ(again->status, rio::RegistryWriteStatus::Unchanged);
  EXPECT_EQ(clock_.calls, 1);
}

// This source already has a time, an author and a reason, so import keeps them and leaves the
// clock alone. Only the missing version is filled in, as 1.
TEST_F(QualityRegistry, ImportOfTheCommittedFileSetsTheSchema) {
  dir_.write("vellix.quality-baseline.json", kCommittedJson);
  // The dry run comes first, while the managed file does not exist yet, so the check below can
  // show that planning leaves no file behind.
  auto planned = gq::import_baseline(root(), clock_.source(), true);
  ASSERT_TRUE(planned.ok()) << planned.error();
  EXPECT_FALSE(os::exists(managed_file()));
  auto r = gq::import_baseline(root(), clock_.source(), false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(stored(),
            (CommittedBaseline{1, "2025-01-01T00:00:00Z", "ann", "first", QualityBaseline{{{"Function", 3}}, {}}}));
  EXPECT_EQ(clock_.calls, 0);
}

// Loading shows version 0 as 1, but import must write back the payload as stored. If it used the
// adjusted version, the registry would change and the status would not be Unchanged.
TEST_F(QualityRegistry, ImportKeepsAManagedPayloadAsStored) {
  store(CommittedBaseline{0, "T0", "bob", "why", QualityBaseline{}});
  auto r = gq::import_baseline(root(), clock_.source(), false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, rio::RegistryWriteStatus::Unchanged);
  EXPECT_EQ(stored().schema_version, 0u);

  // A damaged registry is reported with its path, not treated as absent; otherwise the error would
  // be the one about having nothing to import.
  ASSERT_TRUE(os::write_atomic(managed_file(), "garbage").ok());
  auto broken = gq::import_baseline(root(), clock_.source(), false);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().rfind("read " + managed_file() + ": ", 0), 0u) << broken.error();
}

TEST_F(QualityRegistry, CountOfAFullBaselineIsTwentyNine) {
  QualityBaseline full;
  // One entry for each tracked name makes the expected 29 the sum of the two list sizes. Adding or
  // removing a tracked kind changes that number, and this test with it.
  for (std::string_view n : gq::kTrackedNodeKinds) full.min_nodes_by_kind.emplace(n, 1);
  for (std::string_view n : gq::kTrackedRelationKinds) full.min_edges_by_kind.emplace(n, 1);
  store(CommittedBaseline{1, "T", "me", "r", full});
  EXPECT_EQ(gq::count_baseline_records(root()), 29u);
}

}  // namespace
}  // namespace vellix
