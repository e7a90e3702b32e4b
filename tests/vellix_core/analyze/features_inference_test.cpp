// Inferred feature candidates: the five sources, merging, hybrid reconciliation, emission and
// the description the metadata reader reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vellix_core/analyze/analysis_dump.hpp"
#include "vellix_core/analyze/analyze.hpp"
#include "vellix_core/analyze/feature_test_entities.hpp"
#include "vellix_core/analyze/features.hpp"

namespace {

namespace f = vellix::analyze::features;
namespace gm = vellix::graph::model;
using gm::EntityKind;
using gm::RelationKind;
using vellix::testing::TempDir;

using vellix::analyze::testing::entity;

// The phase and slug together address the record: phase "2" with slug wal-writer is the feature
// phase-2::wal-writer, while phase "storage" with slug wal is storage::wal. Source path and line
// are the same for every record, so no test can tell two records apart by them.
f::ChecklistFeature record(std::string slug, std::string name, std::string phase) {
  f::ChecklistFeature r;
  r.slug = std::move(slug);
  r.display_name = std::move(name);
  r.phase = std::move(phase);
  r.source_path = "design/checklist/x.md";
  r.line = 1;
  return r;
}

// Only the sources a test names run.
f::FeatureSettings only(bool tags, bool docs, bool interfaces, bool paths) {
  // Four flags drive five sources, because the interfaces flag switches on both the endpoint
  // groups and the interface surfaces. Settings not named here keep their defaults, among them the
  // minimum confidence that UnknownTags relies on. A test that needs another recognition mode must
  // set it after this call.
  f::FeatureSettings s;
  s.recognition = f::FeatureRecognitionMode::Inferred;
  s.infer_from_unknown_tags = tags;
  s.infer_from_docs = docs;
  s.infer_from_interfaces = interfaces;
  s.infer_from_paths = paths;
  return s;
}

// One inference call's inputs, owned together.
struct InferenceRun {
  // Tests fill these fields by position, so their order is part of how the tests are written:
  // DocumentSections passes two empty braces to step over records and unknown and reach
  // crate_names. The empty initialisers let a test stop after the fields it needs.
  std::string root{};
  std::vector<gm::Entity> entities{};
  std::vector<f::ChecklistFeature> records{};
  // Written by hand here; in FeatureTagOccurrence form, as attribute_feature_tags returns the tags
  // that match no known feature.
  std::vector<f::FeatureTagOccurrence> unknown{};
  std::vector<std::string> crate_names{};
  f::FeatureSettings settings{};

