// search (build): the container pieces of the packed payload, those compressed ahead, and the
// staging directory.
#include "vellix_core/search/build_pieces.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <system_error>

#include "base/hash.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "fulltext/segment.hpp"
#include "vellix_core/artifacts/vxb.hpp"

namespace vellix::search {

namespace {

// Cuts each staged file's entry into pieces, compresses them on background threads into numbered
// files, and serves staged files from disk, from held bytes or through a reader. add() queues a
// name; a run() thread opens that file, cuts it, passes its pieces to compress() and records the
// results in kept_. take(), digest() and stored_size() look a piece up by its full key through
// settled(), which first waits while that piece is in hand. One mutex guards the queue, the stop
// flag and both piece collections, and is not held while a piece is read or compressed.
// StagingDirectory has its own mutex for adopted files and for a flag that stays set after a
// failed read.
void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A compressed piece never comes to much more than its bytes: DEFLATE falls back to stored blocks.
constexpr std::size_t kMaxStoredPiece = 2 * kPackPieceBytes + (std::size_t{1} << 16);

}  // namespace

// The head is ten bytes longer than the name. run() counts its length into the cuts and compress()
// puts its bytes into the pieces, so both must build it here or offsets and bytes would disagree.
std::string entry_head(std::string_view name, std::uint64_t content_len) {
  std::string head;
  put_le(head, name.size(), 2);
  head += name;
  put_le(head, content_len, 8);
  return head;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> entry_cuts(std::uint64_t entry_bytes) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  // An entry of 2.5 MiB gives (0, 1 MiB), (1 MiB, 1 MiB) and (2 MiB, 0.5 MiB); an entry of no
  // bytes gives no cuts.
  for (std::uint64_t at = 0; at < entry_bytes; at += kPackPieceBytes)
    out.emplace_back(at, std::min(kPackPieceBytes, entry_bytes - at));
  return out;
}

CompressedSection compressed_section(std::string_view head) { return fulltext::segment::store_data_section(head); }

CompressedSection compressed_section_of(const os::MappedFile& file) {
  std::string head;
  // A file shorter than a segment head cannot be a segment, and the test also keeps the part asked
  // for at its full length.
  if (file.bytes().size() < fulltext::segment::kHeadBytes ||
      !file.read_part(file.bytes().substr(0, fulltext::segment::kHeadBytes), head))
    return std::nullopt;
  return compressed_section(head);
}

CompressedSection compressed_section_of(const std::string& path) {
  auto file = os::MappedFile::open(path, UINT64_MAX);
  if (!file) return std::nullopt;
  return compressed_section_of(*file);
}

std::vector<vxb::IncompressibleStretch> piece_stretches(std::uint64_t head_bytes, const CompressedSection& section,
                                                        std::uint64_t offset, std::uint64_t length) {
  // Below this a stored block saves too little search to pay for splitting the compressed run.
  constexpr std::uint64_t kLeastStretch = std::uint64_t{16} << 10;
  if (!section || section->second > UINT64_MAX - head_bytes - section->first) return {};
  // The section counts from the start of the content, the piece from the start of the entry, so
  // the head's length is added before they are intersected. With a 20-byte head, a section (100,
  // 2000000) and the piece at 1048576 of length 1048576, the overlap runs from 1048576 to 2000120
  // and the stretch is (0, 951544).
  const std::uint64_t from = std::max(offset, head_bytes + section->first);
  const std::uint64_t to = std::min(offset + length, head_bytes + section->first + section->second);
  if (from >= to || to - from < kLeastStretch) return {};
  return {vxb::IncompressibleStretch{from - offset, to - from}};
}

EarlyPieces::EarlyPieces(std::string staging_dir, std::string dir, std::size_t threads)
    : staging_dir_(std::move(staging_dir)), dir_(std::move(dir)) {
  for (std::size_t t = 0; t < threads; ++t) {
    // A failed start is caught here because an exception leaving the constructor would skip the
    // destructor and destroy threads that are still joinable, which ends the program.
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      break;  // the threads started share the files
    }
  }
}

