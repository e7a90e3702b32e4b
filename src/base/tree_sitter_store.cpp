#include "base/tree_sitter_store.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <tree_sitter/api.h>

#if defined(__SANITIZE_ADDRESS__)
#define VELLIX_STORE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELLIX_STORE_ASAN 1
#endif
#endif

#ifdef VELLIX_STORE_ASAN
#include <sanitizer/asan_interface.h>
#define STORE_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define STORE_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define STORE_POISON(p, n) ((void)(p), (void)(n))
#define STORE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace vellix::tree_sitter_store {
namespace {

// Blocks are 16-byte aligned and sized, each after a 16-byte header holding its usable size.
constexpr std::size_t kAlign = 16;
constexpr std::size_t kHeader = 16;
// Usable sizes up to 1 KiB are kept on free lists by size; larger freed blocks go back only when
// they end at the cursor (a growing array), else they wait for the scope's end.
constexpr std::size_t kSmallClasses = 64;
constexpr std::size_t kFirstChunk = std::size_t{256} << 10;
constexpr std::size_t kLargestGrowth = std::size_t{64} << 20;
// Chunks double until `kLargestGrowth`, so this many are never needed for a parse that fits in
// memory; past it blocks come from the heap.
constexpr std::size_t kMaxChunks = 64;

struct Chunk {
  char* begin;
  std::size_t size;
};

struct Store {
  Chunk chunks[kMaxChunks];
  std::size_t chunk_count = 0;
  std::size_t current = 0;  // the chunk the cursor is in
  char* cursor = nullptr;
  char* limit = nullptr;
  void* free_lists[kSmallClasses] = {};
  std::size_t depth = 0;

  ~Store() {
    for (std::size_t i = 0; i < chunk_count; ++i) unmap(chunks[i]);
  }

  static void unmap(const Chunk& chunk) {
    // Shadow memory outlives the mapping: a later mapping at the same address must not look freed.
    STORE_UNPOISON(chunk.begin, chunk.size);
    munmap(chunk.begin, chunk.size);
  }

  bool owns(const void* p) const {
    auto at = reinterpret_cast<std::uintptr_t>(p);
    for (std::size_t i = chunk_count; i > 0; --i) {
      auto begin = reinterpret_cast<std::uintptr_t>(chunks[i - 1].begin);
      if (at >= begin && at - begin < chunks[i - 1].size) return true;
    }
    return false;
  }

  void enter_chunk(std::size_t i) {
    current = i;
    cursor = chunks[i].begin;
    limit = chunks[i].begin + chunks[i].size;
  }

  // `total` bytes at the cursor, or null when no chunk can be had.
  char* bump(std::size_t total) {
    while (static_cast<std::size_t>(limit - cursor) < total) {
      if (current + 1 < chunk_count) {
        enter_chunk(current + 1);
        continue;
      }
      if (chunk_count == kMaxChunks) return nullptr;
      std::size_t size = chunk_count == 0 ? kFirstChunk : std::min(chunks[chunk_count - 1].size * 2, kLargestGrowth);
      size = std::max(size, (total + kFirstChunk - 1) / kFirstChunk * kFirstChunk);
      void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) return nullptr;
      chunks[chunk_count] = Chunk{static_cast<char*>(mapped), size};
      enter_chunk(chunk_count++);
    }
    char* p = cursor;
    cursor += total;
    STORE_UNPOISON(p, total);
    return p;
  }

  static std::size_t size_of(const void* block) {
    std::size_t size;
    std::memcpy(&size, static_cast<const char*>(block) - kHeader, sizeof size);
    return size;
  }

  // A block of at least `n` bytes, or null when the store cannot grow.
  void* allocate(std::size_t n) {
    if (n > SIZE_MAX / 2) return nullptr;
    std::size_t size = n == 0 ? kAlign : (n + kAlign - 1) / kAlign * kAlign;
    std::size_t size_class = size / kAlign - 1;
    if (size_class < kSmallClasses && free_lists[size_class] != nullptr) {
      void* p = free_lists[size_class];
      STORE_UNPOISON(p, size);
      std::memcpy(&free_lists[size_class], p, sizeof(void*));
      return p;
    }
    char* header = bump(kHeader + size);
    if (header == nullptr) return nullptr;
    std::memcpy(header, &size, sizeof size);
    return header + kHeader;
  }

