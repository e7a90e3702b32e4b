// The findings-baseline registry: its verbs, the status comparison and its JSON, the accepted-id
// loader, and what each does with a missing, foreign or corrupt registry file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vellix_core/registries/findings_baseline.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix {
namespace {

namespace fb = findings_baseline;
namespace rio = manage::registry_io;
namespace fs = std::filesystem;
using fb::AcceptanceMeta;
using fb::CommittedFindingsBaseline;

// A clock that returns "T1", "T2", ... and counts its readings.
struct Clock {
  // Shared by all functions that `source()` returns, so the timestamps number the readings across
  // a whole test.
  int calls = 0;
  fb::Timestamp source() {
    // The function keeps a pointer to this clock, so the clock must outlive it. In the fixture it
    // is a member and does.
    return [this] { return "T" + std::to_string(++calls); };
  }
};

class FindingsBaselineRegistry : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path(); }
  fs::path file() const { return rio::managed_registry_path(root(), "findings-baseline"); }
  // A failed read is recorded without stopping, since an ASSERT can't be used in a function that
  // returns a value. The empty baseline is returned then, so that the optional is never
  // dereferenced while unset.
  CommittedFindingsBaseline stored() const {
    auto r = rio::read_managed_findings_baseline(root());
    EXPECT_TRUE(r.ok() && r->has_value());
    return r.ok() && r->has_value() ? **r : CommittedFindingsBaseline{};
  }
  // Compares the stored file byte for byte, which also catches a rewrite with equal content but
  // different encoding. A file that can't be opened gives an empty string.
  std::string bytes() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The ASSERT here leaves only this helper; the calling test carries on after a failure.
  void accept(const fb::FindingIds& live, const std::string& reason, const std::string& by) {
    auto r = fb::accept(root(), live, reason, by, clock_.source(), false);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  testing::TempDir dir_;
  Clock clock_;
};

TEST_F(FindingsBaselineRegistry, AcceptRefusesABlankReasonBeforeReading) {
  // Blank includes Unicode spaces: the last case is an ideographic space followed by a no-break
  // space.
  for (const std::string reason : {"", "   ", " \t\r\n", "\u3000\u00a0"}) {
    auto r = fb::accept(root(), {"a"}, reason, "me", clock_.source(), false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "findings-baseline accept requires a non-empty --reason");
  }
  // The refusal happens before the clock is read and before any folder is created.
  EXPECT_EQ(clock_.calls, 0);
  EXPECT_FALSE(fs::exists(root() / ".vellix"));
}

TEST_F(FindingsBaselineRegistry, AcceptRefreshesLiveIdsAndKeepsTheOthers) {
  accept({"a", "b"}, "first", "ann");
  EXPECT_EQ(clock_.calls, 1);  // one reading, though the first write plans before it locks
  // `b` is live again and takes the new time, name and reason; `c` is added; `a` is no longer live
  // but keeps its first entry. The reason is stored with its spaces, so trimming serves only the
  // blank check.
  accept({"b", "c"}, "  spaced reason ", "bob");
  const CommittedFindingsBaseline b = stored();
  EXPECT_EQ(b.schema_version, 1u);
  EXPECT_EQ(b.accepted_at, "T2");
  EXPECT_EQ(b.accepted_by, "bob");
  EXPECT_EQ(b.reason, "  spaced reason ");
  ASSERT_EQ(b.accepted.size(), 3u);
  EXPECT_EQ(b.accepted.at("a"), (AcceptanceMeta{"T1", "ann", "first"}));
  EXPECT_EQ(b.accepted.at("b"), (AcceptanceMeta{"T2", "bob", "  spaced reason "}));
  EXPECT_EQ(b.accepted.at("c"), (AcceptanceMeta{"T2", "bob", "  spaced reason "}));

  // No live ids: only the top level changes.
  accept({}, "again", "cy");
  const CommittedFindingsBaseline after = stored();
  EXPECT_EQ(after.accepted, b.accepted);
  EXPECT_EQ(after.accepted_by, "cy");
}

