// Container bytes: the fixed check order of unpacking, the exact error texts, and the inspection view.
#include "vellix_core/artifacts/vxb.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/write.hpp"
#include "support/payload_bytes.hpp"

namespace {

using vellix::vxb::ArtifactKind;
using vellix::vxb::ContainerError;
using V = ContainerError::Variant;
namespace vxb = vellix::vxb;

// Container bytes for the tests below, which edit them by offset: magic at 0 to 3, format version
// at 4, kind at 5, schema from 6, flags at 10, the little-endian payload length at 11 to 18, the
// stored payload from 19, and a 32-byte SHA-256 trailer at the end.
std::string make(ArtifactKind kind, uint32_t schema, uint8_t flags, std::string_view payload) {
  auto r = vxb::encode_container(kind, schema, flags, payload);
  EXPECT_TRUE(r.ok());
  return r.value();
}

// Replaces the trailer with the checksum of the (possibly edited) header and payload.
std::string reseal(std::string bytes) {
  // The old trailer must go before hashing, because the digest covers the header and stored
  // payload alone. The input therefore needs at least 32 bytes.
  bytes.resize(bytes.size() - 32);
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  // A SHA-256 digest is 32 bytes long, so the container returns to its former length and its
  // payload_len still fits.
  bytes.append(reinterpret_cast<const char*>(digest), 32);
  return bytes;
}

// Folds success and failure into one string, so that a table row can state either outcome as plain
// text.
std::string unpack_error(std::string_view bytes, ArtifactKind kind, uint32_t schema) {
  auto r = vxb::unpack_container(bytes, kind, schema);
  if (r.ok()) return "ok";
  return r.error().message();
}

TEST(VxbContainer, RoundTripsCompressedAndStoredPayloads) {
  // Ten thousand equal bytes deflate to far less than their own size, so the compressed container
  // stays smaller than the payload even with its 51 bytes of framing.
  const std::string payload(10000, 'x');
  // The four combinations of the two accepted flag bits: 0x01 marks a compressed payload and 0x04
  // a raw one.
  for (uint8_t flags : {0x00, 0x01, 0x04, 0x05}) {
    SCOPED_TRACE(int(flags));
    std::string bytes = make(ArtifactKind::Graph, 4, flags, payload);
    ASSERT_EQ(bytes.substr(0, 4), "VXB1");
    EXPECT_EQ(static_cast<uint8_t>(bytes[10]), flags);
    auto u = vxb::unpack_container(bytes, ArtifactKind::Graph, 4);
    ASSERT_TRUE(u.ok()) << u.error().message();
    EXPECT_EQ(u->payload, payload);
    EXPECT_EQ(u->header.flags, flags);
    // payload_len counts the bytes as stored, after compression, not the decoded ones. The
    // remaining 51 bytes are the 19-byte header and the 32-byte checksum.
    EXPECT_EQ(u->header.payload_len + 51, bytes.size());
    if (flags & 1)
      EXPECT_LT(bytes.size(), payload.size());
    else
      EXPECT_EQ(bytes.size(), payload.size() + 51);
  }
}

TEST(VxbContainer, LargePayloadsRoundTripAsOneStream) {
  // Payloads large enough to be compressed in pieces: cut inside a piece, on piece boundaries,
  // incompressible (stored blocks inside the pieces) and mixed.
  const std::string text = vellix::testing::compressible_text((9u << 20) + 123);
  // Noise hardly compresses, so this payload exercises the path where compression gains nothing.
  const std::string noise = vellix::testing::noise_bytes(9u << 20);
  // By the row names a piece is 4 MiB: 8 MiB of zeros ends on a boundary, while the mixed payload
  // changes from noise to text 5 bytes after one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"text", text},
      {"zeros, two whole pieces", std::string(8u << 20, '\0')},
      {"noise", noise},
      {"noise then text", noise.substr(0, (4u << 20) + 5) + text.substr(0, 6u << 20)},
  };
  for (const auto& [name, payload] : cases) {
    SCOPED_TRACE(name);
    const std::string bytes = make(ArtifactKind::Search, 4, 0x01, payload);
    auto u = vxb::unpack_container(bytes, ArtifactKind::Search, 4);
    ASSERT_TRUE(u.ok()) << u.error().message();
    // Compared inside EXPECT_TRUE so that a failure prints two sizes instead of megabytes of
    // payload.
    EXPECT_TRUE(u->payload == payload) << u->payload.size() << " of " << payload.size() << " bytes";
    // Compression may enlarge a payload by at most 2 percent plus the framing. For the 9 MiB of
    // noise (9437184 bytes) that allows 188743 extra bytes and the 51 of the frame.
    EXPECT_LT(bytes.size(), payload.size() + payload.size() / 50 + 51);
  }
}

