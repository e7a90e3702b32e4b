// The invariant registry's verbs and its check: id allocation, list handling, the find-the-record
// errors, both imports, dry runs that leave the file alone, and every finding of the check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/invariants.hpp"
#include "vellix_core/registries/manage/invariants.hpp"
#include "vellix_core/registries/manage/registry_fixture.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::manage::invariants {
namespace {

using registry_io::RegistryCheckReport;
using registry_io::RegistryCheckState;
using registry_io::RegistrySource;
using registry_io::RegistryWriteStatus;
using testing::file_bytes;
using testing::TempDir;
using Strings = std::vector<std::string>;

// A fixed time makes created_at predictable in records that the verbs create. It differs from the
// "c" of seeded records, so the two can be told apart.
const InvariantClock kClock = [] { return std::string("2025-01-31T08:00:00Z"); };

// This only builds the path. Several tests use it to show that a file was not created.
std::string managed_file(const TempDir& ws) {
  return registry_io::managed_registry_path(ws.path(), "invariants").string();
}

// The values are positional and must follow the declaration order of Invariant. Several neighbours
// have the same type, so a swapped pair of lists would still compile.
Invariant record(std::string id, Strings sites = {}, Strings tests = {}, std::string status = "active") {
  return {std::move(id), "holds", std::nullopt, std::move(status), std::move(sites), {}, std::move(tests), {},
          std::nullopt,  "c"};
}

// This replaces the whole registry through a plain save instead of the verbs, so tests can seed
// states that the verbs refuse or tidy up, such as duplicate ids and unsorted lists. A failed
// ASSERT leaves only this helper, not the calling test.
void put(const TempDir& ws, std::vector<Invariant> records) {
  ASSERT_TRUE(save_invariant_registry(ws.path(), {1, std::move(records)}, false).ok());
}

// The stored records in file order (the save keeps duplicates and sorts stably by id).
std::vector<Invariant> stored(const TempDir& ws) {
  auto r = load_invariant_registry(ws.path());
  EXPECT_TRUE(r.ok() && r->has_value()) << (r.ok() ? "no registry" : r.error());
  return r.ok() && r->has_value() ? (*r)->invariant : std::vector<Invariant>{};
}

// The statement is passed on untouched so that blank and padded texts reach the verb. Without an
// id the verb allocates one.
NewInvariant fields(std::string statement, std::optional<std::string> id = std::nullopt) {
  NewInvariant f;
  f.id = std::move(id);
  f.statement = std::move(statement);
  f.status = "active";
  return f;
}

// The verb returns the id together with the preview, and only the id is passed on. A failure is
// recorded here and gives an empty string, which then also fails the caller's comparison.
std::string add_ok(const TempDir& ws, const NewInvariant& f) {
  auto done = add_invariant(ws.path(), f, kClock, false);
  EXPECT_TRUE(done.ok()) << (done.ok() ? "" : done.error());
  return done.ok() ? done->first : "";
}

// The names become the ids of test function entities, which is where the check finds the names to
// match a record's tests against.
graph::EntityGraph graph_with_tests(const Strings& names) {
  graph::EntityGraph g;
  for (const std::string& n : names) {
    graph::model::Entity t;
    t.id = n;
    t.kind = graph::model::EntityKind::TestFunction;
    EXPECT_TRUE(g.add_node(t).ok());
  }
  return g;
}

TEST(InvariantVerbs, SortedUniqueIsByteOrderWithoutTrimming) {
  // A space (0x20) sorts before B (0x42), which sorts before a (0x61). The padded name and the
  // plain one stay two separate entries.
  EXPECT_EQ(sorted_unique({"b.rs", "a.rs", "b.rs", "B.rs", " a.rs"}), (Strings{" a.rs", "B.rs", "a.rs", "b.rs"}));
  EXPECT_TRUE(sorted_unique({}).empty());
}

TEST(InvariantVerbs, AddAllocatesAndBuildsTheRecord) {
  TempDir ws;
  // Numbering starts at 1 in a workspace without a registry, and the first add creates the file.
  EXPECT_EQ(add_ok(ws, fields("Counts never go negative")), "VX-INV-001");
  EXPECT_EQ(add_ok(ws, fields("second")), "VX-INV-002");

  NewInvariant full = fields("  spaced statement ", "INV-A");
  full.module = "core";
  full.status = "draft";
  // The lists go in unsorted and with duplicates, and the stored record must hold them sorted and
  // unique.
  full.sites = {"b.rs", "a.rs", "b.rs"};
  full.tests = {"t2", "t1"};
  full.symbols = {"s", "s"};
  full.related_adrs = {"ADR-0002", "ADR-0001"};
  EXPECT_EQ(add_ok(ws, full), "INV-A");
  const std::vector<Invariant> records = stored(ws);
  ASSERT_EQ(records.size(), 3u);
  const Invariant& a = records[0];
  EXPECT_EQ(a.id, "INV-A");
  // A statement is stored with its surrounding spaces. Whitespace matters only for deciding
  // whether the statement is blank.
  EXPECT_EQ(a.statement, "  spaced statement ");
  EXPECT_EQ(a.module, "core");
  EXPECT_EQ(a.status, "draft");
  EXPECT_EQ(a.sites, (Strings{"a.rs", "b.rs"}));
  EXPECT_EQ(a.tests, (Strings{"t1", "t2"}));
  EXPECT_EQ(a.symbols, (Strings{"s"}));
  EXPECT_EQ(a.related_adrs, (Strings{"ADR-0001", "ADR-0002"}));
  EXPECT_EQ(a.owner, std::nullopt);
  EXPECT_EQ(a.created_at, "2025-01-31T08:00:00Z");
  // An id of another form does not take part in the allocation.
  EXPECT_EQ(add_ok(ws, fields("third")), "VX-INV-003");
}

TEST(InvariantVerbs, NextIdFollowsTheLargestNumber) {
  struct Case {
    Strings existing;
    const char* next;
  };
  // The next id is the largest number plus one, not the record count and not the first gap: 002
  // and 010 give 011, although 001 is free. A suffix that is not a number is ignored, so 007 and
  // abc give 008. Three digits are a minimum width, so 1000 is followed by 1001.
  const Case cases[] = {
      {{"VX-INV-007", "VX-INV-abc"}, "VX-INV-008"},
      {{"VX-INV-1000"}, "VX-INV-1001"},
      {{"VX-INV-002", "VX-INV-010"}, "VX-INV-011"},
  };
  for (const Case& c : cases) {
    // Each case needs its own workspace, because the add below writes its record to the registry.
    TempDir ws;
    std::vector<Invariant> records;
    for (const std::string& id : c.existing) records.push_back(record(id));
    put(ws, records);
    EXPECT_EQ(add_ok(ws, fields("s")), c.next) << c.existing[0];
  }
}

TEST(InvariantVerbs, AddRefusals) {
  TempDir ws;
  put(ws, {record("VX-INV-001")});
  auto dup = add_invariant(ws.path(), fields("s", "VX-INV-001"), kClock, false);
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "invariant `VX-INV-001` already exists");
  // Case and a trailing space make another id.
  EXPECT_EQ(add_ok(ws, fields("s", "vx-inv-001")), "vx-inv-001");
  EXPECT_EQ(add_ok(ws, fields("s", "VX-INV-001 ")), "VX-INV-001 ");

