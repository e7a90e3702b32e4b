// The tools/call router against a stub `vellix` found on PATH: a shell script that logs each
// run's words and prints what the test tells it to, with the exit code it is told. The Markdown
// run of the change summary has its own output and exit code.
#include "vellix_mcp_core/mcp/tools/tools.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/os/env.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/text.hpp"
#include "support/in_directory.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/store/artifact_paths.hpp"
#include "vellix_core/store/writer.hpp"

namespace vellix::mcp::tools {
namespace {

using vellix::testing::InDirectory;
using vellix::testing::TempDir;

// Writes one argument per line and closes the run with <end>; the log is appended to, so several
// runs can be told apart and put in order. Only a separate word after --format counts as the
// format, which leaves --format=text unnoticed. Output is printed without a newline added, and an
// exit code that is unset or empty means 0.
constexpr const char* kStub = R"(#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done >> "$VELLIX_STUB_LOG"
echo '<end>' >> "$VELLIX_STUB_LOG"
fmt=; prev=
for a in "$@"; do [ "$prev" = "--format" ] && fmt=$a; prev=$a; done
if [ "$fmt" = markdown ]; then
  printf '%s' "$VELLIX_STUB_MD_OUT"; printf 'md-err' >&2; exit "${VELLIX_STUB_MD_EXIT:-0}"
fi
printf '%s' "$VELLIX_STUB_OUT"; printf 'stub-err' >&2; exit "${VELLIX_STUB_EXIT:-0}"
)";

// The variables a test may set to steer the stub. They belong to the whole process, so TearDown
// removes them and the next test starts with empty output and exit code 0.
constexpr const char* kStubVars[] = {"VELLIX_STUB_OUT", "VELLIX_STUB_EXIT", "VELLIX_STUB_MD_OUT",
                                     "VELLIX_STUB_MD_EXIT"};

// Text that does not parse is reported as a failure and read as null, so the test can go on
// without an exception.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.value_or(json::Value());
}

// A workspace as the current directory and the stub as the only `vellix` on PATH.
class Router : public ::testing::Test {
 protected:
  // The order matters: the stub is written and made executable before PATH leads to it, and the
  // old PATH is saved before it is replaced.
  void SetUp() override {
    bin.write("vellix", kStub);
    // A file without the execute bit cannot be started as a program.
    ASSERT_EQ(::chmod((bin / "vellix").c_str(), 0755), 0);
    saved_path_ = os::get_env("PATH");
    os::set_env("PATH", bin.path() + ":/usr/bin:/bin");
    os::set_env("VELLIX_STUB_LOG", bin / "log");
    // The router takes its workspace from the current directory, so the test has to stand in the
    // temporary one before the first call.
    in_.emplace(workspace.path());
    // The router passes the resolved path after --workspace. The temporary directory may be
    // reached through a symbolic link, so runs() has to compare with the canonical form.
    canonical = os::canonicalize(workspace.path()).value_or("");
  }
  // Ends the stay in the workspace while that directory still exists, then puts the environment
  // back. Without this, later tests in the same process would search a deleted directory for
  // programs.
  void TearDown() override {
    in_.reset();
    if (saved_path_) os::set_env("PATH", *saved_path_);
    os::unset_env("VELLIX_STUB_LOG");
    for (const char* name : kStubVars) os::unset_env(name);
  }

  // Sends one tools/call request straight to the handler. All calls of a test share `state`, so a
  // session pinned by one is still there for the next unless the test resets it. The arguments are
  // parsed from text, so "null" sends a null value.
  json::Value call(std::string_view name, std::string_view arguments) {
    json::Object params;
    params.set("name", json::Value(name));
    params.set("arguments", parse(arguments));
    return handle_tools_call(state, json::Value(7), json::Value(std::move(params)));
  }
  // Returns a copy, so the result outlives the envelope it came from. If the envelope has no
  // result, the whole envelope is printed and null is returned.
  static json::Value result_of(const json::Value& envelope) {
    const json::Value* r = envelope.find("result");
    EXPECT_TRUE(r) << json::to_compact(envelope);
    return r ? *r : json::Value();
  }
  // Returns the message of a JSON-RPC error after checking that its code is -32602, invalid
  // params. An envelope without an error gives a text that matches no expected message and shows
  // what came back instead.
  static std::string error_of(const json::Value& envelope) {
    const json::Value* e = envelope.find("error");
    if (!e) return "(no error) " + json::to_compact(envelope);
    EXPECT_EQ(json::to_compact(*e->find("code")), "-32602");
    return e->find("message")->as_string();
  }
  // Reads the first content item only, which must exist and carry a `text`.
  static std::string text_of(const json::Value& result) {
    return result.find("content")->as_array().at(0).find("text")->as_string();
  }

  // The words of every run so far, without the leading "--workspace <dir>".
  std::vector<std::vector<std::string>> runs() const {
    // A log that cannot be read means that nothing was run, and gives an empty list. That is what
    // the tests for refused and in-process calls rely on.
    std::vector<std::vector<std::string>> out;
    auto log = os::read_file(bin / "log", 1 << 20);
    if (!log) return out;
    std::vector<std::string> current;
    for (std::string_view line : text::lines(*log)) {
      // <end> closes a run. The two leading words are checked for each run and then cut off, so
      // the tables below list only the words after them.
      if (line == "<end>") {
        EXPECT_GE(current.size(), 2u);
        EXPECT_EQ(current[0], "--workspace");
        EXPECT_EQ(current[1], canonical);
        out.emplace_back(current.begin() + 2, current.end());
        current.clear();
      } else {
        current.emplace_back(line);
      }
    }
    return out;
  }