TEST(VxbContainer, EmptyPayloadIsTheSmallestContainer) {
  std::string bytes = make(ArtifactKind::Search, 4, 0x04, "");
  // Header and checksum alone, 19 + 32. The compressed bit is left clear because even an empty
  // DEFLATE stream takes up bytes.
  EXPECT_EQ(bytes.size(), 51u);
  EXPECT_EQ(unpack_error(bytes, ArtifactKind::Search, 4), "ok");
}

// Pins which fault is reported when a container has several. A size below the minimum and the
// magic come first, then version, kind byte and flag bits, then the expected kind, the total
// length, the checksum, and the schema version last.
TEST(VxbContainer, HeaderFaultsInCheckOrder) {
  const std::string good = make(ArtifactKind::Graph, 3, 0x01, "payload");
  // Changes one byte and leaves the checksum stale. A row that still gets a header message proves
  // that this check runs before the checksum is compared.
  auto with_byte = [&](size_t at, uint8_t value) {
    std::string b = good;
    b[at] = static_cast<char>(value);
    return b;
  };
  struct Case {
    const char* name;
    std::string bytes;
    ArtifactKind kind;
    uint32_t schema;
    std::string expected;
  };
  std::string doc_tree_truncated = make(ArtifactKind::DocTree, 3, 0x01, "payload");
  // Thirty bytes hold the whole 19-byte header but not the rest, so both the kind and the length
  // are wrong when this is read as a graph. The kind must win.
  doc_tree_truncated.resize(30);
  // The size has to match payload_len + 51 exactly, so a surplus byte is reported with the same
  // text as a missing one.
  std::string extra = good + "!";
  std::string payload_flip = good;
  // Offset 20 is the second byte of the stored payload. Flipping a bit there leaves all header
  // fields valid, so the checksum is what notices.
  payload_flip[20] ^= 0x40;
  // A header followed by two bytes, 21 in all. The length written below is chosen so that adding
  // 51 to it in 64 bits gives 2^64 - 30 + 51 = 21, the real size. A reader that let the sum wrap
  // would accept the length.
  std::string huge_len = good.substr(0, 19) + "ab";
  uint64_t claim = ~uint64_t{0} - 29;  // 2^64 - 30
  // Writes the length little-endian, lowest byte at offset 11. The shift binds tighter than the
  // mask, so each step keeps one byte of the claim.
  for (int i = 0; i < 8; ++i) huge_len[11 + i] = static_cast<char>(claim >> (8 * i) & 0xFF);
  // Kind bytes 0 and 12 lie just outside the valid range 1 to 11. The row with flags 0x00 passes
  // the flag check and stops at the stale checksum, and so does the edited schema field, which
  // shows that the schema is compared after the checksum. The schema mismatch row needs an
  // undamaged container for that reason.
  const Case cases[] = {
      {"18 bytes", good.substr(0, 18), ArtifactKind::Graph, 3, "container truncated"},
      {"bad magic", "XXB1" + good.substr(4, 15), ArtifactKind::Graph, 3, "not a vellix binary container (bad magic)"},
      {"version 2", with_byte(4, 2), ArtifactKind::Graph, 3, "unsupported container format version 2"},
      {"kind 0", with_byte(5, 0), ArtifactKind::Graph, 3, "unknown artifact kind byte 0"},
      {"kind 12", with_byte(5, 12), ArtifactKind::Graph, 3, "unknown artifact kind byte 12"},
      {"flags 0x02", with_byte(10, 0x02), ArtifactKind::Graph, 3, "container sets unsupported flag bits 0b00000010"},
      {"flags 0x80", with_byte(10, 0x80), ArtifactKind::Graph, 3, "container sets unsupported flag bits 0b10000000"},
      {"kind before truncation", doc_tree_truncated, ArtifactKind::Graph, 3,
       "artifact kind mismatch: expected graph, found doc_tree"},
      {"graph read as doc tree", good, ArtifactKind::DocTree, 3,
       "artifact kind mismatch: expected doc_tree, found graph"},
      {"trailing byte", extra, ArtifactKind::Graph, 3, "container truncated"},
      {"length sum does not wrap", huge_len, ArtifactKind::Graph, 3, "container truncated"},
      {"payload byte changed", payload_flip, ArtifactKind::Graph, 3, "container checksum mismatch"},
      {"schema field changed", with_byte(6, 9), ArtifactKind::Graph, 3, "container checksum mismatch"},
      {"schema mismatch", good, ArtifactKind::Graph, 4,
       "artifact schema_version mismatch: expected 4, found 3 (foreign artifact \xE2\x80\x94 regenerate with "
       "`vellix rebuild`)"},
      {"flags 0x00 accepted", with_byte(10, 0x00), ArtifactKind::Graph, 3, "container checksum mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unpack_error(c.bytes, c.kind, c.schema), c.expected);
  }
}

TEST(VxbContainer, RawAndStructuredPayloadsAreNotInterchangeable) {
  std::string raw = make(ArtifactKind::Search, 4, 0x05, "archive");
  std::string structured = make(ArtifactKind::Graph, 4, 0x01, "\xa0");
  auto ok = vxb::decode_raw(raw, ArtifactKind::Search, 4);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), "archive");
  // The refusal rests on the raw bit 0x04, which this container lacks. The text names the function
  // to use instead, and VxbValues.RawPayloadRefusedByStructuredDecode covers the opposite
  // direction.
  auto refused = vxb::decode_raw(structured, ArtifactKind::Graph, 4);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "payload decode failed: artifact is not a raw payload; use decode");
}