  // The blank statement is refused before the registry is read, so even a corrupt file gives it.
  TempDir corrupt;
  corrupt.write(".vellix/registries/invariants.vx", "not a registry");
  // The last text contains U+3000, the ideographic space, so blankness covers Unicode whitespace
  // and not just ASCII.
  for (const char* statement : {"", "   ", " \t\u3000\n"}) {
    auto blank = add_invariant(corrupt.path(), fields(statement), kClock, false);
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error(), "invariant statement cannot be empty");
  }
  // With a usable statement the same call gets as far as reading the registry and fails there. The
  // unreadable file must keep its bytes rather than be replaced by a new registry.
  auto unreadable = add_invariant(corrupt.path(), fields("s"), kClock, false);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(file_bytes(managed_file(corrupt)), "not a registry");
}

TEST(InvariantVerbs, RecordVerbsNeedTheRegistryAndTheId) {
  TempDir empty;
  using Verb = std::function<Result<Preview, std::string>(const TempDir&, const std::string&)>;
  // The wrappers give the verbs one signature so that a single loop can check their shared lookup
  // errors. The update passes a blank statement on purpose: if that were tested before the lookup,
  // its error would appear instead of the expected one.
  const Verb verbs[] = {
      [](const TempDir& w, const std::string& id) { return link_invariant(w.path(), id, {"a"}, {}, false); },
      [](const TempDir& w, const std::string& id) { return unlink_invariant(w.path(), id, {"a"}, {}, false); },
      [](const TempDir& w, const std::string& id) {
        return update_invariant(w.path(), id, std::string(" "), std::nullopt, std::nullopt, false);
      },
      [](const TempDir& w, const std::string& id) { return set_invariant_status(w.path(), id, "deprecated", false); },
      [](const TempDir& w, const std::string& id) { return remove_invariant(w.path(), id, false); },
  };
  TempDir ws;
  put(ws, {record("VX-INV-001")});
  for (const Verb& verb : verbs) {
    auto none = verb(empty, "VX-INV-001");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "no managed registry at .vellix/registries/invariants.vx");
    auto missing = verb(ws, "VX-INV-009");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "invariant `VX-INV-009` not found");  // before the blank statement of update
  }
  // A refused verb must not create the registry as a side effect.
  EXPECT_FALSE(file_bytes(managed_file(empty)).has_value());
}

