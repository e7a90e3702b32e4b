// search (build): the index schema and document, the build of `search.vx` and its packing.
#include "vellix_core/search/build.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/os/thread.hpp"
#include "base/os/work_pool.hpp"
#include "base/text.hpp"
#include "fulltext/directory.hpp"
#include "fulltext/writer.hpp"
#include "vellix_core/artifacts/vxb.hpp"

namespace vellix::search {

namespace {

constexpr std::string_view kStagingPrefix = ".search-build-";
// DocTree nodes turned into index documents per pool round.
constexpr std::size_t kRecordBlockNodes = 4096;

// Removes the staging directory when the build leaves, however it leaves; a failed removal is
// ignored (a killed build may leave one behind as well).
class StagingGuard {
 public:
  explicit StagingGuard(std::string path) : path_(std::move(path)) {}
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;
  ~StagingGuard() { (void)os::remove_tree(path_); }

 private:
  std::string path_;
};

class StepClock {
 public:
  explicit StepClock(SearchBuildTimings* out) : out_(out), start_(std::chrono::steady_clock::now()) {}
  // Adds the time since the last lap to `slot` (when timings are wanted).
  void lap(double SearchBuildTimings::*slot) {
    const auto now = std::chrono::steady_clock::now();
    if (out_) out_->*slot += std::chrono::duration<double>(now - start_).count();
    start_ = now;
  }

