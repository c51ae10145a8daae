#include <gtest/gtest.h>

#include "decrypter/formats/base64.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

struct Decoded {
  std::string bytes;
  std::string error;
};

// Feeds `text` in pieces of `step` bytes (0: all at once).
Decoded decode(const std::string& text, size_t step = 0) {
  Base64Decoder decoder;
  Decoded d;
  if (step == 0) step = text.size() + 1;
  for (size_t i = 0; i < text.size(); i += step) {
    size_t n = std::min(step, text.size() - i), at = d.bytes.size();
    d.bytes.resize(at + Base64Decoder::maxDecodedSize(n));
    d.bytes.resize(at + decoder.decode(text.data() + i, n, reinterpret_cast<uint8_t*>(d.bytes.data() + at)));
    if (decoder.error()) {
      d.error = decoder.error().text();
      return d;
    }
  }
  if (Error err = decoder.finish()) d.error = err.text();
  return d;
}

TEST(Base64, Table) {
  struct Case {
    std::string text, bytes, error;
  } cases[] = {
      {"", "", ""},
      {"Zm9vYg==", "foob", ""},
      {"Zm9vYmE=", "fooba", ""},
      {"Zm9vYmFy", "foobar", ""},
      {"Zm9v\r\nYmFy\r\n", "foobar", ""},
      {"Z\nm\n9\nv", "foo", ""},
      {"Zm9vY", "foo", ""},       // one extra character is dropped
      {"Zm9vYmF", "foo", ""},     // three extra characters are dropped
      {"Zm9vYm=", "foo", ""},     // an incomplete padded group at the end too
      {"Zm9=", "fo", ""},         // leftover low bits need not be zero
      {"Zm 9v", "", "illegal base64 data at input byte 2"},
      {"Zm9v\tYmFy", "foo", "illegal base64 data at input byte 4"},
      {"Zm9vYmFy!", "foobar", "illegal base64 data at input byte 8"},
      {"Zg==Zg==", "f", "illegal base64 data at input byte 4"},
      {"Zg=a", "", "illegal base64 data at input byte 3"},
      {"=AAA", "", "illegal base64 data at input byte 0"},
      {"Zm9v\r\n-mFy", "foo", "illegal base64 data at input byte 6"},
  };
  for (const auto& c : cases) {
    Decoded d = decode(c.text);
    EXPECT_EQ(d.error, c.error) << c.text;
    if (c.error.empty()) {
      EXPECT_EQ(d.bytes, c.bytes) << c.text;
    }
  }
}

TEST(Base64, ResultDoesNotDependOnReadBoundaries) {
  std::string bytes = test::randomBytes(3000, 7);
  std::string texts[] = {test::base64Encode(bytes), test::base64Encode(bytes, 64, "\r\n"),
                         test::base64Encode(bytes, 76, "\n")};
  for (const auto& text : texts) {
    for (size_t step : {1, 2, 3, 5, 7, 64, 4095}) {
      Decoded d = decode(text, step);
      EXPECT_EQ(d.error, "") << step;
      EXPECT_EQ(d.bytes, bytes) << step;
    }
  }
  // A bad character is found wherever the pieces end.
  std::string bad = test::base64Encode(bytes, 76, "\n");
  bad[2000] = '*';
  for (size_t step : {1, 3, 1999, 2000, 2001}) {
    EXPECT_EQ(decode(bad, step).error, "illegal base64 data at input byte 2000") << step;
  }
}

// Long runs of text take a block-wise path; one character at a time never
// does. Every byte value at every place of a block must give what the
// character-wise path gives.
TEST(Base64, BlocksAgreeWithCharacterWiseDecoding) {
  const std::string text = test::base64Encode(test::randomBytes(120, 3));  // 160 characters
  for (int value = 0; value < 256; ++value) {
    for (size_t at : {0, 1, 15, 16, 17, 31, 32, 40, 63, 64, 100, 127, 130}) {
      std::string t = text;
      t[at] = static_cast<char>(value);
      Decoded whole = decode(t), single = decode(t, 1);
      ASSERT_EQ(whole.error, single.error) << value << " at " << at;
      ASSERT_EQ(whole.bytes, single.bytes) << value << " at " << at;
    }
  }
}

}  // namespace
}  // namespace orvane