EarlyPieces::~EarlyPieces() {
  // Stopping has to come before the joins: an idle thread waits on changed_ and would otherwise
  // never end.
  stop();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void EarlyPieces::add(std::string_view name) {
  {
    const std::lock_guard lock(mu_);
    // With no thread to take it, or after stop(), a queued name would only sit there, so it is
    // dropped and its pieces are left to the write.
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
  // Every idle thread has to see the flag, so one wake-up is not enough here, unlike in add(),
  // where one thread takes the whole file.
  changed_.notify_all();
}

std::optional<EarlyPieces::Kept> EarlyPieces::compress(const os::MappedFile& file, const Piece& piece,
                                                       const CompressedSection& section, std::size_t number) {
  const std::string head = entry_head(piece.name, piece.content_len);
  // The piece's bytes are read from the file by position rather than through the mapping, so that
  // no page of the file is held mapped in.
  std::string bytes;
  // Offsets here count from the start of the entry. With a 20-byte head, the piece at 0 of length
  // 1048576 takes the 20 head bytes and content [0, 1048556); the next piece starts at content
  // offset 1048556.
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
  // A read that came back short must not be kept under a key that promises the full length.
  if (bytes.size() != piece.length) return std::nullopt;
  auto stored = vxb::compress_raw_piece(bytes, piece_stretches(head.size(), section, piece.offset, piece.length));
  if (!stored) return std::nullopt;
  // The digest the container's memo keeps of the piece, taken here so that the write reads the
  // piece no more.
  Kept kept{os::join_path(dir_, "piece-" + std::to_string(number)), hash::sha256(bytes), stored->size()};
  // The file is complete before run() enters the piece in kept_, so a lookup never finds a path
  // still being written.
  if (!os::write_in_place(kept.path, *stored)) return std::nullopt;
  return kept;
}

void EarlyPieces::run() {
  try {
    for (;;) {
      std::string name;
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // The stop flag is tested before the queue, so files still queued are abandoned rather
        // than worked off.
        if (stopping_) return;
        name = std::move(queue_.front());
        queue_.pop_front();
      }
      auto file = os::MappedFile::open(os::join_path(staging_dir_, name), UINT64_MAX);
      if (!file) continue;
      const std::uint64_t content_len = file->bytes().size();
      const CompressedSection section = compressed_section_of(*file);
      for (const auto& [offset, length] : entry_cuts(entry_head(name, content_len).size() + content_len)) {
        Piece piece{name, content_len, offset, length};
        std::size_t number = 0;
        {
          const std::lock_guard lock(mu_);
          // The stop test and the entry into in_hand_ share one locked section. After stop()
          // returns no further piece can come in hand, which makes a "none" from the lookups
          // final.
          if (stopping_) return;
          number = next_file_++;
          in_hand_.insert(piece);
        }
        std::optional<Kept> kept;
        // Caught here and not only by the outer handler, so that the piece still leaves in_hand_
        // below; otherwise settled() would wait for it without end.
        try {
          kept = compress(*file, piece, section, number);
        } catch (const std::exception&) {
          // Out of memory: the piece is left to the write.
        }
        const bool made = kept.has_value();
        {
          const std::lock_guard lock(mu_);
          // Erasing comes first because the key is moved from two lines on. Both changes happen
          // under one lock, so a waiter never sees a finished piece as neither in hand nor kept.
          in_hand_.erase(piece);
          try {
            if (made) kept_.emplace(std::move(piece), std::move(*kept));
          } catch (const std::bad_alloc&) {
            // Not kept: the write makes the piece itself.
          }
        }
        // Waiters may be after different pieces, so all are woken to test their own.
        finished_.notify_all();
        // One failed piece gives up the rest of this file; the thread goes on with the next queued
        // one.
        if (!made) break;
      }
    }
  } catch (const std::exception&) {
    // Out of memory or threads: what is kept so far stays usable, the rest is left to the write.
  }
}

// The result points into kept_, so callers copy what they need from it before they release the
// lock. A piece that failed and one that was never begun both come back as null.
const EarlyPieces::Kept* EarlyPieces::settled(const Piece& piece, std::unique_lock<std::mutex>& lock) const {
  finished_.wait(lock, [&] { return !in_hand_.contains(piece); });
  const auto found = kept_.find(piece);
  return found == kept_.end() ? nullptr : &found->second;
}

bool EarlyPieces::take(std::string_view name, std::uint64_t content_len, std::uint64_t offset, std::uint64_t length,
                       std::string& out) const {
  out.clear();
  std::string path;
  std::uint64_t stored = 0;
  {
    std::unique_lock lock(mu_);
    const Kept* kept = settled(Piece{std::string(name), content_len, offset, length}, lock);
    if (kept == nullptr) return false;
    path = kept->path;
    stored = kept->stored;
  }
  // The path was copied out so that the disk is read without the lock, and several pieces can be
  // loaded side by side. The cap is 2162688 bytes: twice the piece size plus 64 KiB.
  auto bytes = os::read_file(path, kMaxStoredPiece, {.follow_symlinks = false});
  // A file cut short is no piece: the write makes it again, to the length it was told.
  if (!bytes || bytes->size() != stored) return false;
  out = std::move(bytes).value();
  return true;
}

// Answered from the record alone, without opening the piece's file, so a digest can be given for a
// piece that take() then fails to read back.
std::optional<hash::Sha256Digest> EarlyPieces::digest(std::string_view name, std::uint64_t content_len,
                                                      std::uint64_t offset, std::uint64_t length) const {
  std::unique_lock lock(mu_);
  const Kept* kept = settled(Piece{std::string(name), content_len, offset, length}, lock);
  if (kept == nullptr) return std::nullopt;
  return kept->digest;
}

std::optional<std::uint64_t> EarlyPieces::stored_size(std::string_view name, std::uint64_t content_len,
                                                      std::uint64_t offset, std::uint64_t length) const {
  std::unique_lock lock(mu_);
  const Kept* kept = settled(Piece{std::string(name), content_len, offset, length}, lock);
  if (kept == nullptr) return std::nullopt;
  return kept->stored;
}

const StagingDirectory::Adopted* StagingDirectory::find(const std::string& name) const {
  const auto it = adopted_.find(name);
  return it == adopted_.end() ? nullptr : &it->second;
}

Result<std::vector<std::string>, fulltext::Error> StagingDirectory::list() const {
  auto names = disk_.list();
  if (!names) return names;
  {
    const std::lock_guard lock(mu_);
    for (const auto& [name, _] : adopted_) names->push_back(name);
  }
  // Sorted together, so the order does not tell which files are on disk and which are adopted.
  std::sort(names->begin(), names->end());
  return names;
}

Result<fulltext::FileBytes, fulltext::Error> StagingDirectory::read(const std::string& name) const {
  PartReader reader;
  std::uint64_t size = 0;
  {
    const std::lock_guard lock(mu_);
    const Adopted* a = find(name);
    if (a == nullptr) return disk_.read(name);
    if (!a->reader) return a->file;
    // The reader is copied so that it runs without the lock; let_go() may replace the stored one
    // meanwhile.
    reader = a->reader;
    size = a->size;
  }
  auto owned = std::make_shared<std::string>();
  if (!reader(0, size, *owned) || owned->size() != size) {
    const std::lock_guard lock(mu_);
    read_failed_ = true;
    return Err(
        fulltext::make_error(fulltext::Error::Kind::Io, "cannot read `" + name + "`: its source no longer holds it"));
  }
  // The view is taken before `owned` is moved away; it stays valid because the returned value
  // keeps the string alive.
  const std::string_view view = *owned;
  return fulltext::FileBytes{std::move(owned), view, nullptr};
}

Status<fulltext::Error> StagingDirectory::create(const std::string& name, std::string_view content) {
  {
    const std::lock_guard lock(mu_);
    // The folder knows nothing of adopted names, so a clash with one has to be caught here.
    if (find(name) != nullptr)
      return Err(fulltext::make_error(fulltext::Error::Kind::FileExists, "file `" + name + "` already exists"));
  }
  return disk_.create(name, content);
}

Status<fulltext::Error> StagingDirectory::remove(const std::string& name) {
  {
    const std::lock_guard lock(mu_);
    if (adopted_.erase(name) != 0) return ok_unit();
  }
  return disk_.remove(name);
}

Status<fulltext::Error> StagingDirectory::adopt(const std::string& name, fulltext::FileBytes file) {
  if (!keep_adopted_) return Directory::adopt(name, std::move(file));
  if (auto st = fulltext::check_file_name(name); !st) return st;
  const std::lock_guard lock(mu_);
  // A name on disk is refused as create() refuses it; the writer names every file once.
  if (find(name) != nullptr || os::stat_unnoted(os::join_path(disk_.path(), name)).ok())
    return Err(fulltext::make_error(fulltext::Error::Kind::FileExists, "file `" + name + "` already exists"));
  // Kept apart from the bytes, since let_go() empties them while adopted() and the range checks
  // still need the size.
  const std::uint64_t size = file.bytes.size();
  adopted_.emplace(name, Adopted{std::move(file), size, nullptr});
  return ok_unit();
}

bool StagingDirectory::let_go(const std::string& name, PartReader reader) {
  // Locals are destroyed in reverse order, so this must be declared before the lock guard for the
  // mutex to be released first.
  fulltext::FileBytes dropped;  // released outside the lock
  const std::lock_guard lock(mu_);
  const auto it = adopted_.find(name);
  // An empty reader is refused, as the entry would be left with neither bytes nor a way to fetch
  // them.
  if (it == adopted_.end() || !reader) return false;
  dropped = std::exchange(it->second.file, fulltext::FileBytes{});
  it->second.reader = std::move(reader);
  return true;
}

std::vector<std::pair<std::string, std::uint64_t>> StagingDirectory::adopted() const {
  const std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& [name, a] : adopted_) out.emplace_back(name, a.size);
  return out;
}

