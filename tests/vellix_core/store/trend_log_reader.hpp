// Reads a trend log back the way outside tools do: container by container, each one's length
// taken from the payload length in its fixed-size header, every container verified and decoded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/store/trends.hpp"

namespace vellix::testing {

struct TrendLogEntry {
  uint8_t kind = 0;
  uint32_t schema_version = 0;
  uint8_t flags = 0;
  trends::TrendRecord record;
};

// The containers of a log in file order; a test failure for bytes that are not whole, valid
// trend-record containers.
inline std::vector<TrendLogEntry> walk_trend_log(std::string_view bytes) {
  std::vector<TrendLogEntry> out;
  while (!bytes.empty()) {
    if (bytes.size() < vxb::kHeaderLen) {
      ADD_FAILURE() << "trend log ends inside a header";
      return out;
    }
    uint64_t payload_len = 0;
    std::memcpy(&payload_len, bytes.data() + 11, sizeof payload_len);  // little-endian, after flags
    const uint64_t whole = vxb::kHeaderLen + payload_len + vxb::kTrailerLen;
    if (payload_len > bytes.size() || whole > bytes.size()) {
      ADD_FAILURE() << "trend log ends inside a container";
      return out;
    }
    std::string_view container = bytes.substr(0, whole);
    TrendLogEntry entry;
    entry.kind = static_cast<uint8_t>(container[5]);
    std::memcpy(&entry.schema_version, container.data() + 6, sizeof entry.schema_version);
    entry.flags = static_cast<uint8_t>(container[10]);
    auto value = vxb::decode_value(container, vxb::ArtifactKind::TrendRecord, 1);
    if (!value) {
      ADD_FAILURE() << "container " << out.size() << ": " << value.error().message();
      return out;
    }
    auto record = trends::deserialize_trend_record_from_json_value(std::move(value).value());
    if (!record) {
      ADD_FAILURE() << "container " << out.size() << ": " << record.error().message;
      return out;
    }
    entry.record = std::move(record).value();
    out.push_back(std::move(entry));
    bytes.remove_prefix(whole);
  }
  return out;
}

}  // namespace vellix::testing
