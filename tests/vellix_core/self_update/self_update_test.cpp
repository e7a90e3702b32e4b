// The self-update's pure parts (tags, plans, checksum lists, URL rules, messages), the archive
// reader on archives built here, and the swap with its roll-back. The network half runs end to
// end against a loopback server in tests/e2e/update_e2e_test.cpp.
#include "vellix_core/self_update/self_update.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/os/env.hpp"
#include "base/os/fs.hpp"
#include "base/os/process.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/self_update/http.hpp"
#include "vellix_core/self_update/replace.hpp"
#include "vellix_core/self_update/unpack.hpp"

namespace {

namespace su = vellix::self_update;
namespace os = vellix::os;
using vellix::testing::TempDir;

// Normalizing trims white space at both ends, Unicode spaces included, and then puts a lower-case
// "v" in front unless one is already there. The check is case-sensitive, so "V1.0.17" becomes
// "vV1.0.17", and blank input becomes a bare "v" rather than an error.
TEST(SelfUpdate, NormalizeReleaseTag) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.0.17", "v1.0.17"},    {" v1.0.17 ", "v1.0.17"},
      {"V1.0.17", "vV1.0.17"},  {"", "v"},
      {" \t\n", "v"},           {"\u30001.2\u3000", "v1.2"},  // ideographic space
      {"\u00a0v2\u2029", "v2"}, {"vv", "vv"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(su::normalize_release_tag(in), want) << in;
}

// A plan is worked out from the triple text alone, so Windows and Linux layouts can both be
// checked on one host. The triple picks the archive suffix and whether the program gets ".exe".
TEST(SelfUpdate, PlanFollowsTheTarget) {
  const auto windows = su::plan_binaries("x86_64-pc-windows-msvc", "D");
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0], (su::PlannedBinary{"vellix", "vellix-x86_64-pc-windows-msvc.zip", "D/vellix.exe"}));
  EXPECT_EQ(windows[1], (su::PlannedBinary{"vellix-mcp", "vellix-mcp-x86_64-pc-windows-msvc.zip", "D/vellix-mcp.exe"}));
  // The trailing slash must not be doubled: "tools/" has to give "tools/vellix", while "D" above
  // gets its separator added.
  const auto linux = su::plan_binaries("aarch64-unknown-linux-gnu", "tools/");
  EXPECT_EQ(linux[0], (su::PlannedBinary{"vellix", "vellix-aarch64-unknown-linux-gnu.tar.gz", "tools/vellix"}));
  EXPECT_EQ(linux[1].destination, "tools/vellix-mcp");
#if defined(__linux__) && defined(__x86_64__)
  // This result depends on the machine the test is built for, hence the preprocessor guard around
  // it.
  EXPECT_EQ(su::release_target().triple, "x86_64-unknown-linux-gnu");
  EXPECT_FALSE(su::release_target().unpublished_platform);
#endif
}

