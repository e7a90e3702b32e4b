/*
 * Describes the benchmark suite's nested records as field tables and reads them from JSON text. A
 * suite holds a list of fixtures, each with an input and an expectation, and each table refers to
 * the next by record type. One entry point takes the whole text, while the others read from a
 * source shared with the caller and move its position on, so calls must follow the order of the
 * text.
 */
#include "vellix_core/workflow_bench.hpp"

namespace vellix::workflow_bench {

namespace r = records::read;
using Strings = r::List<r::Str>;

const r::Table& record_table(const FixtureInput*) {
  using R = FixtureInput;
  static const r::Table t("FixtureInput", {
                                              r::required<&R::tool, r::Str>("tool"),
                                              r::required<&R::arguments, r::AnyValue>("arguments"),
                                          });
  return t;
}

const r::Table& record_table(const FixtureExpect*) {
  using R = FixtureExpect;
  using r::Omit;
  // The Omit rule applies on writing: an unset optional or an empty list leaves its key out. A
  // max_response_bytes of 0 is a set value, not an absent one, so it differs from a missing limit.
  static const r::Table t(
      "FixtureExpect", {
                           r::defaulted<&R::selected_recipe, r::Opt<r::Str>>("selected_recipe", Omit::WhenAbsent),
                           r::defaulted<&R::required_fields, Strings>("required_fields", Omit::WhenEmpty),
                           r::defaulted<&R::recommended_commands, Strings>("recommended_commands", Omit::WhenEmpty),
                           r::defaulted<&R::recommended_tools, Strings>("recommended_tools", Omit::WhenEmpty),
                           r::defaulted<&R::disallowed_commands, Strings>("disallowed_commands", Omit::WhenEmpty),
                           r::defaulted<&R::max_response_bytes, r::Opt<r::U64>>("max_response_bytes", Omit::WhenAbsent),
                       });
  return t;
}

const r::Table& record_table(const Fixture*) {
  using R = Fixture;
  static const r::Table t("Fixture", {
                                         r::required<&R::id, r::Str>("id"),
                                         r::required<&R::input, r::Rec<FixtureInput>>("input"),
                                         r::required<&R::expect, r::Rec<FixtureExpect>>("expect"),
                                     });
  return t;
}

const r::Table& record_table(const PrescriptiveSuite*) {
  using R = PrescriptiveSuite;
  static const r::Table t("PrescriptiveSuite", {
                                                   r::required<&R::schema_version, r::U32>("schema_version"),
                                                   r::required<&R::fixtures, r::List<r::Rec<Fixture>>>("fixtures"),
                                               });
  return t;
}

r::ReadResult<PrescriptiveSuite> prescriptive_suite_from_json(std::string_view text) {
  return records::text::from_json_text<PrescriptiveSuite>(text);
}
r::ReadResult<Fixture> fixture_from_json(records::text::TextSource& s) {
  return records::text::read_with<r::Rec<Fixture>>(s);
}
r::ReadResult<FixtureInput> fixture_input_from_json(records::text::TextSource& s) {
  return records::text::read_with<r::Rec<FixtureInput>>(s);
}
r::ReadResult<FixtureExpect> fixture_expect_from_json(records::text::TextSource& s) {
  return records::text::read_with<r::Rec<FixtureExpect>>(s);
}

// Expects the opening bracket to be consumed already. For an array of two fixtures, next_element
// is asked three times: true, true, then false, which ends the loop. An empty array gives false at
// once and so an empty vector.
r::ReadResult<std::vector<Fixture>> deserialize_fixture_list_from_json_text(records::text::TextSource& s) {
  std::vector<Fixture> out;
  for (;;) {
    // Two tests follow: `!more` means the text is faulty, `!*more` means the array has ended.
    auto more = s.next_element();
    if (!more) return Err(std::move(more).error());
    if (!*more) return out;
    auto f = fixture_from_json(s);
    // The first bad fixture ends the read, and those already collected are discarded with `out`.
    if (!f) return Err(std::move(f).error());
    out.push_back(std::move(f).value());
  }
}

}  // namespace vellix::workflow_bench
