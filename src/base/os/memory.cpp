/*
 * Maps anonymous blocks aligned to 2 MiB and tunes how the C library's heap takes and returns
 * memory. No size is stored with a block: mapping and freeing round the byte count the same way,
 * so the caller must free with the count it asked for. The heap settings hold for the whole
 * process.
 */
#include "base/os/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "base/os/work_pool.hpp"

namespace vellix::os {

namespace {
std::size_t round_up(std::size_t bytes) { return (bytes + kLargeBlockBytes - 1) & ~(kLargeBlockBytes - 1); }
}  // namespace

void* allocate_large_block(std::size_t bytes) noexcept {
  // The bound leaves room for both the rounding and the extra block, so neither sum wraps.
  if (bytes == 0 || bytes > SIZE_MAX - 2 * kLargeBlockBytes) return nullptr;
  const std::size_t size = round_up(bytes);
  // Map one extra block so that a 2 MiB aligned run fits, then give back what lies outside it.
  const std::size_t mapped = size + kLargeBlockBytes;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  // For a 4 MiB block, 6 MiB are mapped; if they start at 5 MiB, aligned is 6 MiB, and 1 MiB is
  // unmapped in front and 1 MiB behind.
  const std::uintptr_t aligned = (start + kLargeBlockBytes - 1) & ~(std::uintptr_t{kLargeBlockBytes} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + mapped;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  (void)madvise(block, size, MADV_HUGEPAGE);  // a hint; refused where huge pages are off
#endif
  return block;
}

void advise_huge_pages(void* p, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  // From 4 MiB up, a range holds at least one aligned 2 MiB run wherever it starts.
  if (p == nullptr || bytes < 2 * kLargeBlockBytes || start > UINTPTR_MAX - bytes) return;
  const std::uintptr_t first = (start + kLargeBlockBytes - 1) & ~(std::uintptr_t{kLargeBlockBytes} - 1);
  const std::uintptr_t last = (start + bytes) & ~(std::uintptr_t{kLargeBlockBytes} - 1);
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

void release_free_heap() noexcept { (void)malloc_trim(0); }

void map_large_heap_blocks() noexcept { (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapMapBytes)); }

void use_build_heap_policy() noexcept {
  map_large_heap_blocks();
  (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapTrimBytes));
  (void)mallopt(M_ARENA_MAX, static_cast<int>(std::min<std::size_t>(2 * usable_processors(), 1024)));
}

void free_large_block(void* block, std::size_t bytes) noexcept {
  // The trimmed mapping is exactly the rounded size, so this leaves no tail mapped.
  if (block != nullptr) munmap(block, round_up(bytes));
}

}  // namespace vellix::os