 private:
  SearchBuildTimings* out_;
  std::chrono::steady_clock::time_point start_;
};

// Runs a task on a thread of its own until wait(), which passes on what the task threw; with no
// thread to spare, the task runs inside wait().
class SideTask {
 public:
  explicit SideTask(std::function<void()> task) : task_(std::move(task)) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread: wait() runs the task.
    }
  }
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;
  ~SideTask() {
    if (thread_.joinable()) thread_.join();
  }
  void wait() {
    if (thread_.joinable()) {
      thread_.join();
    } else if (task_) {
      run();
    }
    task_ = nullptr;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  void run() {
    try {
      task_();
    } catch (...) {
      failure_ = std::current_exception();
    }
  }
  std::function<void()> task_;
  std::exception_ptr failure_;
  std::thread thread_;
};

std::string valid_text(std::string s) { return text::is_valid_utf8(s) ? std::move(s) : text::from_utf8_lossy(s); }

void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

fulltext::Schema search_schema() {
  using fulltext::Indexing;
  fulltext::Schema s;
  auto text = [&](std::string_view name, Indexing indexing, bool stored = true) {
    s.add_text_field(std::string(name), indexing, stored);
  };
  text("kind", Indexing::Raw);
  text("id", Indexing::Default);
  text("name", Indexing::Default);
  text("identifier_terms", Indexing::Default, false);
  for (std::string_view name : {"signature", "doc", "body", "context", "metadata", "links"})
    text(name, Indexing::Default);
  for (std::string_view name : kMetadataFieldNames) {
    const bool tokenized = name == "doc_references" || name == "doc_code_languages" || name == "link_kinds";
    text(name, tokenized ? Indexing::Default : Indexing::Raw);
  }
  text("file_path", Indexing::Raw);
  s.add_u64_field("line", true).add_u64_field("end_line", true);
  text("page_node_id", Indexing::Raw);
  text("breadcrumb", Indexing::Default);
  // The field list above is fixed and valid, so building it cannot fail.
  return s.build().value();
}

fulltext::Document search_index_document(SearchRecord record) {
  std::vector<std::string_view> texts = {record.id,   record.name,    record.file_path, record.signature, record.doc,
                                         record.body, record.context, record.metadata,  record.links};
  for (const std::string& m : record.metadata_fields) texts.push_back(m);
  for (const std::string& b : record.breadcrumb) texts.push_back(b);
  std::string terms = identifier_terms(texts);

  fulltext::Document d;
  std::uint32_t field = 0;
  // Fields are added in schema order, so each one's handle is the next position.
  auto add = [&](std::string value) { d.add_text(fulltext::Field{field++}, valid_text(std::move(value))); };
  add(std::move(record.kind));
  add(std::move(record.id));
  add(std::move(record.name));
  add(std::move(terms));
  add(std::move(record.signature));
  add(std::move(record.doc));
  add(std::move(record.body));
  add(std::move(record.context));
  add(std::move(record.metadata));
  add(std::move(record.links));
  for (std::string& m : record.metadata_fields) {
    if (m.empty())
      ++field;
    else
      add(std::move(m));
  }
  add(std::move(record.file_path));
  d.add_u64(fulltext::Field{field++}, record.line);
  d.add_u64(fulltext::Field{field++}, record.end_line);
  add(std::move(record.page_node_id));
  add(join_texts(record.breadcrumb, " > "));
  return d;
}

Result<SearchBuildStats, SearchError> build_search_index(const graph::EntityGraph& graph,
                                                         const std::string& artifact_path,
                                                         const doc_tree::DocTreeDocument& doc,
                                                         const SearchBuildOptions& options) {
  std::string parent(os::parent_path(artifact_path));
  if (parent.empty()) parent = ".";
  if (auto made = os::create_dirs(parent); !made)
    return Err(SearchError::system("failed to create staging parent: " + made.error().message));
  auto staging = os::make_temp_dir_in(parent, kStagingPrefix);
  if (!staging) return Err(SearchError::system("failed to create build dir: " + staging.error().message));
  const StagingGuard guard(staging.value());

  StepClock clock(options.timings);
  const fulltext::Schema schema = search_schema();
  fulltext::FsDirectory dir(staging.value());
  fulltext::WriterOptions writer_options;
  writer_options.threads = kWriterThreads;
  writer_options.memory_budget = kWriterMemoryBudget;
  auto writer = fulltext::IndexWriter::create(dir, schema, writer_options);
  if (!writer) return Err(SearchError::engine_error(std::move(writer).error()));

  const RelationContextMap contexts = relation_contexts(graph);
  const MarkdownSectionMap sections = markdown_section_ids(graph);
  const DocTreeNodeIndex nodes(doc);
  clock.lap(&SearchBuildTimings::maps);

  const RecordSources sources{graph, doc, contexts, sections, nodes};
  const std::vector<const doc_tree::IndexNode*> preorder = doc.preorder_nodes();
  clock.lap(&SearchBuildTimings::records);

  // Records and their documents are made on the pool a block of nodes at a time and handed to the
  // writer in node order, so the index is the same for any thread count. While one block goes to
  // the writer (on a thread of its own), the next one is made, so two blocks of documents are
  // held at once.
  struct Prepared {
    std::optional<fulltext::Document> document;
    std::optional<std::string> entity_id;   // the record's id is a graph entity's
    std::optional<std::string> covered_id;  // the entity the record stands for
    bool file_chunk = false;
    bool markdown = false;
  };
  SearchBuildStats stats;
  std::vector<std::string> entity_ids;
  std::vector<std::string> covered_ids;
  auto prepare = [&](std::size_t begin, std::vector<Prepared>& block) {
    const std::size_t count = std::min(kRecordBlockNodes, preorder.size() - begin);
    block.assign(count, Prepared{});
    os::parallel_for(count, 0, [&](std::size_t i) {
      std::optional<SearchRecord> r = record_from_doc_tree_node(sources, *preorder[begin + i]);
      if (!r) return;
      Prepared& p = block[i];
      if (graph.find_entity(r->id)) p.entity_id = r->id;
      p.covered_id = record_entity_id(graph, *r);
      p.file_chunk = r->kind == "FileChunk";
      p.markdown = r->kind == "Markdown";
      p.document = search_index_document(std::move(*r));
    });
  };
  auto hand_over = [&](std::vector<Prepared>& block) -> Status<fulltext::Error> {
    for (Prepared& p : block) {
      if (!p.document) continue;
      if (p.entity_id) entity_ids.push_back(std::move(*p.entity_id));
      if (p.covered_id) covered_ids.push_back(std::move(*p.covered_id));
      if (p.file_chunk) ++stats.file_chunks;
      if (p.markdown) ++stats.markdown_nodes;
      auto added = writer->add_document(std::move(*p.document));
      if (!added) return Err(std::move(added).error());
    }
    block.clear();
    return ok_unit();
  };
  std::vector<Prepared> block, next;
  if (!preorder.empty()) prepare(0, block);
  for (std::size_t begin = 0; begin < preorder.size(); begin += kRecordBlockNodes) {
    const std::size_t following = begin + kRecordBlockNodes;
    Status<fulltext::Error> handed = ok_unit();
    if (following < preorder.size()) {
      SideTask side([&] { handed = hand_over(block); });
      prepare(following, next);
      side.wait();
    } else {
      handed = hand_over(block);
    }
    if (!handed) return Err(SearchError::engine_error(std::move(handed).error()));
    std::swap(block, next);
  }
  block = {};
  next = {};
  std::sort(entity_ids.begin(), entity_ids.end());
  entity_ids.erase(std::unique(entity_ids.begin(), entity_ids.end()), entity_ids.end());
  std::sort(covered_ids.begin(), covered_ids.end());
  covered_ids.erase(std::unique(covered_ids.begin(), covered_ids.end()), covered_ids.end());
  // The entities no node stands for get records of their own; their ids are entity ids too.
  std::vector<SearchRecord> unmatched = unmatched_entity_records(graph, contexts, covered_ids);
  for (SearchRecord& r : unmatched) {
    auto added = writer->add_document(search_index_document(std::move(r)));
    if (!added) return Err(SearchError::engine_error(std::move(added).error()));
  }
  stats.entities = static_cast<std::uint64_t>(entity_ids.size() + unmatched.size());
  clock.lap(&SearchBuildTimings::indexing);

  if (auto committed = writer->commit(); !committed)
    return Err(SearchError::engine_error(std::move(committed).error()));
  if (auto closed = writer->close(); !closed) return Err(SearchError::engine_error(std::move(closed).error()));
  clock.lap(&SearchBuildTimings::commit);

  auto payload = options.pack ? options.pack(staging.value()) : pack_index_files(staging.value());
  if (!payload) return Err(SearchError::system("failed to pack search artifact: " + payload.error().message));
  clock.lap(&SearchBuildTimings::packing);
  if (options.timings) options.timings->payload_bytes = payload->size();

  // Every artifact written must load again: the reader refuses a payload over the kind's limit.
  const std::uint64_t limit = vxb::max_decoded_bytes(vxb::ArtifactKind::Search);
  if (payload->size() > limit)
    return Err(SearchError::system("failed to write search artifact: search payload is " +
                                   std::to_string(payload->size()) + " bytes, above the " + std::to_string(limit) +
                                   " byte limit of a loadable artifact"));
  auto written = options.write ? options.write(artifact_path, payload.value())
                               : vxb::write_raw_artifact_file(artifact_path, vxb::ArtifactKind::Search,
                                                              kSearchArtifactSchemaVersion, payload.value());
  if (!written) return Err(SearchError::system("failed to write search artifact: " + written.error().message));
  clock.lap(&SearchBuildTimings::container_write);
  return stats;
}

Status<os::Error> collect_index_files(const std::string& root, const std::string& dir, std::vector<IndexFile>& out) {
  auto entries = os::list_dir(dir);
  if (!entries) return Err(std::move(entries).error());
  for (const os::DirEntry& e : entries.value()) {
    const std::string path = os::join_path(dir, e.name);
    if (e.kind == os::FileKind::Dir) {
      if (auto sub = collect_index_files(root, path, out); !sub) return sub;
      continue;
    }
    if (e.kind != os::FileKind::File) continue;  // links, FIFOs, sockets, devices: never opened
    std::string rel;
    if (!os::relative_to(path, root, rel)) rel = path;
    std::string name = text::from_utf8_lossy(rel);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.ends_with(".lock")) continue;
    auto content = os::read_file(path, std::numeric_limits<std::size_t>::max(), {.follow_symlinks = false});
    if (!content) return Err(std::move(content).error());
    out.emplace_back(std::move(name), std::move(content).value());
  }
  return ok_unit();
}