  // `bin` holds the stub and its log, and `workspace` is the directory the calls work in. They are
  // kept apart so that the stub never appears among the workspace's files.
  TempDir bin, workspace;
  std::string canonical;
  // Starts fresh in each test, because googletest builds a new fixture object for each one.
  protocol::ServerState state;

 private:
  // Empty when PATH was not set before the test.
  std::optional<std::string> saved_path_;
  // An optional, because it can only be made once the workspace exists and has to end in TearDown,
  // before the fixture is destroyed.
  std::optional<InDirectory> in_;
};

using Words = std::vector<std::string>;

// One call and what must come of it: the stub's output and exit code go in; the words of the
// single run, the error flag, the structured value and the text come out.
struct RouteCase {
  const char* label;
  const char* name;
  const char* arguments;
  const char* stub_out;
  int stub_exit;
  Words words;
  bool is_error;
  const char* structured;  // compact JSON, or nullptr when the key must be absent
  const char* text;        // the exact text, or nullptr to skip
};

// The tool, the action and its arguments become command words, and --format json is added or put
// in place of the caller's format where the command can print JSON. Other commands run as built,
// and their output stays text even when it would parse, as with adr add.
TEST_F(Router, CommandLineRouteForcesJsonWhereTheCommandPrintsIt) {
  // A positional value that begins with a dash is moved behind `--`, so the entity "--format" runs
  // as deps --format json -- --format. JSON that is not an object is wrapped: [1] becomes
  // {"value":[1]}. Exit code 1 still counts as an answer if JSON was asked for and the output is
  // an object with gate_status; [1] with the same code is an error.
  const RouteCase cases[] = {
      {"append both",
       "vellix_impact",
       R"({"action":"deps","entity":"a::b"})",
       R"({"deps":[]})",
       0,
       {"deps", "a::b", "--format", "json"},
       false,
       R"({"deps":[]})",
       nullptr},
      {"replace the format value",
       "vellix_context",
       R"({"action":"search","query":"q","format":"text"})",
       R"({"hits":[1,2]})",
       0,
       {"search", "q", "--format", "json"},
       false,
       R"({"hits":[1,2]})",
       "Vellix returned 2 structured hit(s)."},
      {"an entity spelled like the format flag stays the entity",
       "vellix_deps",
       R"({"entity":"--format"})",
       "{}",
       0,
       {"deps", "--format", "json", "--", "--format"},
       false,
       "{}",
       nullptr},
      {"a joined flag as the entity is not the format flag",
       "vellix_deps",
       R"({"entity":"--format=text"})",
       "{}",
       0,
       {"deps", "--format", "json", "--", "--format=text"},
       false,
       "{}",
       nullptr},
      {"a format value that begins with a dash is replaced as well",
       "vellix_context",
       R"({"action":"search","query":"-q","format":"-x"})",
       "{}",
       0,
       {"search", "--format", "json", "--", "-q"},
       false,
       "{}",
       nullptr},
      {"feature-catalog add runs as built",
       "vellix_feature",
       R"({"action":"catalog_add","tag":"p::s","name":"N"})",
       "{\"added\":true}",
       0,
       {"feature-catalog", "add", "--tag", "p::s", "--name", "N"},
       false,
       nullptr,
       "{\"added\":true}"},
      {"feature-catalog export gets JSON",
       "vellix_feature_catalog",
       "{}",
       "{}",
       0,
       {"feature-catalog", "--format", "json"},
       false,
       "{}",
       nullptr},
      {"workflow bench through vellix_validate is not forced",
       "vellix_validate",
       R"({"action":"workflow_bench"})",
       "{\"a\":1}",
       0,
       {"workflow-bench", "--suite", "prescriptive"},
       false,
       nullptr,
       "{\"a\":1}"},
      {"doc_tree node by second word",
       "vellix_context",
       R"({"action":"doc_tree_node","node_id":"n1"})",
       "{}",
       0,
       {"doc_tree", "node", "n1", "--format", "json"},
       false,
       "{}",
       nullptr},
      {"adapters diagnose by second word",
       "vellix_validate",
       R"({"action":"adapters_diagnose","path":"a.rs"})",
       "{}",
       0,
       {"adapters", "diagnose", "--path", "a.rs", "--format", "json"},
       false,
       "{}",
       nullptr},
      {"manage keeps its JSON format",
       "vellix_manage",
       R"({"action":"status"})",
       "[1]",
       0,
       {"manage", "status", "--format", "json"},
       false,
       R"({"value":[1]})",
       nullptr},
      {"a mutating manage verb stays text",
       "vellix_adr",
       R"({"action":"add","title":"T"})",
       "{\"id\":1}",
       0,
       {"adr", "add", "--title", "T"},
       false,
       nullptr,
       "{\"id\":1}"},
      {"a failed gate still answers",
       "vellix_validate",
       R"({"action":"index_check"})",
       R"({"gate_status":{"passed":false}})",
       1,
       {"index-check", "--format", "json"},
       false,
       R"({"gate_status":{"passed":false}})",
       nullptr},
      {"a failed run without an object",
       "vellix_validate",
       R"({"action":"index_check"})",
       "[1]",
       1,
       {"index-check", "--format", "json"},
       true,
       nullptr,
       "vellix exited non-zero\n--- stdout ---\n[1]\n--- stderr ---\nstub-err"},
      {"a failed run with a gate but no JSON asked for",
       "vellix_validate",
       R"({"action":"check_layers"})",
       R"({"gate_status":"failed"})",
       1,
       {"check-layers"},
       true,
       nullptr,
       "vellix exited non-zero\n--- stdout ---\n{\"gate_status\":\"failed\"}\n--- stderr ---\nstub-err"},
      {"output that is not JSON is text",
       "vellix_impact",
       R"({"action":"deps","entity":"e"})",
       "not json",
       0,
       {"deps", "e", "--format", "json"},
       false,
       nullptr,
       "not json"},
      {"a scoped flag given as a string is no flag",
       "vellix_impact",
       R"({"action":"blast_radius","entity":"e","scoped_context":"true"})",
       "{}",
       0,
       {"blast-radius", "e", "--format", "json"},
       false,
       "{}",
       nullptr},
      {"legacy blast radius without a scoped flag",
       "vellix_blast_radius",
       R"({"file":"src/a.rs"})",
       "{}",
       0,
       {"blast-radius", "--file", "src/a.rs", "--format", "json"},
       false,
       "{}",
       nullptr},
  };
  for (const RouteCase& c : cases) {
    // The log is removed for each case, since the stub only appends and runs() would otherwise
    // return the earlier cases' words too.
    SCOPED_TRACE(c.label);
    (void)os::remove_file(bin / "log");
    os::set_env("VELLIX_STUB_OUT", c.stub_out);
    os::set_env("VELLIX_STUB_EXIT", std::to_string(c.stub_exit));
    const json::Value result = result_of(call(c.name, c.arguments));
    // Exactly one run is expected; a second run would fail here even if the answer were right.
    EXPECT_EQ(runs(), std::vector<Words>{c.words});
    EXPECT_EQ(result.find("isError")->as_bool(), c.is_error);
    const json::Value* structured = result.find("structuredContent");
    // A null expectation means that the key must be absent, which is different from a structured
    // value of null.
    if (c.structured) {
      ASSERT_TRUE(structured);
      EXPECT_EQ(json::to_compact(*structured), c.structured);
    } else {
      // The message is evaluated only when the check fails, and then `structured` is not null, so
      // dereferencing it is fine.
      EXPECT_FALSE(structured) << json::to_compact(*structured);
    }
    // Cases with no expected text leave it unchecked and rely on the structured value.
    if (c.text) {
      EXPECT_EQ(text_of(result), c.text);
    }
  }
}

