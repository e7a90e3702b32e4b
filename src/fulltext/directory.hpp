// fulltext::Directory: where an index keeps its files.
//
// An index is a handful of named files (flat names, no folders). A directory lists them, reads
// one whole, creates one with its complete content (never replacing: an existing name fails
// with "file `{name}` already exists"), and removes one (for the writer's lock).
//
//   - FsDirectory: a folder on disk, for the writer. Files are created exclusively and
//     written whole, not synced: it is a staging area, whose files are read back and removed
//     (whatever keeps an index durably writes it on its own); reads are capped at 4 GiB.
//   - RamDirectory: files in memory. A file is either a copy made by create(), or a view of a
//     shared buffer (add_view), so an index can be opened straight from an unpacked artifact
//     payload without copying a byte or touching the file system.
//
// Reads hand out FileBytes: a view plus the owner that keeps it alive, so a reader can hold
// the view after the directory is gone. Both directories may be used from several threads.
//
// A writer that takes a finished file from elsewhere (a segment of an earlier index) hands it over
// with adopt(): a directory that can hold a view keeps the FileBytes as they are, without a copy
// (RamDirectory does); any other writes a copy, read from the file itself where the bytes are a
// mapping, so that a file cut short under it fails the copy rather than giving zeros.
//
// A view may be a read-only mapping of a file. Its FileBytes then carry a MappedSource: readers
// take the few bytes they decode at random (stored documents) from the file itself, and give the
// pages of a part back once they are done with it, so a process searching a large mapped index
// keeps resident only what it is reading now (the kernel may map a large stretch of a file for
// one touched byte).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "fulltext/error.hpp"

namespace vellix::fulltext {

// A read-only file mapping behind a view. Both calls take a part of the mapping as it was
// handed out (a sub-view of FileBytes::bytes), and may come from several threads at once (a
// search works on its segments in parallel).
class MappedSource {
 public:
  virtual ~MappedSource() = default;
  // The bytes of `part`, read from the file into `out` without touching the mapping; false when
  // the file no longer holds them.
  virtual bool read(std::string_view part, std::string& out) const = 0;
  // Gives back the whole pages inside `part`: a later read there maps them in again, with the
  // same bytes.
  virtual void release(std::string_view part) const noexcept = 0;
};

struct FileBytes {
  std::shared_ptr<const void> owner;
  std::string_view bytes;
  // Set when `bytes` are a file mapping (see MappedSource); none for bytes in memory.
  std::shared_ptr<const MappedSource> source;
};

class Directory {
 public:
  virtual ~Directory() = default;
  // The file names, sorted by bytes.
  virtual Result<std::vector<std::string>, Error> list() const = 0;
  virtual Result<FileBytes, Error> read(const std::string& name) const = 0;
  virtual Status<Error> create(const std::string& name, std::string_view content) = 0;
  virtual Status<Error> remove(const std::string& name) = 0;
  // Adds `file` under `name`, never replacing (as create); the default writes a copy with create().
  virtual Status<Error> adopt(const std::string& name, FileBytes file);
  bool exists(const std::string& name) const;
};

class FsDirectory final : public Directory {
 public:
  // The folder must exist.
  explicit FsDirectory(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  Result<std::vector<std::string>, Error> list() const override;
  Result<FileBytes, Error> read(const std::string& name) const override;
  Status<Error> create(const std::string& name, std::string_view content) override;
  Status<Error> remove(const std::string& name) override;

 private:
  std::string path_;
};

class RamDirectory final : public Directory {
 public:
  Result<std::vector<std::string>, Error> list() const override;
  Result<FileBytes, Error> read(const std::string& name) const override;
  Status<Error> create(const std::string& name, std::string_view content) override;
  Status<Error> remove(const std::string& name) override;
  // Keeps `file` as a view (add_view).
  Status<Error> adopt(const std::string& name, FileBytes file) override;
  // Adds a file that is a view into memory kept alive by `owner` (no copy); `source` when that
  // memory is a file mapping.
  Status<Error> add_view(const std::string& name, std::shared_ptr<const void> owner, std::string_view bytes,
                         std::shared_ptr<const MappedSource> source = nullptr);

 private:
  Status<Error> check_new(const std::string& name) const;
  mutable std::mutex mu_;
  std::map<std::string, FileBytes> files_;
};

// The error for a name a directory cannot hold (empty, "." or "..", or containing '/' or NUL),
// or none.
Status<Error> check_file_name(const std::string& name);

}  // namespace vellix::fulltext
