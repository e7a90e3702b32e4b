/*
 * Fetches one URL over libcurl and returns its body or a failure text. get runs the loop:
 * classify_url judges the current URL, request_once performs a single transfer with redirects
 * switched off, and a redirect answer feeds its new location back into the same check. write_body
 * collects the body during a transfer and stops it early for a status of 300 or above or an
 * oversized body. Calls into libcurl go through one table of function pointers that curl() fills
 * on first use and keeps for the process.
 */
#include "vellix_core/self_update/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <cstring>
#include <memory>

#include "base/os/shared_library.hpp"

namespace vellix::self_update::http {

namespace {

constexpr const char* kUserAgent = "vellix-updater";

// libcurl is loaded on the first request rather than linked: only `update` talks HTTPS, and the
// library with its TLS and name-lookup dependencies would cost every other command its start-up.
// The soname's major version is the ABI the header was compiled against.
constexpr const char* kCurlLibrary = "libcurl.so.4";

// Each pointer takes its type from the libcurl header, so calls are type-checked although nothing
// is linked.
struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_free) free = nullptr;
};

Result<Curl, std::string> load_curl() {
  auto library = os::SharedLibrary::open(kCurlLibrary);
  if (!library) return Err(std::move(library).error());
  Curl c;
  // The braced list binds every symbol before the loop looks at a result; the first failure in
  // list order is the one reported, and only a complete table is returned.
  for (auto status :
       {library->bind(c.global_init, "curl_global_init"), library->bind(c.easy_init, "curl_easy_init"),
        library->bind(c.easy_cleanup, "curl_easy_cleanup"), library->bind(c.easy_setopt, "curl_easy_setopt"),
        library->bind(c.easy_getinfo, "curl_easy_getinfo"), library->bind(c.easy_perform, "curl_easy_perform"),
        library->bind(c.easy_strerror, "curl_easy_strerror"), library->bind(c.url, "curl_url"),
        library->bind(c.url_cleanup, "curl_url_cleanup"), library->bind(c.url_get, "curl_url_get"),
        library->bind(c.url_set, "curl_url_set"), library->bind(c.free, "curl_free")}) {
    if (!status) return Err(std::move(status).error());
  }
  // Once per process, before any handle exists, as libcurl requires; a failure shows in the first
  // handle that cannot be created.
  (void)c.global_init(CURL_GLOBAL_DEFAULT);
  return c;
}

// The loaded library, or why it could not be loaded ("cannot load the HTTPS client: ...").
const Result<Curl, std::string>& curl() {
  // Initialised once, even when several threads arrive together. A failed load is kept too, so
  // later calls give the same error without another try.
  static const Result<Curl, std::string> loaded = []() -> Result<Curl, std::string> {
    auto c = load_curl();
    if (!c) return Err(fmt::format("cannot load the HTTPS client: {}", c.error()));
    return c;
  }();
  return loaded;
}

// The unchecked access to curl() holds because a handle can exist only after the load succeeded.
struct EasyDeleter {
  void operator()(CURL* c) const { curl()->easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl()->url_cleanup(u); }
};

// The text is allocated by libcurl, so it is copied and released with libcurl's own free. A part
// that cannot be read gives an empty string, which matches no accepted scheme and no loopback
// host.
std::string url_part(const Curl& api, CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (api.url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  api.free(text);
  return out;
}

// Judges the host by its text and looks up no name: apart from localhost, in any letter case, only
// literal loopback addresses pass.
bool is_loopback_host(std::string host) {
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (host == "localhost") return true;
  // An IPv6 literal stands in brackets in a URL, but inet_pton wants it bare.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned char v4[4];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (inet_pton(AF_INET6, host.c_str(), v6) == 1) {
    static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(v6, kLoopback, 16) == 0;
  }
  return false;
}

struct Transfer {
  const Curl* api = nullptr;
  CURL* easy = nullptr;
  std::string body;
  std::uint64_t max_body = 0;
  bool too_large = false;
  bool status_abort = false;  // the body of a redirect or error answer is not kept
};

// Returning fewer bytes than were offered makes libcurl abort the transfer; the flag set
// beforehand tells request_once why. With a cap of 10 and 8 bytes held, a piece of 2 still fits,
// while a piece of 3 is refused whole.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  long status = 0;
  t->api->easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 300) {
    t->status_abort = true;
    return 0;
  }
  if (t->body.size() + n > t->max_body) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

// ok means that a server answered, even with an error status; judging the status is left to get.
struct Hop {
  bool ok = false;
  long status = 0;
  std::string redirect_to;  // empty when the answer names no new location
  std::string failure;      // when !ok
  std::string body;
};

