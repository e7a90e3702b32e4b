// search (build): the pieces in which the packed payload of `search.vx` goes to the container,
// segment files' pieces compressed ahead, while the index writer goes on with later documents, and
// the staging directory that holds the segments taken from the previous artifact without writing
// them out.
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
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/hash.hpp"
#include "base/os/fs.hpp"
#include "fulltext/directory.hpp"
#include "vellix_core/artifacts/vxb.hpp"

namespace vellix::search {

// Small enough that the pieces of a small workspace's few segments, and those left over at the
// end of the build, keep every processor busy; large enough that cutting costs nothing that shows
// (each piece is compressed on its own).
inline constexpr std::uint64_t kPackPieceBytes = std::uint64_t{1} << 20;

// The head of the entry of a file named `name` with `content_len` bytes of content.
std::string entry_head(std::string_view name, std::uint64_t content_len);

// The (offset, length) of each piece of an entry of `entry_bytes` bytes, head included, in order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> entry_cuts(std::uint64_t entry_bytes);

// Where a staged file's content holds bytes compressed already, (offset, length): a segment's
// stored documents, told by the file's first bytes `head`; none for other files.
using CompressedSection = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
CompressedSection compressed_section(std::string_view head);
// The same, read from a staged file; none when it cannot be read.
CompressedSection compressed_section_of(const os::MappedFile& file);
CompressedSection compressed_section_of(const std::string& path);
// The stretches of the piece [offset, offset + length) of an entry whose head is `head_bytes`
// long, the content's `section` among them, in the piece's own offsets; a stretch too short to be
// worth a block of its own is left to be compressed.
std::vector<vxb::IncompressibleStretch> piece_stretches(std::uint64_t head_bytes, const CompressedSection& section,
                                                        std::uint64_t offset, std::uint64_t length);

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
  ~EarlyPieces();  // stop(), then waits for the threads to end

  // Queues the pieces of the staged file `name` (its entry's pieces, head included). Called from
  // several threads at once.
  void add(std::string_view name);
  // Lets the compressing threads begin no more pieces: those not begun are left to the container
  // write. It does not wait for the pieces in hand, so that the write starts at once; take() and
  // digest() wait for a piece in hand that they are asked about.
  void stop();
  // Puts in `out` (cleared first) the kept piece [offset, offset + length) of the entry of `name`
  // made from a file of `content_len` bytes; false when there is none, or it cannot be read back.
  // Only after stop(); called from several threads at once.
  bool take(std::string_view name, std::uint64_t content_len, std::uint64_t offset, std::uint64_t length,
            std::string& out) const;
  // The SHA-256 of the bytes of that piece, taken as it was compressed; none when there is none.
  // Only after stop(); called from several threads at once.
  std::optional<hash::Sha256Digest> digest(std::string_view name, std::uint64_t content_len, std::uint64_t offset,
                                           std::uint64_t length) const;
  // The length of that piece compressed, as take() is to give it; none when there is none. With
  // the digests, it lets the container write make the pieces left to it first, all side by side,
  // and take the file's checksum as it is written. Only after stop(); called from several threads
  // at once.
  std::optional<std::uint64_t> stored_size(std::string_view name, std::uint64_t content_len, std::uint64_t offset,
                                           std::uint64_t length) const;

 private:
  struct Piece {
    std::string name;
    std::uint64_t content_len = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    friend auto operator<=>(const Piece&, const Piece&) = default;
  };
  struct Kept {
    std::string path;  // the file of the compressed piece
    hash::Sha256Digest digest{};
    std::uint64_t stored = 0;  // the file's length
  };
  void run();
  // Compresses `piece` of `file`, whose content holds `section`, into a file of the directory;
  // its path and the digest of its bytes, or none.
  std::optional<Kept> compress(const os::MappedFile& file, const Piece& piece, const CompressedSection& section,
                               std::size_t number);
  // The kept piece, once no thread has it in hand; none when there is none. `lock` holds mu_.
  const Kept* settled(const Piece& piece, std::unique_lock<std::mutex>& lock) const;

  std::string staging_dir_;
  std::string dir_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  mutable std::condition_variable finished_;  // a piece in hand is done with
  std::deque<std::string> queue_;             // files not yet begun
  bool stopping_ = false;
  std::size_t next_file_ = 0;
  std::set<Piece> in_hand_;
  std::map<Piece, Kept> kept_;
  std::vector<std::thread> threads_;
};

// The index writer's staging directory: the files the writer makes are written to a folder on disk
// (as fulltext::FsDirectory writes them), and the segments it adopts are kept as they were handed
// over, views of the previous index (its cache mapping, or a buffer it was read into), never written
// out: the payload is packed from them where they are. An adopted file may be let go of its bytes
// (let_go) once nothing needs them at hand: its parts are then read again through the reader given,
// so that the segments of a large index need not all stay in memory. Reads of an adopted file give
// its bytes either way. Safe on several threads at once.
//
// With `keep_adopted` false every adopted file is written to the folder like any other (for packers
// that read the folder).
class StagingDirectory final : public fulltext::Directory {
 public:
  // Appends the bytes [offset, offset + length) of a file to `out`; false when they cannot be read.
  using PartReader = std::function<bool(std::uint64_t offset, std::uint64_t length, std::string& out)>;

  StagingDirectory(std::string path, bool keep_adopted) : disk_(std::move(path)), keep_adopted_(keep_adopted) {}
  const std::string& path() const { return disk_.path(); }
  Result<std::vector<std::string>, fulltext::Error> list() const override;
  Result<fulltext::FileBytes, fulltext::Error> read(const std::string& name) const override;
  Status<fulltext::Error> create(const std::string& name, std::string_view content) override;
  Status<fulltext::Error> remove(const std::string& name) override;
  Status<fulltext::Error> adopt(const std::string& name, fulltext::FileBytes file) override;

  // Drops the bytes held of the adopted file `name`: `reader` reads its parts from now on. False
  // when no file of that name was adopted.
  bool let_go(const std::string& name, PartReader reader);
  // The adopted files kept here (not on disk), by name, with their sizes.
  std::vector<std::pair<std::string, std::uint64_t>> adopted() const;
  // Appends the bytes [offset, offset + length) of the adopted file `name` to `out`, read from the
  // file itself where they are a mapping; false when they cannot be read (the mapped file or the
  // reader no longer holds them) or the range is not the file's. A failure is remembered.
  bool read_adopted(const std::string& name, std::uint64_t offset, std::uint64_t length, std::string& out) const;
  // Whether a read of an adopted file failed.
  bool adopted_read_failed() const;

 private:
  struct Adopted {
    fulltext::FileBytes file;  // none once let go
    std::uint64_t size = 0;
    PartReader reader;
  };
  // The entry of `name`, or none; with mu_ held.
  const Adopted* find(const std::string& name) const;

  fulltext::FsDirectory disk_;
  bool keep_adopted_;
  mutable std::mutex mu_;
  std::map<std::string, Adopted, std::less<>> adopted_;
  mutable bool read_failed_ = false;
};

}  // namespace vellix::search
