#include "base/os/mapped_guard.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/os/fs.hpp"
#include "support/sanitizers.hpp"
#include "support/temp_dir.hpp"

namespace vellix::os {
namespace {

using vellix::testing::TempDir;

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// Bytes that differ from page to page and are never zero, so zeros can only come from the guard.
std::string patterned(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i / 97 + i) % 26);
  return s;
}

// Reads every byte of the mapping (one volatile load per byte, so none is skipped).
std::string read_all(const MappedFile& mapped) {
  const std::string_view bytes = mapped.bytes();
  std::string out(bytes.size(), '\0');
  const volatile char* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = p[i];
  return out;
}

void truncate_from_other_process(const std::string& path, std::size_t size) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(::truncate(path.c_str(), static_cast<off_t>(size)) == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

struct ShrinkCase {
  const char* name;
  std::size_t new_size;
  bool intact;  // no read fell past the new end
};

TEST(MappedGuard, AFileShrunkWhileMappedReadsAsZerosPastItsEnd) {
  const std::size_t size = 4 * kPage + 123;
  const ShrinkCase cases[] = {
      {"emptied", 0, false},
      {"to one page", kPage, false},
      {"into the middle of a page", 2 * kPage + kPage / 2, false},
      {"within its last page", 4 * kPage + 1, true},
  };
  for (const ShrinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string original = patterned(size);
    dir.write("f", original);
    auto mapped = MappedFile::open(dir / "f", UINT64_MAX);
    ASSERT_TRUE(mapped.ok());
    ASSERT_EQ(read_all(*mapped).substr(0, kPage), original.substr(0, kPage));  // first page in before
    truncate_from_other_process(dir / "f", c.new_size);
    std::string seen;
    std::thread reader([&] { seen = read_all(*mapped); });  // the fault lands on the reading thread
    reader.join();
    EXPECT_EQ(seen.size(), size);
    EXPECT_EQ(seen.substr(0, c.new_size), original.substr(0, c.new_size));
    EXPECT_EQ(seen.substr(c.new_size), std::string(size - c.new_size, '\0'));
    EXPECT_EQ(mapped->intact(), c.intact);
    // The guard goes with the mapping when it moves.
    MappedFile moved = std::move(mapped).value();
    EXPECT_EQ(moved.intact(), c.intact);
    EXPECT_EQ(read_all(moved), seen);
  }
}

TEST(MappedGuard, DamageIsPerMappingAndCounted) {
  TempDir dir;
  dir.write("a", patterned(3 * kPage));
  dir.write("b", patterned(3 * kPage));
  auto a = MappedFile::open(dir / "a", UINT64_MAX);
  auto b = MappedFile::open(dir / "b", UINT64_MAX);
  ASSERT_TRUE(a.ok() && b.ok());
  const std::uint64_t before = damaged_region_count();
  truncate_from_other_process(dir / "a", 0);
  (void)read_all(*a);
  (void)read_all(*a);  // a second pass over the zero pages is no new damage
  (void)read_all(*b);
  EXPECT_FALSE(a->intact());
  EXPECT_TRUE(b->intact());
  EXPECT_EQ(damaged_region_count(), before + 1);
}

TEST(MappedGuard, SlotsAreGivenBackOnCloseAndReplace) {
  TempDir dir;
  dir.write("f", patterned(kPage));
  // Far more mappings than there are slots, opened and dropped one after another, and a mapping
  // replaced by move-assignment: every slot comes back.
  auto kept = MappedFile::open(dir / "f", UINT64_MAX);
  ASSERT_TRUE(kept.ok());
  for (int i = 0; i < 2000; ++i) {
    auto mapped = MappedFile::open(dir / "f", UINT64_MAX);
    ASSERT_TRUE(mapped.ok()) << "open " << i << ": " << mapped.error().message;
    *kept = std::move(mapped).value();
  }
  EXPECT_TRUE(kept->intact());
}

constexpr bool kSanitizerOwnsSigbus = vellix::testing::kAddressSanitizer || vellix::testing::kThreadSanitizer;

// Under a sanitizer its own SIGBUS handler came first and reports the fault, ending the child
// with its error status instead of the signal.
bool died_of_sigbus(int status) {
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGBUS;
  return kSanitizerOwnsSigbus && WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 42;
}

TEST(MappedGuard, ASigbusOutsideEveryGuardedRegionStillEndsTheProcess) {
  TempDir dir;
  dir.write("guarded", patterned(2 * kPage));
  dir.write("plain", patterned(2 * kPage));
  const std::string guarded = dir / "guarded";
  const std::string plain = dir / "plain";
  enum class Fault { UnguardedMappingTruncated, SentByKill };
  for (Fault fault : {Fault::UnguardedMappingTruncated, Fault::SentByKill}) {
    SCOPED_TRACE(static_cast<int>(fault));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto mapped = MappedFile::open(guarded, UINT64_MAX);  // the handler is in place
      if (!mapped.ok()) ::_exit(40);
      const int quiet = ::open("/dev/null", O_WRONLY);  // a sanitizer's report of the fault
      if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
      if (fault == Fault::SentByKill) {
        ::kill(::getpid(), SIGBUS);
      } else {
        const int fd = ::open(plain.c_str(), O_RDONLY);
        void* p = ::mmap(nullptr, 2 * kPage, PROT_READ, MAP_PRIVATE, fd, 0);
        if (fd < 0 || p == MAP_FAILED || ::ftruncate(::open(plain.c_str(), O_WRONLY), 0) != 0) ::_exit(41);
        const volatile char* bytes = static_cast<const char*>(p);
        (void)bytes[kPage];
      }
      ::_exit(42);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(died_of_sigbus(status)) << "status " << status;
  }
}

}  // namespace
}  // namespace vellix::os
