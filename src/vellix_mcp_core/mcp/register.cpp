/*
 * Adds a `vellix` server entry to the JSON configuration of each known MCP client and reports the
 * outcome per client. run_register takes the base directories from the environment,
 * register_clients checks each client in turn, and merge_client_config reads, edits and rewrites
 * the one file. Failures travel as ClientRegistration values instead of stopping the run, so one
 * broken configuration does not keep the other clients from being handled. Nothing is shared
 * between clients, and a dry run follows the same path up to the point of writing.
 */
#include "vellix_mcp_core/mcp/register.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/os/env.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"

namespace vellix::mcp::register_ {
namespace {

// A relative or empty value counts as unset, so the configuration paths built from it never depend
// on the current directory.
std::optional<std::string> usable_dir(const std::optional<std::string>& value) {
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return value;
}

// Works on the text alone: "/a/b.json" gives "/a", "/b.json" gives "/", and a name without a slash
// gives ".".
std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

ClientRegistration failed(std::string_view client, const std::string& path, std::string message) {
  return {std::string(client), path, RegistrationStatus::Failed, std::move(message)};
}

std::string read_error_text(const os::Error& e) {
  if (e.kind == os::Error::Kind::TooLarge) return fmt::format("file exceeds {} bytes", e.limit);
  return e.message;
}

// Also true for empty text, so a zero-byte configuration is handled like one holding only blanks.
bool only_json_space(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The client's configuration file when it is installed; the outcome otherwise.
ClientRegistration register_client(std::string_view client, const std::optional<std::string>& base,
                                   std::string_view dir_name, std::string_view file_name, bool dry_run) {
  // No usable base directory means there is no path to name, so the outcome carries none and the
  // report shows the client as skipped.
  if (!base) return {std::string(client), std::nullopt, RegistrationStatus::UnsupportedOs, {}};
  const std::string dir = fmt::format("{}/{}", *base, dir_name);
  const std::string path = fmt::format("{}/{}", dir, file_name);
  auto info = os::stat(dir);
  if (!info) {
    // Only a missing directory means the client is absent; a permission error, for example,
    // becomes a failure so that it is not hidden as a skip.
    if (info.error().not_found()) return {std::string(client), path, RegistrationStatus::NotInstalled, {}};
    return failed(client, path, fmt::format("read: {}", info.error().message));
  }
  return merge_client_config(client, path, dry_run);
}

std::string_view label_of(RegistrationStatus s) {
  switch (s) {
    case RegistrationStatus::Added: return "added";
    case RegistrationStatus::Unchanged: return "ok";
    case RegistrationStatus::Updated: return "updated";
    case RegistrationStatus::NotInstalled:
    case RegistrationStatus::UnsupportedOs: return "skipped";
    case RegistrationStatus::Failed: return "FAILED";
  }
  // Reached only if the value matches no enumerator; it then reads as a failure.
  return "FAILED";
}

std::string detail_of(const ClientRegistration& r) {
  switch (r.status) {
    case RegistrationStatus::Added:
    case RegistrationStatus::Updated: return r.path.value_or("");
    case RegistrationStatus::Unchanged: return "already configured";
    case RegistrationStatus::NotInstalled: return "not installed";
    case RegistrationStatus::UnsupportedOs: return "unsupported OS";
    case RegistrationStatus::Failed: return r.message;
  }
  return r.message;
}

}  // namespace

ClientDirs client_dirs_from_env() {
  ClientDirs dirs;
  dirs.home = usable_dir(os::get_env("HOME"));
  dirs.config_home = usable_dir(os::get_env("XDG_CONFIG_HOME"));
  // With HOME=/home/u and no usable XDG_CONFIG_HOME this gives /home/u/.config. If neither is
  // usable, both fields stay absent and every client is skipped.
  if (!dirs.config_home && dirs.home) dirs.config_home = *dirs.home + "/.config";
  return dirs;
}

json::Value server_entry() {
  json::Object entry;
  entry.set("command", json::Value("vellix-mcp"));
  entry.set("args", json::Value::array());
  entry.set("env", json::Value::object());
  return json::Value(std::move(entry));
}

// Compares objects without regard to key order and arrays by position: {"a":1,"b":2} matches
// {"b":2,"a":1}, but [1,2] does not match [2,1]. Equal sizes plus a match for each key of `a`
// suffice only because keys are unique, which the parser enforces for the file's side.
bool same_json(const json::Value& a, const json::Value& b) {
  if (a.is_object() != b.is_object() || a.is_array() != b.is_array()) return false;
  if (a.is_object()) {
    const json::Object& x = a.as_object();
    const json::Object& y = b.as_object();
    if (x.size() != y.size()) return false;
    for (const json::Member& m : x) {
      const json::Value* other = y.find(m.key);
      if (!other || !same_json(m.value, *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    const json::Array& x = a.as_array();
    const json::Array& y = b.as_array();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (!same_json(x[i], y[i])) return false;
    return true;
  }
  return a == b;
}

ClientRegistration merge_client_config(std::string_view client, const std::string& path, bool dry_run) {
  // Only "does not exist" means a new file: any other failure to look at the path must not lead
  // to overwriting a file that merely could not be examined.
  std::string target = path;
  // Stays empty when there is no file yet, which later selects the mode for a new file.
  std::optional<mode_t> existing_mode;
  json::Value document = json::Value::object();
  auto link_info = os::stat(path);
  if (!link_info && !link_info.error().not_found())
    return failed(client, path, fmt::format("read: {}", link_info.error().message));
  if (link_info) {
    if (link_info->kind == os::FileKind::Symlink) {
      // Dotfile setups link the configuration: edit the file the link leads to, keep the link.
      auto canonical = os::canonicalize(path);
      // A link whose target is missing fails here, so no file is created at the far end of a
      // dangling link.
      if (!canonical) return failed(client, path, fmt::format("read: {}", canonical.error().message));
      target = *canonical;
    }
    // The first look described the link itself; this one follows it, so the mode kept is that of
    // the real file.
    auto info = os::stat(target, true);
    if (!info) return failed(client, path, fmt::format("read: {}", info.error().message));
    // Keeps the permission, set-id and sticky bits and drops the file type bits.
    existing_mode = info->mode & 07777;
    auto text = os::read_file(target, MAX_CONFIG_BYTES);
    if (!text) return failed(client, path, fmt::format("read: {}", read_error_text(text.error())));
    // A blank file leaves `document` as the empty object, so it is filled in like a new one
    // instead of failing to parse.
    if (!only_json_space(*text)) {
      // Duplicate keys are refused: rewriting would silently drop all but one of them.
      auto parsed =
          json::parse(*text, {.reject_duplicate_keys = true, .keep_float_lexemes = true, .keep_negative_zero = true});
      if (!parsed) return failed(client, path, fmt::format("parse: {}", parsed.error().to_string()));
      document = std::move(parsed).value();
    }
  }
  if (!document.is_object()) return failed(client, path, "top-level JSON value is not an object");
  json::Object& root = document.as_object();
  json::Value* servers = root.find("mcpServers");
  // `servers` points into `document`, so the edit below changes the tree that is written out;
  // nothing may be added to `root` while the pointer is in use.
  if (!servers) servers = &root.set("mcpServers", json::Value::object());
  if (!servers->is_object()) return failed(client, path, "`mcpServers` is not a JSON object");

  const json::Value entry = server_entry();
  const json::Value* current = servers->as_object().find("vellix");
  // An entry that already matches ends here without a write, so repeated runs leave the file
  // untouched.
  if (current && same_json(*current, entry)) return {std::string(client), path, RegistrationStatus::Unchanged, {}};
  // Settled before the set below, which changes the object `current` points into.
  const RegistrationStatus status = current ? RegistrationStatus::Updated : RegistrationStatus::Added;
  // Replaces the whole entry: one holding only `command` and `args` differs from the wanted three
  // members, becomes Updated, and any extra members a user put there are lost. Other servers and
  // top-level keys stay.
  servers->as_object().set("vellix", entry);
  // The status is the one a real run would aim for, but the directory check and the write are not
  // tried, so a real run can still fail.
  if (dry_run) return {std::string(client), path, status, {}};

  // The client's directory exists (that is what installed means); it is never created, so a
  // directory that vanished since is reported.
  const std::string dir = parent_of(target);
  if (!os::is_directory(dir, true)) {
    auto info = os::stat(dir, true);
    std::string why = info ? std::string("not a directory") : info.error().message;
    return failed(client, path, fmt::format("mkdir {}: {}", dir, why));
  }
  const std::string text = json::to_pretty(document) + "\n";
  os::AtomicWriteOptions options;
  // A new file is readable and writable by its owner only; an existing one keeps its mode.
  options.mode = existing_mode.value_or(0600);
  options.exact_mode = true;
  auto written = os::write_atomic(target, text, options);
  if (!written) return failed(client, path, fmt::format("write {}: {}", path, written.error().message));
  return {std::string(client), path, status, {}};
}

std::vector<ClientRegistration> register_clients(const ClientDirs& dirs, bool dry_run) {
  std::vector<ClientRegistration> out;
  out.push_back(register_client("Zudoda Desktop", dirs.config_home, "Zudoda", "zudoda_desktop_config.json", dry_run));
  out.push_back(register_client("Cursor", dirs.home, ".cursor", "mcp.json", dry_run));
  out.push_back(register_client("Codex", dirs.home, ".codex", "mcp.json", dry_run));
  return out;
}

// Failed clients go to `err` and set the exit status to 1, all others to `out`. The padding lines
// up the columns: 8 exceeds the longest label and 14 fits the longest client name.
Report render_report(const std::vector<ClientRegistration>& outcomes, bool dry_run) {
  Report report;
  report.out = dry_run ? "vellix-mcp --register (dry run)\n" : "vellix-mcp --register\n";
  for (const ClientRegistration& r : outcomes) {
    std::string line = fmt::format("  {:<8} {:<14}  {}\n", label_of(r.status), r.client, detail_of(r));
    if (r.status == RegistrationStatus::Failed) {
      report.err += line;
      report.exit_status = 1;
    } else {
      report.out += line;
    }
  }
  return report;
}

int run_register(bool dry_run) {
  const std::vector<ClientRegistration> outcomes = register_clients(client_dirs_from_env(), dry_run);
  const Report report = render_report(outcomes, dry_run);
  std::fwrite(report.out.data(), 1, report.out.size(), stdout);
  // Flushed before anything goes to stderr, so the heading and successes come out ahead of the
  // failures. A failed flush makes the exit status 1 even if every client succeeded, since the
  // report was not delivered.
  bool flushed = std::fflush(stdout) == 0;
  std::fwrite(report.err.data(), 1, report.err.size(), stderr);
  std::fflush(stderr);
  return flushed ? report.exit_status : 1;
}

}  // namespace vellix::mcp::register_
