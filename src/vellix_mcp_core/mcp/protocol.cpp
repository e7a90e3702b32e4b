#include "vellix_mcp_core/mcp/protocol.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/os/error.hpp"
#include "base/os/work_pool.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
#include "vellix_mcp_core/mcp/bridge.hpp"
#include "vellix_mcp_core/mcp/scoped_context.hpp"
#include "vellix_mcp_core/mcp/session.hpp"
#include "vellix_mcp_core/mcp/tools/catalog.hpp"
#include "vellix_mcp_core/mcp/tools/tools.hpp"

namespace vellix::mcp::protocol {

namespace {

// The file the termination handler removes; owned by set_termination_unlink_path.
std::atomic<const char*> g_unlink_path{nullptr};

static_assert(std::atomic<const char*>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Only async-signal-safe calls: kill, unlink, raise.
extern "C" void on_termination_signal(int sig) {
  const int saved_errno = errno;
  if (const pid_t child = bridge::running_child_pid().load(); child > 0) ::kill(child, SIGKILL);
  if (const char* path = g_unlink_path.load()) ::unlink(path);
  // SA_RESETHAND has restored the default action: the raised signal ends the process.
  ::raise(sig);
  errno = saved_errno;
}

void envelope_head(std::optional<json::Value> id, json::Object& o) {
  o.set("jsonrpc", json::Value("2.0"));
  o.set("id", id ? std::move(*id) : json::Value(nullptr));
}

json::Value initialize_result(std::optional<std::string> requested_version) {
  json::Object result;
  result.set("protocolVersion",
             requested_version ? json::Value(std::move(*requested_version)) : json::Value(DEFAULT_PROTOCOL_VERSION));
  json::Object capabilities;
  capabilities.set("tools", json::Value::object());
  result.set("capabilities", json::Value(std::move(capabilities)));
  json::Object server_info;
  server_info.set("name", json::Value(SERVER_NAME));
  server_info.set("version", json::Value(kVersion));
  result.set("serverInfo", json::Value(std::move(server_info)));
  return json::Value(std::move(result));
}

// Where the members the loop reads sit in the message text: the last member of each name, as a
// tree of the message would hold it.
struct MessageMembers {
  bool is_object = false;
  std::optional<std::string_view> id;
  std::optional<std::string_view> method;
  std::optional<std::string_view> params;
};

// One pass over the whole message that checks it as json::parse would (the same first error at
// the same place) and builds nothing.
Result<MessageMembers, json::ParseError> scan_message(std::string_view text) {
  json::Reader reader(text);
  MessageMembers found;
  auto kind = reader.peek();
  if (!kind) return Err(std::move(kind).error());
  if (*kind != json::Kind::Object) {
    if (auto skipped = reader.skip_value(); !skipped) return Err(std::move(skipped).error());
  } else {
    found.is_object = true;
    if (auto opened = reader.begin_object(); !opened) return Err(std::move(opened).error());
    while (true) {
      auto key = reader.next_key();
      if (!key) return Err(std::move(key).error());
      if (!*key) break;
      std::optional<std::string_view>* slot = **key == "id"       ? &found.id
                                              : **key == "method" ? &found.method
                                              : **key == "params" ? &found.params
                                                                  : nullptr;
      if (auto next = reader.peek(); !next) return Err(std::move(next).error());
      const std::size_t start = reader.value_start();
      if (auto skipped = reader.skip_value(); !skipped) return Err(std::move(skipped).error());
      if (slot) *slot = text.substr(start, reader.offset() - start);
    }
  }
  if (auto done = reader.finish(); !done) return Err(std::move(done).error());
  return found;
}

// Builds members of one message, already checked by scan_message, from one shared budget of
// MAX_MESSAGE_VALUES values.
class MessageValues {
 public:
  // nullopt when the value would take the message over its budget.
  std::optional<json::Value> build(std::string_view member, json::ReadOptions options) {
    if (left_ == 0) return std::nullopt;
    options.max_values = left_;
    json::Reader reader(member, options);
    auto value = reader.read_value();
    if (!value) return std::nullopt;  // the text is well-formed: only the budget can fail
    left_ -= reader.values_built();
    return std::move(*value);
  }

 private:
  std::size_t left_ = MAX_MESSAGE_VALUES;
};

std::string over_budget_response() {
  return json::to_compact(
      error_response(std::nullopt, INVALID_REQUEST,
                     fmt::format("invalid request: message holds more than {} JSON values", MAX_MESSAGE_VALUES)));
}

// The `protocolVersion` string of an object `params`, read without building the rest.
std::optional<std::string> requested_protocol_version(std::optional<std::string_view> params) {
  if (!params) return std::nullopt;
  json::Reader reader(*params);
  if (auto kind = reader.peek(); !kind || *kind != json::Kind::Object || !reader.begin_object()) return std::nullopt;
  std::optional<std::string> version;
  while (true) {
    auto key = reader.next_key();
    if (!key || !*key) break;
    const bool wanted = **key == "protocolVersion";
    auto kind = reader.peek();
    if (!kind) break;
    if (wanted && *kind == json::Kind::String) {
      auto text = reader.read_string();
      if (!text) break;
      version = std::string(*text);
      continue;
    }
    if (wanted) version.reset();  // a later member replaces an earlier one
    if (!reader.skip_value()) break;
  }
  return version;
}

// One response as it is sent: `head`, then `body` and `tail`, views of texts that outlive it.
// Only the answer to `tools/list` has them: the catalog's text, written once (or carried by the
// program), is sent from where it lies instead of being copied into each answer.
struct Reply {
  Reply(std::string text) : head(std::move(text)) {}
  Reply(std::string head_text, std::string_view body_text, std::string_view tail_text)
      : head(std::move(head_text)), body(body_text), tail(tail_text) {}

  std::string head;
  std::string_view body;
  std::string_view tail;

  std::string joined() && {
    if (body.empty() && tail.empty()) return std::move(head);
    head.reserve(head.size() + body.size() + tail.size());
    return std::move(head.append(body).append(tail));
  }
};

// The response to a well-formed request, or nullopt for a notification method. Only `tools/call`
// builds `params`; `initialize` reads one member of it and the other methods ignore it.
std::optional<Reply> dispatch(ServerState& state, MessageValues& values, const json::Value& id, std::string_view method,
                              std::optional<std::string_view> params) {
  if (method == "initialize")
    return json::to_compact(success_response(id, initialize_result(requested_protocol_version(params))));
  if (method == "tools/list") {
    // The envelope with an empty result ends in "{}}": the catalog goes into that object as its
    // one member.
    std::string head = json::to_compact(success_response(id, json::Value::object()));
    head.resize(head.size() - 2);
    head.append("\"tools\":");
    return Reply(std::move(head), tools::catalog::list_tools_compact(), "}}");
  }
  if (method == "tools/call") {
    std::optional<json::Value> built = params ? values.build(*params, {.keep_float_lexemes = true}) : json::Value();
    if (!built) return over_budget_response();
    return json::to_compact(tools::handle_tools_call(state, id, *built));
  }
  if (method.starts_with("notifications/")) return std::nullopt;
  if (method == "ping") return json::to_compact(success_response(id, json::Value::object()));
  return json::to_compact(error_response(id, METHOD_NOT_FOUND, fmt::format("method not found: {}", method)));
}

// Writes the pieces of `vec` in order, as one write where the descriptor takes them at once;
// `vec` is used up.
Status<std::string> write_vector(int fd, std::span<iovec> vec) {
  std::size_t first = 0;
  while (first < vec.size()) {
    const ssize_t n = ::writev(fd, vec.data() + first, static_cast<int>(vec.size() - first));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(fmt::format("cannot write response: {}", os::last_os_error().message));
    }
    // Skips what was written: whole pieces, then the front of a piece written in part.
    auto left = static_cast<std::size_t>(n);
    while (first < vec.size() && left >= vec[first].iov_len) left -= vec[first++].iov_len;
    if (first < vec.size()) {
      vec[first].iov_base = static_cast<char*>(vec[first].iov_base) + left;
      vec[first].iov_len -= left;
    }
  }
  return ok_unit();
}

template <class... Pieces>
Status<std::string> write_all(int fd, const Pieces&... pieces) {
  std::array<iovec, sizeof...(Pieces)> vec{};
  std::size_t count = 0;
  for (std::string_view piece : {std::string_view(pieces)...}) {
    if (!piece.empty()) vec[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
  }
  return write_vector(fd, std::span<iovec>(vec.data(), count));
}

std::optional<Reply> reply_to_line(ServerState& state, std::string_view line);

// The length of the run of ASCII bytes `s` starts with, give or take the last 31: a fast first
// step of the UTF-8 check of a long line, whose rest starts on a character boundary.
std::size_t ascii_run(std::string_view s) {
  std::size_t i = 0;
  for (; s.size() - i >= 32; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, s.data() + i, 32);
    if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) != 0) break;
  }
  return i;
}

