// The documentation-symbol allowlist: the legacy text list, the load precedence and
// normalisation, the allowed set, the record count, the verbs with their errors and dry runs, the
// expiry comparison and the registry check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/doc_symbols.hpp"
#include "vellix_core/registries/manage/registry_fixture.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::doc_symbols {
namespace {

using manage::registry_io::RegistryCheckReport;
using manage::registry_io::RegistryCheckState;
using manage::registry_io::RegistrySource;
using manage::registry_io::RegistryWriteStatus;
using testing::file_bytes;
using testing::TempDir;
using Strings = std::vector<std::string>;

// A fixed time lets the tests compare created_at exactly, and the expiry cases below are set one
// second to either side of it.
const DocSymbolClock kClock = [] { return std::string("2026-03-04T05:06:07Z"); };
// Stands for an owner or an expiry that is not given: allow_symbol then stores none, while
// update_allow_entry keeps the old value.
const std::optional<std::string> kNone;

std::string managed_file(const TempDir& ws) { return ws / ".vellix/registries/doc-symbols.vx"; }

// The creation time is the plain text "c", which shows that storing and loading an entry does not
// need a real timestamp there.
AllowEntry entry(std::string symbol, std::string reason = "r", std::optional<std::string> expires = std::nullopt) {
  return {std::move(symbol), std::move(reason), {}, std::nullopt, "c", std::move(expires)};
}

// Replaces the whole registry, and the last argument makes it a real write. ASSERT_TRUE needs a
// function returning void, and a failure leaves this helper but not the test that called it.
void put(const TempDir& ws, std::vector<AllowEntry> entries) {
  ASSERT_TRUE(save_doc_symbol_registry(ws.path(), {1, std::move(entries)}, false).ok());
}

// Reads through the normal load, so it also shows the effect of sorting. Since it returns a value
// it cannot use ASSERT; on failure it records the error and hands back an empty list.
std::vector<AllowEntry> stored(const TempDir& ws) {
  auto r = load_doc_symbol_registry(ws.path());
  EXPECT_TRUE(r.ok() && r->has_value()) << (r.ok() ? "no registry" : r.error());
  return r.ok() && r->has_value() ? (*r)->allow : std::vector<AllowEntry>{};
}

// Order and duplicates are kept, as several tests check exactly those.
Strings symbols_of(const std::vector<AllowEntry>& entries) {
  Strings out;
  for (const AllowEntry& e : entries) out.push_back(e.symbol);
  return out;
}

// An unexpected success turns into the text "(ok)", so it shows up as a plain mismatch with the
// expected message.
std::string error_of(const Result<Preview, std::string>& r) { return r.ok() ? "(ok)" : r.error(); }

DocSymbolIndex index_of(const Strings& ids) {
  graph::EntityGraph g;
  for (const std::string& id : ids) {
    graph::model::Entity e;
    e.id = id;
    e.kind = graph::model::EntityKind::Struct;
    EXPECT_TRUE(g.add_node(e).ok());
  }
  return build_symbol_index(g);
}

// ---- storage ----

TEST(DocSymbolStorage, TheLegacyTextList) {
  // The text after # is cut, then the line is trimmed, which also removes the carriage return.
  // Blank results are dropped and the repeated c::d is kept once, but the space inside "x y"
  // stays.
  const SymbolSet set = parse_legacy_allowlist("a::b  # why\n# only a comment\n\nc::d\r\nc::d\n  x y  \n");
  EXPECT_EQ(Strings(set.begin(), set.end()), (Strings{"a::b", "c::d", "x y"}));
  EXPECT_TRUE(parse_legacy_allowlist("").empty());
  // Trimming covers Unicode white space too, here a no-break space before and an ideographic space
  // after. The set is in byte order, so "A" comes before "z".
  const SymbolSet unicode = parse_legacy_allowlist("\u00a0z::Z\u3000\nA::a");
  EXPECT_EQ(Strings(unicode.begin(), unicode.end()), (Strings{"A::a", "z::Z"}));

  TempDir ws;
  EXPECT_TRUE(read_legacy_allowlist(ws.path()).empty());
  ws.write("docs/.symbol-allowlist.txt", "a::b\n");
  EXPECT_EQ(read_legacy_allowlist(ws.path()).size(), 1u);
  ws.write("docs/.symbol-allowlist.txt", "a::b\n\xff\n");
  // One invalid byte discards the whole list, including the good line before it.
  EXPECT_TRUE(read_legacy_allowlist(ws.path()).empty());  // not UTF-8
}

TEST(DocSymbolStorage, LoadPrecedenceAndNormalisation) {
  TempDir ws;
  // A workspace without a registry is a success without a value, which callers must tell apart
  // from an error and from a registry with no entries.
  auto none = load_doc_symbol_registry(ws.path());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  ws.write("vellix.doc-symbols.toml",
           "[[allow]]\nsymbol = 'b::B'\nreason = 'r'\ncreated_at = 'c'\n"
           "[[allow]]\nsymbol = 'Z::z'\nreason = 'first'\ncreated_at = 'c'\n"
           "[[allow]]\nsymbol = 'Z::z'\nreason = 'second'\ncreated_at = 'c'\n");
  auto toml = load_doc_symbol_registry(ws.path());
  ASSERT_TRUE(toml.ok() && toml->has_value());
  // The TOML text above gives no version, so 1 is the default. A version that is given is kept as
  // it stands, as the 7 below shows.
  EXPECT_EQ((*toml)->schema_version, 1u);
  // Sorting is by bytes, so "Z" comes before "b". The two equal symbols both survive loading, and
  // the next check relies on them keeping their file order.
  EXPECT_EQ(symbols_of((*toml)->allow), (Strings{"Z::z", "Z::z", "b::B"}));
  EXPECT_EQ((*toml)->allow[0].reason, "first");  // stable

  ws.write("vellix.doc-symbols.toml", "schema_version = 7\n");
  EXPECT_EQ((*load_doc_symbol_registry(ws.path()))->schema_version, 7u);
  // This is valid TOML, but allow is a number where a list of tables is needed, and that too is
  // reported as a parse error with the path in front.
  ws.write("vellix.doc-symbols.toml", "allow = 3\n");
  auto broken = load_doc_symbol_registry(ws.path());
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("parse " + (ws / "vellix.doc-symbols.toml") + ": ")) << broken.error();

