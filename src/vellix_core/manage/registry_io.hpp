// manage::registry_io: the envelope that every managed registry file stores: the registry's name,
// a schema version and the registry's own payload record. One reader generic over the payload;
// the workspace store compares `registry` with the registry it opened, this reader does not.
// Only the envelope record with its readers and writer lives here so far.
#pragma once

#include <cstdint>
#include <string>

#include "vellix_core/doc_symbols.hpp"
#include "vellix_core/feature_catalog.hpp"
#include "vellix_core/findings_baseline.hpp"
#include "vellix_core/graph/quality.hpp"
#include "vellix_core/manage/adr.hpp"
#include "vellix_core/manage/invariants.hpp"
#include "vellix_core/manage/landmines.hpp"
#include "vellix_core/manage/layers.hpp"
#include "vellix_core/records/read.hpp"

namespace vellix::manage::registry_io {

template <class Payload>
struct Envelope {
  std::string registry;
  uint32_t schema_version = 0;
  Payload payload{};
  friend bool operator==(const Envelope&, const Envelope&) = default;
};

template <class Payload>
const records::read::Table& record_table(const Envelope<Payload>*) {
  namespace r = records::read;
  using R = Envelope<Payload>;
  static const r::Table t("Envelope", {
                                          r::required<&R::registry, r::Str>("registry"),
                                          r::required<&R::schema_version, r::U32>("schema_version"),
                                          r::required<&R::payload, r::Rec<Payload>>("payload"),
                                      });
  return t;
}

template <class Payload>
records::read::ReadResult<Envelope<Payload>> deserialize_registry_envelope_from_json_object(json::Object o) {
  return records::read::keyed_from_value<Envelope<Payload>>(json::Value(std::move(o)));
}
template <class Payload>
records::read::ReadResult<Envelope<Payload>> registry_envelope_from_json_array(json::Array a) {
  return records::read::positional_from_value<Envelope<Payload>>(json::Value(std::move(a)));
}
template <class Payload>
records::read::ReadResult<Envelope<Payload>> deserialize_registry_envelope_from_json_value(json::Value v) {
  return records::read::from_value<Envelope<Payload>>(std::move(v));
}
template <class Payload>
json::Value registry_envelope_to_json_value(const Envelope<Payload>& e) {
  return records::read::write_record(records::read::table_of<Envelope<Payload>>(), &e);
}

// The eight registries, by the name each stores in `registry`.
using FeatureRegistryEnvelope = Envelope<feature_catalog::DeclaredFeatureCatalog>;        // "features"
using LandmineRegistryEnvelope = Envelope<landmines::LandmineRegistry>;                  // "landmines"
using InvariantRegistryEnvelope = Envelope<invariants::InvariantRegistry>;               // "invariants"
using FindingsBaselineEnvelope = Envelope<findings_baseline::CommittedFindingsBaseline>;  // "findings-baseline"
using LayerRegistryEnvelope = Envelope<layers::LayerRegistry>;                           // "layers"
using DocSymbolRegistryEnvelope = Envelope<doc_symbols::DocSymbolRegistry>;              // "doc-symbols"
using AdrRegistryEnvelope = Envelope<adr::AdrRegistry>;                                  // "adr"
using QualityBaselineEnvelope = Envelope<graph::quality::CommittedBaseline>;             // "quality-baseline"

#define VELLIX_ENVELOPE_POSITIONAL(name, Type) \
  inline records::read::ReadResult<Type> name##_envelope_from_json_array(json::Array a) { \
    return registry_envelope_from_json_array<decltype(Type::payload)>(std::move(a));      \
  }
VELLIX_ENVELOPE_POSITIONAL(feature_registry, FeatureRegistryEnvelope)
VELLIX_ENVELOPE_POSITIONAL(landmine_registry, LandmineRegistryEnvelope)
VELLIX_ENVELOPE_POSITIONAL(invariant_registry, InvariantRegistryEnvelope)
VELLIX_ENVELOPE_POSITIONAL(findings_baseline, FindingsBaselineEnvelope)
VELLIX_ENVELOPE_POSITIONAL(layer_registry, LayerRegistryEnvelope)
VELLIX_ENVELOPE_POSITIONAL(doc_symbol_registry, DocSymbolRegistryEnvelope)
VELLIX_ENVELOPE_POSITIONAL(adr_registry, AdrRegistryEnvelope)
VELLIX_ENVELOPE_POSITIONAL(quality_baseline, QualityBaselineEnvelope)
#undef VELLIX_ENVELOPE_POSITIONAL

}  // namespace vellix::manage::registry_io