// Answers one complete input line (its line feed removed).
Status<std::string> answer(ServerState& state, std::string_view line, std::size_t line_number, int out_fd) {
  if (!text::is_valid_utf8(line.substr(ascii_run(line))))
    return Err(fmt::format("standard input is not valid UTF-8 (line {})", line_number));
  std::optional<Reply> reply = reply_to_line(state, line);
  if (!reply) return ok_unit();
  Status<std::string> written = write_all(out_fd, reply->head, reply->body, reply->tail, std::string_view("\n"));
  release_held_outputs(state.held_until_answered);
  return written;
}

// The bytes read and not yet answered: the unfinished line at the front. Input is read straight
// into it and lines are answered in place. It is one mapping with room for the longest line
// (only the pages written take memory), so it never grows or copies; past the first 2 MiB it asks
// for huge pages, so that reading a long line takes few page faults. After a long line the pages
// beyond what is held are given back.
class InputBuffer {
 public:
  static constexpr std::size_t kMinRead = std::size_t(1) << 16;

  InputBuffer() {
    void* at = ::mmap(nullptr, kCapacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) return;
    data_ = static_cast<char*>(at);
    (void)::madvise(data_ + kSmallPages, kCapacity - kSmallPages, MADV_HUGEPAGE);
  }
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;
  ~InputBuffer() {
    if (data_) ::munmap(data_, kCapacity);
  }