TEST(InvariantVerbs, LinkAndUnlink) {
  TempDir ws;
  // The lists are seeded unsorted, with t2 twice, which a plain save keeps as given.
  put(ws, {record("VX-INV-001", {"b.rs"}, {"t2", "t1", "t2"})});
  // Linking a site also sorts and de-duplicates the tests.
  ASSERT_TRUE(link_invariant(ws.path(), "VX-INV-001", {"a.rs", "b.rs"}, {}, false).ok());
  EXPECT_EQ(stored(ws)[0].sites, (Strings{"a.rs", "b.rs"}));
  EXPECT_EQ(stored(ws)[0].tests, (Strings{"t1", "t2"}));
  // Both entries are already linked and the lists are already tidy, so the result equals the
  // stored record and nothing needs writing.
  auto again = link_invariant(ws.path(), "VX-INV-001", {"a.rs"}, {"t1"}, false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->status, RegistryWriteStatus::Unchanged);

  // The record is seeded again in an unsorted order, because the link above left its lists sorted
  // and could not show whether unlink reorders them.
  put(ws, {record("VX-INV-001", {"c.rs", "a.rs", "b.rs"}, {"t2", "t1"})});
  ASSERT_TRUE(unlink_invariant(ws.path(), "VX-INV-001", {"a.rs", "zz.rs"}, {"t9"}, false).ok());
  EXPECT_EQ(stored(ws)[0].sites, (Strings{"c.rs", "b.rs"}));  // the rest keep their order
  EXPECT_EQ(stored(ws)[0].tests, (Strings{"t2", "t1"}));
  // Removing an entry that is not linked is a success without a change, not an error.
  auto absent = unlink_invariant(ws.path(), "VX-INV-001", {"nope"}, {}, false);
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent->status, RegistryWriteStatus::Unchanged);
}

TEST(InvariantVerbs, UpdateStatusAndRemove) {
  TempDir ws;
  put(ws, {record("VX-INV-001"), record("VX-INV-002", {}, {}, "draft")});
  // An empty optional means that the field stays as it is, so setting the owner must not touch the
  // statement.
  ASSERT_TRUE(update_invariant(ws.path(), "VX-INV-001", std::nullopt, std::nullopt, std::string("x"), false).ok());
  EXPECT_EQ(stored(ws)[0].owner, "x");
  EXPECT_EQ(stored(ws)[0].statement, "holds");
  // An empty string is a value, unlike an empty optional: the module becomes an empty string
  // instead of being left alone. Only the statement has a rule against blank text.
  ASSERT_TRUE(
      update_invariant(ws.path(), "VX-INV-001", std::string(" new "), std::string(""), std::nullopt, false).ok());
  EXPECT_EQ(stored(ws)[0].statement, " new ");
  EXPECT_EQ(stored(ws)[0].module, "");
  EXPECT_EQ(stored(ws)[0].owner, "x");
  auto blank = update_invariant(ws.path(), "VX-INV-001", std::string("\t"), std::nullopt, std::nullopt, false);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "invariant statement cannot be empty");
  // An update with no fields is accepted and leaves the record equal to the stored one.
  auto nothing = update_invariant(ws.path(), "VX-INV-001", std::nullopt, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(nothing->status, RegistryWriteStatus::Unchanged);

  ASSERT_TRUE(set_invariant_status(ws.path(), "VX-INV-001", "deprecated", false).ok());
  // Setting the status a record already has is not an error.
  auto twice = set_invariant_status(ws.path(), "VX-INV-001", "deprecated", false);
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice->status, RegistryWriteStatus::Unchanged);
  // Status changes work in more than one direction: a draft becomes active here, after an active
  // record was deprecated above.
  ASSERT_TRUE(set_invariant_status(ws.path(), "VX-INV-002", "active", false).ok());
  EXPECT_EQ(stored(ws)[1].status, "active");

  // Removal takes out each record with the given id, not just the first, so of three records one
  // is left.
  put(ws, {record("VX-INV-001"), record("VX-INV-002"), record("VX-INV-001")});
  ASSERT_TRUE(remove_invariant(ws.path(), "VX-INV-001", false).ok());
  ASSERT_EQ(stored(ws).size(), 1u);
  EXPECT_EQ(stored(ws)[0].id, "VX-INV-002");
}