// An empty optional means the asset is not listed. The digest comes back in lower case, and its
// length is not judged here: the "1111" row is returned as it stands.
TEST(SelfUpdate, ExpectedDigestFromTheChecksumList) {
  const std::string a = std::string(64, 'a');
  struct Case {
    std::string sums;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {a + "  asset.tar.gz\n", a},
      {std::string(64, 'A') + "  asset.tar.gz", a},               // upper case, no final line feed
      {"\r\n" + a + "  asset.tar.gz\r\n", a},                     // CRLF
      {a + " *asset.tar.gz\n", std::nullopt},                     // binary-mode name
      {a + "  Asset.tar.gz\n", std::nullopt},                     // case-sensitive
      {"solo\n" + a + "\t asset.tar.gz extra fields\n", a},       // short lines skipped, extra fields ignored
      {"1111  asset.tar.gz\n" + a + "  asset.tar.gz\n", "1111"},  // the first line counts
      {a + "  other.tar.gz\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(su::expected_digest(c.sums, "asset.tar.gz"), c.want) << c.sums;
}

// A slash inside a tag has to be escaped, or "v/../x" would split into several URL segments and
// climb out of the release folder. The dots may stay, because without a raw slash they cannot form
// a segment of their own.
TEST(SelfUpdate, TagsCannotAddPathSegments) {
  EXPECT_EQ(su::tag_path_segment("v1.0.17+build~1_x-y"), "v1.0.17+build~1_x-y");
  EXPECT_EQ(su::tag_path_segment("v/../x?y#z %"), "v%2F..%2Fx%3Fy%23z%20%25");
}

TEST(SelfUpdate, Messages) {
  using E = su::UpdateError;
  // The texts are compared in full, including the line feed and the padding that lines up the two
  // digests of a checksum mismatch.
  const std::vector<std::pair<E, std::string>> cases = {
      {E::no_prebuilt_release("freebsd-x86_64"), "no prebuilt vellix release is available for freebsd-x86_64"},
      {E::current_exe("No such file"), "cannot locate current executable: No such file"},
      {E::no_parent_dir("vellix"), "current executable has no parent directory: vellix"},
      {E::io("write", "/d/vellix", "Permission denied"), "write /d/vellix: Permission denied"},
      {E::download("https://h/x", "https://h/x: status code 404"),
       "download failed: https://h/x: https://h/x: status code 404"},
      {E::invalid_json("u", "expected value at line 1 column 1"),
       "invalid JSON from u: expected value at line 1 column 1"},
      {E::missing_tag("u"), "could not resolve latest release tag from u"},
      {E::checksum_missing("a.tar.gz"), "a.tar.gz is not listed in SHA256SUMS"},
      {E::checksum_mismatch("a", "11", "22"), "SHA256 mismatch for a\n  expected: 11\n  actual:   22"},
      {E::archive("a", "binary `vellix` not found in archive"), "a: binary `vellix` not found in archive"},
      {E::launch_helper("x"), "failed to launch update helper: x"},
  };
  for (const auto& [error, want] : cases) EXPECT_EQ(error.message(), want);
}

TEST(SelfUpdateHttp, OnlyHttpsOrLoopbackHttp) {
  using S = su::http::UrlSafety;
  const std::vector<std::pair<std::string, S>> cases = {
      {"https://github.com/a", S::Https},
      {"HTTPS://github.com/a", S::Https},
      {"http://github.com/a", S::Refused},
      {"http://127.0.0.1:8/a", S::LoopbackHttp},
      {"http://127.9.8.7/a", S::LoopbackHttp},
      {"http://[::1]:80/a", S::LoopbackHttp},
      {"http://localhost/a", S::LoopbackHttp},
      {"http://LOCALHOST/a", S::LoopbackHttp},
      {"http://128.0.0.1/a", S::Refused},
      {"http://localhost.example/a", S::Refused},
      {"http://[::2]/a", S::Refused},
      {"ftp://127.0.0.1/a", S::Refused},
      {"file:///etc/passwd", S::Refused},
      {"", S::Refused},
      {"http://127.0.0.1@evil.example/", S::Refused},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(su::http::classify_url(url), want) << url;
  // Only credentials in the host part are dropped. An "@" in the path or query belongs to the
  // address and must stay.
  EXPECT_EQ(su::http::display_url("https://u:p@h:1/a@b?c@d"), "https://h:1/a@b?c@d");
  EXPECT_EQ(su::http::display_url("https://h/a@b"), "https://h/a@b");
  EXPECT_EQ(su::http::display_url("no scheme"), "no scheme");
}

// The exact error text matters: a failed connection would also give an error, but not this one, so
// the match shows the URL rule stopped the request.
TEST(SelfUpdateHttp, RefusesBeforeConnecting) {
  auto r = su::http::get("http://192.0.2.1/x", {.max_body_bytes = 10});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refusing non-HTTPS URL");
}

// ---- Archives ----

struct Entry {
  std::string name;
  std::string content;
  // Holds a libarchive file type, except that 0 is this builder's own marker for a hard link,
  // which libarchive has no file type for.
  unsigned type = AE_IFREG;
  std::string link{};  // symlink target, or hard-link source when type is 0
};

// Builds the archive in memory: libarchive hands each finished block to the write callback, which
// appends it to the returned string. Entries keep the order of the list, which the "first match
// wins" case relies on.
std::string build_archive(const std::vector<Entry>& entries, bool zip) {
  std::string out;
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        // Returning the full count tells libarchive that the whole block was taken; a negative
        // value would signal an error.
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (e.type == 0) {
      // libarchive models a hard link as an entry with a link target set, not as a separate type.
      // It carries no content, so the size is 0.
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.link.c_str());
      archive_entry_set_size(entry, 0);
    } else {
      archive_entry_set_filetype(entry, e.type);
      if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
      // The size has to be known before the header is written, since the header records it.
      // Anything but a regular file has no body.
      archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size()) : 0);
    }
    archive_entry_set_perm(entry, 0755);
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the compressed data still held back and writes the archive's end, so it must
  // come before the string is returned.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

TEST(SelfUpdateUnpack, OnlyARealProgramMatches) {
  using F = su::unpack::ArchiveFormat;
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    std::string want;  // the program's bytes, or "!" + the failure text
  };
  // The "!" keeps a failure apart from program bytes in one string. Later checks remove it with
  // substr(1) to get the bare error text.
  const std::string missing = "!binary `vellix` not found in archive";
  // Skipped entries do not end the search: in the symlink case the link is passed over and the
  // later "x/vellix" still gives "ELF3". An oversized match does end it with an error.
  const std::vector<Case> cases = {
      {"top level", {{"vellix", "ELF1"}}, "ELF1"},
      {"sub-folder", {{"README", "r"}, {"pkg/bin/vellix", "ELF2"}}, "ELF2"},
      {"first match wins", {{"a/vellix", "one"}, {"b/vellix", "two"}}, "one"},
      {"symlink skipped", {{"vellix", "", AE_IFLNK, "/bin/sh"}, {"x/vellix", "ELF3"}}, "ELF3"},
      {"hard link skipped", {{"other", "o"}, {"vellix", "", 0, "other"}}, missing},
      {"directory skipped", {{"vellix", "", AE_IFDIR}}, missing},
      {"empty file skipped", {{"vellix", ""}, {"v/vellix", "ELF4"}}, "ELF4"},
      {"absolute skipped", {{"/usr/bin/vellix", "abs"}}, missing},
      {"climbing skipped", {{"../vellix", "up"}, {"a/../../vellix", "up2"}}, missing},
      {"inner dots fine", {{"a/../b/vellix", "ok"}}, "ok"},
      {"other names", {{"vellix-mcp", "m"}, {"vellix.exe", "w"}, {"Vellix", "u"}}, missing},
      {"too big", {{"vellix", std::string(1001, 'x')}}, "!binary `vellix` exceeds 1000 bytes"},
  };
  // Each case runs in both formats, so the rules for picking an entry cannot drift apart between
  // zip and tar.
  for (const bool zip : {false, true}) {
    for (const Case& c : cases) {
      const std::string bytes = build_archive(c.entries, zip);
      // The last argument is the size limit in bytes; the "too big" case uses 1001 to land just
      // above it.
      auto got = su::unpack::extract_program(bytes, zip ? F::Zip : F::TarGz, "vellix", 1000);
      const std::string text = got ? *got : "!" + got.error();
      EXPECT_EQ(text, c.want) << c.name << (zip ? " (zip)" : " (tar.gz)");
    }
  }
  // Not an archive at all, and a gzip stream cut short: the reader's own text.
  auto junk = su::unpack::extract_program("plain text", F::TarGz, "vellix", 1000);
  ASSERT_FALSE(junk);
  // A damaged archive must not be reported as one that merely lacks the program.
  EXPECT_NE(junk.error(), missing.substr(1));
  std::string noise;
  // Pseudo-random bytes hardly compress, so half of the gzip stream ends well inside the program's
  // data. The fixed start value gives the same bytes on each run: the first x is 1103527590, whose
  // top byte is 65. Unsigned overflow wraps by definition.
  for (std::uint32_t x = 1; noise.size() < 50000;) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>(x >> 24);
  }
  const std::string whole = build_archive({{"vellix", noise}}, false);
  // The limit is above the 50000 bytes of content, so the size check cannot be what fails here.
  auto cut = su::unpack::extract_program(whole.substr(0, whole.size() / 2), F::TarGz, "vellix", 100000);
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error(), missing.substr(1));
}

