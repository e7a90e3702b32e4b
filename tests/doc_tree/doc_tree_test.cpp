// DocTree corpus records, node ids, walks, builders, the plain-text outline and the error texts.
#include "doc_tree/doc_tree.hpp"

#include <functional>
#include <string>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/write.hpp"

#include "base/cbor.hpp"
#include "base/records/cbor_source.hpp"
#include "doc_tree/print.hpp"
#include "support/record_test_util.hpp"

namespace vellix::doc_tree {
namespace {

using records::testing::expect_errors;
using records::testing::read_ok;

TEST(DocTreeRecords, DocumentAndNodes) {
  auto d = read_ok<DocTreeDocument>(R"({"doc_id": "d", "doc_name": "n", "kind": "markdown", "structure": []})");
  EXPECT_EQ(d.doc_description, "");
  EXPECT_FALSE(d.source_path);
  EXPECT_FALSE(d.line_count);
  // For the optional `kind` and `line_num`, an explicit null means the same as an absent key. The
  // array form below fills fields by position, so `["t"]` sets just the title and must compare
  // equal to this node.
  auto node = read_ok<IndexNode>(R"({"title": "t", "kind": null, "line_num": null})");
  EXPECT_EQ(node.node_id, "");
  EXPECT_FALSE(node.kind);
  EXPECT_TRUE(node.metadata.empty() && node.links.empty() && node.nodes.empty());
  EXPECT_EQ(read_ok<IndexNode>(R"(["t"])"), node);
  // A link's kind is free text, unlike the fixed set of corpus kinds. `fallback` is not one of the
  // five provenance fields; it is passed over without an error and leaves `detail` unset.
  auto link = read_ok<DocTreeLink>(
      R"({"kind": "never-used-kind", "target": "x", "provenance": {"analyzer": "a", "file_path": "f", "line": 1, "confidence": "c", "fallback": true}})");
  EXPECT_EQ(link.kind, "never-used-kind");
  ASSERT_TRUE(link.provenance);
  EXPECT_FALSE(link.provenance->detail);
  // A kind may also be written as a map with the variant as its single key and null as the value.
  // Metadata is kept sorted, so "a" comes first although it is written second.
  auto md = read_ok<IndexNode>(R"({"title": "t", "kind": {"markdown": null}, "metadata": {"b": "2", "a": "1"}})");
  EXPECT_EQ(md.kind, DocTreeCorpusKind::Markdown);
  EXPECT_EQ(md.metadata.begin()->first, "a");

  // For an array that is too short, the number in the message is the position of the first
  // required field left without a value, not the count of elements. `["d", "n"]` has two elements,
  // position 2 (`doc_description`) has a default, and so the failure is `kind` at position 3. Six
  // elements fail at position 6, `structure`.
  expect_errors<DocTreeDocument>({
      {R"({"doc_id": "d", "kind": "markdown"})", "missing field `doc_name`"},
      {R"({"doc_id": "d", "doc_name": "n", "kind": null, "structure": []})",
       "invalid type: null, expected string or map"},
      {R"({"doc_id": "d", "doc_name": "n", "kind": "Markdown", "structure": []})",
       "unknown variant `Markdown`, expected one of `markdown`, `text`, `code`, `documentation`, `feature`, `corpus`"},
      {R"(["d", "n"])", "invalid length 3, expected struct DocTreeDocument with 7 elements"},
      {R"(["d", "n", "", "code", null, null])", "invalid length 6, expected struct DocTreeDocument with 7 elements"},
      {R"(["d", "n", "", "code", null, null, []])", "<ok>"},
      // A node three levels down without its title fails the whole document.
      {R"({"doc_id": "d", "doc_name": "n", "kind": "text",
           "structure": [{"title": "1", "nodes": [{"title": "2", "nodes": [{"summary": "no title"}]}]}]})",
       "missing field `title`"},
  });
  // Null is refused for `metadata`, though leaving the key out gives an empty map. An array may
  // hold at most the 14 fields of a node, so the one with 15 elements is refused for its surplus.
  expect_errors<IndexNode>({
      {R"({})", "missing field `title`"},
      {R"({"title": "t", "metadata": null})", "invalid type: null, expected a map"},
      {R"({"title": "t", "metadata": {"k": 1}})", "invalid type: integer `1`, expected a string"},
      {R"({"title": "t", "line_num": -1})", "invalid value: integer `-1`, expected usize"},
      {R"({"title": "t", "links": [{"kind": "k"}]})", "missing field `target`"},
      {R"({"title": "t", "kind": {"text": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"title": "t", "kind": {"text": null, "code": null}})", "invalid value: map, expected map with a single key"},
      {R"(["t", "", null, null, null, null, null, null, null, null, null, {}, [], [], 1])",
       "invalid length 15, expected fewer elements in array"},
      {R"(5)", "invalid type: integer `5`, expected struct IndexNode"},
  });
  // Three elements lack `confidence` at position 3; four are enough, since the last field,
  // `detail`, is optional.
  expect_errors<DocTreeLinkProvenance>({
      {R"({"analyzer": "a", "file_path": "f"})", "missing field `line`"},
      {R"(["a", "f", 1])", "invalid length 3, expected struct DocTreeLinkProvenance with 5 elements"},
      {R"(["a", "f", 1, "c"])", "<ok>"},
  });
  expect_errors<DocTreeLink>(
      {{R"(["k"])", "invalid length 1, expected struct DocTreeLink with 5 elements"}, {R"(["k", "t"])", "<ok>"}});
  // Field indexes count from zero in stored order. An unknown name such as "fallback" gives 14,
  // the number of fields, and not an error, so 14 must not be used as a position. Variant names do
  // give an error when unknown, and their case matters.
  EXPECT_EQ(index_node_field_index("nodes"), 13u);
  EXPECT_EQ(index_node_field_index("fallback"), 14u);
  EXPECT_EQ(doc_tree_document_field_index("structure"), 6u);
  EXPECT_EQ(*corpus_kind_variant_index("corpus"), 5u);
  EXPECT_FALSE(corpus_kind_variant_index("Corpus").ok());
}