TEST(InvariantVerbs, EveryDryRunLeavesTheFileAlone) {
  TempDir ws;
  put(ws, {record("VX-INV-001", {"b.rs"}), record("VX-INV-002")});
  // This call site names an id that is not in the registry. Without it the import from call sites
  // would have nothing to add and would report Unchanged, not the expected Updated.
  ws.write("crates/x/src/lib.rs", "debug_assert_invariant!(\"VX-INV-004\", true);\n");
  // The bytes are read once, before the loop, so a write by one of the verbs would show up at that
  // step.
  const auto before = file_bytes(managed_file(ws));
  NewInvariant f = fields("s");
  // The arguments are chosen so that each call would change the registry: the added site is new,
  // the removed one exists, and the status and statement differ. The calls do not build on each
  // other, since dry runs store nothing.
  const std::vector<std::function<Result<Preview, std::string>()>> verbs = {
      [&] {
        // Adding returns an id along with its preview, so the result is unpacked to fit the common
        // signature.
        auto a = add_invariant(ws.path(), f, kClock, true);
        if (!a.ok()) return Result<Preview, std::string>(Err(a.error()));
        return Result<Preview, std::string>(a->second);
      },
      [&] { return link_invariant(ws.path(), "VX-INV-001", {"a.rs"}, {"t"}, true); },
      [&] { return unlink_invariant(ws.path(), "VX-INV-001", {"b.rs"}, {}, true); },
      [&] { return update_invariant(ws.path(), "VX-INV-001", std::string("n"), std::nullopt, std::nullopt, true); },
      [&] { return set_invariant_status(ws.path(), "VX-INV-001", "deprecated", true); },
      [&] { return remove_invariant(ws.path(), "VX-INV-002", true); },
      [&] { return import_from_call_sites(ws.path(), kClock, true); },
  };
  for (size_t i = 0; i < verbs.size(); ++i) {
    auto planned = verbs[i]();
    ASSERT_TRUE(planned.ok()) << i << ": " << planned.error();
    EXPECT_EQ(planned->status, RegistryWriteStatus::Updated) << i;
    EXPECT_EQ(file_bytes(managed_file(ws)), before) << i;
  }
  // Without a registry file the same plan is reported as Created instead of Updated, and still no
  // file appears.
  TempDir fresh;
  auto created = add_invariant(fresh.path(), f, kClock, true);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(created->second.status, RegistryWriteStatus::Created);
  EXPECT_FALSE(file_bytes(managed_file(fresh)).has_value());
}

