/*
 * Stores and compares the set of finding ids that have been accepted. The verbs that change it run
 * inside run_locked_registry_verb: they build the new baseline, from the stored one or from
 * nothing, stamp it with time, author and reason, and pass it to one shared save step that returns
 * a preview. The read-only functions call the registry reader directly, outside that wrapper. A
 * missing file is treated as an empty baseline, while a failed read is returned as an error text.
 */
#include "vellix_core/registries/findings_baseline.hpp"

#include "base/json/write.hpp"
#include "base/text.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::findings_baseline {

namespace r = records::read;

// The pointer serves only to choose the overload by record type; its value is never used.
const r::Table& record_table(const AcceptanceMeta*) {
  using R = AcceptanceMeta;
  static const r::Table t("AcceptanceMeta", {
                                                r::required<&R::accepted_at, r::Str>("accepted_at"),
                                                r::required<&R::accepted_by, r::Str>("accepted_by"),
                                                r::required<&R::reason, r::Str>("reason"),
                                            });
  return t;
}

const r::Table& record_table(const CommittedFindingsBaseline*) {
  using R = CommittedFindingsBaseline;
  // The schema version is the one field declared as defaulted; the other four are declared as
  // required.
  static const r::Table t("CommittedFindingsBaseline",
                          {
                              r::defaulted<&R::schema_version, r::U32>("schema_version"),
                              r::required<&R::accepted_at, r::Str>("accepted_at"),
                              r::required<&R::accepted_by, r::Str>("accepted_by"),
                              r::required<&R::reason, r::Str>("reason"),
                              r::required<&R::accepted, r::Map<r::Rec<AcceptanceMeta>>>("accepted"),
                          });
  return t;
}

json::Value payload_to_json_value(const CommittedFindingsBaseline& baseline) {
  return committed_findings_baseline_to_json_value(baseline);
}

std::string write_payload_json(const CommittedFindingsBaseline& baseline) {
  return json::to_pretty(payload_to_json_value(baseline));
}

namespace {

namespace rio = manage::registry_io;

// The stored baseline, or the default (empty) one when there is no file.
Result<CommittedFindingsBaseline, std::string> load_or_default(const std::filesystem::path& root) {
  // Two outcomes are kept apart: a failed read stops the verb, so an unreadable baseline is not
  // overwritten as if it were empty, while an absent file gives a fresh one.
  auto read = rio::read_managed_findings_baseline(root);
  if (!read.ok()) return Err(std::move(read).error());
  if (!read->has_value()) {
    CommittedFindingsBaseline empty;
    empty.schema_version = 1;
    return empty;
  }
  return std::move(**read);
}

using manage::OnceClock;

Result<Preview, std::string> save(const std::filesystem::path& root, CommittedFindingsBaseline& baseline,
                                  bool dry_run) {
  // The version is set on every write, whatever was loaded, and the change is made in the caller's
  // object. This also covers reset, which starts from a record whose version is 0.
  baseline.schema_version = 1;
  return rio::write_managed_findings_baseline(root, baseline, dry_run);
}

}  // namespace

Result<FindingIds, std::string> load_accepted_ids(const std::filesystem::path& root) {
  auto read = rio::read_managed_findings_baseline(root);
  if (!read.ok()) return Err(std::move(read).error());
  FindingIds ids;
  if (read->has_value())
    for (auto& entry : (*read)->accepted) ids.insert(ids.end(), entry.first);
  return ids;
}