  bool at_cursor_end(const void* block, std::size_t size) const {
    auto at = reinterpret_cast<std::uintptr_t>(block);
    return at - kHeader >= reinterpret_cast<std::uintptr_t>(chunks[current].begin) &&
           at + size == reinterpret_cast<std::uintptr_t>(cursor);
  }

  void release(void* block) {
    std::size_t size = size_of(block);
    std::size_t size_class = size / kAlign - 1;
    if (size_class < kSmallClasses) {
      std::memcpy(block, &free_lists[size_class], sizeof(void*));
      free_lists[size_class] = block;
      STORE_POISON(block, size);
    } else if (at_cursor_end(block, size)) {
      cursor = static_cast<char*>(block) - kHeader;
      STORE_POISON(cursor, kHeader + size);
    } else {
      STORE_POISON(block, size);
    }
  }

  // Back to empty: the chunks within `kKeptBytes` stay for the next scope, the rest are unmapped.
  void reset() {
    std::fill(std::begin(free_lists), std::end(free_lists), nullptr);
    std::size_t kept_bytes = 0, kept = 0;
    for (std::size_t i = 0; i < chunk_count; ++i) {
      if (kept_bytes + chunks[i].size <= kKeptBytes) {
        kept_bytes += chunks[i].size;
        STORE_POISON(chunks[i].begin, chunks[i].size);
        chunks[kept++] = chunks[i];
      } else {
        unmap(chunks[i]);
      }
    }
    chunk_count = kept;
    if (kept == 0) {
      current = 0;
      cursor = limit = nullptr;
    } else {
      enter_chunk(0);
    }
  }
};

thread_local Store* active = nullptr;

Store& thread_store() {
  thread_local Store store;
  return store;
}

[[noreturn]] void out_of_memory(std::size_t n) {
  std::fprintf(stderr, "tree-sitter failed to allocate %zu bytes\n", n);
  std::abort();
}

void* heap_malloc(std::size_t n) {
  void* p = std::malloc(n);
  if (p == nullptr && n > 0) out_of_memory(n);
  return p;
}

void* store_malloc(std::size_t n) {
  if (Store* s = active) {
    if (void* p = s->allocate(n)) return p;
  }
  return heap_malloc(n);
}

void* store_calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) out_of_memory(SIZE_MAX);
  std::size_t n = count * size;
  if (Store* s = active) {
    if (void* p = s->allocate(n)) {
      std::memset(p, 0, n);
      return p;
    }
  }
  void* p = std::calloc(count, size);
  if (p == nullptr && n > 0) out_of_memory(n);
  return p;
}

void store_free(void* p) {
  if (p == nullptr) return;
  Store* s = active;
  if (s != nullptr && s->owns(p)) {
    s->release(p);
    return;
  }
  std::free(p);
}

void* store_realloc(void* p, std::size_t n) {
  if (p == nullptr) return store_malloc(n);
  Store* s = active;
  if (s == nullptr || !s->owns(p)) {
    void* q = std::realloc(p, n);
    if (q == nullptr && n > 0) out_of_memory(n);
    return q;
  }
  std::size_t old = Store::size_of(p);
  if (n <= old) return p;
  // An array growing at the cursor's end grows in place.
  std::size_t grown = n > SIZE_MAX / 2 ? 0 : (n + kAlign - 1) / kAlign * kAlign;
  if (grown != 0 && s->at_cursor_end(p, old) && static_cast<std::size_t>(s->limit - s->cursor) >= grown - old) {
    STORE_UNPOISON(s->cursor, grown - old);
    s->cursor += grown - old;
    std::memcpy(static_cast<char*>(p) - kHeader, &grown, sizeof grown);
    return p;
  }
  void* q = store_malloc(n);
  std::memcpy(q, p, old);
  s->release(p);
  return q;
}

// Before `main` and so before any thread or parser: every block tree-sitter ever frees went
// through these functions, and those not of a store are the heap's.
struct Installer {
  Installer() { ts_set_allocator(store_malloc, store_calloc, store_realloc, store_free); }
};
const Installer installer;

}  // namespace

Scope::Scope() {
  Store& store = thread_store();
  if (store.depth++ == 0) active = &store;
}

Scope::~Scope() {
  Store& store = thread_store();
  if (--store.depth == 0) {
    active = nullptr;
    store.reset();
  }
}

std::size_t reserved_bytes() {
  const Store& store = thread_store();
  std::size_t total = 0;
  for (std::size_t i = 0; i < store.chunk_count; ++i) total += store.chunks[i].size;
  return total;
}

}  // namespace vellix::tree_sitter_store