  // The name map and both lookups are locals built anew from the current fields, so a test may
  // change the fields between two calls. They end with the call, which means fn has to return a
  // result that does not refer to them. The plain auto return type makes that result a value and
  // not a reference.
  template <class F>
  auto with_inputs(F&& fn) {
    f::NameMap crate_map;
    f::build_crate_name_map(crate_names, crate_map);
    const f::EntityIndex index = f::index_entities_by_id(entities);
    const f::TagTargetIndex targets(entities);
    return fn(f::InferenceInputs{root, entities, index, targets, records, unknown, crate_names, crate_map, settings});
  }
  // Stops before emission, so candidates below the minimum confidence are still in the map and can
  // be checked; infer() is the call that applies the minimum and the candidate limit.
  f::CandidateMap candidates() {
    return with_inputs([](const f::InferenceInputs& in) { return f::build_feature_candidates(in); });
  }
  f::FeatureOutput infer() {
    return with_inputs([](const f::InferenceInputs& in) {
      f::FeatureOutput out;
      // Emission has to know which ids exist already, so the input's ids go in first. In
      // UnknownTags this is why a file entity appears for src/b.rs while m::open is not emitted a
      // second time.
      for (const gm::Entity& e : in.entities) out.known_ids.insert(e.id);
      f::infer_feature_candidates(in, out);
      return out;
    });
  }
};

// The keys keep the map's own iteration order, so the expected lists in the tests have to be
// written in key order and not in the order of the input.
std::vector<std::string> keys_of(const f::CandidateMap& map) {
  std::vector<std::string> keys;
  for (const auto& [key, c] : map) keys.push_back(key);
  return keys;
}

// The one test here that goes through analyze_workspace, with the mode read from vellix.toml, so
// it also covers the configuration and the Markdown parsing that the other tests replace with
// hand-made inputs.
TEST(FeatureInference, WorkedExampleThroughThePipeline) {
  TempDir ws;
  ws.write("vellix.toml", "[features]\nrecognition = \"inferred\"\n");
  std::string plan = "Intro text.\n";
  for (int i = 2; i <= 11; ++i) plan += "\n";
  plan += "## Search roadmap\n- [x] index\n- [ ] ranking\nSee [the spec](spec.md).\n";
  ws.write("docs/plan.md", plan);
  const vellix::analyze::WorkspaceAnalysis a = vellix::analyze::analyze_workspace(ws.path());
  std::vector<std::string> lines;
  for (const gm::Entity& e : a.entities)
    if (e.kind == EntityKind::Feature) lines.push_back(vellix::analyze::testing::dump_entity(e));
  std::string section;
  // The section's id is looked up by kind and line because it is not spelled out in the test. The
  // assertion after the loop stops the test if nothing was found, as the expected relation would
  // otherwise be built from an empty id.
  for (const gm::Entity& e : a.entities)
    if (e.kind == EntityKind::DocSection && e.line == 12) section = e.id;
  ASSERT_FALSE(section.empty());
  // Relations are appended after the entity lines, so the list compared below has the feature
  // first and then its relations in the analysis's order.
  for (const gm::Relation& r : a.relations)
    if (r.to.starts_with("feature::")) lines.push_back(vellix::analyze::testing::dump_relation(r));
  // The key is built from the document and the heading: docs/plan.md becomes docs-plan and "Search
  // roadmap" becomes search-roadmap.
  const std::string key = "feature::inferred::docs::docs-plan::search-roadmap";
  // Heading and task list count as one piece of evidence each, hence evidence_count=2, and one
  // ticked item of two gives tasks=1/2. A feature word in the heading together with a task list
  // reaches high; in the later tests a list under "Tasks" or "Users" reaches only medium.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "E " + key +
                           " | Feature | docs/plan.md:12-12 | Public | desc=Search roadmap "
                           "[inferred:high:markdown_heading+markdown_task_list] tasks=1/2; evidence_count=2; "
                           "evidence=docs/plan.md:12 heading `Search roadmap` | docs/plan.md:12 1/2 task-list "
                           "items complete",
                       "R " + section + " -DocumentDescribes-> " + key,
                       "R doc::docs/plan.md -DocumentDescribes-> " + key,
                   }));
}

TEST(FeatureInference, UnknownTags) {
  TempDir ws;
  InferenceRun run{
      ws.path(), {entity("m::open", EntityKind::Function, "src/lib.rs", 3)}, {record("wal", "WAL", "storage")}};
  run.settings = only(true, false, false, false);
  // Six occurrences leave three candidates: the two for search::rank are merged, the near miss of
  // a known record is dropped, and "plain" is dropped because it has no two parts joined by `::`.
  run.unknown = {
      {"storage::wall", "src/a.rs", 1, false},                                        // a likely typo of storage::wal
      {"search::rank", "src/lib.rs", 1, false},                                       // twice: high
      {"search::rank", "src/b.rs", 4, false},   {"ui::theme", "src/c.rs", 1, false},  // once, only a file fallback: low
      {"ui::menu", "src/lib.rs", 2, false},                                           // once, on code: medium
      {"plain", "src/c.rs", 2, false},
  };
  const f::CandidateMap map = run.candidates();
  EXPECT_EQ(keys_of(map),
            (std::vector<std::string>{"feature::inferred::tag::search::rank", "feature::inferred::tag::ui::menu",
                                      "feature::inferred::tag::ui::theme"}));
  const f::InferredFeatureCandidate& rank = map.at("feature::inferred::tag::search::rank");
  EXPECT_EQ(rank.confidence, f::InferenceConfidence::High);
  EXPECT_EQ(rank.name, "Rank");
  EXPECT_EQ(rank.tag, "search::rank");
  // The file is that of the first occurrence given, src/lib.rs, although members and evidence come
  // out sorted with src/b.rs in front.
  EXPECT_EQ(rank.file, "src/lib.rs");
  EXPECT_EQ(rank.members, (std::vector<std::string>{"file::src/b.rs", "m::open"}));
  ASSERT_EQ(rank.evidence.size(), 2u);
  EXPECT_EQ(rank.evidence[0].text, "@feature(search::rank) -> file::src/b.rs");
  EXPECT_EQ(rank.evidence[1].text, "@feature(search::rank) -> m::open");
  EXPECT_EQ(map.at("feature::inferred::tag::ui::menu").confidence, f::InferenceConfidence::Medium);
  EXPECT_EQ(map.at("feature::inferred::tag::ui::theme").confidence, f::InferenceConfidence::Low);

  // At the default minimum (medium) the low one is left out; the others get their relations.
  const f::FeatureOutput out = run.infer();
  // A file entity follows directly after the feature that needs it, so the expected ids alternate
  // between the two kinds. No entity for src/c.rs appears, because the candidate that pointed
  // there was left out.
  std::vector<std::string> ids;
  for (const gm::Entity& e : out.entities) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"feature::inferred::tag::search::rank", "file::src/b.rs",
                                           "feature::inferred::tag::ui::menu"}));
  EXPECT_EQ(out.entities[0].description,
            "Rank [inferred:high:unknown_tag] tag=search::rank; evidence_count=2; evidence=src/b.rs:4 "
            "@feature(search::rank) -> file::src/b.rs | src/lib.rs:1 @feature(search::rank) -> m::open");
}

