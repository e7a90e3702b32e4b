// Large payloads for compression tests: text that compresses well and noise that does not.
#pragma once

#include <cstdint>
#include <string>

namespace vellix::testing {

// Repetitive source-like text of at least `bytes` bytes.
inline std::string compressible_text(std::size_t bytes) {
  std::string text;
  for (std::uint64_t i = 0; text.size() < bytes; ++i) text += "fn item" + std::to_string(i * 7919 % 100003) + "() ";
  return text;
}

// `bytes` bytes of xorshift noise, the same on every call.
inline std::string noise_bytes(std::size_t bytes) {
  std::string noise(bytes, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (char& c : noise) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return noise;
}

}  // namespace vellix::testing