TEST(InvariantVerbs, ImportFromTheDesignFile) {
  TempDir ws;
  // The design file's records have neither status nor created_at. The import fills in active and
  // the clock's time.
  ws.write("design/invariants.toml",
           "[[invariant]]\nid = 'VX-INV-002'\nmodule = 'm'\nstatement = 'two'\nsites = ['b', 'a', 'b']\n"
           "tests = ['y', 'x']\n"
           "[[invariant]]\nid = 'VX-INV-001'\nstatement = 'one'\n"
           "[[invariant]]\nid = 'VX-INV-002'\nstatement = 'again'\n");
  ASSERT_TRUE(import_legacy_invariants(ws.path(), kClock, false).ok());
  const std::vector<Invariant> records = stored(ws);
  ASSERT_EQ(records.size(), 2u);  // the second declaration of VX-INV-002 is skipped
  EXPECT_EQ(records[0].id, "VX-INV-001");
  // The first declaration wins, so the statement is "two" and not "again". The site list b, a, b
  // is stored as a, b, just as an added record would have it.
  EXPECT_EQ(
      records[1],
      (Invariant{
          "VX-INV-002", "two", "m", "active", {"a", "b"}, {}, {"x", "y"}, {}, std::nullopt, "2025-01-31T08:00:00Z"}));
  // With a registry the declarations are its own records: nothing new.
  auto again = import_legacy_invariants(ws.path(), kClock, false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->status, RegistryWriteStatus::Unchanged);

  // All deprecated, none at all, or a registry without records: no declarations.
  ASSERT_TRUE(set_invariant_status(ws.path(), "VX-INV-001", "deprecated", false).ok());
  ASSERT_TRUE(set_invariant_status(ws.path(), "VX-INV-002", "deprecated", false).ok());
  TempDir nothing;
  TempDir empty_registry;
  put(empty_registry, {});
  // The three workspaces get there in different ways but must give the same error, so a registry
  // with nothing to declare is treated like a missing source.
  for (const TempDir* w : {&ws, &nothing, &empty_registry}) {
    auto none = import_legacy_invariants(w->path(), kClock, false);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "no legacy invariants found at design/invariants.toml");
  }

  TempDir legacy;
  // The registry's legacy TOML file at the workspace root is a source as well. Created shows that
  // its record went into a new managed file.
  legacy.write("vellix.invariants.toml", "[[invariant]]\nid = 'A'\nstatement = 's'\nstatus = 'x'\ncreated_at = 'c'\n");
  auto moved = import_legacy_invariants(legacy.path(), kClock, false);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved->status, RegistryWriteStatus::Created);

  TempDir broken;
  // A legacy file that exists but does not parse must give its own error, not the message that
  // nothing was found.
  broken.write("vellix.invariants.toml", "[[invariant]\n");
  auto parse = import_legacy_invariants(broken.path(), kClock, false);
  ASSERT_FALSE(parse.ok());
  EXPECT_TRUE(parse.error().starts_with("parse ")) << parse.error();
}

TEST(InvariantVerbs, ImportFromCallSites) {
  TempDir ws;
  // VX-INV-001 is registered and also has a call site below, so the import must leave it alone
  // instead of drafting it a second time.
  put(ws, {record("VX-INV-001")});
  // The file in crates/b is written first, so the expected site order comes from sorting and not
  // from the order of creation.
  ws.write("crates/b/src/lib.rs", "debug_assert_invariant!(\"VX-INV-004\", x);\n");
  ws.write("crates/a/src/lib.rs",
           "debug_assert_invariant!(\"VX-INV-004\", x);\ndebug_assert_invariant!(\"VX-INV-004\", y);\n"
           "debug_assert_invariant!(\"VX-INV-001\", z);\n");
  ASSERT_TRUE(import_from_call_sites(ws.path(), kClock, false).ok());
  const std::vector<Invariant> records = stored(ws);
  ASSERT_EQ(records.size(), 2u);
  // Three calls in two files become one draft with two sites, because sites are file paths without
  // line numbers and repeats collapse.
  EXPECT_EQ(records[1], (Invariant{"VX-INV-004",
                                   "TODO: document invariant VX-INV-004 (drafted from call sites)",
                                   std::nullopt,
                                   "draft",
                                   {"crates/a/src/lib.rs", "crates/b/src/lib.rs"},
                                   {},
                                   {},
                                   {},
                                   std::nullopt,
                                   "2025-01-31T08:00:00Z"}));
  // The first import gave VX-INV-004 a record, so the same call sites now add nothing.
  auto nothing_new = import_from_call_sites(ws.path(), kClock, false);
  ASSERT_TRUE(nothing_new.ok());
  EXPECT_EQ(nothing_new->status, RegistryWriteStatus::Unchanged);

  TempDir fresh;  // no call sites, no registry: an empty managed file
  auto created = import_from_call_sites(fresh.path(), kClock, false);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(created->status, RegistryWriteStatus::Created);
  EXPECT_TRUE(stored(fresh).empty());
}

// ---------------------------------------------------------------------------------------------
// The check

