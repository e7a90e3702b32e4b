// doc_tree: the DocTree corpus records (documents, their node trees, links and link provenance)
// with their one field table each, shared by the readers and writers (records/read.hpp).
//
// Nodes nest to any depth through `nodes`. The readers set no nesting limit of their own: a
// stored document is bounded by the payload decoder, and the streaming CBOR source by the same
// decoder limit (256 nested arrays and maps, i.e. 128 node levels).
// Only the record shapes with their readers and writers live here so far.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/records/read.hpp"

namespace vellix::doc_tree {

enum class DocTreeCorpusKind : uint8_t { Markdown, Text, Code, Documentation, Feature, Corpus };
std::span<const std::string_view> enum_names(DocTreeCorpusKind);
std::string_view corpus_kind_name(DocTreeCorpusKind kind);

struct DocTreeLinkProvenance {
  std::string analyzer;
  std::string file_path;
  uint64_t line = 0;
  std::string confidence;
  std::optional<std::string> detail;
  friend bool operator==(const DocTreeLinkProvenance&, const DocTreeLinkProvenance&) = default;
};

struct DocTreeLink {
  std::string kind;  // any link kind, kept as written
  std::string target;
  std::optional<std::string> target_node_id;
  std::optional<std::string> label;
  std::optional<DocTreeLinkProvenance> provenance;
  friend bool operator==(const DocTreeLink&, const DocTreeLink&) = default;
};

struct IndexNode {
  std::string title;
  std::string node_id;
  std::optional<DocTreeCorpusKind> kind;
  std::optional<std::string> source_path;
  std::optional<uint64_t> line_num;
  std::optional<uint64_t> end_line;
  std::optional<uint64_t> start_index;
  std::optional<uint64_t> end_index;
  std::optional<std::string> summary;
  std::optional<std::string> prefix_summary;
  std::optional<std::string> text;
  std::map<std::string, std::string> metadata;
  std::vector<DocTreeLink> links;
  std::vector<IndexNode> nodes;
  friend bool operator==(const IndexNode&, const IndexNode&) = default;
};

struct DocTreeDocument {
  std::string doc_id;
  std::string doc_name;
  std::string doc_description;
  DocTreeCorpusKind kind = DocTreeCorpusKind::Markdown;
  std::optional<std::string> source_path;
  std::optional<uint64_t> line_count;
  std::vector<IndexNode> structure;
  friend bool operator==(const DocTreeDocument&, const DocTreeDocument&) = default;
};

const records::read::Table& record_table(const DocTreeLinkProvenance*);
const records::read::Table& record_table(const DocTreeLink*);
const records::read::Table& record_table(const IndexNode*);
const records::read::Table& record_table(const DocTreeDocument*);

VELLIX_RECORD_READERS(DocTreeDocument, doc_tree_document)
VELLIX_RECORD_READERS(IndexNode, index_node)
VELLIX_RECORD_LIST_READER(IndexNode, index_node)
VELLIX_RECORD_READERS(DocTreeLink, doc_tree_link)
VELLIX_RECORD_LIST_READER(DocTreeLink, doc_tree_link)
VELLIX_RECORD_READERS(DocTreeLinkProvenance, doc_tree_link_provenance)

// Key tables: a key's position in declared order, or the field count for any other key.
size_t doc_tree_document_field_index(std::string_view key);
size_t index_node_field_index(std::string_view key);
// A stored corpus-kind name's position (markdown 0 … corpus 5), or the unknown-variant error.
records::read::ReadResult<size_t> corpus_kind_variant_index(std::string_view name);
records::read::ReadResult<DocTreeCorpusKind> deserialize_corpus_kind_from_json_value(json::Value v);

}  // namespace vellix::doc_tree
