/*
 * Checks how a search record becomes an index document and an analysis, how a build turns graph
 * and document tree into one artifact file, and how index files are packed into its payload. Most
 * build tests run build_search_index on a shared fixture, then read the result back through
 * load_search_artifact or as raw bytes, which holds writer and reader to each other. The pack,
 * write and indexed hooks in SearchBuildOptions let a test fail a step or look at the disk in
 * mid-build. A failed build must leave the previous artifact unchanged and no staging directory
 * behind.
 */
#include "vellix_core/search/build.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/hash.hpp"
#include "base/os/fs.hpp"
#include "fulltext/query.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/search/artifact.hpp"
#include "vellix_core/search/search_fixture.hpp"

namespace vellix::search {
namespace {

using vellix::testing::TempDir;

// A failed listing records a test failure but still returns an empty vector, because an EXPECT
// does not leave the function. Callers that compare against a one-name list then fail as well.
std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> out;
  auto listed = os::list_dir(dir);
  EXPECT_TRUE(listed.ok());
  if (listed)
    for (const auto& e : *listed) out.push_back(e.name);
  return out;
}

// Matches by prefix only, since the rest of a staging name differs from build to build. Passing 0
// as the start of rfind limits the match to the beginning of the name, so a file that merely
// contains the text does not count.
bool has_staging_dir(const std::string& dir) {
  for (const std::string& name : entries_of(dir))
    if (name.rfind(".search-build-", 0) == 0) return true;
  return false;
}

// Reads at most 1 GiB. An unreadable file gives "" and a recorded failure, so two unreadable files
// that compare equal still cannot make a test pass.
std::string read_bytes(const std::string& path) {
  auto r = os::read_file(path, 1u << 30);
  EXPECT_TRUE(r.ok()) << path;
  return r.value_or("");
}

// Returns what the container holds, not the bytes of the file itself: this is the string that
// unpack_index_files takes, whereas the digest in the build stats is taken over read_bytes.
std::string raw_payload(const std::string& path) {
  auto r = vxb::read_raw_artifact_file(path, vxb::ArtifactKind::Search, kSearchArtifactSchemaVersion);
  EXPECT_TRUE(r.ok());
  return r.value_or("");
}

// The graph is filled in the constructor body, after both members exist. Each test makes its own
// Fixture, so changes to one graph cannot reach another test.
struct Fixture {
  graph::EntityGraph graph;
  doc_tree::DocTreeDocument doc = testing::fixture_doc_tree();
  Fixture() { testing::fill_fixture_graph(graph); }
};

TEST(SearchSchema, ThirtyOneFieldsInStoredOrder) {
  using fulltext::FieldType;
  using fulltext::Indexing;
  const fulltext::Schema s = search_schema();
  struct Want {
    std::string name;
    FieldType type;
    Indexing indexing;
    bool stored;
  };
  // Position matters here: entry i is compared with schema field i, so a new field must be added
  // at the same place in both. The list is 4 + 6 + 10 + 2 + 3 + 6 entries, which makes 31. Only
  // identifier_terms is searchable without being stored.
  std::vector<Want> want = {{"kind", FieldType::Text, Indexing::Raw, true},
                            {"id", FieldType::Text, Indexing::Default, true},
                            {"name", FieldType::Text, Indexing::Default, true},
                            {"identifier_terms", FieldType::Text, Indexing::Default, false}};
  for (const char* f : {"signature", "doc", "body", "context", "metadata", "links"})
    want.push_back({f, FieldType::Text, Indexing::Default, true});
  for (const char* f : {"chunk_role", "feature_phase", "feature_source", "feature_state", "doc_depth",
                        "doc_source_kind", "doc_parent_section_id", "doc_has_table", "doc_has_list", "doc_has_code"})
    want.push_back({f, FieldType::Text, Indexing::Raw, true});
  want.push_back({"doc_references", FieldType::Text, Indexing::Default, true});
  want.push_back({"doc_code_languages", FieldType::Text, Indexing::Default, true});
  for (const char* f : {"doc_table_count", "doc_list_count", "doc_link_count"})
    want.push_back({f, FieldType::Text, Indexing::Raw, true});
  want.push_back({"link_kinds", FieldType::Text, Indexing::Default, true});
  want.push_back({"file_path", FieldType::Text, Indexing::Raw, true});
  want.push_back({"line", FieldType::U64, Indexing::None, true});
  want.push_back({"end_line", FieldType::U64, Indexing::None, true});
  want.push_back({"page_node_id", FieldType::Text, Indexing::Raw, true});
  want.push_back({"breadcrumb", FieldType::Text, Indexing::Default, true});
  // Both sizes are asserted before the loop, because it indexes the schema's fields by positions
  // taken from the wanted list and would otherwise read past the end of a shorter schema.
  ASSERT_EQ(s.size(), 31u);
  ASSERT_EQ(want.size(), 31u);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const fulltext::FieldEntry& e = s.fields()[i];
    EXPECT_EQ(e.name, want[i].name) << i;
    EXPECT_EQ(e.type, want[i].type) << e.name;
    EXPECT_EQ(e.indexing, want[i].indexing) << e.name;
    EXPECT_EQ(e.stored, want[i].stored) << e.name;
  }
}

