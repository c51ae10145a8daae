// The shared worker pool: every part runs once, from several callers at the
// same time; and a small input starts no thread at all (seen by strace on
// the real program).
#include "decrypter/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/decrypt_fixtures.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

TEST(Workers, EveryPartRunsOnceWhateverTheCount) {
  for (size_t parts : {0, 1, 2, 3, 7, 1000}) {
    std::vector<std::atomic<int>> runs(parts);
    runParallel(parts, [&](size_t i) { runs[i].fetch_add(1); });
    for (size_t i = 0; i < parts; ++i) EXPECT_EQ(runs[i].load(), 1) << parts << " parts, part " << i;
  }
}

TEST(Workers, CallersAtTheSameTimeEachGetTheirOwnParts) {
  constexpr size_t kCallers = 6, kParts = 500, kRounds = 50;
  std::vector<std::vector<std::atomic<int>>> runs(kCallers);
  for (auto& r : runs) r = std::vector<std::atomic<int>>(kParts);
  std::vector<std::thread> callers;
  for (size_t c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (size_t round = 0; round < kRounds; ++round) {
        runParallel(kParts, [&](size_t i) { runs[c][i].fetch_add(1); });
      }
    });
  }
  for (auto& t : callers) t.join();
  for (size_t c = 0; c < kCallers; ++c) {
    for (size_t i = 0; i < kParts; ++i) ASSERT_EQ(runs[c][i].load(), int{kRounds}) << c << " " << i;
  }
}

TEST(Workers, PartRangesCoverEveryItemOnce) {
  for (size_t count : {1, 5, 64, 1001}) {
    for (size_t parts : {1, 2, 3, 7}) {
      if (parts > count) continue;
      size_t expectFirst = 0;
      for (size_t i = 0; i < parts; ++i) {
        auto [first, last] = partRange(count, parts, i);
        EXPECT_EQ(first, expectFirst);
        EXPECT_GE(last - first, count / parts);
        EXPECT_LE(last - first, count / parts + 1);
        expectFirst = last;
      }
      EXPECT_EQ(expectFirst, count);
    }
  }
}

// The program's thread creations for one decryption, counted by strace.
int threadsStarted(const std::string& type, const std::string& input) {
  test::ScratchDir dir;
  test::writeFile(dir.file("in.enc"), input);
  auto r = test::run({"strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", dir.file("trace"), ORVANE_DECRYPT_BIN,
                      "--type", type, "--pass", "pass:Small-Pw-16bytes", dir.file("in.enc")},
                     "", {"ASAN_OPTIONS=detect_leaks=0"});  // leak checking cannot run under strace
  EXPECT_EQ(r.status, 0) << r.err;
  std::string trace = test::readFile(dir.file("trace"));
  int clones = 0;
  for (size_t at = 0; (at = trace.find("clone", at)) != std::string::npos; at = trace.find('\n', at)) ++clones;
  return clones;
}

TEST(Workers, SmallInputsStartNoThread) {
  if (test::run({"strace", "-V"}).status != 0) GTEST_SKIP() << "strace is not installed";
  const std::string pw = "Small-Pw-16bytes";
  const std::string small = test::randomBytes(200000, 1), large = test::randomBytes(3 << 20, 2);
  // orvane-decrypt's own threads (the interrupt watcher) are there for any
  // input: a 16-byte one gives the count without workers.
  const int own = threadsStarted("aes_decrypt", test::opensslAes("x", pw));
  EXPECT_EQ(threadsStarted("aes_decrypt", test::opensslAes(small, pw)), own);
  EXPECT_EQ(threadsStarted("bf_decrypt", test::opensslBlowfish(small, pw)), own);
  EXPECT_EQ(threadsStarted("bfw_decrypt", test::uploaderFile(small, pw)), own);
  // A larger count for a large input shows that the trace sees the workers.
  if (parallelism() > 1) {
    EXPECT_GT(threadsStarted("bf_decrypt", test::opensslBlowfish(large, pw)), own);
  }
}

}  // namespace
}  // namespace orvane
