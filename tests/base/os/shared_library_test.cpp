// os::SharedLibrary: loading a library on demand, binding its functions, and the texts of a
// library or symbol that is not there.
#include "base/os/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/os/env.hpp"

namespace vellix::os {
namespace {

TEST(SharedLibrary, BindsAFunctionWithItsDeclaredType) {
  auto libc = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc.ok()) << libc.error();
  decltype(&std::strlen) length = nullptr;
  ASSERT_TRUE(libc->bind(length, "strlen").ok());
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("seven c"), 7u);
}

TEST(SharedLibrary, AMissingLibraryOrSymbolIsAnErrorNamingIt) {
  struct Case {
    const char* library;
    const char* symbol;  // null: the library itself is missing
    const char* named;   // what the error text must name
  };
  const Case cases[] = {
      {"libvellix-no-such-library.so.1", nullptr, "libvellix-no-such-library.so.1"},
      {"/nonexistent/dir/plugin.so", nullptr, "/nonexistent/dir/plugin.so"},
      {"libc.so.6", "vellix_no_such_function", "vellix_no_such_function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    auto library = SharedLibrary::open(c.library);
    if (c.symbol == nullptr) {
      ASSERT_FALSE(library.ok());
      EXPECT_NE(library.error().find(c.named), std::string::npos) << library.error();
      continue;
    }
    ASSERT_TRUE(library.ok()) << library.error();
    int (*slot)() = nullptr;
    auto bound = library->bind(slot, c.symbol);
    ASSERT_FALSE(bound.ok());
    EXPECT_EQ(slot, nullptr);
    EXPECT_NE(bound.error().find(c.named), std::string::npos) << bound.error();
  }
}

TEST(SharedLibrary, ProgramDirectoryHoldsTheRunningProgram) {
  auto dir = program_directory();
  ASSERT_TRUE(dir.ok()) << dir.error();
  auto exe = current_exe();
  ASSERT_TRUE(exe.ok());
  EXPECT_EQ(std::filesystem::path(*exe).parent_path().string(), *dir);
  EXPECT_FALSE(dir->ends_with('/'));
}

}  // namespace
}  // namespace vellix::os