TEST_F(FindingsBaselineRegistry, ResetAndPrune) {
  accept({"a", "b"}, "r", "ann");
  // Pruning keeps accepted ids that are still live: `a` is dropped, `b` keeps its T1 entry, and
  // `z` is not added, because being live does not make an id accepted. Only the top-level fields
  // take the new time.
  auto pruned = fb::prune(root(), {"b", "z"}, clock_.source(), false);
  ASSERT_TRUE(pruned.ok()) << pruned.error();
  CommittedFindingsBaseline b = stored();
  EXPECT_EQ(b.accepted.size(), 1u);
  EXPECT_EQ(b.accepted.at("b"), (AcceptanceMeta{"T1", "ann", "r"}));
  EXPECT_EQ(b.accepted_at, "T2");
  EXPECT_EQ(b.accepted_by, "prune");
  EXPECT_EQ(b.reason, "pruned accepted findings no longer present in current reports");

  ASSERT_TRUE(fb::reset(root(), clock_.source(), false).ok());
  b = stored();
  EXPECT_EQ(b, (CommittedFindingsBaseline{1, "T3", "reset", "reset accepted findings", {}}));
}

TEST_F(FindingsBaselineRegistry, PruneWithoutAFileCreatesAnEmptyOne) {
  // A dry run returns the status that a real write would have, here Created, but does not even
  // make the folder.
  auto dry = fb::prune(root(), {"a"}, clock_.source(), true);
  ASSERT_TRUE(dry.ok());
  EXPECT_EQ(dry->status, rio::RegistryWriteStatus::Created);
  EXPECT_FALSE(fs::exists(root() / ".vellix"));
  ASSERT_TRUE(fb::prune(root(), {"a"}, clock_.source(), false).ok());
  EXPECT_TRUE(stored().accepted.empty());
}

TEST_F(FindingsBaselineRegistry, DryRunsChangeNothing) {
  accept({"a"}, "r", "ann");
  const std::string before = bytes();
  ASSERT_TRUE(fb::accept(root(), {"b"}, "r", "x", clock_.source(), true).ok());
  // With no live ids, a real prune would remove `a`, so unchanged bytes show that the flag was
  // respected.
  ASSERT_TRUE(fb::prune(root(), {}, clock_.source(), true).ok());
  auto reset = fb::reset(root(), clock_.source(), true);
  ASSERT_TRUE(reset.ok());
  EXPECT_EQ(reset->status, rio::RegistryWriteStatus::Updated);
  EXPECT_EQ(bytes(), before);
}

TEST_F(FindingsBaselineRegistry, Status) {
  auto none = fb::status(root(), {"a", "b", "c"});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none,
            (fb::FindingsBaselineStatus{false, ".vellix/registries/findings-baseline.vx", 0, 3, 3, 0, "", "", ""}));
  accept({"a", "b"}, "why", "ann");
  // Accepted `a, b` against live `b, c`: `c` is new and `a` is stale, one of each.
  auto s = fb::status(root(), {"b", "c"});
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, (fb::FindingsBaselineStatus{true, ".vellix/registries/findings-baseline.vx", 2, 2, 1, 1, "T1", "ann",
                                            "why"}));
  EXPECT_EQ(fb::write_status_json(*s),
            "{\n  \"configured\": true,\n  \"path\": \".vellix/registries/findings-baseline.vx\",\n"
            "  \"accepted\": 2,\n  \"live\": 2,\n  \"new\": 1,\n  \"stale\": 1,\n  \"accepted_at\": \"T1\",\n"
            "  \"accepted_by\": \"ann\",\n  \"reason\": \"why\"\n}");
  // Ids differing in case are different findings.
  auto cased = fb::status(root(), {"A", "B"});
  ASSERT_TRUE(cased.ok());
  EXPECT_EQ(cased->new_, 2u);
  EXPECT_EQ(cased->stale, 2u);
  auto ids = fb::load_accepted_ids(root());
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(*ids, (fb::FindingIds{"a", "b"}));
}

