// platform::writer — the snapshot bookkeeping records (second file of the module; see writer_records.hpp).
#include "vellix_core/store/writer_records.hpp"

namespace vellix::platform::writer {

namespace r = records::read;

// The unnamed pointer parameter only selects the overload by record type and its value is never
// read, so a null pointer of the right type is enough.
const r::Table& record_table(const ArtifactEntry*) {
  using R = ArtifactEntry;
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid. The quoted keys are the stored names: a member can be renamed freely, a key cannot
  // without losing existing records.
  static const r::Table t("ArtifactEntry", {
                                               r::required<&R::path, r::Str>("path"),
                                               r::required<&R::sha256, r::Str>("sha256"),
                                               r::required<&R::schema_version, r::U32>("schema_version"),
                                           });
  return t;
}

const r::Table& record_table(const SnapshotManifest*) {
  using R = SnapshotManifest;
  using r::Omit;
  // Defaulted keys may be missing from a manifest, required ones may not. The parent id is
  // optional, so its omission depends on absence, not on an empty string. Each artifacts value is
  // described by the ArtifactEntry table above.
  static const r::Table t(
      "SnapshotManifest",
      {
          r::required<&R::schema_version, r::U32>("schema_version"),
          r::required<&R::snapshot_id, r::Str>("snapshot_id"),
          r::required<&R::created_at, r::Str>("created_at"),
          r::defaulted<&R::built_at, r::Str>("built_at", Omit::WhenEmpty),
          r::required<&R::vellix_version, r::Str>("vellix_version"),
          r::required<&R::workspace_fingerprint, r::Str>("workspace_fingerprint"),
          r::defaulted<&R::build_inputs_fingerprint, r::Str>("build_inputs_fingerprint", Omit::WhenEmpty),
          r::defaulted<&R::built_against_commit, r::Str>("built_against_commit", Omit::WhenEmpty),
          r::defaulted<&R::redaction_policy_version, r::Str>("redaction_policy_version", Omit::WhenEmpty),
          r::required<&R::artifacts, r::Map<r::Rec<ArtifactEntry>>>("artifacts"),
          r::defaulted<&R::parent_snapshot_id, r::Opt<r::Str>>("parent_snapshot_id", Omit::WhenAbsent),
      });
  return t;
}

const r::Table& record_table(const CurrentPointer*) {
  using R = CurrentPointer;
  // Both keys are required, but the id is described only as a string; read_current_pointer rejects
  // one that is not a plain path component.
  static const r::Table t("CurrentPointer", {
                                                r::required<&R::schema_version, r::U32>("schema_version"),
                                                r::required<&R::snapshot_id, r::Str>("snapshot_id"),
                                            });
  return t;
}

}  // namespace vellix::platform::writer