// Core fields are added even when their value is empty, while a metadata field appears only when
// its slot is filled. Here one slot is set, so chunk_role stands alone between links and
// file_path, and the document has 16 values.
TEST(SearchIndexDocument, CoreFieldsAlwaysMetadataOnlyWhenSet) {
  const fulltext::Schema schema = search_schema();
  SearchRecord r;
  r.kind = "Function";
  r.id = "app::parseConfig";
  r.metadata_fields[0] = "symbol";  // chunk_role
  // The empty middle crumb must survive the join: three parts always give two separators, hence
  // "Code >  > parseConfig" with two spaces between the signs.
  r.breadcrumb = {"Code", "", "parseConfig"};
  // The byte 0xFF never occurs in UTF-8, so the document must carry U+FFFD in its place, with the
  // text around it untouched.
  r.body = "bad \xff byte";
  r.line = 3;
  r.end_line = 4;
  const fulltext::Document d = search_index_document(r);
  ASSERT_TRUE(fulltext::check_document(schema, d).ok());
  std::vector<std::string> names;
  for (const auto& v : d.values()) names.push_back(schema.entry(v.field).name);
  const std::vector<std::string> want = {
      "kind",     "id",    "name",       "identifier_terms", "signature", "doc",      "body",         "context",
      "metadata", "links", "chunk_role", "file_path",        "line",      "end_line", "page_node_id", "breadcrumb"};
  EXPECT_EQ(names, want);
  // Gives "<absent>" for a field the document lacks, which keeps a missing field apart from one
  // present with an empty value, as the signature check needs. It suits text fields only: std::get
  // throws for a number such as line.
  auto text_of = [&](std::string_view field) {
    for (const auto& v : d.values())
      if (schema.entry(v.field).name == field) return std::get<std::string>(v.value);
    return std::string("<absent>");
  };
  // The terms are lower-cased, free of repeats and sorted. The id gives app, parse, config and the
  // joined parseconfig; the body gives bad and byte, the breadcrumb code, and the metadata slot
  // symbol. The kind "Function" adds nothing.
  EXPECT_EQ(text_of("identifier_terms"), "app bad byte code config parse parseconfig symbol");
  EXPECT_EQ(text_of("breadcrumb"), "Code >  > parseConfig");
  EXPECT_EQ(text_of("body"), "bad \uFFFD byte");
  EXPECT_EQ(text_of("signature"), "");
}

// The analysis as readable text: per term its field, text, freq and positions, then the lengths.
std::string describe_analysis(const fulltext::segment::Analysed& a) {
  std::string out;
  for (const auto& t : a.terms) {
    out += std::to_string(t.field) + ":" + std::string(a.text(t)) + " x" + std::to_string(t.freq) + " @";
    // Positions are stored as a run of varints, printed here just as they are encoded. The loop
    // also stops on a failed read, so damaged bytes cannot keep it going.
    fulltext::codec::ByteReader r(a.positions(t));
    while (!r.at_end() && !r.failed()) out += " " + std::to_string(r.varint());
    out += "\n";
  }
  for (const std::uint32_t n : a.lengths) out += std::to_string(n) + " ";
  return out;
}

