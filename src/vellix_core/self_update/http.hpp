// self_update::http: the GET requests of the self-update, over libcurl.
//
// What is downloaded here is installed as a program, so the transport must authenticate it:
//   - every URL, the first and each redirect hop, is https:// with peer and host verification,
//     or http:// to a loopback host (127.0.0.0/8, [::1], localhost), which only a local test
//     server can answer; a redirect never goes from https:// down to http://;
//   - redirects are followed one hop at a time, so each hop is checked, at most kMaxRedirects in
//     a row;
//   - bodies are bounded (a declared length above the cap stops the transfer before it starts,
//     a body that grows past it is cut off), and a transfer that falls below 1 KiB/s for 60 s
//     fails, so a stalled peer cannot hang the update.
// Failures come back as the client's text, which names the URL that failed and, after a
// redirect, the URL first requested; URLs in texts never show a `user:password@` part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vellix::self_update::http {

inline constexpr int kMaxRedirects = 4;
inline constexpr long kConnectTimeoutSeconds = 30;
inline constexpr long kLowSpeedBytesPerSecond = 1024;
inline constexpr long kLowSpeedSeconds = 60;

struct GetOptions {
  std::uint64_t max_body_bytes = 0;
  // A PEM bundle trusted beside the system's certificate authorities; empty for none.
  std::string ca_file{};
};

// The body of a successful GET (final status below 300), or the failure text.
Result<std::string, std::string> get(const std::string& url, const GetOptions& options);

enum class UrlSafety { Https, LoopbackHttp, Refused };
// How a URL may be fetched, by its scheme and host.
UrlSafety classify_url(const std::string& url);

// The URL without the `user:password@` part of its authority, otherwise unchanged.
std::string display_url(std::string_view url);

}  // namespace vellix::self_update::http
