/*
 * Replaces the installed programs with those of a release, or only reports what such a run would
 * do. perform_update settles target, directory, tag and plan, answers a dry run from these alone,
 * and hands a real run to install_release. There stage_programs turns each plan entry into a
 * checked file in the staging directory, and replace_programs is called only after the whole plan
 * is staged. No state is kept between calls: settings are read anew at each use, and failures
 * travel back as UpdateError values.
 */
#include "vellix_core/self_update/self_update.hpp"

#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/json/read.hpp"
#include "base/os/env.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/os/process.hpp"
#include "base/text.hpp"
#include "vellix_core/self_update/http.hpp"
#include "vellix_core/self_update/replace.hpp"
#include "vellix_core/self_update/unpack.hpp"

namespace vellix::self_update {

namespace {

// The order here is the plan's order, and so the order of download, staging and the pairs handed
// to replace_programs. Each name goes into both the asset name and the program file name.
constexpr std::string_view kPrograms[] = {"vellix", "vellix-mcp"};
constexpr int kStagingAttempts = 100;

#if defined(__x86_64__) || defined(_M_X64)
// Chosen when the program is built, so it names the architecture this binary was compiled for and
// not the machine it happens to run on.
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#elif defined(__i386__)
constexpr std::string_view kArch = "x86";
#elif defined(__arm__)
constexpr std::string_view kArch = "arm";
#elif defined(__riscv)
constexpr std::string_view kArch = "riscv64";
#else
constexpr std::string_view kArch = "unknown";
#endif

#if defined(__linux__)
constexpr std::string_view kOs = "linux";
#elif defined(__APPLE__)
constexpr std::string_view kOs = "macos";
#elif defined(__FreeBSD__)
constexpr std::string_view kOs = "freebsd";
#else
constexpr std::string_view kOs = "unknown";
#endif

bool is_windows_target(std::string_view target) { return target.find("windows") != std::string_view::npos; }

// plan_binaries uses this for the destination and stage_programs for the archive entry and the
// staged file, so the three names agree.
std::string program_file_name(std::string_view name, std::string_view target) {
  return is_windows_target(target) ? std::string(name) + ".exe" : std::string(name);
}

// A setting's value, or the default when it is unset or not valid UTF-8.
std::string setting(const char* name, std::string fallback) {
  std::optional<std::string> value = os::get_env(name);
  if (!value || !text::is_valid_utf8(*value)) return fallback;
  return *value;
}

std::string ca_file() { return setting("VELLIX_UPDATE_CA_FILE", ""); }

// Calling an empty std::function throws std::bad_function_call, so the test is what lets callers
// leave the default sinks.
void emit_progress(const UpdateSinks& sinks, std::string_view line) {
  if (sinks.progress) sinks.progress(line);
}

// Tries the suffixes 0 to 99 and moves on only when a name is taken; with process id 4321 and `-0`
// present, the result is `.vellix-update-4321-1`. Any other failure ends the search at once. Lying
// inside the installation directory normally puts the staged files on the same filesystem as their
// destinations, which an atomic rename needs.
Result<std::string, UpdateError> create_staging_dir(const std::string& install_dir) {
  const std::uint32_t pid = os::current_process_id();
  for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
    const std::string path = os::join_path(install_dir, fmt::format(".vellix-update-{}-{}", pid, attempt));
    // Mode 0700 lets only the owner enter, so other ordinary users cannot reach the staged files
    // before the swap.
    auto made = os::create_dir(path, 0700);
    if (made) return path;
    if (made.error().already_exists()) continue;
    return Err(UpdateError::io("create staging directory", path, made.error().message));
  }
  return Err(UpdateError::io("create staging directory", os::join_path(install_dir, ".vellix-update-*"),
                             "could not allocate unique staging directory"));
}

// Downloads, verifies and stages every program; the pairs to swap in, in plan order.
Result<std::vector<ReplacementPair>, UpdateError> stage_programs(const std::string& tag, const std::string& target,
                                                                 const std::string& staging_dir,
                                                                 const std::vector<PlannedBinary>& plan,
                                                                 const UpdateSinks& sinks) {
  const std::string base = download_base();
  const std::string release_url = base + "/" + tag_path_segment(tag) + "/";
  emit_progress(sinks, "  fetching  SHA256SUMS");
  auto sums = fetch_text(release_url + "SHA256SUMS");
  if (!sums) return Err(std::move(sums).error());
  const unpack::ArchiveFormat format =
      is_windows_target(target) ? unpack::ArchiveFormat::Zip : unpack::ArchiveFormat::TarGz;
  std::vector<ReplacementPair> pairs;
  // The first failure returns at once and leaves earlier staged files behind; install_release
  // removes the whole directory.
  for (const PlannedBinary& binary : plan) {
    emit_progress(sinks, "  fetching  " + binary.asset);
    const std::string url = release_url + binary.asset;
    auto bytes = http::get(url, {.max_body_bytes = kMaxAssetBytes, .ca_file = ca_file()});
    if (!bytes) return Err(UpdateError::download(http::display_url(url), std::move(bytes).error()));
    std::optional<std::string> expected = expected_digest(*sums, binary.asset);
    if (!expected) return Err(UpdateError::checksum_missing(binary.asset));
    // The digest covers the archive as downloaded and is compared before extract_program parses
    // it. An asset without a listed digest has already ended the run above.
    std::string actual = hash::sha256_hex(*bytes);
    if (*expected != actual) {
      return Err(UpdateError::checksum_mismatch(binary.asset, std::move(*expected), std::move(actual)));
    }
    emit_progress(sinks, "  verified  SHA256 OK");
    const std::string file_name = program_file_name(binary.name, target);
    auto program = unpack::extract_program(*bytes, format, file_name, kMaxProgramBytes);
    if (!program) return Err(UpdateError::archive(binary.asset, std::move(program).error()));
    bytes = std::string();  // the archive is not needed any more
    const std::string staged = os::join_path(staging_dir, file_name);
    // The path is built from our own file name and not from the archive entry's. Mode 0755 gives
    // the program its execute permission.
    if (auto written = os::create_exclusive_with_mode(staged, *program, 0755); !written) {
      return Err(UpdateError::io("write", staged, written.error().message));
    }
    pairs.push_back({staged, binary.destination});
  }
  return pairs;
}

}  // namespace