TEST(VxbContainer, CorruptDeflateStreamIsADecompressionError) {
  // A stored payload of bytes that are no DEFLATE stream, with the compressed bit set and a valid checksum.
  std::string bytes = make(ArtifactKind::Graph, 1, 0x00, "\xff\xff\xff\xff");
  // The bit is set after encoding, because asking the encoder for it would have produced a real
  // DEFLATE stream.
  bytes[10] = 0x01;
  // Without a fresh checksum the edit would be reported as a checksum mismatch and the inflater
  // would never run.
  bytes = reseal(bytes);
  auto r = vxb::unpack_container(bytes, ArtifactKind::Graph, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().variant, V::Decompress);
  // Tests for a prefix: rfind with position 0 can match at the very start alone. The inflater's
  // own wording after it is left open here and pinned in InflationOutcomes.
  EXPECT_EQ(r.error().message().rfind("payload decompression failed: ", 0), 0u);
}

// The stored part of a compressed container, edited, with payload_len and checksum made to fit.
std::string with_stored(const std::string& container, std::string stored) {
  // Keeps the original header, including its flags, so the new stored part is still treated as
  // compressed. The 32 zero bytes hold the place of the trailer that reseal cuts off and replaces.
  std::string bytes = container.substr(0, 19) + stored + std::string(32, '\0');
  uint64_t n = stored.size();
  for (int i = 0; i < 8; ++i) bytes[11 + i] = static_cast<char>(n >> (8 * i));
  return reseal(bytes);
}

