// analyze::docs — the design-document analyzer (second file of the module; see docs.hpp).
#include "vellix_core/analyze/docs.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "doc_tree/markdown.hpp"
#include "vellix_core/analyze/cargo.hpp"
#include "vellix_core/analyze/docs.hpp"

namespace vellix::analyze::docs {
namespace {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::RelationKind;

// A section entity paired with the id of the section directly above it. The parent is empty for a
// top-level section, which is then linked from the document alone.
struct SectionVisit {
  Entity entity;
  std::optional<std::string> parent;
};

// Walks the heading tree parents first, so a section stands in the output before its subsections.
// The crumbs are passed by value: the title pushed here reaches this node's descendants but not
// its siblings. A "Setup" heading below "Guide" gets the description "Guide > Setup".
void collect_sections(const doc_tree::IndexNode& node, const std::string& path,
                      const std::optional<std::string>& parent, std::vector<std::string> crumbs,
                      std::vector<SectionVisit>& out) {
  crumbs.push_back(node.title);
  Entity e;
  e.id = "doc-section::" + path + "#" + node.node_id;
  e.kind = EntityKind::DocSection;
  e.file_path = path;
  e.line = node.line_num.value_or(1);
  e.end_line = node.end_line.value_or(e.line);
  for (std::size_t i = 0; i < crumbs.size(); ++i) e.description += (i ? " > " : "") + crumbs[i];
  // Copied before the entity is moved out, because the children need it as their parent id.
  std::string id = e.id;
  out.push_back({std::move(e), parent});
  for (const doc_tree::IndexNode& child : node.nodes) collect_sections(child, path, id, crumbs, out);
}

// The tree builder stands a single "Document" node in for a text without headings; that node is
// not a section. It alone carries no source path (every heading section does).
bool is_headingless(const doc_tree::DocTreeDocument& doc) {
  return doc.structure.size() == 1 && !doc.structure[0].source_path && doc.structure[0].nodes.empty();
}

}  // namespace

// Only the text after the last "/" counts, and a file called just ".md" gives an empty name.
std::string document_name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  while (name.ends_with(".md")) name.remove_suffix(3);
  return std::string(name);
}

// The first non-blank line settles the title even when it holds nothing but "#" marks; later lines
// are not tried then. The fallback name serves only a text whose lines are all blank.
std::string document_title(std::string_view text, std::string_view name) {
  for (std::string_view line : text::lines(text)) {
    std::string_view t = text::trim(line);
    if (t.empty()) continue;
    while (t.starts_with('#')) t.remove_prefix(1);
    // Cut like a heading title: every relation of the document repeats its description.
    return std::string(doc_tree::markdown::cut_title(text::trim(t)));
  }
  return std::string(name);
}

std::vector<DocumentationFile> load_documentation_files(const std::string& root,
                                                        const doc_tree::MarkdownTreeOptions& options) {
  // The sink drops whatever the ignore loader reports, so callers of this overload get no word of
  // a problem there.
  return load_documentation_files(root, options,
                                  workspace_ignore::WorkspaceIgnore::load(root, [](std::string_view) {}));
}

std::vector<DocumentationFile> load_documentation_files(const std::string& root,
                                                        const doc_tree::MarkdownTreeOptions& options,
                                                        const workspace_ignore::WorkspaceIgnore& ignore) {
  std::vector<DocumentationFile> out;
  for (const std::string& path : discover_documentation_files(root, ignore)) {
    std::optional<std::string> text = read_document_text(root, path);
    if (!text) continue;
    std::string name = document_name(path);
    auto doc = doc_tree::DocTreeDocument::from_markdown(path, name, path, *text, options);
    if (!doc) continue;  // empty file
    // Counted while the text is still here, since the next statement moves it into the record.
    uint64_t lines = text::lines(*text).size();
    out.push_back({std::move(*doc), path, std::move(name), std::move(*text), std::max<uint64_t>(lines, 1)});
  }
  return out;
}

WorkspaceAnalysis analyze_design_docs(const std::string& root) {
  // One set of ignore rules serves both the crate discovery and the documentation walk, so the two
  // agree on what is left out.
  const workspace_ignore::WorkspaceIgnore ignore = cargo::load_ignore_quietly(root);
  return analyze_design_docs(root, ignore, cargo::discover_workspace_crates(root, ignore));
}

WorkspaceAnalysis analyze_design_docs(const std::string& root, const workspace_ignore::WorkspaceIgnore& ignore,
                                      const std::vector<cargo::WorkspaceCrate>& crates) {
  // Sorted and without duplicates, so a document gets at most one describing relation per package
  // name, in a stable order.
  std::vector<std::string> packages;
  for (const cargo::WorkspaceCrate& c : crates) packages.push_back(c.name);
  std::sort(packages.begin(), packages.end());
  packages.erase(std::unique(packages.begin(), packages.end()), packages.end());

  doc_tree::MarkdownTreeOptions options;
  options.summary_max_chars = 180;
  options.include_text = true;
  WorkspaceAnalysis out;
  for (const DocumentationFile& file : load_documentation_files(root, options, ignore)) {
    const std::string doc_id = "doc::" + file.path;
    Entity doc;
    doc.id = doc_id;
    doc.kind = EntityKind::DesignDoc;
    doc.file_path = file.path;
    doc.line = 1;
    doc.end_line = file.line_count;
    doc.description = document_title(file.text, file.name);
    out.entities.push_back(std::move(doc));

    std::vector<SectionVisit> sections;
    if (!is_headingless(file.document))
      for (const doc_tree::IndexNode& node : file.document.structure)
        collect_sections(node, file.path, std::nullopt, {}, sections);
    for (SectionVisit& s : sections) {
      // Both relations read the section id, so they must be made before the entity is moved. For a
      // heading A with a subheading B the result is document to A, document to B and A to B: the
      // document links to its sections at every depth.
      out.relations.push_back({doc_id, s.entity.id, RelationKind::DocumentContains});
      if (s.parent) out.relations.push_back({*s.parent, s.entity.id, RelationKind::DocumentContains});
      out.entities.push_back(std::move(s.entity));
    }
    // A case-sensitive substring search over the whole text, code blocks included; one occurrence
    // is enough.
    for (const std::string& package : packages)
      if (file.text.find(package) != std::string::npos)
        out.relations.push_back({doc_id, "crate::" + package, RelationKind::DocumentDescribes});
  }
  return out;
}

}  // namespace vellix::analyze::docs
