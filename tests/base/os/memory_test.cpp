#include "base/os/memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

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

}  // namespace
}  // namespace vellix::os
