#include "base/os/access_log.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <tuple>

#include "base/hash.hpp"
#include "base/os/env.hpp"
#include "base/os/path.hpp"
#include "base/os/work_pool.hpp"

namespace vellix::os::access_log {

namespace detail {
std::atomic<bool> recording{false};
}  // namespace detail

namespace {

// A file modified this recently before it was read may have changed within the same tick.
constexpr std::int64_t kAccessRacySeconds = 2;
constexpr std::string_view kAccessLogMagic = "VXACCLG1";

// The one recorder of the process: the flag and the answers change only under the mutex.
struct Recorder {
  std::mutex mutex;
  bool active = false;
  std::vector<Access> accesses;
  bool complete = true;
};

Recorder& the_recorder() {
  static Recorder recorder;
  return recorder;
}

void add_access(Access access) {
  Recorder& r = the_recorder();
  std::lock_guard lock(r.mutex);
  if (r.active) r.accesses.push_back(std::move(access));
}

int error_number(const Error& e) { return e.code != 0 ? e.code : -1; }

std::uint64_t kind_and_mode(const FileInfo& info) {
  return (static_cast<std::uint64_t>(info.kind) << 32) | static_cast<std::uint64_t>(info.mode);
}

Access status_access(const std::string& path, bool follow, const Result<FileInfo, Error>& answer) {
  Access a;
  a.query = Query::Status;
  a.follow = follow;
  a.subject = path;
  if (answer.ok()) {
    a.length = answer->size;
    a.digest = kind_and_mode(*answer);
  } else {
    a.error = error_number(answer.error());
  }
  return a;
}

Access listing_access(const std::string& path, bool follow, const Result<std::vector<DirEntry>, Error>& answer) {
  Access a;
  a.query = Query::Listing;
  a.follow = follow;
  a.subject = path;
  if (!answer.ok()) {
    a.error = error_number(answer.error());
    return a;
  }
  hash::Fnv1a64 h;
  for (const DirEntry& e : *answer) {
    h.update(e.name);
    const char kind[2] = {'\0', static_cast<char>(e.kind)};
    h.update(std::string_view(kind, 2));
  }
  a.length = answer->size();
  a.digest = h.value();
  return a;
}

Access canonical_access(const std::string& path, const Result<std::string, Error>& answer) {
  Access a;
  a.query = Query::Canonical;
  a.subject = path;
  if (answer.ok()) {
    a.length = answer->size();
    a.digest = hash::fnv1a64(*answer);
  } else {
    a.error = error_number(answer.error());
  }
  return a;
}

Access env_access(const std::string& name, const char* value) {
  Access a;
  a.query = Query::Env;
  a.subject = name;
  if (value) {
    const std::string_view v(value);
    a.length = v.size();
    a.digest = hash::fnv1a64(v);
  } else {
    a.error = -1;
  }
  return a;
}

// Whether the file `a` recorded as read still holds the same bytes.
bool read_still_holds(const Access& a) {
  auto info = stat(a.subject, a.follow);
  if (!info.ok() || info->kind != FileKind::File || info->size != a.length) return false;
  if (info->mtime_seconds == a.mtime_seconds && info->mtime_nanos == a.mtime_nanos && info->device == a.device &&
      info->inode == a.inode && a.mtime_seconds + kAccessRacySeconds < a.read_at)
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
    case Query::Canonical: return canonical_access(a.subject, canonicalize(a.subject)) == a;
    case Query::Env: {
      const std::optional<std::string> value = get_env(a.subject);
      return env_access(a.subject, value ? value->c_str() : nullptr) == a;
    }
  }
  return false;
}

auto access_key(const Access& a) {
  return std::tie(a.subject, a.query, a.follow, a.error, a.length, a.digest, a.mtime_seconds, a.mtime_nanos, a.device,
                  a.inode, a.read_at);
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

}  // namespace

Recording::Recording() {
  Recorder& r = the_recorder();
  std::lock_guard lock(r.mutex);
  if (r.active) return;
  r.active = true;
  r.accesses.clear();
  r.complete = true;
  owner_ = true;
  detail::recording.store(true, std::memory_order_release);
}

Recording::~Recording() { (void)finish(); }

Log Recording::finish() {
  Log log;
  if (!owner_) {
    log.complete = false;
    return log;
  }
  if (finished_) {
    log.complete = false;
    return log;
  }
  finished_ = true;
  {
    Recorder& r = the_recorder();
    std::lock_guard lock(r.mutex);
    r.active = false;
    detail::recording.store(false, std::memory_order_release);
    log.accesses = std::move(r.accesses);
    r.accesses.clear();
    log.complete = r.complete;
  }
  std::sort(log.accesses.begin(), log.accesses.end(),
            [](const Access& a, const Access& b) { return access_key(a) < access_key(b); });
  log.accesses.erase(std::unique(log.accesses.begin(), log.accesses.end()), log.accesses.end());
  return log;
}

bool unchanged(const Log& log, std::size_t threads) {
  if (!log.complete) return false;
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
    put_u64(out, a.device);
    put_u64(out, a.inode);
    put_u64(out, static_cast<std::uint64_t>(a.read_at));
  }
  put_u64(out, hash::fnv1a64(out));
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
  if (trailer.u64() != hash::fnv1a64(body)) return log;
  AccessLogReader in{body.substr(kAccessLogMagic.size())};
  const bool complete = in.u64() == 1;
  const std::uint64_t count = in.u64();
  // Every access takes at least 80 bytes: a claimed count cannot outgrow the input.
  if (in.failed || count > in.in.size() / 80) return log;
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

namespace detail {

void note_read(const std::string& path, bool follow, const FileInfo& opened, std::uint64_t length,
               std::uint64_t digest) {
  Access a;
  a.query = Query::Read;
  a.follow = follow;
  a.subject = path;
  a.length = length;
  a.digest = digest;
  a.mtime_seconds = opened.mtime_seconds;
  a.mtime_nanos = opened.mtime_nanos;
  a.device = opened.device;
  a.inode = opened.inode;
  a.read_at = static_cast<std::int64_t>(std::time(nullptr));
  add_access(std::move(a));
}

void note_failed_read(const std::string& path, bool follow) {
  add_access(status_access(path, follow, stat(path, follow)));
}

void note_status(const std::string& path, bool follow, const Result<FileInfo, Error>& answer) {
  add_access(status_access(path, follow, answer));
}

void note_listing(const std::string& path, bool follow, const Result<std::vector<DirEntry>, Error>& answer) {
  add_access(listing_access(path, follow, answer));
}

void note_canonical(const std::string& path, const Result<std::string, Error>& answer) {
  add_access(canonical_access(path, answer));
}

void note_env(const std::string& name, const char* value) { add_access(env_access(name, value)); }

void note_unsupported() {
  Recorder& r = the_recorder();
  std::lock_guard lock(r.mutex);
  if (r.active) r.complete = false;
}

}  // namespace detail

}  // namespace vellix::os::access_log
