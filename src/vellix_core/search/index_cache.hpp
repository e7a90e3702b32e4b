// index_cache: the unpacked search index of a snapshot, kept in `.vellix/cache/` so that a query
// maps it instead of reading, hashing and inflating `search.vx` again.
//
// One file per artifact, `search-{snapshot}.idx`, beside the other derived caches
// (store/derived_cache.hpp) and under the same rules: never required, made only after a load of
// the artifact that verified its checksum and opened the index, written atomically, and ignored
// on any fault. It records the artifact's device, inode, size, change and modification times and
// its container checksum (the SHA-256 trailer); all must match the artifact as it is now before
// the cache is used, so an artifact that was replaced, rolled back, rewritten or damaged is
// loaded from its own bytes and gives exactly the answer or error it always gave. The cache
// carries a checksum of its own, over its header and over the payload, checked before any byte
// of the payload is used; once a cache file has passed the whole check, `search-checked.bin`
// beside it records its status, and while the file keeps that status (the change time moves with
// any write, so a damaged or replaced cache never keeps it) the payload pass is not repeated. Only an artifact at
// `{workspace}/.vellix/snapshots/{snapshot}/search.vx` is cached, in that workspace. The index reads its stored
// documents from the cache file by position, not through the mapping, and gives the mapping's pages back as it goes
// (see fulltext::MappedSource): a query keeps little of the cache resident, and a stored read from a cache cut short
// under it is an error, not a fault.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/os/fs.hpp"
#include "fulltext/directory.hpp"
#include "vellix_core/store/derived_cache.hpp"

namespace vellix::index_cache {

// What identifies an artifact file as it is now, as for every derived cache.
using derived_cache::ArtifactStamp;
using derived_cache::stamp_artifact;

// The cache file for the artifact at `artifact_path`, when that is a snapshot's search artifact
// and the workspace's cache directory is usable (with `create`, made when missing).
std::optional<std::string> cache_path_for(const std::string& artifact_path, bool create);

// The cached payload: a view of the mapped cache that stays valid while `owner` lives, and the
// mapping's source, through which the index reads stored documents from the file and gives back
// pages once read.
struct CachedPayload {
  std::shared_ptr<const void> owner;
  std::string_view bytes;
  std::shared_ptr<const fulltext::MappedSource> source;
};

// The payload cached at `cache_path` for an artifact of exactly this stamp, its checksums
// verified; nothing on any mismatch or fault.
std::optional<CachedPayload> open_cached(const std::string& cache_path, const ArtifactStamp& stamp);

// Stores `payload` (the artifact's decoded payload) for an artifact of this stamp. Failures are
// ignored: the cache is never required.
void store(const std::string& cache_path, const ArtifactStamp& stamp, std::string_view payload);

// The bytes of a cache file (exposed for tests that damage one).
std::string render(const ArtifactStamp& stamp, std::string_view payload);

}  // namespace vellix::index_cache
