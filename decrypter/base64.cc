/*
 * Decodes base64 in pieces. A 256-entry table maps each byte to its 6-bit value or a marker. feed
 * takes four alphabet characters at a time while no group is partly filled. Otherwise it goes one
 * character at a time, keeping a partial group in `quad_` across calls. `offset_` places error
 * positions in the whole input, and finish discards an unfinished group.
 */
#include "base64.h"

#include <array>

namespace orvane {
namespace {

constexpr uint8_t kInvalid = 0x80;
constexpr uint8_t kLineEnd = 0x81;
constexpr uint8_t kPad = 0x82;

// Alphabet characters map to 0 to 63; every marker has bit 0x80 set, which no alphabet value has.
constexpr std::array<uint8_t, 256> makeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = i;
  t['\r'] = kLineEnd;
  t['\n'] = kLineEnd;
  t['='] = kPad;
  return t;
}

constexpr auto kTable = makeTable();

}  // namespace

Error Base64Decoder::fail(int64_t offset) {
  error_ = Error::make("illegal base64 data at input byte " + std::to_string(offset));
  return error_;
}

Error Base64Decoder::feed(const char* data, size_t n, std::string& out) {
  if (error_) return error_;
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  size_t i = 0;
  out.reserve(out.size() + n / 4 * 3 + 3);
  while (i < n) {
    // Fast path: whole groups of four alphabet characters.
    if (have_ == 0 && !done_) {
      while (i + 4 <= n) {
        uint32_t a = kTable[p[i]], b = kTable[p[i + 1]], c = kTable[p[i + 2]], d = kTable[p[i + 3]];
        // A marker among the four sends this group to the slow path.
        if ((a | b | c | d) & 0x80) break;
        // "TWFu" gives 19, 22, 5, 46, so `v` is 0x4D616E, the bytes of "Man".
        uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        char bytes[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
        out.append(bytes, 3);
        i += 4;
      }
      if (i >= n) break;
    }
    // Slow path: one character at a time.
    uint8_t t = kTable[p[i]];
    // The offset counts from the start of all input, across earlier feeds.
    int64_t at = offset_ + static_cast<int64_t>(i);
    ++i;
    if (t == kLineEnd) continue;
    // After a padded group, any character but a line end fails.
    if (t == kInvalid || done_) return fail(at);
    if (t == kPad) {
      // '=' may only stand in the third or fourth place of a group.
      if (have_ < 2) return fail(at);
      ++pads_;
      quad_[have_++] = 0;
    } else {
      // An alphabet character after '=' in one group, as in "AB=C", fails.
      if (pads_ > 0) return fail(at);
      quad_[have_++] = t;
    }
    if (have_ == 4) {
      uint32_t v = (uint32_t(quad_[0]) << 18) | (uint32_t(quad_[1]) << 12) | (uint32_t(quad_[2]) << 6) |
                   quad_[3];
      char bytes[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
      // One '=' keeps two bytes and two keep one: "TWE=" gives "Ma".
      out.append(bytes, static_cast<size_t>(3 - pads_));
      done_ = pads_ > 0;
      have_ = 0;
      pads_ = 0;
    }
  }
  offset_ += static_cast<int64_t>(n);
  return {};
}

Error Base64Decoder::finish() {
  if (error_) return error_;
  // An incomplete final group carries no whole byte sequence; it is dropped.
  have_ = 0;
  pads_ = 0;
  return {};
}

}  // namespace orvane
