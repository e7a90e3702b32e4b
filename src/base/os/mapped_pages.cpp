// os::mapped_pages — see mapped_pages.hpp.
#include "base/os/mapped_pages.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace vellix::os {

void release_mapped_pages(const void* p, std::size_t bytes) noexcept {
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (p == nullptr || page_size <= 0 || start > UINTPTR_MAX - bytes) return;
  const auto page = static_cast<std::uintptr_t>(page_size);
  // Rounds the start up and the end down, so a page shared with bytes outside the range is kept:
  // with 4096-byte pages, start 5000 and 10000 bytes give first 8192 and last 12288, one page.
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t last = (start + bytes) / page * page;
  // A range holding no whole page can put last below first, and the unsigned difference would then
  // wrap.
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

std::optional<std::size_t> resident_bytes() noexcept {
  // Opened once: every later question is one read.
  static const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  // The static keeps a failed open too, so every later call also answers none.
  if (statm < 0) return std::nullopt;
  char text[128];
  // Reading at offset 0 leaves the shared descriptor's position alone, so concurrent calls do not
  // disturb each other.
  const ssize_t got = ::pread(statm, text, sizeof text - 1, 0);
  if (got <= 0) return std::nullopt;
  text[got] = '\0';
  // "size resident shared ...", in pages.
  const char* at = std::strchr(text, ' ');
  if (at == nullptr) return std::nullopt;
  std::size_t pages = 0;
  const auto [end, ec] = std::from_chars(at + 1, text + got, pages);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (ec != std::errc() || end == at + 1 || page_size <= 0) return std::nullopt;
  // Saturates where the product would wrap to a small number.
  if (pages > SIZE_MAX / static_cast<std::size_t>(page_size)) return SIZE_MAX;
  return pages * static_cast<std::size_t>(page_size);
}

}  // namespace vellix::os