bool StagingDirectory::read_adopted(const std::string& name, std::uint64_t offset, std::uint64_t length,
                                    std::string& out) const {
  fulltext::FileBytes file;
  PartReader reader;
  bool known = false;
  {
    const std::lock_guard lock(mu_);
    // The offset is tested first so that the subtraction cannot wrap. For a size of 100, offset 90
    // with length 20 is refused because only 10 bytes remain.
    if (const Adopted* a = find(name); a != nullptr && offset <= a->size && length <= a->size - offset) {
      known = true;
      file = a->file;
      reader = a->reader;
    }
  }
  bool read = false;
  if (known && reader) {
    read = reader(offset, length, out);
  } else if (known && file.source != nullptr) {
    // Read into a buffer of its own, so that a failed or short read leaves `out` as it was.
    std::string part;
    read = file.source->read(file.bytes.substr(offset, length), part) && part.size() == length;
    if (read) out += part;
  } else if (known) {
    out.append(file.bytes.substr(offset, length));
    read = true;
  }
  // An unknown name or a range outside the file sets the flag too, not just a failed read.
  if (!read) {
    const std::lock_guard lock(mu_);
    read_failed_ = true;
  }
  return read;
}

bool StagingDirectory::adopted_read_failed() const {
  const std::lock_guard lock(mu_);
  return read_failed_;
}

}  // namespace vellix::search
