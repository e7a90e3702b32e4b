// The partial-rebuild plan: entries per slice, deleted slices, the one-step widening, its
// needles, and the JSON form.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "base/os/fs.hpp"
#include "vellix_core/store/incremental_manifest.hpp"

namespace vellix::incremental_manifest {
namespace {

using Kind = PartialRebuildKind;
using Strings = std::vector<std::string>;

// Builds a slice whose parser and adapter versions follow from its path, so two slices with the
// same path differ only in what the test passes in. The default reason stands in for a slice the
// manifest builder would call new.
IncrementalSlice slice(std::string path, std::string fingerprint, Strings edges = {},
                       std::string reason = "new_slice") {
  IncrementalSlice s;
  s.path = std::move(path);
  s.fingerprint = std::move(fingerprint);
  // The literal fingerprint "missing" is what marks an absent input here; any other text counts as
  // a rebuilt slice.
  s.state = s.fingerprint == "missing" ? SliceState::Missing : SliceState::Rebuilt;
  s.reason = std::move(reason);
  s.parser_version = std::string(parser_version_for_path(s.path));
  s.adapter_version = std::string(adapter_version_for_path(s.path));
  s.graph_edges = std::move(edges);
  return s;
}

// Keeps the slices in the order given. The plan's order depends on it, so the tests pass lists
// sorted or unsorted on purpose.
IncrementalManifest manifest(std::vector<IncrementalSlice> slices) {
  IncrementalManifest m;
  m.schema_version = 1;
  m.slices = std::move(slices);
  return m;
}

// Flattens each plan entry to "Kind path (reason)", so one comparison checks kind, reason and
// order together.
Strings entries(const PartialRebuildPlan& p) {
  Strings out;
  for (const auto& e : p.slices)
    out.push_back(std::string(partial_rebuild_kind_display_name(e.kind)) + " " + e.path + " (" + e.reason + ")");
  return out;
}

TEST(PartialRebuildPlan, WithoutAStoredManifestEverySliceIsRebuiltWithItsReason) {
  auto current =
      manifest({slice("a.rs", "01", {"a --Calls--> b"}), slice("b.rs", "missing", {}, "input_file_missing")});
  PartialRebuildPlan p = plan_partial_rebuild(current, nullptr);
  EXPECT_EQ(entries(p), (Strings{"Rebuilt a.rs (new_slice)", "Rebuilt b.rs (input_file_missing)"}));
  EXPECT_FALSE(p.widened_scope);  // nothing reused, so nothing to invalidate
  // The totals are in the order reused, rebuilt, invalidated, deleted. The missing b.rs counts as
  // rebuilt, since there is no stored slice to compare it with.
  EXPECT_EQ(p.totals, (PartialRebuildTotals{0, 2, 0, 0}));
  EXPECT_EQ(p.schema_version, 1u);
}

TEST(PartialRebuildPlan, ComparesOnlyFingerprintAndVersionsAndListsDeletedSlicesLast) {
  // Deliberately unsorted: z_gone.rs stands before a_gone.rs, and the deleted entries must come
  // out in this stored order, not by name.
  auto previous = manifest({slice("z_gone.rs", "01"), slice("a.rs", "01"), slice("b.rs", "02"),
                            slice("both.rs", "missing"), slice("c.md", "03"), slice("a_gone.rs", "04")});
  // a.rs carries the reason "forced_rebuild" yet is reused, because neither reason nor state is
  // compared. both.rs has the fingerprint "missing" on both sides, which is equal and so also
  // counts as unchanged.
  auto current =
      manifest({slice("a.rs", "01", {}, "forced_rebuild"), slice("b.rs", "0f", {}, "content_or_metadata_changed"),
                slice("both.rs", "missing", {}, "input_file_missing"), slice("c.md", "03"), slice("new.rs", "05")});
  // Index 3 is c.md. Its fingerprint stays "03", so the parser version alone must make it rebuilt,
  // and the entry keeps the slice's own reason.
  current.slices[3].parser_version = "cmark-gfm-2";
  PartialRebuildPlan p = plan_partial_rebuild(current, &previous);
  EXPECT_EQ(entries(p), (Strings{"Reused a.rs (fingerprint_unchanged)", "Rebuilt b.rs (content_or_metadata_changed)",
                                 "Reused both.rs (fingerprint_unchanged)", "Rebuilt c.md (new_slice)",
                                 "Rebuilt new.rs (new_slice)", "Deleted z_gone.rs (path_removed_from_workspace)",
                                 "Deleted a_gone.rs (path_removed_from_workspace)"}));
  EXPECT_EQ(p.totals, (PartialRebuildTotals{2, 3, 0, 2}));
}

TEST(PartialRebuildPlan, WideningReachesOneStep) {
  auto previous = manifest({slice("src/parser.rs", "01"), slice("src/engine.rs", "02"), slice("src/cli.rs", "03"),
                            slice("src/other.rs", "04")});
  // Only parser.rs has a new fingerprint, giving the needle "parser". It occurs in engine.rs's
  // first edge, so engine.rs is invalidated; an invalidated slice adds no needle of its own, which
  // ends the widening there. The edges searched are those of the current manifest, as the stored
  // one has none.
  auto current = manifest({
      slice("src/cli.rs", "03", {"cli::main --Calls--> engine::run"}),
      slice("src/engine.rs", "02", {"engine::run --Calls--> parser::parse", "engine::run --Uses--> engine::State"}),
      slice("src/other.rs", "04", {"other::x --Calls--> other::y"}),
      slice("src/parser.rs", "0a", {"engine::run --Calls--> parser::parse"}, "content_or_metadata_changed"),
  });
  PartialRebuildPlan p = plan_partial_rebuild(current, &previous);
  // cli.rs matches only the stem of the invalidated engine.rs and stays reused.
  EXPECT_EQ(
      entries(p),
      (Strings{"Reused src/cli.rs (fingerprint_unchanged)", "Invalidated src/engine.rs (dependency_slice_rebuilt)",
               "Reused src/other.rs (fingerprint_unchanged)", "Rebuilt src/parser.rs (content_or_metadata_changed)"}));
  EXPECT_TRUE(p.widened_scope);
  EXPECT_EQ(p.totals, (PartialRebuildTotals{2, 1, 1, 0}));

  // The match is textual: the stem "id" of a changed src/id.rs is inside "valid". A deleted
  // path widens as a rebuilt one does.
  auto before = manifest(
      {slice("src/id.rs", "01"), slice("src/check.rs", "02"), slice("src/gone.rs", "03"), slice("src/user.rs", "04")});
  auto now = manifest({slice("src/check.rs", "02", {"check::is_valid --Calls--> check::x"}), slice("src/id.rs", "09"),
                       slice("src/user.rs", "04", {"user::a --Uses--> gone::B"})});
  EXPECT_EQ(entries(plan_partial_rebuild(now, &before)),
            (Strings{"Invalidated src/check.rs (dependency_slice_rebuilt)", "Rebuilt src/id.rs (new_slice)",
                     "Invalidated src/user.rs (dependency_slice_rebuilt)",
                     "Deleted src/gone.rs (path_removed_from_workspace)"}));
}

TEST(PartialRebuildPlan, WideningNeedles) {
  struct Case {
    std::string_view path, needle;
  };
  // The needle is the last path component without its last extension. A leading dot starts no
  // extension, a backslash separates like a slash, and a trailing "/" or "/." is dropped. Paths
  // with no file name, such as "a/.." or "/", are used whole.
  const Case cases[] = {
      {".gitignore", ".gitignore"},
      {"src/lib.rs", "lib"},
      {"a/b.tar.gz", "b.tar"},
      {"a\\b\\c.rs", "c"},
      {"a/..", "a/.."},
      {"..", ".."},
      {"a/.", "a"},
      {"dir/", "dir"},
      {".", "."},
      {"", ""},
      {"/", "/"},
      {"a/...", ".."},
      {"x.", "x"},
      {"a/.b.c", ".b"},
      {"Makefile", "Makefile"},
  };
  for (const auto& c : cases) EXPECT_EQ(widening_needle(c.path), c.needle) << c.path;
}

// The plan's widening against the nested loops over keys and changed paths, on random
// manifests whose ids and paths share letters, so that needles hit keys by accident too.
TEST(PartialRebuildPlan, WideningAgreesWithTheNestedLoop) {
  // The fixed seed makes a failure repeatable with the same standard library; the distribution's
  // output may differ between libraries.
  std::mt19937 rng(7);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  auto word = [&](size_t max_len) {
    std::string s(1 + size_t(pick(int(max_len))), 'a');
    // The alphabet has 11 characters, so pick(11) stays short of the terminating null. Dots and
    // slashes vary the needles: "a/b" gives src/a/b.rs and the needle "b". A needle "a" hits every
    // key through the word "Calls".
    for (char& c : s) c = "abcdeilo.:/"[pick(11)];
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<IncrementalSlice> prev_slices, cur_slices;
    std::set<std::string> used;
    for (int i = 0; i < 12; ++i) {
      std::string path = "src/" + word(4) + ".rs";
      // A path may occur only once in a manifest, so a repeated draw is dropped.
      if (!used.insert(path).second) continue;
      Strings keys;
      for (int k = pick(4); k > 0; --k) keys.push_back(word(6) + " --Calls--> " + word(6));
      std::string fp = std::to_string(pick(2));
      // One path in four is absent from the stored manifest and so new. The fingerprint "x" never
      // equals "0" or "1", which forces a rebuild when the path is in both.
      if (pick(4) != 0) prev_slices.push_back(slice(path, pick(3) == 0 ? "x" : fp));
      // A path left out here but stored above becomes a deleted slice.
      if (pick(5) != 0) cur_slices.push_back(slice(path, fp, keys));
    }
    // Only the current slices are sorted; the stored ones stay in the order drawn.
    std::sort(cur_slices.begin(), cur_slices.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    auto previous = manifest(prev_slices);
    auto current = manifest(cur_slices);
    PartialRebuildPlan p = plan_partial_rebuild(current, &previous);

    // The changed paths come from the plan itself, so this checks the widening and not the choice
    // of rebuilt slices. Invalidated paths are left out, or the expected result would spread
    // further than one step.
    std::set<std::string> changed;
    for (const auto& e : p.slices)
      if (e.kind == Kind::Rebuilt || e.kind == Kind::Deleted) changed.insert(e.path);
    bool widened = false;
    for (size_t i = 0; i < current.slices.size(); ++i) {
      bool expected = false;
      for (const auto& key : current.slices[i].graph_edges)
        for (const auto& path : changed)
          if (key.find(widening_needle(path)) != std::string::npos) expected = true;
      // The plan lists the current slices first and in their order, so index i names the same
      // slice in both; deleted entries follow after them.
      const Kind kind = p.slices[i].kind;
      // A rebuilt slice stays rebuilt even when a needle hits its keys, and such a hit does not
      // set the widened flag.
      if (kind == Kind::Rebuilt) continue;
      EXPECT_EQ(kind == Kind::Invalidated, expected) << current.slices[i].path;
      widened = widened || expected;
    }
    EXPECT_EQ(p.widened_scope, widened);
  }
}

TEST(PartialRebuildPlan, JsonMatchesTheGoldenFile) {
  // Gives one invalidated, one rebuilt and one deleted entry: "parser" is in engine.rs's edge, and
  // old.md is gone.
  auto previous = manifest({slice("src/parser.rs", "01"), slice("src/engine.rs", "02"), slice("old.md", "03")});
  auto current = manifest({slice("src/engine.rs", "02", {"engine::run --Calls--> parser::parse"}),
                           slice("src/parser.rs", "0a", {}, "content_or_metadata_changed")});
  const std::string golden = std::string(VELLIX_FIXTURES_DIR) + "/incremental_manifest/plan.json";
  // The writer ends without a newline, while the golden file has one.
  EXPECT_EQ(write_partial_rebuild_plan_json(plan_partial_rebuild(current, &previous)) + "\n",
            *os::read_file(golden, 1 << 20));
  // Every field is written, also when empty.
  EXPECT_EQ(write_partial_rebuild_plan_json(plan_partial_rebuild(manifest({}), nullptr)),
            "{\n  \"schema_version\": 1,\n  \"slices\": [],\n  \"totals\": {\n    \"reused\": 0,\n    \"rebuilt\": 0,\n"
            "    \"invalidated\": 0,\n    \"deleted\": 0\n  },\n  \"widened_scope\": false\n}");
}

// Rebuild kinds and slice states are separate enums, though both have a value shown as "Reused".
TEST(PartialRebuildPlan, DisplayNames) {
  EXPECT_EQ(partial_rebuild_kind_display_name(Kind::Invalidated), "Invalidated");
  EXPECT_EQ(partial_rebuild_kind_display_name(Kind::Deleted), "Deleted");
  EXPECT_EQ(slice_state_display_name(SliceState::Missing), "Missing");
  EXPECT_EQ(slice_state_display_name(SliceState::Reused), "Reused");
}

}  // namespace
}  // namespace vellix::incremental_manifest
