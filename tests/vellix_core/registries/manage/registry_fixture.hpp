// Small helpers for the registry storage tests: raw envelopes in the managed file, file bytes and
// times, and the special files (FIFOs, links) a hostile checkout may hold at a registry's name.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/json/read.hpp"
#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::testing {

// Writes `envelope_json` (an envelope as JSON text) to the managed file of registry `name`.
inline void put_managed_envelope(const TempDir& ws, std::string_view name, std::string_view envelope_json) {
  auto value = json::parse(envelope_json);
  ASSERT_TRUE(value.ok()) << envelope_json;
  auto written = manage::registry_io::write_registry_envelope_value(
      manage::registry_io::managed_registry_path(ws.path(), name), *value, false);
  ASSERT_TRUE(written.ok()) << written.error();
}

inline std::optional<std::string> file_bytes(const std::string& path) {
  auto bytes = os::read_file(path, size_t{1} << 30);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

// Modification time and inode: equal stamps mean the file was not replaced or touched.
inline std::string file_stamp(const std::string& path) {
  auto st = os::stat(path);
  if (!st.ok()) return "missing";
  return std::to_string(st->mtime_seconds) + "." + std::to_string(st->mtime_nanos) + "#" + std::to_string(st->inode);
}

inline void make_fifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

inline void make_symlink(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

}  // namespace vellix::testing
