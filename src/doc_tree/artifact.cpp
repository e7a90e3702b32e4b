/*
 * Writes and reads one DocTreeDocument as an artifact file by way of its JSON value; both
 * directions pass the same kind and schema version, so a change to the stored form has to reach
 * both.
 */
#include "doc_tree/artifact.hpp"

#include "vellix_core/vxb.hpp"

namespace vellix::vxb {

Status<os::Error> write_doc_tree_document_artifact(const std::string& path, const doc_tree::DocTreeDocument& doc) {
  return write_json_value_artifact_file(path, ArtifactKind::DocTree, kDocTreeSchemaVersion,
                                        doc_tree::doc_tree_document_to_json_value(doc));
}

Result<doc_tree::DocTreeDocument, os::Error> read_doc_tree_document_artifact(const std::string& path) {
  return read_record_artifact_file<doc_tree::DocTreeDocument>(path, ArtifactKind::DocTree, kDocTreeSchemaVersion,
                                                              doc_tree::deserialize_doc_tree_document_from_json_value);
}

}  // namespace vellix::vxb