// Two routes must give one analysis: building the index document and analysing that, or analysing
// the record directly. The first serves as the reference, so a change to either
// search_index_document or analyse_search_record that is not mirrored in the other shows up here.
TEST(AnalyseSearchRecord, GivesTheAnalysisOfTheIndexDocument) {
  const fulltext::Schema schema = search_schema();
  // The two runs differ by one letter, 41 against 40. A length cut-off between them that only one
  // route applies, or applies one letter off, makes the analyses differ.
  const std::string long_run(41, 'q');
  const std::string just_fits(40, 'r');
  struct Case {
    const char* name;
    SearchRecord record;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", SearchRecord{}});
  {
    SearchRecord r;
    r.kind = "Function";
    r.id = "app::parseConfig";
    r.name = "parseConfig";
    r.signature = "fn parse_config(HTTPServer2Client: &str) -> Vec<u8>";
    // Each word strains a different splitting rule: leading, trailing and doubled underscores,
    // hyphens, a run of capitals before a word as in IOError, and digits at the start, middle and
    // end.
    r.body = "let x_y = __init__; a__b -lead- trail_ foo-bar-baz IOError v2Beta3 2fast x86_64";
    r.file_path = "src/lib.rs";
    r.line = 7;
    r.end_line = 9;
    cases.push_back({"camel, snake, kebab, digits", r});
  }
  {
    SearchRecord r;
    r.kind = "Markdown";
    r.id = "docs/ü.md#0001";
    // Lower-casing is the hard part: a capital sigma at the end of a Greek word may map by its
    // context, and non-ASCII letters take several bytes, so both routes must agree on characters
    // and on byte offsets.
    r.doc = "Ünïcode wörds straße ΣΊΣΥΦΟΣ 東京 naïveCase émile_zola";
    r.body = "mixed日本語Text and 😀emoji😀 between";
    r.breadcrumb = {"Docs", "Ünïcode", ""};
    r.metadata_fields[0] = "heading";
    // Counting from chunk_role at slot 0 in the schema's order, slot 11 is doc_code_languages and
    // slot 15 is link_kinds. Both are split into terms, unlike the Raw chunk_role, so both kinds
    // of metadata field are covered.
    r.metadata_fields[11] = "rust, toml";
    r.metadata_fields[15] = "doc_link mention";
    cases.push_back({"unicode", r});
  }
  {
    SearchRecord r;
    r.kind = "FileChunk";
    r.id = "file-chunk::src/a.rs:1-3";
    // The over-long run appears alone, joined to a tail by an underscore and behind a capitalised
    // word, because dropping it on its own is a different case from dropping it as one part of a
    // longer identifier.
    r.body =
        "short " + long_run + " " + just_fits + " " + long_run + "_tail " + "Camel" + long_run + " x" + just_fits + "Y";
    r.context = "calls to app::x " + long_run + " src/a.rs";
    cases.push_back({"long tokens", r});
  }
  {
    SearchRecord r;
    r.kind = "Struct";
    r.id = "bad::\xff\xfe";
    // A lone 0xC3 announces a two-byte character that never comes, so the replacement has to
    // happen at the very end of the text.
    r.name = "bad\xc3";
    // Three bytes that encode a surrogate and two that encode a slash in overlong form: both look
    // like well-formed sequences by their lead bytes, yet UTF-8 forbids them.
    r.body = "valid then \xed\xa0\x80 surrogate and \xc0\xaf overlong";
    r.page_node_id = "node\xff";
    // The literal is split because a hex escape takes as many hex digits as follow it: written in
    // one piece, the b would become part of the escape instead of a letter of its own.
    r.breadcrumb = {
        "a\xff"
        "b"};
    r.metadata_fields[2] = "src\xff";
    cases.push_back({"invalid utf-8", r});
  }
  {
    SearchRecord r;
    r.kind = "Module";
    r.id = "a";
    // The repeated line makes one term occur several times with different positions, and the last
    // words hold nothing but separators, which tests runs that have no letters to index.
    r.links = "calls app::a_b\ncalls app::a_b\nuses ___ --- _-_";
    r.metadata = "chunk_role symbol\ndoc_depth 2";
    cases.push_back({"repeats and separators only", r});
  }
  {
    // The same runs in many fields, in other cases and joined otherwise: each field's terms are
    // its own.
    SearchRecord r;
    r.kind = "Function";
    r.id = "app::Foo_bar";
    r.name = "Foo_bar";
    r.signature = "fn foo_bar(FOO_BAR: Foo_bar) -> Foo_bar";
    r.body = "foo_bar Foo_bar x foo_bar Foo_bar-baz " + long_run + "_Foo_bar";
    r.context = "calls to app::Foo_bar Foo_bar src/a.rs\ncalls from app::x x src/a.rs";
    r.metadata = "entity_id app::Foo_bar";
    r.metadata_fields[2] = "src/Foo_bar.rs";
    r.metadata_fields[11] = "Foo_bar, rust";
    r.metadata_fields[15] = "foo_bar Foo_bar";
    r.file_path = "src/Foo_bar.rs";
    r.breadcrumb = {"Foo_bar", "x > y", "Foo_bar"};
    cases.push_back({"runs shared by fields", r});
  }
  {
    // More distinct identifiers than any table starts with, so every table grows on the way, and
    // a body of megabytes.
    SearchRecord r;
    r.kind = "FileChunk";
    r.id = "file-chunk::src/big.rs:1-90000";
    for (int i = 0; i < 30000; ++i) {
      const std::string n = std::to_string(i);
      r.body += "fn get" + n + "Value(x_" + n + ": HTTPServer" + n + ") -> snake_case_" + n + " {}\n";
    }
    // The signature and context reuse parts of the body, so the same identifiers are met again in
    // other fields. The cuts may split a word but never a character, since the text is plain
    // ASCII.
    r.signature = r.body.substr(0, 4000);
    r.context = r.body.substr(r.body.size() / 2);
    cases.push_back({"huge fields", r});
  }
  for (const Case& c : cases) {
    // The reference route can fail and is asserted before it is dereferenced;
    // analyse_search_record returns its analysis directly, with no error to check.
    auto old_way = fulltext::analyse_document(schema, search_index_document(c.record));
    ASSERT_TRUE(old_way.ok()) << c.name;
    const fulltext::AnalysedDocument new_way = analyse_search_record(schema, c.record);
    const fulltext::segment::Analysed& want = old_way->analysed;
    const fulltext::segment::Analysed& got = new_way.analysed;
    EXPECT_EQ(new_way.fields, old_way->fields) << c.name;
    // The readable form is compared first, so a mismatch prints the differing term rather than a
    // dump of bytes. The raw buffers and stored values that follow catch what this text leaves
    // out.
    EXPECT_EQ(describe_analysis(got), describe_analysis(want)) << c.name;
    EXPECT_EQ(got.bytes, want.bytes) << c.name;
    EXPECT_EQ(got.stored, want.stored) << c.name;
    ASSERT_EQ(got.terms.size(), want.terms.size()) << c.name;
    for (std::size_t k = 0; k < got.terms.size(); ++k) {
      EXPECT_EQ(got.terms[k].hash, want.terms[k].hash) << c.name << " term " << k;
      // Offsets into the byte buffer do not appear in the readable form, so a term whose text is
      // right but lies elsewhere is noticed only here.
      EXPECT_EQ(got.terms[k].text_at, want.terms[k].text_at) << c.name << " term " << k;
      EXPECT_EQ(got.terms[k].positions_at, want.terms[k].positions_at) << c.name << " term " << k;
    }
  }
}

TEST(BuildSearchIndex, FixtureStatsAndStoredDocumentsEqualTheRecords) {
  Fixture f;
  TempDir t;
  // Nothing creates the directory snap beforehand, so the build has to make the parent itself. The
  // listing after it also proves that no staging directory remains beside the artifact.
  const std::string path = t / "snap/search.vx";
  auto stats = build_search_index(f.graph, path, f.doc);
  ASSERT_TRUE(stats.ok()) << stats.error().message();
  EXPECT_EQ(entries_of(t / "snap"), std::vector<std::string>{"search.vx"});

  auto index = load_search_artifact(path);
  ASSERT_TRUE(index.ok()) << index.error().message();
  const std::vector<SearchRecord> records = collect_search_records(f.graph, f.doc);
  // Must hold before the loop below, which uses each hit's ordinal as an index into records.
  ASSERT_EQ(index->num_docs(), records.size());
  // The record count, the DocTree references and the file's digest come with the counts, as
  // reading the file gives them.
  const auto references = static_cast<std::uint64_t>(
      std::count_if(records.begin(), records.end(), [](const SearchRecord& r) { return !r.page_node_id.empty(); }));
  EXPECT_GT(references, 0u);
  // The digest covers the finished file, container included, not the packed payload. The reference
  // count takes the records that have a page node id, and is checked above to be more than zero so
  // that the comparison means something.
  EXPECT_EQ(stats.value(), (SearchBuildStats{.entities = 3,
                                             .markdown_nodes = 2,
                                             .file_chunks = 1,
                                             .records = records.size(),
                                             .doc_tree_references = references,
                                             .references_are_node_ids = true,
                                             .sha256 = hash::sha256_hex(read_bytes(path))}));
  auto hits = index->search(fulltext::Query::all(), 100);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), records.size());
  const fulltext::Schema& schema = index->schema();
  for (const fulltext::Hit& h : hits.value()) {
    auto stored = index->doc(h.address);
    ASSERT_TRUE(stored.ok());
    // The ordinal leads back to the source record, which works only while documents are filed in
    // the order collect_search_records returns them.
    const SearchRecord& r = records[h.ordinal];
    // These nine are expected even when empty. identifier_terms is missing from the list because
    // the schema does not store it, so it cannot come back from the index.
    std::vector<std::pair<std::string, std::string>> want = {
        {"kind", r.kind}, {"id", r.id},           {"name", r.name},         {"signature", r.signature}, {"doc", r.doc},
        {"body", r.body}, {"context", r.context}, {"metadata", r.metadata}, {"links", r.links}};
    for (std::size_t i = 0; i < kMetadataFieldCount; ++i)
      if (!r.metadata_fields[i].empty()) want.emplace_back(kMetadataFieldNames[i], r.metadata_fields[i]);
    want.emplace_back("file_path", r.file_path);
    want.emplace_back("line", std::to_string(r.line));
    want.emplace_back("end_line", std::to_string(r.end_line));
    want.emplace_back("page_node_id", r.page_node_id);
    std::string crumbs;
    for (std::size_t i = 0; i < r.breadcrumb.size(); ++i) crumbs += (i ? " > " : "") + r.breadcrumb[i];
    want.emplace_back("breadcrumb", crumbs);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& v : stored->values()) {
      const std::string& name = schema.entry(v.field).name;
      // A stored value is either text or an unsigned number; numbers are turned into text so that
      // one list of pairs can hold both.
      if (const auto* s = std::get_if<std::string>(&v.value))
        got.emplace_back(name, *s);
      else
        got.emplace_back(name, std::to_string(std::get<std::uint64_t>(v.value)));
    }
    EXPECT_EQ(got, want) << r.id;
  }
}

