// Typed record readers: any bytes as one stored record, from CBOR or from JSON text. The first
// byte picks the record type and the form; the rest is the payload.
//
// CBOR: the fast path, when it accepts, must give what the checked read gives; the streamed read
// (fast, then checked) must give what decoding to a tree and reading the tree gives: the same
// accept or refuse, the same message, the same record.
// JSON text: a record read from text must also read from the parsed tree, to the same record.
// Records compare through their written form (CBOR bytes), where a NaN equals itself.
#include "base/cbor.hpp"
#include "base/json/read.hpp"
#include "base/records/cbor_source.hpp"
#include "base/records/text.hpp"
#include "doc_tree/doc_tree.hpp"
#include "fuzz_check.hpp"
#include "vellix_core/checks/manage/layers.hpp"
#include "vellix_core/graph/quality.hpp"
#include "vellix_core/graph/records.hpp"
#include "vellix_core/registries/feature_catalog.hpp"
#include "vellix_core/registries/findings_baseline.hpp"
#include "vellix_core/registries/manage/adr.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"
#include "vellix_core/store/incremental_manifest.hpp"
#include "vellix_core/store/trends.hpp"
#include "vellix_core/store/writer_records.hpp"

using namespace vellix;
namespace rr = records::read;

namespace {

template <class R>
std::string written(const R& r) {
  return cbor::encode(rr::write_record(rr::table_of<R>(), &r));
}

template <class R>
std::string outcome(const rr::ReadResult<R>& r) {
  return r.ok() ? "<ok>" : r.error().message;
}

template <class R>
void from_cbor(std::string_view bytes) {
  {
    cbor::Decoder d(bytes);
    R fast{};
    if (rr::read_record_cbor(d, rr::table_of<R>(), &fast) && d.at_end()) {
      auto checked = records::cbor_source::from_cbor_checked<R>(bytes);
      fuzz::check(checked.ok(), "the fast path accepts what the checked read refuses", outcome(checked));
      fuzz::check(written(fast) == written(*checked), "the fast path reads another record");
    }
  }
  auto streamed = records::cbor_source::from_cbor<R>(bytes);
  auto tree = cbor::decode(bytes);
  std::string via_tree;
  rr::ReadResult<R> from_tree = Err(rr::ReadError{});
  if (!tree.ok()) {
    via_tree = tree.error().message;
  } else {
    from_tree = rr::from_value<R>(std::move(tree).value());
    via_tree = outcome(from_tree);
  }
  fuzz::check(outcome(streamed) == via_tree, "streamed and tree reads disagree",
              outcome(streamed) + "\n  vs\n" + via_tree);
  if (streamed.ok()) fuzz::check(written(*streamed) == written(*from_tree), "streamed and tree reads differ");
}

template <class R>
void from_text(std::string_view text) {
  auto streamed = records::text::from_json_text<R>(text);
  if (!streamed.ok()) return;
  auto tree = json::parse(text);
  fuzz::check(tree.ok(), "a record reads from text that does not parse", tree.ok() ? "" : tree.error().to_string());
  auto from_tree = rr::from_value<R>(std::move(tree).value());
  fuzz::check(from_tree.ok(), "a record reads from text but not from its tree", outcome(from_tree));
  fuzz::check(written(*streamed) == written(*from_tree), "text and tree reads differ");
}

template <class R>
void both(bool text, std::string_view bytes) {
  if (text)
    from_text<R>(bytes);
  else
    from_cbor<R>(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view bytes = fuzz::bytes(data + 1, size - 1);
  bool text = data[0] & 0x80;
  switch (data[0] & 0x7f) {
    case 0: both<graph::GraphSnapshot>(text, bytes); break;
    case 1: both<doc_tree::DocTreeDocument>(text, bytes); break;
    case 2: both<feature_catalog::FeatureCatalog>(text, bytes); break;
    case 3: both<feature_catalog::DeclaredFeatureCatalog>(text, bytes); break;
    case 4: both<incremental_manifest::IncrementalManifest>(text, bytes); break;
    case 5: both<manage::registry_io::Envelope<manage::adr::AdrRegistry>>(text, bytes); break;
    case 6: both<manage::registry_io::Envelope<manage::layers::LayerRegistry>>(text, bytes); break;
    case 7: both<graph::quality::QualityBaseline>(text, bytes); break;
    case 8: both<graph::quality::CommittedBaseline>(text, bytes); break;
    case 9: both<findings_baseline::CommittedFindingsBaseline>(text, bytes); break;
    case 10: both<platform::writer::SnapshotManifest>(text, bytes); break;
    case 11: both<platform::writer::CurrentPointer>(text, bytes); break;
    case 12: both<trends::TrendRecord>(text, bytes); break;
    default: break;
  }
  return 0;
}
