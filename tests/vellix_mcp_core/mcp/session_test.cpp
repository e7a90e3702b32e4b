// Session snapshot pins on a workspace whose active-snapshot pointer the tests write themselves.
#include "vellix_mcp_core/mcp/session.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <fmt/format.h>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/os/env.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/in_directory.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/store/snapshots.hpp"
#include "vellix_core/store/writer.hpp"
#include "vellix_mcp_core/mcp/tools/tools.hpp"

namespace vellix::mcp::session {
namespace {

using vellix::testing::InDirectory;
using vellix::testing::TempDir;

// Fixture whose tests run with a temporary workspace as the working directory, drive the session
// functions against one ServerState, and compare three things that must agree: the returned JSON,
// the fields of that state, and the pin file on disk.
class Session : public ::testing::Test {
 protected:
  // The tests never hand the state a workspace, so the session finds it from the working directory
  // entered here. The root is canonicalized because a temporary path may run through a symbolic
  // link, and tests compare it with the state's workspace and build pin paths from it.
  void SetUp() override {
    in_.emplace(dir.path());
    root = os::canonicalize(dir.path()).value_or("");
  }
  // Leaves the workspace before the fixture's members are destroyed, and with them the directory.
  void TearDown() override { in_.reset(); }

  // A failed ASSERT returns from this helper only; the calling test is marked failed but runs on.
  void activate(const std::string& snapshot_id) {
    ASSERT_TRUE(platform::writer::write_current_pointer(root, snapshot_id).ok());
  }
  // Arguments that do not parse are recorded as a failure and passed on as a default value, so the
  // call still returns an envelope.
  json::Value action(std::string_view arguments) {
    auto args = json::parse(arguments);
    EXPECT_TRUE(args.ok());
    return run_session_action(state, json::Value(3), args.value_or(json::Value()));
  }
  // The structured result of a successful action.
  json::Value structured(std::string_view arguments) {
    // An envelope without a result, such as an error, fails the test and yields a default value. A
    // result must hold both isError and structuredContent, since both are dereferenced directly.
    const json::Value envelope = action(arguments);
    const json::Value* result = envelope.find("result");
    EXPECT_TRUE(result) << json::to_compact(envelope);
    if (!result) return json::Value();
    EXPECT_FALSE(result->find("isError")->as_bool());
    return *result->find("structuredContent");
  }
  // Before the session is named, "?" fills the id, so the path matches no pin and reads of it come
  // back empty.
  std::string pin_path() const { return pin_file_path(root, state.session_id.value_or("?")); }
  std::optional<std::string> pin_text() const {
    auto text = os::read_file(pin_path(), 1 << 16);
    if (!text) return std::nullopt;
    return *text;
  }
  // Reads the id from disk rather than from the state, so a test can tell a pin that was written
  // from one only remembered. A missing file and one that does not parse both give nullopt.
  std::optional<std::string> pinned_id() const {
    auto text = pin_text();
    if (!text) return std::nullopt;
    auto pin = snapshots::session_pin_file_from_json(*text);
    if (!pin.ok()) return std::nullopt;
    return pin->snapshot_id;
  }

  TempDir dir;
  std::string root;
  // Kept across all calls of one test: the session id and the pin of one call are what the next
  // one starts from.
  protocol::ServerState state;