  // The managed file wins, even without entries.
  put(ws, {});
  // The broken TOML file is still in place, so the successful load shows that it no longer matters
  // once a managed file exists.
  auto managed = load_doc_symbol_registry(ws.path());
  ASSERT_TRUE(managed.ok() && managed->has_value());
  EXPECT_TRUE((*managed)->allow.empty());
}

TEST(DocSymbolStorage, AllowedSymbolsAndTheRecordCount) {
  TempDir ws;
  // Without a source there is no count at all, which is different from a count of zero.
  EXPECT_FALSE(count_allow_entries(ws.path()).has_value());
  ws.write("docs/.symbol-allowlist.txt", "a::b\nc::d\n");
  AllowedSymbols legacy = load_allowed_symbols(ws.path());
  EXPECT_EQ(Strings(legacy.symbols.begin(), legacy.symbols.end()), (Strings{"a::b", "c::d"}));
  EXPECT_FALSE(legacy.registry_error);
  EXPECT_EQ(count_allow_entries(ws.path()), 2u);

  // Entries only in the TOML file are not counted; the TOML registry feeds the lint.
  ws.write("vellix.doc-symbols.toml", "[[allow]]\nsymbol = 't::T'\nreason = ''\ncreated_at = 'c'\n");
  EXPECT_EQ(count_allow_entries(ws.path()), 2u);
  // The TOML registry replaces the text list for the lint, so a::b and c::d drop out of the set
  // although the count just above still comes from them.
  EXPECT_EQ(load_allowed_symbols(ws.path()).symbols, (SymbolSet{"t::T"}));

  put(ws, {entry("m::M"), entry("n::N", "r", "2000-01-01")});
  EXPECT_EQ(count_allow_entries(ws.path()), 2u);
  // The entry that expired in 2000 stays in the set: expiry is a matter for the registry check and
  // does not change what the lint excuses.
  EXPECT_EQ(load_allowed_symbols(ws.path()).symbols, (SymbolSet{"m::M", "n::N"}));

  ws.write(".vellix/registries/doc-symbols.vx", "junk");
  // An unreadable managed file counts as zero entries. The count does not fall back to the two
  // lines of the text list, whereas the allowed set below does.
  EXPECT_EQ(count_allow_entries(ws.path()), 0u);
  AllowedSymbols fallback = load_allowed_symbols(ws.path());
  // The fallback goes straight to the text list. The TOML file is still there, yet t::T is not in
  // the set.
  EXPECT_EQ(fallback.symbols, (SymbolSet{"a::b", "c::d"}));
  ASSERT_TRUE(fallback.registry_error.has_value());
}

