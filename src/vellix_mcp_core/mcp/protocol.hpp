// mcp::protocol: the JSON-RPC 2.0 side of `vellix-mcp`, one message per line on stdin/stdout.
//
// handle_line is the whole per-message behaviour as a function of one input line: it validates
// the message, answers `initialize`, `tools/list`, `tools/call` and `ping`, stays silent for
// notifications (no `id`, or a method under "notifications/"), and turns malformed input into the
// fixed -32700 / -32600 / -32601 errors. serve_stdio runs it over standard input, one response
// line per request, flushed as it is written.
//
// The loop keeps standard output for responses alone: at start it moves the response stream to a
// descriptor of its own and points fd 1 at stderr, so a stray print anywhere in the core cannot
// corrupt the protocol. Input lines are bounded (MAX_MESSAGE_BYTES); an over-long line is read to
// its end, discarded and answered with a parse error. A line is first checked whole without
// building anything; only the members a method uses are then built, within MAX_MESSAGE_VALUES. SIGPIPE is ignored, so a
// vanished client ends the loop through its normal end; SIGTERM, SIGINT and SIGHUP kill the running `vellix` child and
// remove the session pin file before the process dies of the signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/result.hpp"

namespace vellix::mcp::scoped_context {
struct ScopedContextStore;
}

namespace vellix::mcp::protocol {

// The protocol revision answered to an `initialize` that names none.
inline constexpr std::string_view DEFAULT_PROTOCOL_VERSION = "2024-11-05";
inline constexpr std::string_view SERVER_NAME = "vellix-mcp";
// The longest input line (without its line feed) that is parsed.
inline constexpr std::size_t MAX_MESSAGE_BYTES = std::size_t(64) << 20;

// The most JSON values the loop builds from one message (the `id` and what a method reads of
// `params`): a tree takes some 40 times the bytes of its densest text, so the line cap alone
// would not bound memory. A message over it is answered with INVALID_REQUEST. Members a method
// does not read (the `params` of `ping`) are checked but never built and cost nothing here.
inline constexpr std::size_t MAX_MESSAGE_VALUES = 262144;

// JSON-RPC error codes the server sends.
inline constexpr std::int64_t PARSE_ERROR = -32700;
inline constexpr std::int64_t INVALID_REQUEST = -32600;
inline constexpr std::int64_t METHOD_NOT_FOUND = -32601;
inline constexpr std::int64_t INVALID_PARAMS = -32602;
inline constexpr std::int64_t INTERNAL_ERROR = -32603;

// The state of one server process, owned by the loop and lent to the tools/call handler for each
// call. Everything else is forgotten after each message.
struct ServerState {
  // The session of the snapshot pin, all absent until the first tool call that takes the pin.
  std::optional<std::string> session_id;
  std::optional<std::string> workspace;
  std::optional<std::string> pinned_snapshot;
  // The pin file of the session, worked out once with the id so that the termination handler has
  // a path to unlink without building one.
  std::optional<std::string> pin_path;
  // The scoped contexts of this process; empty until the store is created.
  std::shared_ptr<scoped_context::ScopedContextStore> scoped_contexts;
  // What the answer to the current line was made from and is freed only once that answer has been
  // written: a child's output of hundreds of megabytes takes tens of milliseconds to hand back.
  std::vector<std::string> held_until_answered;
};

// Frees texts whose bytes are never read again (ServerState::held_until_answered once the answer
// is written), large ones quickly; `held_outputs` is empty afterwards.
void release_held_outputs(std::vector<std::string>& held_outputs);

// {jsonrpc "2.0", id (null when absent), result}.
json::Value success_response(std::optional<json::Value> id, json::Value result);
// {jsonrpc "2.0", id (null when absent), error {code, message}}.
json::Value error_response(std::optional<json::Value> id, std::int64_t code, std::string message);

// The response to one input line (without its line feed; surrounding Unicode white space, a CR
// included, is ignored), compact and without a line feed; nullopt when nothing is to be sent.
std::optional<std::string> handle_line(ServerState& state, std::string_view line);

// The response to a line longer than MAX_MESSAGE_BYTES.
std::string oversized_line_response();

// Serves requests read from `in_fd`, writing each response and a line feed to `out_fd`, until end
// of input. Fails with the error's description on a read or write error, or on input that is not
// valid UTF-8; the state is cleaned up on every path out.
Status<std::string> serve(int in_fd, int out_fd);

// The loop on the process's standard streams: reserves fd 1 for responses as described above,
// installs the termination handlers and runs serve().
Status<std::string> serve_stdio();

// Ignores SIGPIPE and installs the SIGTERM / SIGINT / SIGHUP handler, which kills the running
// `vellix` child (mcp::bridge::running_child_pid), unlinks the termination path, if one is set,
// and re-raises the signal with its default action.
void install_termination_handlers();
// Sets (or, with nullopt, clears) the file the termination handler unlinks: the session pin.
void set_termination_unlink_path(std::optional<std::string> path);

}  // namespace vellix::mcp::protocol
