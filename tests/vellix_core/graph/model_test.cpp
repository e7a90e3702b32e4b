/*
 * Pins the stored form of the graph model: the names of kinds, the JSON of entities and relations,
 * and the rules that read and hand out ids. Kind names are compared with literal lists and then
 * parsed back. Entities and relations are built in memory, turned into a JSON value or text, and
 * compared with expected keys or exact text, so a changed name, key order or omitted key shows up
 * as a failure. The id helpers run over tables of accepted and refused input. The tests share no
 * state and can run in any order.
 */
#include "vellix_core/graph/model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/write.hpp"

namespace vellix::graph::model {
namespace {

// Takes the keys in the order the object yields them, so a comparison checks order as well as
// presence. The value must be a JSON object.
std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& m : v.as_object()) out.push_back(m.key);
  return out;
}

// ---- Kinds -------------------------------------------------------------------------------------

TEST(ModelKinds, StoredNamesInDeclarationOrder) {
  // The comparison is by position, so a kind that is added, renamed or moved in the enum has to
  // change in this list too.
  const std::vector<std::string> entity = {
      "Crate",           "Module",     "File",       "Trait",    "Struct",    "Enum",         "EnumVariant",
      "Function",        "TypeAlias",  "Constant",   "ReExport", "TraitImpl", "TestFunction", "ApiEndpoint",
      "FrontendSurface", "ConfigKey",  "CliCommand", "EnvVar",   "DesignDoc", "DocSection",   "PellanQLClause",
      "Feature",         "SchemaField"};
  const std::vector<std::string> relation = {"CrateDependsOn",
                                             "FileDefines",
                                             "ModuleContains",
                                             "EnumContains",
                                             "Implements",
                                             "Uses",
                                             "Calls",
                                             "Tests",
                                             "EndpointHandler",
                                             "CallsEndpoint",
                                             "Configures",
                                             "DocumentDescribes",
                                             "DocumentContains",
                                             "ImplementsClause",
                                             "DocumentsClause",
                                             "HandlesClause",
                                             "FeatureImplementedBy",
                                             "FeatureTaggedBy",
                                             "DispatchesTo",
                                             "FieldDependsOn",
                                             "DocumentReferencesDocument",
                                             "DocumentDescribesCode",
                                             "DocumentDescribesFeature",
                                             "DocumentReferencesAdr",
                                             "DocumentCitesContract",
                                             "DocumentContainsExample"};
  std::vector<std::string> got;
  for (auto k : all_entity_kinds()) got.emplace_back(entity_kind_name(k));
  EXPECT_EQ(got, entity);
  // The vector is reused for the next enum; without the clear, the names already collected would
  // lead the new list and the comparison would fail.
  got.clear();
  for (auto k : all_relation_kinds()) got.emplace_back(relation_kind_name(k));
  EXPECT_EQ(got, relation);
  got.clear();
  for (auto v : all_visibilities()) got.emplace_back(visibility_name(v));
  EXPECT_EQ(got, (std::vector<std::string>{"Public", "PublicCrate", "Private"}));

  // Each name must lead back to the kind it came from. Two kinds with the same name would fail
  // here, since one name can give back only one of them.
  for (auto k : all_entity_kinds()) EXPECT_EQ(entity_kind_from_name(entity_kind_name(k)), k);
  for (auto k : all_relation_kinds()) EXPECT_EQ(relation_kind_from_name(relation_kind_name(k)), k);
  for (auto v : all_visibilities()) EXPECT_EQ(visibility_from_name(visibility_name(v)), v);
  // Stored names are matched exactly.
  EXPECT_FALSE(entity_kind_from_name("crate"));
  // The trailing blank is not trimmed, so this is not the stored name "Calls".
  EXPECT_FALSE(relation_kind_from_name("Calls "));
  EXPECT_FALSE(visibility_from_name("public"));
  // The text form of a kind is a JSON string, so the quotes are part of the expected result.
  EXPECT_EQ(to_json_text(RelationKind::Calls), "\"Calls\"");
  EXPECT_EQ(to_json_text(Visibility::PublicCrate), "\"PublicCrate\"");
}

// ---- Entity stored form ------------------------------------------------------------------------

