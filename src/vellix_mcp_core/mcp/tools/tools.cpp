// The tools/call router: route selection, the scoped blast radius checks, the change summary and
// the general command-line route.
#include "vellix_mcp_core/mcp/tools/tools.hpp"

#include <algorithm>
#include <initializer_list>

#include <fmt/format.h>

#include "base/json/read.hpp"
#include "base/os/path.hpp"
#include "vellix_core/store/artifact_paths.hpp"
#include "vellix_mcp_core/mcp/output.hpp"
#include "vellix_mcp_core/mcp/session.hpp"
#include "vellix_mcp_core/mcp/tools/catalog.hpp"
#include "vellix_mcp_core/mcp/translate.hpp"
#include "vellix_mcp_core/mcp/workflow_guide.hpp"

namespace vellix::mcp::tools {

namespace {

using protocol::error_response;
using protocol::INVALID_PARAMS;
using protocol::success_response;

// Used when neither page-limit member gives a count. An explicit 0 does not fall back to it;
// scoped_blast_page_limit raises 0 to 1.
constexpr std::uint64_t kDefaultScopedPages = 120;

// Exact, case-sensitive search. N is deduced from the table, so the tables of 3, 4, 7, 24 and 30
// names used here share this one helper.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Accepts null so that callers can pass the result of string_argument unchecked: a missing or
// non-string `action` matches no choice.
bool is_one_of(const std::string* text, std::initializer_list<std::string_view> choices) {
  if (!text) return false;
  return std::find(choices.begin(), choices.end(), *text) != choices.end();
}

// Arguments are checked before the workspace is looked up, so a bad call is a JSON-RPC error,
// while a workspace that cannot be found is a tool error inside a success envelope.
json::Value scoped_blast_radius(protocol::ServerState& state, std::optional<json::Value> id,
                                const json::Value& arguments) {
  const bool has_entity = string_argument(arguments, "entity") != nullptr;
  const bool has_file = string_argument(arguments, "file") != nullptr;
  // Equality rejects both bad cases at once: neither member given, or both. Only strings count, so
  // {"entity": 5, "file": "a.cpp"} passes as a file request.
  if (has_entity == has_file)
    return error_response(std::move(id), INVALID_PARAMS, "exactly one of 'entity' or 'file' is required");
  // A `mode` that is not a string reads as absent and gets the conservative default; a string that
  // names no mode is refused below.
  const std::string* mode_text = string_argument(arguments, "mode");
  const std::string_view mode_word = mode_text ? std::string_view(*mode_text) : std::string_view("conservative");
  const std::optional<graph::query::BlastRadiusMode> mode = scoped_blast_mode(mode_word);
  if (!mode)
    return error_response(std::move(id), INVALID_PARAMS, fmt::format("unknown blast-radius mode `{}`", mode_word));
  const std::uint64_t page_limit = scoped_blast_page_limit(arguments);
  auto workspace = bridge::current_workspace();
  if (!workspace)
    return success_response(std::move(id),
                            output::tool_error_result("scoped_context_build_failed", std::move(workspace).error()));
  const GraphChoice graph = choose_graph(*workspace, arguments);
  return scoped_context::build_scoped_context(state, std::move(id), arguments, *workspace, graph, *mode, page_limit);
}

// The failure reply of the change summary route for a run that was not made or did not succeed.
json::Value change_summary_failure(std::optional<json::Value> id, std::string message) {
  return success_response(std::move(id), output::tool_error_result("change_summary_failed", std::move(message)));
}

// Tells two failures apart: a run that was not made gives its own error text, and a run that ended
// unsuccessfully gives both output streams. No value means the output can be used.
std::optional<std::string> change_summary_run_failure(const Result<bridge::CliRun, std::string>& run) {
  if (!run) return run.error();
  if (!run->success)
    return fmt::format("vellix change-summary exited non-zero\n--- stdout ---\n{}\n--- stderr ---\n{}",
                       run->stdout_text, run->stderr_text);
  return std::nullopt;
}

// Builds the command line once and runs it in two formats, one after the other. Bad arguments give
// an INVALID_PARAMS error; a failing run gives a change_summary_failed tool result. If the
// Markdown run fails, the JSON run is not started.
json::Value change_summary(std::optional<json::Value> id, const json::Value& arguments) {
  auto words = bridge::build_cli_args("vellix_change_summary", arguments);
  if (!words) return error_response(std::move(id), INVALID_PARAMS, std::move(words).error());
  // The first list must be a copy, because the second one takes the words over by move.
  std::vector<std::string> markdown_line = *words;
  // The format pair goes in at options_end, not at the end of the vector, so that it stays among
  // the options and ahead of whatever follows them.
  markdown_line.insert(bridge::options_end(markdown_line), {"--format", "markdown"});
  std::vector<std::string> json_line = std::move(*words);
  json_line.insert(bridge::options_end(json_line), {"--format", "json"});

  auto markdown = bridge::run_vellix(markdown_line);
  // `id` is moved only inside the branch that returns, so it is still intact for the JSON run and
  // the final answer.
  if (auto failure = change_summary_run_failure(markdown)) return change_summary_failure(std::move(id), *failure);
  auto json_run = bridge::run_vellix(json_line);
  if (auto failure = change_summary_run_failure(json_run)) return change_summary_failure(std::move(id), *failure);

  std::string text = output::cap_text(markdown->stdout_text);
  // An MCP client rejects structured content that is not an object: output that does not parse
  // leaves it out (the Markdown still reaches the client), any other value is wrapped.
  auto parsed = json::parse(json_run->stdout_text);
  if (!parsed) return success_response(std::move(id), output::tool_result(std::move(text), false));
  return success_response(std::move(id),
                          output::tool_result(std::move(text), false, output::structured_object(std::move(*parsed))));
}

// Argument keys naming a file that the command writes (a catalog) or reads and echoes (an import
// source, a registry import file): a client may only name paths inside the workspace.
constexpr std::array<std::string_view, 3> kClientPathKeys = {"catalog", "source", "file"};

// Returns the refusal text for the first offending path, or nothing when the call may go on. Only
// keys that the resolved row declares are looked at, and a value that is not a string is passed
// over here.
std::optional<std::string> outside_path_refusal(const bridge::Row& row, const json::Value& arguments) {
  std::optional<Result<std::string, std::string>> workspace;
  for (const bridge::ArgSpec& spec : row.args()) {
    if (!listed(kClientPathKeys, spec.key)) continue;
    const std::string* value = string_argument(arguments, spec.key);
    if (!value) continue;
    // Looked up when the first path argument turns up, then reused for the others, so a call
    // without such paths needs no workspace here. If the lookup fails, the path is refused: ok()
    // is tested first, which keeps value() from being read on an error.
    if (!workspace) workspace = bridge::current_workspace();
    if (!workspace->ok() || !path_inside_workspace(workspace->value(), *value))
      return fmt::format("field `{}` must name a path inside the workspace", spec.key);
  }
  return std::nullopt;
}

// The impact answers whose command takes no item limit: the server keeps `max_items` of each of
// their lists itself, so that a hub's dependents or a wide blast radius still come back.
constexpr std::array<std::string_view, 4> kServerBoundedImpactRows = {"vellix_blast_radius", "vellix_deps",
                                                                      "vellix_rdeps", "vellix_reachability"};

// For rows outside the table the default bounds are returned untouched, even if the call carries
// `max_items`.
output::AnswerBounds answer_bounds(const bridge::Row& row, const json::Value& arguments) {
  output::AnswerBounds bounds;
  if (!listed(kServerBoundedImpactRows, row.name)) return bounds;
  bounds.follow_up =
      "Lower max_items: it keeps that many items of every list of this answer, with each list's "
      "full length beside it.";
  const json::Value* max_items = arguments.is_object() ? arguments.find("max_items") : nullptr;
  // A count of 0 is raised to 1, and 25 stays 25. A missing member or one that is not a count
  // leaves the default of AnswerBounds in place.
  if (const std::optional<uint64_t> n = max_items ? max_items->to_u64() : std::nullopt)
    bounds.max_items = static_cast<std::size_t>(std::max<uint64_t>(*n, 1));
  return bounds;
}

// The order matters: the row is resolved first because the path check needs its argument list, and
// the path check comes before anything is run. Errors up to the built command line are
// INVALID_PARAMS; from the run on, failures are tool results in a success envelope.
json::Value command_line_route(protocol::ServerState& state, std::optional<json::Value> id, const std::string& name,
                               const json::Value& arguments) {
  auto row = bridge::resolve_row(name, arguments);
  if (!row) return error_response(std::move(id), INVALID_PARAMS, std::move(row).error());
  if (auto refusal = outside_path_refusal(**row, arguments))
    return error_response(std::move(id), INVALID_PARAMS, std::move(*refusal));
  auto words = bridge::build_cli_args(name, arguments);
  if (!words) return error_response(std::move(id), INVALID_PARAMS, std::move(words).error());
  // May rewrite the words, so it has to come before the run. Its result also decides whether the
  // output is watched, measured and read as JSON.
  const bool json_output = force_json_output(name, *words);

  // A JSON answer is measured while the child writes it.
  const output::AnswerBounds bounds = answer_bounds(**row, arguments);
  // Declared in this frame because the watch below captures it by reference and it is read again
  // after the run, when the result is built.
  output::OutputStream streamed(bounds);
  bridge::OutputWatch watch;
  if (json_output) watch = [&streamed](std::string_view so_far) { streamed.feed(so_far); };
  // A blast radius can run to a hundred megabytes of JSON, of which the answer keeps a part:
  // the child is asked for that part and its measure instead.
  bridge::MeasuredAnswer measured;
  // Tests the name of the resolved row, not the tool name of the call.
  if (json_output && (**row).name == "vellix_blast_radius")
    measured = commands::BridgeAnswerRequest{output::MAX_STRUCTURED_BYTES, bounds.max_items};
  auto run = bridge::run_vellix(*words, std::move(watch), measured);
  if (!run) return success_response(std::move(id), output::failure_text_result(std::move(run).error()));
  if (run->success && measured) {
    // When no result can be made from the measured output, control falls through to the ordinary
    // success path below.
    if (std::optional<json::Value> answer = output::measured_answer_result(run->stdout_text, bounds))
      return success_response(std::move(id), std::move(*answer));
  }
  if (run->success) {
    json::Value response =
        success_response(std::move(id), output::cli_output_result(run->stdout_text, json_output, bounds, streamed));
    // The output is moved away only after the result has been built from it; moving it earlier
    // would leave cli_output_result without its text.
    state.held_until_answered.push_back(std::move(run->stdout_text));
    return response;
  }
  if (json_output) {
    // A check that fails its gate still answers with its report.
    auto parsed = json::parse(run->stdout_text);
    // All three conditions are needed: output that does not parse, is not an object or has no
    // `gate_status` member is reported as a plain failure with both streams.
    if (parsed && parsed->is_object() && parsed->find("gate_status"))
      return success_response(std::move(id), output::cli_output_result(run->stdout_text, true));
  }
  return success_response(std::move(id), output::failure_text_result(exit_failure_text(*run)));
}

// The format option among the options of a translation (a value that begins with "-" is
// attached to it), or `end`.
std::vector<std::string>::iterator format_option(std::vector<std::string>& args,
                                                 std::vector<std::string>::iterator end) {
  return std::find_if(args.begin(), end,
                      [](const std::string& w) { return w == "--format" || w.starts_with("--format="); });
}

// Leaves the first format option reading "--format json". For example, "--format=text" is split
// into two words, "--format text" has its value replaced, and a last option "--format" gets "json"
// after it. An insert can invalidate iterators, so each branch does at most one insert and uses no
// iterator afterwards.
void force_json(std::vector<std::string>& args) {
  auto end = bridge::options_end(args);
  auto format = format_option(args, end);
  if (format == end) {
    args.insert(end, {"--format", "json"});
  } else if (*format != "--format") {
    *format = "--format";
    args.insert(format + 1, "json");
  } else if (format + 1 == end) {
    args.insert(end, "json");
  } else {
    *(format + 1) = "json";
  }
}

// Judges by the command words, not the tool name. With a single word, `second` is an empty view,
// so "doc_tree" or "adapters" alone gives false.
bool json_subcommand(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const std::string& first = args[0];
  const std::string_view second = args.size() > 1 ? std::string_view(args[1]) : std::string_view();
  if (listed(JSON_SUBCOMMANDS, first)) return true;
  if (first == "doc_tree") return second == "node" || second == "outline" || second == "search";
  if (first == "adapters") return second == "list" || second == "diagnose";
  return false;
}

}  // namespace

// The pointer leads into `arguments` and is valid only while that value lives unchanged. Null
// stands for both a missing member and one of another type.
const std::string* string_argument(const json::Value& arguments, std::string_view key) {
  const json::Value* v = arguments.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

bool true_flag(const json::Value& arguments, std::string_view key) {
  const json::Value* v = arguments.find(key);
  return v && v->is_bool() && v->as_bool();
}

std::optional<std::uint64_t> count_argument(const json::Value& arguments, std::string_view key) {
  const json::Value* v = arguments.find(key);
  return v ? v->to_u64() : std::nullopt;
}

bool force_json_output(std::string_view name, std::vector<std::string>& args) {
  // Must come before the table lookups, since "feature-catalog" is itself in JSON_SUBCOMMANDS:
  // without this test, "feature-catalog add" would be given a JSON format. Here the words stay as
  // they are and the result is false.
  if (args.size() > 1 && args[0] == "feature-catalog" && listed(FEATURE_CATALOG_WRITE_VERBS, args[1])) return false;
  const bool listed_call = listed(JSON_LEGACY_TOOLS, name) || json_subcommand(args);
  // vellix_manage and the surface tools get JSON here only if their command line already carries a
  // format option. Whatever format it named is then replaced by json.
  const bool format_requested = (name == "vellix_manage" || catalog::surface_key_for_tool(name)) &&
                                format_option(args, bridge::options_end(args)) != bridge::options_end(args);
  if (!listed_call && !format_requested) return false;
  force_json(args);
  return true;
}

std::string exit_failure_text(const bridge::CliRun& run) {
  return fmt::format("vellix exited non-zero\n--- stdout ---\n{}\n--- stderr ---\n{}", run.stdout_text,
                     run.stderr_text);
}

// Matching is exact, so "Tests" gives no value, which scoped_blast_radius turns into an
// INVALID_PARAMS error.
std::optional<graph::query::BlastRadiusMode> scoped_blast_mode(std::string_view text) {
  if (text == "conservative") return graph::query::BlastRadiusMode::Conservative;
  if (text == "tests" || text == "test-selection") return graph::query::BlastRadiusMode::TestSelection;
  if (text == "release" || text == "release-notes") return graph::query::BlastRadiusMode::ReleaseNotes;
  return std::nullopt;
}

std::uint64_t scoped_blast_page_limit(const json::Value& arguments) {
  // The key is chosen by presence, not by whether its value is usable. With
  // "scoped_context_max_pages": "5" and "context_index_max_pages": 40 the limit is 120, because
  // the string is no count and the second key is not tried.
  const char* key = arguments.find("scoped_context_max_pages") ? "scoped_context_max_pages" : "context_index_max_pages";
  const std::optional<std::uint64_t> count = count_argument(arguments, key);
  if (!count) return kDefaultScopedPages;
  return std::max<std::uint64_t>(*count, 1);
}

// The flag in the result is true only when the client named the graph. An empty `graph` string
// still counts as named; the empty() test keeps front() from being called on it.
GraphChoice choose_graph(const std::string& workspace, const json::Value& arguments) {
  if (const std::string* graph = string_argument(arguments, "graph")) {
    if (!graph->empty() && graph->front() == '/') return {*graph, true};
    return {os::join_path(workspace, *graph), true};
  }
  return {artifact_paths::resolve_artifact_path(workspace, artifact_paths::ArtifactFile::Graph), false};
}

bool path_inside_workspace(const std::string& workspace, const std::string& path) {
  // An empty path takes the relative branch too, which also keeps front() from being called on an
  // empty string.
  if (path.empty() || path.front() != '/') return os::confine(workspace, path).ok();
  std::string rel;
  // Spelled under the workspace: the rest is confined like a relative path, so a file that does
  // not exist yet is accepted and a link leading out is not.
  if (os::relative_to(path, workspace, rel)) return os::confine(workspace, rel).ok();
  // Reached by absolute paths not spelled under the workspace, such as one that leads in through a
  // link. The path must resolve, and its resolved form must lie under the workspace; a path that
  // cannot be canonicalized is refused.
  auto canonical = os::canonicalize(path);
  return canonical.ok() && os::relative_to(*canonical, workspace, rel);
}

// The tests run from special to general and the first match returns, so their order is part of the
// behaviour. A missing or non-string `name` becomes an empty string, matches none of the special
// routes and ends in the command-line route.
json::Value handle_tools_call(protocol::ServerState& state, std::optional<json::Value> id, const json::Value& params) {
  const json::Value* name_member = params.find("name");
  const std::string name = name_member && name_member->is_string() ? name_member->as_string() : std::string();
  const json::Value* arguments_member = params.find("arguments");
  // A local copy, with an empty object standing in for a missing member. `action` below points
  // into it, so it has to live until the route returns.
  const json::Value arguments = arguments_member ? *arguments_member : json::Value::object();

  // Answered in process, without the session pin.
  const std::string* action = string_argument(arguments, "action");
  if ((name == "vellix_feature" && is_one_of(action, {"tagging_guide", "tagging-guide"})) ||
      name == "vellix_feature_tagging_guide")
    return success_response(std::move(id), tagging_guide_result());
  if (name == "vellix_context" && is_one_of(action, {"guide", "workflow_guide", "workflow-guide"}))
    return success_response(std::move(id), workflow_guide::handle_workflow_guide(arguments));
  if (name == "vellix_context" && is_one_of(action, {"task_brief", "task-brief"}))
    return success_response(std::move(id), task_brief_result(arguments));
  if (name == "vellix_session") return session::run_session_action(state, std::move(id), arguments);

  session::ensure_session_pin(state);

  // Matches by prefix, so an unknown action such as "scoped_context_foo" also goes to the scoped
  // context handler and not to the command line.
  if (name == "vellix_context" && action &&
      (action->starts_with("scoped_context_") || action->starts_with("context_index_")))
    return scoped_context::handle_scoped_context_action(state, std::move(id), arguments);
  // The flags count only for a blast radius. Other tools carrying them, and a blast radius whose
  // flag is the string "true", go on to the routes below.
  const bool scoped = true_flag(arguments, "scoped_context") || true_flag(arguments, "context_index");
  const bool impact_blast = name == "vellix_impact" && is_one_of(action, {"blast_radius", "blast-radius"});
  if (scoped && (impact_blast || name == "vellix_blast_radius"))
    return scoped_blast_radius(state, std::move(id), arguments);
  // Only the action form under vellix_impact gets the double run; a call that names
  // vellix_change_summary directly goes to the command-line route.
  if (name == "vellix_impact" && is_one_of(action, {"change_summary", "change-summary"}))
    return change_summary(std::move(id), arguments);
  return command_line_route(state, std::move(id), name, arguments);
}

}  // namespace vellix::mcp::tools