TEST(DocTreeRecords, DeepDocumentsFromCborAreBoundedNotFatal) {
  // Built as a tree in memory and encoded, since the JSON text reader stops at 127 levels.
  auto build = [](int levels) {
    json::Value root = json::Value::array();
    // `cur` is the array that receives the next node; it starts at the root list and moves one
    // level down in each round.
    json::Value* cur = &root;
    for (int i = 0; i < levels; ++i) {
      json::Object node;
      node.set("title", json::Value("t"));
      node.set("nodes", json::Value::array());
      cur->as_array().push_back(json::Value(std::move(node)));
      // The pointer is looked up after the node has been moved into place, since one taken earlier
      // would refer to the local object. It stays valid because no array here gets a second
      // element.
      cur = cur->as_array().back().as_object().find("nodes");
    }
    json::Object doc;
    doc.set("doc_id", json::Value("d"));
    doc.set("doc_name", json::Value("n"));
    doc.set("kind", json::Value("text"));
    doc.set("structure", std::move(root));
    return cbor::encode(json::Value(std::move(doc)));
  };
  // 127 node levels fit the 256 nesting levels of a payload; far deeper input is an error, not a crash.
  auto ok = records::cbor_source::from_cbor<DocTreeDocument>(build(127));
  // Each node level costs two levels of nesting, its map and its `nodes` array. With the document
  // map and the `structure` array that makes 2 + 2 * 127 = 256, exactly the payload limit.
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  // 5000 node levels come to 10002 levels of nesting; the result must be an error value, not an
  // exhausted stack.
  auto deep = records::cbor_source::from_cbor<DocTreeDocument>(build(5000));
  EXPECT_FALSE(deep.ok());
  // The same depth given as a tree stops at the tree reader's own limit.
  auto tree = cbor::decode(build(127));
  ASSERT_TRUE(tree.ok());
  EXPECT_TRUE(records::read::from_value<DocTreeDocument>(std::move(tree).value()).ok());
  // This tree goes straight to the reader without being encoded, so the CBOR limit cannot be what
  // refuses it. The exact message is checked for that reason.
  json::Value very_deep = json::Value::array();
  json::Value* cur = &very_deep;
  for (int i = 0; i < 600; ++i) {
    json::Object node;
    node.set("title", json::Value("t"));
    node.set("nodes", json::Value::array());
    cur->as_array().push_back(json::Value(std::move(node)));
    cur = cur->as_array().back().as_object().find("nodes");
  }
  auto refused = deserialize_index_node_list_from_json_array(std::move(very_deep.as_array()));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "recursion limit exceeded");
}