TEST(ModelEntity, FullEntityKeyOrder) {
  // Sets every optional part, so the text below fixes where each key stands when nothing is left
  // out.
  Entity e;
  e.id = "crate::parser::parse";
  e.kind = EntityKind::Function;
  e.file_path = "src/parser.rs";
  e.line = 10;
  e.end_line = 42;
  e.description = "Parses input";
  e.visibility = Visibility::PublicCrate;
  e.signature = "fn parse(s: &str)";
  e.spec_ids = {"SPEC-1"};
  // One field without a reason and one with it: the first is written with its name alone, the
  // second also gets allow_unused_reason.
  e.stmt_fields = {{"kind", std::nullopt}, {"span", "kept for errors"}};
  e.read_fields = {"kind"};
  EXPECT_EQ(to_json_text(e), R"json({
  "id": "crate::parser::parse",
  "kind": "Function",
  "file_path": "src/parser.rs",
  "line": 10,
  "end_line": 42,
  "description": "Parses input",
  "visibility": "PublicCrate",
  "signature": "fn parse(s: &str)",
  "spec_ids": [
    "SPEC-1"
  ],
  "stmt_fields": [
    {
      "name": "kind"
    },
    {
      "name": "span",
      "allow_unused_reason": "kept for errors"
    }
  ],
  "read_fields": [
    "kind"
  ]
})json");
  // There are two ways to the same text, the direct writer and the pretty-printed JSON value. They
  // must agree byte for byte, so a key added to one has to be added to the other.
  EXPECT_EQ(json::to_pretty(to_json_value(e)), to_json_text(e));
}

// Separates the keys that are written at all times from those that depend on a value being set.
TEST(ModelEntity, OptionalKeys) {
  Entity e;
  e.id = "a";
  e.kind = EntityKind::Module;
  // file_path, line, description and visibility were not set here and are still written, while
  // end_line, signature and the empty lists leave no key.
  EXPECT_EQ(keys_of(to_json_value(e)),
            (std::vector<std::string>{"id", "kind", "file_path", "line", "description", "visibility"}));

  // Being set is what counts, not the value: an end_line of 0 and an empty signature are both
  // present and so both get a key.
  e.end_line = 0;
  e.signature = "";
  const json::Value v = to_json_value(e);
  // The assertion ends the test when the key is absent, so the next line does not follow a null
  // pointer.
  ASSERT_NE(v.find("end_line"), nullptr);
  EXPECT_EQ(v.find("end_line")->as_u64(), 0u);
  ASSERT_NE(v.find("signature"), nullptr);
  EXPECT_EQ(v.find("signature")->as_string(), "");
}

// The kind alone decides which metadata an entity gets; neither the form of its id nor the
// extension of its file plays a part.
TEST(ModelEntity, MetadataFollowsKindNotId) {
  struct Case {
    EntityKind kind;
    std::string id;
    std::string file_path;
    bool feature;
    bool document;
  };
  // The rows set id and file against kind. A Module with the id "feature::search" gets no feature
  // metadata, and a File at guide.md gets no document metadata, while a DesignDoc at guide.txt
  // does.
  const Case cases[] = {
      {EntityKind::Feature, "search", "", true, false},  // id without "feature::"
      {EntityKind::Feature, "feature::search", "", true, false},
      {EntityKind::Module, "feature::search", "", false, false},
      {EntityKind::DocSection, "doc::x", "guide.md", false, true},
      {EntityKind::DesignDoc, "doc::y", "guide.txt", false, true},
      {EntityKind::File, "file::guide.md", "guide.md", false, false},
  };
  for (const auto& c : cases) {
    Entity e;
    e.id = c.id;
    e.kind = c.kind;
    e.file_path = c.file_path;
    const json::Value v = to_json_value(e);
    // Both keys are checked in each row, so a kind that has one kind of metadata must also lack
    // the other.
    EXPECT_EQ(v.find("feature_metadata") != nullptr, c.feature) << c.id;
    EXPECT_EQ(v.find("document_metadata") != nullptr, c.document) << c.id;
    // Metadata keys come last.
    const auto keys = keys_of(v);
    if (c.feature) {
      EXPECT_EQ(keys.back(), "feature_metadata");
    }
    if (c.document) {
      EXPECT_EQ(keys.back(), "document_metadata");
    }
  }
}

TEST(ModelEntity, FeatureMetadataIsDerivedFromIdAndDescription) {
  Entity e;
  // The tag is the id without "feature::", here "phase-2::search", and the phase is its first
  // part, "phase-2". The description is split up as well: "Search" becomes the display name, the
  // bracketed list the two FR numbers, and [3/5] gives done 3 and total 5.
  e.id = "feature::phase-2::search";
  e.kind = EntityKind::Feature;
  e.description = "Search (FR-4, FR-5) [3/5]";
  const json::Value v = to_json_value(e);
  const json::Value* m = v.find("feature_metadata");
  ASSERT_NE(m, nullptr);
  // Comparing the whole compact text also fixes the key order, and the values "explicit" and 0 for
  // source and evidence_count, which the entity itself does not set.
  EXPECT_EQ(json::to_compact(*m),
            R"({"entity_id":"feature::phase-2::search","tag":"phase-2::search","phase":"phase-2",)"
            R"("display_name":"Search","fr_numbers":["FR-4","FR-5"],"done":3,"total":5,)"
            R"("source":"explicit","evidence_count":0})");
}