TEST(VxbContainer, InflationOutcomes) {
  // Ratios below and far above any first guess of the decoded size, an empty payload, the
  // limit met exactly and missed by one, and streams that do not inflate (their texts are the
  // streaming inflater's).
  std::string text;
  // Numbers that jump about keep the text from being trivially repetitive: i = 1 gives 7919, and i
  // = 13 gives 102947 % 100003 = 2944. The loop stops after some fifteen thousand entries, so the
  // product stays well within int.
  for (int i = 0; text.size() < 200000; ++i) text += "entity " + std::to_string(i * 7919 % 100003) + " ";
  const std::string zeros(3 << 20, '\0');
  const std::string compressed_text = make(ArtifactKind::Graph, 1, 0x01, text);
  // Drops the 19 header bytes and the 32 checksum bytes, leaving the bare DEFLATE stream for the
  // rows that extend or shorten it.
  const std::string stored_text = compressed_text.substr(19, compressed_text.size() - 51);
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t limit;
    std::string expected;  // the payload, or the error message
  };
  // The limit is state kept per kind between calls, so its starting value is saved to be put back
  // after each row.
  const uint64_t dflt = vxb::max_decoded_bytes(ArtifactKind::Graph);
  // The zeros are 3145728 bytes long, which is why one less appears in the message as 3145727. A
  // payload of exactly the limit is accepted, and so an empty one passes a limit of 0. Bytes after
  // the end of the stream are tolerated as long as payload_len and the checksum cover them.
  const std::vector<Case> cases = {
      {"text", compressed_text, dflt, text},
      {"zeros (ratio ~1000)", make(ArtifactKind::Graph, 1, 0x01, zeros), dflt, zeros},
      {"empty", make(ArtifactKind::Graph, 1, 0x01, ""), dflt, ""},
      {"limit met exactly", make(ArtifactKind::Graph, 1, 0x01, zeros), zeros.size(), zeros},
      {"limit missed by one", make(ArtifactKind::Graph, 1, 0x01, zeros), zeros.size() - 1,
       "payload decompression failed: decoded payload exceeds 3145727 bytes"},
      {"limit above the first guesses", make(ArtifactKind::Graph, 1, 0x01, zeros), 1000000,
       "payload decompression failed: decoded payload exceeds 1000000 bytes"},
      {"limit 0, empty payload", make(ArtifactKind::Graph, 1, 0x01, ""), 0, ""},
      {"bytes after the stream are ignored", with_stored(compressed_text, stored_text + "trailing"), dflt, text},
      {"reserved block type", with_stored(compressed_text, "\xff\xff\xff\xff"), dflt,
       "payload decompression failed: invalid block type"},
      {"stream cut short", with_stored(compressed_text, stored_text.substr(0, stored_text.size() / 2)), dflt,
       "payload decompression failed: unexpected end of DEFLATE stream"},
      {"no stream at all", with_stored(compressed_text, ""), dflt,
       "payload decompression failed: unexpected end of DEFLATE stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The containers were all built with the table, so the lowered limit applies to reading alone.
    vxb::set_max_decoded_bytes(ArtifactKind::Graph, c.limit);
    auto u = vxb::unpack_container(c.bytes, ArtifactKind::Graph, 1);
    auto v = vxb::decode_value(c.bytes, ArtifactKind::Graph, 1);  // the structured view of the same payload
    // Restored before the assertions, because a failing ASSERT leaves the test at once and would
    // hand this row's limit to later tests.
    vxb::set_max_decoded_bytes(ArtifactKind::Graph, dflt);
    // The prefix tells the two meanings of expected apart, since none of the payloads begins with
    // it. In the failing rows decode_value must give the same text as unpack_container, as the
    // fault arises before there is a payload to decode. Its result is not examined in the other
    // rows.
    if (c.expected.rfind("payload decompression failed: ", 0) == 0) {
      ASSERT_FALSE(u.ok());
      EXPECT_EQ(u.error().message(), c.expected);
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error().message(), c.expected);
    } else {
      ASSERT_TRUE(u.ok()) << u.error().message();
      EXPECT_TRUE(u->payload == c.expected);
    }
  }
}