Hop request_once(const Curl& api, const std::string& url, const GetOptions& options) {
  Hop hop;
  std::unique_ptr<CURL, EasyDeleter> easy(api.easy_init());
  if (!easy) {
    hop.failure = "cannot create an HTTP client";
    return hop;
  }
  CURL* c = easy.get();
  Transfer t;
  t.api = &api;
  t.easy = c;
  t.max_body = options.max_body_bytes;
  char errbuf[CURL_ERROR_SIZE] = {};
  api.easy_setopt(c, CURLOPT_URL, url.c_str());
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects must stay off here: libcurl would otherwise follow them itself, past the check get
  // makes on each hop.
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  api.easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  api.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
  api.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  api.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, &write_body);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (!options.ca_file.empty()) api.easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());

  const CURLcode rc = api.easy_perform(c);
  // Read even after a failed transfer, because the tests below need the status to tell an aborted
  // answer from a real failure.
  api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &hop.status);
  // An error or redirect answer whose declared length is above the cap is still that answer.
  const bool answered = t.status_abort || (rc == CURLE_FILESIZE_EXCEEDED && hop.status >= 300);
  if (rc != CURLE_OK && !answered) {
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
      hop.failure = fmt::format("response body exceeds {} bytes", options.max_body_bytes);
    } else if (rc == CURLE_OPERATION_TIMEDOUT && hop.status != 0) {
      // A non-zero status shows that an answer had begun; a timeout before that, such as while
      // connecting, falls through to libcurl's own text.
      hop.failure = "transfer stalled";
    } else {
      hop.failure = errbuf[0] != '\0' ? std::string(errbuf) : std::string(api.easy_strerror(rc));
    }
    return hop;
  }
  char* location = nullptr;
  // libcurl gives the new location as an absolute URL. The string belongs to the handle, so it is
  // copied before the handle is released on return.
  if (api.easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    hop.redirect_to = location;
  }
  hop.ok = true;
  hop.body = std::move(t.body);
  return hop;
}

}  // namespace

std::string display_url(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const size_t start = scheme_end + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  // The search stays inside the authority, so an @ in the path or query is left alone, and the
  // last @ is taken in case the password holds one. For the authority u:p@h, at is 3 and the copy
  // resumes at h.
  const size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out += url.substr(start + at + 1);
  return out;
}

UrlSafety classify_url(const std::string& url) {
  const auto& api = curl();
  if (!api) return UrlSafety::Refused;
  std::unique_ptr<CURLU, UrlDeleter> u(api->url());
  // With no flags set, libcurl guesses no scheme, so a URL without one is refused.
  if (!u || api->url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return UrlSafety::Refused;
  std::string scheme = url_part(*api, u.get(), CURLUPART_SCHEME);
  if (scheme == "https") return UrlSafety::Https;
  if (scheme == "http" && is_loopback_host(url_part(*api, u.get(), CURLUPART_HOST))) return UrlSafety::LoopbackHttp;
  return UrlSafety::Refused;
}

Result<std::string, std::string> get(const std::string& url, const GetOptions& options) {
  const auto& api = curl();
  if (!api) return Err(api.error());
  std::string current = url;
  int redirects = 0;
  bool was_https = false;
  // Reads current and redirects by reference, so the text names the hop being handled at the
  // moment of failure.
  auto fail = [&](std::string_view reason) {
    std::string text = fmt::format("{}: {}", display_url(current), reason);
    if (redirects > 0) text += fmt::format(" (redirected from {})", display_url(url));
    return Err(std::move(text));
  };
  for (;;) {
    const UrlSafety safety = classify_url(current);
    // Once a hop was https every later one must be too; a loopback http hop may still move up to
    // https.
    if (safety == UrlSafety::Refused || (was_https && safety != UrlSafety::Https)) {
      if (redirects == 0) return Err(std::string("refusing non-HTTPS URL"));
      return fail("refusing non-HTTPS URL");
    }
    was_https = safety == UrlSafety::Https;
    Hop hop = request_once(*api, current, options);
    if (!hop.ok) return fail(hop.failure);
    if (hop.status >= 300 && hop.status <= 398 && !hop.redirect_to.empty()) {
      // Checked before counting: four redirects are followed, making five requests at most, and a
      // fifth redirect fails while current still names the URL that sent it.
      if (redirects == kMaxRedirects) return fail("too many redirects");
      ++redirects;
      current = std::move(hop.redirect_to);
      continue;
    }
    // A redirect without a location cannot be followed; it is no answer either.
    if (hop.status >= 300) return fail(fmt::format("status code {}", hop.status));
    return std::move(hop.body);
  }
}

}  // namespace vellix::self_update::http
