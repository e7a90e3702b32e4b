/*
 * Stores an index's named files either in a folder on disk or in a map in memory. Both kinds check
 * a new name with check_file_name and report missing and existing files with the same errors. A
 * read returns a view together with a shared owner, so the bytes outlive the directory's own
 * entry. Taking over a finished file goes through adopt, which copies by default and keeps the
 * view in RamDirectory. The in-memory map is guarded by one mutex, while the folder version holds
 * nothing but its path.
 */
#include "fulltext/directory.hpp"

#include <utility>

#include "base/os/fs.hpp"

namespace vellix::fulltext {

namespace {

constexpr std::size_t kMaxFileBytes = std::size_t{4} << 30;

Error already_exists(const std::string& name) {
  return make_error(Error::Kind::FileExists, "file `" + name + "` already exists");
}

Error not_found(const std::string& name) {
  return make_error(Error::Kind::FileNotFound, "file `" + name + "` does not exist");
}

Error io_error(std::string_view what, const std::string& name, const os::Error& e) {
  return make_error(Error::Kind::Io, std::string(what) + " `" + name + "`: " + e.message);
}

}  // namespace

Status<Error> check_file_name(const std::string& name) {
  // FsDirectory joins the name to its path, so a "/" or ".." would lead out of the folder, and a
  // NUL would end the path early in system calls.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return Err(make_error(Error::Kind::InvalidArgument, "`" + name + "` is not a file name of an index directory"));
  }
  return ok_unit();
}

// Reads the whole file to find out, so it costs as much as read(), and any failed read counts as
// absent.
bool Directory::exists(const std::string& name) const { return read(name).ok(); }

Status<Error> Directory::adopt(const std::string& name, FileBytes file) {
  if (file.source == nullptr) return create(name, file.bytes);
  std::string copy;
  // The size is compared as well, so that a short read fails here instead of creating a shortened
  // file.
  if (!file.source->read(file.bytes, copy) || copy.size() != file.bytes.size())
    return Err(make_error(Error::Kind::Io, "cannot read `" + name + "`: its file no longer holds it"));
  return create(name, copy);
}

Result<std::vector<std::string>, Error> FsDirectory::list() const {
  auto entries = os::list_dir(path_);
  if (!entries) return Err(io_error("cannot list", path_, entries.error()));
  std::vector<std::string> out;
  for (const os::DirEntry& e : *entries) {
    // Subfolders and other entries that are not plain files do not belong to the index.
    if (e.kind == os::FileKind::File) out.push_back(e.name);
  }
  return out;
}

Result<FileBytes, Error> FsDirectory::read(const std::string& name) const {
  if (auto st = check_file_name(name); !st) return Err(std::move(st).error());
  auto content = os::read_file(path_ + "/" + name, kMaxFileBytes, {.follow_symlinks = false});
  if (!content) {
    if (content.error().not_found()) return Err(not_found(name));
    return Err(io_error("cannot read", name, content.error()));
  }
  auto owned = std::make_shared<const std::string>(std::move(content).value());
  // The view points into the string held by the shared pointer. Moving the pointer on the next
  // line leaves that string where it is, so the view stays valid.
  std::string_view view = *owned;
  return FileBytes{std::move(owned), view, nullptr};
}

Status<Error> FsDirectory::create(const std::string& name, std::string_view content) {
  if (auto st = check_file_name(name); !st) return st;
  auto st = os::create_exclusive_unsynced(path_ + "/" + name, content);
  if (!st) {
    // Existence is learnt from the failed creation, not from a check beforehand, which another
    // process could overtake.
    if (st.error().already_exists()) return Err(already_exists(name));
    return Err(io_error("cannot create", name, st.error()));
  }
  return ok_unit();
}

Status<Error> FsDirectory::remove(const std::string& name) {
  if (auto st = check_file_name(name); !st) return st;
  auto st = os::remove_file(path_ + "/" + name);
  if (!st) {
    if (st.error().not_found()) return Err(not_found(name));
    return Err(io_error("cannot remove", name, st.error()));
  }
  return ok_unit();
}

Result<std::vector<std::string>, Error> RamDirectory::list() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  // The map's key order already gives the byte order that list() promises.
  for (const auto& [name, _] : files_) out.push_back(name);
  return out;
}

Result<FileBytes, Error> RamDirectory::read(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(name);
  if (it == files_.end()) return Err(not_found(name));
  // The copy shares the owner, so the bytes stay alive for the reader even after remove().
  return it->second;
}

// The caller must hold mu_. Locking it here again would deadlock, and releasing it between this
// check and the insertion would let two threads both pass with one name.
Status<Error> RamDirectory::check_new(const std::string& name) const {
  if (auto st = check_file_name(name); !st) return st;
  if (files_.count(name)) return Err(already_exists(name));
  return ok_unit();
}

Status<Error> RamDirectory::create(const std::string& name, std::string_view content) {
  std::lock_guard lock(mu_);
  if (auto st = check_new(name); !st) return st;
  // The content is copied because the caller's view may end after the call.
  auto owned = std::make_shared<const std::string>(content);
  std::string_view view = *owned;
  files_.emplace(name, FileBytes{std::move(owned), view, nullptr});
  return ok_unit();
}

Status<Error> RamDirectory::add_view(const std::string& name, std::shared_ptr<const void> owner, std::string_view bytes,
                                     std::shared_ptr<const MappedSource> source) {
  std::lock_guard lock(mu_);
  if (auto st = check_new(name); !st) return st;
  files_.emplace(name, FileBytes{std::move(owner), bytes, std::move(source)});
  return ok_unit();
}

Status<Error> RamDirectory::adopt(const std::string& name, FileBytes file) {
  // Takes no lock itself, since add_view does. Passing `source` along keeps a mapped file readable
  // through its MappedSource.
  return add_view(name, std::move(file.owner), file.bytes, std::move(file.source));
}

Status<Error> RamDirectory::remove(const std::string& name) {
  std::lock_guard lock(mu_);
  // The name needs no check: a bad one was never let into the map, so it is reported as not found.
  if (files_.erase(name) == 0) return Err(not_found(name));
  return ok_unit();
}

}  // namespace vellix::fulltext
