// The libraries the built programs map before main: none of those that only a few commands use
// (the HTTPS client, the archive reader, the PDF reader), which are loaded when first needed.
#include <gtest/gtest.h>

#include <string>

#include "base/os/process.hpp"

namespace {

// What the dynamic loader maps for `program`, one library a line, without running it (the
// loader's own listing, the one ldd prints).
std::string loaded_at_start(const std::string& program) {
  vellix::os::SpawnOptions options;
  options.env_set = {{"LD_TRACE_LOADED_OBJECTS", "1"}};
  auto run = vellix::os::run_process({program}, options);
  EXPECT_TRUE(run.ok());
  if (!run.ok()) return {};
  EXPECT_TRUE(run->success()) << run->err;
  return run->out;
}

TEST(StartupLibraries, ProgramsMapNoLibraryLoadedOnDemand) {
  for (const std::string program : {VELLIX_BIN_PATH, VELLIX_MCP_BIN_PATH}) {
    SCOPED_TRACE(program);
    const std::string listing = loaded_at_start(program);
    EXPECT_NE(listing.find("libc.so"), std::string::npos) << listing;
    for (const char* on_demand : {"libcurl", "libarchive", "libpoppler"})
      EXPECT_EQ(listing.find(on_demand), std::string::npos) << on_demand << " in\n" << listing;
  }
}

}  // namespace
