#include "base/os/path.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "base/os/access_hooks.hpp"

namespace vellix::os {

namespace {

Result<std::string, Error> canonicalize_unlogged(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return Err(last_os_error());
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace

Result<std::string, Error> canonicalize(const std::string& path) {
  Result<std::string, Error> answer = canonicalize_unlogged(path);
  if (access_log::recording()) {
    access_log::detail::note(
        answer.ok() ? access_log::canonical_answer(path, 0, *answer)
                    : access_log::canonical_answer(path, answer.error().code != 0 ? answer.error().code : -1, {}));
  }
  return answer;
}

std::string join_path(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  if (out.back() != '/') out += '/';
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  out += b;
  return out;
}

std::string_view file_name(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parent_path(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

bool relative_to(std::string_view path, std::string_view base, std::string& out) {
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  if (path == base) {
    out.clear();
    return true;
  }
  if (base == "/") {
    if (path.empty() || path.front() != '/') return false;
    out = std::string(path.substr(1));
    return true;
  }
  if (path.size() <= base.size() || path.substr(0, base.size()) != base || path[base.size()] != '/') return false;
  out = std::string(path.substr(base.size() + 1));
  return true;
}

namespace {

bool inside(const std::string& canonical, const std::string& canonical_root) {
  std::string rel;
  return relative_to(canonical, canonical_root, rel);
}

}  // namespace

namespace {

// The components of a relative path without "." and empty ones; refuses what check_relative_path refuses.
Result<std::vector<std::string_view>, Error> relative_parts(std::string_view rel) {
  if (!rel.empty() && rel.front() == '/') return Err(refusal(Error::Kind::PathRefused, "absolute path"));
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    std::string_view part = rel.substr(start, slash - start);
    if (part == "..") return Err(refusal(Error::Kind::PathRefused, "path contains a '..' component"));
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

}  // namespace

Status<Error> check_relative_path(std::string_view rel) {
  auto parts = relative_parts(rel);
  if (!parts) return Err(std::move(parts).error());
  return ok_unit();
}

Result<std::string, Error> confine(const std::string& root, std::string_view rel) {
  auto checked = relative_parts(rel);
  if (!checked) return Err(std::move(checked).error());
  const std::vector<std::string_view>& parts = *checked;

  // The deepest existing prefix decides where the path really goes: everything below it does
  // not exist yet and would be created inside whatever that prefix resolves to.
  std::string joined = root, deepest;
  bool missing = false, through_link = false;
  for (std::string_view part : parts) {
    joined = join_path(joined, part);
    struct stat st {};
    if (!missing && ::lstat(joined.c_str(), &st) == 0) {
      deepest = joined;
      through_link = through_link || S_ISLNK(st.st_mode);
    } else {
      missing = true;
    }
  }
  // With no link among the components below the root, the prefix resolves to the resolved root
  // joined with those same components ("." and ".." never reach here), so it lies inside whatever
  // the root is. Resolving both would cost a readlink per component of each. A recording still
  // asks them, as what it holds must tell a later check about every link.
  if (!deepest.empty() && !through_link && !access_log::recording()) return joined;
  auto canonical_root = canonicalize(root);
  if (!canonical_root) return Err(std::move(canonical_root).error());
  if (!deepest.empty()) {
    auto resolved = canonicalize(deepest);
    if (!resolved || !inside(*resolved, *canonical_root))
      return Err(refusal(Error::Kind::PathRefused, "path leads outside the root"));
  }
  return joined;
}

}  // namespace vellix::os
