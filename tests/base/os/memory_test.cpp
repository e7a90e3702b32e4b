#include "base/os/memory.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/sanitizers.hpp"

namespace vellix::os {
namespace {

TEST(LargeBlocks, AlignedWritableAndReleased) {
  for (const std::size_t bytes : {kLargeBlockBytes, kLargeBlockBytes + 1, 3 * kLargeBlockBytes - 5}) {
    void* block = allocate_large_block(bytes);
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kLargeBlockBytes, 0u) << bytes;
    std::memset(block, 0xA5, bytes);
    EXPECT_EQ(static_cast<unsigned char*>(block)[bytes - 1], 0xA5);
    free_large_block(block, bytes);
  }
  EXPECT_EQ(allocate_large_block(0), nullptr);
  EXPECT_EQ(allocate_large_block(SIZE_MAX), nullptr);
}

// Growing across the threshold moves the contents from the heap into a large block and back.
TEST(LargeBlocks, ContainersKeepTheirContentsAcrossTheThreshold) {
  LargeVector<uint64_t> v;
  const std::size_t n = 3 * kLargeBlockBytes / sizeof(uint64_t);
  for (std::size_t i = 0; i < n; ++i) v.push_back(i * 7);
  for (std::size_t i = 0; i < n; i += 997) ASSERT_EQ(v[i], i * 7);
  v.resize(10);
  v.shrink_to_fit();
  EXPECT_EQ(v[9], 63u);

  LargeString s;
  for (std::size_t i = 0; s.size() < kLargeBlockBytes + 100; ++i) s += std::to_string(i);
  EXPECT_EQ(s.substr(0, 11), "01234567891");
  const LargeString copy = s;
  EXPECT_EQ(copy, s);
}

constexpr std::size_t kSizes[] = {
    24, 4000, 200'000, (std::size_t{1} << 20) - 64, (std::size_t{1} << 20) + 1, std::size_t{3} << 20};

// Handing free pages back must leave every live block as it was, whether it came from the heap
// or from a mapping of its own, from any thread's arena; blocks that grow across the allocator's
// mapping threshold keep their contents.
TEST(HeapRelease, LiveBlocksKeepTheirContents) {
  std::vector<std::vector<std::string>> kept(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kept.size(); ++t) {
    threads.emplace_back([&kept, t] {
      std::vector<std::string> all;
      for (std::size_t round = 0; round < 8; ++round)
        for (const std::size_t size : kSizes) all.emplace_back(size, static_cast<char>('a' + (t + round + size) % 26));
      for (std::size_t i = 0; i < all.size(); ++i)
        if (i % 2 == 0) kept[t].push_back(std::move(all[i]));
    });
  }
  for (std::thread& t : threads) t.join();
  release_free_heap();
  for (std::size_t t = 0; t < kept.size(); ++t) {
    for (std::size_t i = 0; i < kept[t].size(); ++i) {
      const std::size_t size = kSizes[(2 * i) % std::size(kSizes)];
      const std::size_t round = (2 * i) / std::size(kSizes);
      ASSERT_EQ(kept[t][i], std::string(size, static_cast<char>('a' + (t + round + size) % 26))) << t << " " << i;
    }
  }
  std::string grown(1000, 'x');
  for (int i = 0; i < 12; ++i) grown += grown.substr(0, 1000) + std::to_string(i);
  release_free_heap();
  EXPECT_EQ(grown.substr(0, 1000), std::string(1000, 'x'));
  EXPECT_EQ(grown.substr(grown.size() - 2), "11");
}

// Once a large block was freed the allocator would carve blocks of that size from the heap; with
// large blocks mapped each one must be a mapping of its own, so freeing it hands it back whole.
void expect_large_blocks_mapped_apart() {
  void* volatile big = std::malloc(std::size_t{8} << 20);
  ASSERT_NE(big, nullptr);
  std::memset(big, 1, std::size_t{8} << 20);
  std::free(big);
  struct Case {
    std::size_t bytes;
    bool mapped;
  };
  for (const Case c : {Case{kHeapMapBytes, true}, Case{std::size_t{3} << 20, true}, Case{std::size_t{24} << 20, true},
                       Case{kHeapMapBytes / 4, false}}) {
    const std::size_t before = mallinfo2().hblkhd;
    void* volatile block = std::malloc(c.bytes);
    ASSERT_NE(block, nullptr) << c.bytes;
    std::memset(block, 2, c.bytes);
    const std::size_t during = mallinfo2().hblkhd;
    std::free(block);
    EXPECT_EQ(during >= before + c.bytes, c.mapped) << c.bytes;
    EXPECT_EQ(mallinfo2().hblkhd, before) << c.bytes;
  }
}

// The same with the whole build policy, whose trim bound must not bring back the library's
// moving mapping bound.
TEST(HeapRelease, LargeBlocksStayMappedAfterALargerOneWasFreed) {
  // The sanitizer's allocator takes no settings of the C library's and reports none of its counts.
  if (vellix::testing::kAddressSanitizer) GTEST_SKIP() << "the C library's allocator is not the one in use";
  for (void (*policy)() noexcept : {&map_large_heap_blocks, &use_build_heap_policy}) {
    policy();
    expect_large_blocks_mapped_apart();
  }
}

// Under the build policy, small blocks freed at the top of a heap stay there for the next ones
// instead of going back to the system page by page, on the main thread's heap as on the others.
TEST(HeapRelease, BuildPolicyKeepsTheFreedTopOfAHeap) {
  if (vellix::testing::kAddressSanitizer) GTEST_SKIP() << "the C library's allocator is not the one in use";
  use_build_heap_policy();
  const auto fill_and_free = [] {
    constexpr std::size_t kBlock = 4096, kBlocks = 512;  // 2 MiB, well below the trim bound
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < kBlocks; ++i) {
      blocks.push_back(std::malloc(kBlock));
      ASSERT_NE(blocks.back(), nullptr);
      std::memset(blocks.back(), 3, kBlock);
    }
    const std::size_t held_while_live = mallinfo2().arena;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
    EXPECT_GE(mallinfo2().arena + kBlock, held_while_live) << "the freed top of the heap was given back";
  };
  fill_and_free();
  std::thread(fill_and_free).join();
}

}  // namespace
}  // namespace vellix::os
