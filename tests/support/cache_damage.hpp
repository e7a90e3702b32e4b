// The ways a derived cache file can be damaged or replaced in place: every cache must ignore each
// of them and answer as if it were absent.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/os/fs.hpp"

namespace vellix::testing {

struct CacheDamage {
  const char* name;
  void (*damage)(const std::string& cache);
};

inline std::string cache_bytes(const std::string& path) { return os::read_file(path, 1 << 30).value(); }

inline void replace_cache_bytes(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(os::write_atomic(path, bytes).ok());
}

// Flips one bit of the byte at `at`, counted from the end when negative.
inline void flip_cache_byte(const std::string& path, long at, char bit) {
  std::string b = cache_bytes(path);
  b[at < 0 ? b.size() - static_cast<std::size_t>(-at) : static_cast<std::size_t>(at)] ^= bit;
  replace_cache_bytes(path, b);
}

inline const std::vector<CacheDamage>& cache_damages() {
  namespace fs = std::filesystem;
  static const std::vector<CacheDamage> damages = {
      {"truncated",
       [](const std::string& c) { replace_cache_bytes(c, cache_bytes(c).substr(0, cache_bytes(c).size() / 2)); }},
      {"header only", [](const std::string& c) { replace_cache_bytes(c, cache_bytes(c).substr(0, 40)); }},
      {"empty", [](const std::string& c) { replace_cache_bytes(c, ""); }},
      {"a byte near the end flipped", [](const std::string& c) { flip_cache_byte(c, -7, 0x20); }},
      {"header byte flipped", [](const std::string& c) { flip_cache_byte(c, 20, 0x01); }},
      {"another format version",
       [](const std::string& c) {
         std::string b = cache_bytes(c);
         b[8] = 9;
         replace_cache_bytes(c, b);
       }},
      {"a byte appended", [](const std::string& c) { replace_cache_bytes(c, cache_bytes(c) + "x"); }},
      {"a directory", [](const std::string& c) { ASSERT_TRUE(fs::remove(c) && fs::create_directory(c)); }},
      {"a FIFO", [](const std::string& c) { ASSERT_TRUE(fs::remove(c) && ::mkfifo(c.c_str(), 0600) == 0); }},
      // Without read permission (root ignores it; the case then checks the plain path).
      {"unreadable", [](const std::string& c) { ASSERT_EQ(::chmod(c.c_str(), 0), 0); }},
  };
  return damages;
}

}  // namespace vellix::testing
