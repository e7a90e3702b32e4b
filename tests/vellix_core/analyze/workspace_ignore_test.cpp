/*
 * Checks which workspace paths are ignored and which count as third-party dependencies. The first
 * tests run the pure text helpers and `DependencyRules` on literal input; the later ones build a
 * temporary tree, load it and query the result. Loading combines the ignore files at the root with
 * names and vendor directories gathered from manifests found below it. Names then only matter
 * under a `vendor` component, while vendor directories match as path prefixes. Comparisons of
 * dependency paths disregard case.
 */
#include "vellix_core/analyze/workspace_ignore.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/process.hpp"
#include "support/temp_dir.hpp"

namespace vellix::workspace_ignore {
namespace {

namespace fs = std::filesystem;
// A temporary tree with std::filesystem paths.
struct Tree : vellix::testing::TempDir {
  std::filesystem::path root() const { return std::filesystem::path(path()); }
  void mkdir(std::string_view rel) const { (void)os::create_dirs(*this / rel); }
};

// The outcome of one load: the rules, and the warnings in the order they were reported.
struct Loaded {
  WorkspaceIgnore rules;
  std::vector<std::string> warnings;
};

// The callback receives views, so each warning is copied into a string of its own. It captures the
// local vector by reference, which is why the vector is moved out only after the load has
// returned.
Loaded load(const fs::path& root) {
  std::vector<std::string> warnings;
  auto rules = WorkspaceIgnore::load(root, [&](std::string_view w) { warnings.emplace_back(w); });
  return Loaded{std::move(rules), std::move(warnings)};
}

TEST(WorkspaceIgnoreText, NormalizeRelativePath) {
  // Leading `./` goes however often it is repeated, backslashes become slashes, and slashes at
  // both ends are trimmed. Doubled slashes inside the path and a leading `..` stay: `//a//b//`
  // becomes `a//b`.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a/b", "a/b"}, {"./a/b", "a/b"},     {"././a", "a"}, {"/a/b/", "a/b"}, {"a\\b\\c", "a/b/c"},
      {".\\a", "a"},  {"//a//b//", "a//b"}, {"", ""},       {"./", ""},       {"../a", "../a"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_relative_path(c.in), c.out) << c.in;
}

TEST(WorkspaceIgnoreText, NormalizeDependencyName) {
  // Quotes, commas and white space are peeled off in whatever order they are nested, including the
  // no-break and em spaces of the sixth row. Lowercasing covers ASCII only, so `Élan` keeps its
  // capital.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  \"Serde\",", "serde"},
      {"'Tokio'", "tokio"},
      {"'a',", "a"},
      {"\"'x'\"", "x"},
      {"a,,", "a"},
      {"\xC2\xA0Name\xE2\x80\x83", "name"},
      {"\"\"", ""},
      {"Élan", "Élan"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_dependency_name(c.in), c.out) << c.in;
}

TEST(WorkspaceIgnoreText, DependencyCachePaths) {
  // Some names count alone anywhere in the path, such as `node_modules`. Others need the right
  // component directly after them: `.cargo` counts before `registry` or `git`, but not before
  // `config.toml`, at the end of the path, or when the order is reversed.
  struct Case {
    const char* path;
    bool cache;
  } cases[] = {
      {"node_modules", true},
      {"web/node_modules/x.js", true},
      {"a/NODE_MODULES/b", true},
      {".cargo/registry/src/x", true},
      {"home/.cargo/git/db", true},
      {".cargo/config.toml", false},
      {"x/.cargo", false},
      {".yarn/cache/z", true},
      {".yarn/unplugged", true},
      {".yarn/releases/y.js", false},
      {".m2/repository/org", true},
      {"m2/repository", false},
      {"src/__pycache__/a.pyc", true},
      {"lib/site-packages/x", true},
      {".venv", true},
      {"venvs/a", false},
      {".Tox/py3", true},
      {"a\\.pnpm\\b", true},
      {"registry/.cargo", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_dependency_cache_path(c.path), c.cache) << c.path;
}

TEST(WorkspaceIgnoreText, SecretBearingPaths) {
  // Only the last component is judged, so `tokens/readme.txt` is not secret although the
  // directory's name suggests it, and `dir\.env` shows that a backslash separates components too.
  // The ending matters as well: `credentials.json` counts, `credentials.md` does not.
  struct Case {
    const char* path;
    bool secret;
  } cases[] = {
      {".env", true},
      {"app/.env.local", true},
      {".environment", false},
      {".envrc", false},
      {"keys/server.PEM", true},
      {"tls.key", true},
      {"cert.p12", true},
      {"cert.pfx", true},
      {"home/id_rsa", true},
      {"id_rsa.pub", false},
      {"deploy_ed25519", true},
      {"deploy_ecdsa", true},
      {"host_dsa", true},
      {"id_ed25519", true},
      {"api_token.txt", true},
      {"token.rs", false},
      {"SECRET_NOTES", true},
      {"credentials.json", true},
      {"credentials.md", false},
      {"secret.key.md", false},
      {"my_rsa.txt", false},
      {"tokens/readme.txt", false},
      {"secrets\\plain.txt", false},
      {"dir\\.env", true},
      {"config/", false},
      {"tokens/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_secret_bearing_path(c.path), c.secret) << c.path;
}

TEST(DependencyRules, Requirements) {
  // A name is cut at extras, version operators and markers, then lowercased. A name with a hyphen
  // or underscore is stored in both spellings, and the lists are in byte order, which puts
  // `my-pkg` before `my_pkg`. The exact word `python` is skipped as the interpreter, while
  // `Python` is kept.
  struct Case {
    const char* line;
    std::vector<std::string> names;
  } cases[] = {
      {"Requests[security]>=2.8; python_version < '3'", {"requests"}},
      {"numpy==1.2", {"numpy"}},
      {"my_pkg ~= 1.0", {"my-pkg", "my_pkg"}},
      {"pkg!=2", {"pkg!"}},
      {"python", {}},
      {"python>=3.9", {}},
      {"Python", {"python"}},
      {"  ", {}},
      {"<1.0", {}},
      {"x^2", {"x"}},
  };
  for (const auto& c : cases) {
    // Rules accumulate, so each row needs a fresh object.
    DependencyRules r;
    r.add_requirement(c.line);
    std::vector<std::string> got(r.names().begin(), r.names().end());
    EXPECT_EQ(got, c.names) << c.line;
  }
}

TEST(DependencyRules, VendorDirs) {
  fs::path root = "/ws";
  // `dir` is resolved against `base` and stored relative to the root in lowercase: `vendor` under
  // `/ws/sub` becomes `sub/vendor`. Directories outside the root and paths with a `$` variable are
  // dropped. So is the root itself, which as a prefix would turn the whole workspace into a
  // dependency.
  struct Case {
    const char* base;
    const char* dir;
    const char* added;  // null: nothing added
  } cases[] = {
      {"/ws", "vendor", "vendor"},
      {"/ws/sub", "vendor", "sub/vendor"},
      {"/ws", "  Third_Party/Crates  ", "third_party/crates"},
      {"/ws", "/ws/abs/dir", "abs/dir"},
      {"/ws", "/elsewhere/dir", nullptr},
      {"/ws", "$CARGO_HOME/registry", nullptr},
      {"/ws", "../outside", nullptr},
      {"/ws", ".", nullptr},
      {"/ws", "", nullptr},
      {"/ws", "./", nullptr},
      {"/ws", "/ws", nullptr},
      {"/ws", "a\\b", "a/b"},
  };
  for (const auto& c : cases) {
    DependencyRules r;
    r.add_vendor_dir(root, c.base, c.dir);
    if (c.added) {
      // Has to be fatal, because the next line dereferences the first element.
      ASSERT_EQ(r.vendor_dirs().size(), 1u) << c.dir;
      EXPECT_EQ(*r.vendor_dirs().begin(), c.added);
    } else {
      // The message dereferences the first element only when the check fails, and then the set is
      // not empty.
      EXPECT_TRUE(r.vendor_dirs().empty()) << c.dir << " added " << *r.vendor_dirs().begin();
    }
  }
}

TEST(DependencyRules, ContainsPath) {
  // The names cover the shapes that need separate handling: an underscore, a hyphen, a scope with
  // two components and a Go path with three.
  DependencyRules r;
  r.add_name("serde_json");
  r.add_name("@scope/pkg");
  r.add_name("github.com/pkg/errors");
  r.add_name("left-pad");
  r.add_vendor_dir("/ws", "/ws", "third_party/Crates");
  // A name must match in full, so `vendor/@scope` alone is no dependency. A version after a hyphen
  // is accepted, as in `left-pad-1.3.0`, but `left-pad-beta` is taken for another package. The
  // registered vendor directory matches whole components only, which keeps `third_party/cratesx`
  // out.
  struct Case {
    const char* path;
    bool dep;
  } cases[] = {
      {"vendor/serde_json/src/lib.rs", true},
      {"vendor/serde-json", true},  // hyphen spelling of an underscore name
      {"a/Vendor/SERDE_JSON/x", true},
      {"vendor/left-pad-1.3.0/index.js", true},  // package and version
      {"vendor/left-pad-beta/index.js", false},
      {"vendor/serde_json-2/x", true},
      {"vendor/@scope/pkg/index.js", true},
      {"vendor/@scope", false},
      {"vendor/@scope/other", false},
      {"vendor/github.com/pkg/errors/errors.go", true},
      {"vendor/github.com/pkg", false},
      {"vendor", false},
      {"src/vendor", false},
      {"vendor/unknown/x", false},
      {"vendor/unknown/vendor/left-pad/x", true},  // a later vendor component
      {"third_party/crates/x", true},
      {"THIRD_PARTY/Crates", true},
      {"third_party/cratesx", false},
      {"node_modules/x", true},
      {"", false},
      {"./", false},
  };
  for (const auto& c : cases) EXPECT_EQ(r.contains_path(c.path), c.dep) << c.path;
}

TEST(DependencyRules, GoMod) {
  DependencyRules r;
  // The text is passed in directly, so nothing is read from disk. Inside the parentheses a line
  // counts with or without the `require` keyword; after the closing one a bare
  // `example.com/outside` no longer does. The module's own name is not a dependency.
  r.add_go_mod("/ws", "/ws/svc/go.mod",
               "module example.com/svc\r\n"
               "go 1.21\n"
               "require github.com/One/Two v1.0.0 // indirect\n"
               "require (\n"
               "\tgolang.org/x/text v0.3.0\n"
               "\t// a comment\n"
               "\n"
               "require example.com/inside v1\n"
               ")\n"
               "example.com/outside v2\n"
               "require(\n");
  std::vector<std::string> names(r.names().begin(), r.names().end());
  EXPECT_EQ(names, (std::vector<std::string>{"example.com/inside", "github.com/one/two", "golang.org/x/text"}));
  // The vendor directory follows from where the `go.mod` lies, so `/ws/svc/go.mod` gives
  // `svc/vendor`.
  EXPECT_EQ(std::vector<std::string>(r.vendor_dirs().begin(), r.vendor_dirs().end()),
            std::vector<std::string>{"svc/vendor"});
}

TEST(DependencyRules, RequirementsFile) {
  DependencyRules r;
  // Comments, blank lines and option lines starting with `-` add nothing. Indentation and a
  // carriage return at the line end are tolerated.
  r.add_requirements_file("# comment\n-r base.txt\n-e .\n  flask>=2\r\nDjango[bcrypt]\n\npython\n");
  std::vector<std::string> names(r.names().begin(), r.names().end());
  EXPECT_EQ(names, (std::vector<std::string>{"django", "flask"}));
}

// ---------------------------------------------------------------------------------------------
// Loading fixture workspaces

std::vector<std::string> names_of(const WorkspaceIgnore& w) {
  const auto& n = w.dependency_rules().names();
  return {n.begin(), n.end()};
}

TEST(WorkspaceIgnoreLoad, NoIgnoreFilesOnlyBuiltInRules) {
  Tree ws;
  ws.write("src/main.rs", "");
  auto l = load(ws.root());
  // Without ignore files there is no matcher at all, so callers must check before using it.
  EXPECT_FALSE(l.rules.matcher().has_value());
  EXPECT_TRUE(l.warnings.empty());
  // `.vellix` is ignored only directly below the root, in any case. Common build output such as
  // `target` and `dist` is not ignored without a pattern, whereas `node_modules` is, through the
  // dependency rules.
  struct Case {
    const char* path;
    bool dir;
    bool ignored;
  } cases[] = {
      {".vellix", true, true},
      {".VELLIX/snapshots/x", false, true},
      {"src/.vellix/x", false, false},
      {"target/debug/a", false, false},
      {"dist/x.js", false, false},
      {".git/config", false, false},
      {"coverage/lcov.info", false, false},
      {"node_modules/x", false, true},
      {"src/main.rs", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(l.rules.is_ignored(c.path, c.dir), c.ignored) << c.path;
  // An absolute path below the root gives the same answer as the relative one.
  EXPECT_TRUE(l.rules.is_ignored((ws.root() / ".vellix").string(), true));
}

TEST(WorkspaceIgnoreLoad, IgnoreFilesCombineInOrder) {
  Tree ws;
  // The three root files act as one list in which the last match wins. `important.log` is ignored
  // by `*.log`, brought back by the second file and ignored again by the third.
  ws.write(".gitignore", "build/\n*.log\n");
  ws.write(".vellixignore", "!build/keep.txt\n!important.log\n");
  ws.write(".vellyxignore", "important.log\n");
  ws.write("sub/.gitignore", "*.rs\n");  // only root ignore files count
  ws.write("build/keep.txt", "");
  ws.write("build/other.txt", "");
  auto l = load(ws.root());
  ASSERT_TRUE(l.rules.matcher().has_value());
  EXPECT_TRUE(l.warnings.empty());
  const auto& w = l.rules;
  // Asked for directly, the file is judged by the later `!` pattern, even though its parent
  // directory is ignored.
  EXPECT_FALSE(w.is_ignored(("build/keep.txt"), false));
  EXPECT_TRUE(w.is_ignored(("build/other.txt"), false));
  EXPECT_TRUE(w.is_ignored(("build"), true));
  EXPECT_TRUE(w.is_ignored(("a/important.log"), false));  // the third file wins
  EXPECT_TRUE(w.is_ignored(("x.log"), false));
  EXPECT_FALSE(w.is_ignored(("sub/main.rs"), false));
  // A walk pruning with the entry test never reaches the re-included file.
  std::vector<std::string> walked;
  os::WalkOptions options;
  options.visit = [&](const os::WalkEntry& e) {
    // Skipping a directory prunes everything below it, so `build` is left before its contents are
    // seen.
    if (w.is_ignored_entry(e)) return os::WalkAction::Skip;
    if (e.kind == os::FileKind::File) walked.push_back(e.rel);
    return os::WalkAction::Continue;
  };
  ASSERT_TRUE(os::walk(ws.path(), options).ok());
  // `sub/.gitignore` is listed like any other file; its `*.rs` pattern has no effect.
  EXPECT_EQ(walked, (std::vector<std::string>{".gitignore", ".vellixignore", ".vellyxignore", "sub/.gitignore"}));
  EXPECT_TRUE(w.is_ignored_entry(ws.root() / "build", fs::file_type::directory));
  EXPECT_FALSE(w.is_ignored_entry(ws.root() / "build" / "keep.txt", fs::file_type::regular));
  // The root itself must not be ignored, or a walk from it would end at once.
  EXPECT_FALSE(w.is_ignored_entry(ws.root(), fs::file_type::directory));
  EXPECT_TRUE(w.is_ignored((ws.root() / "build" / "other.txt").string(), false));
}

TEST(WorkspaceIgnoreLoad, EntryTypes) {
  Tree ws;
  ws.write(".gitignore", "cache/\n");
  auto l = load(ws.root());
  // `cache` is never created in this tree, so the answer rests on the file type passed in. The
  // pattern's trailing slash limits it to directories, and a symbolic link does not count as one.
  EXPECT_TRUE(l.rules.is_ignored_entry(ws.root() / "cache", fs::file_type::directory));
  EXPECT_FALSE(l.rules.is_ignored_entry(ws.root() / "cache", fs::file_type::symlink));
  EXPECT_FALSE(l.rules.is_ignored_entry(ws.root() / "cache", fs::file_type::regular));
}

TEST(WorkspaceIgnoreLoad, WarningsForBadIgnoreFiles) {
  Tree ws;
  // The second line has an unclosed bracket. One bad line costs a warning that names it, counted
  // from 1, and the good pattern before it stays in force.
  ws.write(".gitignore", "ok.txt\n[broken\n");
  auto l = load(ws.root());
  ASSERT_EQ(l.warnings.size(), 1u);
  EXPECT_EQ(l.warnings[0], "warning: failed to read " + (ws.root() / ".gitignore").string() +
                               ": line 2: unclosed character class in `[broken`");
  EXPECT_TRUE(l.rules.is_ignored(("ok.txt"), false));
}

TEST(WorkspaceIgnoreLoad, SymlinkedIgnoreFileCounts) {
  Tree ws;
  ws.write("shared-ignore", "*.tmp\n");
  // A link is followed for an ignore file at the root, unlike the manifests in the discovery test
  // below.
  fs::create_symlink(ws.root() / "shared-ignore", ws.root() / ".gitignore");
  ws.mkdir(".vellixignore");  // a directory is not an ignore file
  auto l = load(ws.root());
  EXPECT_TRUE(l.warnings.empty());
  EXPECT_TRUE(l.rules.is_ignored(("a.tmp"), false));
}

TEST(WorkspaceIgnoreLoad, GoModules) {
  Tree ws;
  ws.write("go.mod", "module x\nrequire (\n\tgithub.com/pkg/errors v0.9.1\n)\n");
  auto l = load(ws.root());
  const auto& w = l.rules;
  // The `go.mod` at the root registers `vendor` as a vendor directory, so everything under it is
  // ignored, whatever the module is called.
  EXPECT_TRUE(w.is_ignored(("vendor"), true));  // whether or not it exists
  EXPECT_TRUE(w.is_ignored(("vendor/anything"), false));
  // `lib/vendor` is not a registered directory. Here the module's name decides, so
  // `github.com/other` in the same place is not a dependency.
  EXPECT_TRUE(w.is_dependency_path(("lib/vendor/github.com/pkg/errors/a.go")));
  EXPECT_FALSE(w.is_dependency_path(("lib/vendor/github.com/other/a.go")));
  EXPECT_TRUE(w.is_dependency_path((ws.root() / "vendor" / "x").string()));
}

TEST(WorkspaceIgnoreLoad, PackageJson) {
  Tree ws;
  // The bundled list may be an array or an object. From an array only the strings count, so `3`
  // and `null` are passed over; from an object the keys are taken.
  ws.write("web/package.json", R"({
    "dependencies": {"React": "^18", "@types/node": "*"},
    "devDependencies": {"left_pad": "1"},
    "peerDependencies": {"peer": "1"},
    "optionalDependencies": {"opt": "1"},
    "bundledDependencies": ["bundled", 3, null],
    "bundleDependencies": {"bundle-obj": true}
  })");
  // Neither this text nor the top-level array below yields names, and neither keeps the valid
  // manifest from being used.
  ws.write("broken/package.json", "{ not json");
  ws.write("array/package.json", "[\"top-level-array\"]");
  auto l = load(ws.root());
  EXPECT_EQ(names_of(l.rules), (std::vector<std::string>{"@types/node", "bundle-obj", "bundle_obj", "bundled",
                                                         "left-pad", "left_pad", "opt", "peer", "react"}));
  EXPECT_TRUE(l.rules.is_dependency_path(("vendor/@types/node/index.d.ts")));
  EXPECT_FALSE(l.rules.is_dependency_path(("vendor/@types")));
  EXPECT_TRUE(l.rules.is_dependency_path(("vendor/left-pad/x")));
}

TEST(WorkspaceIgnoreLoad, CargoManifests) {
  Tree ws;
  // Dependency tables count at the top level, in the workspace and under each target, but
  // `[features]` does not. A renamed crate is stored under both its key and its `package` name,
  // since a vendored copy may carry either.
  ws.write("Cargo.toml", R"(
[workspace]
members = ["crates/*"]
[workspace.dependencies]
Anyhow = "1"
[dependencies]
serde_json = "1"
renamed = { package = "real-name", version = "1" }
[dev-dependencies.proptest]
version = "1"
[build-dependencies]
cc = "1"
[target.'cfg(unix)'.dependencies]
libc = "0.2"
[target.x86_64.dev-dependencies]
winapi = { path = "../winapi" }
[features]
not-a-dep = []
)");
  // This manifest is not valid TOML and adds nothing; the one after it repeats a known name, which
  // must appear once in the result.
  ws.write("crates/bad/Cargo.toml", "[dependencies\nbroken = ");
  ws.write("crates/dup/Cargo.toml", "[dependencies]\nserde_json = \"1\"\n");
  auto l = load(ws.root());
  EXPECT_EQ(names_of(l.rules), (std::vector<std::string>{"anyhow", "cc", "libc", "proptest", "real-name", "real_name",
                                                         "renamed", "serde-json", "serde_json", "winapi"}));
  EXPECT_TRUE(l.rules.is_dependency_path(("vendor/serde-json/src/lib.rs")));
  EXPECT_TRUE(l.rules.is_dependency_path(("vendor/real_name-1.0.2")));
}

TEST(WorkspaceIgnoreLoad, Pyproject) {
  Tree ws;
  // Entries of the wrong type, the number 7 and the string in place of an array, are passed over.
  // The `python` in the expected list comes from the capitalised `Python` key, because the
  // lowercase key is taken as the interpreter version.
  ws.write("pyproject.toml", R"(
[project]
dependencies = ["Requests[socks]>=2; python_version>'3'", "python>=3.8", 7]
[project.optional-dependencies]
test = ["pytest"]
bad = "not-an-array"
[tool.poetry.dependencies]
python = "^3.9"
Python = "*"
numpy = "*"
[tool.poetry.dev-dependencies]
black = "*"
[tool.poetry.group.docs.dependencies]
sphinx = "*"
python = "*"
)");
  auto l = load(ws.root());
  EXPECT_EQ(names_of(l.rules), (std::vector<std::string>{"black", "numpy", "pytest", "python", "requests", "sphinx"}));
}

TEST(WorkspaceIgnoreLoad, RequirementsFiles) {
  Tree ws;
  ws.write("requirements.txt", "flask\n");
  ws.write("requirements-dev.txt", "pytest>=7\n");
  // The file name is matched with its case. The test needs a case-sensitive file system, since
  // otherwise this would be the same file as `requirements.txt` above.
  ws.write("Requirements.txt", "wrong-case\n");
  ws.write("requirements_dev.txt", "wrong-name\n");
  ws.write("requirements-x.cfg", "wrong-ending\n");
  auto l = load(ws.root());
  EXPECT_EQ(names_of(l.rules), (std::vector<std::string>{"flask", "pytest"}));
}

TEST(WorkspaceIgnoreLoad, CargoConfigSources) {
  Tree ws;
  // Only a `directory` that resolves below the root is kept, so the variable, the parent path and
  // the absolute path drop out. The bare `[source.notatable]` has no directory to offer.
  ws.write(".cargo/config.toml", R"(
[source.crates-io]
replace-with = "vendored"
[source.vendored]
directory = "Third_Party/Vendor"
[source.var]
directory = "$HOME/vendor"
[source.out]
directory = "../elsewhere"
[source.abs]
directory = "/definitely/not/below/root"
[source.notatable]
)");
  // The older file name without an ending is read as well, and both files contribute.
  ws.write(".cargo/config", "[source.legacy]\ndirectory = \"legacy-vendor\"\n");
  auto l = load(ws.root());
  const auto& dirs = l.rules.dependency_rules().vendor_dirs();
  EXPECT_EQ(std::vector<std::string>(dirs.begin(), dirs.end()),
            (std::vector<std::string>{"legacy-vendor", "third_party/vendor"}));
  EXPECT_TRUE(l.rules.is_ignored(("third_party/VENDOR/x/lib.rs"), false));
  // Shares its first letters with the registered `third_party/vendor` but is a different
  // component, so it does not match.
  EXPECT_FALSE(l.rules.is_ignored(("third_party/vendored"), true));
}

TEST(WorkspaceIgnoreLoad, DiscoveryLimits) {
  Tree ws;
  std::string deep;
  // Builds `d1/d2/.../d7/`, seven directories, which places a file directly inside at level eight,
  // the deepest one still read.
  for (int i = 1; i <= 7; ++i) deep += "d" + std::to_string(i) + "/";
  ws.write(deep + "requirements.txt", "at-depth-eight\n");  // the file is the eighth level
  ws.write(deep + "d8/requirements.txt", "at-depth-nine\n");
  ws.write("node_modules/pkg/requirements.txt", "pruned-node-modules\n");
  // `target` is pruned from the search for manifests even though the ignore rules alone do not
  // ignore it.
  ws.write("a/target/requirements.txt", "pruned-target\n");
  // The directory's own name looks secret, so the search does not enter it.
  ws.write("my-tokens/requirements.txt", "secret-dir\n");
  ws.write("ignored/requirements.txt", "ignored-dir\n");
  ws.write("kept/requirements.txt", "kept\n");
  ws.write(".gitignore", "ignored/\n");
  // Symbolic links are neither followed nor read, and a FIFO is not read (nor waited on).
  Tree outside;
  outside.write("requirements.txt", "via-dir-link\n");
  outside.write("file.txt", "via-file-link\n");
  fs::create_directory_symlink(outside.root(), ws.root() / "link");
  // The link's name fits the `requirements-*.txt` form, so being a link is the only thing that
  // keeps it out.
  fs::create_symlink(outside.root() / "file.txt", ws.root() / "requirements-link.txt");
  // Opening a FIFO for reading blocks until a writer appears, so a search that opened it would
  // hang the test here.
  ASSERT_EQ(::mkfifo((ws.root() / "requirements-fifo.txt").c_str(), 0600), 0);
  auto l = load(ws.root());
  EXPECT_EQ(names_of(l.rules), (std::vector<std::string>{"at-depth-eight", "at_depth_eight", "kept"}));
}

TEST(WorkspaceIgnoreLoad, DiscoveryPrunePredicate) {
  // The predicate gets the path and type as arguments, so these paths need not exist and the
  // matcher can be built by hand from one line.
  fs::path root = "/ws";
  auto m = gitignore::Builder("/ws");
  ASSERT_TRUE(m.add_line("skip/").ok());
  auto matcher = m.build();
  ASSERT_TRUE(matcher.ok());
  // The root itself is never excluded. Names such as `.Git` and `Vendor` match in any case, and
  // secret names exclude files and directories alike. `/ws/skip/x` is excluded through its parent,
  // although `skip/` matches directories only, while a symbolic link named `skip` is not.
  struct Case {
    const char* path;
    fs::file_type type;
    bool excluded;
  } cases[] = {
      {"/ws", fs::file_type::directory, false},
      {"/ws/src", fs::file_type::directory, false},
      {"/ws/a/.Git", fs::file_type::directory, true},
      {"/ws/Vendor", fs::file_type::directory, true},
      {"/ws/credentials", fs::file_type::directory, true},
      {"/ws/.env", fs::file_type::regular, true},
      {"/ws/skip", fs::file_type::directory, true},
      {"/ws/skip", fs::file_type::symlink, false},
      {"/ws/skip/x", fs::file_type::regular, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_excluded_from_manifest_discovery(root, &*matcher, c.path, c.type), c.excluded) << c.path;
}

TEST(WorkspaceIgnoreLoad, UnreadableManifestsContributeNothing) {
  Tree ws;
  ws.write("a/requirements.txt", "good\n");
  // The byte FF cannot occur in UTF-8, and one such byte discards the whole file.
  ws.write("b/requirements.txt", std::string("bad\xff\n"));
  ws.write("c/go.mod", std::string("require x\xfe v1\n"));
  auto l = load(ws.root());
  EXPECT_EQ(names_of(l.rules), std::vector<std::string>{"good"});
  // A readable `go.mod` in `c` would have registered `c/vendor`, so an empty set shows that the
  // file was dropped as a whole and not just its bad line.
  EXPECT_TRUE(l.rules.dependency_rules().vendor_dirs().empty());
}

}  // namespace
}  // namespace vellix::workspace_ignore
