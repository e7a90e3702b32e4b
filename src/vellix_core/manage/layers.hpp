// manage::layers: the architecture layer registry's stored records.
// Only the record shapes with their readers and writers live here so far.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/records/read.hpp"

namespace vellix::manage::layers {

struct LayerSpec {
  std::string name;
  int64_t level = 0;
  std::vector<std::string> crates;
  std::vector<std::string> allowed_deps;
  friend bool operator==(const LayerSpec&, const LayerSpec&) = default;
};

struct LayerRegistry {
  uint32_t schema_version = 0;
  std::vector<LayerSpec> layer;
  friend bool operator==(const LayerRegistry&, const LayerRegistry&) = default;
};

const records::read::Table& record_table(const LayerSpec*);
const records::read::Table& record_table(const LayerRegistry*);

VELLIX_RECORD_READERS(LayerRegistry, layer_registry)
VELLIX_RECORD_READERS(LayerSpec, layer_spec)
VELLIX_RECORD_LIST_READER(LayerSpec, layer_spec)

}  // namespace vellix::manage::layers