TEST(SelfUpdateUnpack, UnsafeNames) {
  // Unsafe means empty, rooted, starting with a drive letter, or climbing above the start, with
  // either slash as separator. For "a/../.." the depth goes 1, 0, -1.
  for (const char* name : {"/x", "\\x", "C:x", "c:\\x", "..", "a/../..", "a\\..\\..\\x", ""}) {
    EXPECT_TRUE(su::unpack::is_unsafe_entry_name(name)) << name;
  }
  // Going back to depth 0, as "a/../x" does, is still inside. Dots that are only part of a longer
  // name, as in "..x", are no parent step.
  for (const char* name : {"x", "a/b", "./x", "a/../x", "..x", "x.."}) {
    EXPECT_FALSE(su::unpack::is_unsafe_entry_name(name)) << name;
  }
}

// ---- Replacement ----

struct Install {
  // Must stay the first member: the two paths below are initialized from it, and members are
  // initialized in declaration order.
  TempDir dir;
  std::string bin = dir / "bin";
  // The staging folder lies inside the install folder, so moving a program into place is a rename
  // within one directory tree.
  std::string staging = dir / "bin/.vellix-update-1-0";
  Install() {
    dir.write("bin/vellix", "old vellix");
    dir.write("bin/vellix-mcp", "old mcp");
    dir.write("bin/.vellix-update-1-0/vellix", "new vellix");
    dir.write("bin/.vellix-update-1-0/vellix-mcp", "new mcp");
  }
  // Each pair is the staged file and then its destination. The order counts: the roll-back test
  // expects "vellix" to be swapped before "vellix-mcp".
  std::vector<su::ReplacementPair> pairs() const {
    return {{staging + "/vellix", bin + "/vellix"}, {staging + "/vellix-mcp", bin + "/vellix-mcp"}};
  }
  std::string read(const std::string& name) const { return os::read_file(bin + "/" + name, 1000).value_or("<none>"); }
};