TEST(InvariantCheck, DebugListEscapes) {
  EXPECT_EQ(debug_list(Strings{}), "[]");
  EXPECT_EQ(debug_list(Strings{"a", "b"}), "[\"a\", \"b\"]");
  // The NUL is appended as a separate string because a literal converted from a character pointer
  // would end at it.
  EXPECT_EQ(debug_list(Strings{"q\"b\\n\nr\rt\tz" + std::string(1, '\0')}), "[\"q\\\"b\\\\n\\nr\\rt\\tz\\0\"]");
  // Control characters and the zero-width space become hexadecimal escapes without leading zeros,
  // while printable characters outside ASCII, such as the accented e and the dash, stay as they
  // are.
  EXPECT_EQ(debug_list(Strings{"\x01\x7f\u200b\u00e9\u2014"}), "[\"\\u{1}\\u{7f}\\u{200b}\u00e9\u2014\"]");
}

TEST(InvariantCheck, TestNameMatching) {
  const std::string_view names[] = {"a::tests::parse_one", "b::tests::emit"};
  const vellix::invariants::TestNames tests(names);
  struct Case {
    Strings entries;
    bool want;
  };
  // An entry matches when it is a substring of a test name, and one matching entry is enough: emit
  // succeeds although nope does not. The entry oneb:: would be found only if the end of the first
  // name and the start of the second were read as one text.
  const Case cases[] = {
      {{"parse"}, true},
      {{"nope", "emit"}, true},
      {{"Parse"}, false},                       // case-sensitive
      {{"one" + std::string(1, '\0')}, false},  // NUL entries take the plain scan
      {{"oneb::"}, false},                      // never across two names
      {{""}, true},                             // the empty substring is in every name
      {{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(tests.any_matches(c.entries), c.want) << ::testing::PrintToString(c.entries);
  // Even the empty entry needs a name to be found in, so without names there is no match.
  EXPECT_FALSE(vellix::invariants::TestNames({}).any_matches(Strings{""}));
}

TEST(InvariantCheck, NoRegistryLegacyAndInvalid) {
  const graph::EntityGraph g;
  TempDir none;
  const RegistryCheckReport skipped = check_invariant_registry(none.path(), g);
  EXPECT_EQ(skipped.state, RegistryCheckState::Skipped);
  EXPECT_EQ(skipped.source.kind, RegistrySource::Kind::None);
  // The summary names both places that were looked at, the managed file and the design file.
  EXPECT_EQ(skipped.summary,
            "skipped: no registry configured (neither .vellix/registries/invariants.vx nor design/invariants.toml "
            "present)");

  TempDir legacy;
  legacy.write("design/invariants.toml",
               "[[invariant]]\nid = 'A'\nstatement = 's'\n[[invariant]]\nid = 'B'\nstatement = 's'\n"
               "[[invariant]]\nid = 'C'\nstatement = 's'\n");
  // Legacy invariants alone do not fail the check. They produce a note with their count and a hint
  // to import them.
  const RegistryCheckReport noted = check_invariant_registry(legacy.path(), g);
  EXPECT_EQ(noted.state, RegistryCheckState::Ok);
  EXPECT_EQ(noted.source.kind, RegistrySource::Kind::Legacy);
  EXPECT_EQ(noted.notes,
            (Strings{"3 legacy invariant(s) in design/invariants.toml; `invariants import` to manage them"}));
  EXPECT_EQ(noted.summary, "legacy invariants present");
  legacy.write("design/invariants.toml", "[[invariant]\n");
  // A design file that does not parse is counted as 0 invariants, and the note is still written.
  EXPECT_EQ(check_invariant_registry(legacy.path(), g).notes[0].substr(0, 2), "0 ");

  TempDir corrupt;
  corrupt.write(".vellix/registries/invariants.vx", "garbage");
  // This call site would be reported as orphaned if the scan ran, so the single finding below
  // shows that an unreadable registry ends the check early.
  corrupt.write("crates/a/src/lib.rs", "debug_assert_invariant!(\"X-1\");\n");
  const RegistryCheckReport failed = check_invariant_registry(corrupt.path(), g);
  EXPECT_EQ(failed.state, RegistryCheckState::Failed);
  ASSERT_EQ(failed.findings.size(), 1u);  // no scan: the call site is not reported
  EXPECT_EQ(failed.summary, "registry is invalid");
  EXPECT_TRUE(failed.notes.empty());
}

TEST(InvariantCheck, FindingsInOrder) {
  TempDir ws;
  ws.write("crates/a/src/lib.rs",
           "debug_assert_invariant!(\"VX-INV-001\", x);\ndebug_assert_invariant!(\"VX-INV-009\", y);\n"
           "debug_assert_invariant!(\"VX-INV-009\", z);\ndebug_assert_invariant!(\"VX-INV-005\", d);\n");
  ws.write("crates/a/src/ok.rs", "");
  // A file of this name exists inside the workspace, so the site ../outside.rs would wrongly be
  // found if its leading dots were dropped.
  ws.write("outside.rs", "");
  // The quote and the tab in the test entry must appear escaped in the untested finding.
  Invariant blank = record("VX-INV-002", {"crates/a/src/ok.rs"}, {"never\"\t"});
  blank.statement = " \t ";
  // The save sorts stably by id, so the second VX-INV-001 ends up next to the first. The pair
  // gives one duplicate finding. The site /etc/passwd usually exists on Unix but is absolute, and
  // must count as stale all the same.
  put(ws, {record("VX-INV-001", {"crates/a/src/lib.rs"}, {"parse"}), blank,
           record("VX-INV-003", {"gone/one.rs", "/etc/passwd", "../outside.rs", "gone/two.rs"}), record("VX-INV-001"),
           record("VX-INV-005", {"crates/a/src/ok.rs"}, {}, "deprecated")});
  const graph::EntityGraph g = graph_with_tests({"a::tests::parse_one"});
  const RegistryCheckReport report = check_invariant_registry(ws.path(), g);
  EXPECT_EQ(report.state, RegistryCheckState::Failed);
  // Duplicates come first, then the findings record by record in id order, then the orphans by
  // call. Within a record the order is statement, instrumentation, tests and stale paths, with the
  // paths in their stored order. VX-INV-003 lists no tests and is therefore not called untested,
  // and the deprecated VX-INV-005 has no findings although its listed file contains no call.
  EXPECT_EQ(report.findings,
            (Strings{
                "duplicate invariant ID `VX-INV-001`",
                "VX-INV-002: empty statement",
                "VX-INV-002: uninstrumented \u2014 no `debug_assert_invariant!(\"VX-INV-002\", ...)` call site",
                "VX-INV-002: untested \u2014 no test name matches [\"never\\\"\\t\"]",
                "VX-INV-003: uninstrumented \u2014 no `debug_assert_invariant!(\"VX-INV-003\", ...)` call site",
                "VX-INV-003: stale site path `gone/one.rs`",
                "VX-INV-003: stale site path `/etc/passwd`",
                "VX-INV-003: stale site path `../outside.rs`",
                "VX-INV-003: stale site path `gone/two.rs`",
                "orphaned call site `VX-INV-009` at crates/a/src/lib.rs:2 (ID not in registry)",
                "orphaned call site `VX-INV-009` at crates/a/src/lib.rs:3 (ID not in registry)",
            }));
  EXPECT_TRUE(report.notes.empty());
  // The totals are raw counts: the duplicate and the deprecated record are among the 5, and both
  // calls of VX-INV-009 are among the 4.
  EXPECT_EQ(report.summary, "5 invariant(s), 4 call site(s)");
  EXPECT_EQ(report.source.kind, RegistrySource::Kind::Managed);
}

TEST(InvariantCheck, NoTestFunctionsNoteAndCleanState) {
  TempDir ws;
  // The record has no sites, tests or call site and still passes. A missing call is reported for
  // records that list sites, and a missing test for records that list tests.
  put(ws, {record("VX-INV-001")});
  const RegistryCheckReport report = check_invariant_registry(ws.path(), graph::EntityGraph{});
  EXPECT_EQ(report.state, RegistryCheckState::Ok);
  EXPECT_EQ(report.notes, (Strings{"graph has no test functions \u2014 `untested` checks limited"}));
  EXPECT_EQ(report.summary, "1 invariant(s), 0 call site(s)");

  put(ws, {record("VX-INV-001", {}, {"parse"})});
  // An empty graph does not switch the test check off: a record that names a test is still
  // reported when there are no test functions to match.
  EXPECT_EQ(check_invariant_registry(ws.path(), graph::EntityGraph{}).findings.size(), 1u);  // untested
}

}  // namespace
}  // namespace vellix::manage::invariants
