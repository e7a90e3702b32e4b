/*
 * Checks running a callable on a new thread with a given name and stack size, how its value or
 * failure reaches the caller, and the processor count.
 */
#include "base/os/thread.hpp"

#include <sched.h>

#include <pthread.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace vellix::os {
namespace {

// Gives 0 when the attributes cannot be read, so the size check below fails.
std::size_t own_stack_size() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

TEST(OsThread, RunsWithNameAndStackAndReturnsTheValue) {
  constexpr std::size_t k8MiB = 8u << 20;
  // Both readings are taken on the new thread; a true comparison prints as 1.
  auto r = run_on_thread_with_result(
      "vellix-cli", k8MiB, [] { return current_thread_name() + " " + std::to_string(own_stack_size() >= (8u << 20)); });
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, "vellix-cli 1");
  // Names are cut to what the kernel keeps instead of failing.
  auto long_name = run_on_thread_with_result("a-very-long-thread-name", k8MiB, [] { return current_thread_name(); });
  // Linux keeps 16 bytes including the ending NUL, which leaves 15 characters.
  EXPECT_EQ(*long_name, "a-very-long-thr");
}

TEST(OsThread, ReportsSpawnFailureAndPanics) {
  // One byte is below the pthread minimum stack, so no thread starts.
  auto tiny = run_on_thread("x", 1, [] {});
  ASSERT_FALSE(tiny.ok());
  EXPECT_EQ(tiny.error().kind, ThreadError::Kind::SpawnFailed);
  EXPECT_NE(tiny.error().code, 0);

  auto panic = run_on_thread("x", 1u << 20, [] { throw std::runtime_error("broken invariant"); });
  ASSERT_FALSE(panic.ok());
  EXPECT_EQ(panic.error().kind, ThreadError::Kind::Panicked);
  EXPECT_EQ(panic.error().message, "broken invariant");
}

TEST(OsAvailableProcessors, CountsTheAffinityMask) {
  // Taking the expected count from the mask keeps the test valid where fewer processors are
  // allowed than installed.
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(available_processors(), static_cast<std::size_t>(CPU_COUNT(&set)));
  EXPECT_GE(available_processors(), 1u);
}

}  // namespace
}  // namespace vellix::os
