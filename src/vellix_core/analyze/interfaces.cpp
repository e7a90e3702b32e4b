// analyze::interfaces — the collector, shared helpers, frontend API calls (first of three files; see interfaces.hpp).
// The interface collector, its shared helpers and the frontend API call discovery.
#include "vellix_core/analyze/interfaces.hpp"

#include <algorithm>
#include <array>

#include "base/regex.hpp"
#include "base/text.hpp"

namespace vellix::analyze::interfaces {

namespace {

// Not symmetric in its arguments, so a relation from a to b generally hashes unlike one from b to
// a.
size_t hash_mix(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2)); }

}  // namespace

size_t RelationKeyHash::operator()(const RelationKey& k) const {
  size_t h = std::hash<std::string>{}(k.from);
  h = hash_mix(h, std::hash<std::string>{}(k.to));
  return hash_mix(h, static_cast<size_t>(k.kind));
}

size_t EndpointKeyHash::operator()(const std::pair<std::string, std::string>& k) const {
  return hash_mix(std::hash<std::string>{}(k.first), std::hash<std::string>{}(k.second));
}

// The first entity with an id wins; a later one is dropped whole, even when its other fields
// differ.
void InterfaceOutput::push_entity(Entity entity) {
  if (!entity_ids.insert(entity.id).second) return;
  entities.push_back(std::move(entity));
}

void InterfaceOutput::push_relation(std::string from, std::string to, RelationKind kind) {
  // The key takes copies of both texts, so they are still intact when moved into the relation
  // below.
  if (!relation_keys.insert(RelationKey{from, to, kind}).second) return;
  relations.push_back({std::move(from), std::move(to), kind});
}

std::string relative_path(std::string_view root, std::string_view path) {
  // The callee takes the path first, the reverse of this function's own order.
  return cargo::relative_path_text(path, root);
}

void for_each_match_line(const regex::Regex& re, std::string_view text,
                         const std::function<void(const regex::Captures&, uint64_t)>& f) {
  size_t counted_to = 0;
  uint64_t line = 1;
  re.for_each_captures(text, [&](const regex::Captures& caps) {
    size_t start = caps.whole().start();
    line += static_cast<uint64_t>(std::count(text.begin() + counted_to, text.begin() + start, '\n'));
    counted_to = start;
    f(caps, line);
    return true;
  });
}

// Each ASCII capital after the first character gets its own dash: FooBar gives foo-bar, HTTPServer
// gives h-t-t-p-server, and user_Name gives user--name, one dash from the underscore and one from
// the capital.
std::string to_kebab_case(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 4);
  text::Utf8Iterator it(s);
  text::Decoded d;
  bool first = true;
  while (true) {
    size_t start = it.pos();
    if (!it.next(d)) break;
    std::string_view ch = s.substr(start, d.len);
    if (d.cp == '_') {
      out += '-';
    } else if (d.cp >= 'A' && d.cp <= 'Z') {
      if (!first) out += '-';
      out += static_cast<char>(d.cp + ('a' - 'A'));
    } else if (d.valid && d.cp >= 0xC0 && text::is_uppercase(d.cp)) {
      if (!first) out += '-';
      out += ch;
    } else {
      out += ch;
    }
    first = false;
  }
  return out;
}

// The id "endpoint::GET /api/v1/items" gives the key GET and /api/v1/items, split at the first
// space. On a repeated key emplace keeps the first id.
EndpointMap endpoint_map_of(const std::vector<Entity>& entities) {
  constexpr std::string_view kPrefix = "endpoint::";
  EndpointMap map;
  for (const Entity& e : entities) {
    if (e.kind != graph::model::EntityKind::ApiEndpoint) continue;
    std::string_view id = e.id;
    if (!id.starts_with(kPrefix)) continue;
    std::string_view rest = id.substr(kPrefix.size());
    size_t space = rest.find(' ');
    if (space == std::string_view::npos) continue;
    map.emplace(std::pair{std::string(rest.substr(0, space)), std::string(rest.substr(space + 1))}, e.id);
  }
  return map;
}