// Leaves the id empty and the other fields at their defaults, so that a test sets just the fields
// that matter to it.
IndexNode titled(std::string title, std::vector<IndexNode> children = {}) {
  IndexNode n;
  n.title = std::move(title);
  n.nodes = std::move(children);
  return n;
}

// Has a source path and a line range, which place it without its ancestors' titles. Two of these
// nodes in one document therefore have the same identity text and differ only by the repeat
// suffix.
IndexNode guide_node() {
  IndexNode n = titled("Guide").with_line_range(1, 4);
  n.kind = DocTreeCorpusKind::Markdown;
  n.source_path = "docs/guide.md";
  return n;
}

// Ids are listed in pre-order, the same order whose index becomes the suffix of a repeat, so
// position i here is the node with index i.
std::vector<std::string> ids_of(const DocTreeDocument& d) {
  std::vector<std::string> out;
  for (const IndexNode* n : d.preorder_nodes()) out.push_back(n->node_id);
  return out;
}

// Expected ids are FNV-1a 64 of the identity text written beside each, computed outside this code.
TEST(DocTreeNodeIds, IdentityTextAndRepeats) {
  // kind=Markdown|source=docs/guide.md|line=1|end=4|title=Guide| -> node-11469c300f8e3f2b
  std::vector<IndexNode> flat{guide_node()};
  // Six fillers take the indexes 1 to 6. The suffix -0007 of the second guide is thus its
  // pre-order index and not a count of repeats, which would be 1 or 2.
  for (int i = 1; i <= 6; ++i) flat.push_back(titled("filler " + std::to_string(i)));
  flat.push_back(guide_node());  // pre-order index 7
  auto d = DocTreeDocument::make("d", "n", DocTreeCorpusKind::Markdown, flat);
  // The first node with a given identity keeps the bare hash; the suffix goes to the later one.
  EXPECT_EQ(d.structure[0].node_id, "node-11469c300f8e3f2b");
  EXPECT_EQ(d.structure[7].node_id, "node-11469c300f8e3f2b-0007");

  // Past 9999 the index keeps all its digits.
  std::vector<IndexNode> many{guide_node()};
  // Fillers run from 1 to 12344, which puts the last guide at index 12345. Four digits are the
  // least width of a suffix, not a cut.
  for (int i = 1; i < 12345; ++i) many.push_back(titled("n" + std::to_string(i)));
  many.push_back(guide_node());
  auto big = DocTreeDocument::make("d", "n", DocTreeCorpusKind::Corpus, std::move(many));
  EXPECT_EQ(big.structure.back().node_id, "node-11469c300f8e3f2b-12345");

  // Without source or position the ancestors' titles take part.
  IndexNode end_only = titled("C");
  // An end line alone does not place a node, so the parent's title still takes part in its
  // identity. The end line itself is hashed too, which sets this node apart from its two siblings
  // with the same title.
  end_only.end_line = 3;  // end=3|parent=A|title=C|
  auto tree = DocTreeDocument::make("d", "n", DocTreeCorpusKind::Text,
                                    {titled("A", {titled("C"), titled("C"), end_only}), titled("B", {titled("C")})});
  EXPECT_EQ(ids_of(tree), (std::vector<std::string>{
                              "node-ca26ef6340f376a1",       // title=A|
                              "node-0da2081b64059dbb",       // parent=A|title=C|
                              "node-0da2081b64059dbb-0002",  // same ancestors: suffixed
                              "node-9838892e75cb53f6",       // end=3|parent=A|title=C|
                              "node-ca29ed6340f5a912",       // title=B|
                              "node-7e5738b618e0fea8",       // parent=B|title=C|
                          }));

  // A source or start position replaces the ancestors; earlier ids are replaced.
  IndexNode positioned = titled("C");
  // Zero is a real start position and must count as set; treated as absent, it would bring the
  // parent's title back into the identity.
  positioned.start_index = 0;  // start_index=0|title=C|
  positioned.node_id = "stale";
  auto p = DocTreeDocument::make("d", "n", DocTreeCorpusKind::Code, {titled("A", {positioned})});
  EXPECT_EQ(p.structure[0].nodes[0].node_id, "node-5cd51287097ea2a1");
}