 private:
  // Declared after the directory, so it is destroyed before it.
  std::optional<InDirectory> in_;
};

TEST(SessionFormats, IdAndPinFile) {
  EXPECT_EQ(make_session_id(4242, 1767225600123), "mcp-4242-1767225600123");
  // A negative time is clamped to zero: -5 becomes the final "0", which also keeps a second dash
  // out of the id.
  EXPECT_EQ(make_session_id(7, -5), "mcp-7-0");
  const std::string text = render_pin_file("mcp-1-2", "20260101T000000Z-abcd", "2026-01-31T09:15:02Z");
  EXPECT_EQ(text,
            "{\n  \"session_id\": \"mcp-1-2\",\n  \"snapshot_id\": \"20260101T000000Z-abcd\",\n"
            "  \"pinned_at\": \"2026-01-31T09:15:02Z\"\n}");
  auto pin = snapshots::session_pin_file_from_json(text);
  ASSERT_TRUE(pin.ok());
  EXPECT_EQ(pin->snapshot_id, "20260101T000000Z-abcd");
  EXPECT_EQ(pin_file_path("/ws", "mcp-1-2"), "/ws/.vellix/snapshots/sessions/mcp-1-2.json");
}

TEST_F(Session, WithoutASnapshotNothingIsPinnedAndNoDirectoryIsMade) {
  const json::Value current = structured("{}");
  EXPECT_EQ(json::to_compact(current),
            fmt::format(R"({{"session_id":"{}","pinned_snapshot":null,"active_snapshot":null}})", *state.session_id));
  EXPECT_TRUE(state.session_id->starts_with(fmt::format("mcp-{}-", os::process_id())));
  EXPECT_EQ(state.workspace, root);
  // Asking for the current session must not write to a workspace that has no snapshot.
  EXPECT_FALSE(os::exists(dir / ".vellix"));
  // The state holds the path where a pin would go even though none was written.
  EXPECT_EQ(state.pin_path, pin_path());
}

TEST_F(Session, ThePinFollowsTheActiveSnapshot) {
  activate("20260101T000000Z-aaaa");
  json::Value current = structured(R"({"action":"current"})");
  EXPECT_EQ(current.find("pinned_snapshot")->as_string(), "20260101T000000Z-aaaa");
  EXPECT_EQ(current.find("active_snapshot")->as_string(), "20260101T000000Z-aaaa");
  EXPECT_EQ(pinned_id(), "20260101T000000Z-aaaa");
  const std::string first_id = *state.session_id;

  activate("20260102T000000Z-bbbb");
  // No repin is asked for: a plain call, here with null arguments, notices the new active snapshot
  // and moves the pin, rewriting the same file because the session id stays.
  current = structured("null");
  EXPECT_EQ(current.find("pinned_snapshot")->as_string(), "20260102T000000Z-bbbb");
  EXPECT_EQ(current.find("active_snapshot")->as_string(), "20260102T000000Z-bbbb");
  EXPECT_EQ(pinned_id(), "20260102T000000Z-bbbb");
  EXPECT_EQ(*state.session_id, first_id);
  // The pruner reads the same file.
  EXPECT_FALSE(pin_text()->ends_with("\n"));
}

TEST_F(Session, RepinRewritesThePinTime) {
  activate("20260101T000000Z-aaaa");
  (void)structured("{}");
  // The planted time is far in the past so that a rewrite shows; times are written to the second,
  // and two real writes within one second would look alike.
  const std::string stale = render_pin_file(*state.session_id, "20260101T000000Z-aaaa", "2000-01-01T00:00:00Z");
  ASSERT_TRUE(os::write_atomic(pin_path(), stale).ok());
  // An unchanged active snapshot writes nothing ...
  (void)structured("{}");
  EXPECT_EQ(pin_text(), stale);
  // ... a repin writes the file again.
  const json::Value repinned = structured(R"({"action":"repin"})");
  EXPECT_EQ(json::to_compact(repinned),
            fmt::format(R"({{"session_id":"{}","pinned_snapshot":"20260101T000000Z-aaaa"}})", *state.session_id));
  const json::Value pin = json::parse(pin_text().value_or("")).value_or(json::Value());
  const json::Value* pinned_at = pin.find("pinned_at");
  ASSERT_TRUE(pinned_at);
  EXPECT_NE(pinned_at->as_string(), "2000-01-01T00:00:00Z");
  // The form 2026-01-31T09:15:02Z: ten characters of date, "T", eight of time and "Z" make 20.
  EXPECT_EQ(pinned_at->as_string().size(), 20u);
}

// The pin is written through a temporary beside it; whatever already sits at a temporary-like name
// there (a file left by an earlier process, a directory, a link leading elsewhere) is left as it
// is, and the pin is still written whole. No temporary of the write stays behind.
TEST_F(Session, APinIsWrittenWholeWhateverSitsAtItsTemporaryName) {
  enum class Planted { Nothing, File, Directory, LinkOut };
  const TempDir outside;
  const std::string target = outside.path() + "/target";
  for (Planted planted : {Planted::Nothing, Planted::File, Planted::Directory, Planted::LinkOut}) {
    SCOPED_TRACE(static_cast<int>(planted));
    // Each round starts as an unnamed session with nothing pinned.
    state = protocol::ServerState{};
    ASSERT_TRUE(os::write_atomic(target, "kept").ok());
    activate("20260101T000000Z-aaaa");
    ensure_session_pin(state);  // names the session, pins it
    // The first pin was needed to make the sessions directory and the id that the temporary name
    // is built from. It is taken away again so that the second call has a file to write.
    release_session_pin(state);
    // With a snapshot still remembered, the next call could take the pin as current and write
    // nothing.
    state.pinned_snapshot.reset();
    const std::string sessions = platform::writer::sessions_dir(root);
    const std::string temp = sessions + "/." + *state.session_id + ".json.tmp";
    if (planted == Planted::File) {
      ASSERT_TRUE(os::write_atomic(temp, "left over").ok());
    } else if (planted == Planted::Directory) {
      ASSERT_EQ(::mkdir(temp.c_str(), 0755), 0);
    } else if (planted == Planted::LinkOut) {
      // A write that followed this link would replace "kept" in the file outside the workspace.
      ASSERT_EQ(::symlink(target.c_str(), temp.c_str()), 0);
    }

    ensure_session_pin(state);
    EXPECT_EQ(pinned_id(), "20260101T000000Z-aaaa");
    EXPECT_EQ(os::read_file(target, 64).value_or(""), "kept");
    auto names = os::list_dir(sessions);
    ASSERT_TRUE(names.ok());
    std::size_t others = 0;
    // Counts whatever is neither the pin nor the planted name, which is how a temporary left under
    // another name would show.
    for (const os::DirEntry& e : names.value())
      if (sessions + "/" + e.name != pin_path() && sessions + "/" + e.name != temp) ++others;
    EXPECT_EQ(others, 0u);
    EXPECT_EQ(os::exists(temp), planted != Planted::Nothing);
    release_session_pin(state);
    // unlink does not remove a directory. The planted entry must go either way, or a later round
    // with a different session id would count it among the others.
    if (planted == Planted::Directory) {
      EXPECT_EQ(::rmdir(temp.c_str()), 0);
    } else {
      (void)::unlink(temp.c_str());
    }
  }
}

TEST_F(Session, ReleaseDeletesThePinUntilTheNextCall) {
  activate("20260101T000000Z-aaaa");
  (void)structured("{}");
  ASSERT_TRUE(os::exists(pin_path()));
  const json::Value released = structured(R"({"action":"release"})");
  EXPECT_EQ(json::to_compact(released),
            fmt::format(R"({{"session_id":"{}","pinned_snapshot":null}})", *state.session_id));
  EXPECT_FALSE(os::exists(pin_path()));
  EXPECT_FALSE(state.pinned_snapshot.has_value());
  // Any pinning call takes it again.
  ensure_session_pin(state);
  EXPECT_EQ(pinned_id(), "20260101T000000Z-aaaa");
  release_session_pin(state);
  EXPECT_FALSE(os::exists(pin_path()));
}

TEST_F(Session, UnknownActionsAreInvalidParams) {
  // Action names are case-sensitive, and an empty string is an unknown action rather than a
  // missing one.
  for (const char* arguments : {R"({"action":"Current"})", R"({"action":""})"}) {
    const json::Value envelope = action(arguments);
    const json::Value* error = envelope.find("error");
    ASSERT_TRUE(error) << arguments;
    EXPECT_EQ(json::to_compact(*error->find("code")), "-32602");
    const json::Value parsed = json::parse(arguments).value_or(json::Value());
    const std::string name = parsed.find("action")->as_string();
    EXPECT_EQ(error->find("message")->as_string(),
              fmt::format("unknown vellix_session action `{}`; valid: current, repin, release", name));
  }
  // An action that is not a string is "current".
  EXPECT_TRUE(structured(R"({"action":5})").find("active_snapshot"));
}

TEST_F(Session, AFailedWriteIsNoPinAndIsTriedAgain) {
  activate("20260101T000000Z-aaaa");
  // The sessions directory cannot be made: a file stands in its place.
  dir.write(".vellix/snapshots/sessions", "not a directory");
  ensure_session_pin(state);
  EXPECT_FALSE(state.pinned_snapshot.has_value());
  // The call itself still succeeds and reports a null pin.
  EXPECT_EQ(json::to_compact(*structured("{}").find("pinned_snapshot")), "null");

  ASSERT_TRUE(os::remove_file(dir / ".vellix/snapshots/sessions").ok());
  // The same state is used again: the failed write left no pinned snapshot in it, so this call
  // tries once more.
  ensure_session_pin(state);
  EXPECT_EQ(state.pinned_snapshot, "20260101T000000Z-aaaa");
  EXPECT_EQ(pinned_id(), "20260101T000000Z-aaaa");
}

TEST_F(Session, ASessionsDirectoryLeadingOutOfTheWorkspaceGetsNoFile) {
  TempDir elsewhere;
  activate("20260101T000000Z-aaaa");
  // The pointer has to be written first, as that makes the directory the link is placed in.
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (dir / ".vellix/snapshots/sessions").c_str()), 0);
  ensure_session_pin(state);
  EXPECT_FALSE(state.pinned_snapshot.has_value());
  // The fallback holds one entry, so a listing that fails does not pass for an empty directory.
  EXPECT_TRUE(os::list_dir(elsewhere.path()).value_or(std::vector<os::DirEntry>{{}}).empty());
}

