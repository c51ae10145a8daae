// The platform layer's files: what early flushing must not change.
#include <gtest/gtest.h>

#include "decrypter/platform/file.h"
#include "decrypter/formats/stream.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

// Writes `data` in pieces, flushing early every few pieces, moving the file
// to a new owner half-way: the bytes on disk are exactly what was written.
TEST(File, EarlyFlushesKeepTheContent) {
  test::ScratchDir dir;
  const std::string data = test::randomBytes(3 << 20, 5);
  for (bool synced : {true, false}) {
    SCOPED_TRACE(synced);
    auto created = File::createNew(dir.file("out"));
    ASSERT_TRUE(created) << created.error().text();
    File file = std::move(*created);
    file.setEarlyFlush(200 * 1024);
    const size_t piece = 64 * 1024 + 3;
    for (size_t at = 0; at < data.size(); at += piece) {
      if (at >= data.size() / 2 && at < data.size() / 2 + piece) {
        File moved = std::move(file);
        file = std::move(moved);
      }
      ASSERT_FALSE(file.write(asBytes(std::string_view(data).substr(at, piece))));
    }
    if (synced) {
      Error err = file.sync();
      EXPECT_FALSE(err) << err.text();
    }
    Error err = file.close();  // also while a flush may still run
    EXPECT_FALSE(err) << err.text();
    EXPECT_TRUE(test::readFile(dir.file("out")) == data);
    ASSERT_FALSE(fs::remove(dir.file("out")));
  }
}

// Flushing /dev/null is refused: the refusal reaches the caller of sync()
// whether an early flush or the final one met it.
TEST(File, FailedFlushIsReported) {
  ORVANE_LINUX_ONLY("Linux refuses fsync on /dev/null; NUL has no such refusal");
  auto created = File::create("/dev/null");
  ASSERT_TRUE(created) << created.error().text();
  created->setEarlyFlush(1024);
  ASSERT_FALSE(created->write(asBytes(std::string(4096, 'x'))));
  Error err = created->sync();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "sync /dev/null: Invalid argument");
}

}  // namespace
}  // namespace orvane