TEST(VxbContainer, InflationIsBoundedByTheDecodedLimit) {
  // One MiB of zeros takes up little room when stored, so it is the decoded size that breaks the
  // 4096-byte limit, not the size of the container.
  std::string bytes = make(ArtifactKind::Graph, 1, 0x01, std::string(1 << 20, '\0'));
  uint64_t saved = vxb::max_decoded_bytes(ArtifactKind::Graph);
  vxb::set_max_decoded_bytes(ArtifactKind::Graph, 4096);
  auto r = vxb::unpack_container(bytes, ArtifactKind::Graph, 1);
  // Put back before the ASSERT below can leave the test.
  vxb::set_max_decoded_bytes(ArtifactKind::Graph, saved);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "payload decompression failed: decoded payload exceeds 4096 bytes");
}

// Each kind inflates only as far as what such an artifact can really hold: a bomb in a shared
// registry file (a few KB that inflate to tens of MB) is refused before its payload exists,
// while the bulk artifacts keep room for the largest workspaces.
TEST(VxbContainer, DecodedLimitPerKind) {
  struct Case {
    ArtifactKind kind;
    uint64_t limit;
  };
  // One row for each kind byte from 1 to 11. A new kind needs a row here and a wider loop in
  // MaxArtifactBytesSetting.
  const Case cases[] = {
      {ArtifactKind::Graph, uint64_t{1} << 30},
      {ArtifactKind::DocTree, uint64_t{1} << 30},
      {ArtifactKind::DocTreeCache, uint64_t{1} << 30},
      {ArtifactKind::FeatureCatalog, uint64_t{1} << 30},
      {ArtifactKind::IncrementalManifest, uint64_t{1} << 30},
      {ArtifactKind::QualityDashboard, uint64_t{1} << 30},
      {ArtifactKind::Search, uint64_t{1} << 30},
      {ArtifactKind::SnapshotManifest, uint64_t{4} << 20},
      {ArtifactKind::CurrentPointer, uint64_t{4} << 20},
      {ArtifactKind::TrendRecord, uint64_t{4} << 20},
      {ArtifactKind::ManagedRegistry, uint64_t{64} << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(vxb::artifact_kind_display_name(c.kind)));
    EXPECT_EQ(vxb::default_max_decoded_bytes(c.kind), c.limit);
    // The limit in force must equal the default, which holds only while tests that change a limit
    // restore it.
    EXPECT_EQ(vxb::max_decoded_bytes(c.kind), c.limit);
    // Bulk kinds stop here, so the test does not have to build payloads of 1 GiB. The three record
    // kinds at 4 MiB and the registry at 64 MiB go on.
    if (c.limit > (uint64_t{64} << 20)) continue;
    // Exactly the limit inflates; one byte more is refused, naming the limit.
    const std::string at_limit(c.limit, '\0');
    EXPECT_TRUE(vxb::unpack_container(make(c.kind, 1, 0x01, at_limit), c.kind, 1).ok());
    // For a 4 MiB kind the payload is 4194305 bytes and the message names 4194304: the limit, not
    // the size found.
    auto over = vxb::unpack_container(make(c.kind, 1, 0x01, at_limit + "x"), c.kind, 1);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message(),
              "payload decompression failed: decoded payload exceeds " + std::to_string(c.limit) + " bytes");
    // A stored (uncompressed) payload above the limit is refused the same way.
    auto stored = vxb::unpack_container(make(c.kind, 1, 0x00, at_limit + "x"), c.kind, 1);
    ASSERT_FALSE(stored.ok());
    // The text speaks of decompression even though the compressed bit is clear, so callers see one
    // message for an oversized payload however it was stored.
    EXPECT_EQ(stored.error().message(), over.error().message());
  }
  EXPECT_EQ(vxb::largest_max_decoded_bytes(), uint64_t{1} << 30);
}