TEST(BuildSearchIndex, EmptyDocTreeGivesALoadableEmptyIndex) {
  graph::EntityGraph g;
  TempDir t;
  const std::string path = t / "search.vx";
  auto stats = build_search_index(g, path, doc_tree::DocTreeDocument{});
  ASSERT_TRUE(stats.ok()) << stats.error().message();
  // Every field not named keeps its default, so this also demands zero for all the counts.
  EXPECT_EQ(stats.value(), SearchBuildStats{.sha256 = hash::sha256_hex(read_bytes(path))});
  const std::string payload = raw_payload(path);
  auto entries = unpack_index_files(payload);
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 1u);
  // With no documents there is no segment to write, and the meta file alone has to be enough for
  // the loader.
  EXPECT_EQ((*entries)[0].name, "meta.vxfm");
  auto index = load_search_artifact(path);
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(index->num_docs(), 0u);
}

// A path without a directory part must stage in "." rather than in an empty path. The working
// directory belongs to the whole process, so it is changed only around the build.
TEST(BuildSearchIndex, BarePathStagesInTheCurrentDirectory) {
  Fixture f;
  TempDir t;
  char old_cwd[PATH_MAX];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(t.path().c_str()), 0);
  std::vector<std::string> staged;
  SearchBuildOptions options;
  // The hook records the staging path and then packs as usual, so the build goes on to a real
  // artifact.
  options.pack = [&](const std::string& staging) {
    staged.push_back(staging);
    return pack_index_files(staging);
  };
  auto stats = build_search_index(f.graph, "search.vx", f.doc, options);
  // Restored before the build's result is looked at, because a failing ASSERT returns at once and
  // would leave later tests in the temporary directory.
  ASSERT_EQ(::chdir(old_cwd), 0);
  ASSERT_TRUE(stats.ok()) << stats.error().message();
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(staged[0].rfind("./.search-build-", 0), 0u) << staged[0];
  // The prefix has 16 characters and the suffix 6, so the whole path is 22 long.
  EXPECT_EQ(staged[0].size(), std::string("./.search-build-").size() + 6);
  EXPECT_EQ(entries_of(t.path()), std::vector<std::string>{"search.vx"});
}

