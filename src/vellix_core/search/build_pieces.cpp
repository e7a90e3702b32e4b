// search (build): the container pieces of the packed payload, and those compressed ahead.
#include "vellix_core/search/build_pieces.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "vellix_core/artifacts/vxb.hpp"

namespace vellix::search {

namespace {

void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A compressed piece never comes to much more than its bytes: DEFLATE falls back to stored blocks.
constexpr std::size_t kMaxStoredPiece = 2 * kPackPieceBytes + (std::size_t{1} << 16);

}  // namespace

std::string entry_head(std::string_view name, std::uint64_t content_len) {
  std::string head;
  put_le(head, name.size(), 2);
  head += name;
  put_le(head, content_len, 8);
  return head;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> entry_cuts(std::uint64_t entry_bytes) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (std::uint64_t at = 0; at < entry_bytes; at += kPackPieceBytes)
    out.emplace_back(at, std::min(kPackPieceBytes, entry_bytes - at));
  return out;
}

EarlyPieces::EarlyPieces(std::string staging_dir, std::string dir, std::size_t threads)
    : staging_dir_(std::move(staging_dir)), dir_(std::move(dir)) {
  for (std::size_t t = 0; t < threads; ++t) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      break;  // the threads started share the files
    }
  }
}

EarlyPieces::~EarlyPieces() { stop(); }

void EarlyPieces::add(std::string_view name) {
  {
    const std::lock_guard lock(mu_);
    if (stopping_ || threads_.empty()) return;
    queue_.emplace_back(name);
  }
  changed_.notify_one();
}

void EarlyPieces::stop() {
  {
    const std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

std::optional<std::string> EarlyPieces::compress(const os::MappedFile& file, const Piece& piece, std::size_t number) {
  const std::string head = entry_head(piece.name, piece.content_len);
  // The piece's bytes are read from the file by position rather than through the mapping, so that
  // no page of the file is held mapped in.
  std::string bytes;
  const std::uint64_t end = piece.offset + piece.length;
  if (piece.offset < head.size())
    bytes.append(head, piece.offset, std::min<std::uint64_t>(end, head.size()) - piece.offset);
  if (end > head.size()) {
    const std::uint64_t from = std::max<std::uint64_t>(piece.offset, head.size()) - head.size();
    std::string content;
    if (!file.read_part(file.bytes().substr(from, end - head.size() - from), content)) return std::nullopt;
    if (bytes.empty())
      bytes = std::move(content);
    else
      bytes += content;
  }
  if (bytes.size() != piece.length) return std::nullopt;
  auto stored = vxb::compress_raw_piece(bytes);
  if (!stored) return std::nullopt;
  std::string path = os::join_path(dir_, "piece-" + std::to_string(number));
  if (!os::write_in_place(path, *stored)) return std::nullopt;
  return path;
}

void EarlyPieces::run() {
  try {
    for (;;) {
      std::string name;
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        name = std::move(queue_.front());
        queue_.pop_front();
      }
      auto file = os::MappedFile::open(os::join_path(staging_dir_, name), UINT64_MAX);
      if (!file) continue;
      const std::uint64_t content_len = file->bytes().size();
      for (const auto& [offset, length] : entry_cuts(entry_head(name, content_len).size() + content_len)) {
        std::size_t number = 0;
        {
          const std::lock_guard lock(mu_);
          if (stopping_) return;
          number = next_file_++;
        }
        Piece piece{name, content_len, offset, length};
        std::optional<std::string> path = compress(*file, piece, number);
        if (!path) break;
        const std::lock_guard lock(mu_);
        kept_.emplace(std::move(piece), std::move(*path));
      }
    }
  } catch (const std::exception&) {
    // Out of memory or threads: what is kept so far stays usable, the rest is left to the write.
  }
}

bool EarlyPieces::take(std::string_view name, std::uint64_t content_len, std::uint64_t offset, std::uint64_t length,
                       std::string& out) const {
  out.clear();
  std::string path;
  {
    const std::lock_guard lock(mu_);
    const auto found = kept_.find(Piece{std::string(name), content_len, offset, length});
    if (found == kept_.end()) return false;
    path = found->second;
  }
  auto bytes = os::read_file(path, kMaxStoredPiece, {.follow_symlinks = false});
  if (!bytes) return false;
  out = std::move(bytes).value();
  return true;
}

}  // namespace vellix::search