TEST(FeatureInference, DocumentSections) {
  TempDir ws;
  // One section per rule. "Status" has a feature word and nothing else, which is low. "Plain
  // words" has neither word nor list and gives nothing. "!!!" has a finished task, but no letters
  // or digits to make a slug from, and gives nothing. "Storage capability" has a feature word and
  // mentions code, which is medium.
  ws.write("docs/guide.md",
           "# Guide\n"
           "## Status\nAll fine.\n"
           "## Plain words\nNothing here.\n"
           "## !!!\n- [x] done\n"
           "## Tasks\n* [x] done\n-[x] done\n  - [X] done\n- [ ] open\n"
           "## Storage capability\nUses `crates/store` and calls open_store_now.\n");
  InferenceRun run{ws.path(),
                   {entity("store::open_store_now", EntityKind::Function, "crates/store/src/lib.rs", 3),
                    entity("store", EntityKind::Crate, "crates/store/Cargo.toml", 1)},
                   {},
                   {},
                   {"store"}};
  run.settings = only(false, true, false, false);
  const f::CandidateMap map = run.candidates();
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"feature::inferred::docs::docs-guide::status",
                                                    "feature::inferred::docs::docs-guide::storage-capability",
                                                    "feature::inferred::docs::docs-guide::tasks"}));
  EXPECT_EQ(map.at("feature::inferred::docs::docs-guide::status").confidence, f::InferenceConfidence::Low);
  const f::InferredFeatureCandidate& tasks = map.at("feature::inferred::docs::docs-guide::tasks");
  // Four lines in the section look like task items, yet only two are counted, one of them done.
  // The spelling of an item therefore matters, and a looser or stricter item pattern shows up in
  // these two numbers.
  EXPECT_EQ(tasks.done, 1u);
  EXPECT_EQ(tasks.total, 2u);
  EXPECT_EQ(tasks.confidence, f::InferenceConfidence::Medium);
  const f::InferredFeatureCandidate& storage = map.at("feature::inferred::docs::docs-guide::storage-capability");
  EXPECT_EQ(storage.confidence, f::InferenceConfidence::Medium);
  // The crate entity is not listed as a member; it is reported through crates instead, by its name
  // and without an id prefix.
  EXPECT_EQ(storage.members, (std::vector<std::string>{"store::open_store_now"}));
  EXPECT_EQ(storage.crates, (std::vector<std::string>{"store"}));
  ASSERT_EQ(storage.evidence.size(), 2u);
  EXPECT_EQ(storage.evidence[1].text, "mentions `store::open_store_now`");
  EXPECT_EQ(storage.documents.size(), 2u);
  // The section's id contains a node part that the test does not fix, so only the prefix is
  // compared. The section comes before its document.
  EXPECT_TRUE(storage.documents[0].starts_with("doc-section::docs/guide.md#node-")) << storage.documents[0];
  EXPECT_EQ(storage.documents[1], "doc::docs/guide.md");
}

