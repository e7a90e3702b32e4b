// search (build): the segment memo.
#include "vellix_core/search/build_memo.hpp"

#include <elf.h>
#include <link.h>

#include <cstring>
#include <limits>

#include "fulltext/segment.hpp"

namespace vellix::search {

namespace {

constexpr std::string_view kMagic = "VXSM";
constexpr std::uint32_t kMemoVersion = 1;
constexpr std::size_t kArtifactDigits = 64;

void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string_view digest_view(const hash::Sha256Digest& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

// Reads the memo's fields from the front, refusing to run past the end.
class MemoReader {
 public:
  explicit MemoReader(std::string_view bytes) : rest_(bytes) {}
  bool uint(int width, std::uint64_t& out) {
    if (rest_.size() < static_cast<std::size_t>(width)) return false;
    out = 0;
    for (int i = 0; i < width; ++i) out |= std::uint64_t{static_cast<unsigned char>(rest_[i])} << (8 * i);
    rest_.remove_prefix(static_cast<std::size_t>(width));
    return true;
  }
  bool run(std::uint64_t n, std::string_view& out) {
    if (rest_.size() < n) return false;
    out = rest_.substr(0, static_cast<std::size_t>(n));
    rest_.remove_prefix(static_cast<std::size_t>(n));
    return true;
  }
  bool digest(hash::Sha256Digest& out) {
    std::string_view run_bytes;
    if (!run(out.size(), run_bytes)) return false;
    std::memcpy(out.data(), run_bytes.data(), out.size());
    return true;
  }
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// The desc of the GNU build-id note among the main program's notes.
int find_build_id(dl_phdr_info* info, std::size_t, void* data) {
  auto* out = static_cast<std::string*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const char* at = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
    std::size_t left = ph.p_memsz;
    while (left >= sizeof(ElfW(Nhdr))) {
      ElfW(Nhdr) note;
      std::memcpy(&note, at, sizeof note);
      const std::size_t name_size = (std::size_t{note.n_namesz} + 3) & ~std::size_t{3};
      const std::size_t desc_size = (std::size_t{note.n_descsz} + 3) & ~std::size_t{3};
      if (name_size > left - sizeof note || desc_size > left - sizeof note - name_size) break;
      const char* name = at + sizeof note;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        out->assign(name + name_size, note.n_descsz);
        return 1;
      }
      at += sizeof note + name_size + desc_size;
      left -= sizeof note + name_size + desc_size;
    }
  }
  return 1;  // only the main program, the first entry, is looked at
}

}  // namespace

std::string_view program_build_identity() {
  static const std::string identity = [] {
    std::string id;
    dl_iterate_phdr(find_build_id, &id);
    return id;
  }();
  return identity;
}

// A field added to the record must be added to its digest too, or a build could take a segment
// whose documents differ in it.
static_assert(sizeof(SearchRecord) == 11 * sizeof(std::string) + sizeof(MetadataFields) +
                                          sizeof(std::vector<std::string>) + 2 * sizeof(std::uint64_t),
              "record_digest must cover every field of SearchRecord");

hash::Sha256Digest record_digest(const SearchRecord& r) {
  hash::Sha256 sha;
  std::string head;
  const auto number = [&](std::uint64_t v) {
    head.clear();
    put_le(head, v, 8);
    sha.update(head);
  };
  const auto text = [&](std::string_view s) {
    number(s.size());
    sha.update(s);
  };
  for (const std::string* s :
       {&r.kind, &r.id, &r.name, &r.signature, &r.doc, &r.body, &r.context, &r.metadata, &r.links})
    text(*s);
  number(r.metadata_fields.size());
  for (const std::string& m : r.metadata_fields) text(m);
  text(r.file_path);
  text(r.page_node_id);
  number(r.breadcrumb.size());
  for (const std::string& b : r.breadcrumb) text(b);
  number(r.line);
  number(r.end_line);
  return sha.finish();
}

void SegmentDigest::add(std::uint64_t ordinal, const hash::Sha256Digest& document) {
  std::string head;
  put_le(head, ordinal, 8);
  head += digest_view(document);
  sha_.update(head);
}

std::string encode_segment_memo(const SegmentMemo& memo, std::uint32_t threads, std::uint64_t budget) {
  const std::string_view identity = program_build_identity();
  if (memo.artifact_checksum.size() != kArtifactDigits) return std::string();
  std::string out(kMagic);
  put_le(out, kMemoVersion, 4);
  put_le(out, threads, 4);
  put_le(out, budget, 8);
  put_le(out, fulltext::segment::kVersion, 4);
  put_le(out, identity.size(), 2);
  out += identity;
  out += memo.artifact_checksum;
  put_le(out, memo.segments.size(), 4);
  for (const MemoSegment& s : memo.segments) {
    put_le(out, s.worker, 4);
    put_le(out, s.documents, 4);
    out += digest_view(s.digest);
    put_le(out, s.name.size(), 2);
    out += s.name;
  }
  out += digest_view(hash::sha256(out));
  return out;
}

std::optional<SegmentMemo> decode_segment_memo(std::string_view bytes, std::uint32_t threads, std::uint64_t budget) {
  const std::string_view identity = program_build_identity();
  if (identity.empty() || bytes.size() < 32) return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - 32);
  if (digest_view(hash::sha256(body)) != bytes.substr(body.size())) return std::nullopt;
  MemoReader in(body);
  std::string_view magic, stored_identity;
  std::uint64_t version = 0, stored_threads = 0, stored_budget = 0, format = 0, identity_len = 0, count = 0;
  if (!in.run(kMagic.size(), magic) || magic != kMagic || !in.uint(4, version) || version != kMemoVersion ||
      !in.uint(4, stored_threads) || stored_threads != threads || !in.uint(8, stored_budget) ||
      stored_budget != budget || !in.uint(4, format) || format != fulltext::segment::kVersion ||
      !in.uint(2, identity_len) || !in.run(identity_len, stored_identity) || stored_identity != identity)
    return std::nullopt;
  SegmentMemo memo;
  std::string_view artifact;
  if (!in.run(kArtifactDigits, artifact) || !in.uint(4, count)) return std::nullopt;
  memo.artifact_checksum = std::string(artifact);
  for (std::uint64_t i = 0; i < count; ++i) {
    MemoSegment s;
    std::uint64_t worker = 0, documents = 0, name_len = 0;
    std::string_view name;
    if (!in.uint(4, worker) || worker >= threads || !in.uint(4, documents) || !in.digest(s.digest) ||
        !in.uint(2, name_len) || !in.run(name_len, name))
      return std::nullopt;
    s.worker = static_cast<std::uint32_t>(worker);
    s.documents = static_cast<std::uint32_t>(documents);
    s.name = std::string(name);
    memo.segments.push_back(std::move(s));
  }
  if (!in.done()) return std::nullopt;
  return memo;
}

}  // namespace vellix::search
