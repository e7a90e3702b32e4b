#include "base/os/mapped_pages.hpp"

#include <sys/mman.h>

#include <cstring>

#include <gtest/gtest.h>

namespace vellix::os {
namespace {

// The resident set counts memory as it is written, not as it is mapped.
TEST(OsResidentBytes, GrowsWithTheMemoryWrittenNotWithTheMemoryMapped) {
  constexpr std::size_t kBlock = std::size_t{32} << 20;
  void* block = ::mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  const std::optional<std::size_t> mapped = resident_bytes();
  ASSERT_TRUE(mapped.has_value());
  EXPECT_GT(*mapped, 0u);
  std::memset(block, 1, kBlock);
  const std::optional<std::size_t> written = resident_bytes();
  ASSERT_TRUE(written.has_value());
  EXPECT_GE(*written, *mapped + kBlock * 3 / 4);
  ::munmap(block, kBlock);
}

}  // namespace
}  // namespace vellix::os
