// The declared feature registry: tag checks, helpers, edits, the check, load and save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/registries/feature_catalog.hpp"

namespace feature_catalog_registry_test {

namespace fc = vellix::feature_catalog;
using vellix::testing::TempDir;

// Status is fixed at `planned` and the description at empty. Those are also what the readers fill
// in for absent keys, so a record built here can be compared directly with one loaded from a file
// that names only a tag and a name.
fc::DeclaredFeature feature(std::string tag, std::string name = "Name", std::optional<std::string> phase = std::nullopt,
                            std::vector<std::string> aliases = {}, std::vector<std::string> crates = {}) {
  return {std::move(tag), std::move(name), std::move(phase), "planned", "", std::move(aliases), std::move(crates)};
}

// Folds success and failure into one string, so a table can list accepted and refused inputs side
// by side. This works as long as no real error message is exactly `ok`.
std::string error_of(const vellix::Status<std::string>& st) { return st.ok() ? "ok" : st.error(); }

// Collects primary tags only and keeps list order, so a comparison checks where each feature was
// placed and ignores aliases.
std::vector<std::string> tags_in_order(const fc::DeclaredFeatureCatalog& c) {
  std::vector<std::string> out;
  for (const auto& f : c.features) out.push_back(f.tag);
  return out;
}

TEST(DeclaredRegistry, TagSyntax) {
  // The two messages stand for two rules. Shape comes first: `::` must have text on both sides, so
  // `a::`, `::b` and the empty string fail there. `a::b::c` has that shape, but wherever it is
  // split a colon is left in one half, so it fails on characters. The bytes of the accented letter
  // are outside ASCII and fail the same way.
  const std::pair<const char*, const char*> cases[] = {
      {"a::b", "ok"},
      {"A1-x::Y-2", "ok"},
      {"a::", "tag `a::` must use `prefix::slug` syntax"},
      {"::b", "tag `::b` must use `prefix::slug` syntax"},
      {"ab", "tag `ab` must use `prefix::slug` syntax"},
      {"a:b", "tag `a:b` must use `prefix::slug` syntax"},
      {"", "tag `` must use `prefix::slug` syntax"},
      {"a::b::c", "tag `a::b::c` may only contain ASCII letters, numbers, and hyphens"},
      {"a_b::c", "tag `a_b::c` may only contain ASCII letters, numbers, and hyphens"},
      {"a b::c", "tag `a b::c` may only contain ASCII letters, numbers, and hyphens"},
      {"caf\xc3\xa9::x", "tag `caf\xc3\xa9::x` may only contain ASCII letters, numbers, and hyphens"},
  };
  for (const auto& [tag, want] : cases) EXPECT_EQ(error_of(fc::validate_feature_tag(tag)), want) << tag;
}

TEST(DeclaredRegistry, Helpers) {
  EXPECT_EQ(fc::sorted_unique_strings({"b", "a", "b"}), (std::vector<std::string>{"a", "b"}));
  // The primary tag is repeated among the aliases and `a::q` appears twice, yet each comes out
  // once. The result is sorted, so the primary tag is not necessarily first.
  EXPECT_EQ(fc::declared_feature_tags(feature("z::p", "P", std::nullopt, {"a::q", "z::p", "a::q"})),
            (std::vector<std::string>{"a::q", "z::p"}));
  // With no phase set, the part of the tag before `::` stands in for it.
  EXPECT_EQ(fc::declared_feature_phase(feature("storage::wal")), "storage");
  EXPECT_EQ(fc::declared_feature_phase(feature("storage::wal", "W", "phase-2")), "phase-2");
  // An empty phase still counts as set, so it is returned as it is and the `storage` prefix is not
  // used. Code that wants the fallback has to leave the optional unset.
  EXPECT_EQ(fc::declared_feature_phase(feature("storage::wal", "W", "")), "");
  // Without a `::` the whole tag serves as the phase; the helper does not validate the tag.
  EXPECT_EQ(fc::declared_feature_phase(feature("bare")), "bare");
  // Besides turning backslashes into slashes, the helper replaces the byte 0xFF, which can't occur
  // in UTF-8, with the three bytes of U+FFFD. The result is therefore valid UTF-8 text.
  EXPECT_EQ(fc::forward_slash_path("a\\b/c\xff"), "a/b/c\xEF\xBF\xBD");
}

TEST(DeclaredRegistry, Add) {
  fc::DeclaredFeatureCatalog c;
  // Features are added out of order on purpose. The list is kept by phase number, not by phase
  // text: `phase-2` goes ahead of `phase-10`, although a plain string comparison would put
  // `phase-10` first. Within phase 2, `p::a` lands before `p::two` even though it was added later.
  EXPECT_EQ(error_of(fc::add_declared_feature(c, feature("p::ten", "Ten", "phase-10"))), "ok");
  EXPECT_EQ(error_of(fc::add_declared_feature(c, feature("p::two", "Two", "phase-2"))), "ok");
  EXPECT_EQ(error_of(fc::add_declared_feature(c, feature("p::a", "A", "phase-2"))), "ok");
  EXPECT_EQ(error_of(fc::add_declared_feature(c, feature("track-b::x", "X"))), "ok");  // key 101 from its prefix
  EXPECT_EQ(tags_in_order(c), (std::vector<std::string>{"p::a", "p::two", "p::ten", "track-b::x"}));

  // Every refused add below is compared with this copy, so an add that fails halfway, for example
  // after sorting or inserting, would be noticed.
  const fc::DeclaredFeatureCatalog before = c;
  // Each row breaks one rule: the feature's own tag, a later alias behind a good one, a name made
  // only of spaces, an alias equal to an existing primary tag, and a repeated primary tag.
  const std::pair<fc::DeclaredFeature, const char*> refused[] = {
      {feature("bad"), "tag `bad` must use `prefix::slug` syntax"},
      {feature("q::ok", "Q", std::nullopt, {"q::fine", "bad_alias::x"}),
       "tag `bad_alias::x` may only contain ASCII letters, numbers, and hyphens"},
      {feature("q::ok", "  "), "feature name cannot be empty"},
      {feature("q::ok", "Q", std::nullopt, {"p::two"}), "tag `p::two` is already declared"},
      {feature("p::ten", "Again"), "tag `p::ten` is already declared"},
  };
  for (const auto& [f, want] : refused) {
    EXPECT_EQ(error_of(fc::add_declared_feature(c, f)), want) << f.tag;
    EXPECT_EQ(c, before);
  }
  // Two features that share only an alias: the second is refused.
  EXPECT_EQ(error_of(fc::add_declared_feature(c, feature("s::one", "One", std::nullopt, {"s::shared"}))), "ok");
  // Neither primary tag clashes here. Uniqueness covers primary tags and aliases together, so one
  // tag can't lead to two features.
  EXPECT_EQ(error_of(fc::add_declared_feature(c, feature("s::two", "Two", std::nullopt, {"s::shared"}))),
            "tag `s::shared` is already declared");
  // The first existing tag met names the conflict: existing features in list order, sorted tags.
  EXPECT_EQ(error_of(fc::add_declared_feature(c, feature("s::shared", "S", std::nullopt, {"p::a", "s::one"}))),
            "tag `p::a` is already declared");
}

TEST(DeclaredRegistry, Update) {
  fc::DeclaredFeatureCatalog c;
  // The list is filled directly, not through `add_declared_feature`, which lets the phase-9
  // feature stand before the phase-1 feature. That order matters for the comparisons below.
  c.features = {feature("a::x", "X", "phase-9", {"a::alias"}, {"c"}), feature("a::y", "Y", "phase-1")};
  // The target is looked up by primary tag only. `a::alias` belongs to `a::x`, yet it does not
  // select it.
  EXPECT_EQ(error_of(fc::update_declared_feature(c, "a::alias", "N", {}, {}, {}, {})),
            "feature `a::alias` is not declared");
  const auto before = c;
  // The blank name comes with valid new values for the other fields. The comparison after it shows
  // that none of them is applied once the name is refused.
  EXPECT_EQ(error_of(fc::update_declared_feature(c, "a::x", " ", "phase-2", "done", "d", {"z"})),
            "feature name cannot be empty");
  EXPECT_EQ(c, before);

  // An unset optional means leave the field alone, and an empty crates list means the same: `a::x`
  // keeps its crate `c`. This call therefore can't be used to empty the crates.
  EXPECT_EQ(
      error_of(fc::update_declared_feature(c, "a::x", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {})),
      "ok");
  // Equality includes list order, so this also shows that a successful update leaves phase 9 ahead
  // of phase 1.
  EXPECT_EQ(c, before);
  // A non-empty description is needed first, so that the next call can show an empty string
  // clearing the field where an unset optional would keep it.
  c.features[0].description = "old";
  // A non-empty crates list replaces the old one and does not merge with it: `c` disappears, and
  // `b, a, b` is stored as `a, b`.
  EXPECT_EQ(error_of(fc::update_declared_feature(c, "a::x", "New", "phase-0", "active", "", {"b", "a", "b"})), "ok");
  const fc::DeclaredFeature& x = c.features[0];
  EXPECT_EQ(x.name, "New");
  EXPECT_EQ(x.phase, "phase-0");
  EXPECT_EQ(x.status, "active");
  EXPECT_EQ(x.description, "");
  EXPECT_EQ(x.crates, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(x.aliases, (std::vector<std::string>{"a::alias"}));
  EXPECT_EQ(tags_in_order(c), (std::vector<std::string>{"a::x", "a::y"}));  // not re-sorted

  fc::DeclaredFeatureCatalog no_phase;
  no_phase.features = {feature("a::z")};
  // Passing an empty string stores a phase that is set but empty. It does not return the field to
  // unset, so the tag prefix no longer stands in for the phase.
  EXPECT_EQ(error_of(fc::update_declared_feature(no_phase, "a::z", {}, "", {}, {}, {})), "ok");
  EXPECT_EQ(no_phase.features[0].phase, std::optional<std::string>(""));
}

TEST(DeclaredRegistry, TagAndUntag) {
  fc::DeclaredFeatureCatalog c;
  c.features = {feature("a::x", "X", std::nullopt, {"a::m"}), feature("a::y", "Y")};
  const auto before = c;
  // A tag already in use is reported before an unknown target. That includes the target's own
  // primary tag, which can't become its alias.
  const std::tuple<const char*, const char*, const char*> refused[] = {
      {"a::x", "bad", "tag `bad` must use `prefix::slug` syntax"},
      {"a::x", "a::x", "tag `a::x` is already declared"},
      {"a::nope", "a::m", "tag `a::m` is already declared"},  // in use before unknown
      {"a::nope", "a::new", "feature `a::nope` is not declared"},
      {"a::m", "a::new", "feature `a::m` is not declared"},  // aliases never match
  };
  for (const auto& [target, alias, want] : refused) {
    EXPECT_EQ(error_of(fc::tag_feature(c, target, alias)), want) << alias;
    EXPECT_EQ(c, before);
  }
  // The new alias is placed in sorted order, so `a::b` goes ahead of the existing `a::m`.
  EXPECT_EQ(error_of(fc::tag_feature(c, "a::x", "a::b")), "ok");
  EXPECT_EQ(c.features[0].aliases, (std::vector<std::string>{"a::b", "a::m"}));

  // These aliases are assigned directly because `tag_feature` would refuse the space and the
  // repeat. Untagging must still be able to remove such entries, since they can be present in a
  // loaded registry.
  c.features[1].aliases = {"odd alias", "odd alias", "a::k"};
  EXPECT_EQ(error_of(fc::untag_feature(c, "a::y", "odd alias")), "ok");  // no tag check, every copy
  EXPECT_EQ(c.features[1].aliases, (std::vector<std::string>{"a::k"}));
  EXPECT_EQ(error_of(fc::untag_feature(c, "a::y", "a::zz")), "feature `a::y` has no alias tag `a::zz`");
  EXPECT_EQ(error_of(fc::untag_feature(c, "a::k", "a::k")), "feature `a::k` is not declared");
}

TEST(DeclaredRegistry, Check) {
  fc::DeclaredFeatureCatalog c;
  EXPECT_TRUE(fc::check_declared_catalog(c).empty());
  c.schema_version = 2;
  // Problems come out in a fixed order: the schema version, then for each feature its name and its
  // sorted tags. `a::x` repeated in its own aliases is no problem, because a feature's tags are
  // made unique first. `a::shared` is reported when the second feature repeats it, ahead of
  // `a_b::y` and `bad`, which sort after it.
  c.features = {feature("a::x", "   ", std::nullopt, {"a::x", "a::shared"}),
                feature("a_b::y", "Y", std::nullopt, {"a::shared", "bad"})};
  EXPECT_EQ(fc::check_declared_catalog(c), (std::vector<std::string>{
                                               "schema_version 2 does not match expected 1",
                                               "feature `a::x` has an empty name",
                                               "tag `a::shared` is declared more than once",
                                               "tag `a_b::y` may only contain ASCII letters, numbers, and hyphens",
                                               "tag `bad` must use `prefix::slug` syntax",
                                           }));
  // A malformed tag still takes part in the duplicate check. The second `bad` therefore adds two
  // problems, syntax first, and takes the total from five to seven.
  c.features.push_back(feature("bad", "Z"));
  const auto problems = fc::check_declared_catalog(c);
  // This has to stop the test on failure, since the lines below index up to element 6.
  ASSERT_EQ(problems.size(), 7u);
  EXPECT_EQ(problems[5], "tag `bad` must use `prefix::slug` syntax");
  EXPECT_EQ(problems[6], "tag `bad` is declared more than once");
}

TEST(DeclaredRegistry, MinimalRecordsWriteOnlyTheirKeys) {
  std::string out;
  // An unset phase and an empty description, aliases or crates leave no key behind, while status
  // is written even at its default.
  fc::write_declared_feature_json(out, feature("a::x", "X", "phase-1"));
  EXPECT_EQ(out,
            "{\n  \"tag\": \"a::x\",\n  \"name\": \"X\",\n  \"phase\": \"phase-1\",\n  \"status\": \"planned\"\n}");
  out.clear();
  fc::write_declared_feature_json(out, {"a::y", "Y", std::nullopt, "done", "D", {"a::z"}, {"core"}});
  EXPECT_EQ(out,
            "{\n  \"tag\": \"a::y\",\n  \"name\": \"Y\",\n  \"status\": \"done\",\n  \"description\": \"D\",\n"
            "  \"aliases\": [\n    \"a::z\"\n  ],\n  \"crates\": [\n    \"core\"\n  ]\n}");
  out.clear();
  // Unlike a feature's empty lists, the catalog's empty `features` list is written out.
  fc::write_declared_feature_catalog_json(out, {});
  EXPECT_EQ(out, "{\n  \"schema_version\": 1,\n  \"features\": []\n}");
}

TEST(DeclaredRegistryFiles, SaveAndLoadManaged) {
  TempDir ws;
  fc::DeclaredFeatureCatalog c;
  c.features = {feature("a::x", "X", "phase-1", {"a::y"}, {"core"}), feature("b::z", "Z")};
  // Across the two features, phase, description, aliases and crates are each set once and left at
  // their default once, so the round trip covers both forms.
  c.features[1].description = "desc";
  // The test does not create the parent folders, so the save has to.
  const std::string path = ws / ".vellix/registries/features.vx";
  ASSERT_TRUE(fc::save_declared_catalog(path, c).ok());
  auto loaded = fc::load_declared_catalog(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, c);

  // A stored schema_version 0 reads as 1; the save keeps what it is given.
  c.schema_version = 0;
  ASSERT_TRUE(fc::save_declared_catalog(path, c).ok());
  loaded = fc::load_declared_catalog(path);
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ((*loaded)->schema_version, 1u);
  EXPECT_TRUE(fc::check_declared_catalog(**loaded).empty());

  // Only a ".vx" path is written.
  for (const char* name : {"features.toml", "vx", "features.VX", ".vx"}) {
    // The extension is matched by exact case, and a file named only `.vx` does not count as having
    // one. The refusal comes before anything is created on disk.
    auto saved = fc::save_declared_catalog(ws / name, c);
    ASSERT_FALSE(saved.ok()) << name;
    EXPECT_EQ(saved.error().kind, vellix::os::Error::Kind::InvalidInput);
    EXPECT_EQ(saved.error().message, "managed feature registry writes require a .vx path, got " + (ws / name));
    EXPECT_FALSE(vellix::os::exists(ws / name)) << name;
  }
}

TEST(DeclaredRegistryFiles, LegacyFileAndFallbacks) {
  TempDir ws;
  const std::string managed = ws / ".vellix/registries/features.vx";
  // A registry that does not exist is a success holding an empty optional, not an error. Callers
  // have to check both layers before using the catalog.
  auto none = fc::load_declared_catalog(managed);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  // The legacy file sits in the workspace root, while the managed path is
  // `.vellix/registries/features.vx` below it. The same load call that found nothing above now
  // returns this content.
  ws.write(
      "vellix.features.toml",
      "schema_version = 0\n[[features]]\ntag = \"storage::wal\"\nname = \"WAL\"\n"
      "[[features]]\ntag = \"q::r\"\nname = \"R\"\nphase = \"phase-2\"\nstatus = \"done\"\naliases = [\"q::s\"]\n");
  auto legacy = fc::load_declared_catalog(managed);
  ASSERT_TRUE(legacy.ok()) << legacy.error().message;
  ASSERT_TRUE(legacy->has_value());
  // This reference points into `legacy`, so that result must stay alive and unassigned while `c`
  // is used below.
  const fc::DeclaredFeatureCatalog& c = **legacy;
  EXPECT_EQ(c.schema_version, 1u);
  ASSERT_EQ(c.features.size(), 2u);
  EXPECT_EQ(c.features[0], feature("storage::wal", "WAL"));
  EXPECT_EQ(fc::declared_feature_phase(c.features[0]), "storage");
  EXPECT_EQ(c.features[1].aliases, (std::vector<std::string>{"q::s"}));

  // Other missing paths do not fall back; an existing non-".vx" path is read as TOML.
  for (const char* other : {".vellix/registries/other.vx", "registries/features.vx", ".vellix/x/features.vx"}) {
    // The legacy file exists by now, so an empty result shows that the fallback depends on the
    // full managed path and not on the file name or the extension alone.
    auto r = fc::load_declared_catalog(ws / other);
    ASSERT_TRUE(r.ok()) << other;
    EXPECT_FALSE(r->has_value()) << other;
  }
  auto direct = fc::load_declared_catalog(ws / "vellix.features.toml");
  ASSERT_TRUE(direct.ok() && direct->has_value());
  EXPECT_EQ(**direct, c);

  ws.write("no-version.toml", "[[features]]\ntag = \"a::b\"\nname = \"B\"\n");
  auto unversioned = fc::load_declared_catalog(ws / "no-version.toml");
  ASSERT_TRUE(unversioned.ok() && unversioned->has_value());
  EXPECT_EQ((*unversioned)->schema_version, 1u);
  EXPECT_TRUE(fc::check_declared_catalog(**unversioned).empty());

  // The saved managed registry and the legacy file read back equal.
  ASSERT_TRUE(fc::save_declared_catalog(managed, c).ok());
  auto from_managed = fc::load_declared_catalog(managed);
  ASSERT_TRUE(from_managed.ok() && from_managed->has_value());
  EXPECT_EQ(**from_managed, c);
}

TEST(DeclaredRegistryFiles, BrokenFilesAreClearErrors) {
  TempDir ws;
  ws.write("bad.toml", "[[features]]\ntag = \"a::b\"\n");  // no name
  auto shape = fc::load_declared_catalog(ws / "bad.toml");
  ASSERT_FALSE(shape.ok());
  EXPECT_EQ(shape.error().kind, vellix::os::Error::Kind::InvalidData);
  EXPECT_NE(shape.error().message.find("missing field `name`"), std::string::npos) << shape.error().message;

  ws.write("syntax.toml", "[[features]\n");
  auto syntax = fc::load_declared_catalog(ws / "syntax.toml");
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error().kind, vellix::os::Error::Kind::InvalidData);

  ASSERT_TRUE(vellix::os::create_dirs(ws / "dir.toml").ok());
  // The path exists, so it is not treated as an absent registry. It fails as a read error,
  // distinct from the InvalidData given for bad content.
  auto dir = fc::load_declared_catalog(ws / "dir.toml");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().kind, vellix::os::Error::Kind::NotRegular);  // the read error, unchanged

  ws.write("corrupt.vx", "VXB1 but not really a container");
  auto corrupt = fc::load_declared_catalog(ws / "corrupt.vx");
  ASSERT_FALSE(corrupt.ok());
  EXPECT_EQ(corrupt.error().kind, vellix::os::Error::Kind::InvalidData);
  EXPECT_FALSE(corrupt.error().message.empty());
}

}  // namespace feature_catalog_registry_test
