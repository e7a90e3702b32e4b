// libarchive: the archive reader (ZIP, tar.gz), loaded on first use instead of linked.
//
// Only the DOCX adapter and the self-update read archives; linking the library (with its
// compression and XML dependencies) would make every command pay for mapping it at start-up. The
// table holds exactly the functions those readers call, typed from libarchive's own header, so a
// call through it is checked like a direct call.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

#include "base/result.hpp"

namespace vellix::libarchive {

struct Api {
  decltype(&archive_read_new) read_new = nullptr;
  decltype(&archive_read_free) read_free = nullptr;
  decltype(&archive_read_support_filter_gzip) read_support_filter_gzip = nullptr;
  decltype(&archive_read_support_format_tar) read_support_format_tar = nullptr;
  decltype(&archive_read_support_format_zip) read_support_format_zip = nullptr;
  decltype(&archive_read_open_memory) read_open_memory = nullptr;
  decltype(&archive_read_next_header) read_next_header = nullptr;
  decltype(&archive_read_data) read_data = nullptr;
  decltype(&archive_error_string) error_string = nullptr;
  decltype(&archive_file_count) file_count = nullptr;
  decltype(&archive_entry_pathname) entry_pathname = nullptr;
  decltype(&archive_entry_filetype) entry_filetype = nullptr;
  decltype(&archive_entry_hardlink) entry_hardlink = nullptr;
  decltype(&archive_entry_symlink) entry_symlink = nullptr;
  decltype(&archive_entry_size_is_set) entry_size_is_set = nullptr;
  decltype(&archive_entry_size) entry_size = nullptr;
};

// The loaded library, or the reason it is missing ("cannot load the archive reader: ..."). Loaded
// once per process, on the first call; safe from any thread.
const Result<Api, std::string>& api();

}  // namespace vellix::libarchive