TEST(FeatureInference, EndpointGroups) {
  TempDir ws;
  // Every endpoint lies in crates/api, which is where the group's crate "api" comes from further
  // down.
  auto endpoint = [](std::string route, uint64_t line) {
    return entity("endpoint::GET " + route, EntityKind::ApiEndpoint, "crates/api/src/routes.rs", line, "GET " + route);
  };
  // A route is grouped by its first telling segment. "/api/v2/{id}/users" skips the api prefix,
  // the version and the parameter and joins "/users/{id}" under users. A bare "v" has no digits
  // and is a normal segment. "/api/v1" has nothing left after skipping, "/lonely" stands alone,
  // and the last entity has no route, so these three form no group.
  InferenceRun run{
      ws.path(),
      {endpoint("/api/v2/{id}/users", 1), endpoint("/users/{id}", 2), endpoint("/v/items", 3), endpoint("/v/other", 4),
       endpoint("/api/v1", 5), endpoint("/orders", 6), endpoint("/api/orders/a", 7), endpoint("/orders/b", 8),
       endpoint("/orders/c", 9), endpoint("/lonely", 10), entity("endpoint::GET", EntityKind::ApiEndpoint, "x.rs", 1)}};
  run.settings = only(false, false, true, false);
  const f::CandidateMap map = run.candidates();
  EXPECT_EQ(keys_of(map),
            (std::vector<std::string>{"feature::inferred::endpoint::orders", "feature::inferred::endpoint::users",
                                      "feature::inferred::endpoint::v"}));
  const f::InferredFeatureCandidate& users = map.at("feature::inferred::endpoint::users");
  EXPECT_EQ(users.name, "Users API");
  EXPECT_EQ(users.confidence, f::InferenceConfidence::Medium);
  EXPECT_EQ(users.crates, (std::vector<std::string>{"api"}));
  EXPECT_EQ(users.evidence[0].text, "GET /api/v2/{id}/users");
  // Four routes fall under orders, "/api/orders/a" included, and that gives high; the two under
  // users give medium.
  EXPECT_EQ(map.at("feature::inferred::endpoint::orders").confidence, f::InferenceConfidence::High);
}

TEST(FeatureInference, InterfaceSurfaces) {
  TempDir ws;
  // Surfaces are grouped by file stem, without ".test" and without regard to case: by entity name,
  // Index and Index2 would be two groups of one. Environment variables use the first non-empty
  // part between underscores, so _VELLIX__BIN joins VELLIX_PROFILE. Config keys and commands use a
  // middle part of the id. The two SRC variables would be enough for a group, but "src" is too
  // general a token to name one.
  InferenceRun run{ws.path(),
                   {entity("web::Index", EntityKind::FrontendSurface, "apps/web/src/index.tsx", 1),
                    entity("web::Index2", EntityKind::FrontendSurface, "apps/web/lib/index.ts", 1),
                    entity("web::App", EntityKind::FrontendSurface, "src/App.test.tsx", 1),
                    entity("web::App2", EntityKind::FrontendSurface, "src/app.tsx", 1),
                    entity("env::DATABASE_URL", EntityKind::EnvVar, "src/db.rs", 1),
                    entity("env::DATABASE_POOL", EntityKind::EnvVar, "src/db.rs", 2),
                    entity("env::VELLIX_PROFILE", EntityKind::EnvVar, "src/a.rs", 1),
                    entity("env::_VELLIX__BIN", EntityKind::EnvVar, "src/a.rs", 2),
                    entity("config::server::port", EntityKind::ConfigKey, "vellix.toml", 1),
                    entity("config::server::host", EntityKind::ConfigKey, "vellix.toml", 2),
                    entity("cli::tool::query::run", EntityKind::CliCommand, "src/cli.rs", 1),
                    entity("cli::tool::query::list", EntityKind::CliCommand, "src/cli.rs", 2),
                    entity("cli::single", EntityKind::CliCommand, "src/cli.rs", 3),
                    entity("env::SRC_A", EntityKind::EnvVar, "src/a.rs", 3),
                    entity("env::SRC_B", EntityKind::EnvVar, "src/a.rs", 4)}};
  run.settings = only(false, false, true, false);
  EXPECT_EQ(keys_of(run.candidates()),
            (std::vector<std::string>{"feature::inferred::interface::app", "feature::inferred::interface::database",
                                      "feature::inferred::interface::index", "feature::inferred::interface::query",
                                      "feature::inferred::interface::server", "feature::inferred::interface::vellix"}));
  EXPECT_EQ(run.candidates().at("feature::inferred::interface::database").name, "Database Interface");
}

