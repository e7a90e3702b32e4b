/*
 * Fills a table of libarchive function pointers at run time and keeps the outcome for the whole
 * process. api() is the entry point: its first call runs load(), which opens the library and binds
 * each entry, and later calls return the same stored table or error.
 */
#include "base/libarchive.hpp"

#include "base/os/shared_library.hpp"

namespace vellix::libarchive {

namespace {

// The soname's major version is the ABI of the header the table's types come from.
constexpr const char* kLibrary = "libarchive.so.13";

Result<Api, std::string> load() {
  auto library = os::SharedLibrary::open(kLibrary);
  if (!library) return Err(std::move(library).error());
  Api a;
  const os::SharedLibrary& l = *library;
  // Every bind runs while the braced list is built, before the loop starts. The first failure in
  // list order is the one reported, and a partly filled table is never returned.
  for (auto status :
       {l.bind(a.read_new, "archive_read_new"), l.bind(a.read_free, "archive_read_free"),
        l.bind(a.read_support_filter_gzip, "archive_read_support_filter_gzip"),
        l.bind(a.read_support_format_tar, "archive_read_support_format_tar"),
        l.bind(a.read_support_format_zip, "archive_read_support_format_zip"),
        l.bind(a.read_open_memory, "archive_read_open_memory"), l.bind(a.read_next_header, "archive_read_next_header"),
        l.bind(a.read_data, "archive_read_data"), l.bind(a.error_string, "archive_error_string"),
        l.bind(a.file_count, "archive_file_count"), l.bind(a.entry_pathname, "archive_entry_pathname"),
        l.bind(a.entry_filetype, "archive_entry_filetype"), l.bind(a.entry_hardlink, "archive_entry_hardlink"),
        l.bind(a.entry_symlink, "archive_entry_symlink"), l.bind(a.entry_size_is_set, "archive_entry_size_is_set"),
        l.bind(a.entry_size, "archive_entry_size")}) {
    if (!status) return Err(std::move(status).error());
  }
  return a;
}

}  // namespace

const Result<Api, std::string>& api() {
  // Initialization of a local static runs once, and concurrent first callers wait for it. A
  // failure is kept too, so installing the library later has no effect until the process restarts.
  static const Result<Api, std::string> loaded = []() -> Result<Api, std::string> {
    auto a = load();
    if (!a) return Err("cannot load the archive reader: " + a.error());
    return a;
  }();
  return loaded;
}

}  // namespace vellix::libarchive
