// analyze::analysis: the workspace's Rust source files, attributed to their crates.
#include "vellix_core/analyze/analysis.hpp"

#include <functional>
#include <unordered_map>

#include <fmt/format.h>

#include "base/os/walk.hpp"
#include "vellix_core/analyze/source_chunks.hpp"
#include "vellix_core/analyze/syntax/resolve.hpp"

namespace vellix::analyze {

namespace {

bool has_rs_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "rs";
}

size_t component_count(std::string_view path) {
  size_t n = 0;
  bool in = false;
  for (char c : path) {
    if (c == '/')
      in = false;
    else if (!in)
      in = true, ++n;
  }
  return n;
}

}  // namespace

namespace {

bool is_rust_source(const os::WalkedFile& file) {
  return has_rs_extension(file.name()) && !source_chunks::is_build_output_path(file.rel);
}

// Each file attributed to the crate whose directory holds it most deeply.
template <class Files>
std::vector<RustSourceFile> attribute_to_crates(const std::vector<cargo::WorkspaceCrate>& crates, Files&& walked) {
  std::vector<RustSourceFile> files;
  std::vector<std::shared_ptr<const syntax::CrateLayout>> layouts(crates.size());
  for (size_t i = 0; i < crates.size(); ++i)
    if (crates[i].layout != syntax::CrateLayout{})
      layouts[i] = std::make_shared<const syntax::CrateLayout>(crates[i].layout);
  std::vector<size_t> depths(crates.size());
  for (size_t i = 0; i < crates.size(); ++i) depths[i] = component_count(crates[i].dir);
  // The owner of a directory's files, found once per directory: a crate directory holds a file
  // exactly when it holds (or is) the file's directory, as no directory has the file's own path.
  auto deepest_holding = [&](std::string_view path) {
    // The deepest crate directory owns the file: a root package must not swallow its members.
    size_t owner = crates.size();
    for (size_t i = 0; i < crates.size(); ++i) {
      if (!syntax::path_starts_with(path, crates[i].dir)) continue;
      if (owner == crates.size() || depths[i] > depths[owner]) owner = i;
    }
    return owner;
  };
  std::unordered_map<std::string, size_t> owner_of_dir;
  walked([&](std::string path, std::string rel) {
    const size_t slash = path.rfind('/');
    size_t owner = crates.size();
    if (slash == std::string::npos) {
      owner = deepest_holding(path);
    } else {
      const std::string_view dir = std::string_view(path).substr(0, slash == 0 ? 1 : slash);
      auto [it, fresh] = owner_of_dir.try_emplace(std::string(dir), crates.size());
      if (fresh) it->second = deepest_holding(dir);
      owner = it->second;
    }
    if (owner < crates.size())
      files.push_back({std::move(path), std::move(rel), crates[owner].name, crates[owner].dir, layouts[owner]});
  });
  return files;
}

}  // namespace

WorkspaceFiles list_workspace_files(const std::string& root, const workspace_ignore::WorkspaceIgnore& ignore) {
  os::DirectoryListings listings;
  return list_workspace_files(root, ignore, listings);
}

WorkspaceFiles list_workspace_files(const std::string& root, const workspace_ignore::WorkspaceIgnore& ignore,
                                    os::DirectoryListings& listings) {
  WorkspaceFiles out;
  // Not asked about text forms: a walk that is asks about a listed file afterwards
  // (text_form_kept), which gives what it would have kept.
  const os::FileWalkOptions walk{.ignored = std::bind_front(&workspace_ignore::WorkspaceIgnore::is_ignored, &ignore),
                                 .not_utf8 = [&out](std::string_view rel) { out.names_not_utf8.emplace_back(rel); },
                                 .listings = &listings};
  os::prefetch_file_walk(root, walk, listings);
  out.files = os::walk_files(root, walk);
  return out;
}

bool text_form_kept(const os::WalkedFile& file, const workspace_ignore::WorkspaceIgnore& ignore) {
  return file.rel == file.disk_rel || !ignore.is_ignored(file.rel, false);
}

std::vector<RustSourceFile> collect_rust_source_files(const std::string& root,
                                                      const std::vector<cargo::WorkspaceCrate>& crates,
                                                      const workspace_ignore::WorkspaceIgnore& ignore) {
  // Only regular files: a directory or a FIFO named `x.rs` is not a source file. An unlistable
  // root simply has no files.
  const os::FileWalkOptions walk{.ignored = std::bind_front(&workspace_ignore::WorkspaceIgnore::is_ignored, &ignore),
                                 .keep = is_rust_source};
  std::vector<os::WalkedFile> walked = os::walk_files(root, walk);
  return attribute_to_crates(crates, [&](const auto& add) {
    for (os::WalkedFile& file : walked) add(std::move(file.path), std::move(file.rel));
  });
}

std::vector<RustSourceFile> collect_rust_source_files(const std::vector<cargo::WorkspaceCrate>& crates,
                                                      const WorkspaceFiles& listing) {
  return attribute_to_crates(crates, [&](const auto& add) {
    for (const os::WalkedFile& file : listing.files)
      if (is_rust_source(file)) add(file.path, file.rel);
  });
}

std::vector<std::string> names_not_utf8_report_lines(const std::vector<std::string>& names, std::size_t examples) {
  if (names.empty()) return {};
  std::string shown;
  for (std::size_t i = 0; i < names.size() && i < examples; ++i) {
    if (i > 0) shown += ", ";
    for (const char c : names[i]) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && byte < 0x7f)
        shown += c;
      else
        shown += fmt::format("\\x{:02x}", byte);
    }
  }
  return {
      fmt::format("Warning: left out {} file(s) or directories whose names are not UTF-8: {}", names.size(), shown)};
}

std::vector<std::string> rust_parse_report_lines(const RustParseSummary& summary, std::size_t examples) {
  std::vector<std::string> lines;
  if (summary.files_partly_analysed == 0 && summary.items_left_out == 0 && summary.files_not_parsed == 0) return lines;
  lines.push_back(
      fmt::format("Rust parser: {} files partly analysed ({} items left out), {} files without their module",
                  summary.files_partly_analysed, summary.items_left_out, summary.files_not_parsed));
  for (std::size_t i = 0; i < summary.not_parsed.size() && i < examples; ++i)
    lines.push_back(fmt::format("  without module: {}: {}", summary.not_parsed[i].first, summary.not_parsed[i].second));
  return lines;
}

}  // namespace vellix::analyze
