// A one-line form of extracted symbols, so that fixture tables compare whole lists at a glance:
// "line Parent.name Kind" (no "Parent." without a parent); and look-ups in adapter outputs.
#pragma once

#include <string>
#include <vector>

#include "vellix_core/analyze/adapters/code_output.hpp"

namespace vellix::analyze::adapters::testing {

inline std::string brief(const ExtractedSymbol& s) {
  std::string out = std::to_string(s.line) + " ";
  if (s.parent) out += *s.parent + ".";
  out += s.name + " " + std::string(graph::model::entity_kind_name(s.kind));
  return out;
}

inline std::vector<std::string> briefs(const std::vector<ExtractedSymbol>& symbols) {
  std::vector<std::string> out;
  for (const auto& s : symbols) out.push_back(brief(s));
  return out;
}

inline AdapterInput input_for(std::string rel, std::string dir = "/nowhere") {
  AdapterInput in;
  in.path = dir + "/" + rel;
  in.relative_path = std::move(rel);
  in.extension = path_extension(in.relative_path);
  return in;
}

inline const Entity* find_entity(const AdapterOutput& out, std::string_view id) {
  for (const auto& e : out.entities)
    if (e.id == id) return &e;
  return nullptr;
}

inline std::vector<std::string> entity_ids(const AdapterOutput& out) {
  std::vector<std::string> ids;
  for (const auto& e : out.entities) ids.push_back(e.id);
  return ids;
}

}  // namespace vellix::analyze::adapters::testing
