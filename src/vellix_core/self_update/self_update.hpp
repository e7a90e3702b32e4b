// self_update: `vellix update`, the replacement of both installed programs by a published release.
//
// `perform_update` fixes the release target, the installation directory, the tag and the plan,
// and answers a dry run by itself. A real run continues in `install_release`: it finds the tag
// (when none was given), creates a private staging directory inside the installation directory,
// fetches the release's SHA256SUMS, and for each program downloads its archive, verifies its
// digest, takes the program out and stages it; then both staged programs are swapped in
// atomically (replace.hpp). Any failure after the staging directory exists removes it, and the
// installed programs stay as they were.
//
// Settings, read from the environment when the step that needs them runs (a value that is not
// valid UTF-8 counts as unset):
//   VELLIX_UPDATE_LATEST_URL     the release-info URL (JSON with `tag_name`)
//   VELLIX_UPDATE_DOWNLOAD_BASE  the base URL under which each tag's files lie
//   VELLIX_UPDATE_CA_FILE        a PEM bundle of extra certificate authorities to trust
// Nothing here prints: progress lines and warnings go to the caller's sinks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/warnings.hpp"
#include "vellix_core/self_update/update_error.hpp"

namespace vellix::self_update {

// The release repository on the release-hosting service; the two settings override where it is.
inline constexpr std::string_view kReleaseOwner = "vellix";
inline constexpr std::string_view kReleaseRepository = "vellix";

inline constexpr std::uint64_t kMaxTextBytes = 10485760;      // release info and SHA256SUMS
inline constexpr std::uint64_t kMaxAssetBytes = 536870912;    // one downloaded archive
inline constexpr std::uint64_t kMaxProgramBytes = 536870912;  // one program taken out of it

struct UpdateOptions {
  std::optional<std::string> version{};  // the release tag as typed; none means the latest
  std::optional<std::string> bin_dir{};  // none means the running program's directory
  bool dry_run = false;
};

struct PlannedBinary {
  std::string name;         // "vellix" or "vellix-mcp"
  std::string asset;        // "{name}-{target}.zip" or "{name}-{target}.tar.gz"
  std::string destination;  // the installation directory joined with the program's file name
  friend bool operator==(const PlannedBinary&, const PlannedBinary&) = default;
};

enum class UpdateStatus { Updated = 0, ReplacementPending = 1, DryRun = 2 };
// "  status : updated", "  status : downloaded; replacement will finish after this process
// exits", "  status : dry run".
std::string_view status_line(UpdateStatus status);

struct UpdateReport {
  std::string version;  // the tag used, or "latest" in a dry run without a version
  std::string target;
  std::string install_dir;
  std::vector<PlannedBinary> binaries;
  UpdateStatus status = UpdateStatus::DryRun;
};

// The release target of this build: its target triple, and for a build that has no published
// release the platform it names ("{os}-{arch}").
struct ReleaseTarget {
  std::string triple;
  std::optional<std::string> unpublished_platform{};
};
ReleaseTarget release_target();

// Trims Unicode White_Space; a leading lower-case "v" is kept, anything else gets one in front.
std::string normalize_release_tag(std::string_view tag);

// One entry per program, "vellix" first; a target containing "windows" gets ZIP assets and
// ".exe" file names, every other target tar.gz assets and bare names.
std::vector<PlannedBinary> plan_binaries(std::string_view target, std::string_view install_dir);

// Where progress lines and warnings of a real run go (each a line without its line feed).
struct UpdateSinks {
  std::function<void(std::string_view line)> progress{};
  warnings::WarningSink warn{};
};

Result<UpdateReport, UpdateError> perform_update(UpdateOptions options, const UpdateSinks& sinks = {});

Result<UpdateReport, UpdateError> install_release(std::optional<std::string> tag, std::string target,
                                                  std::string install_dir, std::vector<PlannedBinary> plan,
                                                  const UpdateSinks& sinks = {});

// The normalised `tag_name` of the release-info document.
Result<std::string, UpdateError> fetch_latest_tag();
// The body of a GET as text (at most kMaxTextBytes, invalid UTF-8 replaced), or Download.
Result<std::string, UpdateError> fetch_text(const std::string& url);

// The settings, with their built-in defaults.
std::string release_info_url();
std::string download_base();

// The digest SHA256SUMS gives for `asset`, lower-cased: the first field of the first line whose
// second field is the asset name byte for byte.
std::optional<std::string> expected_digest(std::string_view sums, std::string_view asset);

// The tag as it goes into a URL path: every byte other than letters, digits and "-._~+" is
// percent-encoded, so a tag cannot add path segments or a query.
std::string tag_path_segment(std::string_view tag);

}  // namespace vellix::self_update
