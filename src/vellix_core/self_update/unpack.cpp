#include "vellix_core/self_update/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <memory>

namespace vellix::self_update::unpack {

namespace {

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string reader_text(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr && *text != '\0' ? std::string(text) : std::string(fallback);
}

std::string_view last_component(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool is_candidate(archive_entry* entry, std::string_view file_name) {
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr || is_unsafe_entry_name(name)) return false;
  if (last_component(name) != file_name) return false;
  if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) return false;
  if (archive_entry_symlink(entry) != nullptr) return false;
  return !(archive_entry_size_is_set(entry) && archive_entry_size(entry) <= 0);
}

}  // namespace

bool is_unsafe_entry_name(std::string_view name) {
  if (name.empty()) return true;
  if (name.front() == '/' || name.front() == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;  // a drive prefix such as C:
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
  std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
  if (!reader) return Err(std::string("cannot create an archive reader"));
  archive* a = reader.get();
  if (format == ArchiveFormat::TarGz) {
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
  } else {
    archive_read_support_format_zip(a);
  }
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return Err(reader_text(a, "unreadable archive"));
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return Err(reader_text(a, "unreadable archive entry"));
    if (!is_candidate(entry, file_name)) continue;
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
      const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
      if (n < 0) return Err(reader_text(a, "unreadable archive entry"));
      if (n == 0) break;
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