// Covers a pack error, a write error and an exception. In each, the caller must find the old bytes
// at the path and no staging directory.
TEST(BuildSearchIndex, FailuresLeaveNoStagingAndKeepTheOldArtifact) {
  Fixture f;
  TempDir t;
  const std::string path = t / "search.vx";
  t.write("search.vx", "previous artifact bytes");
  struct Case {
    const char* name;
    SearchBuildOptions options;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({"pack", {}, "System error.'failed to pack search artifact: disk on fire'"});
  // The hook is set through cases.back(), so it has to come straight after its own push_back,
  // before the next case is added.
  cases.back().options.pack = [](const std::string&) -> Result<std::string, os::Error> {
    return Err(os::invalid_data("disk on fire"));
  };
  cases.push_back({"write", {}, "System error.'failed to write search artifact: no room'"});
  cases.back().options.write = [](const std::string&, std::string_view) -> Result<std::string, os::Error> {
    return Err(os::invalid_data("no room"));
  };
  for (const Case& c : cases) {
    auto stats = build_search_index(f.graph, path, f.doc, c.options);
    ASSERT_FALSE(stats.ok()) << c.name;
    EXPECT_EQ(stats.error().kind, SearchError::Kind::System);
    EXPECT_EQ(stats.error().message(), c.want);
    EXPECT_FALSE(has_staging_dir(t.path())) << c.name;
    EXPECT_EQ(read_bytes(path), "previous artifact bytes") << c.name;
  }

  // An exception from a hook passes through to the caller unchanged, so the staging directory has
  // to be removed during unwinding and not only on the paths that return an error.
  SearchBuildOptions throwing;
  throwing.pack = [](const std::string&) -> Result<std::string, os::Error> { throw std::runtime_error("boom"); };
  EXPECT_THROW((void)build_search_index(f.graph, path, f.doc, throwing), std::runtime_error);
  EXPECT_FALSE(has_staging_dir(t.path()));
  EXPECT_EQ(read_bytes(path), "previous artifact bytes");
}

TEST(BuildSearchIndex, StagingFailuresNameTheirStep) {
  Fixture f;
  TempDir t;
  // A regular file stands where a directory is needed, so creating the parent beneath it fails for
  // every user, root included.
  t.write("plain-file", "x");
  auto parent = build_search_index(f.graph, t / "plain-file/sub/search.vx", f.doc);
  ASSERT_FALSE(parent.ok());
  EXPECT_EQ(parent.error().message().rfind("System error.'failed to create staging parent: ", 0), 0u)
      << parent.error().message();

  if (::geteuid() != 0) {  // root may create directories anywhere
    // Mode 0500 lets the directory be listed and entered but not written. The parent therefore
    // exists, and the failure moves on to the next step, creating the build directory inside it.
    ASSERT_EQ(::mkdir((t / "locked").c_str(), 0500), 0);
    auto dir = build_search_index(f.graph, t / "locked/search.vx", f.doc);
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error().message().rfind("System error.'failed to create build dir: ", 0), 0u)
        << dir.error().message();
    ::chmod((t / "locked").c_str(), 0700);
  }
}

