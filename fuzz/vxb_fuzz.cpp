// Artifact container: decode, decode_raw and inspection of any bytes. The first input byte picks
// whether the harness appends a valid checksum to the rest (so that decoding gets past the
// checksum and into decompression) and which kind of artifact the reader expects. The decoded-size
// limit is 1 MiB for every kind, so that a compression bomb must be refused, not inflated.
#include "base/hash.hpp"
#include "base/json/document.hpp"
#include "base/json/write.hpp"
#include "fuzz_check.hpp"
#include "vellix_core/artifacts/vxb.hpp"

using namespace vellix;

namespace {

constexpr uint64_t kFuzzDecodedLimit = uint64_t{1} << 20;

bool init() {
  for (int k = 1; k <= 11; ++k) vxb::set_max_decoded_bytes(static_cast<vxb::ArtifactKind>(k), kFuzzDecodedLimit);
  return true;
}

uint32_t le32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = init();
  (void)ready;
  if (size == 0) return 0;
  uint8_t mode = data[0];
  std::string bytes(fuzz::bytes(data + 1, size - 1));
  if (mode & 1) {
    auto digest = hash::sha256(bytes);
    bytes.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  // Expect what the header claims (so the checks pass and decoding goes on), or a kind chosen by
  // the mode byte.
  auto kind = vxb::ArtifactKind::Graph;
  uint32_t schema = 1;
  if (bytes.size() >= vxb::kHeaderLen) {
    if (auto k = vxb::artifact_kind_from_byte(static_cast<uint8_t>(bytes[5]))) kind = *k;
    schema = le32(bytes, 6);
  }
  if (mode & 2) kind = static_cast<vxb::ArtifactKind>(1 + (mode >> 4) % 11);

  if (auto u = vxb::unpack_container(bytes, kind, schema); u.ok())
    fuzz::check(u->payload.size() <= kFuzzDecodedLimit, "decoded payload over the limit");
  else
    (void)u.error().message();
  if (auto raw = vxb::decode_raw(bytes, kind, schema); raw.ok())
    fuzz::check(raw->size() <= kFuzzDecodedLimit, "raw payload over the limit");
  if (auto structured = vxb::unpack_structured_view(bytes, kind, schema); structured.ok())
    fuzz::check(structured->bytes.size() <= kFuzzDecodedLimit, "payload view over the limit");
  (void)vxb::decode_value(bytes, kind, schema);
  // Both inspections must show the same body.
  auto tree = vxb::inspect_artifact_bytes(bytes);
  auto view = vxb::inspect_artifact(bytes);
  fuzz::check(tree.ok() == view.ok(), "the two inspections disagree on success");
  if (tree.ok()) {
    const json::Value* body = tree->find("body");
    fuzz::check(body != nullptr, "inspection without body");
    fuzz::check(json::to_pretty(*body) == json::to_pretty(view->body), "the two inspections show other bodies");
  }
  return 0;
}
