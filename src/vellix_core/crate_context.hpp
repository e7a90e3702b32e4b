// crate_context: the per-crate context documents written by `rebuild --emit-docs`. So far only
// the inputs it reads from TOML: the crate-context view of `design/invariants.toml`, the
// `[[layer]]` definitions of `vellix.toml` and `design/crate-standards-map.toml`, with their
// readers; the writer itself is still to be written in this module.
#pragma once

#include <string>
#include <vector>

#include "base/toml/record.hpp"

namespace vellix::crate_context {

// The crate-context view of one `design/invariants.toml` entry (`module` and `tests` unread).
struct InvariantRecord {
  std::string id;
  std::string statement;
  std::vector<std::string> sites;
  friend bool operator==(const InvariantRecord&, const InvariantRecord&) = default;
};

struct Registry {
  std::vector<InvariantRecord> invariant;
  friend bool operator==(const Registry&, const Registry&) = default;
};

// One `[[layer]]` of `vellix.toml`.
struct LayerDef {
  std::string name;
  std::vector<std::string> crates;
  friend bool operator==(const LayerDef&, const LayerDef&) = default;
};

struct LayersFile {
  std::vector<LayerDef> layer;
  friend bool operator==(const LayersFile&, const LayersFile&) = default;
};

// `design/crate-standards-map.toml`.
struct LayerStandards {
  std::vector<std::string> standards;
  friend bool operator==(const LayerStandards&, const LayerStandards&) = default;
};

struct LayerEntry {
  std::string name;
  std::vector<std::string> standards;
  friend bool operator==(const LayerEntry&, const LayerEntry&) = default;
};

struct StandardsMap {
  LayerStandards default_;  // the key `default`
  std::vector<LayerEntry> layer;
  friend bool operator==(const StandardsMap&, const StandardsMap&) = default;
};

const toml::record::Table& toml_record_table(const InvariantRecord*);
const toml::record::Table& toml_record_table(const Registry*);
const toml::record::Table& toml_record_table(const LayerDef*);
const toml::record::Table& toml_record_table(const LayersFile*);
const toml::record::Table& toml_record_table(const LayerStandards*);
const toml::record::Table& toml_record_table(const LayerEntry*);
const toml::record::Table& toml_record_table(const StandardsMap*);

VELLIX_TOML_DOCUMENT_READER(Registry, registry)
VELLIX_TOML_RECORD_READERS(Registry, registry)
VELLIX_TOML_RECORD_READERS(InvariantRecord, invariant_record)
VELLIX_TOML_RECORD_LIST_READER(InvariantRecord, invariant_record)

VELLIX_TOML_DOCUMENT_READER(LayersFile, layers_file)
VELLIX_TOML_RECORD_READERS(LayersFile, layers_file)
VELLIX_TOML_RECORD_READERS(LayerDef, layer_def)
VELLIX_TOML_RECORD_LIST_READER(LayerDef, layer_def)

VELLIX_TOML_DOCUMENT_READER(StandardsMap, standards_map)
VELLIX_TOML_RECORD_READERS(StandardsMap, standards_map)
VELLIX_TOML_RECORD_READERS(LayerStandards, layer_standards)
VELLIX_TOML_RECORD_READERS(LayerEntry, layer_entry)
VELLIX_TOML_RECORD_LIST_READER(LayerEntry, layer_entry)

}  // namespace vellix::crate_context
