/*
 * Finds one program in an in-memory archive and returns its bytes, calling libarchive through a
 * table of functions. extract_program walks the entries in order, is_candidate judges each by its
 * header alone, and the first accepted entry that yields data ends the walk. Failures come back as
 * text, and nothing is written to disk.
 */
#include "vellix_core/self_update/unpack.hpp"

#include <fmt/format.h>

#include <memory>

#include "base/libarchive.hpp"

namespace vellix::self_update::unpack {

namespace {

// Frees the reader on every way out of extract_program. A reader exists only once the library
// table has loaded, so the dereference holds.
struct ReaderDeleter {
  void operator()(archive* a) const { libarchive::api()->read_free(a); }
};

std::string reader_text(const libarchive::Api& api, archive* a, std::string_view fallback) {
  const char* text = api.error_string(a);
  return text != nullptr && *text != '\0' ? std::string(text) : std::string(fallback);
}

std::string_view last_component(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool is_candidate(const libarchive::Api& api, archive_entry* entry, std::string_view file_name) {
  const char* name = api.entry_pathname(entry);
  if (name == nullptr || is_unsafe_entry_name(name)) return false;
  if (last_component(name) != file_name) return false;
  // A tar hard link can be reported as a regular file, so the link target is tested as well.
  if (api.entry_filetype(entry) != AE_IFREG || api.entry_hardlink(entry) != nullptr) return false;
  if (api.entry_symlink(entry) != nullptr) return false;
  // An entry of undeclared size passes here; extract_program sees after reading whether it was
  // empty.
  return !(api.entry_size_is_set(entry) && api.entry_size(entry) <= 0);
}

}  // namespace

bool is_unsafe_entry_name(std::string_view name) {
  if (name.empty()) return true;
  if (name.front() == '/' || name.front() == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;  // a drive prefix such as C:
  // Counts the directories below the root. `a/../b` runs 1, 0, 1 and is accepted; `a/../../b`
  // reaches -1 and is refused, even though it descends again afterwards.
  long depth = 0;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

Result<std::string, std::string> extract_program(std::string_view bytes, ArchiveFormat format,
                                                 std::string_view file_name, std::uint64_t max_entry_bytes) {
  const auto& loaded = libarchive::api();
  if (!loaded) return Err(loaded.error());
  const libarchive::Api& api = *loaded;
  std::unique_ptr<archive, ReaderDeleter> reader(api.read_new());
  if (!reader) return Err(std::string("cannot create an archive reader"));
  archive* a = reader.get();
  if (format == ArchiveFormat::TarGz) {
    api.read_support_filter_gzip(a);
    api.read_support_format_tar(a);
  } else {
    api.read_support_format_zip(a);
  }
  // libarchive reads from the caller's buffer without copying it, so bytes must stay valid while
  // the reader lives.
  if (api.read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return Err(reader_text(api, a, "unreadable archive"));
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = api.read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return Err(reader_text(api, a, "unreadable archive entry"));
    if (!is_candidate(api, entry, file_name)) continue;
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
      const la_ssize_t n = api.read_data(a, buffer, sizeof buffer);
      if (n < 0) return Err(reader_text(api, a, "unreadable archive entry"));
      if (n == 0) break;
      // Tested before the append, so content never passes the cap: with a cap of 100 and 60 bytes
      // held, a 50-byte chunk is refused.
      if (content.size() + static_cast<std::uint64_t>(n) > max_entry_bytes) {
        return Err(fmt::format("binary `{}` exceeds {} bytes", file_name, max_entry_bytes));
      }
      content.append(buffer, static_cast<size_t>(n));
    }
    if (!content.empty()) return content;
  }
  return Err(fmt::format("binary `{}` not found in archive", file_name));
}

}  // namespace vellix::self_update::unpack