namespace {

struct CallPattern {
  regex::Regex re;
  bool api_relative;
};

// Group 1 is the URL up to the same quote that opened it; group 2 is up to 180 characters after
// it, where frontend_api_calls looks for a method. With (?s) the dot crosses line ends, so options
// on later lines are seen.
std::string call_pattern(std::string_view head, char quote) {
  std::string q(1, quote);
  return "(?s)" + std::string(head) + "\\s*\\(\\s*" + q + "([^" + q + "]+)" + q + "(.{0,180})";
}

// Compiled once, on the first call, and shared after that. The flag marks fetchJson, whose URLs
// are taken as relative to /api/v1/, while fetch and EventSource must give the full path.
const std::array<CallPattern, 6>& call_patterns() {
  static const std::array<CallPattern, 6> patterns = [] {
    constexpr std::string_view kFetchJson = "fetchJson(?:<[^>]+>)?";
    constexpr std::string_view kFetch = "(?:fetch|EventSource)";
    auto make = [](std::string_view head, char quote, bool rel) {
      return CallPattern{regex::Regex::must_compile(call_pattern(head, quote)), rel};
    };
    return std::array<CallPattern, 6>{make(kFetchJson, '\'', true), make(kFetchJson, '"', true),
                                      make(kFetchJson, '`', true),  make(kFetch, '\'', false),
                                      make(kFetch, '"', false),     make(kFetch, '`', false)};
  }();
  return patterns;
}

// Goes on after the inserted text, so a `to` that contains `from` is not replaced again. `from`
// must not be empty, or the loop would not end.
void replace_every(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// The request path of a call's URL text, or nothing when the call is not one to the API.
std::optional<std::string> normalise_url(std::string_view url_text, bool api_relative) {
  static const regex::Regex encoded =
      regex::Regex::must_compile(R"(\$\{encodeURIComponent\(([A-Za-z_][A-Za-z0-9_]*)\)\})");
  static const regex::Regex plain = regex::Regex::must_compile(R"(\$\{([A-Za-z_][A-Za-z0-9_]*)\})");
  // Without this, a fetchJson of `${url}` would become /api/v1/{url} and fit a template such as
  // /api/v1/{id}.
  if (url_text.find("${url}") != std::string_view::npos) return std::nullopt;
  std::string url(url_text);
  // Must come before the test for a leading slash, which a URL starting with ${API_BASE} would
  // fail, and before `plain`, which would make a placeholder of it.
  replace_every(url, "${API_BASE}", "/api/v1");
  if (api_relative) {
    size_t lead = url.find_first_not_of('/');
    url = "/api/v1/" + (lead == std::string::npos ? std::string() : url.substr(lead));
  }
  if (url.empty() || url[0] != '/') return std::nullopt;
  if (size_t q = url.find('?'); q != std::string::npos) url.resize(q);
  // For fetchJson, /items/${encodeURIComponent(id)}?x=1 has become
  // /api/v1/items/${encodeURIComponent(id)} by now, and leaves as /api/v1/items/{id}.
  url = encoded.replace_all(url, "{$1}");
  return plain.replace_all(url, "{$1}");
}

// A leading slash gives an empty first segment: /api/v1 is "", "api", "v1". The views point into
// `path`, which must outlive them.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

bool is_placeholder(std::string_view s) { return s.size() >= 2 && s.front() == '{' && s.back() == '}'; }

// Placeholders fit each other whatever their names, so {id} fits {user_id}; a literal such as 42
// does not fit {id}.
bool segments_match(const std::vector<std::string_view>& a, std::string_view path) {
  std::vector<std::string_view> b = segments(path);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && !(is_placeholder(a[i]) && is_placeholder(b[i]))) return false;
  return true;
}

// An exact key wins before templates are compared. The pointer leads into `endpoints` and holds
// only while the map keeps that entry.
const std::string* resolve(const std::string& method, const std::string& path, const EndpointMap& endpoints) {
  if (auto it = endpoints.find(std::pair{method, path}); it != endpoints.end()) return &it->second;
  // The map's order is not fixed: of several templates that fit, the smallest id is taken.
  std::vector<std::string_view> wanted = segments(path);
  const std::string* best = nullptr;
  for (const auto& [key, id] : endpoints) {
    if (key.first != method || !segments_match(wanted, key.second)) continue;
    if (!best || id < *best) best = &id;
  }
  return best;
}

}  // namespace

std::vector<ApiCall> frontend_api_calls(std::string_view text, const EndpointMap& endpoints) {
  static const regex::Regex method_re = regex::Regex::must_compile(R"(method\s*:\s*['"]([A-Za-z]+)['"])");
  std::vector<ApiCall> out;
  if (endpoints.empty()) return out;
  for (const CallPattern& pattern : call_patterns()) {
    for_each_match_line(pattern.re, text, [&](const regex::Captures& caps, uint64_t line) {
      // A fetch without a method is a GET.
      std::string method = "GET";
      if (auto m = method_re.captures(caps.str(2))) method = text::ascii_upper(m->str(1));
      std::optional<std::string> path = normalise_url(caps.str(1), pattern.api_relative);
      if (!path) return;
      if (const std::string* id = resolve(method, *path, endpoints)) out.push_back({*id, line});
    });
  }
  // The matches come pattern by pattern, and unique drops only neighbours, so equal calls must be
  // sorted together first. Two calls of one endpoint on the same line are given once.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace vellix::analyze::interfaces