Result<std::string, os::Error> pack_index_files(const std::string& staging_dir) {
  std::vector<IndexFile> files;
  if (auto collected = collect_index_files(staging_dir, staging_dir, files); !collected)
    return Err(std::move(collected).error());
  return encode_index_files(std::move(files));
}

Result<std::string, os::Error> encode_index_files(std::vector<IndexFile> files) {
  std::sort(files.begin(), files.end(), [](const IndexFile& a, const IndexFile& b) { return a.first < b.first; });
  if (files.size() > std::numeric_limits<std::uint32_t>::max())
    return Err(os::refusal(os::Error::Kind::InvalidInput, "too many index files: " + std::to_string(files.size())));
  std::uint64_t total = 4;
  for (const IndexFile& f : files) {
    if (f.first.size() > std::numeric_limits<std::uint16_t>::max())
      return Err(os::refusal(os::Error::Kind::InvalidInput, "index file name is " + std::to_string(f.first.size()) +
                                                                " bytes, above the 65535 byte limit"));
    total += 2 + f.first.size() + 8 + f.second.size();
  }
  std::string out;
  out.reserve(total);
  put_le(out, files.size(), 4);
  for (const IndexFile& f : files) {
    put_le(out, f.first.size(), 2);
    out += f.first;
    put_le(out, f.second.size(), 8);
    out += f.second;
  }
  return out;
}

}  // namespace vellix::search