std::string_view status_line(UpdateStatus status) {
  switch (status) {
    case UpdateStatus::Updated: return "  status : updated";
    case UpdateStatus::ReplacementPending:
      return "  status : downloaded; replacement will finish after this process exits";
    case UpdateStatus::DryRun: return "  status : dry run";
  }
  return {};
}

// An x86_64 Linux build gives `x86_64-unknown-linux-gnu`. Lack of a published release is recorded
// in the result and left for perform_update to act on.
ReleaseTarget release_target() {
  ReleaseTarget target;
  target.triple = fmt::format("{}-unknown-{}-gnu", kArch, kOs);
  const bool published = kOs == "linux" && (kArch == "x86_64" || kArch == "aarch64");
  if (!published) target.unpublished_platform = fmt::format("{}-{}", kOs, kArch);
  return target;
}

// Both `1.4` and ` v1.4 ` become `v1.4`; applying it again changes nothing, so typed and fetched
// tags can share it.
std::string normalize_release_tag(std::string_view tag) {
  const std::string_view trimmed = text::trim(tag);
  if (!trimmed.empty() && trimmed.front() == 'v') return std::string(trimmed);
  return "v" + std::string(trimmed);
}

// Works on text alone and touches no file. For `x86_64-unknown-linux-gnu` the first asset is
// `vellix-x86_64-unknown-linux-gnu.tar.gz`, the name SHA256SUMS must list.
std::vector<PlannedBinary> plan_binaries(std::string_view target, std::string_view install_dir) {
  const std::string extension = is_windows_target(target) ? "zip" : "tar.gz";
  std::vector<PlannedBinary> plan;
  for (std::string_view name : kPrograms) {
    plan.push_back({std::string(name), fmt::format("{}-{}.{}", name, target, extension),
                    os::join_path(install_dir, program_file_name(name, target))});
  }
  return plan;
}

std::string release_info_url() {
  return setting("VELLIX_UPDATE_LATEST_URL",
                 fmt::format("https://api.github.com/repos/{}/{}/releases/latest", kReleaseOwner, kReleaseRepository));
}

// An override replaces everything before the tag; stage_programs still appends a slash, the
// encoded tag and the file name.
std::string download_base() {
  return setting("VELLIX_UPDATE_DOWNLOAD_BASE",
                 fmt::format("https://github.com/{}/{}/releases/download", kReleaseOwner, kReleaseRepository));
}

