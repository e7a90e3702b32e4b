// The DocTree artifact doc_tree.vx (kind doc_tree, schema 4): one DocTreeDocument as the JSON
// value of its writer. Declared in vxb beside the other typed artifact reads, but built into the
// doc_tree library, because the core library must not depend on the DocTree records.
#pragma once

#include <string>

#include "doc_tree/doc_tree.hpp"
#include "vellix_core/os/error.hpp"
#include "vellix_core/result.hpp"

namespace vellix::vxb {

inline constexpr uint32_t kDocTreeSchemaVersion = 4;

Status<os::Error> write_doc_tree_document_artifact(const std::string& path, const doc_tree::DocTreeDocument& doc);
// Container and reader failures come back as invalid-data errors with the reader's message.
Result<doc_tree::DocTreeDocument, os::Error> read_doc_tree_document_artifact(const std::string& path);

}  // namespace vellix::vxb