  bool ok() const { return data_ != nullptr; }
  char* free_space() { return data_ + size_; }
  std::size_t free_size() const { return kCapacity - size_; }
  void grew(std::size_t n) {
    size_ += n;
    touched_ = std::max(touched_, size_);
  }

  std::string_view held() const { return std::string_view(data_, size_); }
  // Drops the first `n` bytes.
  void consume(std::size_t n) {
    if (n == 0) return;
    std::memmove(data_, data_ + n, size_ - n);
    size_ -= n;
    // Do not keep the pages of a long line for the short ones that follow.
    if (touched_ > kSmallPages && size_ < touched_ / 4) {
      const std::size_t keep = std::max(kSmallPages, (size_ + kSmallPages - 1) / kSmallPages * kSmallPages);
      if (keep < touched_) (void)::madvise(data_ + keep, touched_ - keep, MADV_DONTNEED);
      touched_ = std::max(size_, std::min(keep, touched_));
    }
  }
  void clear() { consume(size_); }

 private:
  // A held line longer than MAX_MESSAGE_BYTES is dropped, so this much room always leaves
  // kMinRead bytes for the next read.
  static constexpr std::size_t kCapacity = MAX_MESSAGE_BYTES + 2 * kMinRead;
  static constexpr std::size_t kSmallPages = std::size_t(2) << 20;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t touched_ = 0;  // the high-water mark since pages were last given back
};

