// Input entities for the feature analysis tests: only the fields the feature steps read.
#pragma once

#include <cstdint>
#include <string>

#include "vellix_core/graph/model.hpp"

namespace vellix::analyze::testing {

inline graph::model::Entity entity(std::string id, graph::model::EntityKind kind, std::string file, uint64_t line,
                                   std::string description = "") {
  graph::model::Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.file_path = std::move(file);
  e.line = line;
  e.description = std::move(description);
  return e;
}

}  // namespace vellix::analyze::testing
