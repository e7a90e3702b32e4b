// os::mapped_guard — see mapped_guard.hpp.
#include "base/os/mapped_guard.hpp"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace vellix::os {

namespace {

// A slot's state: free, being written, or live under an id no other period of any slot has had,
// so a handler that reads the same id before and after reading the bounds has read that
// period's bounds.
constexpr std::uint64_t kGuardSlotFree = 0;
constexpr std::uint64_t kGuardSlotBusy = 1;
constexpr std::size_t kGuardSlots = 256;

struct GuardSlot {
  std::atomic<std::uint64_t> state{kGuardSlotFree};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> damaged{false};
};

std::array<GuardSlot, kGuardSlots> g_guard_slots;
std::atomic<std::uint64_t> g_guard_next_id{2};
std::atomic<std::uint64_t> g_guard_damaged{0};
struct sigaction g_guard_previous {};
std::atomic<bool> g_guard_installed{false};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::uintptr_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

// Maps zero pages over [from, end) of a guarded region: the raw system call, which a signal
// handler may make.
bool zero_fill_rest(std::uintptr_t fault, std::uintptr_t end) noexcept {
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return false;
  const auto page = static_cast<std::uintptr_t>(page_size);
  const std::uintptr_t first = fault / page * page;
  const std::uintptr_t last = (end + page - 1) / page * page;
  const long got = ::syscall(SYS_mmap, first, last - first, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  return got != -1 && static_cast<std::uintptr_t>(got) == first;
}

bool repair_guarded_fault(std::uintptr_t fault) noexcept {
  for (GuardSlot& slot : g_guard_slots) {
    const std::uint64_t id = slot.state.load();
    if (id < 2) continue;
    const std::uintptr_t begin = slot.begin.load();
    const std::uintptr_t end = slot.end.load();
    if (slot.state.load() != id || fault < begin || fault >= end) continue;
    if (!zero_fill_rest(fault, end)) return false;
    if (!slot.damaged.exchange(true)) g_guard_damaged.fetch_add(1);
    return true;
  }
  return false;
}

void on_guarded_sigbus(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (info != nullptr && info->si_code > 0 && repair_guarded_fault(reinterpret_cast<std::uintptr_t>(info->si_addr))) {
    errno = saved_errno;
    return;
  }
  // Not ours: whatever handled SIGBUS before handles it now.
  if ((g_guard_previous.sa_flags & SA_SIGINFO) != 0 && g_guard_previous.sa_sigaction != nullptr) {
    g_guard_previous.sa_sigaction(sig, info, context);
  } else if (g_guard_previous.sa_handler != SIG_DFL && g_guard_previous.sa_handler != SIG_IGN) {
    g_guard_previous.sa_handler(sig);
  } else {
    // The default disposition back: a fault raises again on return from the faulting
    // instruction, a signal sent by a process is raised again here.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    (void)::sigaction(SIGBUS, &dfl, nullptr);
    if (info == nullptr || info->si_code <= 0) (void)::raise(SIGBUS);
  }
  errno = saved_errno;
}

bool install_guard_handler() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = on_guarded_sigbus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, &g_guard_previous) == 0) g_guard_installed.store(true);
  });
  return g_guard_installed.load();
}

}  // namespace

int guard_region(const void* begin, std::size_t bytes) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(begin);
  if (begin == nullptr || bytes == 0 || at > UINTPTR_MAX - bytes || !install_guard_handler()) return -1;
  for (std::size_t i = 0; i < kGuardSlots; ++i) {
    GuardSlot& slot = g_guard_slots[i];
    std::uint64_t expected = kGuardSlotFree;
    if (!slot.state.compare_exchange_strong(expected, kGuardSlotBusy)) continue;
    slot.begin.store(at);
    slot.end.store(at + bytes);
    slot.damaged.store(false);
    slot.state.store(g_guard_next_id.fetch_add(1));
    return static_cast<int>(i);
  }
  return -1;
}

void unguard_region(int slot) noexcept {
  if (slot < 0 || static_cast<std::size_t>(slot) >= kGuardSlots) return;
  GuardSlot& s = g_guard_slots[static_cast<std::size_t>(slot)];
  s.state.store(kGuardSlotBusy);
  s.begin.store(0);
  s.end.store(0);
  s.state.store(kGuardSlotFree);
}

bool region_intact(int slot) noexcept {
  if (slot < 0 || static_cast<std::size_t>(slot) >= kGuardSlots) return true;
  return !g_guard_slots[static_cast<std::size_t>(slot)].damaged.load();
}

void mark_region_damaged(int slot) noexcept {
  if (slot < 0 || static_cast<std::size_t>(slot) >= kGuardSlots) return;
  if (!g_guard_slots[static_cast<std::size_t>(slot)].damaged.exchange(true)) g_guard_damaged.fetch_add(1);
}

std::uint64_t damaged_region_count() noexcept { return g_guard_damaged.load(); }

}  // namespace vellix::os
