#include "vellix_core/store/redaction.hpp"

#include <array>

#include "base/hash.hpp"

namespace vellix::redaction {

namespace {

// Members of stored records whose values the system computes: content digests and fingerprints,
// snapshot ids, DocTree node ids and finding ids. A name alone is not enough: the same text can
// be a key of user data (a map keyed by file names holds whatever names a workspace has), so a
// member is exempt only in an object that also holds a key its record always writes.
struct ExemptMember {
  std::string_view key;
  std::array<std::string_view, 3> companions;  // any one of them marks the record; "" ends the list
};
constexpr ExemptMember kExemptMembers[] = {
    {"build_inputs_fingerprint", {"vellix_version"}},                    // SnapshotManifest
    {"built_against_commit", {"vellix_version"}},                        // SnapshotManifest
    {"finding_id", {"category"}},                                        // LinkFinding
    {"fingerprint", {"path", "version"}},                                // slices, cache inputs, cache manifest
    {"node_id", {"title"}},                                              // IndexNode
    {"page_node_id", {"title"}},                                         // DocTree page nodes
    {"parent_snapshot_id", {"vellix_version"}},                          // SnapshotManifest
    {"redaction_policy_version", {"vellix_version", "timestamp"}},       // SnapshotManifest, TrendRecord
    {"sha256", {"path"}},                                                // ArtifactEntry
    {"snapshot_id", {"vellix_version", "timestamp", "schema_version"}},  // manifest, trend record, pointer
    {"target_node_id", {"target"}},                                      // DocTreeLink
    {"workspace_fingerprint", {"vellix_version"}},                       // SnapshotManifest
};

}  // namespace

bool is_exempt_member(const json::Object& record, std::string_view key, const json::Value& value) {
  if (!value.is_string()) return false;
  for (const ExemptMember& m : kExemptMembers) {
    if (m.key != key) continue;
    for (std::string_view companion : m.companions) {
      if (!companion.empty() && record.find(companion) != nullptr) return true;
    }
    return false;
  }
  return false;
}

std::string policy_fingerprint(const std::vector<RedactionRule>& rules) {
  hash::SipHasher13 h(0, 0);
  h.write_str("vellix.redaction.policy");
  for (const RedactionRule& r : rules) {
    h.write_str(r.name);
    h.write_str(r.regex);
    h.write_str(r.replacement);
  }
  return hash::hex16(h.finish());
}

CompiledRules CompiledRules::compile(const std::vector<RedactionRule>& rules) {
  CompiledRules out;
  for (const RedactionRule& r : rules) {
    auto re = regex::Regex::compile(r.regex);
    if (!re.ok()) {
      out.failures_.push_back(RuleFailure{r.name, re.error().message});
      continue;
    }
    out.rules_.push_back(Compiled{std::move(re).value(), r.replacement});
  }
  return out;
}

size_t CompiledRules::apply_to_string(std::string& text) const {
  size_t total = 0;
  for (const Compiled& c : rules_) {
    if (!c.re.is_match(text)) continue;
    size_t count = 0;
    std::string replaced = c.re.replace_all(text, c.replacement, &count);
    if (count == 0) continue;
    total += count;
    text = std::move(replaced);
  }
  return total;
}

size_t CompiledRules::apply(json::Value& value) const {
  if (rules_.empty()) return 0;
  switch (value.type()) {
    case json::Type::String: return apply_to_string(value.as_string());
    case json::Type::Array: {
      size_t total = 0;
      for (json::Value& v : value.as_array()) total += apply(v);
      return total;
    }
    case json::Type::Object: {
      size_t total = 0;
      json::Object& record = value.as_object();
      for (json::Member& m : record) {
        if (is_exempt_member(record, m.key, m.value)) continue;
        total += apply(m.value);
      }
      return total;
    }
    default: return 0;
  }
}

size_t apply_redaction(const std::vector<RedactionRule>& rules, json::Value& value) {
  if (rules.empty()) return 0;
  return CompiledRules::compile(rules).apply(value);
}

std::string failure_warning(const RuleFailure& failure) {
  return "Warning: redaction rule `" + failure.name + "` is disabled: " + failure.message;
}

}  // namespace vellix::redaction
