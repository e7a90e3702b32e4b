// os::memory: large blocks for tables that are read at random.
//
// A graph of a million nodes keeps tables of tens of megabytes that every lookup touches at a
// random place; with ordinary 4 KiB pages nearly each access also misses the address
// translation cache, which inside a virtual machine costs more than the access itself. Blocks
// of 2 MiB and more therefore come straight from the kernel, aligned to 2 MiB and marked for
// transparent huge pages; smaller ones come from the ordinary heap. The mark is a hint: where
// the kernel gives no huge pages the memory behaves like any other.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace vellix::os {

inline constexpr std::size_t kLargeBlockBytes = std::size_t{2} << 20;

// nullptr when the kernel refuses; `bytes` must be at least kLargeBlockBytes.
void* allocate_large_block(std::size_t bytes) noexcept;
void free_large_block(void* block, std::size_t bytes) noexcept;

// Marks the 2 MiB aligned runs inside [p, p + bytes) of memory not yet written (a big buffer
// from the ordinary heap, such as a reserved std::vector) for transparent huge pages, so that
// filling it takes one page fault per 2 MiB instead of one per 4 KiB. A hint, as above.
void advise_huge_pages(void* p, std::size_t bytes) noexcept;

// Gives the heap's free pages back to the system (all arenas). For the point after a large
// structure was freed and before the next step builds another: freed memory that the allocator
// keeps would otherwise still count against the process while the next step faults in its own.
void release_free_heap() noexcept;

// Has every heap block of kHeapMapBytes and more mapped on its own and unmapped when freed, for
// the rest of the process. The allocator otherwise raises that bound to the largest block freed so
// far (up to 32 MiB), after which the buffers a build makes and drops by the thousand (payload
// pieces, segment data, file texts) are carved from the thread heaps and, once freed, stay counted
// against the process between live blocks that keep the pages from being given back. For a
// process that builds large structures on many threads; small blocks are unaffected.
inline constexpr std::size_t kHeapMapBytes = std::size_t{1} << 20;
void map_large_heap_blocks() noexcept;

// The heap settings of a build, made once at its start, on top of mapping large blocks apart:
// - a thread heap gives free space at its top back to the system only from kHeapTrimBytes up
//   (the library's own bound is then 128 KiB), since a build frees and grows its heaps again
//   many thousand times a second, and every page given back is faulted in again, with an
//   address-cache flush on every processor, a moment later (release_free_heap gives back the
//   free pages inside the heaps, and the main heap's top);
// - no more thread heaps than twice the usable processors (the library allows eight per
//   processor of the machine), so that short-lived threads share heaps that stay warm instead of
//   filling fresh ones of their own; with one per processor, threads preempted while they hold
//   a shared heap's lock hold up the others on a busy machine.
inline constexpr std::size_t kHeapTrimBytes = std::size_t{8} << 20;
void use_build_heap_policy() noexcept;

// A std::allocator that takes blocks of kLargeBlockBytes and more from allocate_large_block.
template <typename T>
struct LargeBlockAllocator {
  using value_type = T;
  LargeBlockAllocator() = default;
  template <typename U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLargeBlockBytes) return std::allocator<T>{}.allocate(n);
    void* block = allocate_large_block(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLargeBlockBytes) {
      std::allocator<T>{}.deallocate(p, n);
    } else {
      free_large_block(p, bytes);
    }
  }
  template <typename U>
  friend bool operator==(const LargeBlockAllocator&, const LargeBlockAllocator<U>&) noexcept {
    return true;
  }
};

template <typename T>
using LargeVector = std::vector<T, LargeBlockAllocator<T>>;
using LargeString = std::basic_string<char, std::char_traits<char>, LargeBlockAllocator<char>>;

}  // namespace vellix::os
