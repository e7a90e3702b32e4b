// The documentation symbol index: which entities it takes, the three collections it fills, and
// how one reference classifies against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/model.hpp"
#include "vellix_core/registries/doc_symbols.hpp"

namespace vellix::doc_symbols {
namespace {

using graph::model::EntityKind;
using Strings = std::vector<std::string>;

// The kind defaults to Struct, an indexed kind, so tests that are about ids alone can leave it
// out.
struct Node {
  std::string id;
  EntityKind kind = EntityKind::Struct;
};

// Builds the index through a real EntityGraph, so each id must first be accepted by add_node. A
// refusal is reported with the id, and the index is then built from the nodes that went in.
DocSymbolIndex index_of(const std::vector<Node>& nodes) {
  graph::EntityGraph g;
  for (const Node& n : nodes) {
    graph::model::Entity e;
    e.id = n.id;
    e.kind = n.kind;
    EXPECT_TRUE(g.add_node(e).ok()) << n.id;
  }
  return build_symbol_index(g);
}

// Copies the views into strings and sorts them, so the tests do not depend on the order in which
// the set hands out its values.
Strings sorted(const SymbolTextSet& set) {
  const std::vector<std::string_view> values = set.values();
  Strings out(values.begin(), values.end());
  std::ranges::sort(out);
  return out;
}

TEST(DocSymbolIndex, AStructAddsItsCrateNameAndEveryLeadingPart) {
  const DocSymbolIndex index = index_of({{"vellix::graph::EntityGraph", EntityKind::Struct}});
  EXPECT_EQ(Strings(index.crates.begin(), index.crates.end()), Strings{"vellix"});
  ASSERT_EQ(index.names_by_crate.size(), 1u);
  EXPECT_EQ(sorted(index.names_by_crate.at("vellix")), Strings{"EntityGraph"});
  // An id adds one path per leading part: the three segments here give three paths, from the crate
  // alone to the full id.
  EXPECT_EQ(sorted(index.paths), (Strings{"vellix", "vellix::graph", "vellix::graph::EntityGraph"}));
  EXPECT_TRUE(index.has_name("vellix", "EntityGraph"));
  // "graph" is known as a path but not as a name, because has_name looks at last segments and no
  // entity here ends in it. The crate must match too, as the next line shows.
  EXPECT_FALSE(index.has_name("vellix", "graph"));
  EXPECT_FALSE(index.has_name("qdb_x", "EntityGraph"));
}

// The first four ids would be indexed under another kind, so the kind alone keeps them out. The
// last four have indexed kinds and are refused for their ids.
TEST(DocSymbolIndex, EntitiesThatAddNothing) {
  const std::vector<Node> ignored = {
      {"vellix::graph::EntityGraph", EntityKind::TraitImpl},
      {"vellix::graph::EntityGraph", EntityKind::Crate},
      {"vellix::graph::graph.rs", EntityKind::File},
      {"vellix::docs::Guide", EntityKind::DesignDoc},
      {"vellix", EntityKind::Module},              // no "::"
      {"other_lib::spawn", EntityKind::Function},  // not a workspace crate
      {"qdb::Thing", EntityKind::Struct},          // "qdb" without the underscore
      {"vellix_core::Thing", EntityKind::Struct},  // only "vellix" itself
  };
  // A separate index for each node makes sure that one wrongly accepted entry is named and cannot
  // be mistaken for another.
  for (const Node& n : ignored) {
    const DocSymbolIndex index = index_of({n});
    EXPECT_TRUE(index.crates.empty() && index.names_by_crate.empty() && index.paths.empty()) << n.id;
  }
}

TEST(DocSymbolIndex, EveryIndexedKindAndTheCrateNamePrefixes) {
  const EntityKind kinds[] = {EntityKind::Module,      EntityKind::Trait,       EntityKind::Struct,
                              EntityKind::Enum,        EntityKind::EnumVariant, EntityKind::Function,
                              EntityKind::TypeAlias,   EntityKind::Constant,    EntityKind::ReExport,
                              EntityKind::TestFunction};
  // The same id is used for each kind, so a failure can only come from the kind, which is printed
  // as its number.
  for (EntityKind k : kinds) EXPECT_EQ(index_of({{"qdb_a::x", k}}).crates.size(), 1u) << static_cast<int>(k);
  // A crate qualifies by the prefix "qdb_" or "pellan_", and the bare prefix "qdb_" is enough. The
  // crates come back in byte order, not in the order given.
  const DocSymbolIndex index = index_of({{"qdb_a::X"}, {"pellan_b::Y"}, {"qdb_::Z"}});
  EXPECT_EQ(Strings(index.crates.begin(), index.crates.end()), (Strings{"pellan_b", "qdb_", "qdb_a"}));
}

TEST(DocSymbolIndex, NamesLoseAngleBracketsAndPathsKeepEmptySegments) {
  // The brackets are removed from names but not from paths: "<<Impl>>" gives the name "Impl",
  // while its path keeps them. "<>" leaves an empty name, which is not stored.
  const DocSymbolIndex index = index_of({{"vellix::a::<<Impl>>"}, {"vellix::b::<>"}, {"vellix::::c"}, {"vellix:::d"}});
  // The last segment is found from the right ("vellix:::d" ends in "d"), while the leading parts
  // split from the left ("vellix:::d" is the segments "vellix" and ":d").
  EXPECT_EQ(sorted(index.names_by_crate.at("vellix")), (Strings{"Impl", "c", "d"}));
  // "vellix::::c" splits into "vellix", an empty segment and "c", so its leading parts are
  // "vellix", "vellix::" and "vellix::::c".
  EXPECT_EQ(sorted(index.paths), (Strings{"vellix", "vellix::", "vellix::::c", "vellix:::d", "vellix::a",
                                          "vellix::a::<<Impl>>", "vellix::b", "vellix::b::<>"}));
  // A crate whose only names were emptied by the brackets is indexed without a name set.
  const DocSymbolIndex bare = index_of({{"qdb_x::<>"}});
  EXPECT_TRUE(bare.crates.contains("qdb_x"));
  EXPECT_TRUE(bare.names_by_crate.empty());
  // Looking up a name in a crate without a name set answers false; it does not fail on the missing
  // key.
  EXPECT_FALSE(bare.has_name("qdb_x", ""));
}

TEST(DocSymbolIndex, SharedModulePathsAreKeptOnce) {
  const DocSymbolIndex index =
      index_of({{"vellix::graph::A"}, {"vellix::graph::B"}, {"vellix::graph"}, {"vellix::x::A"}});
  // The four ids have ten leading parts between them, and six are different. The two entities
  // called A stay apart here because their modules differ.
  EXPECT_EQ(sorted(index.paths),
            (Strings{"vellix", "vellix::graph", "vellix::graph::A", "vellix::graph::B", "vellix::x", "vellix::x::A"}));
  // In the names the two A entities fall together, since a name does not record its module.
  EXPECT_EQ(sorted(index.names_by_crate.at("vellix")), (Strings{"A", "B", "graph"}));
}

TEST(DocSymbolIndex, TheTextSet) {
  SymbolTextSet set;
  EXPECT_FALSE(set.contains(""));
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) texts.push_back("t" + std::to_string(i));
  for (const std::string& t : texts) EXPECT_TRUE(set.insert(t));
  // The temporary string has a buffer of its own, so insert must recognise a duplicate by its
  // characters and not by its address.
  for (const std::string& t : texts) EXPECT_FALSE(set.insert(std::string(t)));
  // A default string_view has a null data pointer. It must count as the same text as "", which the
  // set did not contain until now.
  EXPECT_TRUE(set.insert(std::string_view()));
  EXPECT_TRUE(set.contains(""));
  EXPECT_FALSE(set.insert(""));
  // The 1000 numbered texts and the empty one make 1001; the refused duplicates add nothing.
  EXPECT_EQ(set.size(), 1001u);
  EXPECT_TRUE(set.contains("t999"));
  EXPECT_FALSE(set.contains("t1000"));
  EXPECT_EQ(set.values().size(), 1001u);
}

TEST(DocSymbolClassify, Table) {
  // The known names of vellix are EntityGraph, SearchIndex and run. Its modules graph and search
  // are known as paths only.
  const DocSymbolIndex index = index_of(
      {{"vellix::graph::EntityGraph"}, {"vellix::search::SearchIndex"}, {"vellix::search::run", EntityKind::Function}});
  using C = DocSymbolClass;
  struct Case {
    std::string reference;
    DocSymbolClass want;
  };
  // White space around a reference is dropped first, and generics or call brackets are cut from
  // the leaf, so "vellix::Missing<T>()" is looked up as "Missing". A leaf known anywhere in the
  // crate resolves whatever the module says, and an unknown one is reported by crate and leaf,
  // without the module.
  const Case cases[] = {
      {"self::x", C::Skip{}},
      {"crate::x::y", C::Skip{}},
      {"super::z", C::Skip{}},
      {"self", C::Skip{}},
      {"crate", C::Skip{}},
      {"std::fmt::Display", C::Skip{}},
      {"core::mem", C::Skip{}},
      {"alloc::vec::Vec", C::Skip{}},
      {"proc_macro::TokenStream", C::Skip{}},
      {"other_lib::spawn", C::Skip{}},
      {"", C::Skip{}},
      {"   ", C::Skip{}},
      {"::vellix::graph", C::Skip{}},  // empty crate segment
      {"selfish::x", C::Skip{}},
      {"qdb_missing::Thing", C::UnknownCrate{"qdb_missing"}},
      {"pellan_x", C::UnknownCrate{"pellan_x"}},
      {"vellix", C::Resolved{}},
      {"vellix::graph", C::Resolved{}},
      {"vellix::graph::EntityGraph", C::Resolved{}},
      {"  vellix::graph::EntityGraph\t", C::Resolved{}},
      {"vellix::other::EntityGraph", C::Resolved{}},  // known leaf, wrong module
      {"vellix::search::SearchIndex<T>", C::Resolved{}},
      {"vellix::search::run()", C::Resolved{}},
      {"vellix::graph::", C::Resolved{}},  // empty leaf
      {"vellix::graph::Missing", C::UnknownLeaf{"vellix", "Missing"}},
      {" vellix::graph::Missing ", C::UnknownLeaf{"vellix", "Missing"}},
      {"vellix::Missing<T>()", C::UnknownLeaf{"vellix", "Missing"}},
  };
  // The backticks in the message make the empty and the blank references visible when a case
  // fails.
  for (const Case& c : cases) EXPECT_EQ(classify_reference(c.reference, index), c.want) << "`" << c.reference << "`";
}

}  // namespace
}  // namespace vellix::doc_symbols