TEST(DocSymbolStorage, PathsAndWriters) {
  // Paths are sorted and made unique but not trimmed or filtered, so the empty string and " a"
  // remain as values of their own.
  EXPECT_EQ(normalize_allow_paths({"b", "a", "b", "", " a"}), (Strings{"", " a", "a", "b"}));
  AllowEntry e = entry("a::B");
  // Empty paths, a missing owner and a missing expiry are left out of the JSON; they are not
  // written as [] or null.
  EXPECT_EQ(write_allow_entry_json(e), "{\n  \"symbol\": \"a::B\",\n  \"reason\": \"r\",\n  \"created_at\": \"c\"\n}");
  e.paths = {"docs/x.md"};
  e.owner = "o";
  e.expires_at = "2026-01-01";
  EXPECT_EQ(write_allow_entry_json(e),
            "{\n  \"symbol\": \"a::B\",\n  \"reason\": \"r\",\n  \"paths\": [\n    \"docs/x.md\"\n  ],\n"
            "  \"owner\": \"o\",\n  \"created_at\": \"c\",\n  \"expires_at\": \"2026-01-01\"\n}");
  // The version appears in the outer object and again in the payload. Unlike the single entry, the
  // registry text ends in a newline.
  EXPECT_EQ(write_doc_symbol_registry_json({1, {}}),
            "{\n  \"registry\": \"doc-symbols\",\n  \"schema_version\": 1,\n  \"payload\": {\n"
            "    \"schema_version\": 1,\n    \"allow\": []\n  }\n}\n");
  TempDir ws;
  // Saving normalises what it is given: version 0 is written as 1 and the entries are sorted. The
  // last argument makes this a dry run, so the planned text can be compared without a file being
  // made.
  auto planned = save_doc_symbol_registry(ws.path(), {0, {entry("b::B"), entry("a::A")}}, true);
  ASSERT_TRUE(planned.ok());
  EXPECT_EQ(planned->new_json, write_doc_symbol_registry_json({1, {entry("a::A"), entry("b::B")}}));
  EXPECT_FALSE(file_bytes(managed_file(ws)).has_value());
}

// ---- verbs ----

