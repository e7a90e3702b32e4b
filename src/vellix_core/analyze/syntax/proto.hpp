// Protobuf includes: `tonic::include_proto!("pkg")` in item position stands for the code tonic
// generates from proto/pkg.proto. The generated items never appear in the sources, so the messages,
// services and oneofs of that file are scanned line by line and their generated entities added
// under the module that holds the invocation. Only a file whose canonical path lies inside the
// workspace is read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/analyze/syntax/tree.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::analyze::syntax {

// Appends the entities of a `tonic::include_proto!` invocation; any other macro adds nothing.
void analyze_proto_include(const Node& macro_invocation, std::string_view workspace_root, std::string_view module_path,
                           std::string_view file_path, std::vector<graph::model::Entity>& entities);
// The same over the text of a .proto file (no file access).
void scan_proto_declarations(std::string_view proto_text, std::string_view module_path, std::string_view file_path,
                             std::vector<graph::model::Entity>& entities);

std::string snake_case(std::string_view text);
std::string upper_camel_case(std::string_view text);
std::optional<std::string> keyword_declaration_name(std::string_view line, std::string_view keyword);

}  // namespace vellix::analyze::syntax
