// incremental_manifest (records): the records of the incremental manifest (incremental-manifest.vx)
// with their field tables and readers: the slice states, one slice per input file and the
// totals. Apart from incremental_manifest.hpp so that the typed artifacts can store them below the
// build, which reads and writes the stored manifest through them.
//
// `search_records` of a slice and of the totals is also accepted under the alias key
// "index_documents" (older manifests); a record holding both fails with
// "duplicate field `search_records`". The writers always use `search_records`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/read.hpp"
#include "base/records/text.hpp"

namespace vellix::incremental_manifest {

inline constexpr std::string_view kSearchAliasKey = "index_documents";
// The fingerprint of a slice whose file could not be read.
inline constexpr std::string_view kMissingFingerprint = "missing";

enum class SliceState : uint8_t { Reused, Rebuilt, Missing };
std::span<const std::string_view> enum_names(SliceState);

struct IncrementalTotals {
  uint64_t slices = 0;
  uint64_t reused_slices = 0;
  uint64_t rebuilt_slices = 0;
  uint64_t bytes = 0;
  uint64_t entities = 0;
  uint64_t edges = 0;
  uint64_t doc_tree_nodes = 0;
  uint64_t search_records = 0;
  friend bool operator==(const IncrementalTotals&, const IncrementalTotals&) = default;
};

struct IncrementalSlice {
  std::string path;
  std::string fingerprint;
  uint64_t bytes = 0;
  SliceState state = SliceState::Reused;
  std::string reason;
  std::string parser_version;
  std::string adapter_version;
  std::vector<std::string> graph_entities;
  std::vector<std::string> graph_edges;
  std::vector<std::string> doc_tree_nodes;
  std::vector<std::string> search_records;
  friend bool operator==(const IncrementalSlice&, const IncrementalSlice&) = default;
};

struct IncrementalManifest {
  uint32_t schema_version = 0;
  std::string generated_at;
  std::string workspace;
  IncrementalTotals totals;
  std::vector<IncrementalSlice> slices;
  friend bool operator==(const IncrementalManifest&, const IncrementalManifest&) = default;
};

const records::read::Table& record_table(const IncrementalTotals*);
const records::read::Table& record_table(const IncrementalSlice*);
const records::read::Table& record_table(const IncrementalManifest*);

VELLIX_RECORD_READERS(IncrementalManifest, incremental_manifest)
VELLIX_RECORD_READERS(IncrementalTotals, incremental_totals)
VELLIX_RECORD_READERS(IncrementalSlice, incremental_slice)
VELLIX_RECORD_LIST_READER(IncrementalSlice, incremental_slice)

// The CBOR bytes of incremental_manifest_to_json_value(m), appended slice by slice with no value
// tree of the whole manifest; `each` (when set) may edit each record before it is encoded: the
// manifest's members but its slices, then every slice.
void encode_incremental_manifest_cbor(std::string& out, const IncrementalManifest& m,
                                      const std::function<void(json::Value&)>& each);

// Key tables: the field's position in declared order (the alias maps to `search_records`), or
// the field count for any other key.
size_t incremental_slice_field_index(std::string_view key);
size_t incremental_totals_field_index(std::string_view key);

// The stored text of a state: "reused", "rebuilt", "missing".
std::string_view slice_state_name(SliceState s);
// The text reports' name: "Reused", "Rebuilt", "Missing".
std::string_view slice_state_display_name(SliceState s);
// Maps a variant name to the state; the value that came with it must be null (the unit check of
// the one-key object form). An unknown name is reported first and the value is dropped.
records::read::ReadResult<SliceState> slice_state_from_json_value(std::string name, json::Value value);
// The state from a string or a one-key object.
records::read::ReadResult<SliceState> deserialize_slice_state_from_json_value(json::Value v);
records::read::ReadResult<SliceState> deserialize_slice_state_from_json_enum_object(json::Object o);

// JSON-text forms: one slice at the reader's position, and the `slices` list from a reader
// positioned just inside the array's opening bracket.
records::read::ReadResult<IncrementalSlice> incremental_slice_from_json(records::text::TextSource& s);
// A slice state at the text reader's position: a quoted name or a one-key object.
records::read::ReadResult<SliceState> slice_state_from_json(records::text::TextSource& s);
records::read::ReadResult<std::vector<IncrementalSlice>> deserialize_incremental_slice_list_from_json_text(
    records::text::TextSource& s);
// A whole manifest document as JSON text.
records::read::ReadResult<IncrementalManifest> incremental_manifest_from_json(std::string_view text);

}  // namespace vellix::incremental_manifest
