// search (artifact): reading `search.vx` back into an opened in-memory index.
//
// The payload (see search/build.hpp, which also reads its entries) is inflated once into one buffer; every packed file
// becomes a view of that buffer in the engine's in-memory directory, so no file is copied. Every entry is checked
// against the bytes present before it is used, and the entry count is never trusted for reserving memory. Each call
// reads the file anew; nothing is cached.
#pragma once

#include <memory>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/os/error.hpp"
#include "base/result.hpp"
#include "fulltext/index.hpp"
#include "vellix_core/search/search.hpp"

namespace vellix::search {

// The index stored in the search artifact at `path`. A snapshot's artifact is opened from its
// index cache (index_cache.hpp) when that was made from this file as it is now; otherwise it is
// read, verified and unpacked, and the cache is made. Errors: "search artifact: {cause}" (read,
// container or payload damage), "search artifact ram write: {cause}", or the engine's open error.
// With `cache` Bypassed the cache is neither read nor made: for a read again after one through
// the cache found its file cut short, which may go on happening while the cache bytes still match.
enum class CacheUse { Allowed, Bypassed };
Result<fulltext::Index, SearchError> load_search_artifact(const std::string& path, CacheUse cache = CacheUse::Allowed);

// The two halves of that load, for callers that must tell a failed read of the file from damaged
// content: the error a failed read gives, and the index of an already decoded payload.
SearchError search_artifact_read_error(const os::Error& error);
Result<fulltext::Index, SearchError> open_search_payload(std::string payload);
// The index of a decoded payload held by `owner`, opened in place; `source` when the payload is
// a file mapping (the index then reads stored documents from the file and gives back pages).
Result<fulltext::Index, SearchError> open_search_view(std::shared_ptr<const void> owner, std::string_view payload,
                                                      std::shared_ptr<const fulltext::MappedSource> source = nullptr);

}  // namespace vellix::search
