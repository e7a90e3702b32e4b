// mcp::register_ (`register` is a C++ keyword): `vellix-mcp --register` merges one `vellix` server
// entry into the JSON configuration of each MCP client the user already has installed, the
// desktop assistant, Cursor and Codex, and reports one line per client.
//
// The configuration files belong to other programs and often hold other servers' secrets, so the
// edit is lossless and private: number lexemes are kept, an unreadable, unparsable or oddly shaped
// file is reported and left byte-identical, only `mcpServers.vellix` changes (a replaced entry keeps
// its place), an unchanged entry writes nothing, and a write goes through os::write_atomic with the
// existing file's permission bits (0600 for a new file). A symbolic link is edited at its canonical
// target, so the link stays a link. Client directories are never created.
//
// Locations on this system:
//   Zudoda Desktop: {XDG_CONFIG_HOME, else HOME/.config}/Zudoda/zudoda_desktop_config.json,
//                   installed when the Zudoda directory exists;
//   Cursor:         HOME/.cursor/mcp.json, installed when HOME/.cursor exists;
//   Codex:          HOME/.codex/mcp.json, installed when HOME/.codex exists.
// A variable counts only when it is set, non-empty and an absolute path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

namespace vellix::mcp::register_ {

enum class RegistrationStatus { Added, Unchanged, Updated, NotInstalled, UnsupportedOs, Failed };

struct ClientRegistration {
  std::string client;               // "Zudoda Desktop", "Cursor", "Codex"
  std::optional<std::string> path;  // the configuration file; absent for UnsupportedOs
  RegistrationStatus status = RegistrationStatus::Failed;
  std::string message;  // Failed: what went wrong
};

// The base directories registration looks under; each absent when unusable.
struct ClientDirs {
  std::optional<std::string> home;
  std::optional<std::string> config_home;  // XDG_CONFIG_HOME, else home/.config
};
ClientDirs client_dirs_from_env();

// {"command":"vellix-mcp","args":[],"env":{}}.
json::Value server_entry();

// JSON equality with object members compared by name, not by position.
bool same_json(const json::Value& a, const json::Value& b);

// The largest configuration file that is read.
inline constexpr size_t MAX_CONFIG_BYTES = size_t(16) << 20;

// The merge for one installed client: Added, Unchanged, Updated or Failed. With dry_run nothing is
// created or written.
ClientRegistration merge_client_config(std::string_view client, const std::string& path, bool dry_run);

// The three clients in report order.
std::vector<ClientRegistration> register_clients(const ClientDirs& dirs, bool dry_run);

struct Report {
  std::string out;  // the header and every line but the Failed ones
  std::string err;  // the Failed lines
  int exit_status = 0;
};
Report render_report(const std::vector<ClientRegistration>& outcomes, bool dry_run);

// Registers with the clients of this user's environment, prints the report and returns the exit
// status: 1 when a client failed, else 0.
int run_register(bool dry_run);

}  // namespace vellix::mcp::register_