TEST(VxbContainer, MaxArtifactBytesSetting) {
  struct Case {
    std::optional<std::string_view> value;
    std::optional<uint64_t> bulk;  // the bulk kinds' limit after it; nullopt: refused, unchanged
  };
  // Unset and empty both mean the default. Suffixes are binary multiples, so 64K is 65536, and a
  // lower-case m is accepted. Zero is a real limit of no bytes, not a way to switch the limit off.
  // Signs, fractions, leading spaces, a bare suffix and values beyond 64 bits are refused.
  const Case cases[] = {
      {std::nullopt, uint64_t{1} << 30},
      {"", uint64_t{1} << 30},
      {"2147483648", uint64_t{2} << 30},
      {"3G", uint64_t{3} << 30},
      {"512m", uint64_t{512} << 20},
      {"64K", uint64_t{64} << 10},
      {"0", 0},
      {"1.5G", std::nullopt},
      {"-1", std::nullopt},
      {"G", std::nullopt},
      {" 1G", std::nullopt},
      {"1T", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"17179869184G", std::nullopt},  // 2^34 GiB does not fit in 64 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value.value_or("(unset)")));
    auto applied = vxb::apply_max_artifact_bytes_setting(c.value);
    // A refused setting must leave the 1 GiB default in place. That can be checked because the
    // loop at the end of each row resets the limits.
    const uint64_t expected = c.bulk.value_or(uint64_t{1} << 30);
    EXPECT_EQ(applied.ok(), c.bulk.has_value());
    if (!applied.ok()) {
      EXPECT_EQ(applied.error(), "invalid VELLIX_MAX_ARTIFACT_BYTES `" + std::string(*c.value) +
                                     "`: expected a byte count such as 2147483648 or 2G");
    }
    EXPECT_EQ(vxb::max_decoded_bytes(ArtifactKind::Graph), expected);
    EXPECT_EQ(vxb::max_decoded_bytes(ArtifactKind::Search), expected);
    // The registries and the small records keep their own limits whatever the setting says.
    EXPECT_EQ(vxb::max_decoded_bytes(ArtifactKind::ManagedRegistry), uint64_t{64} << 20);
    EXPECT_EQ(vxb::max_decoded_bytes(ArtifactKind::CurrentPointer), uint64_t{4} << 20);
    // Bytes 1 to 11 are the valid kinds. Resetting them all keeps one row's setting out of the
    // next row and out of later tests.
    for (uint8_t b = 1; b <= 11; ++b) {
      const auto kind = static_cast<ArtifactKind>(b);
      vxb::set_max_decoded_bytes(kind, vxb::default_max_decoded_bytes(kind));
    }
  }
}

}  // namespace

namespace {

using vellix::json::Value;

// Mixes a fraction, a negative number, null, a boolean and nesting, so a round trip that loses a
// type or a sign shows up as inequality.
Value sample_tree() {
  vellix::json::Object o;
  o.set("schema_version", 4);
  o.set("name", "graph");
  o.set("ratio", 0.5);
  o.set("items", Value(vellix::json::Array{Value(1), Value(-2), Value(nullptr), Value(true)}));
  return Value(std::move(o));
}

TEST(VxbValues, StructuredRoundTripKeepsTreeAndFlags) {
  auto bytes = vxb::encode_json_value_container(ArtifactKind::Graph, 4, sample_tree());
  ASSERT_TRUE(bytes.ok());
  // The structured encoder sets the compressed bit itself and leaves the raw bit clear, which is
  // what lets decode_value accept the result.
  EXPECT_EQ(static_cast<uint8_t>(bytes.value()[10]), 0x01);
  auto back = vxb::decode_value(bytes.value(), ArtifactKind::Graph, 4);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back.value(), sample_tree());
}