// A tree taken partly from an earlier build comes with ids already: each ends up the id of its
// place, whether the earlier one was that very id, the id of a repeat, another node's or none.
TEST(DocTreeNodeIds, EarlierIdsEndUpTheIdsOfTheirPlace) {
  // Guide at 0 and 7 (a repeat), fillers between.
  std::vector<IndexNode> flat{guide_node()};
  for (int i = 1; i <= 6; ++i) flat.push_back(titled("filler " + std::to_string(i)));
  flat.push_back(guide_node());
  // The reference run starts from empty ids. Each case below must arrive at these same ids,
  // whatever it puts in first.
  const std::vector<std::string> fresh = ids_of(DocTreeDocument::make("d", "n", DocTreeCorpusKind::Markdown, flat));
  // These two are asserted because the cases cut ids at character 21, the length of "node-" plus
  // 16 hex digits; what follows is the suffix, if there is one.
  ASSERT_EQ(fresh[0], "node-11469c300f8e3f2b");
  ASSERT_EQ(fresh[7], "node-11469c300f8e3f2b-0007");
  struct Case {
    std::string name;
    // Gives the id that the node at a position carries before the rebuild. The nodes have no
    // children, so a position in the vector is also the pre-order index.
    std::function<std::string(size_t position)> earlier;
  };
  // The near misses are chosen to catch a check that looks at part of an earlier id. A -0007
  // suffix everywhere is right for node 7 and wrong for the rest; -0006 has the right form with
  // another node's index. In the last case substr(21) is empty except for node 7, so the hash is
  // wrong throughout while the suffix is right.
  const std::vector<Case> cases = {
      {"the ids of the place", [&](size_t i) { return fresh[i]; }},
      {"none", [](size_t) { return std::string(); }},
      {"the next node's", [&](size_t i) { return fresh[(i + 1) % fresh.size()]; }},
      {"the repeat's suffix everywhere", [&](size_t i) { return fresh[i].substr(0, 21) + "-0007"; }},
      {"another position's suffix", [&](size_t i) { return fresh[i].substr(0, 21) + "-0006"; }},
      {"no suffix anywhere", [&](size_t i) { return fresh[i].substr(0, 21); }},
      {"one digit short", [&](size_t i) { return fresh[i].substr(0, fresh[i].size() - 1); }},
      {"one character more", [&](size_t i) { return fresh[i] + "0"; }},
      {"the suffix without the hash", [&](size_t i) { return "node-0000000000000000" + fresh[i].substr(21); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<IndexNode> nodes = flat;
    for (size_t i = 0; i < nodes.size(); ++i) nodes[i].node_id = c.earlier(i);
    // Comparing the whole list shows both that wrong ids are replaced and that an id which was
    // right already comes out unchanged.
    EXPECT_EQ(ids_of(DocTreeDocument::make("d", "n", DocTreeCorpusKind::Markdown, std::move(nodes))), fresh);
  }
}

// A document whose ids are set by hand: A(B, C(D)), E, with "0002" as the id of E.
DocTreeDocument lookup_doc() {
  // The document is filled field by field and not through DocTreeDocument::make, which would
  // replace the hand-written ids.
  auto n = [](std::string title, std::string id, std::vector<IndexNode> children = {}) {
    IndexNode x = titled(std::move(title), std::move(children));
    x.node_id = std::move(id);
    return x;
  };
  DocTreeDocument d;
  d.doc_id = "d";
  d.doc_name = "Doc";
  // Pre-order numbers are A 0, B 1, C 2, D 3 and E 4. The id "0002" on E therefore clashes with
  // the number of C, which the lookups use to show which of the two wins.
  d.structure = {n("A", "node-a", {n("B", "node-b"), n("C", "node-c", {n("D", "node-d")})}), n("E", "0002")};
  return d;
}

TEST(DocTreeLookups, IdsLegacyNumbersAndBreadcrumbs) {
  auto d = lookup_doc();
  std::vector<std::string> titles;
  for (const IndexNode* x : d.preorder_nodes()) titles.push_back(x->title);
  EXPECT_EQ(titles, (std::vector<std::string>{"A", "B", "C", "D", "E"}));

  struct Case {
    std::string_view id;
    const char* found;  // title, or nullptr for none
  };
  // A number is accepted in exactly four digits: "000" and "00000" find nothing although both read
  // as 0. With five nodes, 0004 is the last that exists.
  for (const Case& c : std::initializer_list<Case>{{"node-d", "D"},
                                                   {"0000", "A"},
                                                   {"0003", "D"},
                                                   {"0002", "E"},  // an exact id wins over the number
                                                   {"0004", "E"},
                                                   {"0005", nullptr},  // at the node count
                                                   {"000", nullptr},
                                                   {"00000", nullptr},
                                                   {"12a4", nullptr},
                                                   {"node-", nullptr}}) {
    const IndexNode* found = d.find_node(c.id);
    EXPECT_EQ(found ? found->title : "<none>", c.found ? c.found : "<none>") << c.id;
  }
  using Crumbs = std::optional<std::vector<std::string>>;
  // The titles run from the root down to the node, and the node's own title is included.
  EXPECT_EQ(d.breadcrumb_titles("node-d"), (Crumbs{{"A", "C", "D"}}));
  // find_node gives E for this same string, so the two lookups must not be swapped for one another
  // where an id looks like a number.
  EXPECT_EQ(d.breadcrumb_titles("0002"), (Crumbs{{"A", "C"}}));  // the number wins here
  EXPECT_EQ(d.breadcrumb_titles("0004"), (Crumbs{{"E"}}));
  EXPECT_EQ(d.breadcrumb_titles("0009"), std::nullopt);
  EXPECT_EQ(d.breadcrumb_titles("nope"), std::nullopt);

  DocTreeDocument empty = DocTreeDocument::make("d", "n", DocTreeCorpusKind::Corpus, {});
  EXPECT_TRUE(empty.preorder_nodes().empty());
  // Number 0 is already at the node count of an empty document, so it finds nothing.
  EXPECT_EQ(empty.find_node("0000"), nullptr);
  EXPECT_EQ(empty.breadcrumb_titles("0000"), std::nullopt);
  // The empty description and the unset fields are left out, but `structure` is written even when
  // it is empty.
  EXPECT_EQ(json::to_compact(doc_tree_document_to_json_value(empty)),
            R"({"doc_id":"d","doc_name":"n","kind":"corpus","structure":[]})");
}

TEST(DocTreeBuilders, SkipEmptyInputs) {
  // An end before the start is raised to the start, so 10 to 3 becomes 10 to 10. An empty summary
  // is ignored and does not erase the earlier one.
  IndexNode n = titled("t").with_line_range(10, 3).with_summary("first").with_summary("");
  EXPECT_EQ(n.line_num, 10u);
  EXPECT_EQ(n.end_line, 10u);
  EXPECT_EQ(n.summary, "first");

  const std::vector<std::pair<std::string, std::string>> pairs{
      {"b", "1"}, {"a", "1"}, {"", "x"}, {"c", ""}, {"a", "2"}};
  // Pairs with an empty key or an empty value are dropped, and a later pair replaces an earlier
  // one with the same key: "a" ends as "2". The two single calls are dropped by the same rule.
  n = std::move(n).with_metadata_pairs(pairs).with_metadata("", "v").with_metadata_owned("k", "");
  EXPECT_EQ(n.metadata, (std::map<std::string, std::string>{{"a", "2"}, {"b", "1"}}));
  EXPECT_EQ(json::to_compact(index_node_to_json_value(n)),
            R"({"title":"t","line_num":10,"end_line":10,"summary":"first","metadata":{"a":"2","b":"1"}})");

  DocTreeLinkProvenance prov{"analyzer", "src/a.rs", 3, "high", std::nullopt};
  // The first link has no target and the second no kind, so just the third is kept.
  n = std::move(n).with_links({DocTreeLink::make("mentions", ""), DocTreeLink::make("", "x"),
                               DocTreeLink::make("mentions", "x").with_provenance(prov)});
  ASSERT_EQ(n.links.size(), 1u);
  EXPECT_EQ(n.links[0].provenance, prov);

  // The second call replaces the children and does not append to them.
  n = std::move(n).with_nodes({titled("old")}).with_nodes({titled("new")});
  ASSERT_EQ(n.nodes.size(), 1u);
  EXPECT_EQ(n.nodes[0].title, "new");
}

// A built tree given back its spare capacity holds exactly what it held, and takes no more than a
// copy (which has none) for every shape that matters: empty, Unicode, a huge text, many links, a
// deep tree and one wide enough to be shared out.
TEST(DocTreeBuilders, SpareCapacityReleasedWithTheSameContent) {
  // A text grown past what it holds, as appends leave it.
  const auto grown = [](std::string s) {
    // The added 64 pushes even a very short string out of its inline buffer, so that it too has
    // spare capacity to give back.
    s.reserve(2 * s.size() + 64);
    return s;
  };
  const auto node = [&](std::string title, std::string text) {
    IndexNode n;
    n.title = grown(std::move(title));
    n.node_id = grown("node-0123456789abcdef");
    n.source_path = grown("src/a/long/path/to/some/file.rs");
    n.text = grown(std::move(text));
    n.summary = grown("a summary longer than the short-string buffer");
    n.metadata.emplace("file_path", grown("src/a/long/path/to/some/file.rs"));
    // Both vectors get room for eight elements while still empty, so a node without links or
    // children holds spare room as well.
    n.links.reserve(8);
    n.nodes.reserve(8);
    return n;
  };
  const auto link = [&](std::size_t i) {
    DocTreeLink l = DocTreeLink::make("calls", grown("crate::module::function_" + std::to_string(i)));
    l.target_node_id = grown("node-fedcba9876543210");
    return std::move(l).with_provenance(
        {grown("rust"), grown("src/a/long/path/to/some/file.rs"), i, grown("high"), grown("a detail of the link")});
  };
  struct Case {
    std::string name;
    std::function<std::vector<IndexNode>()> make;
  };
  const std::vector<Case> cases = {
      {"no nodes", [] { return std::vector<IndexNode>{}; }},
      {"an empty node", [] { return std::vector<IndexNode>(1); }},
      {"Unicode texts",
       [&] {
         std::vector<IndexNode> roots;
         // One root in a vector with room for four gives the top-level list spare room of its own,
         // which the equality of capacity and size below checks.
         roots.reserve(4);
         roots.push_back(node("Überschrift ✓ 見出し", "Zeile eins — 𝔘𝔫𝔦𝔠𝔬𝔡𝔢 \xF0\x9F\x98\x80 и текст"));
         return roots;
       }},
      {"a huge text", [&] { return std::vector<IndexNode>{node("big", std::string(3u << 20, 'x'))}; }},
      {"many links",
       [&] {
         IndexNode n = node("linked", "fn f() {}");
         for (std::size_t i = 0; i < 5000; ++i) n.links.push_back(link(i));
         return std::vector<IndexNode>{std::move(n)};
       }},
      {"a deep tree",
       [&] {
         IndexNode top = node("level 0", "text 0");
         // `at` follows the deepest node so far. It stays valid because each node gets a single
         // child, so the vector it points into does not grow again. Levels 0 to 2999 make 3000
         // nodes.
         IndexNode* at = &top;
         for (int d = 1; d < 3000; ++d) {
           at->nodes.push_back(node("level " + std::to_string(d), "text " + std::to_string(d)));
           at->links.push_back(link(static_cast<std::size_t>(d)));
           at = &at->nodes.back();
         }
         return std::vector<IndexNode>{std::move(top)};
       }},
      {"a wide tree",
       [&] {
         // 2 roots, 1400 files and 4200 chunks come to 5602 nodes, spread mostly sideways.
         std::vector<IndexNode> roots(2, node("root", "root text"));
         for (IndexNode& r : roots)
           for (int f = 0; f < 700; ++f) {
             IndexNode file = node("file " + std::to_string(f), "file text");
             for (int c = 0; c < 3; ++c) {
               file.nodes.push_back(node("chunk " + std::to_string(c), std::string(100 + c, 'c')));
               file.nodes.back().links.push_back(link(static_cast<std::size_t>(c)));
             }
             r.nodes.push_back(std::move(file));
           }
         return roots;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<IndexNode> roots = c.make();
    const std::vector<IndexNode> expected = roots;  // a copy: the same content without spare room
    release_spare_capacity(roots);
    // Asserted and not just expected: the walk below pairs nodes by index and reads optional
    // fields of both trees, which needs the two to have the same shape.
    ASSERT_TRUE(roots == expected);
    EXPECT_EQ(roots.capacity(), roots.size());
    std::vector<const IndexNode*> seen;
    // Collects the released tree's nodes in pre-order. The pointers hold because `roots` is not
    // changed again.
    for_each_preorder(roots, [&](const IndexNode& n, std::size_t, std::size_t) { seen.push_back(&n); });
    std::size_t walked = 0;
    for_each_preorder(expected, [&](const IndexNode& want, std::size_t i, std::size_t) {
      ++walked;
      const IndexNode& n = *seen[i];
      // The bound is the capacity of the copy and not the size, because a short string reports its
      // inline buffer, which is larger than its content.
      EXPECT_LE(n.nodes.capacity(), want.nodes.capacity());
      EXPECT_LE(n.links.capacity(), want.links.capacity());
      EXPECT_LE(n.title.capacity(), want.title.capacity());
      if (n.text) {
        EXPECT_LE(n.text->capacity(), want.text->capacity());
      }
      for (std::size_t k = 0; k < n.links.size(); ++k) {
        EXPECT_LE(n.links[k].target.capacity(), want.links[k].target.capacity());
        // Provenance is read without a check, since the links in these trees come from `link`,
        // which sets it.
        EXPECT_LE(n.links[k].provenance->file_path.capacity(), want.links[k].provenance->file_path.capacity());
      }
    });
    // Confirms that both walks visited the same number of nodes.
    EXPECT_EQ(walked, seen.size());
  }
}

TEST(DocTreeJson, OmissionsAndByteIdenticalRoundTrip) {
  IndexNode bare = titled("t");
  EXPECT_EQ(json::to_compact(index_node_to_json_value(bare)), R"({"title":"t"})");
  // Set directly, because with_summary would ignore an empty text. A summary that is present but
  // empty is written, while an unset one is left out, and the two must stay distinct.
  bare.summary = "";
  EXPECT_EQ(json::to_compact(index_node_to_json_value(bare)), R"({"title":"t","summary":""})");

  IndexNode full = titled("Root");
  full.kind = DocTreeCorpusKind::Documentation;
  full.source_path = "docs/a.md";
  full = std::move(full).with_line_range(1, 9).with_summary("s").with_metadata("chunk_role", "document");
  full.start_index = 4;
  full.end_index = 40;
  full.prefix_summary = "p";
  full.text = "body \"quoted\" é";
  full = std::move(full).with_links(
      {DocTreeLink::make("documents", "entity:x").with_provenance({"docs", "docs/a.md", 2, "medium", "detail"})});
  full.links[0].target_node_id = "node-1";
  full.links[0].label = "L";
  full.nodes = {titled("child")};
  // Building the document gives the root and its child their ids, which is why `node_id` is among
  // the stored keys below.
  DocTreeDocument doc = DocTreeDocument::make("doc", "Doc", DocTreeCorpusKind::Corpus, {full});
  doc.doc_description = "desc";
  doc.source_path = "docs/a.md";
  doc.line_count = 9;

  std::string text = doc_tree_document_to_json_string(doc);
  auto back = read_ok<DocTreeDocument>(text);
  EXPECT_EQ(back, doc);
  // Equal records are not enough: reading and writing again must give the same bytes, so key order
  // and spacing count too.
  EXPECT_EQ(doc_tree_document_to_json_string(back), text);
  // Stored key order of the document and of a node.
  EXPECT_LT(text.find("\"doc_description\""), text.find("\"kind\": \"corpus\""));
  auto v = json::parse(text);
  ASSERT_TRUE(v.ok());
  std::vector<std::string> keys;
  // Walking the parsed object gives its keys in the order they were written. The node was given a
  // value for each of its 14 fields, so that none is left out of the list.
  for (const auto& [k, _] : v->as_object().find("structure")->as_array()[0].as_object()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"title", "node_id", "kind", "source_path", "line_num", "end_line", "start_index",
                                      "end_index", "summary", "prefix_summary", "text", "metadata", "links", "nodes"}));
  // A kind has two spellings: lower case in stored JSON, and capitalized in the identity text that
  // node ids are hashed from, as in kind=Markdown. Changing the second would change ids.
  EXPECT_EQ(corpus_kind_to_json_string(DocTreeCorpusKind::Feature), "\"feature\"");
  EXPECT_EQ(corpus_kind_id_name(DocTreeCorpusKind::Documentation), "Documentation");
  // The header carries the fields of the document apart from `structure`.
  EXPECT_EQ(doc.header(), (DocTreeHeader{"doc", "Doc", "desc", DocTreeCorpusKind::Corpus, "docs/a.md", 9}));
}

TEST(DocTreeError, DisplayTexts) {
  EXPECT_EQ(DocTreeError::empty_document().message(), "document is empty");
  EXPECT_EQ(DocTreeError::invalid_range("3-x", "not a number").message(),
            "invalid range expression `3-x`: not a number");
  // The wrapped error's own message is kept and gets a prefix that names its class.
  EXPECT_EQ(DocTreeError::io_error(os::invalid_data("artifact kind mismatch")).message(),
            "I/O error: artifact kind mismatch");
  EXPECT_EQ(DocTreeError::json_error("EOF while parsing").message(), "JSON error: EOF while parsing");
}

TEST(DocTreeOutline, TextForm) {
  auto d = lookup_doc();
  d.doc_description = "About";
  d.structure[0].line_num = 5;  // no end line: 5-5
  d.structure[0].summary = "first";
  d.structure[0].prefix_summary = "never shown";
  d.structure[0].nodes[0].line_num = 2;
  d.structure[0].nodes[0].end_line = 4;
  d.structure[0].nodes[0].source_path = "src/lib.rs";
  d.structure[0].nodes[1].line_num = 7;
  d.structure[0].nodes[1].source_path = "";  // present but empty: lines form
  d.structure[0].nodes[1].summary = "";
  d.structure[0].nodes[1].prefix_summary = "p";

  // Four of the five nodes fit the limit, so E is cut. C has an empty summary and gets no dash; D
  // has no line number and gets no position.
  EXPECT_EQ(d.render_outline_text({.max_items = 4, .include_summaries = true, .include_lines = true}),
            "# Doc\nAbout\n\n"
            "- [node-a] A (lines 5-5) - first\n"
            "  - [node-b] B (src/lib.rs:2-4)\n"
            "  - [node-c] C (lines 7-7)\n"
            "    - [node-d] D\n");
  d.doc_description.clear();
  // A limit of 0 still prints one item. With the description empty its line disappears, and the
  // blank line before the list remains.
  EXPECT_EQ(d.render_outline_text({.max_items = 0}), "# Doc\n\n- [node-a] A\n");
  // Without nodes, the title and the blank line are still printed.
  EXPECT_EQ(DocTreeDocument::make("d", "Empty", DocTreeCorpusKind::Text, {}).render_outline_text({.max_items = 5}),
            "# Empty\n\n");
}

TEST(DocTreeOutline, PositionAndSummaryRules) {
  // No line number: no position suffix whatever the end line; a prefix summary is never shown.
  IndexNode n;
  n.title = "N";
  n.node_id = "node-n";
  n.end_line = 9;
  n.source_path = "src/lib.rs";
  n.prefix_summary = "prefix";
  DocTreeDocument d;
  d.doc_name = "Doc";
  d.structure = {n};
  EXPECT_EQ(d.render_outline_text({.max_items = 1, .include_summaries = true, .include_lines = true}),
            "# Doc\n\n- [node-n] N\n");
  d.structure[0].line_num = 5;
  // With the end line unset, the start stands in for it and the range reads 5-5.
  d.structure[0].end_line.reset();
  EXPECT_EQ(d.render_outline_text({.max_items = 1, .include_lines = true}), "# Doc\n\n- [node-n] N (src/lib.rs:5-5)\n");
  // An empty path is treated like a missing one, so the position falls back to the form with
  // "lines".
  d.structure[0].source_path = "";
  EXPECT_EQ(d.render_outline_text({.max_items = 1, .include_lines = true}), "# Doc\n\n- [node-n] N (lines 5-5)\n");
}

}  // namespace
}  // namespace vellix::doc_tree
