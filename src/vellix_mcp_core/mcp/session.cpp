#include "vellix_mcp_core/mcp/session.hpp"

#include <fmt/format.h>

#include "base/json/write.hpp"
#include "base/os/env.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/time.hpp"
#include "vellix_core/store/writer.hpp"
#include "vellix_mcp_core/mcp/bridge.hpp"
#include "vellix_mcp_core/mcp/output.hpp"

namespace vellix::mcp::session {

namespace {

namespace writer = platform::writer;

long long epoch_millis_now() {
  const time::Timestamp t = time::now();
  if (t.seconds < 0) return 0;
  return static_cast<long long>(t.seconds) * 1000 + static_cast<long long>(t.nanos / 1'000'000);
}

// The active snapshot id; nullopt when there is no pointer or it cannot be read.
std::optional<std::string> active_snapshot(const std::string& workspace) {
  auto pointer = writer::read_current_pointer(workspace);
  if (!pointer.ok() || !pointer.value()) return std::nullopt;
  return pointer.value()->snapshot_id;
}

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// Writes the pin file for `snapshot_id`; whether it is now in place.
bool write_pin(const std::string& workspace, const std::string& session_id, const std::string& snapshot_id) {
  if (!os::create_dirs(writer::sessions_dir(workspace)).ok()) return false;
  // A sessions directory that a link leads out of the workspace gets no file.
  const std::string rel = fmt::format(".vellix/snapshots/sessions/{}.json", session_id);
  auto confined = os::confine(workspace, rel);
  if (!confined.ok()) return false;
  const std::string content = render_pin_file(session_id, snapshot_id, time::now_rfc3339_z());
  // A pin speaks only for a server that runs: once the machine has gone down, its server is gone
  // and whatever it left pins nothing. So it is not flushed to stable storage before each first
  // call (two flushes that the answer would wait on); readers only must never see it half
  // written, which the rename gives.
  return os::write_atomic(*confined, content, {.durable = false}).ok();
}

}  // namespace

std::string make_session_id(int pid, long long epoch_millis) {
  return fmt::format("mcp-{}-{}", pid, epoch_millis < 0 ? 0 : epoch_millis);
}

std::string render_pin_file(std::string_view session_id, std::string_view snapshot_id, std::string_view pinned_at) {
  json::Object pin;
  pin.set("session_id", json::Value(session_id));
  pin.set("snapshot_id", json::Value(snapshot_id));
  pin.set("pinned_at", json::Value(pinned_at));
  std::string text = json::to_pretty(json::Value(std::move(pin)));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string pin_file_path(const std::string& workspace, std::string_view session_id) {
  return os::join_path(writer::sessions_dir(workspace), fmt::format("{}.json", session_id));
}

void ensure_session_pin(protocol::ServerState& state) {
  if (!state.workspace) {
    auto workspace = bridge::current_workspace();
    if (!workspace.ok()) return;
    state.workspace = std::move(workspace).value();
  }
  if (!state.session_id) {
    state.session_id = make_session_id(os::process_id(), epoch_millis_now());
    state.pin_path = pin_file_path(*state.workspace, *state.session_id);
    protocol::set_termination_unlink_path(state.pin_path);
  }
  std::optional<std::string> active = active_snapshot(*state.workspace);
  if (!active || state.pinned_snapshot == active) return;
  if (write_pin(*state.workspace, *state.session_id, *active)) state.pinned_snapshot = std::move(active);
}

void release_session_pin(const protocol::ServerState& state) {
  if (!state.workspace || !state.session_id) return;
  (void)os::remove_file(pin_file_path(*state.workspace, *state.session_id));
}

json::Value run_session_action(protocol::ServerState& state, std::optional<json::Value> id,
                               const json::Value& arguments) {
  const json::Value* action_member = arguments.find("action");
  const std::string action =
      action_member && action_member->is_string() ? action_member->as_string() : std::string("current");
  ensure_session_pin(state);
  if (!state.workspace || !state.session_id)
    return protocol::error_response(std::move(id), protocol::INTERNAL_ERROR, "no workspace resolvable for session");
  const std::string session_id = *state.session_id;

  json::Object result;
  result.set("session_id", json::Value(session_id));
  if (action == "current") {
    result.set("pinned_snapshot", optional_text(state.pinned_snapshot));
    result.set("active_snapshot", optional_text(active_snapshot(*state.workspace)));
  } else if (action == "repin") {
    state.pinned_snapshot.reset();
    ensure_session_pin(state);
    result.set("pinned_snapshot", optional_text(state.pinned_snapshot));
  } else if (action == "release") {
    release_session_pin(state);
    state.pinned_snapshot.reset();
    result.set("pinned_snapshot", json::Value(nullptr));
  } else {
    return protocol::error_response(
        std::move(id), protocol::INVALID_PARAMS,
        fmt::format("unknown vellix_session action `{}`; valid: current, repin, release", action));
  }
  const std::string text = json::to_pretty(json::Value(std::move(result)));
  return protocol::success_response(std::move(id), output::cli_output_result(text, true));
}

}  // namespace vellix::mcp::session
