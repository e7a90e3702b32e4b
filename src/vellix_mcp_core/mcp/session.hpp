// mcp::session: the session snapshot pin of one `vellix-mcp` process.
//
// While a client works with the server, the snapshot it reads must not be pruned away under it.
// The session (an id made once per process, and the workspace resolved once) keeps a pin file
// .vellix/snapshots/sessions/<session id>.json naming the active snapshot; the snapshot pruner
// keeps every snapshot a pin file names. The pin is taken lazily before a tool call, follows the
// active snapshot from call to call, is inspected, renewed and dropped through the
// `vellix_session` tool, and removed when the loop ends.
//
// The pin file is written atomically, and the state records a pin only once its file is in place,
// so a failed write is tried again on the next call instead of reporting a pin that protects
// nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "vellix_mcp_core/mcp/protocol.hpp"

namespace vellix::mcp::session {

// "mcp-{pid}-{milliseconds since the Unix epoch}", the milliseconds 0 before the epoch.
std::string make_session_id(int pid, long long epoch_millis);

// The pin file's text: pretty JSON {session_id, snapshot_id, pinned_at}, without a final line feed.
std::string render_pin_file(std::string_view session_id, std::string_view snapshot_id, std::string_view pinned_at);

// <workspace>/.vellix/snapshots/sessions/<session id>.json.
std::string pin_file_path(const std::string& workspace, std::string_view session_id);

// Makes sure the session exists and that its pin names the active snapshot. Never fails: an
// unresolvable workspace, an unreadable or absent pointer, or a directory or file that cannot be
// written leave the session as far as it got. The sessions directory is created only when there
// is a snapshot to pin.
void ensure_session_pin(protocol::ServerState& state);

// Deletes the pin file when the session is known; errors are ignored and the state is unchanged.
void release_session_pin(const protocol::ServerState& state);

// The `vellix_session` tool: actions "current" (the default), "repin" and "release"; the whole
// JSON-RPC response.
json::Value run_session_action(protocol::ServerState& state, std::optional<json::Value> id,
                               const json::Value& arguments);

}  // namespace vellix::mcp::session
