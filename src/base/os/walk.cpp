#include "base/os/walk.hpp"

#include <algorithm>
#include <utility>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/text.hpp"

namespace vellix::os {

bool has_extension(std::string_view name, std::string_view ext) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == ext;
}

std::string_view WalkedFile::name() const {
  std::string_view rel = disk_rel;
  std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

namespace {

bool link_to_file_inside(const std::string& link, const std::string& inside) {
  if (inside.empty()) return false;
  auto target = canonicalize(link);
  std::string rel;
  return target.ok() && relative_to(*target, inside, rel) && is_regular_file(*target);
}

}  // namespace

std::vector<WalkedFile> walk_files(const std::string& root, const FileWalkOptions& options) {
  std::vector<WalkedFile> files;
  auto ignored = [&](std::string_view rel, bool is_dir) { return options.ignored && options.ignored(rel, is_dir); };
  WalkOptions walk_options;
  auto not_utf8 = [&](const WalkEntry& entry) {
    if (text::is_valid_utf8(entry.name)) return false;
    if (options.not_utf8) options.not_utf8(entry.rel);
    return true;
  };
  walk_options.visit = [&](const WalkEntry& entry) {
    if (entry.kind == FileKind::Dir)
      return ignored(entry.rel, true) || not_utf8(entry) ? WalkAction::Skip : WalkAction::Continue;
    if (entry.kind == FileKind::Symlink && !link_to_file_inside(entry.path, options.links_inside))
      return WalkAction::Continue;
    if ((entry.kind != FileKind::File && entry.kind != FileKind::Symlink) || ignored(entry.rel, false) ||
        not_utf8(entry))
      return WalkAction::Continue;
    std::string rel = text::from_utf8_lossy(entry.rel);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (options.recheck_text_form && rel != entry.rel && ignored(rel, false)) return WalkAction::Continue;
    WalkedFile file{entry.path, entry.rel, std::move(rel)};
    if (options.keep && !options.keep(file)) return WalkAction::Continue;
    files.push_back(std::move(file));
    return WalkAction::Continue;
  };
  (void)walk(root, walk_options);  // a root that cannot be listed has no files
  return files;
}

}  // namespace vellix::os
