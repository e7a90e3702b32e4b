// os::work_pool: one function over many inputs, on the calling thread and helper threads.
//
// The helpers are kept between calls: one that has done its share waits for the next call
// instead of ending, so a process that makes many short calls starts few threads.
//
// Calls running at once (from threads of their own, or from inside a body) share the usable
// processors: a call is lent only the helpers left free, up to one thread at work per processor,
// and a helper that has done its share of one call joins another that still has inputs left, so
// a call that started while the others held every processor gets its workers as they come free.
// The calling thread always works on its own call, so every call ends even with no helper: a
// body may wait for inputs claimed before its own, but not for one after it.
//
// Workers take the next index from a shared counter and write only the result slot of that
// index, so no lock is needed and the results come out in input order whichever input finishes
// first: the output is identical for any number of threads. Every input is run even when some
// fail; an exception escaping the function is carried to the calling thread and the one of the
// lowest failing index is rethrown there, as if the inputs had been run one after another and
// the failures held back to the end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace vellix::os {

// The logical processors the calling thread may run on (its affinity mask; at least 1).
std::size_t usable_processors();
// The workers for `items` inputs when `threads` are asked for: 0 asks for one per usable logical
// processor. Never more than the inputs, and at least 1.
std::size_t pool_size(std::size_t threads, std::size_t items);

// Calls body(i) once for every i in [0, count), each index claimed in increasing order. With one
// worker (threads == 1, or a single input) everything runs inline on the calling thread;
// otherwise the calling thread is one of the workers, and `threads` is the most the call takes
// (fewer while other calls hold the processors). When the system refuses a thread, the workers
// already running share the rest.
// `body` is called from several threads at once.
void parallel_for(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& body);

// fn(inputs[i]) for every input, in input order. `fn` is called from several threads at once.
template <typename In, typename Fn, typename R = std::invoke_result_t<Fn&, const In&>>
std::vector<R> parallel_map(const std::vector<In>& inputs, std::size_t threads, Fn&& fn) {
  static_assert(!std::is_void_v<R>, "parallel_map needs a result; use parallel_for");
  // std::vector<bool> packs its slots into shared words, so it cannot take one write per thread.
  if constexpr (std::is_default_constructible_v<R> && !std::is_same_v<R, bool>) {
    std::vector<R> out(inputs.size());
    parallel_for(inputs.size(), threads, [&](std::size_t i) { out[i] = fn(inputs[i]); });
    return out;
  } else {
    std::vector<std::optional<R>> slots(inputs.size());
    parallel_for(inputs.size(), threads, [&](std::size_t i) { slots[i].emplace(fn(inputs[i])); });
    std::vector<R> out;
    out.reserve(slots.size());
    for (auto& slot : slots) out.push_back(std::move(*slot));
    return out;
  }
}

// Admission of large work items under one shared byte budget: a worker leases the bytes of its
// item before it starts and gives them back when done, and waits while the leases held would go
// above the budget. So N workers never hold N large items (parse trees a hundred times their
// input's size) at once. A request above the budget is cut down to the budget, so every item is
// admitted once the others are done; a thread that already holds a lease is admitted at once (it
// would otherwise wait for itself), so the budget can be passed by what one thread nests.
class ByteBudget {
 public:
  explicit ByteBudget(std::size_t budget) : budget_(budget == 0 ? 1 : budget) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  class Lease {
   public:
    Lease(ByteBudget& owner, std::size_t bytes);
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

   private:
    ByteBudget& owner_;
    std::size_t bytes_;
  };

  std::size_t budget() const { return budget_; }
  std::size_t in_use() const;

 private:
  const std::size_t budget_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::size_t in_use_ = 0;
};

// Empties a large map whose values own many allocations: the values are moved out (cheap), the
// map is swapped for an empty one, which frees its keys here, and the values are then dropped on
// the pool in blocks of 2,048.
template <typename Map>
void free_map_values_on_pool(Map& map) {
  using Value = typename Map::mapped_type;
  std::vector<Value> values;
  values.reserve(map.size());
  for (auto& entry : map) values.push_back(std::move(entry.second));
  Map().swap(map);
  constexpr std::size_t kBlock = 2048;
  parallel_for((values.size() + kBlock - 1) / kBlock, 0, [&](std::size_t block) {
    const std::size_t end = values.size() < (block + 1) * kBlock ? values.size() : (block + 1) * kBlock;
    for (std::size_t i = block * kBlock; i < end; ++i) {
      Value dropped = std::move(values[i]);
      (void)dropped;
    }
  });
}

}  // namespace vellix::os
