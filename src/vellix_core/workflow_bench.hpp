// workflow_bench: the records of the built-in prescriptive suite of the workflow benchmark,
// read straight from the suite's JSON text.
// Only the record shapes with their readers and writers live here so far.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/records/read.hpp"
#include "base/records/text.hpp"

namespace vellix::workflow_bench {

struct FixtureInput {
  std::string tool;
  json::Value arguments;  // kept whole, null included
  friend bool operator==(const FixtureInput&, const FixtureInput&) = default;
};

// Every field may be absent: `[]` and `{}` read the same.
struct FixtureExpect {
  std::optional<std::string> selected_recipe;
  std::vector<std::string> required_fields;
  std::vector<std::string> recommended_commands;
  std::vector<std::string> recommended_tools;
  std::vector<std::string> disallowed_commands;
  std::optional<uint64_t> max_response_bytes;
  friend bool operator==(const FixtureExpect&, const FixtureExpect&) = default;
};

struct Fixture {
  std::string id;
  FixtureInput input;
  FixtureExpect expect;
  friend bool operator==(const Fixture&, const Fixture&) = default;
};

struct PrescriptiveSuite {
  uint32_t schema_version = 0;
  std::vector<Fixture> fixtures;
  friend bool operator==(const PrescriptiveSuite&, const PrescriptiveSuite&) = default;
};

const records::read::Table& record_table(const FixtureInput*);
const records::read::Table& record_table(const FixtureExpect*);
const records::read::Table& record_table(const Fixture*);
const records::read::Table& record_table(const PrescriptiveSuite*);

VELLIX_RECORD_READERS(PrescriptiveSuite, prescriptive_suite)
VELLIX_RECORD_READERS(Fixture, fixture)

// The whole suite text; errors carry " at line {} column {}".
records::read::ReadResult<PrescriptiveSuite> prescriptive_suite_from_json(std::string_view text);
// The value at the source's position, inside a suite being read.
records::read::ReadResult<Fixture> fixture_from_json(records::text::TextSource& s);
records::read::ReadResult<FixtureInput> fixture_input_from_json(records::text::TextSource& s);
records::read::ReadResult<FixtureExpect> fixture_expect_from_json(records::text::TextSource& s);
// The fixtures of the array whose opening bracket the source has just passed, in text order.
records::read::ReadResult<std::vector<Fixture>> deserialize_fixture_list_from_json_text(records::text::TextSource& s);

}  // namespace vellix::workflow_bench
