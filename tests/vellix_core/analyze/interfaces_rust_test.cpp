// The Rust interface scan over a small fixture workspace written to a temporary directory.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "base/os/fs.hpp"
#include "vellix_core/analyze/analyze.hpp"
#include "vellix_core/analyze/interfaces.hpp"

namespace vellix::analyze::interfaces {
namespace {

namespace fs = std::filesystem;
using graph::model::EntityKind;

constexpr const char* kCli = R"rs(use clap::{Parser, Subcommand};

#[derive(Debug, Parser)]
pub struct Cli {
    #[arg(long = "dry-run")]
    pub dry: bool,
    #[arg(long)]
    pub dry_run: bool,
    #[arg(long = "a", long = "b")]
    pub twice: bool,
    #[arg(short)]
    pub short_only: bool,
    #[arg(value_name = "PATH")]
    pub input_path: String,
    pub no_arg: bool,
    #[arg(long, env = "VELLIX_CACHE_DIR")]
    pub cache_dir: Option<String>,
    #[arg(long, env)]
    pub bare_env: bool,
    #[arg(long = "xx", env = NOT_A_STRING, long = "yy")]
    pub env_not_string: bool,
    #[arg(long = "partial", !!)]
    pub broken_list: bool,
    #[arg(long = "first")]
    #[arg(long = "second", env = "SECOND_ATTR_VAR")]
    #[arg(env = "THIRD_ATTR_VAR")]
    pub two_attrs: bool,
    #[arg(long)]
    pub verbose: bool,
}

#[derive(Parser)]
pub struct Other {
    #[arg(long)]
    pub verbose: bool,
}

#[derive(Subcommand)]
pub enum Command {
    Run,
    FeatureIndex { name: String },
    #[command(name = "other")]
    XMLParser,
}

#[derive(clap::Subcommand)]
pub enum More {
    Run,
}

#[cfg_attr(feature = "cli", derive(Parser))]
pub struct Hidden {
    #[arg(long)]
    pub hidden: bool,
}

#[derive(Args)]
pub struct OnlyArgs {
    #[arg(long)]
    pub only_args: bool,
}

#[derive(Parser, 1)]
pub struct Malformed {
    #[arg(long)]
    pub malformed: bool,
}

#[derive(1, Parser)]
pub struct AfterFault {
    #[arg(long)]
    pub after_fault: bool,
}

mod inner {
    #[derive(Parser)]
    pub struct Inner {
        #[arg(long)]
        pub inner: bool,
    }
}

fn reads() {
    let _ = std::env::var("HOME");
    let _ = env!("CARGO_PKG_VERSION");
    let _ = dotenv!("DOTENV_KEY");
    let _ = std::env::var("home");
    let _ = std::env::var("X");
    let _ = env::var("NO_PREFIX");
    let _ = std::env::var(name);
    let _ = std::env::var_os(
        "VELLIX_CACHE_DIR");
}
)rs";

// Source written to config.rs. Settings mixes plain pub, pub(crate) and private fields, since just
// the plain pub ones become keys, and the type of pair has a tuple inside its brackets to pin how
// a nested type is spelled in the signature.
constexpr const char* kConfig = R"rs(pub struct Settings {
    pub cache: Option<String>,
    pub(crate) hidden: u32,
    private: u32,
    pub pair: Vec<(String, u32)>,
}

mod nested {
    pub struct Nested {
        pub x: u32,
    }
}
)rs";

