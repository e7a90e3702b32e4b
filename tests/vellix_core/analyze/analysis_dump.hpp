// Text form of analyzer output for golden comparisons: one line per entity and per relation, every
// field that the analyzers set, in output order.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vellix_core/graph/model.hpp"

namespace vellix::analyze::testing {

inline std::string dump_entity(const graph::model::Entity& e) {
  using namespace graph::model;
  std::ostringstream o;
  o << "E " << e.id << " | " << entity_kind_name(e.kind) << " | " << e.file_path << ":" << e.line << "-";
  if (e.end_line) o << *e.end_line;
  o << " | " << visibility_name(e.visibility);
  if (e.signature) o << " | sig=" << *e.signature;
  if (!e.description.empty()) o << " | desc=" << e.description;
  for (const auto& s : e.spec_ids) o << " | spec=" << s;
  for (const auto& f : e.stmt_fields)
    o << " | stmt=" << f.name << (f.allow_unused_reason ? "(" + *f.allow_unused_reason + ")" : "");
  for (const auto& f : e.read_fields) o << " | read=" << f;
  return o.str();
}

inline std::string dump_relation(const graph::model::Relation& r) {
  return "R " + r.from + " -" + std::string(graph::model::relation_kind_name(r.kind)) + "-> " + r.to;
}

inline std::string dump(const std::vector<graph::model::Entity>& entities,
                        const std::vector<graph::model::Relation>& relations) {
  std::string out;
  for (const auto& e : entities) out += dump_entity(e) + "\n";
  for (const auto& r : relations) out += dump_relation(r) + "\n";
  return out;
}

// Compares with a golden file; VELLIX_UPDATE_GOLDEN=1 rewrites it instead (review the diff).
inline void expect_golden(const std::string& actual, const std::string& golden_path) {
  if (const char* u = std::getenv("VELLIX_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    std::ofstream(golden_path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(golden_path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << golden_path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << "golden: " << golden_path;
}

}  // namespace vellix::analyze::testing