// ---- Relations ---------------------------------------------------------------------------------

TEST(ModelRelation, ProvenanceOmittedOnlyWhenLegacy) {
  // With exactly the legacy provenance the record is written as from, to and kind only.
  RelationRecord r{"a", "b", RelationKind::Calls, legacy_provenance()};
  EXPECT_EQ(json::to_compact(to_json_value(r)), R"({"from":"a","to":"b","kind":"Calls"})");

  // Each change touches one field of a legacy provenance. The lambdas capture nothing, so they
  // convert to a plain function pointer.
  struct Case {
    const char* what;
    void (*change)(RelationProvenance&);
  };
  // The smallest differences count: "Legacy" differs only in case, "derived " only by a trailing
  // blank, and an empty detail differs from an absent one.
  const Case cases[] = {
      {"line 1", [](RelationProvenance& p) { p.line = 1; }},
      {"empty detail", [](RelationProvenance& p) { p.detail = ""; }},
      {"fallback", [](RelationProvenance& p) { p.fallback = true; }},
      {"file path", [](RelationProvenance& p) { p.file_path = "x.rs"; }},
      {"analyzer case", [](RelationProvenance& p) { p.analyzer = "Legacy"; }},
      {"confidence", [](RelationProvenance& p) { p.confidence = "derived "; }},
  };
  for (const auto& c : cases) {
    // Works on a copy, so each row differs from legacy in its own field only and r stays legacy
    // for the check after the loop.
    RelationRecord changed = r;
    c.change(changed.provenance);
    EXPECT_FALSE(is_legacy_provenance(changed.provenance)) << c.what;
    EXPECT_NE(to_json_value(changed).find("provenance"), nullptr) << c.what;
  }

  r.provenance.detail = "";
  EXPECT_EQ(json::to_compact(to_json_value(r)),
            R"({"from":"a","to":"b","kind":"Calls","provenance":{"analyzer":"legacy","file_path":"",)"
            R"("line":0,"confidence":"derived","fallback":false,"detail":""}})");
}

TEST(ModelRelation, ProvenanceText) {
  // An absent detail leaves out its key, while the empty file_path is still written.
  RelationProvenance p{"syntax", "", 3, "medium", true, std::nullopt};
  EXPECT_EQ(to_json_text(p), R"({
  "analyzer": "syntax",
  "file_path": "",
  "line": 3,
  "confidence": "medium",
  "fallback": true
})");
}

// ---- Identifiers -------------------------------------------------------------------------------

TEST(ModelIdentifiers, LenientRelationKind) {
  // Hyphens and underscores are dropped and ASCII case is ignored, so "c_a-l-l_s" is read as
  // "calls". A blank is not dropped, which is why "calls endpoint" fails where "calls-endpoint"
  // works. "-_-" has nothing left and matches no kind.
  const std::pair<const char*, std::optional<RelationKind>> cases[] = {
      {"Calls", RelationKind::Calls},
      {"CALLS", RelationKind::Calls},
      {"calls", RelationKind::Calls},
      {"c_a-l-l_s", RelationKind::Calls},
      {"calls endpoint", std::nullopt},
      {"calls-endpoint", RelationKind::CallsEndpoint},
      {"Document_References_Adr", RelationKind::DocumentReferencesAdr},
      {"crate-depends-on", RelationKind::CrateDependsOn},
      {"", std::nullopt},
      {"-_-", std::nullopt},
      {"CALLſ", std::nullopt},  // no folding outside ASCII
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_relation_kind_lenient(text), want) << text;
}

TEST(ModelIdentifiers, FindingId) {
  // The literal fixes the digest itself. The checks below compare ids with each other and would
  // still pass if the hash changed.
  EXPECT_EQ(finding_id("abc", {}), "finding-dc1114cd074914bd");
  const std::string id = finding_id("missing-links", {"interface_without_docs", "crate::x"});
  // The 24 characters are the 8 of "finding-" and 16 of digest.
  EXPECT_EQ(id.size(), 24u);
  EXPECT_EQ(id.rfind("finding-", 0), 0u);
  EXPECT_EQ(id, finding_id("missing-links", {"interface_without_docs", "crate::x"}));
  // The order of the parts goes into the id, so callers must pass them in a fixed order to get the
  // same id again.
  EXPECT_NE(id, finding_id("missing-links", {"crate::x", "interface_without_docs"}));
  // The 0 terminators keep the parts apart.
  EXPECT_NE(finding_id("ab", {"cx"}), finding_id("abc", {"x"}));
  // An empty part still adds its terminator, so a list with one empty part differs from an empty
  // list.
  EXPECT_NE(finding_id("abc", {}), finding_id("abc", {""}));
}