TEST(VxbValues, RawPayloadRefusedByStructuredDecode) {
  std::string raw = make(ArtifactKind::Search, 4, 0x05, "archive");
  auto r = vxb::decode_value(raw, ArtifactKind::Search, 4);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "payload decode failed: artifact has a raw payload; use decode_raw");
}

TEST(VxbValues, RecordReaderFailureBecomesPayloadDecodeError) {
  struct Err {
    std::string message;
  };
  auto bytes = vxb::encode_json_value_container(ArtifactKind::Graph, 4, sample_tree());
  ASSERT_TRUE(bytes.ok());
  // The container is sound and the reader fails whatever value it is given, so the error can come
  // from the reader alone. Its message field is carried over behind the payload decode prefix.
  auto r = vxb::decode<int>(bytes.value(), ArtifactKind::Graph, 4,
                            [](Value) { return vellix::Result<int, Err>(vellix::Err(Err{"missing field `nodes`"})); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "payload decode failed: missing field `nodes`");
}

TEST(VxbValues, InspectionShowsDamagedAndExtendedContainers) {
  auto bytes = vxb::encode_json_value_container(ArtifactKind::FeatureCatalog, 1, sample_tree());
  ASSERT_TRUE(bytes.ok());
  // unpack_container calls such a container truncated. Inspection is meant for looking at damaged
  // artifacts and shows it anyway.
  std::string extended = bytes.value() + "!";
  auto shown = vxb::inspect_artifact_bytes(extended);
  ASSERT_TRUE(shown.ok());
  const Value& head = *shown->find("head");
  EXPECT_EQ(*head.find("artifact_kind"), Value("feature_catalog"));
  // total_len is the real number of bytes, so it exceeds payload_len by the 51 of framing plus the
  // one appended.
  EXPECT_EQ(head.find("total_len")->as_u64(), head.find("payload_len")->as_u64() + 52);
  EXPECT_EQ(*shown->find("body"), sample_tree());
  const char* keys[] = {"format_version", "artifact_kind", "schema_version", "flags",
                        "compressed",     "raw_payload",   "payload_len",    "total_len"};
  // Looked up by position because the order of the keys is part of the view. The bound 8 must
  // follow the number of keys listed above.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(head.as_object().at_index(i).key, keys[i]);
  // the document form of the same inspection prints the body as the tree does
  auto as_document = vxb::inspect_artifact(extended);
  ASSERT_TRUE(as_document.ok());
  EXPECT_EQ(as_document->head, head);
  EXPECT_EQ(vellix::json::to_pretty(as_document->body), vellix::json::to_pretty(sample_tree()));

  std::string damaged = bytes.value();
  // Flipping a bit in the last byte breaks the trailer and nothing else, so header and body can
  // still be shown.
  damaged.back() ^= 1;  // checksum byte
  EXPECT_TRUE(vxb::inspect_artifact_bytes(damaged).ok());

  // A raw payload is summarised rather than shown. The 300 is its decoded length, not the smaller
  // number of bytes stored after compression.
  std::string raw = make(ArtifactKind::Search, 4, 0x05, std::string(300, 'z'));
  auto raw_shown = vxb::inspect_artifact_bytes(raw);
  ASSERT_TRUE(raw_shown.ok());
  EXPECT_EQ(vellix::json::Value(vellix::json::Object(raw_shown->find("body")->as_object())), [] {
    vellix::json::Object o;
    o.set("raw", true);
    o.set("decoded_len", 300);
    return Value(std::move(o));
  }());
  // Forty bytes include a full header but fall short of the 51-byte minimum. Inspection tolerates
  // surplus bytes, not missing ones.
  EXPECT_FALSE(vxb::inspect_artifact_bytes(raw.substr(0, 40)).ok());
}

}  // namespace
