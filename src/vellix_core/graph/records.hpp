// graph records: the readers of the graph artifact's payload (GraphSnapshot, GraphStats, Entity,
// StmtField, RelationRecord, RelationProvenance) over the shared field tables of records::read,
// and the graph artifact's payload written record by record from the graph.
//
// The record types and their stored-form writers belong to graph::model and graph (model.hpp,
// graph.hpp); this file adds their field tables and reader entry points in the same namespaces,
// so the names are graph::model::deserialize_entity_from_json_object and so on. The writers of
// model.hpp add the derived metadata keys, which the readers skip as unknown keys.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/os/error.hpp"
#include "base/os/fs.hpp"
#include "base/records/read.hpp"
#include "base/result.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::graph::model {

std::span<const std::string_view> enum_names(EntityKind);
std::span<const std::string_view> enum_names(RelationKind);
std::span<const std::string_view> enum_names(Visibility);

const records::read::Table& record_table(const StmtField*);
const records::read::Table& record_table(const Entity*);
const records::read::Table& record_table(const RelationProvenance*);
const records::read::Table& record_table(const RelationRecord*);

VELLIX_RECORD_READERS(Entity, entity)
VELLIX_RECORD_LIST_READER(Entity, entity)
VELLIX_RECORD_READERS(StmtField, stmt_field)
VELLIX_RECORD_LIST_READER(StmtField, stmt_field)
VELLIX_RECORD_READERS(RelationProvenance, relation_provenance)
VELLIX_RECORD_LIST_READER(RelationRecord, relation_record)

// A relation record has only the keyed form: `provenance` is read first (an error there wins),
// every other key is buffered and `from`, `to`, `kind` are read from the buffer afterwards.
records::read::ReadResult<RelationRecord> deserialize_relation_record_from_json_object(json::Object o);
records::read::ReadResult<RelationRecord> deserialize_relation_record_from_json_value(json::Value v);

// The buffered key/value entries of a relation record: `from`, `to` and `kind` in stored order,
// everything else ignored; then the first missing of the three is reported.
records::read::ReadResult<Relation> relation_fields_from_content(std::vector<json::Member> content);
// A relation kind from a buffered value: a name, or a one-key object whose value is null or {}.
records::read::ReadResult<RelationKind> deserialize_relation_kind_from_buffered_content(json::Value v);

records::read::ReadResult<EntityKind> deserialize_entity_kind_from_json_value(json::Value v);
records::read::ReadResult<Visibility> deserialize_visibility_from_json_value(json::Value v);
records::read::ReadResult<EntityKind> deserialize_entity_kind_from_json_enum_object(json::Object o);
records::read::ReadResult<Visibility> deserialize_visibility_from_json_enum_object(json::Object o);
// A visibility from a variant name and the value that came with it (which must be null).
records::read::ReadResult<Visibility> visibility_from_json_value(std::string name, json::Value value);

}  // namespace vellix::graph::model

namespace vellix::graph {

const records::read::Table& record_table(const GraphStats*);
const records::read::Table& record_table(const GraphSnapshot*);

VELLIX_RECORD_READERS(GraphSnapshot, graph_snapshot)
VELLIX_RECORD_READERS(GraphStats, graph_stats)

// The CBOR bytes of graph_snapshot_to_json_value(graph.to_snapshot_at(now)), appended to `out`
// record by record: neither the snapshot nor a value tree of it is built. `each` (when set) may
// edit each record before it is encoded: the snapshot's members but its lists, every node, every
// edge.
void encode_graph_snapshot_cbor(std::string& out, const EntityGraph& graph, time::Timestamp now,
                                const std::function<void(json::Value&)>& each);
// The bytes encode_graph_snapshot_cbor(out, graph, now, {}) appends, handed to `sink` in order
// as they are made (records encoded on the pool a run at a time, each run handed over once the
// runs before it are), so that the payload is never held whole. The first failure of `sink`
// stops the encoding and is returned.
Status<os::Error> stream_graph_snapshot_cbor(const EntityGraph& graph, time::Timestamp now, const os::ByteSink& sink);
// The bytes encode_graph_snapshot_cbor(out, graph, now, {}) appends, made from `previous`, the
// bytes it gave for the same graph at another time: only the time stamp differs between the two.
// Nothing when `previous` does not begin as that encoder's payload does (a map of five members,
// "schema_version" of this schema, then "generated_at" text).
std::optional<std::string> restamp_graph_snapshot_cbor(std::string_view previous, time::Timestamp now);

}  // namespace vellix::graph
