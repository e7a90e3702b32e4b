// analyze::docs (DocTree half): documentation files loaded as heading trees, and the design-document
// analyzer that turns them into DesignDoc and DocSection entities.
//
// It lives in the DocTree library because it builds heading trees; vellix_core cannot link that
// library, so a caller in vellix_core receives this analyzer from the program (see the notes of
// the pipeline). Nothing here fails or prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "doc_tree/doc_tree.hpp"
#include "vellix_core/analyze/analyze.hpp"

namespace vellix::analyze::docs {

struct DocumentationFile {
  doc_tree::DocTreeDocument document;
  std::string path;  // workspace-relative
  std::string name;  // last segment without trailing ".md"s
  std::string text;
  uint64_t line_count = 1;
};

// "guide.md" gives "guide", "notes.md.md" gives "notes".
std::string document_name(std::string_view path);
// The first non-blank line without its leading "#"s, trimmed; `name` when there is none.
std::string document_title(std::string_view text, std::string_view name);

// The files of the discovery list, in its order; unreadable, non-UTF-8 and empty files are left out.
std::vector<DocumentationFile> load_documentation_files(const std::string& root,
                                                        const doc_tree::MarkdownTreeOptions& options);

WorkspaceAnalysis analyze_design_docs(const std::string& root);

}  // namespace vellix::analyze::docs
