// commands — the `adapters` command: the built-in language and document adapters with their
// support tiers (`list`), and which of them handles a path (`diagnose`), as text or JSON (one
// file of the commands module; see handlers.hpp). Neither verb reads the workspace: `diagnose`
// judges the path by its extension alone and never opens it.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <variant>

#include "base/overloaded.hpp"
#include "vellix_core/analyze/adapters/capabilities.hpp"
#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

namespace {

namespace adapters = analyze::adapters;

// Joins the entries with a comma and no space, so the list stays a single unbroken field in the
// text row: "a", "b" and "c" give "a,b,c". An empty list gives an empty string, which leaves the
// row with a bare "extensions=".
std::string join_extensions(const std::vector<std::string>& extensions) {
  std::string out;
  for (const std::string& e : extensions) {
    if (!out.empty()) out += ',';
    out += e;
  }
  return out;
}

ExitStatus run_adapters_list(Io& io, const cli::adapters_verbs::List& verb) {
  auto format = parse_output_format(verb.format, io.err);
  // A rejected format ends the verb here, before anything is written to io.out; the error value is
  // itself the exit status.
  if (!format.ok()) return format.error();
  const std::vector<adapters::AdapterCapability> rows = adapters::adapter_capabilities();
  if (*format == OutputFormat::Json) {
    json::Array array;
    array.reserve(rows.size());
    for (const adapters::AdapterCapability& row : rows)
      array.push_back(adapters::adapter_capability_to_json_value(row));
    io.out << to_pretty_json(json::Value(std::move(array))) << '\n';
    return kExitSuccess;
  }
  // The text is built whole and written once. JSON has no such title, so its output is nothing but
  // the array.
  std::string out = "Adapters\n========\n";
  for (const adapters::AdapterCapability& row : rows)
    out += fmt::format("- {} [{}] extensions={} imports={} calls={}\n", row.id, row.support_tier,
                       join_extensions(row.extensions), row.import_resolution, row.call_resolution);
  io.out << out;
  return kExitSuccess;
}

ExitStatus run_diagnose(Io& io, const cli::adapters_verbs::Diagnose& verb) {
  auto format = parse_output_format(verb.format, io.err);
  if (!format.ok()) return format.error();
  // An empty optional means that no adapter handles the path. That is an answer and not a failure,
  // so both formats still return kExitSuccess and a caller must read the output to tell the two
  // cases apart.
  const std::optional<adapters::AdapterCapability> capability = adapters::capability_for_path(verb.path);
  if (*format == OutputFormat::Json) {
    json::Object o;
    o.set("path", verb.path);
    o.set("supported", capability.has_value());
    // The key is set in either case, with a default-constructed value when there is no adapter, so
    // the object has the same four keys for each path.
    o.set("capability", capability ? adapters::adapter_capability_to_json_value(*capability) : json::Value());
    o.set("external_tooling_default", "disabled");
    io.out << to_pretty_json(json::Value(std::move(o))) << '\n';
    return kExitSuccess;
  }
  // This return must come before the line below, which dereferences the optional.
  if (!capability) {
    io.out << fmt::format("{}: unsupported\n", verb.path);
    return kExitSuccess;
  }
  io.out << fmt::format("{}: {} ({})\nimports: {}\ncalls: {}\n", verb.path, capability->id, capability->support_tier,
                        capability->import_resolution, capability->call_resolution);
  return kExitSuccess;
}

}  // namespace

ExitStatus run_adapters(Io& io, const Root&, const cli::cmd::Adapters& command) {
  const cli::AdaptersCommand::variant& verb = command.command;
  // Overloaded has no catch-all lambda, so a verb added to the variant fails to compile until it
  // gets a handler here.
  return std::visit(Overloaded{[&](const cli::adapters_verbs::List& v) { return run_adapters_list(io, v); },
                               [&](const cli::adapters_verbs::Diagnose& v) { return run_diagnose(io, v); }},
                    verb);
}

}  // namespace vellix::commands
