// self_update (error header): `UpdateError`, the one error type of the self-update.
//
// Kept apart from self_update.hpp so that the replacement step can return it without depending
// on the update flow. Every variant keeps its fields as display text (paths as given, URLs
// without any `user:password@` part, the system's text for an operating-system error), and
// `message()` renders the fixed message of the variant.
#pragma once

#include <string>

namespace vellix::self_update {

struct UpdateError {
  enum class Variant {
    NoPrebuiltRelease,  // "no prebuilt vellix release is available for {platform}"
    CurrentExe,         // "cannot locate current executable: {error}"
    NoParentDir,        // "current executable has no parent directory: {path}"
    Io,                 // "{action} {path}: {error}"
    Download,           // "download failed: {url}: {message}"
    InvalidJson,        // "invalid JSON from {url}: {error}"
    MissingTag,         // "could not resolve latest release tag from {url}"
    ChecksumMissing,    // "{asset} is not listed in SHA256SUMS"
    ChecksumMismatch,   // "SHA256 mismatch for {asset}\n  expected: {expected}\n  actual:   {actual}"
    Archive,            // "{asset}: {message}"
    LaunchHelper,       // "failed to launch update helper: {error}"
  };
  Variant variant = Variant::Io;
  // The fields in the order the message names them; unused ones stay empty.
  std::string first;
  std::string second;
  std::string third;

  static UpdateError no_prebuilt_release(std::string platform) {
    return {Variant::NoPrebuiltRelease, std::move(platform), {}, {}};
  }
  static UpdateError current_exe(std::string error) { return {Variant::CurrentExe, std::move(error), {}, {}}; }
  static UpdateError no_parent_dir(std::string path) { return {Variant::NoParentDir, std::move(path), {}, {}}; }
  static UpdateError io(std::string action, std::string path, std::string error) {
    return {Variant::Io, std::move(action), std::move(path), std::move(error)};
  }
  static UpdateError download(std::string url, std::string message) {
    return {Variant::Download, std::move(url), std::move(message), {}};
  }
  static UpdateError invalid_json(std::string url, std::string error) {
    return {Variant::InvalidJson, std::move(url), std::move(error), {}};
  }
  static UpdateError missing_tag(std::string url) { return {Variant::MissingTag, std::move(url), {}, {}}; }
  static UpdateError checksum_missing(std::string asset) {
    return {Variant::ChecksumMissing, std::move(asset), {}, {}};
  }
  static UpdateError checksum_mismatch(std::string asset, std::string expected, std::string actual) {
    return {Variant::ChecksumMismatch, std::move(asset), std::move(expected), std::move(actual)};
  }
  static UpdateError archive(std::string asset, std::string message) {
    return {Variant::Archive, std::move(asset), std::move(message), {}};
  }
  static UpdateError launch_helper(std::string error) { return {Variant::LaunchHelper, std::move(error), {}, {}}; }

  std::string message() const;
  friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

}  // namespace vellix::self_update