TEST(DocSymbolVerbs, AllowAddsAndReplaces) {
  TempDir ws;
  EXPECT_EQ(error_of(allow_symbol(ws.path(), "  ", "r", {}, kNone, kNone, kClock, false)),
            "doc-symbols allow requires a symbol");
  // A reason made of white space counts as empty, just as the blank symbol did.
  EXPECT_EQ(error_of(allow_symbol(ws.path(), "a::B", " \t", {}, kNone, kNone, kClock, false)),
            "doc-symbols allow requires a non-empty --reason");
  // The refused calls must leave no registry behind, or the Created status below would become
  // Updated.
  EXPECT_FALSE(file_bytes(managed_file(ws)).has_value());

  auto added = allow_symbol(ws.path(), "a::B", "r", {"b", "a", "b"}, "me", "2027-01-01", kClock, false);
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_EQ(added->status, RegistryWriteStatus::Created);
  ASSERT_EQ(stored(ws).size(), 1u);
  // The paths b, a, b are stored as a, b, and the creation time is what the clock returned.
  EXPECT_EQ(stored(ws)[0], (AllowEntry{"a::B", "r", {"a", "b"}, "me", "2026-03-04T05:06:07Z", "2027-01-01"}));

  // Given only a reason, the entry keeps its symbol and creation time and loses the rest.
  const DocSymbolClock later = [] { return std::string("2030-01-01T00:00:00Z"); };
  auto replaced = allow_symbol(ws.path(), "a::B", "new", {}, kNone, kNone, later, false);
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(replaced->status, RegistryWriteStatus::Updated);
  EXPECT_EQ(stored(ws),
            (std::vector<AllowEntry>{{"a::B", "new", {}, std::nullopt, "2026-03-04T05:06:07Z", std::nullopt}}));
  // Repeating the same call changes nothing in the entry, so the save reports Unchanged. This
  // works because the creation time is carried over and not taken from the clock again.
  EXPECT_EQ(allow_symbol(ws.path(), "a::B", "new", {}, kNone, kNone, later, false)->status,
            RegistryWriteStatus::Unchanged);

  // Symbols are taken untrimmed and sorted by bytes.
  ASSERT_TRUE(allow_symbol(ws.path(), " Z::z", "r", {}, kNone, kNone, kClock, false).ok());
  EXPECT_EQ(symbols_of(stored(ws)), (Strings{" Z::z", "a::B"}));

  // A registry that cannot be read stops the verb with an error. Treating it as empty would let
  // the save replace the file, so the last check makes sure its bytes are untouched.
  ws.write(".vellix/registries/doc-symbols.vx", "junk");
  auto corrupt = allow_symbol(ws.path(), "c::C", "r", {}, kNone, kNone, kClock, false);
  ASSERT_FALSE(corrupt.ok());
  EXPECT_NE(corrupt.error().find("doc-symbols.vx"), std::string::npos) << corrupt.error();
  EXPECT_EQ(file_bytes(managed_file(ws)), "junk");
}

TEST(DocSymbolVerbs, UpdateReplacesOnlyWhatIsGiven) {
  TempDir ws;
  EXPECT_EQ(error_of(update_allow_entry(ws.path(), "a::B", "r", std::nullopt, kNone, kNone, false)),
            "no managed registry at .vellix/registries/doc-symbols.vx");
  // Each field has a recognisable value, so the later comparisons show which ones an update has
  // kept.
  put(ws, {{"a::B", "r", {"p"}, "o", "c", "e"}});
  // The reason is blank as well, but the unknown symbol is what gets reported: the entry is looked
  // up before the reason is checked.
  EXPECT_EQ(error_of(update_allow_entry(ws.path(), "x::Y", " ", std::nullopt, kNone, kNone, false)),
            "symbol `x::Y` is not in the allowlist");
  EXPECT_EQ(error_of(update_allow_entry(ws.path(), "a::B", " ", std::nullopt, kNone, kNone, false)),
            "doc-symbols update requires a non-empty --reason");

  // An argument without a value means "leave as it is", so only the owner goes from "o" to "x".
  // Paths, creation time and expiry stay.
  ASSERT_TRUE(update_allow_entry(ws.path(), "a::B", std::nullopt, std::nullopt, "x", kNone, false).ok());
  EXPECT_EQ(stored(ws)[0], (AllowEntry{"a::B", "r", {"p"}, "x", "c", "e"}));
  // New paths replace the old ones and do not join them: "p" is gone, and q, a, q is stored as a,
  // q.
  ASSERT_TRUE(
      update_allow_entry(ws.path(), "a::B", "why", Strings{"q", "a", "q"}, std::nullopt, "2031-01-01", false).ok());
  EXPECT_EQ(stored(ws)[0], (AllowEntry{"a::B", "why", {"a", "q"}, "x", "c", "2031-01-01"}));
  auto nothing = update_allow_entry(ws.path(), "a::B", std::nullopt, std::nullopt, kNone, kNone, false);
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(nothing->status, RegistryWriteStatus::Unchanged);

  // Also a registry held only in the TOML file can be updated; the save moves it over whole.
  TempDir legacy;
  legacy.write("vellix.doc-symbols.toml",
               "[[allow]]\nsymbol = 'a::B'\nreason = 'r'\ncreated_at = 'c'\n"
               "[[allow]]\nsymbol = 'c::D'\nreason = 'r'\ncreated_at = 'c'\n");
  ASSERT_TRUE(update_allow_entry(legacy.path(), "c::D", "s", std::nullopt, kNone, kNone, false).ok());
  // The update concerned c::D, yet a::B must be in the managed file too. From now on that file
  // hides the TOML one, so an entry left behind would be lost to the loader.
  EXPECT_EQ(symbols_of(stored(legacy)), (Strings{"a::B", "c::D"}));
  EXPECT_TRUE(file_bytes(managed_file(legacy)).has_value());
}