TEST(ModelIdentifiers, IdNumberAfterPrefix) {
  // After the exact prefix one plus sign may stand, and then only ASCII digits up to the end.
  // Leading zeros are removed but one digit is kept, so "ADR-000" gives "0". The number stays
  // text, so its length is not bound by an integer type.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"ADR-0009", "9"},
      {"ADR-+3", "3"},
      {"ADR-0", "0"},
      {"ADR-000", "0"},
      {"ADR-", std::nullopt},
      {"ADR-+", std::nullopt},
      {"ADR--1", std::nullopt},
      {"ADR-0099-old", std::nullopt},
      {"adr-0099", std::nullopt},
      {"ADR- 1", std::nullopt},
      {"ADR-++1", std::nullopt},
      {"ADR-١", std::nullopt},  // Arabic-Indic digit one
      {"ADR-99999999999999999999999", "99999999999999999999999"},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(id_number_after_prefix("ADR-", id), want) << id;
}

TEST(ModelIdentifiers, NextIds) {
  using Ids = std::vector<std::string>;
  // The expected id is the highest number found plus one; ids that do not parse are passed over.
  struct Case {
    Ids ids;
    std::string adr;
  };
  // For "ADR-0009", "ADR-12" and "ADR-+3" the numbers are 9, 12 and 3, so the next is 13, padded
  // to "ADR-0013". Four digits is a minimum width, as 9999 leads to "ADR-10000". The last row has
  // numbers of 20 and 21 digits: comparing them as plain text would pick the one of all nines,
  // although the longer one is greater.
  const Case cases[] = {
      {{}, "ADR-0001"},
      {{"ADR-0001", "ADR-0005"}, "ADR-0006"},  // gaps are not reused
      {{"ADR-0009", "ADR-12", "ADR-+3"}, "ADR-0013"},
      {{"adr-0099", "ADR-0099-old", "ADR--1", "ADR-"}, "ADR-0001"},
      {{"ADR-9999"}, "ADR-10000"},
      {{"ADR-0000000000000000000000000012", "ADR-7"}, "ADR-0013"},
      // Past the 64-bit range the count goes on instead of repeating an id.
      {{"ADR-18446744073709551614"}, "ADR-18446744073709551615"},
      {{"ADR-18446744073709551615"}, "ADR-18446744073709551616"},
      {{"ADR-18446744073709551616", "ADR-18446744073709551615"}, "ADR-18446744073709551617"},
      {{"ADR-99999999999999999999", "ADR-100000000000000000000"}, "ADR-100000000000000000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(next_adr_id(c.ids), c.adr) << ::testing::PrintToString(c.ids);

  EXPECT_EQ(next_landmine_id(Ids{}), "LM-0001");
  EXPECT_EQ(next_landmine_id(Ids{"LM-9999", "LM-0002"}), "LM-10000");
  // An id with another prefix does not count, so the numbering starts at 1.
  EXPECT_EQ(next_landmine_id(Ids{"ADR-0005"}), "LM-0001");
  // Invariant ids are padded to three digits instead of four, and 999 goes on to 1000.
  EXPECT_EQ(next_invariant_id(Ids{}), "VX-INV-001");
  EXPECT_EQ(next_invariant_id(Ids{"VX-INV-999", "VX-INV-12"}), "VX-INV-1000");
  // "VX-INV001" lacks the hyphen that ends the prefix and "VX-INV-x" has no digits, so neither
  // raises the number.
  EXPECT_EQ(next_invariant_id(Ids{"VX-INV001", "VX-INV-x"}), "VX-INV-001");

  // Registry records are taken by their `id` member.
  struct Record {
    std::string id;
    std::string title;
  };
  // The highest number, 41, stands first, so taking the last record instead of the maximum would
  // give "LM-0008".
  const std::vector<Record> records = {{"LM-0041", "a"}, {"LM-0007", "b"}};
  EXPECT_EQ(next_landmine_id(records), "LM-0042");
}

}  // namespace
}  // namespace vellix::graph::model