TEST(FeatureInference, PathClusters) {
  TempDir ws;
  // The token "src" occurs in all six paths and "lib" in three of them, and neither makes a
  // cluster, so such layout words are filtered out. "store" is carried by the two paths below
  // crates/store, one of them belonging to a module and not to a file entity.
  InferenceRun run{ws.path(),
                   {entity("file::crates/store/src/wal.rs", EntityKind::File, "crates/store/src/wal.rs", 1),
                    entity("store::wal", EntityKind::Module, "crates/store/src/lib.rs", 1),
                    entity("file::src/wal/mod.rs", EntityKind::File, "src/wal/mod.rs", 1),
                    entity("file::src/wal/x.rs", EntityKind::File, "src/wal/x.rs", 1),
                    entity("file::src/lib.rs", EntityKind::File, "src/lib.rs", 1),
                    entity("file::x.y/src/lib.rs", EntityKind::File, "x.y/src/lib.rs", 1)}};
  run.settings = only(false, false, false, true);
  const f::CandidateMap map = run.candidates();
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"feature::inferred::path::store", "feature::inferred::path::wal"}));
  EXPECT_EQ(map.at("feature::inferred::path::store").name, "Store Path Cluster");
  EXPECT_EQ(map.at("feature::inferred::path::store").evidence[0].text, "path token `store`");
  // A path alone gives only low confidence, so at the default minimum this candidate would show up
  // in candidates() but not in infer().
  EXPECT_EQ(map.at("feature::inferred::path::store").confidence, f::InferenceConfidence::Low);
}

// A section titled like a tag's name joins the tag's candidate; an endpoint group's name ("Users
// API") has a slug of its own.
TEST(FeatureInference, LaterSourcesMergeIntoEarlierCandidates) {
  TempDir ws;
  ws.write("docs/x.md", "## Users\n- [x] a\n- [x] b\n");
  auto endpoint = [](std::string route) {
    return entity("endpoint::GET " + route, EntityKind::ApiEndpoint, "src/r.rs", 1, "GET " + route);
  };
  // Both endpoints share the users segment and form a group of their own next to the tag, which
  // shows that merging compares the slug of the display name and not the last part of the key.
  InferenceRun run{ws.path(), {endpoint("/users"), endpoint("/users/a")}};
  run.unknown = {{"acct::users", "src/z.rs", 7, false}};
  run.settings = only(true, true, true, false);
  const f::CandidateMap map = run.candidates();
  ASSERT_EQ(keys_of(map),
            (std::vector<std::string>{"feature::inferred::endpoint::users", "feature::inferred::tag::acct::users"}));
  const f::InferredFeatureCandidate& c = map.at("feature::inferred::tag::acct::users");
  EXPECT_EQ(c.name, "Users");
  // Place and key stay those of the tag candidate that came first; the section adds its task
  // counts, evidence and documents to it.
  EXPECT_EQ(c.file, "src/z.rs");
  EXPECT_EQ(c.line, 7u);
  EXPECT_EQ(c.done, 2u);
  EXPECT_EQ(c.total, 2u);
  EXPECT_EQ(c.confidence, f::InferenceConfidence::Medium);  // low from the tag, medium from the section
  // One piece from the tag and two from the section, its heading and its task list.
  EXPECT_EQ(c.evidence.size(), 3u);
  EXPECT_EQ(c.documents.size(), 2u);
}

