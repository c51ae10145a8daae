// Sizes as people read them. The page's format_size is held to the same
// table (tests/page/contents.test.js, "one rule for sizes").
#include "decrypter/size_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace orvane {
namespace {

TEST(SizeTextTest, OneRuleForEverySize) {
  // Each row gives a byte count, the text expected and the reason the row is listed; the reason is
  // printed when the row fails.
  const struct {
    int64_t bytes;
    const char* text;
    const char* why;
  } cases[] = {
      {0, "0 bytes", "nothing"},
      {1, "1 byte", "one"},
      {1023, "1023 bytes", "exact below 1 KiB"},
      {1024, "1.0 KiB", "1 KiB"},
      {1126, "1.1 KiB", "1.0996: rounded up"},
      {1280, "1.3 KiB", "1.25 exactly: half up, as the page rounds"},
      {1389, "1.4 KiB", "a small log"},
      {10188, "9.9 KiB", "9.949: rounded down"},
      {1048524, "1023.9 KiB", "the last tenth below 1 MiB"},
      {1048525, "1.0 MiB", "1023.95 KiB would read 1024.0 KiB"},
      {1048576, "1.0 MiB", "1 MiB"},
      {4000000, "3.8 MiB", "a long log"},
      {1073741824, "1.0 GiB", "1 GiB, not 1024.0 MB"},
      {1073741823, "1.0 GiB", "a byte short of 1 GiB"},
      {5LL << 40, "5.0 TiB", "terabytes"},
      {std::numeric_limits<int64_t>::max(), "8.0 EiB", "the largest, without overflow"},
      {-1, "unknown size", "a gzip member not read to its end"},
  };
  // The rows pin one rule: exact bytes below 1024, then one decimal in the unit that keeps the
  // rounded value below 1024, with halves rounded up. 1048525 bytes are 1023.95 KiB, which would
  // show as 1024.0 KiB, so they read 1.0 MiB; a negative count reads "unknown size".
  for (const auto& c : cases) EXPECT_EQ(sizeText(c.bytes), c.text) << c.why;
}

}  // namespace
}  // namespace orvane
