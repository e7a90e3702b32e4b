// `vellix update` end to end: the built program against a loopback release server
// (tests/e2e/update_server.py) over HTTPS with a certificate made for this run, trusted through
// VELLIX_UPDATE_CA_FILE. Archives are real tar.gz files made with `tar`.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/hash.hpp"
#include "base/json/read.hpp"
#include "base/os/fs.hpp"
#include "base/os/process.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/self_update/self_update.hpp"

namespace {

using vellix::testing::ProgramResult;
using vellix::testing::TempDir;
namespace os = vellix::os;

const std::string kTarget = vellix::self_update::release_target().triple;
const std::string kAsset = "vellix-" + kTarget + ".tar.gz";
const std::string kMcpAsset = "vellix-mcp-" + kTarget + ".tar.gz";

std::string tool(const std::string& name) {
  auto found = os::find_program(name);
  if (!found) ADD_FAILURE() << name << " is not on the PATH";
  return found.value_or(name);
}

void run_tool(const std::vector<std::string>& argv) {
  auto r = os::run_process(argv);
  ASSERT_TRUE(r && r->success()) << argv[0] << " failed: " << (r ? r->err : r.error().message);
}

std::string read(const std::string& path) { return os::read_file(path, 1 << 26).value_or("<missing>"); }

// The certificate and key of this test process, for IP:127.0.0.1.
struct Certificate {
  TempDir dir;
  std::string cert = dir / "cert.pem";
  std::string key = dir / "key.pem";
  Certificate() {
    run_tool({tool("openssl"), "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
              "subjectAltName=IP:127.0.0.1"});
  }
};

const Certificate& certificate() {
  static const Certificate c;
  return c;
}

// The release server, running until the object is destroyed.
class Server {
 public:
  Server(const TempDir& dir, bool https) : routes_(dir / "routes.json"), log_(dir / "server.log") {
    dir.write("routes.json", "{}");
    dir.write("server.log", "");
    const std::string port_file = dir / "port";
    std::vector<std::string> args = {tool("python3"), std::string(VELLIX_SOURCE_DIR) + "/tests/e2e/update_server.py",
                                     "--routes",      routes_,
                                     "--log",         log_,
                                     "--port-file",   port_file};
    if (https) {
      args.insert(args.end(), {"--cert", certificate().cert, "--key", certificate().key});
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!os::exists(port_file) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    port_ = read(port_file);
    EXPECT_FALSE(port_.empty() || port_ == "<missing>") << "the release server did not start";
    origin_ = (https ? "https://127.0.0.1:" : "http://127.0.0.1:") + port_;
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  const std::string& origin() const { return origin_; }
  void set_routes(const std::string& json) const { ASSERT_TRUE(os::write_atomic(routes_, json)); }
  std::string log() const { return read(log_); }

 private:
  std::string routes_;
  std::string log_;
  std::string port_;
  std::string origin_;
  pid_t pid_ = 0;
};

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// One route: a file served with status 200, or a redirect.
std::string file_route(const std::string& path, const std::string& file) {
  return quoted(path) + ": {\"file\": " + quoted(file) + "}";
}
std::string redirect_route(const std::string& path, const std::string& location) {
  return quoted(path) + ": {\"status\": 302, \"location\": " + quoted(location) + "}";
}

class UpdateE2E : public ::testing::Test {
 protected:
  TempDir dir;
  Server server{dir, true};
  std::string bin = dir / "bin";
  std::string tag_dir = "/dl/v1.0.17/";

  void SetUp() override {
    ASSERT_TRUE(os::create_dirs(dir / "bin"));
    install_old("vellix", "old vellix\n");
    install_old("vellix-mcp", "old vellix-mcp\n");
  }

  void install_old(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(os::write_atomic(bin + "/" + name, bytes, {.mode = 0755}));
    chmod((bin + "/" + name).c_str(), 0755);
  }

  // A tar.gz of the files under `stage` (relative paths `members`) at `name` in the release folder.
  std::string make_archive(const std::string& name, const std::string& stage, const std::vector<std::string>& members) {
    ([&] { ASSERT_TRUE(os::create_dirs(dir / "release")); })();
    std::vector<std::string> argv = {tool("tar"), "-czf", dir / ("release/" + name), "-C", stage};
    argv.insert(argv.end(), members.begin(), members.end());
    run_tool(argv);
    return dir / ("release/" + name);
  }

  // Both program archives with the given new bytes; returns the SHA256SUMS text for them.
  std::string make_release(const std::string& vellix = "new vellix build\n",
                           const std::string& mcp = "new vellix-mcp build\n") {
    dir.write("stage/vellix", vellix);
    dir.write("stage/vellix-mcp", mcp);
    const std::string a = make_archive(kAsset, dir / "stage", {"vellix"});
    const std::string b = make_archive(kMcpAsset, dir / "stage", {"vellix-mcp"});
    return vellix::hash::sha256_hex(read(a)) + "  " + kAsset + "\n" + vellix::hash::sha256_hex(read(b)) + "  " +
           kMcpAsset + "\n";
  }

  // Routes for the release files under /dl/v1.0.17/, plus `extra` routes.
  void serve(const std::string& sums, const std::vector<std::string>& extra = {}) {
    dir.write("release/SHA256SUMS", sums);
    std::string json = "{" + file_route(tag_dir + "SHA256SUMS", dir / "release/SHA256SUMS");
    for (const std::string& asset : {kAsset, kMcpAsset}) {
      if (os::exists(dir / ("release/" + asset)))
        json += ", " + file_route(tag_dir + asset, dir / ("release/" + asset));
    }
    for (const std::string& route : extra) json += ", " + route;
    server.set_routes(json + "}");
  }

  ProgramResult update(std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    std::vector<std::pair<std::string, std::optional<std::string>>> all = {
        {"VELLIX_UPDATE_LATEST_URL", server.origin() + "/latest"},
        {"VELLIX_UPDATE_DOWNLOAD_BASE", server.origin() + "/dl"},
        {"VELLIX_UPDATE_CA_FILE", certificate().cert},
        {"https_proxy", std::nullopt},
        {"HTTPS_PROXY", std::nullopt},
        {"http_proxy", std::nullopt},
        {"ALL_PROXY", std::nullopt},
        {"all_proxy", std::nullopt},
    };
    for (auto& e : env) {
      for (auto& a : all) {
        if (a.first == e.first) a.second = e.second;
      }
      all.push_back(e);
    }
    args.insert(args.begin(), {VELLIX_BIN_PATH, "update"});
    return vellix::testing::run_program(args, "", dir.path(), {.env = all, .timeout_seconds = 30});
  }

  std::string url(const std::string& file) const { return server.origin() + tag_dir + file; }

  bool staging_left() const {
    auto entries = os::list_dir(bin);
    for (const auto& e : entries.value_or({})) {
      if (e.name.rfind(".vellix-update-", 0) == 0) return true;
    }
    return false;
  }

  void expect_untouched() const {
    EXPECT_EQ(read(bin + "/vellix"), "old vellix\n");
    EXPECT_EQ(read(bin + "/vellix-mcp"), "old vellix-mcp\n");
    EXPECT_FALSE(staging_left());
  }
};

std::string report_block(const std::string& version, const std::string& install, const std::string& status) {
  return "vellix update\n  version: " + version + "\n  target : " + kTarget + "\n  install: " + install + "\n" +
         status + "\n   - vellix -> " + install + "/vellix\n   - vellix-mcp -> " + install + "/vellix-mcp\n";
}

const std::string kProgress = "  fetching  SHA256SUMS\n  fetching  " + kAsset +
                              "\n  verified  SHA256 OK\n  fetching  " + kMcpAsset + "\n  verified  SHA256 OK\n";

TEST_F(UpdateE2E, DryRunPrintsThePlanAndTouchesNothing) {
  const ProgramResult r = update({"--dry-run", "--version", " 1.2.3 ", "--bin-dir", "tools"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, report_block("v1.2.3", "tools", "  status : dry run"));
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(os::exists(dir / "tools"));
  const ProgramResult latest = update({"--dry-run", "--bin-dir", "tools"});
  EXPECT_EQ(latest.out, report_block("latest", "tools", "  status : dry run"));
  EXPECT_EQ(server.log(), "");
}

TEST_F(UpdateE2E, FullUpdateSwapsBothProgramsWhileAnOldOneRuns) {
  // The old vellix-mcp is a real program that keeps running through the update.
  ASSERT_TRUE(os::write_atomic(bin + "/vellix-mcp", read(tool("sleep")), {.mode = 0755}));
  chmod((bin + "/vellix-mcp").c_str(), 0755);
  std::string mcp = bin + "/vellix-mcp", seconds = "30";
  char* argv[] = {mcp.data(), seconds.data(), nullptr};
  pid_t running = 0;
  ASSERT_EQ(posix_spawn(&running, argv[0], nullptr, nullptr, argv, environ), 0);

  dir.write("latest.json", R"({"name": "x", "tag_name": "1.0.17"})");
  // SHA256SUMS is reached through four redirects, the most that are followed (a later route
  // of the same path wins).
  serve(make_release(), {file_route("/latest", dir / "latest.json"), redirect_route(tag_dir + "SHA256SUMS", "/r1"),
                         redirect_route("/r1", "/r2"), redirect_route("/r2", "/r3"), redirect_route("/r3", "/r4"),
                         file_route("/r4", dir / "release/SHA256SUMS")});

  const ProgramResult r = update({"--bin-dir", bin});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kProgress + report_block("v1.0.17", bin, "  status : updated"));
  EXPECT_EQ(read(bin + "/vellix"), "new vellix build\n");
  EXPECT_EQ(read(bin + "/vellix-mcp"), "new vellix-mcp build\n");
  for (const std::string name : {"vellix", "vellix-mcp"}) {
    struct stat st {};
    ASSERT_EQ(stat((bin + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << name;
  }
  EXPECT_FALSE(staging_left());
  int status = 0;
  EXPECT_EQ(waitpid(running, &status, WNOHANG), 0) << "the old vellix-mcp stopped";
  kill(running, SIGKILL);
  waitpid(running, &status, 0);
  const std::string log = server.log();
  EXPECT_NE(log.find("GET /latest vellix-updater\n"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /r4 vellix-updater\n"), std::string::npos) << log;
}

TEST_F(UpdateE2E, ArchiveLayoutsAndDigestForms) {
  // The program in a sub-folder, after a symbolic link of the same name; an upper-case digest.
  dir.write("stage/pkg/bin/vellix", "real vellix\n");
  ASSERT_EQ(symlink("/bin/sh", (dir / "stage/vellix").c_str()), 0);
  const std::string a = make_archive(kAsset, dir / "stage", {"vellix", "pkg"});
  dir.write("stage2/vellix-mcp", "real mcp\n");
  const std::string b = make_archive(kMcpAsset, dir / "stage2", {"vellix-mcp"});
  std::string upper = vellix::hash::sha256_hex(read(a));
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  serve(upper + "  " + kAsset + "\r\n" + vellix::hash::sha256_hex(read(b)) + " " + kMcpAsset + "\r\n");
  const ProgramResult r = update({"--version", "v1.0.17", "--bin-dir", bin});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read(bin + "/vellix"), "real vellix\n");
  EXPECT_EQ(read(bin + "/vellix-mcp"), "real mcp\n");
  EXPECT_FALSE(os::is_symlink(bin + "/vellix"));
  EXPECT_EQ(server.log().find("/latest"), std::string::npos);  // a given version asks for no tag
}

TEST_F(UpdateE2E, EachFailureLeavesTheInstallAsItWas) {
  const std::string sums = make_release();
  const std::string good_sums = sums;
  const std::string latest = server.origin() + "/latest";
  const std::string sums_url = url("SHA256SUMS");
  struct Case {
    std::string name;
    std::string sums;                 // SHA256SUMS served
    std::vector<std::string> routes;  // further routes
    std::vector<std::string> args;    // besides --bin-dir
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string err;  // exact standard error
    std::string out = "";
  };
  const std::string invalid_json =
      vellix::json::parse("not json").error().to_string();  // the reader's own text and position
  dir.write("array.json", "[]");
  dir.write("null.json", R"({"tag_name": null})");
  dir.write("number.json", R"({"tag_name": 5})");
  dir.write("bad.json", "not json");
  dir.write("huge.json", std::string(10485761, ' '));
  dir.write("empty-stage/other", "x");
  const std::string no_program = make_archive("empty.tar.gz", dir / "empty-stage", {"other"});
  const std::string archive_bytes = read(dir / ("release/" + kAsset));
  dir.write("truncated.tar.gz", archive_bytes.substr(0, 20));
  const std::string truncated_sum = vellix::hash::sha256_hex(archive_bytes.substr(0, 20));
  const std::string v = "v1.0.17";
  const std::vector<Case> cases = {
      {"array",
       good_sums,
       {file_route("/latest", dir / "array.json")},
       {},
       {},
       "Error: could not resolve latest release tag from " + latest + "\n"},
      {"null tag",
       good_sums,
       {file_route("/latest", dir / "null.json")},
       {},
       {},
       "Error: could not resolve latest release tag from " + latest + "\n"},
      {"number tag",
       good_sums,
       {file_route("/latest", dir / "number.json")},
       {},
       {},
       "Error: could not resolve latest release tag from " + latest + "\n"},
      {"not json",
       good_sums,
       {file_route("/latest", dir / "bad.json")},
       {},
       {},
       "Error: invalid JSON from " + latest + ": " + invalid_json + "\n"},
      {"text over its cap",
       good_sums,
       {file_route("/latest", dir / "huge.json")},
       {},
       {},
       "Error: download failed: " + latest + ": " + latest + ": response body exceeds 10485760 bytes\n"},
      {"404 sums",
       good_sums,
       {},
       {"--version", "9.9.9"},
       {},
       "Error: download failed: " + server.origin() + "/dl/v9.9.9/SHA256SUMS: " + server.origin() +
           "/dl/v9.9.9/SHA256SUMS: status code 404\n",
       "  fetching  SHA256SUMS\n"},
      {"credentials hidden",
       good_sums,
       {},
       {"--version", "9.9.9"},
       {{"VELLIX_UPDATE_DOWNLOAD_BASE", "https://user:secret@127.0.0.1:" + server.origin().substr(18) + "/dl"}},
       "Error: download failed: " + server.origin() + "/dl/v9.9.9/SHA256SUMS: " + server.origin() +
           "/dl/v9.9.9/SHA256SUMS: status code 404\n",
       "  fetching  SHA256SUMS\n"},
      {"fifth redirect",
       good_sums,
       {redirect_route("/dl/v2/SHA256SUMS", "/r1"), redirect_route("/r1", "/r2"), redirect_route("/r2", "/r3"),
        redirect_route("/r3", "/r4"), redirect_route("/r4", "/r5")},
       {"--version", "v2"},
       {},
       "Error: download failed: " + server.origin() + "/dl/v2/SHA256SUMS: " + server.origin() +
           "/r4: too many redirects (redirected from " + server.origin() + "/dl/v2/SHA256SUMS)\n",
       "  fetching  SHA256SUMS\n"},
      {"asset not listed",
       "0000  other.tar.gz\n",
       {},
       {"--version", v},
       {},
       "Error: " + kAsset + " is not listed in SHA256SUMS\n",
       "  fetching  SHA256SUMS\n  fetching  " + kAsset + "\n"},
      {"binary-mode line",
       "*" + sums.substr(0, 64) + " *" + kAsset + "\n" + sums.substr(0, 64) + " *" + kAsset + "\n",
       {},
       {"--version", v},
       {},
       "Error: " + kAsset + " is not listed in SHA256SUMS\n",
       "  fetching  SHA256SUMS\n  fetching  " + kAsset + "\n"},
      {"digest mismatch",
       std::string(64, 'A') + "  " + kAsset + "\n",
       {},
       {"--version", v},
       {},
       "Error: SHA256 mismatch for " + kAsset + "\n  expected: " + std::string(64, 'a') +
           "\n  actual:   " + sums.substr(0, 64) + "\n",
       "  fetching  SHA256SUMS\n  fetching  " + kAsset + "\n"},
      {"no program",
       vellix::hash::sha256_hex(read(no_program)) + "  " + kAsset + "\n",
       {file_route("/dl/v3/" + kAsset, no_program), file_route("/dl/v3/SHA256SUMS", dir / "release/SHA256SUMS")},
       {"--version", "v3"},
       {},
       "Error: " + kAsset + ": binary `vellix` not found in archive\n",
       "  fetching  SHA256SUMS\n  fetching  " + kAsset + "\n  verified  SHA256 OK\n"},
      {"http to a remote host",
       good_sums,
       {},
       {"--version", v},
       {{"VELLIX_UPDATE_DOWNLOAD_BASE", "http://192.0.2.1/dl"}},
       "Error: download failed: http://192.0.2.1/dl/v1.0.17/SHA256SUMS: refusing non-HTTPS URL\n",
       "  fetching  SHA256SUMS\n"},
      {"redirect to http",
       good_sums,
       {redirect_route("/dl/v4/SHA256SUMS", "http://127.0.0.1:1/x")},
       {"--version", "v4"},
       {},
       "Error: download failed: " + server.origin() +
           "/dl/v4/SHA256SUMS: http://127.0.0.1:1/x: refusing non-HTTPS URL " + "(redirected from " + server.origin() +
           "/dl/v4/SHA256SUMS)\n",
       "  fetching  SHA256SUMS\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.sums, c.routes);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--bin-dir", bin});
    const ProgramResult r = update(args, c.env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
    expect_untouched();
  }
  // A truncated gzip stream: the archive reader's own text.
  serve(truncated_sum + "  " + kAsset + "\n", {file_route("/dl/v5/" + kAsset, dir / "truncated.tar.gz"),
                                               file_route("/dl/v5/SHA256SUMS", dir / "release/SHA256SUMS")});
  const ProgramResult truncated = update({"--version", "v5", "--bin-dir", bin});
  EXPECT_EQ(truncated.exit_code, 1);
  EXPECT_EQ(truncated.err.rfind("Error: " + kAsset + ": ", 0), 0u) << truncated.err;
  EXPECT_EQ(truncated.err.find("not found"), std::string::npos) << truncated.err;
  expect_untouched();
  // The second asset missing: the first program stays untouched too.
  ASSERT_TRUE(os::remove_file(dir / ("release/" + kMcpAsset)));
  serve(good_sums);
  const ProgramResult second = update({"--version", v, "--bin-dir", bin});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err, "Error: download failed: " + url(kMcpAsset) + ": " + url(kMcpAsset) + ": status code 404\n");
  EXPECT_EQ(second.out, "  fetching  SHA256SUMS\n  fetching  " + kAsset + "\n  verified  SHA256 OK\n  fetching  " +
                            kMcpAsset + "\n");
  expect_untouched();
}

}  // namespace