TEST(SelfUpdateReplace, BothSwapIn) {
  Install in;
  ASSERT_TRUE(su::replace_programs(in.staging, in.bin, in.pairs()));
  EXPECT_EQ(in.read("vellix"), "new vellix");
  EXPECT_EQ(in.read("vellix-mcp"), "new mcp");
}

TEST(SelfUpdateReplace, FailedSecondRenameRestoresTheFirst) {
  // Roll-back has two forms: put the old program back, or, if there was none, take the new one
  // away again.
  for (const bool first_existed : {true, false}) {
    Install in;
    if (!first_existed) {
      ASSERT_TRUE(os::remove_file(in.bin + "/vellix"));
    }
    int calls = 0;
    su::ReplaceHooks hooks;
    hooks.rename = [&](const std::string& from, const std::string& to) -> vellix::Status<os::Error> {
      // Only the second call fails. Later calls reach the real rename, so undoing the first swap
      // is not blocked by the hook. EACCES yields the "Permission denied" text expected below.
      if (++calls == 2) return vellix::Err(os::os_error(EACCES));
      return os::rename_file(from, to);
    };
    auto r = su::replace_programs(in.staging, in.bin, in.pairs(), hooks);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error, su::UpdateError::io("replace", in.bin + "/vellix-mcp", "Permission denied"));
    // After a complete roll-back nothing in the staging folder is needed any more, so the caller
    // may delete it.
    EXPECT_FALSE(r.error().keep_staging);
    EXPECT_EQ(in.read("vellix"), first_existed ? "old vellix" : "<none>");
    EXPECT_FALSE(os::exists(in.bin + "/vellix") && !first_existed);
    EXPECT_EQ(in.read("vellix-mcp"), "old mcp");
  }
}

