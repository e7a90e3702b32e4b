#include "vellix_mcp_core/mcp/protocol.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/os/error.hpp"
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

json::Value initialize_result(const json::Value& params) {
  json::Object result;
  const json::Value* requested = params.find("protocolVersion");
  result.set("protocolVersion",
             requested && requested->is_string() ? *requested : json::Value(DEFAULT_PROTOCOL_VERSION));
  json::Object capabilities;
  capabilities.set("tools", json::Value::object());
  result.set("capabilities", json::Value(std::move(capabilities)));
  json::Object server_info;
  server_info.set("name", json::Value(SERVER_NAME));
  server_info.set("version", json::Value(kVersion));
  result.set("serverInfo", json::Value(std::move(server_info)));
  return json::Value(std::move(result));
}

// The response to a well-formed request, or nullopt for a notification method.
std::optional<json::Value> dispatch(ServerState& state, const json::Value& id, std::string_view method,
                                    const json::Value& params) {
  if (method == "initialize") return success_response(id, initialize_result(params));
  if (method == "tools/list") {
    json::Object result;
    result.set("tools", json::Value(tools::catalog::list_tools()));
    return success_response(id, json::Value(std::move(result)));
  }
  if (method == "tools/call") return tools::handle_tools_call(state, id, params);
  if (method.starts_with("notifications/")) return std::nullopt;
  if (method == "ping") return success_response(id, json::Value::object());
  return error_response(id, METHOD_NOT_FOUND, fmt::format("method not found: {}", method));
}

Status<std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(fmt::format("cannot write response: {}", os::last_os_error().message));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok_unit();
}

// Answers one complete input line (its line feed removed).
Status<std::string> answer(ServerState& state, std::string& line, std::size_t line_number, int out_fd) {
  if (!text::is_valid_utf8(line)) return Err(fmt::format("standard input is not valid UTF-8 (line {})", line_number));
  std::optional<std::string> response = handle_line(state, line);
  if (!response) return ok_unit();
  response->push_back('\n');
  return write_all(out_fd, *response);
}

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

std::optional<std::string> handle_line(ServerState& state, std::string_view line) {
  const std::string_view trimmed = text::trim(line);
  if (trimmed.empty()) return std::nullopt;
  // Number lexemes are kept so that an id such as 1.50 or a 30-digit integer is echoed as sent.
  auto parsed = json::parse(trimmed, {.keep_float_lexemes = true});
  if (!parsed)
    return json::to_compact(error_response(std::nullopt, PARSE_ERROR, "parse error: " + parsed.error().to_string()));
  const json::Value& message = *parsed;
  if (!message.is_object())
    return json::to_compact(error_response(std::nullopt, INVALID_REQUEST, "invalid request: expected JSON object"));
  const json::Value* id = message.find("id");
  if (!id) return std::nullopt;  // a notification: never answered, never executed
  const json::Value* method = message.find("method");
  if (!method || !method->is_string())
    return json::to_compact(error_response(*id, INVALID_REQUEST, "invalid request: method must be a string"));
  const json::Value* params = message.find("params");
  const json::Value null_params;
  std::optional<json::Value> response = dispatch(state, *id, method->as_string(), params ? *params : null_params);
  if (!response) return std::nullopt;
  return json::to_compact(*response);
}

std::string oversized_line_response() {
  return json::to_compact(error_response(std::nullopt, PARSE_ERROR,
                                         fmt::format("parse error: message exceeds {} bytes", MAX_MESSAGE_BYTES)));
}

Status<std::string> serve(int in_fd, int out_fd) {
  ServerState state;
  state.scoped_contexts = std::make_shared<scoped_context::ScopedContextStore>();
  LoopEnd end{state};

  std::string chunk(std::size_t(1) << 16, '\0');
  std::string line;
  bool oversized = false;  // the current line went past MAX_MESSAGE_BYTES: its bytes are dropped
  bool pending = false;    // bytes of an unfinished line have been read
  std::size_t line_number = 0;

  auto finish_line = [&]() -> Status<std::string> {
    ++line_number;
    Status<std::string> done = ok_unit();
    if (oversized) {
      std::string response = oversized_line_response();
      response.push_back('\n');
      done = write_all(out_fd, response);
    } else {
      done = answer(state, line, line_number, out_fd);
    }
    line.clear();
    if (oversized) line.shrink_to_fit();  // do not keep 64 MiB for the lines that follow
    oversized = false;
    pending = false;
    return done;
  };

  while (true) {
    ssize_t got = ::read(in_fd, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err(fmt::format("cannot read standard input: {}", os::last_os_error().message));
    }
    if (got == 0) break;
    std::string_view data(chunk.data(), static_cast<std::size_t>(got));
    while (!data.empty()) {
      const std::size_t lf = data.find('\n');
      const std::string_view piece = data.substr(0, lf);
      pending = true;
      if (!oversized) {
        if (line.size() + piece.size() > MAX_MESSAGE_BYTES) {
          oversized = true;
          line.clear();
        } else {
          line.append(piece);
        }
      }
      if (lf == std::string_view::npos) break;
      data.remove_prefix(lf + 1);
      if (auto done = finish_line(); !done) return done;
    }
  }
  // A last line without a line feed is still answered.
  if (pending) {
    if (auto done = finish_line(); !done) return done;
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
