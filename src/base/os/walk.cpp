/*
 * Lists the regular files of a tree through one `walk` callback, and can take the directory
 * listings for such a walk ahead on several threads. A caller runs the prefetch into a
 * DirectoryListings map, then passes that map in the options, where the walk picks it up. The
 * prefetch workers share a queue, a count of unfinished directories and the map under one mutex,
 * which they let go while listing a directory or asking `enter`. Both paths put directories
 * through the same ignore and UTF-8 tests.
 */
#include "base/os/walk.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <mutex>
#include <utility>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/os/work_pool.hpp"
#include "base/text.hpp"

namespace vellix::os {

bool has_extension(std::string_view name, std::string_view ext) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == ext;
}

std::string_view WalkedFile::name() const {
  // The result views disk_rel, so it lasts only as long as that string is unchanged.
  std::string_view rel = disk_rel;
  std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

namespace {

bool link_to_file_inside(const std::string& link, const std::string& inside) {
  if (inside.empty()) return false;
  // Both sides are canonical, so a link that leads out of `inside` through further links is judged
  // by where it ends.
  auto target = canonicalize(link);
  std::string rel;
  return target.ok() && relative_to(*target, inside, rel) && is_regular_file(*target);
}

// Whether walk_files descends into a directory: what its visit below decides, without telling.
bool file_walk_enters(const FileWalkOptions& options, const WalkEntry& dir) {
  return !(options.ignored && options.ignored(dir.rel, true)) && text::is_valid_utf8(dir.name);
}

}  // namespace

void prefetch_listings(const std::string& root, const std::function<bool(const WalkEntry& dir)>& enter,
                       DirectoryListings& listings, std::size_t max_depth, std::size_t threads) {
  if (max_depth == 0) return;
  auto root_listing = list_dir(root);
  if (!root_listing) return;
  // A directory to descend into: its path and relative path, and the depth of its entries.
  struct Dir {
    std::string path, rel;
    std::size_t depth = 0;
  };
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<Dir> queue;
  std::size_t unfinished = 0;  // queued or being worked on
  std::exception_ptr failure;
  // The directories below one listed at `depth - 1` that a walk would enter.
  auto entered = [&](const std::string& path, const std::string& rel, const std::vector<DirEntry>& entries,
                     std::size_t depth) {
    std::vector<Dir> out;
    if (depth >= max_depth) return out;  // a walk lists nothing at this depth
    for (const DirEntry& e : entries) {
      if (e.kind != FileKind::Dir) continue;
      WalkEntry entry;
      fill_walk_entry(entry, path, rel, e, depth);
      if (enter(entry)) out.push_back({std::move(entry.path), std::move(entry.rel), depth + 1});
    }
    return out;
  };
  // With max_depth 2, the root's directories are queued at depth 2 and listed, but `entered`
  // returns nothing for their entries; with 1 the queue starts empty.
  queue = entered(root, "", *root_listing, 1);
  unfinished = queue.size();
  // Each index is one long-running worker, not one directory. If fewer threads are lent, one
  // worker can drain the queue alone, and bodies started later find nothing unfinished and return.
  const std::size_t workers = pool_size(threads, usable_processors());
  parallel_for(workers, workers, [&](std::size_t) {
    std::unique_lock lock(mutex);
    for (;;) {
      // An empty queue alone is no reason to stop: a directory being listed may still add more, so
      // workers leave only when `unfinished` is 0 or a failure is set.
      wake.wait(lock, [&] { return !queue.empty() || unfinished == 0 || failure; });
      if (queue.empty() || failure) return;
      Dir dir = std::move(queue.back());
      queue.pop_back();
      try {
        // Entries of the map are never moved, so a listing found stays where it is.
        const Result<std::vector<DirEntry>, Error>* listed = nullptr;
        if (auto it = listings.find(dir.path); it != listings.end()) listed = &it->second;
        if (!listed) {
          lock.unlock();
          Result<std::vector<DirEntry>, Error> fresh = list_dir_unfollowed(dir.path);
          lock.lock();
          listed = &listings.emplace(dir.path, std::move(fresh)).first->second;
        }
        std::vector<Dir> below;
        if (*listed) {
          lock.unlock();
          below = entered(dir.path, dir.rel, **listed, dir.depth);
          lock.lock();
        }
        // Children are counted under the same lock hold that retires their parent below, so no
        // waiting worker sees 0 while there is still work.
        unfinished += below.size();
        std::move(below.begin(), below.end(), std::back_inserter(queue));
      } catch (...) {
        if (!lock.owns_lock()) lock.lock();
        if (!failure) failure = std::current_exception();
      }
      --unfinished;
      wake.notify_all();
    }
  });
  if (failure) std::rethrow_exception(failure);
}

void prefetch_file_walk(const std::string& root, const FileWalkOptions& options, DirectoryListings& listings,
                        std::size_t threads) {
  // `options.ignored` can be called from several workers at once here, so it must allow that.
  prefetch_listings(
      root, [&](const WalkEntry& dir) { return file_walk_enters(options, dir); }, listings, SIZE_MAX, threads);
}

std::vector<WalkedFile> walk_files(const std::string& root, const FileWalkOptions& options) {
  std::vector<WalkedFile> files;
  auto ignored = [&](std::string_view rel, bool is_dir) { return options.ignored && options.ignored(rel, is_dir); };
  WalkOptions walk_options;
  walk_options.listings = options.listings;
  auto not_utf8 = [&](const WalkEntry& entry) {
    if (text::is_valid_utf8(entry.name)) return false;
    if (options.not_utf8) options.not_utf8(entry.rel);
    return true;
  };
  walk_options.visit = [&](const WalkEntry& entry) {
    // `ignored` goes first, so `options.not_utf8` is told only of entries the ignore rules did not
    // drop.
    if (entry.kind == FileKind::Dir)
      return ignored(entry.rel, true) || not_utf8(entry) ? WalkAction::Skip : WalkAction::Continue;
    if (entry.kind == FileKind::Symlink && !link_to_file_inside(entry.path, options.links_inside))
      return WalkAction::Continue;
    if ((entry.kind != FileKind::File && entry.kind != FileKind::Symlink) || ignored(entry.rel, false) ||
        not_utf8(entry))
      return WalkAction::Continue;
    std::string rel = text::from_utf8_lossy(entry.rel);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    // Names that are not UTF-8 were turned away above, so a backslash is what makes the forms
    // differ: "a\b.rs" on disk is asked about again as "a/b.rs".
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
