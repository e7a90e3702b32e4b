// search (artifact): the loader of `search.vx`.
#include "vellix_core/search/artifact.hpp"

#include <memory>
#include <utility>

#include "base/text.hpp"
#include "fulltext/directory.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/search/build.hpp"
#include "vellix_core/search/index_cache.hpp"

namespace vellix::search {

// Turns the search artifact at a path into an opened index, either from a matching cache or by
// reading and unpacking the container. Both routes end in open_search_view, which splits the
// payload into named entries, registers each as a view in an in-memory directory and opens the
// index over it. Those entries point into the payload, so an owner handle travels with them to
// keep the bytes alive. An already decoded payload enters by open_search_payload and touches no
// file.
Result<fulltext::Index, SearchError> load_search_artifact(const std::string& path, CacheUse use) {
  const bool cached_use = use == CacheUse::Allowed;
  // A cache made from this very file, as it is now, stands for reading it.
  const std::optional<std::string> cache = cached_use ? index_cache::cache_path_for(path, false) : std::nullopt;
  const std::optional<index_cache::ArtifactStamp> stamp = cached_use ? index_cache::stamp_artifact(path) : std::nullopt;
  if (cache && stamp) {
    if (auto cached = index_cache::open_cached(*cache, *stamp)) {
      // A cache that matches the stamp but does not open is no error: its failure is dropped and
      // the artifact itself is read below.
      auto index = open_search_view(std::move(cached->owner), cached->bytes, std::move(cached->source));
      if (index) return index;
    }
  }

  auto bytes = vxb::read_artifact_bytes(path, vxb::ArtifactKind::Search);
  if (!bytes) return Err(search_artifact_read_error(bytes.error()));
  auto payload = vxb::unpack_raw_view(*bytes, vxb::ArtifactKind::Search, kSearchArtifactSchemaVersion);
  if (!payload) return Err(search_artifact_read_error(payload.error().to_io_error()));
  // The payload and the file it came from: the container bytes are kept only when the payload is
  // a view of them.
  struct Loaded {
    std::string container;
    vxb::Payload payload;
  };
  auto loaded = std::make_shared<Loaded>();
  // Compares the last 32 bytes read with the stamped checksum, and must run before the container
  // is moved away or cleared. With the cache bypassed there is no stamp, so this is false and
  // nothing is stored.
  const bool from_file = stamp && bytes->size() >= 32 &&
                         std::string_view(*bytes).substr(bytes->size() - 32) ==
                             std::string_view(stamp->checksum.data(), stamp->checksum.size());
  loaded->payload = std::move(payload).value();
  if (!loaded->payload.owns_bytes()) loaded->container = std::move(bytes).value();
  // Frees the container when the payload has its own bytes, so both are not held while the index
  // opens.
  bytes = std::string();
  const std::string_view view = loaded->payload.bytes;
  auto index = open_search_view(loaded, view);
  // Cached only when the file read is still the one stamped before reading it.
  if (index && from_file && index_cache::stamp_artifact(path) == stamp)
    if (auto target = cache ? cache : index_cache::cache_path_for(path, true))
      index_cache::store(*target, *stamp, view);
  return index;
}

SearchError search_artifact_read_error(const os::Error& error) {
  return SearchError::system("search artifact: " + error.message);
}

Result<fulltext::Index, SearchError> open_search_payload(std::string payload) {
  auto owner = std::make_shared<const std::string>(std::move(payload));
  // The view is taken before the owner is moved; moving the shared pointer leaves the string where
  // it is, so the view stays valid.
  const std::string_view bytes = *owner;
  return open_search_view(std::move(owner), bytes);
}

Result<fulltext::Index, SearchError> open_search_view(std::shared_ptr<const void> owner, std::string_view payload,
                                                      std::shared_ptr<const fulltext::MappedSource> source) {
  auto entries = unpack_index_files(payload, source.get());
  if (!entries) return Err(SearchError::system("search artifact: " + entries.error().message));
  fulltext::RamDirectory dir;
  for (const PackedEntry& e : entries.value()) {
    auto added = dir.add_view(e.name, owner, e.content, source);
    if (!added) return Err(SearchError::system("search artifact ram write: " + added.error().message));
  }
  auto index = fulltext::Index::open(dir);
  if (!index) return Err(SearchError::engine_error(std::move(index).error()));
  return std::move(index).value();
}

}  // namespace vellix::search
