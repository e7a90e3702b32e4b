// os::walk: the regular files of a tree, as every reader of a workspace's files lists them.
//
// One listing under the walkers that pick files out of a workspace: os::walk underneath
// (entries of each directory sorted by name bytes, symbolic links neither followed nor listed
// unless the caller admits links to files that stay inside a directory,
// directories that cannot be listed skipped silently), a caller's ignore decision that prunes
// directories and drops files, only regular files kept (a FIFO or device named like a source
// file never reaches a reader), and every relative path also in its text form. Which paths a
// workspace leaves alone is not known here: the caller answers through the callback.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/os/fs.hpp"

namespace vellix::os {

struct WalkedFile {
  std::string path;      // the root joined with disk_rel, as os::walk builds it; open the file through this
  std::string disk_rel;  // relative to the root, the name bytes as on disk, '/'-separated
  std::string rel;       // disk_rel as text: lossy UTF-8 (U+FFFD per invalid sequence), every '\' as '/'

  // The last component of disk_rel.
  std::string_view name() const;

  friend bool operator==(const WalkedFile&, const WalkedFile&) = default;
};

struct FileWalkOptions {
  // True when the entry below the root is left out; a directory it answers true for is not
  // entered. Asked with the on-disk relative path for directories and regular files (a link is
  // neither). Unset: nothing is left out.
  std::function<bool(std::string_view rel, bool is_dir)> ignored{};
  // When a file's text form differs from its on-disk path (a name that is not UTF-8 or holds a
  // backslash), ask `ignored` about the text form as well, as a file.
  bool recheck_text_form = false;
  // When set (a canonical directory path), a symbolic link whose canonical target is a regular
  // file inside this directory is given like a regular file (under the link's own path); links
  // to directories are still never entered. Unset: links are left out.
  std::string links_inside{};
  // Asked last about each file the walk would give; a file it answers false for is left out, so
  // a caller that wants few of a tree's files never holds the listing of all of them. Unset:
  // every file is kept.
  std::function<bool(const WalkedFile& file)> keep{};
  // Told the on-disk relative path of each entry left out because its name is not UTF-8.
  std::function<void(std::string_view disk_rel)> not_utf8{};
  // Listings taken ahead (prefetch_file_walk), used in place of listing those directories again.
  const DirectoryListings* listings = nullptr;
};

// Whether a file name's extension is exactly `ext`: the part after its last '.', unless that dot
// starts the name (".rs" has none, "a.b.rs" has "rs"); the usual test of a `keep` callback.
bool has_extension(std::string_view name, std::string_view ext);

// The regular files below the root in walk order: depth-first, each directory's entries by name
// bytes, so "a/b" comes before "a.c". Nothing when the root cannot be listed. A file or directory
// whose name is not UTF-8 is left out (a directory with its whole tree), after the ignore rules:
// its text form would name no file on disk, so nothing read through it could be found again.
std::vector<WalkedFile> walk_files(const std::string& root, const FileWalkOptions& options = {});

// Takes ahead, on up to `threads` workers (0: one per logical processor), the listings a walk of
// `root` takes: each directory below the root that a walk descends into, met as os::walk meets it
// (the same path, relative path, name, kind and depth), where `enter` admits it and its depth is
// below `max_depth`. A directory already in `listings` is not listed again but is descended
// through, so walks with different rules can share what they both list. `enter` is asked from any
// thread and decides from the entry alone. A directory that cannot be listed is kept as its
// error. Nothing is noted in an access log here: a walk notes each listing it takes.
void prefetch_listings(const std::string& root, const std::function<bool(const WalkEntry& dir)>& enter,
                       DirectoryListings& listings, std::size_t max_depth = SIZE_MAX, std::size_t threads = 0);
// The listings walk_files(root, options) takes, taken ahead in the same way.
void prefetch_file_walk(const std::string& root, const FileWalkOptions& options, DirectoryListings& listings,
                        std::size_t threads = 0);

}  // namespace vellix::os