TEST(DocSymbolVerbs, RemoveDeletesEveryEqualEntry) {
  TempDir ws;
  EXPECT_EQ(error_of(remove_allow_entry(ws.path(), "a::B", false)),
            "no managed registry at .vellix/registries/doc-symbols.vx");
  // Saving does not merge equal symbols, so the registry really holds two entries for a::B.
  put(ws, {entry("a::B", "one"), entry("c::D"), entry("a::B", "two")});
  // Symbols are compared with case, and an unknown one is an error, not a silent success.
  EXPECT_EQ(error_of(remove_allow_entry(ws.path(), "a::b", false)), "symbol `a::b` is not in the allowlist");
  auto planned = remove_allow_entry(ws.path(), "a::B", true);
  ASSERT_TRUE(planned.ok());
  // A dry run reports the status the real write would have had.
  EXPECT_EQ(planned->status, RegistryWriteStatus::Updated);
  EXPECT_EQ(stored(ws).size(), 3u);  // a dry run writes nothing
  ASSERT_TRUE(remove_allow_entry(ws.path(), "a::B", false).ok());
  EXPECT_EQ(symbols_of(stored(ws)), Strings{"c::D"});
}

TEST(DocSymbolVerbs, ImportAddsTheAbsentSymbols) {
  TempDir ws;
  const std::string no_entries = "no legacy allowlist entries at docs/.symbol-allowlist.txt";
  // A missing text file and one with nothing but comments give the same error, and neither attempt
  // creates the .vellix directory.
  EXPECT_EQ(error_of(import_legacy_allowlist(ws.path(), kClock, false)), no_entries);
  ws.write("docs/.symbol-allowlist.txt", "# only comments\n\n");
  EXPECT_EQ(error_of(import_legacy_allowlist(ws.path(), kClock, false)), no_entries);
  EXPECT_FALSE(os::exists(ws / ".vellix"));

  ws.write("docs/.symbol-allowlist.txt", "b::B\na::A # kept for the guide\n");
  // a::A is in both places with fields of its own. The import must leave this entry as it is and
  // not overwrite its reason or creation time.
  put(ws, {{"a::A", "known", {"p"}, "o", "old", std::nullopt}});
  int readings = 0;
  // Returns a different text on each reading. The expected entry uses the final value of the
  // counter, so the stored time must come from the last reading, however many there were.
  const DocSymbolClock counting = [&] { return "t" + std::to_string(++readings); };
  ASSERT_TRUE(import_legacy_allowlist(ws.path(), counting, false).ok());
  EXPECT_EQ(stored(ws),
            (std::vector<AllowEntry>{{"a::A", "known", {"p"}, "o", "old", std::nullopt},
                                     {"b::B",
                                      "imported from docs/.symbol-allowlist.txt; needs a real reason on review",
                                      {},
                                      std::nullopt,
                                      "t" + std::to_string(readings),
                                      std::nullopt}}));

  // Both symbols are in the registry by now, so there is nothing left to add and the result is
  // Unchanged, not an error.
  auto again = import_legacy_allowlist(ws.path(), kClock, true);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->status, RegistryWriteStatus::Unchanged);
}

