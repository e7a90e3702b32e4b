// os::mapped_pages — see mapped_pages.hpp.
#include "base/os/mapped_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vellix::os {

void release_mapped_pages(const void* p, std::size_t bytes) noexcept {
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (p == nullptr || page_size <= 0 || start > UINTPTR_MAX - bytes) return;
  const auto page = static_cast<std::uintptr_t>(page_size);
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t last = (start + bytes) / page * page;
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace vellix::os
