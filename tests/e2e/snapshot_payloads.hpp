// The decoded payloads of a snapshot's artifacts, time stamps aside, for tests that compare what a
// reuse stores with what a forced rebuild stores.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/json/value.hpp"
#include "base/os/fs.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/commands/commands.hpp"
#include "vellix_core/store/writer.hpp"

namespace vellix::testing {

// The value with every "generated_at" member taken out, at any depth.
inline void drop_time_stamps(json::Value& value) {
  if (value.is_object()) {
    json::Object kept;
    for (auto& member : value.as_object()) {
      if (member.key == "generated_at") continue;
      drop_time_stamps(member.value);
      kept.set(member.key, std::move(member.value));
    }
    value = json::Value(std::move(kept));
  } else if (value.is_array()) {
    for (auto& element : value.as_array()) drop_time_stamps(element);
  }
}

// The directory of the snapshot the workspace at `root` has active; empty when it has none.
inline std::string active_snapshot_dir(const std::string& root) {
  auto pointer = platform::writer::read_current_pointer(root);
  return pointer.ok() && pointer.value() ? platform::writer::snapshot_dir(root, pointer.value()->snapshot_id)
                                         : std::string();
}

// Graph, feature catalog, DocTree and DocTree cache of the snapshot in `dir` as JSON text, time
// stamps aside, with the incremental manifest too when `with_manifest`; the search archive as its
// decoded bytes. `edit_manifest`, when given, changes the decoded manifest before it is written
// out. Keyed by file name.
inline std::map<std::string, std::string> snapshot_payloads(
    const std::string& dir, bool with_manifest = false,
    const std::function<void(json::Value&)>& edit_manifest = nullptr) {
  struct Stored {
    const char* file;
    vxb::ArtifactKind kind;
    uint32_t schema;
  };
  const Stored stored[] = {{"graph.vx", vxb::ArtifactKind::Graph, 4},
                           {"feature-catalog.vx", vxb::ArtifactKind::FeatureCatalog, 1},
                           {"doc_tree.vx", vxb::ArtifactKind::DocTree, 4},
                           {"doc_tree-cache.vx", vxb::ArtifactKind::DocTreeCache, 4},
                           {"incremental-manifest.vx", vxb::ArtifactKind::IncrementalManifest, 1}};
  const auto read = [](const std::string& path) { return os::read_file(path, std::size_t{1} << 30).value_or(""); };
  std::map<std::string, std::string> out;
  for (const Stored& s : stored) {
    const bool manifest = s.kind == vxb::ArtifactKind::IncrementalManifest;
    if (manifest && !with_manifest) continue;
    auto value = vxb::decode_value(read(dir + "/" + s.file), s.kind, s.schema);
    EXPECT_TRUE(value.ok()) << s.file;
    if (!value.ok()) continue;
    drop_time_stamps(value.value());
    if (manifest && edit_manifest) edit_manifest(value.value());
    out[s.file] = commands::to_pretty_json(value.value());
  }
  auto search = vxb::decode_raw(read(dir + "/search.vx"), vxb::ArtifactKind::Search, 4);
  EXPECT_TRUE(search.ok());
  if (search.ok()) out["search.vx"] = std::move(search).value();
  return out;
}

}  // namespace vellix::testing