std::string tag_path_segment(std::string_view tag) {
  std::string out;
  // The bytes must be unsigned: `{:02X}` on a negative number would print a minus sign. In UTF-8
  // `é` is C3 A9 and becomes `%C3%A9`, and `%` itself becomes `%25`.
  for (unsigned char c : tag) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '+';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// For the line `AB12  vellix.zip` and the asset `vellix.zip` the result is `ab12`. The digest's
// length and digits are not checked here; a malformed one fails the comparison in stage_programs.
std::optional<std::string> expected_digest(std::string_view sums, std::string_view asset) {
  size_t start = 0;
  while (start < sums.size()) {
    size_t end = sums.find('\n', start);
    // A last line without a line feed runs to the end of the text; start then becomes size + 1 and
    // ends the loop.
    if (end == std::string_view::npos) end = sums.size();
    std::string_view line = sums.substr(start, end - start);
    // With CRLF line ends the carriage return would otherwise stick to the asset name and stop it
    // matching.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    // The first two whitespace-separated fields.
    std::string_view fields[2];
    size_t found = 0, pos = 0;
    while (found < 2) {
      while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
      if (pos == line.size()) break;
      const size_t field_end = line.find_first_of(" \t", pos);
      const size_t stop = field_end == std::string_view::npos ? line.size() : field_end;
      fields[found++] = line.substr(pos, stop - pos);
      pos = stop;
    }
    if (found < 2 || fields[1] != asset) continue;
    std::string digest(fields[0]);
    for (char& c : digest) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return digest;
  }
  return std::nullopt;
}

Result<std::string, UpdateError> fetch_text(const std::string& url) {
  auto body = http::get(url, {.max_body_bytes = kMaxTextBytes, .ca_file = ca_file()});
  if (!body) return Err(UpdateError::download(http::display_url(url), std::move(body).error()));
  return text::from_utf8_lossy(*body);
}

Result<std::string, UpdateError> fetch_latest_tag() {
  const std::string url = release_info_url();
  auto body = fetch_text(url);
  if (!body) return Err(std::move(body).error());
  auto value = json::parse(*body);
  if (!value) return Err(UpdateError::invalid_json(http::display_url(url), value.error().to_string()));
  // find is called only on an object. A document of another kind, one without tag_name and one
  // whose tag_name is not a string all end in the same MissingTag error.
  const json::Value* tag = value->is_object() ? value->find("tag_name") : nullptr;
  if (tag == nullptr || !tag->is_string()) return Err(UpdateError::missing_tag(http::display_url(url)));
  return normalize_release_tag(tag->as_string());
}

Result<UpdateReport, UpdateError> install_release(std::optional<std::string> tag, std::string target,
                                                  std::string install_dir, std::vector<PlannedBinary> plan,
                                                  const UpdateSinks& sinks) {
  // The tag is resolved before anything is created, so a failed lookup leaves the disk unchanged.
  if (!tag) {
    auto latest = fetch_latest_tag();
    if (!latest) return Err(std::move(latest).error());
    tag = std::move(*latest);
  }
  if (auto made = os::create_dirs(install_dir); !made) {
    return Err(UpdateError::io("create directory", install_dir, made.error().message));
  }
  auto staging = create_staging_dir(install_dir);
  if (!staging) return Err(std::move(staging).error());
  const std::string staging_dir = std::move(*staging);

  auto pairs = stage_programs(*tag, target, staging_dir, plan, sinks);
  if (!pairs) {
    (void)os::remove_tree(staging_dir);
    return Err(std::move(pairs).error());
  }
  auto replaced = replace_programs(staging_dir, install_dir, *pairs);
  if (!replaced) {
    // replace_programs can ask for the staging directory to stay after a failure, so it must not
    // be removed unconditionally.
    if (!replaced.error().keep_staging) (void)os::remove_tree(staging_dir);
    return Err(std::move(replaced).error().error);
  }
  // The new programs are in place by now, so a failed cleanup is only a warning and the update
  // still counts as done.
  if (auto removed = os::remove_tree(staging_dir); !removed) {
    warnings::emit(sinks.warn, fmt::format("warning: could not remove staging directory {}: {}", staging_dir,
                                           removed.error().message));
  }
  return UpdateReport{std::move(*tag), std::move(target), std::move(install_dir), std::move(plan),
                      UpdateStatus::Updated};
}

Result<UpdateReport, UpdateError> perform_update(UpdateOptions options, const UpdateSinks& sinks) {
  ReleaseTarget target = release_target();
  std::string install_dir;
  if (options.bin_dir) {
    install_dir = std::move(*options.bin_dir);
  } else {
    auto exe = os::current_exe();
    if (!exe) return Err(UpdateError::current_exe(exe.error().message));
    install_dir = std::string(os::parent_path(*exe));
    if (install_dir.empty()) return Err(UpdateError::no_parent_dir(*exe));
  }
  std::optional<std::string> tag;
  if (options.version) tag = normalize_release_tag(*options.version);
  std::vector<PlannedBinary> plan = plan_binaries(target.triple, install_dir);
  // Answered before the platform check and before any request or file change, so the plan can be
  // shown even on a platform without a release.
  if (options.dry_run) {
    return UpdateReport{tag.value_or("latest"), std::move(target.triple), std::move(install_dir), std::move(plan),
                        UpdateStatus::DryRun};
  }
  if (target.unpublished_platform) return Err(UpdateError::no_prebuilt_release(*target.unpublished_platform));
  return install_release(std::move(tag), std::move(target.triple), std::move(install_dir), std::move(plan), sinks);
}

}  // namespace vellix::self_update
