// search (build): the pieces in which the packed payload of `search.vx` goes to the container, and
// segment files' pieces compressed ahead, while the index writer goes on with later documents.
//
// A file's entry in the payload is its head (u16 name length, the name, u64 content length) and
// its content. Every entry starts a piece and a long one is cut every kPackPieceBytes from its
// start, so the pieces of an entry depend on the file alone: a file packed again unchanged is the
// same pieces wherever it lands, and the pieces of a segment can be made as soon as the segment is.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/os/fs.hpp"

namespace vellix::search {

inline constexpr std::uint64_t kPackPieceBytes = std::uint64_t{4} << 20;

// The head of the entry of a file named `name` with `content_len` bytes of content.
std::string entry_head(std::string_view name, std::uint64_t content_len);

// The (offset, length) of each piece of an entry of `entry_bytes` bytes, head included, in order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> entry_cuts(std::uint64_t entry_bytes);

// Pieces of staged files compressed ahead of the container write, as the container stores a piece
// that is not the last (vxb::compress_raw_piece), on threads of their own beside the indexing of
// later documents. A segment is queued once written and read back from its file a piece at a
// time, and its compressed pieces wait in files of a private directory: compressed, the segments of
// a large workspace are over a hundred megabytes, which are not to be held while the index is still
// being built. Nothing here is required: a piece not compressed by the time the container is
// written, or whose file cannot be read back, is made from the packed file as the container is.
class EarlyPieces {
 public:
  // `staging_dir`: where the queued files are; `dir`: an existing directory that only this holder
  // writes in. Both outlive it. Starts `threads` compressing threads (none when the system has no
  // thread to spare: then nothing is compressed ahead).
  EarlyPieces(std::string staging_dir, std::string dir, std::size_t threads);
  EarlyPieces(const EarlyPieces&) = delete;
  EarlyPieces& operator=(const EarlyPieces&) = delete;
  ~EarlyPieces();  // stop()

  // Queues the pieces of the staged file `name` (its entry's pieces, head included). Called from
  // several threads at once.
  void add(std::string_view name);
  // Ends the compressing threads once each has finished the piece in hand; pieces not begun are
  // left to the container write. Waits for the threads to end.
  void stop();
  // Puts in `out` (cleared first) the kept piece [offset, offset + length) of the entry of `name`
  // made from a file of `content_len` bytes; false when there is none, or it cannot be read back.
  // Only after stop().
  bool take(std::string_view name, std::uint64_t content_len, std::uint64_t offset, std::uint64_t length,
            std::string& out) const;

 private:
  struct Piece {
    std::string name;
    std::uint64_t content_len = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    friend auto operator<=>(const Piece&, const Piece&) = default;
  };
  void run();
  // Compresses `piece` of `file` into a file of the directory; its path, or none.
  std::optional<std::string> compress(const os::MappedFile& file, const Piece& piece, std::size_t number);

  std::string staging_dir_;
  std::string dir_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;  // files not yet begun
  bool stopping_ = false;
  std::size_t next_file_ = 0;
  std::map<Piece, std::string> kept_;  // the file of each compressed piece
  std::vector<std::thread> threads_;
};

}  // namespace vellix::search