// Runs at every exit from the loop, unwinding included.
struct LoopEnd {
  ServerState& state;
  ~LoopEnd() {
    session::release_session_pin(state);
    set_termination_unlink_path(std::nullopt);
    state.scoped_contexts.reset();
  }
};

}  // namespace

// The pages of a child's output of hundreds of megabytes take the kernel tens of milliseconds to
// take back on one thread (and as long again at exit when they are left for it): whole pages inside
// each large text are handed back on several threads first, so freeing the text itself is quick.
void release_held_outputs(std::vector<std::string>& held_outputs) {
  constexpr std::size_t kPart = std::size_t(16) << 20;
  constexpr std::size_t kMaxThreads = 8;
  const long page_size = ::sysconf(_SC_PAGESIZE);
  const std::size_t page = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
  std::vector<std::pair<char*, std::size_t>> parts;
  for (std::string& held : held_outputs) {
    if (held.size() < 2 * kPart) continue;
    const auto from = reinterpret_cast<std::uintptr_t>(held.data());
    // Inside the text's room only (what was read ahead of it too): the allocator's own bookkeeping
    // lies just before its first byte.
    const std::uintptr_t first = (from + page - 1) / page * page;
    const std::uintptr_t last = (from + held.capacity()) / page * page;
    for (std::uintptr_t at = first; at < last; at += kPart)
      parts.emplace_back(reinterpret_cast<char*>(at), std::min<std::uintptr_t>(kPart, last - at));
  }
  if (!parts.empty()) {
    const std::size_t threads = std::min({kMaxThreads, parts.size(), os::usable_processors()});
    os::parallel_for(parts.size(), threads,
                     [&](std::size_t i) { (void)::madvise(parts[i].first, parts[i].second, MADV_DONTNEED); });
  }
  held_outputs.clear();
}

json::Value success_response(std::optional<json::Value> id, json::Value result) {
  json::Object o;
  envelope_head(std::move(id), o);
  o.set("result", std::move(result));
  return json::Value(std::move(o));
}

json::Value error_response(std::optional<json::Value> id, std::int64_t code, std::string message) {
  json::Object o;
  envelope_head(std::move(id), o);
  json::Object error;
  error.set("code", json::Value(static_cast<long long>(code)));
  error.set("message", json::Value(std::move(message)));
  o.set("error", json::Value(std::move(error)));
  return json::Value(std::move(o));
}

namespace {

std::optional<Reply> reply_to_line(ServerState& state, std::string_view line) {
  state.held_until_answered.clear();
  const std::string_view trimmed = text::trim(line);
  if (trimmed.empty()) return std::nullopt;
  auto members = scan_message(trimmed);
  if (!members)
    return json::to_compact(error_response(std::nullopt, PARSE_ERROR, "parse error: " + members.error().to_string()));
  if (!members->is_object)
    return json::to_compact(error_response(std::nullopt, INVALID_REQUEST, "invalid request: expected JSON object"));
  if (!members->id) return std::nullopt;  // a notification: never answered, never executed
  MessageValues values;
  // Number lexemes are kept so that an id such as 1.50, -0 or a 30-digit integer is echoed as sent.
  std::optional<json::Value> id = values.build(*members->id, {.keep_float_lexemes = true, .keep_negative_zero = true});
  if (!id) return over_budget_response();
  // The method's text lives in its reader (an escaped string is decoded there).
  json::Reader method_reader(members->method.value_or(std::string_view()));
  std::optional<std::string_view> method;
  if (members->method) {
    if (auto kind = method_reader.peek(); kind && *kind == json::Kind::String) {
      if (auto text = method_reader.read_string()) method = *text;
    }
  }
  if (!method)
    return json::to_compact(error_response(*id, INVALID_REQUEST, "invalid request: method must be a string"));
  return dispatch(state, values, *id, *method, members->params);
}

}  // namespace