TEST_F(Session, AnUnreadablePointerPinsNothing) {
  dir.write(".vellix/snapshots/current.vx", "garbage");
  ensure_session_pin(state);
  // The session is named even when there is no snapshot to pin.
  EXPECT_TRUE(state.session_id.has_value());
  EXPECT_FALSE(state.pinned_snapshot.has_value());
  EXPECT_EQ(json::to_compact(*structured("{}").find("active_snapshot")), "null");
}

TEST_F(Session, TheLoopRemovesThePinAtEndOfInput) {
  activate("20260101T000000Z-aaaa");
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  const std::string request =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"vellix_session","arguments":{}}})"
      "\n";
  // The whole request is written and its end closed before the server starts. One short line fits
  // in the pipe's buffer, so the write does not wait for a reader.
  ASSERT_EQ(::write(in[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  ::close(in[1]);
  // Runs in this thread and returns at end of input; the response waits in the second pipe until
  // it is read below.
  ASSERT_TRUE(protocol::serve(in[0], out[1]).ok());
  ::close(in[0]);
  ::close(out[1]);
  std::string response(1 << 16, '\0');
  const ssize_t n = ::read(out[0], response.data(), response.size());
  ::close(out[0]);
  ASSERT_GT(n, 0);
  response.resize(static_cast<std::size_t>(n));
  auto parsed = json::parse(response);
  ASSERT_TRUE(parsed.ok()) << response;
  // The loop does not use the fixture's state, so the id of its session is known only from the
  // response.
  const json::Value* session_id = parsed->find("result")->find("structuredContent")->find("session_id");
  ASSERT_TRUE(session_id);
  // Shows that a pin was taken, without which the missing file below would prove nothing.
  EXPECT_EQ(parsed->find("result")->find("structuredContent")->find("pinned_snapshot")->as_string(),
            "20260101T000000Z-aaaa");
  EXPECT_FALSE(os::exists(pin_file_path(root, session_id->as_string())));
  // Only the pin file is removed; the directory made for it stays.
  EXPECT_TRUE(os::is_directory(dir / ".vellix/snapshots/sessions"));
}

}  // namespace
}  // namespace vellix::mcp::session
