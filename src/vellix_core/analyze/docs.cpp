#include "vellix_core/analyze/docs.hpp"

#include <algorithm>

#include "vellix_core/os/fs.hpp"
#include "vellix_core/os/path.hpp"
#include "vellix_core/text.hpp"
#include "vellix_core/workspace_ignore.hpp"

namespace vellix::analyze::docs {
namespace {

bool has_md_extension(std::string_view name) { return name.size() > 3 && name.ends_with(".md"); }

}  // namespace

std::vector<std::string> discover_documentation_files(const std::string& root) {
  const auto ignore = workspace_ignore::WorkspaceIgnore::load(root, [](const std::string&) {});
  std::vector<std::string> files;
  if (os::is_regular_file(os::join_path(root, "README.md")) && !ignore.is_ignored("README.md", false))
    files.emplace_back("README.md");
  for (std::string_view dir : {"docs", "design"}) {
    const std::string base = os::join_path(root, dir);
    if (!os::is_directory(base)) continue;
    os::WalkOptions options;
    options.visit = [&](const os::WalkEntry& entry) {
      std::string rel = std::string(dir) + "/" + text::from_utf8_lossy(entry.rel);
      std::replace(rel.begin(), rel.end(), '\\', '/');
      // A link is never a directory here, so it is never entered.
      if (ignore.is_ignored(rel, entry.kind == os::FileKind::Dir)) return os::WalkAction::Skip;
      if (!has_md_extension(entry.name)) return os::WalkAction::Continue;
      if (rel == "docs/adr-index.md" || rel == "docs/feature-index.md") return os::WalkAction::Continue;
      if (ignore.is_ignored(rel, false)) return os::WalkAction::Continue;
      files.push_back(std::move(rel));
      return os::WalkAction::Continue;
    };
    (void)os::walk(base, options);
  }
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

std::optional<std::string> read_document_text(const std::string& root, std::string_view rel) {
  auto full = os::confine(root, rel);
  if (!full) return std::nullopt;
  auto bytes = os::read_file(*full, kMaxDocumentBytes);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace vellix::analyze::docs
