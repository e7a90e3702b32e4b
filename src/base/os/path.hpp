// os::path: turning outside paths into paths under a root, safely.
//
// Every path that comes from stored data, a configuration file, a client or the command line and
// is joined to the workspace goes through confine(): it refuses absolute paths, ".." components
// and paths that an existing symbolic link would lead out of the root (canonical escape), and
// returns the joined path. Stored paths use '/' separators.
#pragma once

#include <string>
#include <string_view>

#include "base/os/error.hpp"
#include "base/result.hpp"

namespace vellix::os {

// realpath(3): absolute, with ".", ".." and links resolved; the path must exist.
Result<std::string, Error> canonicalize(const std::string& path);

// Joins `rel` under `root` and checks that it stays there. "." and empty components are
// dropped; an empty `rel` names the root itself. Refusals have Kind::PathRefused and one of
// the messages "absolute path", "path contains a '..' component" or "path leads outside the
// root". The existing part of the joined path is resolved; when it ends in a link that
// cannot be resolved (dangling or looping) the path is refused too, since a write through it
// could land anywhere.
Result<std::string, Error> confine(const std::string& root, std::string_view rel);
// The textual half of confine(): refuses an absolute path or one with a ".." component, with the
// same messages; touches no file.
Status<Error> check_relative_path(std::string_view rel);

// "a" + "b" -> "a/b" (no doubling of '/'; an empty side gives the other).
std::string join_path(std::string_view a, std::string_view b);
// The part after the last '/' (the whole path when there is none).
std::string_view file_name(std::string_view path);
// The part before the last '/' ("" when there is none, "/" for a top-level entry).
std::string_view parent_path(std::string_view path);
// `path` relative to `base` when it lies below it (or equals it: ""), with '/' separators.
bool relative_to(std::string_view path, std::string_view base, std::string& out);

}  // namespace vellix::os
