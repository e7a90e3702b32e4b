#include "base/os/access_log.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <tuple>
#include <vector>

#include "base/hash.hpp"
#include "base/os/env.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/os/work_pool.hpp"

namespace vellix::os::access_log {

namespace {

// The third form: its trailer is a word digest (the second's, FNV-1a, is never taken for one).
constexpr std::string_view kAccessLogMagic = "VXACCLG3";

int answer_error(const Error& e) { return e.code != 0 ? e.code : -1; }

Access status_access(const std::string& path, bool follow, const Result<FileInfo, Error>& answer) {
  if (!answer.ok()) return status_answer(path, follow, answer_error(answer.error()), 0, 0, 0);
  return status_answer(path, follow, 0, static_cast<std::uint8_t>(answer->kind), answer->size, answer->mode);
}

Access listing_access(const std::string& path, bool follow, const Result<std::vector<DirEntry>, Error>& answer) {
  ListingDigest digest;
  if (!answer.ok()) return digest.answer(path, follow, answer_error(answer.error()));
  for (const DirEntry& e : *answer) digest.add(e.name, static_cast<std::uint8_t>(e.kind));
  return digest.answer(path, follow, 0);
}

// Whether the file `a` recorded as read still holds the same bytes.
bool read_still_holds(const Access& a) {
  auto info = stat(a.subject, a.follow);
  if (!info.ok() || info->kind != FileKind::File || info->size != a.length) return false;
  if (info->mtime_seconds == a.mtime_seconds && info->mtime_nanos == a.mtime_nanos &&
      info->ctime_seconds == a.ctime_seconds && info->ctime_nanos == a.ctime_nanos && info->device == a.device &&
      info->inode == a.inode && settled_at_read(*info, a.read_at))
    return true;
  auto bytes = read_file(a.subject, a.length, {.follow_symlinks = a.follow});
  return bytes.ok() && bytes->size() == a.length && hash::fnv1a64(*bytes) == a.digest;
}

bool still_holds(const Access& a) {
  switch (a.query) {
    case Query::Read: return read_still_holds(a);
    case Query::Status: return status_access(a.subject, a.follow, stat(a.subject, a.follow)) == a;
    case Query::Listing: {
      // A walk lists what it found as a directory, not following a link in its place.
      if (!a.follow) {
        auto info = stat(a.subject, false);
        if (info.ok() && info->kind != FileKind::Dir) return false;
      }
      auto listed = list_dir(a.subject);
      return listing_access(a.subject, a.follow, listed) == a;
    }
    case Query::Canonical: {
      auto answer = canonicalize(a.subject);
      return (answer.ok() ? canonical_answer(a.subject, 0, *answer)
                          : canonical_answer(a.subject, answer_error(answer.error()), {})) == a;
    }
    case Query::Env: {
      const std::optional<std::string> value = get_env(a.subject);
      return env_answer(a.subject, value ? value->c_str() : nullptr) == a;
    }
  }
  return false;
}

auto access_key(const Access& a) {
  return std::tie(a.subject, a.query, a.follow, a.error, a.length, a.digest, a.mtime_seconds, a.mtime_nanos,
                  a.ctime_seconds, a.ctime_nanos, a.device, a.inode, a.read_at);
}

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

struct AccessLogReader {
  std::string_view in;
  bool failed = false;
  std::uint64_t u64() {
    if (in.size() < 8) {
      failed = true;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(8);
    return v;
  }
  std::string_view bytes(std::uint64_t n) {
    if (in.size() < n) {
      failed = true;
      return {};
    }
    std::string_view out = in.substr(0, n);
    in.remove_prefix(n);
    return out;
  }
};

// The key orders every field, so accesses that compare equal are identical and any correct sort
// gives the same sequence. A whole analysis asks some hundred thousand questions: their runs are
// sorted on the pool and merged pairwise, each round's merges on the pool too.
void sort_accesses(std::vector<Access>& accesses) {
  const auto less = [](const Access& a, const Access& b) { return access_key(a) < access_key(b); };
  constexpr std::size_t kRun = std::size_t{1} << 14;
  const std::size_t runs = std::min<std::size_t>(pool_size(0, accesses.size() / kRun), 16);
  if (runs < 2) {
    std::sort(accesses.begin(), accesses.end(), less);
    return;
  }
  std::vector<std::size_t> bounds(runs + 1);
  for (std::size_t r = 0; r <= runs; ++r) bounds[r] = accesses.size() * r / runs;
  const auto at = [&](std::size_t i) { return accesses.begin() + static_cast<std::ptrdiff_t>(i); };
  parallel_for(runs, runs, [&](std::size_t r) { std::sort(at(bounds[r]), at(bounds[r + 1]), less); });
  for (std::size_t width = 1; width < runs; width *= 2) {
    const std::size_t pairs = (runs + 2 * width - 1) / (2 * width);
    parallel_for(pairs, pairs, [&](std::size_t p) {
      const std::size_t first = 2 * width * p;
      const std::size_t middle = std::min(first + width, runs);
      const std::size_t last = std::min(first + 2 * width, runs);
      if (middle < last) std::inplace_merge(at(bounds[first]), at(bounds[middle]), at(bounds[last]), less);
    });
  }
}

}  // namespace

Recording::Recording() : owner_(detail::begin()) {}

Recording::~Recording() { (void)finish(); }

Log Recording::finish() {
  if (!owner_) return Log{{}, false};
  owner_ = false;
  Log log = detail::end();
  sort_accesses(log.accesses);
  log.accesses.erase(std::unique(log.accesses.begin(), log.accesses.end()), log.accesses.end());
  // The room of the repeats is given back rather than held for as long as the log is.
  log.accesses.shrink_to_fit();
  return log;
}

bool unchanged(const Log& log, std::size_t threads) {
  if (!log.complete) return false;
  // A file edited since the log was taken is most often one that had been written shortly before
  // it: the reads of the files written last are asked first, so that a log that no longer holds is
  // told so before the thousands of other questions (the listings above all) are asked again.
  // Whatever the order, the answer is the same.
  constexpr std::size_t kNewestFirst = 16;
  std::vector<const Access*> newest;
  for (const Access& a : log.accesses)
    if (a.query == Query::Read) newest.push_back(&a);
  const auto later = [](const Access* a, const Access* b) {
    return std::tie(a->mtime_seconds, a->mtime_nanos) > std::tie(b->mtime_seconds, b->mtime_nanos);
  };
  if (newest.size() > kNewestFirst) {
    std::nth_element(newest.begin(), newest.begin() + kNewestFirst, newest.end(), later);
    newest.resize(kNewestFirst);
  }
  for (const Access* a : newest)
    if (!still_holds(*a)) return false;
  std::atomic<bool> holds{true};
  const std::size_t count = log.accesses.size();
  const std::size_t block = 256;
  os::parallel_for((count + block - 1) / block, os::pool_size(threads, count), [&](std::size_t b) {
    for (std::size_t i = b * block; i < std::min(count, (b + 1) * block); ++i) {
      if (!holds.load(std::memory_order_relaxed)) return;
      if (!still_holds(log.accesses[i])) holds.store(false, std::memory_order_relaxed);
    }
  });
  return holds.load();
}

std::string encode(const Log& log) {
  std::string out(kAccessLogMagic);
  put_u64(out, log.complete ? 1 : 0);
  put_u64(out, log.accesses.size());
  for (const Access& a : log.accesses) {
    put_u64(out, static_cast<std::uint64_t>(a.query) | (a.follow ? 0x100u : 0u));
    put_u64(out, a.subject.size());
    out += a.subject;
    put_u64(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(a.error)));
    put_u64(out, a.length);
    put_u64(out, a.digest);
    put_u64(out, static_cast<std::uint64_t>(a.mtime_seconds));
    put_u64(out, a.mtime_nanos);
    put_u64(out, static_cast<std::uint64_t>(a.ctime_seconds));
    put_u64(out, a.ctime_nanos);
    put_u64(out, a.device);
    put_u64(out, a.inode);
    put_u64(out, static_cast<std::uint64_t>(a.read_at));
  }
  put_u64(out, hash::word_digest64(out));
  return out;
}

Log decode(std::string_view bytes, bool& ok) {
  ok = false;
  Log log;
  log.complete = false;
  if (bytes.size() < kAccessLogMagic.size() + 24 || bytes.substr(0, kAccessLogMagic.size()) != kAccessLogMagic)
    return log;
  const std::string_view body = bytes.substr(0, bytes.size() - 8);
  AccessLogReader trailer{bytes.substr(body.size())};
  if (trailer.u64() != hash::word_digest64(body)) return log;
  AccessLogReader in{body.substr(kAccessLogMagic.size())};
  const bool complete = in.u64() == 1;
  const std::uint64_t count = in.u64();
  // Every access takes at least 96 bytes: a claimed count cannot outgrow the input.
  if (in.failed || count > in.in.size() / 96) return log;
  std::vector<Access> accesses;
  accesses.reserve(count);
  for (std::uint64_t i = 0; i < count && !in.failed; ++i) {
    Access a;
    const std::uint64_t head = in.u64();
    const auto query = static_cast<std::uint8_t>(head & 0xFF);
    if (query < 1 || query > 5 || (head & ~std::uint64_t{0x1FF}) != 0) return log;
    a.query = static_cast<Query>(query);
    a.follow = (head & 0x100) != 0;
    a.subject = std::string(in.bytes(in.u64()));
    a.error = static_cast<int>(static_cast<std::int64_t>(in.u64()));
    a.length = in.u64();
    a.digest = in.u64();
    a.mtime_seconds = static_cast<std::int64_t>(in.u64());
    a.mtime_nanos = static_cast<std::uint32_t>(in.u64());
    a.ctime_seconds = static_cast<std::int64_t>(in.u64());
    a.ctime_nanos = static_cast<std::uint32_t>(in.u64());
    a.device = in.u64();
    a.inode = in.u64();
    a.read_at = static_cast<std::int64_t>(in.u64());
    accesses.push_back(std::move(a));
  }
  if (in.failed || !in.in.empty()) return log;
  log.accesses = std::move(accesses);
  log.complete = complete;
  ok = true;
  return log;
}

}  // namespace vellix::os::access_log
