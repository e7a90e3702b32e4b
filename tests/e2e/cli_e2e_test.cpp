// Runs the built `vellix` program for the outcomes the parser decides: help, version, a bare call
// and a usage error, checking the stream, the exit status and the text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Starts the real program as a child process and checks which stream each outcome is written to,
// with which status and text. `run_vellix` sends the child's output to two temporary files, waits
// for it to end, reads the files back and removes them. The child gets this process's environment
// through `environ`, which POSIX leaves to the program to declare, so a variable set by the test
// reaches the program.
extern char** environ;

namespace cli_e2e_test {

// The status stays -1 when the program couldn't be started or was ended by a signal, so it can't
// be mistaken for an exit status, which is 0 to 255.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that can't be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ProgramRun run_vellix(const std::vector<std::string>& words) {
  char dir_template[] = "/tmp/vellix-cli-e2e-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  EXPECT_NE(dir, nullptr);
  const std::string out_path = std::string(dir) + "/out";
  const std::string err_path = std::string(dir) + "/err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard input is at its end from the start, so a command that reads it can't wait for the
  // terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Files take any amount of output, whereas a full pipe would block the child while this process
  // waits for it to end.
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv_s = {VELLIX_BIN_PATH};
  argv_s.insert(argv_s.end(), words.begin(), words.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `argv_s`, which must stay alive and unchanged until the
  // spawn.
  for (auto& a : argv_s) argv.push_back(a.data());
  // The argument array has to end with a null pointer.
  argv.push_back(nullptr);
  pid_t pid = 0;
  ProgramRun r;
  if (posix_spawn(&pid, VELLIX_BIN_PATH, &fa, nullptr, argv.data(), environ) == 0) {
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  // Both files go first, because rmdir removes only an empty directory.
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  rmdir(dir);
  return r;
}

TEST(CliEndToEnd, ParserOutcomesReachTheRightStream) {
  const ProgramRun version = run_vellix({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vellix 1.0.16\n");
  EXPECT_EQ(version.err, "");

  const ProgramRun help = run_vellix({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Standalone dependency graph analyzer\n\nUsage: vellix [OPTIONS] <COMMAND>\n", 0), 0u);
  EXPECT_EQ(help.err, "");

  const ProgramRun bare = run_vellix({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  // A bare call prints the same text as `--help`, but on the error stream and with status 2, as a
  // command is required.
  EXPECT_EQ(bare.err, help.out);

  const ProgramRun sub_help = run_vellix({"layers", "--help"});
  EXPECT_EQ(sub_help.status, 0);
  EXPECT_NE(sub_help.out.find("Detach a crate from whatever layer holds it (inverse of `add`/ `move` placement)"),
            std::string::npos);

  const ProgramRun help_help = run_vellix({"help", "help"});
  EXPECT_EQ(help_help.status, 0);
  EXPECT_EQ(help_help.out.rfind("Print this message or the help of the given subcommand(s)\n\nUsage: vellix help ", 0),
            0u);
  EXPECT_EQ(help_help.err, "");

  // The variable is set in this process for the child to inherit, and removed right after the run,
  // before the checks, so later runs don't see it.
  ASSERT_EQ(::setenv("VELLIX_MAX_ARTIFACT_BYTES", "lots", 1), 0);
  const ProgramRun bad_limit = run_vellix({"stats"});
  ASSERT_EQ(::unsetenv("VELLIX_MAX_ARTIFACT_BYTES"), 0);
  EXPECT_EQ(bad_limit.status, 2);
  EXPECT_EQ(bad_limit.err,
            "Error: invalid VELLIX_MAX_ARTIFACT_BYTES `lots`: expected a byte count such as 2147483648 or 2G\n");

  // `stats` has no `--format` option, so the parser stops the call before the command runs and
  // nothing reaches standard output.
  const ProgramRun usage = run_vellix({"stats", "--format", "json"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err,
            "error: unexpected argument '--format' found\n\nUsage: vellix stats [OPTIONS]\n\n"
            "For more information, try '--help'.\n");
}

}  // namespace cli_e2e_test