// A child's output is kept until the answer made from it has been written, and no longer: the
// next line never finds the last one's output still held.
TEST_F(Router, AChildsOutputIsHeldOnlyUntilItsAnswerIsWritten) {
  os::set_env("VELLIX_STUB_OUT", R"({"deps":["a","b"]})");
  os::set_env("VELLIX_STUB_EXIT", "0");
  const json::Value result = result_of(call("vellix_impact", R"({"action":"deps","entity":"a::b"})"));
  EXPECT_EQ(json::to_compact(*result.find("structuredContent")), R"({"deps":["a","b"]})");
  // call() goes to the handler directly and writes no answer, so the output is still held here,
  // byte for byte as the stub printed it.
  ASSERT_EQ(state.held_until_answered.size(), 1u);
  EXPECT_EQ(state.held_until_answered[0], R"({"deps":["a","b"]})");
  // handle_line takes a whole request line. Once the ping has been handled, the output of the
  // earlier run must be gone, although ping itself runs no program.
  EXPECT_TRUE(protocol::handle_line(state, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
  EXPECT_TRUE(state.held_until_answered.empty());

  // A run that fails holds nothing.
  os::set_env("VELLIX_STUB_EXIT", "3");
  // Exit code 3 with an object that has no gate_status is a plain failure. The answer is built,
  // but the child's output is not kept for it.
  EXPECT_TRUE(result_of(call("vellix_impact", R"({"action":"deps","entity":"a::b"})")).find("isError")->as_bool());
  EXPECT_TRUE(state.held_until_answered.empty());
}

// These are protocol errors, not results with isError set. The session is pinned before the name
// and arguments are examined, so even a refused call leaves a session id.
TEST_F(Router, ArgumentAndNameErrorsAreInvalidParamsAfterThePinAndRunNothing) {
  struct Case {
    const char* name;
    const char* arguments;
    const char* message;
  };
  // A legacy name such as vellix_task_brief is unknown when called directly, and action names are
  // matched with their case. The message repeats the name as it was sent, so an empty name leaves
  // nothing after the colon.
  const Case cases[] = {
      {"", "{}", "unknown tool: "},
      {"vellix_task_brief", R"({"goal":"x"})", "unknown tool: vellix_task_brief"},
      {"vellix_workflow_guide", "{}", "unknown tool: vellix_workflow_guide"},
      {"vellix_impact", "{}", "missing required field 'action'"},
      {"vellix_context", R"({"action":"Task_Brief","goal":"x"})", "unknown vellix_context action: Task_Brief"},
      {"vellix_feature", R"({"action":"Tagging_Guide"})", "unknown vellix_feature action: Tagging_Guide"},
      {"vellix_impact", R"({"action":"change_summary"})", "one of 'files', 'worktree', or 'since' is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each case; otherwise the session pinned by the first case would satisfy
    // the check for the rest.
    state = {};
    EXPECT_EQ(error_of(call(c.name, c.arguments)), c.message);
    EXPECT_TRUE(state.session_id.has_value());
  }
  // A request without params, or whose params are no object, has no name either.
  state = {};
  // Null params and a name that is a number are both read as an empty name.
  EXPECT_EQ(error_of(handle_tools_call(state, json::Value(1), json::Value())), "unknown tool: ");
  EXPECT_EQ(error_of(handle_tools_call(state, json::Value(1), parse(R"({"name":5})"))), "unknown tool: ");
  EXPECT_TRUE(state.session_id.has_value());
  // The log is not removed anywhere in this test, so this covers every call made above.
  EXPECT_TRUE(runs().empty());
}

TEST_F(Router, InProcessAnswersTakeNoPinAndRunNothing) {
  // These answers need neither the program nor a workspace: the tagging guide under its spellings,
  // the workflow guide with and without a topic, and a task brief that is turned down because its
  // goal is blank.
  const char* calls[][2] = {
      {"vellix_feature", R"({"action":"tagging_guide"})"},
      {"vellix_feature", R"({"action":"tagging-guide"})"},
      {"vellix_feature_tagging_guide", R"({"action":"whatever","x":1})"},
      {"vellix_context", R"({"action":"workflow_guide","topic":"pre_edit"})"},
      {"vellix_context", R"({"action":"guide"})"},
      {"vellix_context", R"({"action":"task-brief","goal":"   "})"},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(std::string(c[0]) + " " + c[1]);
    const json::Value result = result_of(call(c[0], c[1]));
    EXPECT_TRUE(result.find("content"));
  }
  // The state is shared by all six calls and never reset, so a pin taken by any one of them would
  // be seen here.
  EXPECT_FALSE(state.session_id.has_value());
  EXPECT_FALSE(state.workspace.has_value());
  EXPECT_TRUE(runs().empty());
}

TEST_F(Router, TheTaggingGuideIsTheSameForEveryWayOfAskingForIt) {
  // The guide depends on no argument: an extra key or null arguments must give the same bytes.
  const std::string expected = json::to_compact(tagging_guide_result());
  EXPECT_EQ(json::to_compact(result_of(call("vellix_feature", R"({"action":"tagging-guide"})"))), expected);
  EXPECT_EQ(json::to_compact(result_of(call("vellix_feature", R"({"action":"tagging_guide","q":2})"))), expected);
  EXPECT_EQ(json::to_compact(result_of(call("vellix_feature_tagging_guide", "null"))), expected);

  const json::Value guide = tagging_guide_result();
  const std::string text = text_of(guide);
  EXPECT_EQ(text, TAGGING_GUIDE_TEXT);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 29);
  EXPECT_TRUE(text.ends_with("for broader traceability findings.\n"));
  // The lines are views into `text`, which must stay alive. text::lines gives no empty entry after
  // the final newline, so 29 newlines make 29 lines.
  const std::vector<std::string_view> lines = text::lines(text);
  ASSERT_EQ(lines.size(), 29u);
  EXPECT_EQ(lines[0], "Vellix Feature Tagging Guide");
  EXPECT_EQ(lines[1], std::string(30, '='));
  for (std::size_t empty : {2, 4, 10, 17, 24}) EXPECT_EQ(lines[empty], "") << empty;
  EXPECT_EQ(lines[25], "Validate:");
  EXPECT_FALSE(guide.find("isError")->as_bool());
  // The raw strings use the delimiter x because the value contains a closing parenthesis followed
  // by a quote, as in "@feature(prefix::slug)", which would end a plain raw string.
  const std::string summary =
      R"x({"tag_syntax":"@feature(prefix::slug)","canonical_reference":"vellix_feature_catalog",)x"
      R"x("human_reference":"docs/feature-index.md (opt-in: rebuild --emit-docs)",)x"
      R"x("definition_source":".vellix/registries/features.vx or checklist headings marked with <!-- vellix: feature -->",)x"
      R"x("registry_operations":["init","add","update","tag","check"],)x"
      R"x("validation_commands":["vellix --workspace . rebuild","vellix --workspace . check-tags",)x"
      R"x("vellix --workspace . missing-links --category feature_traceability"],)x"
      R"x("placements":{"rust_item":"// @feature(phase-N::slug)","rust_module":"//! @feature(phase-N::slug)",)x"
      R"x("source_comment":"# @feature(phase-N::slug)","markdown":"<!-- @feature(phase-N::slug) -->"}})x";
  EXPECT_EQ(json::to_compact(*guide.find("structuredContent")), summary);
}

TEST_F(Router, TaskBriefNeedsAGoalWithMoreThanWhiteSpace) {
  for (const char* arguments : {R"({"action":"task_brief","goal":"   "})", R"({"action":"task_brief","goal":5})",
                                R"({"action":"task_brief"})", R"({"action":"task-brief","goal":"\u2003\n"})"}) {
    SCOPED_TRACE(arguments);
    const json::Value result = result_of(call("vellix_context", arguments));
    // The refusal is a tool result with isError and a structured error code, not a JSON-RPC error.
    EXPECT_TRUE(result.find("isError")->as_bool());
    EXPECT_EQ(json::to_compact(*result.find("structuredContent")),
              R"({"error":{"code":"missing_goal","message":"task_brief requires a non-empty `goal` argument"}})");
  }
}

// One call starts the program twice with the same words except for the format. The Markdown output
// becomes the text and the JSON output the structured value. The list of files is joined with
// commas, and scoped_context leaves no trace in the words.
TEST_F(Router, ChangeSummaryRunsMarkdownThenJson) {
  const Words markdown = {"change-summary", "--files", "a.rs,b.rs", "--format", "markdown"};
  const Words json_words = {"change-summary", "--files", "a.rs,b.rs", "--format", "json"};
  const char* arguments = R"({"action":"change-summary","files":["a.rs","b.rs"],"scoped_context":true})";
  os::set_env("VELLIX_STUB_MD_OUT", "# Change summary\n");
  struct Case {
    const char* label;
    const char* json_out;
    const char* structured;  // nullptr: the key is absent
  };
  const Case cases[] = {
      {"an object", R"({"files":2})", R"({"files":2})"},
      {"a value that is no object is wrapped", "[1,2]", R"({"value":[1,2]})"},
      {"output that does not parse leaves the key out", "oops", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    (void)os::remove_file(bin / "log");
    os::set_env("VELLIX_STUB_OUT", c.json_out);
    const json::Value result = result_of(call("vellix_impact", arguments));
    // The comparison includes the order, so running JSON first would fail.
    EXPECT_EQ(runs(), (std::vector<Words>{markdown, json_words}));
    EXPECT_EQ(text_of(result), "# Change summary\n");
    // JSON that does not parse is no error here, because the Markdown text already answers the
    // call.
    EXPECT_FALSE(result.find("isError")->as_bool());
    const json::Value* structured = result.find("structuredContent");
    if (c.structured) {
      ASSERT_TRUE(structured);
      EXPECT_EQ(json::to_compact(*structured), c.structured);
    } else {
      EXPECT_FALSE(structured);
    }
  }
}

TEST_F(Router, ChangeSummaryFailuresStopAtTheFailedRun) {
  // Checks the error flag and the code shared by the failures of this action, then returns the
  // text, which differs with the step that failed.
  const auto failure_message = [](const json::Value& result) {
    EXPECT_TRUE(result.find("isError")->as_bool());
    EXPECT_EQ(result.find("structuredContent")->find("error")->find("code")->as_string(), "change_summary_failed");
    return text_of(result);
  };
  // The Markdown run fails, so the JSON run must not start: the log holds a single run, and the
  // text quotes that run's output and error stream.
  os::set_env("VELLIX_STUB_MD_OUT", "partial");
  os::set_env("VELLIX_STUB_MD_EXIT", "1");
  EXPECT_EQ(failure_message(result_of(call("vellix_impact", R"({"action":"change_summary","worktree":true})"))),
            "vellix change-summary exited non-zero\n--- stdout ---\npartial\n--- stderr ---\nmd-err");
  EXPECT_EQ(runs(), (std::vector<Words>{{"change-summary", "--worktree", "--format", "markdown"}}));

  (void)os::remove_file(bin / "log");
  // Now the first run succeeds and the second fails with code 2. The text quotes the JSON run,
  // whose output is {}, and drops the Markdown that was already there.
  os::set_env("VELLIX_STUB_MD_EXIT", "0");
  os::set_env("VELLIX_STUB_OUT", "{}");
  os::set_env("VELLIX_STUB_EXIT", "2");
  EXPECT_EQ(failure_message(result_of(call("vellix_impact", R"({"action":"change_summary","since":"HEAD~1"})"))),
            "vellix change-summary exited non-zero\n--- stdout ---\n{}\n--- stderr ---\nstub-err");
  EXPECT_EQ(runs().size(), 2u);

  // Without a program to run.
  os::set_env("PATH", workspace.path());
  EXPECT_EQ(failure_message(result_of(call("vellix_impact", R"({"action":"change_summary","worktree":true})"))),
            "failed to spawn 'vellix': no vellix executable beside vellix-mcp or on PATH");
}

// The text is the same as for the change summary, but an ordinary command gives no structured
// error, so a client has only isError and the text to go by.
TEST_F(Router, AProgramThatCannotBeStartedIsAFailureText) {
  os::set_env("PATH", workspace.path());
  const json::Value result = result_of(call("vellix_impact", R"({"action":"deps","entity":"e"})"));
  EXPECT_TRUE(result.find("isError")->as_bool());
  EXPECT_EQ(text_of(result), "failed to spawn 'vellix': no vellix executable beside vellix-mcp or on PATH");
  EXPECT_FALSE(result.find("structuredContent"));
}

TEST_F(Router, ClientPathsThatLeaveTheWorkspaceAreRefused) {
  TempDir outside;
  outside.write("secret.toml", "x");
  // A link inside the workspace that leads out of it. The path out/secret.toml looks local when
  // read as text and is outside only once the link is resolved.
  ASSERT_EQ(::symlink(outside.path().c_str(), (workspace / "out").c_str()), 0);
  // One call with the field that should be named in the refusal.
  struct Case {
    const char* name;
    std::string arguments;
    const char* refused_field;  // nullptr: the call runs
  };
  // The file does not exist, nor does its directory. A path to something yet to be written is
  // accepted as long as it stays inside.
  const std::string abs_inside = canonical + "/registries/new.vx";
  // The checked fields are `catalog`, `source` and `file`, where they name a file for the command.
  // Paths are refused whether they leave by .., by an absolute path or through the link. That
  // includes a path that begins with the workspace and then steps out, so comparing prefixes would
  // not be enough.
  const Case cases[] = {
      {"vellix_feature", R"({"action":"catalog_add","tag":"t","name":"n","catalog":"../cat.vx"})", "catalog"},
      {"vellix_feature_catalog", R"({"operation":"tag","feature_tag":"f","tag":"t","catalog":"/tmp/cat.vx"})",
       "catalog"},
      {"vellix_feature", R"({"action":"catalog_init","source":"out/secret.toml"})", "source"},
      {"vellix_feature", R"({"action":"catalog_init","catalog":"ok.vx","source":")" + outside / "secret.toml" + "\"}",
       "source"},
      {"vellix_landmines", R"({"action":"import","file":"../../etc/passwd"})", "file"},
      {"vellix_invariants", R"({"action":"import","from_call_sites":true,"file":"/etc/passwd"})", "file"},
      {"vellix_quality_baseline", R"({"action":"import","file":"out/secret.toml"})", "file"},
      {"vellix_doc_symbols", R"({"action":"import","file":")" + canonical + "/../x.toml\"}", "file"},
      {"vellix_feature", R"({"action":"catalog_add","tag":"t","name":"n","catalog":")" + abs_inside + "\"}", nullptr},
      {"vellix_doc_symbols", R"({"action":"import","file":"legacy/allow.toml"})", nullptr},
      {"vellix_feature", R"({"action":"catalog_check"})", nullptr},
      // Graph paths are read-only inputs; `file` of a graph query names an entity's file, not a path to read.
      {"vellix_impact", R"({"action":"blast_radius","file":"../x.rs","graph":"/elsewhere/graph.vx"})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    (void)os::remove_file(bin / "log");
    const json::Value envelope = call(c.name, c.arguments);
    if (c.refused_field) {
      // A refusal is an invalid-params error naming the field, and it comes before the program is
      // started.
      EXPECT_EQ(error_of(envelope), fmt::format("field `{}` must name a path inside the workspace", c.refused_field));
      EXPECT_TRUE(runs().empty());
    } else {
      // For accepted paths it matters only that the call reached the program once; what the stub
      // answered is not looked at.
      EXPECT_TRUE(envelope.find("result")) << json::to_compact(envelope);
      EXPECT_EQ(runs().size(), 1u);
    }
  }
}

TEST_F(Router, ScopedBlastRadiusChecksItsArgumentsInOrder) {
  // One call and the message of the check that should stop it.
  struct Case {
    const char* name;
    const char* arguments;
    const char* message;  // nullptr: the build is reached
  };
  // The first two cases also carry a bad mode, yet the message is about entity and file, so that
  // check comes first. It fails both with neither and with both given. Mode names are
  // case-sensitive, and a mode that is not a string counts as none, which is why 7 reaches the
  // build. context_index turns on the same path as scoped_context.
  const Case cases[] = {
      {"vellix_impact", R"({"action":"blast_radius","scoped_context":true,"mode":"nope"})",
       "exactly one of 'entity' or 'file' is required"},
      {"vellix_impact", R"({"action":"blast-radius","context_index":true,"entity":"e","file":"f","mode":"nope"})",
       "exactly one of 'entity' or 'file' is required"},
      {"vellix_blast_radius", R"({"scoped_context":true,"entity":"e","mode":"Tests"})",
       "unknown blast-radius mode `Tests`"},
      {"vellix_blast_radius", R"({"scoped_context":true,"entity":"e","mode":"release"})", nullptr},
      {"vellix_impact", R"({"action":"blast_radius","context_index":true,"file":"src/a.rs","mode":7})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const json::Value envelope = call(c.name, c.arguments);
    if (c.message) {
      EXPECT_EQ(error_of(envelope), c.message);
    } else {
      const json::Value result = result_of(envelope);
      // The workspace is empty, so the build itself fails. Its error code proves that the argument
      // checks were passed.
      EXPECT_EQ(result.find("structuredContent")->find("error")->find("code")->as_string(),
                "scoped_context_build_failed");
    }
  }
  // With one of these flags set to true, blast radius is worked out in this process and the
  // program is not started.
  EXPECT_TRUE(runs().empty());
  EXPECT_TRUE(state.session_id.has_value());
}

TEST_F(Router, ScopedContextActionsAreAnsweredInProcessAfterThePin) {
  struct Case {
    const char* action;
    const char* message;  // -32602 message; nullptr: the store answers
  };
  // A known prefix is not enough: an action has to be known by its full name. The summary action
  // gets as far as the store, which has no entry for this id in an empty workspace.
  const Case cases[] = {
      {"scoped_context_", "unknown vellix_context action: scoped_context_"},
      {"context_index_anything", "unknown vellix_context action: context_index_anything"},
      {"scoped_context_summary", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    state = {};
    const json::Value envelope =
        call("vellix_context", fmt::format(R"({{"action":"{}","id":"ctx_00000001","entity":"e"}})", c.action));
    if (c.message) {
      EXPECT_EQ(error_of(envelope), c.message);
    } else {
      // A missing entry is a result with an error code, while an unknown action is a protocol
      // error.
      EXPECT_EQ(result_of(envelope).find("structuredContent")->find("error")->find("code")->as_string(),
                "scoped_context_not_found");
    }
    EXPECT_TRUE(state.session_id.has_value());
  }
  EXPECT_TRUE(runs().empty());
}

// A copy of the MCP fixture workspace, rebuilt with the built `vellix` once for the tests below.
class RebuiltWorkspace : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, and the tests share the directory, so a file that one
  // of them writes is still there for the next. No test may count on an untouched copy or change
  // the registries or the snapshot.
  static void SetUpTestSuite() {
    ws_ = new TempDir();
    std::error_code copied;
    // This overload reports through the error code instead of throwing, so a failed copy gives a
    // readable message.
    std::filesystem::copy(std::string(VELLIX_FIXTURES_DIR) + "/mcp/ws", ws_->path(),
                          std::filesystem::copy_options::recursive, copied);
    ASSERT_FALSE(copied) << copied.message();
    // This starts the real program, not the stub, because the tests need a real graph.
    const testing::ProgramRun rebuild = testing::run_vellix({"--workspace", ws_->path(), "rebuild"}, ws_->path());
    ASSERT_EQ(rebuild.status, 0) << rebuild.err;
  }
  static void TearDownTestSuite() {
    delete ws_;
    ws_ = nullptr;
  }
  static const TempDir& ws() { return *ws_; }

  // Enters the workspace for this one call only, since the brief takes its workspace from the
  // current directory.
  static json::Value brief(std::string_view arguments) {
    InDirectory in(ws().path());
    return task_brief_result(parse(arguments));
  }

 private:
  // A raw pointer, because the directory must be made and removed at set times within the suite
  // and not at static initialisation.
  static TempDir* ws_;
};
TempDir* RebuiltWorkspace::ws_ = nullptr;

// Returns the first steps as compact JSON, so a test can search them for a file name without
// walking the structure.
std::string steps_of(const json::Value& result) {
  return json::to_compact(*result.find("structuredContent")->find("first_steps"));
}

TEST_F(RebuiltWorkspace, TheTaskBriefReadsTheActiveSnapshotsGraph) {
  // After a default rebuild the graph lives in the snapshot only.
  ASSERT_FALSE(os::exists(ws() / ".vellix/graph.vx"));
  const json::Value result = brief(R"({"goal":"change the transfer function","entity":"ledger::transfer"})");
  EXPECT_FALSE(result.find("isError")->as_bool());
  EXPECT_EQ(result.find("content")->as_array().at(0).find("text")->as_string(),
            "Task brief: selected_recipe=entity_impact confidence=low needs_more_info=true");
  // The entity was found in the graph: its file leads to the preflight step.
  EXPECT_NE(steps_of(result).find(R"("files":["crates/ledger/src/lib.rs"])"), std::string::npos) << steps_of(result);

  // An explicit graph that does not exist gives an empty graph: no file is known for the entity.
  for (const char* graph : {"missing/graph.vx", "/nonexistent/graph.vx"}) {
    const json::Value empty = brief(
        fmt::format(R"({{"goal":"change the transfer function","entity":"ledger::transfer","graph":"{}"}})", graph));
    EXPECT_FALSE(empty.find("isError")->as_bool());
    EXPECT_EQ(steps_of(empty).find("crates/ledger/src/lib.rs"), std::string::npos) << graph;
  }
}

TEST_F(RebuiltWorkspace, AnExplicitGraphIsReadRelativeToTheWorkspaceOrAsGiven) {
  // Asks for the graph's actual place, which lies in the active snapshot after a rebuild, so the
  // test does not need to know the snapshot's name.
  const std::string snapshot_graph = artifact_paths::resolve_artifact_path(os::canonicalize(ws().path()).value_or(""),
                                                                           artifact_paths::ArtifactFile::Graph);
  // Reads with a limit of 2^26 bytes, which is 64 MiB.
  auto bytes = os::read_file(snapshot_graph, std::size_t(1) << 26);
  ASSERT_TRUE(bytes.ok()) << snapshot_graph;
  ws().write("alt/copy.vx", *bytes);
  // The same copy under a relative and an absolute path. Finding the entity's file both ways shows
  // that each path was resolved to it.
  for (const std::string& graph : {std::string("alt/copy.vx"), ws() / "alt/copy.vx"}) {
    const json::Value result = brief(
        fmt::format(R"({{"goal":"change the transfer function","entity":"ledger::transfer","graph":"{}"}})", graph));
    EXPECT_NE(steps_of(result).find("crates/ledger/src/lib.rs"), std::string::npos) << graph;
  }
}

TEST_F(RebuiltWorkspace, TheGoalIsPassedAsGivenAndTheLineNamesTheOutcome) {
  // The spaces around the goal are kept in the answer, although they are ignored when deciding
  // whether it is blank. A negative max_items does not make the call fail.
  const json::Value vague = brief(R"({"goal":"  make it better  ","max_items":-1})");
  EXPECT_EQ(vague.find("content")->as_array().at(0).find("text")->as_string(),
            "Task brief: selected_recipe=pre_edit confidence=low needs_more_info=true");
  EXPECT_EQ(vague.find("structuredContent")->find("goal")->as_string(), "  make it better  ");
}

TEST(TaskBrief, AWorkspaceWithoutAGraphStillGetsABrief) {
  TempDir empty;
  InDirectory in(empty.path());
  // A max_items given as a string is no error either, and the recipe is still chosen from the goal
  // without any graph.
  const json::Value result = task_brief_result(parse(R"({"goal":"change MCP tool output","max_items":"3"})"));
  EXPECT_FALSE(result.find("isError")->as_bool());
  EXPECT_EQ(result.find("structuredContent")->find("selected_recipe")->as_string(), "mcp_surface_change");
  // Asking for a brief only reads; it must not create a store in a directory that has none.
  EXPECT_FALSE(os::exists(empty / ".vellix"));
}

TEST(ScopedBlastReadings, ModeAndPageLimit) {
  // `tests` and `release` are short forms of the longer names. Case and hyphen must match exactly,
  // and an empty string is no mode, so a caller has to treat "not given" separately.
  const std::pair<const char*, std::optional<graph::query::BlastRadiusMode>> modes[] = {
      {"conservative", graph::query::BlastRadiusMode::Conservative},
      {"tests", graph::query::BlastRadiusMode::TestSelection},
      {"test-selection", graph::query::BlastRadiusMode::TestSelection},
      {"release", graph::query::BlastRadiusMode::ReleaseNotes},
      {"release-notes", graph::query::BlastRadiusMode::ReleaseNotes},
      {"Release", std::nullopt},
      {"test_selection", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, mode] : modes) EXPECT_EQ(scoped_blast_mode(text), mode) << text;

  // 120 is the default and 1 the smallest result, so 0 becomes 1, while 100000 passes without an
  // upper cap. scoped_context_max_pages decides as soon as it is present: with "5" or null the
  // answer is 120, and the 10 under the other key is not used. Negative and fractional values also
  // give 120.
  const std::pair<const char*, std::uint64_t> limits[] = {
      {"{}", 120},
      {R"({"scoped_context_max_pages":0})", 1},
      {R"({"scoped_context_max_pages":7})", 7},
      {R"({"scoped_context_max_pages":100000})", 100000},
      {R"({"scoped_context_max_pages":"5","context_index_max_pages":10})", 120},
      {R"({"scoped_context_max_pages":null,"context_index_max_pages":10})", 120},
      {R"({"context_index_max_pages":10})", 10},
      {R"({"context_index_max_pages":0})", 1},
      {R"({"context_index_max_pages":-3})", 120},
      {R"({"context_index_max_pages":2.5})", 120},
      {"[1]", 120},
  };
  for (const auto& [arguments, limit] : limits)
    EXPECT_EQ(scoped_blast_page_limit(parse(arguments)), limit) << arguments;
}

TEST(ArgumentReadings, StringsTrueFlagsAndCounts) {
  // One member for each kind of value the readers must tell apart, including the largest unsigned
  // 64-bit number.
  const json::Value args = parse(
      R"({"s":"x","t":true,"f":false,"ts":"true","n":3,"z":0,"neg":-1,"frac":2.5,"big":18446744073709551615,"e":1e2})");
  // The reader returns a pointer, null when the member is not a string; `args` is kept in a local
  // while the result is used.
  EXPECT_EQ(*string_argument(args, "s"), "x");
  EXPECT_EQ(string_argument(args, "n"), nullptr);
  // Only a JSON true counts. The string "true" and the number 3 do not, which is why a scoped flag
  // sent as a string has no effect in the routing test.
  EXPECT_TRUE(true_flag(args, "t"));
  for (const char* key : {"f", "ts", "n", "missing"}) EXPECT_FALSE(true_flag(args, key)) << key;
  EXPECT_EQ(count_argument(args, "n"), 3u);
  // Zero is a count and must stay distinct from "no count". The literal 1e2 is not taken as a
  // count, although its value is a whole number.
  EXPECT_EQ(count_argument(args, "z"), 0u);
  EXPECT_EQ(count_argument(args, "big"), 18446744073709551615ull);
  for (const char* key : {"neg", "frac", "s", "e", "missing"})
    EXPECT_EQ(count_argument(args, key), std::nullopt) << key;
  // Arguments that are no object hold no flags, so a null value is accepted and gives false.
  EXPECT_FALSE(true_flag(json::Value(nullptr), "t"));
}

TEST(GraphChoice, DefaultResolvesThroughTheActiveSnapshotAndExplicitPathsAreKept) {
  TempDir ws;
  // Nothing has been written yet, so the default path is chosen although no file exists there.
  // Choosing does not check for existence.
  const std::string root = ws.path();
  // No snapshot: the file under .vellix.
  GraphChoice none = choose_graph(root, parse("{}"));
  EXPECT_EQ(none.path, root + "/.vellix/graph.vx");
  EXPECT_FALSE(none.explicit_graph);
  // An active snapshot: its graph, though .vellix/graph.vx does not exist.
  ws.write(".vellix/snapshots/20260101T000000Z-abcd/graph.vx", "x");
  // Writing the file alone does not make the snapshot active; the pointer naming it does. The file
  // holds just "x", which is enough because the choice is about the path and does not read the
  // graph.
  ASSERT_TRUE(platform::writer::write_current_pointer(root, "20260101T000000Z-abcd").ok());
  GraphChoice active = choose_graph(root, parse("{}"));
  EXPECT_EQ(active.path, root + "/.vellix/snapshots/20260101T000000Z-abcd/graph.vx");
  EXPECT_FALSE(active.explicit_graph);

  // An explicit path wins over the active snapshot. A relative one is joined to the root, whether
  // or not the file exists.
  GraphChoice relative = choose_graph(root, parse(R"({"graph":"alt/g.vx"})"));
  EXPECT_EQ(relative.path, root + "/alt/g.vx");
  EXPECT_TRUE(relative.explicit_graph);
  // An absolute path is taken unchanged, even outside the workspace.
  GraphChoice absolute = choose_graph(root, parse(R"({"graph":"/data/g.vx"})"));
  EXPECT_EQ(absolute.path, "/data/g.vx");
  EXPECT_TRUE(absolute.explicit_graph);
  // A graph given as another type is no graph argument.
  EXPECT_FALSE(choose_graph(root, parse(R"({"graph":3})")).explicit_graph);
}

}  // namespace
}  // namespace vellix::mcp::tools