// Each test gets a fresh workspace, scanned once in SetUp; the test bodies then look up entities
// by id and relations by their two ends.
class InterfacesRustScan : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body but TearDown still runs, so root_ is set as soon as
  // the directory exists.
  void SetUp() override {
    auto dir = os::make_temp_dir("vellix-interfaces");
    ASSERT_TRUE(dir);
    root_ = *dir;
    write("Cargo.toml", "[workspace]\nmembers = [\"crates/app\"]\n");
    write("crates/app/Cargo.toml", "[package]\nname = \"vellix-core\"\nversion = \"0.1.0\"\n");
    write("crates/app/src/cli.rs", kCli);
    write("crates/app/src/config.rs", kConfig);
    write("crates/app/src/lib.rs", "pub mod cli;\npub mod config;\npub fn g() { let _ = std::env::var(\"HOME\"); }\n");
    write("crates/app/src/args.rs",
          "#[derive(clap::Parser)]\npub struct Args {\n    #[arg(long)]\n    pub quiet: bool,\n}\n");
    // The unclosed parenthesis makes this file unparsable; its BROKEN_VAR must not appear, and the
    // other files must still give their entities.
    write("crates/app/src/bad.rs", "fn broken( { std::env::var(\"BROKEN_VAR\") }\n");
    write("crates/app/target/debug/gen.rs", "fn t() { std::env::var(\"IN_TARGET\"); }\n");
    write("scripts/src/lib.rs", "fn t() { std::env::var(\"NOT_MEMBER\"); }\n");
    // A FIFO named like a source file must be passed over, not opened.
    ASSERT_EQ(::mkfifo((root_ + "/crates/app/src/fifo.rs").c_str(), 0600), 0);
    // A plain open of a FIFO for reading blocks until a writer comes, so this call returning at
    // all is part of what is tested.
    analyze_rust_interfaces(root_, out_);
    // The map points into out_.entities, so it is filled after the scan has finished; adding
    // entities later could move the vector's storage and leave the pointers dangling.
    for (const Entity& e : out_.entities) by_id_[e.id] = &e;
  }
  // root_ is still empty if no temporary directory could be made, and then there is nothing to
  // remove.
  void TearDown() override {
    if (!root_.empty()) (void)os::remove_tree(root_);
  }
  // Creates the parent directories first, so callers can write files in any order. Binary mode
  // keeps the newlines as given.
  void write(const std::string& rel, const std::string& content) {
    fs::path p = fs::path(root_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  bool has(const std::string& id) const { return by_id_.count(id) > 0; }
  // Looks at Configures relations alone; a relation of another kind between the same two ids does
  // not count.
  bool related(const std::string& from, const std::string& to) const {
    return std::any_of(out_.relations.begin(), out_.relations.end(), [&](const Relation& r) {
      return r.from == from && r.to == to && r.kind == RelationKind::Configures;
    });
  }

  std::string root_;
  InterfaceOutput out_;
  std::map<std::string, const Entity*> by_id_;
};

// Flag ids are cli::, the module path, then the flag with its two dashes. Within one attribute the
// last long wins (a, then b, gives --b), while across several attributes the first one with a long
// decides (--first, not --second). Without a long, the field name in kebab case is used, provided
// the field has an arg attribute.
TEST_F(InterfacesRustScan, FlagsAndTheirNames) {
  const std::string m = "cli::vellix_core::cli::";
  struct Case {
    std::string id;
    bool present;
    const char* why;
  };
  const std::vector<Case> cases = {
      {m + "--dry-run", true, "long = string"},
      {m + "--b", true, "last long of a list wins"},
      {m + "--a", false, "overridden long"},
      {m + "--short-only", true, "short-only flag named after the field"},
      {m + "--input-path", true, "positional argument named after the field"},
      {m + "--no-arg", false, "field without arg attribute"},
      {m + "--cache-dir", true, "bare long"},
      {m + "--yy", true, "a non-string env does not stop the long reader"},
      {m + "--partial", true, "a list fault keeps the long read before it"},
      {m + "--first", true, "first attribute with a long decides"},
      {m + "--second", false, "later attribute's long ignored"},
      {m + "--verbose", true, "two Parser structs share one flag id"},
      {m + "--hidden", false, "derive through cfg_attr is not seen"},
      {m + "--only-args", false, "Args alone is no Parser"},
      {m + "--malformed", true, "derive items before a fault count"},
      {m + "--after-fault", false, "derive items after a fault do not"},
      {"cli::vellix_core::cli::inner::--inner", false, "inline module not visited"},
      {m + "--inner", false, "inline module not visited"},
  };
  for (const Case& c : cases) EXPECT_EQ(has(c.id), c.present) << c.id << ": " << c.why;

  const Entity& dry = *by_id_.at(m + "--dry-run");
  EXPECT_EQ(dry.kind, EntityKind::CliCommand);
  EXPECT_EQ(dry.description, "CLI flag `--dry-run`");
  EXPECT_EQ(dry.file_path, "crates/app/src/cli.rs");
  EXPECT_EQ(dry.line, 6u);
  EXPECT_EQ(dry.end_line, 6u);
  EXPECT_FALSE(dry.signature);
  EXPECT_TRUE(related(m + "--dry-run", "vellix_core::cli::Cli"));
  // Cli and Other both have a verbose field. The flag entity exists once, but each struct keeps
  // its own relation.
  EXPECT_TRUE(related(m + "--verbose", "vellix_core::cli::Cli"));
  EXPECT_TRUE(related(m + "--verbose", "vellix_core::cli::Other"));
}

// Variant names become kebab case, one dash per inner capital. Run occurs in two enums of the
// module, which gives one entity with a relation to each enum.
TEST_F(InterfacesRustScan, Subcommands) {
  const std::string m = "cli::vellix_core::cli::";
  ASSERT_TRUE(has(m + "run"));
  EXPECT_EQ(by_id_.at(m + "run")->description, "CLI subcommand `run`");
  EXPECT_EQ(by_id_.at(m + "run")->line, 40u);  // the first enum's variant wins
  EXPECT_TRUE(related(m + "run", "vellix_core::cli::Command"));
  EXPECT_TRUE(related(m + "run", "vellix_core::cli::More"));
  EXPECT_TRUE(has(m + "feature-index"));
  EXPECT_TRUE(has(m + "x-m-l-parser")) << "command attributes are not read";
  EXPECT_FALSE(has(m + "other"));
}

TEST_F(InterfacesRustScan, AFileWithAParserAndNoEnvironmentReadIsStillScanned) {
  ASSERT_TRUE(has("cli::vellix_core::args::--quiet"));
  EXPECT_EQ(by_id_.at("cli::vellix_core::args::--quiet")->line, 4u);
  EXPECT_TRUE(related("cli::vellix_core::args::--quiet", "vellix_core::args::Args"));
}

TEST_F(InterfacesRustScan, EnvironmentVariables) {
  // These come from std::env::var, the env! and dotenv! macros, and env values in arg attributes.
  for (const char* name : {"VELLIX_CACHE_DIR", "HOME", "CARGO_PKG_VERSION", "DOTENV_KEY", "SECOND_ATTR_VAR"})
    EXPECT_TRUE(has(std::string("env::") + name)) << name;
  // Left out for differing reasons: home is lower case, X is a single letter, NO_PREFIX is read
  // through env::var without std::, and THIRD_ATTR_VAR stands in an attribute after the one that
  // already gave an env string.
  for (const char* name :
       {"home", "X", "NO_PREFIX", "BROKEN_VAR", "IN_TARGET", "NOT_MEMBER", "THIRD_ATTR_VAR", "NOT_A_STRING"})
    EXPECT_FALSE(has(std::string("env::") + name)) << name;

  const Entity& cache = *by_id_.at("env::VELLIX_CACHE_DIR");
  EXPECT_EQ(cache.kind, EntityKind::EnvVar);
  EXPECT_EQ(cache.description, "Environment variable `VELLIX_CACHE_DIR`");
  EXPECT_EQ(cache.line, 17u) << "the attribute's field, found before the call";
  EXPECT_TRUE(related("env::VELLIX_CACHE_DIR", "cli::vellix_core::cli::--cache-dir"));
  EXPECT_TRUE(related("env::VELLIX_CACHE_DIR", "vellix_core::cli"));
  // The env string sits in the second attribute while the flag name comes from the first; the two
  // are read separately and still joined for the same field.
  EXPECT_TRUE(related("env::SECOND_ATTR_VAR", "cli::vellix_core::cli::--first"));

  // Read in two files: one entity, one relation per module.
  EXPECT_EQ(by_id_.at("env::HOME")->line, 84u);
  EXPECT_TRUE(related("env::HOME", "vellix_core::cli"));
  // The module of lib.rs is the crate root, so its path is the bare crate name.
  EXPECT_TRUE(related("env::HOME", "vellix_core"));
}

TEST_F(InterfacesRustScan, ConfigurationKeys) {
  const std::string s = "config::vellix_core::config::Settings::";
  ASSERT_TRUE(has(s + "cache"));
  const Entity& cache = *by_id_.at(s + "cache");
  EXPECT_EQ(cache.kind, EntityKind::ConfigKey);
  EXPECT_EQ(cache.description, "Config key `cache` on `Settings`");
  // The type is spelled token by token with spaces, not as in the source, so Option<String>
  // becomes Option < String >.
  EXPECT_EQ(cache.signature, "Option < String >");
  EXPECT_EQ(cache.line, 2u);
  EXPECT_EQ(by_id_.at(s + "pair")->signature, "Vec < (String , u32) >");
  EXPECT_TRUE(related(s + "cache", "vellix_core::config::Settings"));
  EXPECT_FALSE(has(s + "hidden"));
  EXPECT_FALSE(has(s + "private"));
  // Both spellings of the id are checked, with and without the inline module, so a key cannot slip
  // in under the wrong path.
  EXPECT_FALSE(has("config::vellix_core::config::nested::Nested::x"));
  EXPECT_FALSE(has("config::vellix_core::config::Nested::x"));
  // Structs outside configuration files give no keys.
  EXPECT_FALSE(has("config::vellix_core::cli::Cli::dry"));
}

// Relations start at flags, variables and keys found by the interface scan but end at structs,
// enums and modules that the workspace analysis supplies, so ids of both are pooled before each
// end is looked up.
TEST_F(InterfacesRustScan, EveryConfiguresTargetIsAnEntityOfTheAnalysis) {
  WorkspaceAnalysis rust = analyze_workspace(root_);
  std::set<std::string> ids;
  for (const Entity& e : rust.entities) ids.insert(e.id);
  for (const Entity& e : out_.entities) ids.insert(e.id);
  size_t configures = 0;
  for (const Relation& r : out_.relations) {
    if (r.kind != RelationKind::Configures) continue;
    ++configures;
    EXPECT_TRUE(ids.count(r.from)) << r.from;
    EXPECT_TRUE(ids.count(r.to)) << r.from << " -> " << r.to;
  }
  // Without this the loop would pass on an output that has no Configures relation.
  EXPECT_GT(configures, 0u);
}

}  // namespace
}  // namespace vellix::analyze::interfaces
