// Progress reports and cancellation of every decrypter: what a job sees
// while a file is decrypted, and what a cancelled request leaves behind
// (nothing but an earlier output, untouched).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "decrypter/decrypters/decrypters.h"
#include "decrypter/decrypters/table.h"
#include "decrypter/job.h"
#include "decrypter/message.h"
#include "tests/decrypt_fixtures.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

using Json = nlohmann::json;
using Report = std::pair<int64_t, int64_t>;

const std::string kPw = "Job-Pw-1";
const std::string kEarlier = "an earlier output";

struct Outcome {
  Error err;
  std::vector<Report> reports;
};

// Runs `fn` under a job that records every report and cancels itself at
// the `cancelAt`th (counted from 1; 0 never).
Outcome runJob(Decrypter fn, const std::string& in, const std::string& out, size_t cancelAt = 0) {
  Outcome o;
  Job* self = nullptr;
  Job job([&](int64_t done, int64_t total) {
    o.reports.emplace_back(done, total);
    if (o.reports.size() == cancelAt) self->cancel();
  });
  self = &job;
  JobScope scope(job);
  o.err = fn(in, out, kPw, Durability::kSynced);
  return o;
}

// An archive of three members, a salted text and an uploader file of 1 MiB
// each and a small one.
std::string legacyArchive(test::ScratchDir& dir) {
  test::ScratchDir src;
  test::writeFile(src.file("a.conf.enc"), test::opensslBlowfish(test::randomBytes(1 << 20, 1), kPw));
  test::writeFile(src.file("b.bin.enc"), test::uploaderFile(test::randomBytes(1 << 20, 2), kPw));
  test::writeFile(src.file("c.enc"), test::opensslBlowfish("small", kPw));
  auto r = test::run({"tar", "-C", src.path(), "-czf", dir.file("in.enc"), "a.conf.enc", "b.bin.enc", "c.enc"});
  EXPECT_EQ(r.status, 0) << r.err;
  return test::readFile(dir.file("in.enc"));
}

class JobTest : public ::testing::Test {
 protected:
  void SetUp() override { test::setEnv("TMPDIR", tmp.path().c_str()); }
  void TearDown() override { test::unsetEnv("TMPDIR"); }

  struct Type {
    const char* name;
    Decrypter fn;
    std::string input;
  };
  std::vector<Type> types() {
    const std::string plain = test::randomBytes(3 << 20, 7);
    return {{"aes", aesDecrypt, test::opensslAes(plain, kPw)},
            {"blowfish", bfDecrypt, test::opensslBlowfish(plain, kPw, true)},
            {"uploader", bfwDecrypt, test::uploaderFile(plain, kPw)},
            {"legacy", oldAppDecrypt, legacyArchive(dir)}};
  }
  std::string in() const { return dir.file("in.enc"); }
  std::string out() const { return dir.file("out"); }

  test::ScratchDir dir, tmp;
};

// Each type reports the input it has consumed against the input's size, a
// few times per MiB at most, rising to the whole; the archive then starts a
// second pass, the re-packing, which also ends whole.
TEST_F(JobTest, ProgressCoversTheInput) {
  ORVANE_NEEDS_PEERS();
  for (const auto& type : types()) {
    SCOPED_TRACE(type.name);
    test::writeFile(in(), type.input);
    Outcome o = runJob(type.fn, in(), out());
    ASSERT_FALSE(o.err) << o.err.text();
    ASSERT_FALSE(o.reports.empty());
    const auto size = static_cast<int64_t>(type.input.size());
    size_t passes = 1;
    for (size_t i = 1; i < o.reports.size(); ++i) {
      const auto [done, total] = o.reports[i];
      const int64_t before = o.reports[i - 1].first;
      if (done < before) {
        ++passes;
        EXPECT_EQ(before, o.reports[i - 1].second) << "a pass ends whole";
      } else if (done != total) {
        EXPECT_GE(done - before, 256 * 1024) << "at most four reports per MiB";
      }
    }
    EXPECT_EQ(o.reports.front().second, size);
    EXPECT_EQ(o.reports.back().first, o.reports.back().second);
    EXPECT_EQ(passes, std::string(type.name) == "legacy" ? 2u : 1u);
  }
}