Result<Preview, std::string> accept(const std::filesystem::path& root, const FindingIds& live, std::string_view reason,
                                    std::string_view accepted_by, const Timestamp& now, bool dry_run) {
  if (text::trim(reason).empty()) return Err(std::string("findings-baseline accept requires a non-empty --reason"));
  OnceClock clock(now);
  return rio::run_locked_registry_verb(root, dry_run, [&](bool dry) -> Result<Preview, std::string> {
    // Loading happens inside the callback so that the read and the write fall under the same lock.
    // Moved outside, a change made by another process in between could be lost.
    auto loaded = load_or_default(root);
    if (!loaded.ok()) return Err(std::move(loaded).error());
    CommittedFindingsBaseline baseline = std::move(loaded).value();
    // One timestamp serves both the entries and the baseline's own fields, so they agree exactly.
    const std::string& at = clock();
    const AcceptanceMeta meta{at, std::string(accepted_by), std::string(reason)};
    // insert_or_assign replaces the metadata of an id that was accepted before; a plain insert
    // would keep the old author and reason. With no live ids the entries stay as they are, but the
    // baseline's own time, author and reason still change.
    for (const std::string& id : live) baseline.accepted.insert_or_assign(id, meta);
    baseline.accepted_at = at;
    baseline.accepted_by = std::string(accepted_by);
    baseline.reason = std::string(reason);
    return save(root, baseline, dry);
  });
}

Result<Preview, std::string> reset(const std::filesystem::path& root, const Timestamp& now, bool dry_run) {
  OnceClock clock(now);
  return rio::run_locked_registry_verb(root, dry_run, [&](bool dry) -> Result<Preview, std::string> {
    CommittedFindingsBaseline baseline;
    baseline.accepted_at = clock();
    baseline.accepted_by = "reset";
    baseline.reason = "reset accepted findings";
    return save(root, baseline, dry);
  });
}

Result<Preview, std::string> prune(const std::filesystem::path& root, const FindingIds& live, const Timestamp& now,
                                   bool dry_run) {
  OnceClock clock(now);
  return rio::run_locked_registry_verb(root, dry_run, [&](bool dry) -> Result<Preview, std::string> {
    auto loaded = load_or_default(root);
    if (!loaded.ok()) return Err(std::move(loaded).error());
    CommittedFindingsBaseline baseline = std::move(loaded).value();
    // With {a, b} accepted and only b live, a is dropped and b remains. An empty live set removes
    // every entry, so callers must pass the complete list of current findings.
    std::erase_if(baseline.accepted, [&](const auto& entry) { return !live.contains(entry.first); });
    baseline.accepted_at = clock();
    baseline.accepted_by = "prune";
    baseline.reason = "pruned accepted findings no longer present in current reports";
    return save(root, baseline, dry);
  });
}

Result<FindingsBaselineStatus, std::string> status(const std::filesystem::path& root, const FindingIds& live) {
  auto read = rio::read_managed_findings_baseline(root);
  if (!read.ok()) return Err(std::move(read).error());
  FindingsBaselineStatus s;
  s.path = std::string(kDisplayPath);
  s.live = live.size();
  // Without a baseline nothing is accepted, so every live id counts as new. The value is replaced
  // below when a file was read.
  s.new_ = live.size();
  if (read->has_value()) {
    const CommittedFindingsBaseline& b = **read;
    s.configured = true;
    s.accepted = b.accepted.size();
    s.accepted_at = b.accepted_at;
    s.accepted_by = b.accepted_by;
    s.reason = b.reason;
    uint64_t both = 0;
    // Counts the ids in both sets, from which the other two figures follow. With live {a, b, c}
    // and accepted {b, c, d, e} the overlap is 2, giving 3 - 2 = 1 new and 4 - 2 = 2 stale. The
    // overlap cannot exceed either size, so the unsigned subtractions do not wrap.
    for (const auto& entry : b.accepted) both += live.contains(entry.first) ? 1 : 0;
    s.new_ = live.size() - both;
    s.stale = b.accepted.size() - both;
  }
  return s;
}

std::string write_status_json(const FindingsBaselineStatus& status) {
  json::Object o;
  o.set("configured", json::Value(status.configured));
  o.set("path", json::Value(status.path));
  o.set("accepted", json::Value(status.accepted));
  o.set("live", json::Value(status.live));
  // The key is `new`; the field carries an underscore because `new` is a reserved word in C++.
  o.set("new", json::Value(status.new_));
  o.set("stale", json::Value(status.stale));
  o.set("accepted_at", json::Value(status.accepted_at));
  o.set("accepted_by", json::Value(status.accepted_by));
  o.set("reason", json::Value(status.reason));
  return json::to_pretty(json::Value(std::move(o)));
}

}  // namespace vellix::findings_baseline