TEST(FeatureInference, HybridDropsRestatementsButLinksTheirDocuments) {
  TempDir ws;
  ws.write("docs/x.md", "## WAL writer\n- [x] a\n");
  // The record is known as phase-2::wal-writer. The first tag repeats that id and the section's
  // title has the same slug, so neither may become a second, inferred feature.
  InferenceRun run{ws.path(), {}, {record("wal-writer", "WAL writer", "2")}};
  run.unknown = {{"phase-2::wal-writer", "src/a.rs", 1, false},
                 {"other::thing", "src/a.rs", 2, false},
                 {"other::thing", "src/b.rs", 2, false}};
  run.settings = only(true, true, false, false);
  // only() sets the mode to Inferred, so this line has to come after it. Hybrid is the mode in
  // which candidates are compared with the records.
  run.settings.recognition = f::FeatureRecognitionMode::Hybrid;
  const f::FeatureOutput out = run.infer();
  std::vector<std::string> ids;
  for (const gm::Entity& e : out.entities) ids.push_back(e.id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"feature::inferred::tag::other::thing", "file::src/a.rs", "file::src/b.rs"}));
  size_t linked = 0;
  // Adds one for each relation that meets both conditions. The two expected are the section and
  // its document, both pointing at the known feature, so the documentation is kept even though its
  // candidate is dropped.
  for (const gm::Relation& r : out.relations)
    linked += r.to == "feature::phase-2::wal-writer" && r.kind == RelationKind::DocumentDescribes;
  EXPECT_EQ(linked, 2u);
}

TEST(FeatureInference, MaxCandidatesCutsInKeyOrder) {
  TempDir ws;
  InferenceRun run{ws.path()};
  // Both tags have the same shape, two occurrences in one file, so confidence cannot decide
  // between them. b::two is given first and still loses, which shows that the cut follows the key
  // and not the input.
  run.unknown = {{"b::two", "src/a.rs", 1, false},
                 {"b::two", "src/a.rs", 2, false},
                 {"a::one", "src/a.rs", 1, false},
                 {"a::one", "src/a.rs", 2, false}};
  run.settings = only(true, false, false, false);
  run.settings.max_candidates = 1;
  const f::FeatureOutput out = run.infer();
  ASSERT_FALSE(out.entities.empty());
  EXPECT_EQ(out.entities[0].id, "feature::inferred::tag::a::one");
  // The output may hold file entities besides the one feature, so the whole list is searched for
  // the dropped id and its length is not compared.
  for (const gm::Entity& e : out.entities) EXPECT_NE(e.id, "feature::inferred::tag::b::two");
}

// The expected ids come from text_mentions_entity, so the test says nothing about which texts
// ought to match, only that the index gives the same answer. A change to the matching rules has to
// be made in both places.
TEST(FeatureMentions, IndexAgreesWithTheMentionTest) {
  std::vector<gm::Entity> entities = {
      entity("store::open_store", EntityKind::Function, "a.rs", 1),
      entity("endpoint::GET /api/users/{id}", EntityKind::ApiEndpoint, "a.rs", 2),
      entity("env::VELLIX_HOME", EntityKind::EnvVar, "a.rs", 3),
      entity("cli::tool::query-run", EntityKind::CliCommand, "a.rs", 4),
      entity("m::x", EntityKind::Function, "a.rs", 5),
  };
  // The id of this entity does not contain flush_all, so the text "flush_all()" can reach it only
  // by the name in the signature.
  entities.back().signature = "pub fn flush_all(x: u8)";
  // The texts press on word borders, letter case and punctuation. Some hold a near miss next to a
  // real name, such as "xopen_store open_store", so that a search which gives up after the first
  // failed hit is noticed. The empty text has to work too.
  const char* const texts[] = {
      "call open_store now",
      "OPEN_STORE!",
      "reopen_store",
      "see GET /api/users/{id} here",
      "/api/users/{id}",
      "users",
      "VELLIX_HOME=1",
      "vellix_home_dir",
      "run query-run",
      "query-runner",
      "flush_all()",
      "open_store open_storex",
      "xopen_store open_store",
      "",
      "store::open_store",
      "/api/users/{id}x /api/users/{id}",
  };
  // The pointers aim into the vector, so nothing may be added to it from here on, and the
  // signature above is set before they are taken.
  std::vector<const gm::Entity*> pointers;
  for (const gm::Entity& e : entities) pointers.push_back(&e);
  const f::MentionIndex index(pointers);
  for (const char* text : texts) {
    std::vector<std::string> expected;
    for (const gm::Entity& e : entities)
      if (f::text_mentions_entity(text, e)) expected.push_back(e.id);
    // The index returns sorted ids while the loop collects them in input order, where "store::"
    // comes before "endpoint::".
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(index.mentioned_ids(text), expected) << text;
  }
}