TEST(BuildSearchIndex, APayloadTheReaderWouldRefuseIsNeverWritten) {
  Fixture f;
  TempDir t;
  const std::string path = t / "search.vx";
  t.write("search.vx", "old");
  const std::uint64_t limit = vxb::max_decoded_bytes(vxb::ArtifactKind::Search);
  // A cap of 64 bytes is below what the fixture packs to. It outlives this test unless it is put
  // back, hence the restore directly after the build and before any ASSERT can return.
  vxb::set_max_decoded_bytes(vxb::ArtifactKind::Search, 64);
  auto stats = build_search_index(f.graph, path, f.doc);
  vxb::set_max_decoded_bytes(vxb::ArtifactKind::Search, limit);
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.error().message().rfind("System error.'failed to write search artifact: search payload is ", 0), 0u)
      << stats.error().message();
  EXPECT_EQ(read_bytes(path), "old");
  EXPECT_FALSE(has_staging_dir(t.path()));
}

// The indexed hook marks the point between filing the documents and writing the artifact, so the
// old file must still be whole when it runs. It runs once per build.
TEST(BuildSearchIndex, TheIndexedCallComesAfterTheDocumentsAndBeforeTheArtifact) {
  Fixture f;
  TempDir t;
  const std::string path = t / "search.vx";
  t.write("search.vx", "previous artifact bytes");
  int calls = 0;
  SearchBuildOptions options;
  options.indexed = [&] {
    ++calls;
    // The documents are filed in the staging directory, and the artifact is not written yet.
    EXPECT_TRUE(has_staging_dir(t.path()));
    EXPECT_EQ(read_bytes(path), "previous artifact bytes");
  };
  auto stats = build_search_index(f.graph, path, f.doc, options);
  ASSERT_TRUE(stats.ok()) << stats.error().message();
  EXPECT_EQ(calls, 1);
  // The call changes nothing in what is built.
  ASSERT_TRUE(build_search_index(f.graph, t / "plain.vx", f.doc).ok());
  EXPECT_EQ(read_bytes(path), read_bytes(t / "plain.vx"));
}