TEST_F(FindingsBaselineRegistry, ForeignSchemaVersionIsReadAndRewrittenAsOne) {
  // The writer stores version 7 as given, and reading it is no error. Prune, like the other verbs
  // that rebuild the baseline, then writes 1 and keeps the accepted entry.
  ASSERT_TRUE(rio::write_managed_findings_baseline(root(), {7, "t", "by", "r", {{"a", {"t", "by", "r"}}}}, false).ok());
  auto s = fb::status(root(), {});
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->configured);
  EXPECT_EQ(stored().schema_version, 7u);
  ASSERT_TRUE(fb::prune(root(), {"a"}, clock_.source(), false).ok());
  EXPECT_EQ(stored().schema_version, 1u);
  EXPECT_EQ(stored().accepted.size(), 1u);
}

TEST_F(FindingsBaselineRegistry, UnreadableFilesFailEveryVerbButReset) {
  struct Case {
    std::string name;
    // Held as a function so that each broken file is written just before its own checks, replacing
    // the valid one left by the previous case's reset.
    std::function<void()> write;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"not a container", [&] { dir_.write(".vellix/registries/findings-baseline.vx", "plain text"); }, "read "},
      {"another registry",
       [&] {
         ASSERT_TRUE(rio::write_managed_registry_at(file(), "landmines", CommittedFindingsBaseline{}, false).ok());
       },
       "contains `landmines`, expected `findings-baseline`"},
      {"a wrong-typed member",
       [&] {
         // The envelope names the right registry, so reading gets as far as the payload and fails
         // there, on a number where `accepted` should be a map.
         json::Object payload;
         payload.set("accepted_at", json::Value("t"));
         payload.set("accepted_by", json::Value("b"));
         payload.set("reason", json::Value("r"));
         payload.set("accepted", json::Value(uint64_t{5}));
         json::Object envelope;
         envelope.set("registry", json::Value("findings-baseline"));
         envelope.set("schema_version", json::Value(uint64_t{1}));
         envelope.set("payload", json::Value(std::move(payload)));
         ASSERT_TRUE(rio::write_registry_envelope_value(file(), json::Value(std::move(envelope)), false).ok());
       },
       "payload decode failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.write();
    const std::string before = bytes();
    // Generic because the verbs return different result types. Its ASSERT ends only the lambda, so
    // the remaining verbs are still tried.
    auto expect_error = [&](const auto& r) {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    };
    expect_error(fb::accept(root(), {"a"}, "r", "x", clock_.source(), false));
    expect_error(fb::prune(root(), {"a"}, clock_.source(), false));
    expect_error(fb::status(root(), {"a"}));
    expect_error(fb::load_accepted_ids(root()));
    EXPECT_EQ(bytes(), before);
    // Reset has to come last in the loop, because it replaces the broken file. It succeeds where
    // the others fail since its result does not depend on the old entries.
    ASSERT_TRUE(fb::reset(root(), clock_.source(), false).ok());
    EXPECT_EQ(stored().accepted_by, "reset");
  }
}

TEST(FindingsBaselinePayload, KeyOrderAndReaders) {
  // `z` is given before `a`, but the output lists ids in sorted order, so equal baselines produce
  // equal text.
  const CommittedFindingsBaseline b{1, "t", "by", "r", {{"z", {"1", "2", "3"}}, {"a", {"4", "5", "6"}}}};
  EXPECT_EQ(
      fb::write_payload_json(b),
      "{\n  \"schema_version\": 1,\n  \"accepted_at\": \"t\",\n  \"accepted_by\": \"by\",\n  \"reason\": \"r\",\n"
      "  \"accepted\": {\n    \"a\": {\n      \"accepted_at\": \"4\",\n      \"accepted_by\": \"5\",\n"
      "      \"reason\": \"6\"\n    },\n    \"z\": {\n      \"accepted_at\": \"1\",\n      \"accepted_by\": \"2\",\n"
      "      \"reason\": \"3\"\n    }\n  }\n}");
  auto back = fb::committed_baseline_from_json_value(fb::payload_to_json_value(b));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, b);
  // An entry can also be read from an array of three strings in the order time, name, reason.
  auto meta = fb::acceptance_meta_from_json_value(
      json::Value(json::Array{json::Value("a"), json::Value("b"), json::Value("c")}));
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(*meta, (AcceptanceMeta{"a", "b", "c"}));
  EXPECT_FALSE(fb::acceptance_meta_from_json_value(json::Value("text")).ok());
}

}  // namespace
}  // namespace vellix