// Cancelled at the first report (while the text is decoded, before the
// output exists), in the middle and at the last report: "Decryption
// cancelled", the earlier output as it was, no temporary file anywhere.
// The archive is cancelled while it is read, while its members are
// decrypted and while it is re-packed.
TEST_F(JobTest, CancelledAtSeveralPointsLeavesNothing) {
  ORVANE_NEEDS_PEERS();
  for (const auto& type : types()) {
    test::writeFile(in(), type.input);
    Outcome full = runJob(type.fn, in(), out());
    ASSERT_FALSE(full.err) << full.err.text();
    std::vector<size_t> points = {1, full.reports.size() / 2, full.reports.size() - 1};
    if (std::string(type.name) == "legacy") {
      // The first report of each stage: reading, decrypting, compressing.
      const int64_t passTotal = full.reports.back().second;
      points.clear();
      points.push_back(1);
      for (size_t i = 0; i < full.reports.size(); ++i) {
        if (full.reports[i].second == passTotal) {
          points.push_back(i + 1);
          break;
        }
      }
      for (size_t i = 0; i < full.reports.size(); ++i) {
        if (full.reports[i].second == passTotal && full.reports[i].first > passTotal / 2) {
          points.push_back(i + 1);
          break;
        }
      }
      ASSERT_EQ(points.size(), 3u);
    }
    for (size_t at : points) {
      SCOPED_TRACE(std::string(type.name) + " cancelled at report " + std::to_string(at) + " of " +
                   std::to_string(full.reports.size()));
      test::writeFile(out(), kEarlier);
      Outcome o = runJob(type.fn, in(), out(), at);
      ASSERT_TRUE(o.err);
      EXPECT_EQ(o.err.text(), "Decryption cancelled");
      EXPECT_EQ(o.reports.size(), at);  // it stopped at its next check
      EXPECT_EQ(test::readFile(out()), kEarlier);
      EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.enc", "out"}));
      EXPECT_TRUE(tmp.list().empty());
    }
    std::remove(out().c_str());
  }
}

// Through the request handler: the listener sees each request's progress
// under its input path; cancel() stops that request, which answers
// "Decryption cancelled" with no hint and leaves nothing at the output.
TEST_F(JobTest, TheHandlerCancelsByInputPath) {
  ORVANE_NEEDS_PEERS();
  MessageHandler handler(Settings{kPw, kPw});
  std::string a = dir.file("a.enc"), b = dir.file("b.enc");
  test::writeFile(a, test::opensslAes(test::randomBytes(2 << 20, 1), kPw));
  test::writeFile(b, test::opensslAes(test::randomBytes(1 << 20, 2), kPw));
  const std::map<std::string, int64_t> sizes = {{a, static_cast<int64_t>(test::readFile(a).size())},
                                                {b, static_cast<int64_t>(test::readFile(b).size())}};
  std::map<std::string, int64_t> seen;
  handler.setProgressListener([&](const std::string& inFile, int64_t done, int64_t total) {
    seen[inFile] = done;
    EXPECT_EQ(total, sizes.at(inFile));
    if (inFile == a) {
      EXPECT_TRUE(handler.cancel(a));
    }
  });
  auto request = [&](const std::string& path) {
    return handler.handleMessages("msg_payload", Json{{"type", "aes_decrypt"}, {"path", path}, {"password", ""}}.dump());
  };
  HandlerResult cancelled = request(a);
  ASSERT_TRUE(cancelled.error);
  EXPECT_EQ(cancelled.error.text(), "Decryption cancelled");
  EXPECT_FALSE(test::fileExists(dir.file("decrypted_a.tar.gz")));
  HandlerResult other = request(b);
  EXPECT_FALSE(other.error) << other.error.text();
  EXPECT_EQ(seen[b], sizes.at(b));
  EXPECT_FALSE(handler.cancel(a));  // nothing runs any more
  handler.waitIdle();
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.enc", "b.enc", "decrypted_b.tar.gz"}));
}

TEST_F(JobTest, CancelAllStopsEveryRunningRequest) {
  ORVANE_NEEDS_PEERS();
  MessageHandler handler(Settings{kPw, kPw});
  std::vector<std::string> inputs;
  for (int i = 0; i < 3; ++i) {
    inputs.push_back(dir.file("f" + std::to_string(i) + ".enc"));
    test::writeFile(inputs.back(), test::opensslBlowfish(test::randomBytes(4 << 20, static_cast<uint32_t>(i)), kPw));
  }
  std::mutex mu;
  std::set<std::string> started;
  handler.setProgressListener([&](const std::string& inFile, int64_t, int64_t) {
    std::lock_guard lock(mu);
    started.insert(inFile);
  });
  std::vector<std::thread> threads;
  std::vector<Error> errors(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    threads.emplace_back([&, i] {
      errors[i] = handler
                      .handleMessages("msg_payload",
                                      Json{{"type", "bf_decrypt"}, {"path", inputs[i]}, {"password", ""}}.dump())
                      .error;
    });
  }
  for (;;) {
    std::lock_guard lock(mu);
    if (started.size() == inputs.size()) break;
  }
  handler.cancelAll();
  handler.waitIdle();
  for (auto& t : threads) t.join();
  for (const auto& err : errors) {
    // A request that finished before the cancel succeeded; none half-way.
    if (err) {
      EXPECT_EQ(err.text(), "Decryption cancelled");
    }
  }
  for (const auto& name : dir.list()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

}  // namespace
}  // namespace orvane
