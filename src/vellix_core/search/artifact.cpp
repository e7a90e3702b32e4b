// search (artifact): the loader of `search.vx`.
#include "vellix_core/search/artifact.hpp"

#include <memory>
#include <utility>

#include "base/text.hpp"
#include "fulltext/directory.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/search/build.hpp"

namespace vellix::search {

namespace {

// Reads little-endian integers and byte runs from the front of a payload, refusing to run past it.
class PayloadReader {
 public:
  explicit PayloadReader(std::string_view bytes) : rest_(bytes) {}
  bool uint(int width, std::uint64_t& out) {
    if (rest_.size() < static_cast<std::size_t>(width)) return false;
    out = 0;
    for (int i = 0; i < width; ++i) out |= std::uint64_t{static_cast<unsigned char>(rest_[i])} << (8 * i);
    rest_.remove_prefix(static_cast<std::size_t>(width));
    return true;
  }
  bool bytes(std::uint64_t n, std::string_view& out) {
    if (n > rest_.size()) return false;
    out = rest_.substr(0, static_cast<std::size_t>(n));
    rest_.remove_prefix(static_cast<std::size_t>(n));
    return true;
  }

 private:
  std::string_view rest_;
};

}  // namespace

Result<std::vector<PackedEntry>, os::Error> unpack_index_files(std::string_view payload) {
  const auto truncated = [] { return Err(os::invalid_data("search artifact truncated")); };
  PayloadReader in(payload);
  std::uint64_t count = 0;
  if (!in.uint(4, count)) return truncated();
  std::vector<PackedEntry> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t name_len = 0;
    std::uint64_t content_len = 0;
    PackedEntry e;
    if (!in.uint(2, name_len) || !in.bytes(name_len, e.name) || !text::is_valid_utf8(e.name) ||
        !in.uint(8, content_len) || !in.bytes(content_len, e.content))
      return truncated();
    out.push_back(e);
  }
  return out;
}

Result<fulltext::Index, SearchError> load_search_artifact(const std::string& path) {
  auto payload = vxb::read_raw_artifact_file(path, vxb::ArtifactKind::Search, kSearchArtifactSchemaVersion);
  if (!payload) return Err(search_artifact_read_error(payload.error()));
  return open_search_payload(std::move(payload).value());
}

SearchError search_artifact_read_error(const os::Error& error) {
  return SearchError::system("search artifact: " + error.message);
}

Result<fulltext::Index, SearchError> open_search_payload(std::string payload) {
  auto owner = std::make_shared<const std::string>(std::move(payload));
  auto entries = unpack_index_files(*owner);
  if (!entries) return Err(SearchError::system("search artifact: " + entries.error().message));
  fulltext::RamDirectory dir;
  for (const PackedEntry& e : entries.value()) {
    auto added = dir.add_view(std::string(e.name), owner, e.content);
    if (!added) return Err(SearchError::system("search artifact ram write: " + added.error().message));
  }
  auto index = fulltext::Index::open(dir);
  if (!index) return Err(SearchError::engine_error(std::move(index).error()));
  return std::move(index).value();
}

}  // namespace vellix::search