TEST(SelfUpdateReplace, ALinkOrDirectoryTargetIsRefused) {
  Install in;
  ASSERT_TRUE(os::remove_file(in.bin + "/vellix-mcp"));
  ASSERT_EQ(symlink("/bin/sh", (in.bin + "/vellix-mcp").c_str()), 0);
  auto r = su::replace_programs(in.staging, in.bin, in.pairs());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error.message(), "replace " + in.bin + "/vellix-mcp: not a regular file");
  // "vellix" comes first in the pairs, yet it must still hold its old content when the second
  // target is refused.
  EXPECT_EQ(in.read("vellix"), "old vellix");
  // The link itself must survive, neither replaced nor followed.
  EXPECT_TRUE(os::is_symlink(in.bin + "/vellix-mcp"));
}

// ---- Staging ----

TEST(SelfUpdateInstall, AllStagingNamesTaken) {
  TempDir dir;
  const std::uint32_t pid = os::current_process_id();
  // Staging names are made of the process id and a counter, so taking 0 to 99 for this process
  // uses up all the names tried.
  for (int n = 0; n < 100; ++n) ASSERT_TRUE(os::create_dirs(dir / fmt::format("bin/.vellix-update-{}-{}", pid, n)));
  auto r = su::install_release("v1", "x86_64-unknown-linux-gnu", dir / "bin",
                               su::plan_binaries("x86_64-unknown-linux-gnu", dir / "bin"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "create staging directory " + dir / "bin/.vellix-update-*" +
                                     ": could not allocate unique staging directory");
}

TEST(SelfUpdateInstall, FailureAfterStagingRemovesItAndKeepsANewInstallDir) {
  TempDir dir;
  const std::uint32_t pid = os::current_process_id();
  // With 0 and 2 taken, the first free number is 1. The second install below has to use that one
  // and leave its neighbours alone.
  ASSERT_TRUE(os::create_dirs(dir / fmt::format("bin/.vellix-update-{}-0", pid)));
  ASSERT_TRUE(os::create_dirs(dir / fmt::format("bin/.vellix-update-{}-2", pid)));
  // Plain HTTP to a host that is not loopback is refused without connecting, so the install fails
  // at its first download, after staging was set up and without needing a network.
  os::set_env("VELLIX_UPDATE_DOWNLOAD_BASE", "http://192.0.2.1/dl");
  std::vector<std::string> progress;
  su::UpdateSinks sinks;
  sinks.progress = [&](std::string_view line) { progress.emplace_back(line); };
  auto r = su::install_release("v1", "x86_64-unknown-linux-gnu", dir / "bin/new",
                               su::plan_binaries("x86_64-unknown-linux-gnu", dir / "bin/new"), sinks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "download failed: http://192.0.2.1/dl/v1/SHA256SUMS: refusing non-HTTPS URL");
  // The checksum list is fetched before any program, so its failure leaves a single progress line.
  EXPECT_EQ(progress, std::vector<std::string>{"  fetching  SHA256SUMS"});
  EXPECT_TRUE(os::is_directory(dir / "bin/new"));
  // The install folder did not exist before and stays, but it must be empty: the staging folder
  // inside it is gone.
  EXPECT_EQ(os::list_dir(dir / "bin/new").value_or({}).size(), 0u);
  // The staging name taken first is the first free one, and it is gone again.
  auto r2 = su::install_release("v1", "x86_64-unknown-linux-gnu", dir / "bin",
                                su::plan_binaries("x86_64-unknown-linux-gnu", dir / "bin"));
  // The environment is shared by the whole process, so the variable is cleared once both installs
  // have used it.
  os::unset_env("VELLIX_UPDATE_DOWNLOAD_BASE");
  ASSERT_FALSE(r2);
  EXPECT_FALSE(os::exists(dir / fmt::format("bin/.vellix-update-{}-1", pid)));
  EXPECT_TRUE(os::exists(dir / fmt::format("bin/.vellix-update-{}-2", pid)));
}

}  // namespace