TEST(DocSymbolVerbs, DryRunsWriteNothing) {
  TempDir ws;
  auto planned = allow_symbol(ws.path(), "app::Foo", "r", {}, kNone, kNone, kClock, true);
  ASSERT_TRUE(planned.ok());
  // The status says what would happen, although neither the file nor its directory is created.
  EXPECT_EQ(planned->status, RegistryWriteStatus::Created);
  EXPECT_FALSE(os::exists(ws / ".vellix"));
  put(ws, {entry("app::Foo")});
  // Each of the four dry runs below plans a real change, so comparing the bytes afterwards would
  // reveal a write by any of them.
  const auto before = file_bytes(managed_file(ws));
  ASSERT_TRUE(allow_symbol(ws.path(), "app::Bar", "r", {}, kNone, kNone, kClock, true).ok());
  ASSERT_TRUE(update_allow_entry(ws.path(), "app::Foo", "s", std::nullopt, kNone, kNone, true).ok());
  ASSERT_TRUE(remove_allow_entry(ws.path(), "app::Foo", true).ok());
  ws.write("docs/.symbol-allowlist.txt", "z::Z\n");
  ASSERT_TRUE(import_legacy_allowlist(ws.path(), kClock, true).ok());
  EXPECT_EQ(file_bytes(managed_file(ws)), before);
}

// ---- the check ----