TEST(FeatureInference, HeadingWords) {
  // Words match in any letter case and in the plural, "Statuses" included, and anywhere in the
  // heading. A shortened word such as "Feat" or a word split by a space does not count.
  for (const char* yes :
       {"Features", "ROADMAPS", "Statuses", "the capability", "Workflow", "requirements", "Milestone"})
    EXPECT_TRUE(f::has_feature_heading_word(yes)) << yes;
  for (const char* no : {"", "Feat", "Plan", "stat us"}) EXPECT_FALSE(f::has_feature_heading_word(no)) << no;
}

TEST(FeatureDescriptions, ReadBackThroughTheMetadata) {
  struct Case {
    const char* id;
    const char* description;
    const char* display_name;
    std::vector<std::string> fr;
    uint64_t done, total;
    const char* source;
    std::optional<std::string> confidence;
  };
  // The bracketed part decides the source: plain counts mean explicit, and "catalog", "suggested"
  // or "inferred" name themselves. FR numbers are taken out of the name only for explicit
  // features, so "Ideas (FR3)" keeps its suffix and lists none. Counts come from "[1/2]" or from
  // "tasks=1/4", and only the inferred form carries a confidence.
  const Case cases[] = {
      {"feature::phase-2::wal-writer",
       "WAL writer (FR7, FR9) [1/2]",
       "WAL writer",
       {"FR7", "FR9"},
       1,
       2,
       "explicit",
       std::nullopt},
      {"feature::phase-2::compaction", "Compaction [0/1]", "Compaction", {}, 0, 1, "explicit", std::nullopt},
      {"feature::storage::wal",
       "Write-ahead log [catalog:planned] tasks=0/0; tags=storage::wal",
       "Write-ahead log",
       {},
       0,
       0,
       "catalog",
       std::nullopt},
      {"feature::x::ideas",
       "Ideas (FR3) [suggested:checklist] tasks=1/4",
       "Ideas (FR3)",
       {},
       1,
       4,
       "suggested",
       std::nullopt},
      {"feature::x::ideas", "Ideas [suggested:checklist] tasks=0/1", "Ideas", {}, 0, 1, "suggested", std::nullopt},
      {"feature::inferred::docs::docs-plan::search-roadmap",
       "Search roadmap [inferred:high:markdown_heading+markdown_task_list] tasks=1/2; evidence_count=2; "
       "evidence=docs/plan.md:12 heading `Search roadmap` | docs/plan.md:12 1/2 task-list items complete",
       "Search roadmap",
       {},
       1,
       2,
       "inferred",
       "high"},
  };
  // The description is printed on failure because the id would not do: two of the cases share
  // feature::x::ideas.
  for (const Case& c : cases) {
    const gm::FeatureMetadata m = gm::derive_feature_metadata(c.id, c.description);
    EXPECT_EQ(m.display_name, c.display_name) << c.description;
    EXPECT_EQ(m.fr_numbers, c.fr) << c.description;
    EXPECT_EQ(m.done, c.done) << c.description;
    EXPECT_EQ(m.total, c.total) << c.description;
    EXPECT_EQ(m.source, c.source) << c.description;
    EXPECT_EQ(m.confidence, c.confidence) << c.description;
  }
  // The cases above read fixed strings; this candidate goes through the real writer and back
  // through the reader. Tag, confidence and evidence have to survive the trip, so a format change
  // on one side alone fails here.
  f::InferredFeatureCandidate tagged;
  tagged.name = "Rank";
  tagged.tag = "search::rank";
  tagged.confidence = f::InferenceConfidence::Medium;
  tagged.evidence = {{"src/a.rs", "@feature(search::rank) -> m::open", 3, f::EvidenceKind::UnknownTag}};
  const gm::FeatureMetadata m =
      gm::derive_feature_metadata("feature::inferred::tag::search::rank", f::inferred_feature_description(tagged));
  EXPECT_EQ(m.display_name, "Rank");
  EXPECT_EQ(m.source, "inferred");
  EXPECT_EQ(m.confidence, "medium");
  EXPECT_EQ(m.original_tag, "search::rank");
  EXPECT_EQ(m.evidence_count, 1u);
  EXPECT_EQ(m.evidence_sources, (std::vector<std::string>{"unknown_tag"}));
  // The summary puts path, line and text together as "path:line text", although the evidence is
  // initialised with the text before the line.
  EXPECT_EQ(m.evidence_summary, "src/a.rs:3 @feature(search::rank) -> m::open");
}

}  // namespace
