// Operations the registries share: the next-id fold over each registry's records, and the
// layer builders of `layers init`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vellix_core/checks/manage/layers.hpp"
#include "vellix_core/graph/model.hpp"
#include "vellix_core/registries/manage/adr.hpp"
#include "vellix_core/registries/manage/invariants.hpp"
#include "vellix_core/registries/manage/landmines.hpp"

namespace vellix::manage {
namespace {

// Builds records that carry nothing but an id, in the order given. R must be default constructible
// and have an id that can be assigned from a C string.
template <class R>
std::vector<R> with_ids(std::initializer_list<const char*> ids) {
  std::vector<R> out;
  for (const char* id : ids) {
    // The braces value-initialize the record, so plain number fields start at zero instead of
    // holding indeterminate values.
    R r{};
    r.id = id;
    out.push_back(r);
  }
  return out;
}

TEST(RegistryIdFold, NextIdOverEachRegistrysRecords) {
  using graph::model::next_adr_id;
  using graph::model::next_invariant_id;
  using graph::model::next_landmine_id;
  using invariants::Invariant;
  // The highest number counts whatever its padding: 7 and 12 give 13, padded to three digits. An
  // id whose rest is not a number is passed over.
  EXPECT_EQ(next_invariant_id(with_ids<Invariant>({"VX-INV-007", "VX-INV-12", "VX-INV-x"})), "VX-INV-013");
  // None of these rests is a number as a whole, so the fold finds nothing and starts at 1. A
  // single leading plus with digits after it is accepted, as the next check shows, while the
  // prefix must match in case.
  EXPECT_EQ(next_invariant_id(with_ids<Invariant>({"VX-INV-", "VX-INV-+", "VX-INV--5", "VX-INV-2a"})), "VX-INV-001");
  EXPECT_EQ(next_invariant_id(with_ids<Invariant>({"VX-INV-+5", "vx-inv-9"})), "VX-INV-006");
  // Numbers beyond the 64-bit unsigned range must neither wrap to 0 nor be dropped: the largest
  // such value plus one is written out in full, and an id already past it still counts as the
  // highest.
  EXPECT_EQ(next_invariant_id(with_ids<Invariant>({"VX-INV-18446744073709551615"})), "VX-INV-18446744073709551616");
  EXPECT_EQ(next_invariant_id(with_ids<Invariant>({"VX-INV-18446744073709551616", "VX-INV-3"})),
            "VX-INV-18446744073709551617");
  EXPECT_EQ(next_adr_id(with_ids<adr::AdrRecord>({"ADR-x", "adr-0003", "LM-0004"})), "ADR-0001");
  EXPECT_EQ(next_adr_id(with_ids<adr::AdrRecord>({"ADR-0007", "ADR-0002"})), "ADR-0008");
  EXPECT_EQ(next_landmine_id(with_ids<landmines::Landmine>({"LM-0009", "LM-0010-a", "LM-0000"})), "LM-0010");
  EXPECT_EQ(next_landmine_id(std::vector<landmines::Landmine>{}), "LM-0001");
}

TEST(LayerBuilders, FromLevels) {
  layers::CratesByLevel levels = {{0, {"a"}}, {1, {"b", "c"}}, {3, {"d"}}};
  auto names = layers::layer_names_by_level(levels);
  EXPECT_EQ(names, (std::map<int64_t, std::string>{{0, "layer-0"}, {1, "layer-1"}, {3, "layer-3"}}));
  // Each layer lists the names of all layers below it. The gap at level 2 adds nothing, so layer-3
  // gets layer-0 and layer-1.
  EXPECT_EQ(layers::layer_specs_from_levels(levels, names),
            (std::vector<layers::LayerSpec>{{"layer-0", 0, {"a"}, {}},
                                            {"layer-1", 1, {"b", "c"}, {"layer-0"}},
                                            {"layer-3", 3, {"d"}, {"layer-0", "layer-1"}}}));
  EXPECT_EQ(layers::layer_names_by_level({{-1, {}}}).at(-1), "layer--1");
}

TEST(LayerBuilders, FromPrefixes) {
  layers::CratesByPrefix crates = {{"api", {"api_x"}}, {"core", {"core_a", "core_b"}}};
  const std::vector<std::string> prefixes = {"api", "core"};
  // Here the position in the prefix list sets the order: api comes first with level 0, core
  // follows with level 1 and lists api.
  EXPECT_EQ(layers::layer_specs_from_prefixes(crates, prefixes, 0),
            (std::vector<layers::LayerSpec>{{"api", 0, {"api_x"}, {}}, {"core", 1, {"core_a", "core_b"}, {"api"}}}));
  EXPECT_TRUE(layers::layer_specs_from_prefixes({}, {}, 0).empty());
}

}  // namespace
}  // namespace vellix::manage
