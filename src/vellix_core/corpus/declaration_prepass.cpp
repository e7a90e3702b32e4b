/*
 * Spreads the Rust files over threads that share one counter: a thread claims the next index,
 * reads that file and writes its result in the slot of the same index. Because no two threads get
 * the same index, the slots need no lock, but they may be read only after join() has waited for
 * the threads. finish_into does that before it moves the results out, and the destructor also
 * joins.
 */
#include "vellix_core/corpus/declaration_prepass.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/hash.hpp"
#include "base/os/access_log.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/os/work_pool.hpp"
#include "base/text.hpp"
#include "vellix_core/corpus/entity_node.hpp"

namespace vellix::doc_tree {

RustDeclarationPrepass::RustDeclarationPrepass(std::filesystem::path root, std::vector<std::string> paths)
    : root_(std::move(root)) {
  for (std::string& p : paths)
    if (p.ends_with(".rs")) paths_.push_back(std::move(p));
  // Sized before a thread starts: the slots must not move while threads write to them.
  found_.resize(paths_.size());
  if (paths_.empty()) return;
  const size_t count = std::min(os::usable_processors(), paths_.size());
  threads_.reserve(count);
  for (size_t t = 0; t < count; ++t) {
    threads_.emplace_back([this] {
      // For the corpus: what it asks is no part of the record of the analysis running beside it.
      const os::access_log::Unrecorded beside;
      // The lowest priority of the normal policy: a busy processor's other threads come first.
      (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
      while (!stopped_.load(std::memory_order_relaxed)) {
        const size_t i = next_.fetch_add(1);
        if (i >= paths_.size()) break;
        // A file that fails here or below leaves its slot empty, and finish_into passes over it.
        auto confined = os::confine(root_.native(), paths_[i]);
        if (!confined) continue;
        auto content = os::read_file(confined.value(), kSourceFileByteLimit);
        if (!content || !text::is_valid_utf8(content.value())) continue;
        const std::string& text = content.value();
        found_[i] = analyze::syntax::KnownDeclarationLines{text.size(), hash::fnv1a64(text),
                                                           analyze::syntax::text_declaration_lines(text)};
      }
    });
  }
}

void RustDeclarationPrepass::join(bool stop) {
  if (stop) stopped_.store(true);
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

RustDeclarationPrepass::~RustDeclarationPrepass() { join(true); }

// Call it once: the paths are moved out and the slots emptied, while paths_ keeps its length.
void RustDeclarationPrepass::finish_into(analyze::syntax::DeclarationLineTable& table, bool every_file) {
  join(!every_file);
  for (size_t i = 0; i < paths_.size(); ++i)
    if (found_[i]) table.try_emplace(std::move(paths_[i]), std::move(*found_[i]));
  std::vector<std::optional<analyze::syntax::KnownDeclarationLines>>().swap(found_);
}

}  // namespace vellix::doc_tree