// The output may depend only on graph and document: neither the target name nor the staging
// directory may leave a trace in the bytes.
TEST(BuildSearchIndex, TwoBuildsGiveIdenticalBytes) {
  Fixture f;
  TempDir t;
  ASSERT_TRUE(build_search_index(f.graph, t / "a.vx", f.doc).ok());
  ASSERT_TRUE(build_search_index(f.graph, t / "b.vx", f.doc).ok());
  EXPECT_EQ(read_bytes(t / "a.vx"), read_bytes(t / "b.vx"));
}

TEST(BuildSearchIndex, NonUtf8GraphTextsAreIndexedLossily) {
  graph::EntityGraph g;
  // In the description, 0xC3 wants a continuation byte and gets "(". Only the broken byte is
  // replaced, and the bracket stays a character of its own.
  testing::add(g, testing::entity("m::f", graph::EntityKind::Function, "src/\xff.rs", 1, "bad \xc3("));
  const doc_tree::DocTreeDocument doc = doc_tree::DocTreeDocument::make("d", "D", doc_tree::DocTreeCorpusKind::Code,
                                                                        {testing::node("m::f", "text \xfe")});
  TempDir t;
  auto stats = build_search_index(g, t / "search.vx", doc);
  ASSERT_TRUE(stats.ok()) << stats.error().message();
  auto index = load_search_artifact(t / "search.vx");
  ASSERT_TRUE(index.ok());
  auto hits = index->search(fulltext::Query::all(), 10);
  // One hit, although both an entity and a node were given: they share the id m::f and make a
  // single record.
  ASSERT_TRUE(hits.ok() && hits->size() == 1u);
  auto stored = index->doc((*hits)[0].address);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->first_text(index->field("doc").value()), "bad \uFFFD(");
  EXPECT_EQ(stored->first_text(index->field("file_path").value()), "src/\uFFFD.rs");
  EXPECT_EQ(stored->first_text(index->field("body").value()), "text \uFFFD");
}