std::optional<std::string> handle_line(ServerState& state, std::string_view line) {
  std::optional<Reply> reply = reply_to_line(state, line);
  if (!reply) return std::nullopt;
  return std::move(*reply).joined();
}

std::string oversized_line_response() {
  return json::to_compact(error_response(std::nullopt, PARSE_ERROR,
                                         fmt::format("parse error: message exceeds {} bytes", MAX_MESSAGE_BYTES)));
}

Status<std::string> serve(int in_fd, int out_fd) {
  ServerState state;
  state.scoped_contexts = std::make_shared<scoped_context::ScopedContextStore>();
  LoopEnd end{state};

  InputBuffer input;
  if (!input.ok()) return Err(fmt::format("cannot read standard input: {}", os::last_os_error().message));
  bool oversized = false;   // the current line went past MAX_MESSAGE_BYTES: its bytes are dropped
  std::size_t scanned = 0;  // bytes of the held line already searched for a line feed
  std::size_t line_number = 0;

  auto finish_line = [&](std::string_view line) -> Status<std::string> {
    ++line_number;
    if (oversized || line.size() > MAX_MESSAGE_BYTES) {
      oversized = false;
      return write_all(out_fd, oversized_line_response(), std::string_view("\n"));
    }
    return answer(state, line, line_number, out_fd);
  };

  while (true) {
    const ssize_t got = ::read(in_fd, input.free_space(), input.free_size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err(fmt::format("cannot read standard input: {}", os::last_os_error().message));
    }
    if (got == 0) break;
    input.grew(static_cast<std::size_t>(got));
    const std::string_view held = input.held();
    std::size_t start = 0;
    while (const void* lf = std::memchr(held.data() + scanned, '\n', held.size() - scanned)) {
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - held.data());
      if (auto done = finish_line(held.substr(start, at - start)); !done) return done;
      start = at + 1;
      scanned = start;
    }
    input.consume(start);
    scanned = input.held().size();
    if (scanned > MAX_MESSAGE_BYTES) {  // never answered: its bytes are not kept
      oversized = true;
      input.clear();
      scanned = 0;
    }
  }
  // A last line without a line feed is still answered.
  if (oversized || !input.held().empty()) {
    if (auto done = finish_line(input.held()); !done) return done;
  }
  return ok_unit();
}

Status<std::string> serve_stdio() {
  install_termination_handlers();
  // Responses get a descriptor of their own; fd 1 then leads to stderr, so that nothing printed
  // to stdout by any code of this process can mix with the protocol.
  const int out_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (out_fd < 0) return Err(fmt::format("cannot reserve standard output: {}", os::last_os_error().message));
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDOUT_FILENO);
      ::close(null_fd);
    }
  }
  Status<std::string> result = serve(STDIN_FILENO, out_fd);
  ::close(out_fd);
  return result;
}

void install_termination_handlers() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);

  struct sigaction terminate {};
  terminate.sa_handler = on_termination_signal;
  sigemptyset(&terminate.sa_mask);
  sigaddset(&terminate.sa_mask, SIGTERM);
  sigaddset(&terminate.sa_mask, SIGINT);
  sigaddset(&terminate.sa_mask, SIGHUP);
  terminate.sa_flags = SA_RESETHAND | SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &terminate, nullptr);
}

void set_termination_unlink_path(std::optional<std::string> path) {
  char* fresh = nullptr;
  if (path) {
    fresh = new char[path->size() + 1];
    std::memcpy(fresh, path->c_str(), path->size() + 1);
  }
  // The loop is single-threaded: once the new pointer is published a handler that interrupts us
  // can no longer see the old one, so it is freed at once.
  delete[] g_unlink_path.exchange(fresh);
}

}  // namespace vellix::mcp::protocol
