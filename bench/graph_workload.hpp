// The generated graph workload that the graph benchmarks share: N entities in 40 crates and 997
// modules, and 3N random relations of the kinds Calls, Uses, ModuleContains and Tests (an impact
// search follows all four). With `short_names`, 10% of the endpoints are written as unique short
// names and 1% as names with two owners.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "vellix_core/graph/model.hpp"

namespace vellix::bench {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::Relation;
using graph::model::RelationKind;

struct Workload {
  std::vector<Entity> entities;
  std::vector<Relation> relations;
};

// Every 100th entity shares its last name with one other entity (the ambiguous ones).
inline std::string id_of(std::size_t i) {
  const std::string prefix = "crate" + std::to_string(i % 40) + "::m" + std::to_string(i % 997) + "::";
  if (i % 100 == 0) return prefix + "dup" + std::to_string(i / 200);
  return prefix + "item" + std::to_string(i);
}

inline Workload make_workload(std::size_t n, bool short_names) {
  Workload w;
  w.entities.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Entity e;
    e.id = id_of(i);
    e.kind = i % 7 == 0 ? EntityKind::Struct : EntityKind::Function;
    e.file_path = "crates/c" + std::to_string(i % 40) + "/src/m" + std::to_string(i % 997) + ".rs";
    e.line = i % 5000 + 1;
    e.description = "generated entity";
    w.entities.push_back(std::move(e));
  }
  std::mt19937_64 rng(42);
  auto pick = [&] { return static_cast<std::size_t>(rng() % n); };
  auto endpoint = [&](std::size_t i) {
    const unsigned roll = static_cast<unsigned>(rng() % 100);
    if (!short_names || roll >= 11) return id_of(i);
    if (roll == 0) {
      const std::size_t dup = (i / 100) * 100;  // one of the shared names
      return "dup" + std::to_string(dup / 200);
    }
    if (i % 100 == 0) return id_of(i);
    return roll % 2 ? "item" + std::to_string(i) : "m" + std::to_string(i % 997) + "::item" + std::to_string(i);
  };
  const RelationKind kinds[] = {RelationKind::Calls, RelationKind::Uses, RelationKind::ModuleContains,
                                RelationKind::Tests};
  w.relations.reserve(3 * n);
  for (std::size_t r = 0; r < 3 * n; ++r) {
    std::size_t a = pick(), b = pick();
    if (a == b) b = (b + 1) % n;
    w.relations.push_back(Relation{endpoint(a), endpoint(b), kinds[r % 4]});
  }
  return w;
}

}  // namespace vellix::bench