TEST(DocSymbolCheck, Expiry) {
  struct Case {
    const char* expires;
    const char* now;
    bool expired;
  };
  // Two timestamps are compared as instants, and an equal one has not expired: midnight at +02:00
  // is 22:00Z of the day before, an hour earlier than 23:00Z. If a value is no full timestamp, the
  // texts are compared, so "2026-03-04" sorts before "2026-03-04T00:00:00Z" because it is a prefix
  // of it, and the empty string sorts before everything else.
  const Case cases[] = {
      {"2026-03-04T05:06:07Z", "2026-03-04T05:06:07Z", false},
      {"2026-03-04T05:06:06Z", "2026-03-04T05:06:07Z", true},
      {"2026-03-04T00:00:00+02:00", "2026-03-03T23:00:00Z", true},
      {"2026-03-04T02:00:00+02:00", "2026-03-04T00:00:00Z", false},  // equal instants
      {"2026-03-04t05:06:06.5z", "2026-03-04T05:06:07Z", true},
      {"2026-03-04 05:06:08Z", "2026-03-04T05:06:07Z", false},
      {"2026-03-04", "2026-03-04T00:00:00Z", true},  // a date alone: from the start of that day
      {"2026-03-05", "2026-03-04T23:59:59Z", false},
      {"not a date", "2026-03-04T00:00:00Z", false},  // "n" sorts after "2"
      {"", "2026-03-04T00:00:00Z", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(allow_entry_expired(c.expires, c.now), c.expired) << c.expires << " at " << c.now;
}

TEST(DocSymbolCheck, SkippedOnlyWithoutAnySourceOrViolation) {
  TempDir ws;
  // An index without crates makes any reference with a workspace prefix an unknown crate, which is
  // all the document below needs.
  const DocSymbolIndex empty;
  const RegistryCheckReport skipped = check_doc_symbol_registry(ws.path(), empty, kClock);
  EXPECT_EQ(skipped.state, RegistryCheckState::Skipped);
  EXPECT_EQ(skipped.surface, "doc-symbols");

  // One unresolved reference is enough to make the check run and fail, even though there is no
  // allowlist and the source is none.
  ws.write("docs/a.md", "`qdb_gone::Thing`\n");
  const RegistryCheckReport one = check_doc_symbol_registry(ws.path(), empty, kClock);
  EXPECT_EQ(one.state, RegistryCheckState::Failed);
  EXPECT_EQ(one.source, RegistrySource::none());
  EXPECT_EQ(one.findings, Strings{"docs/a.md:1 `qdb_gone::Thing` [unknown-crate(qdb_gone)]"});
  EXPECT_EQ(one.summary, "0 allowlist entry(ies), 1 unresolved doc reference(s)");

  // The legacy list is a source: a full check with no entries.
  ws.write("docs/a.md", "clean\n");
  ws.write("docs/.symbol-allowlist.txt", "x::Y\n");
  const RegistryCheckReport legacy = check_doc_symbol_registry(ws.path(), empty, kClock);
  EXPECT_EQ(legacy.state, RegistryCheckState::Ok);
  EXPECT_EQ(legacy.source, RegistrySource::legacy("docs/.symbol-allowlist.txt"));
  // The summary counts registry entries, so x::Y from the text list is not included, unlike in
  // count_allow_entries.
  EXPECT_EQ(legacy.summary, "0 allowlist entry(ies), 0 unresolved doc reference(s)");
}

TEST(DocSymbolCheck, ReviewsEveryEntry) {
  TempDir ws;
  ws.write("docs/a.md", "`qdb_gone::Thing` `vellix::Later`\n");
  // Saving sorts these by bytes into other::X, qdb_gone::Thing, vellix::Later and
  // vellix::graph::EntityGraph, with "L" before "g". That is the order in which the notes appear.
  put(ws, {entry("vellix::Later", " "), entry("vellix::graph::EntityGraph", "r", "2026-03-04T05:06:06Z"),
           entry("other::X", "r", "2099-01-01T00:00:00Z"), entry("qdb_gone::Thing", "r", "2026-03-04")});
  const DocSymbolIndex index = index_of({"vellix::graph::EntityGraph"});
  const RegistryCheckReport report = check_doc_symbol_registry(ws.path(), index, kClock);
  EXPECT_EQ(report.state, RegistryCheckState::Failed);
  EXPECT_EQ(report.source, RegistrySource::managed(".vellix/registries/doc-symbols.vx"));
  // A missing reason is a finding and fails the check, while an expired or unneeded entry gives a
  // note.
  EXPECT_EQ(report.findings, Strings{"allowlist entry `vellix::Later` has no reason"});
  // One entry can give two notes, the expiry first. other::X gives none: it expires in 2099 and
  // the index does not know it.
  EXPECT_EQ(report.notes,
            (Strings{"allowlist entry `qdb_gone::Thing` expired at 2026-03-04 \u2014 remove it",
                     "allowlist entry `vellix::graph::EntityGraph` expired at 2026-03-04T05:06:06Z \u2014 remove it",
                     "allowlist entry `vellix::graph::EntityGraph` now resolves \u2014 the exception is no longer "
                     "needed"}));
  // Both references in the document are excused, one by an expired entry and one by an entry
  // without a reason, so the unresolved count is 0.
  EXPECT_EQ(report.summary, "4 allowlist entry(ies), 0 unresolved doc reference(s)");

  // Notes alone keep the check ok; the clock is read once.
  put(ws, {entry("vellix::graph::EntityGraph", "r", "2000-01-01")});
  int readings = 0;
  const DocSymbolClock counting = [&] {
    ++readings;
    return std::string("2026-03-04T05:06:07Z");
  };
  ws.write("docs/a.md", "clean\n");
  const RegistryCheckReport notes = check_doc_symbol_registry(ws.path(), index, counting);
  EXPECT_EQ(notes.state, RegistryCheckState::Ok);
  // The single entry has both expired and become resolvable, which makes two notes and no finding.
  EXPECT_EQ(notes.notes.size(), 2u);
  EXPECT_EQ(readings, 1);
}

TEST(DocSymbolCheck, ACorruptRegistryFailsWithOnlyItsError) {
  TempDir ws;
  // This reference would be a violation, but with an unreadable registry the check stops at that
  // error, so it does not show up among the findings.
  ws.write("docs/a.md", "`qdb_gone::Thing`\n");
  ws.write(".vellix/registries/doc-symbols.vx", "junk");
  const RegistryCheckReport report = check_doc_symbol_registry(ws.path(), {}, kClock);
  EXPECT_EQ(report.state, RegistryCheckState::Failed);
  EXPECT_EQ(report.summary, "registry is invalid");
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_NE(report.findings[0].find("doc-symbols.vx"), std::string::npos) << report.findings[0];
  EXPECT_TRUE(report.notes.empty());
  // The managed file is named as the source although it could not be read, because its presence
  // decides the source.
  EXPECT_EQ(report.source.kind, RegistrySource::Kind::Managed);
}

}  // namespace
}  // namespace vellix::doc_symbols
