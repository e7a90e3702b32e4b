// CBOR decoder: any bytes. What decodes must encode, decode again to the same value and encode
// to identical bytes the second time (the encoding is deterministic).
#include "base/cbor.hpp"
#include "fuzz_check.hpp"

using namespace vellix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = cbor::decode(fuzz::bytes(data, size));
  if (!value.ok()) return 0;
  fuzz::check(fuzz::nesting(*value) <= cbor::kMaxDepth, "nesting beyond the limit was read");
  std::string first = cbor::encode(*value);
  auto again = cbor::decode(first);
  fuzz::check(again.ok(), "encoded CBOR does not decode", again.ok() ? "" : again.error().message);
  // Bytes rather than values compare a NaN, which never equals itself, like any other float.
  std::string second = cbor::encode(*again);
  fuzz::check(first == second, "second encoding differs from the first");
  return 0;
}