// Payload size of the given (name, content) sizes.
std::uint64_t payload_size(const std::vector<IndexFile>& files) {
  // Four bytes hold the file count; each file then adds a 2-byte name length, the name, an 8-byte
  // content length and the content.
  std::uint64_t n = 4;
  for (const auto& [name, content] : files) n += 2 + name.size() + 8 + content.size();
  return n;
}

TEST(PackIndexFiles, RegularFilesOnlySortedAndSized) {
  TempDir t;
  t.write("seg-1.vxfs", "segment one");
  t.write("meta.vxfm", "meta");
  // The length is given because the content starts with a NUL byte, which would end a plain C
  // string at once.
  t.write("sub/inner.bin", std::string("\0\1\2", 3));
  t.write("writer.lock", "");
  t.write("sub/x.lock", "held");
  ASSERT_EQ(::symlink((t / "meta.vxfm").c_str(), (t / "alias").c_str()), 0);
  // Opening a pipe for reading blocks until a writer comes, so packing has to skip it by type
  // before trying to read it. Links and .lock files are left out too, in subdirectories as well.
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);
  auto payload = pack_index_files(t.path());
  ASSERT_TRUE(payload.ok()) << payload.error().message;
  auto entries = unpack_index_files(*payload);
  ASSERT_TRUE(entries.ok());
  std::vector<IndexFile> got;
  for (const PackedEntry& e : *entries) got.emplace_back(std::string(e.name), std::string(e.content));
  const std::vector<IndexFile> want = {
      {"meta.vxfm", "meta"}, {"seg-1.vxfs", "segment one"}, {"sub/inner.bin", std::string("\0\1\2", 3)}};
  EXPECT_EQ(got, want);
  // The three files take 23, 31 and 26 bytes, which with the 4-byte count makes 84.
  EXPECT_EQ(payload->size(), payload_size(want));
  // Numbers are little-endian: a count of 3 in four bytes, then 9 in two bytes, the length of
  // "meta.vxfm".
  EXPECT_EQ(payload->substr(0, 6), std::string("\x03\x00\x00\x00\x09\x00", 6));
}

TEST(PackIndexFiles, CreationOrderDoesNotMatter) {
  TempDir a;
  TempDir b;
  for (const char* n : {"b", "a", "c/d", "c-e"}) a.write(n, n);
  for (const char* n : {"c-e", "c/d", "a", "b"}) b.write(n, n);
  auto pa = pack_index_files(a.path());
  auto pb = pack_index_files(b.path());
  ASSERT_TRUE(pa.ok() && pb.ok());
  EXPECT_EQ(*pa, *pb);
  // "c-e" < "c/d" byte-wise.
  auto entries = unpack_index_files(*pa);
  ASSERT_TRUE(entries.ok());
  // Sorting works on whole relative paths. Ordering directory by directory would put c, and so
  // c/d, ahead of c-e.
  EXPECT_EQ((*entries)[2].name, "c-e");
  EXPECT_EQ((*entries)[3].name, "c/d");
}

// The name length has two bytes, so 65535 is the largest that fits and 65536 would wrap to 0. The
// longest allowed name gives 65550 bytes with its one byte of content.
TEST(PackIndexFiles, AnOverlongNameFailsInsteadOfWrapping) {
  auto ok = encode_index_files({{std::string(65535, 'n'), "x"}});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), 4u + 2 + 65535 + 8 + 1);
  auto too_long = encode_index_files({{std::string(65536, 'n'), "x"}});
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message, "index file name is 65536 bytes, above the 65535 byte limit");
  // An empty list is still a valid payload: a count of zero and nothing after it.
  EXPECT_EQ(encode_index_files({}).value(), std::string(4, '\0'));
}

}  // namespace
}  // namespace vellix::search
