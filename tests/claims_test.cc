// The registry of running requests: claims on outputs that release
// themselves, the identity of an output, and jobs reached by input path.
#include <gtest/gtest.h>

#include <filesystem>

#include "decrypter/claims.h"
#include "decrypter/output_path.h"
#include "decrypter/platform/paths.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

TEST(OutputClaim, ReleasesItselfWhenItEnds) {
  RunningRequests requests;
  {
    auto claim = requests.claim("out.tgz");
    ASSERT_TRUE(claim);
    EXPECT_FALSE(requests.claim("out.tgz"));
    EXPECT_FALSE(requests.claim("./out.tgz"));
    EXPECT_TRUE(requests.claim("other.tgz"));  // released at once: a temporary
    EXPECT_TRUE(requests.claim("other.tgz"));
  }
  EXPECT_TRUE(requests.claim("out.tgz"));
}

TEST(OutputClaim, AMovedClaimIsReleasedOnce) {
  RunningRequests requests;
  auto first = requests.claim("out.tgz");
  ASSERT_TRUE(first);
  {
    OutputClaim moved = std::move(*first);
    first.reset();  // the moved-from claim releases nothing
    EXPECT_FALSE(requests.claim("out.tgz"));
  }
  EXPECT_TRUE(requests.claim("out.tgz"));
}

TEST(OutputClaim, TracksItsJobUntilItEnds) {
  RunningRequests requests;
  Job job;
  {
    auto claim = requests.claim("out.tgz");
    ASSERT_TRUE(claim);
    EXPECT_FALSE(requests.cancel("in.enc"));
    claim->track("in.enc", job);
    EXPECT_TRUE(requests.cancel("in.enc"));
    EXPECT_TRUE(job.isCancelled());
  }
  EXPECT_FALSE(requests.cancel("in.enc"));
  requests.waitIdle();  // nothing tracked: returns at once
}

TEST(OutputKey, OneKeyPerDirectoryEntry) {
  test::ScratchDir dir;
  std::filesystem::create_directory(toNativePath(dir.file("real")));
  std::error_code ec;
  std::filesystem::create_directory_symlink(toNativePath(dir.file("real")), toNativePath(dir.file("via")), ec);
  const bool links = !ec;
  std::filesystem::create_symlink(toNativePath(dir.file("real/target.tgz")), toNativePath(dir.file("real/link.tgz")),
                                  ec);
  const std::string key = outputKey(dir.file("real/out.tgz"));
  EXPECT_EQ(outputKey(dir.file("real/./out.tgz")), key);
  EXPECT_EQ(outputKey(dir.file("real/../real/out.tgz")), key);
  EXPECT_NE(outputKey(dir.file("real/other.tgz")), key);
  if (links) {
    // A linked directory leads to the same entry; a link at the entry is
    // replaced by the output, so it is an output of its own.
    EXPECT_EQ(outputKey(dir.file("via/out.tgz")), key);
    EXPECT_NE(outputKey(dir.file("real/link.tgz")), outputKey(dir.file("real/target.tgz")));
  }
}

}  // namespace
}  // namespace orvane
