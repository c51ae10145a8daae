// Base64 decoding with the project's rules, in memory (Base64Decoder) and
// from a file (Base64Reader over the file layer).
//
// Input: one control byte, then the text. Invariants:
// - the decoder gives the same bytes and the same error whatever the pieces
//   it is fed in, and the same as a plain one-character-at-a-time reference;
// - an error's offset lies inside the input, on a byte that is no line end;
// - decoding a file through Base64Reader gives the same bytes and error, also when every read
//   of the input delivers only a few bytes;
// - the input's bytes, encoded (with or without line breaks), decode back.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "decrypter/formats/base64.h"
#include "decrypter/platform/file.h"
#include "fuzz/support.h"
#include "decrypter/platform/paths.h"

using namespace orvane;

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kErrorPrefix = "illegal base64 data at input byte ";

struct Outcome {
  std::string out;
  std::string error;  // empty on success
  bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& a, const Outcome& b) {
  return "a: " + fuzz::printable(a.out) + " [" + a.error + "]\nb: " + fuzz::printable(b.out) + " [" +
         b.error + "]";
}

Outcome decodeInPieces(std::string_view text, size_t piece) {
  Outcome o;
  Base64Decoder decoder;
  for (size_t i = 0; i < text.size(); i += piece) {
    std::string_view part = text.substr(i, piece);
    size_t at = o.out.size();
    o.out.resize(at + Base64Decoder::maxDecodedSize(part.size()));
    o.out.resize(at + decoder.decode(part.data(), part.size(), reinterpret_cast<uint8_t*>(o.out.data() + at)));
    if (decoder.error()) {
      o.error = decoder.error().text();
      return o;
    }
  }
  if (Error err = decoder.finish()) o.error = err.text();
  return o;
}

// The rules read straight off, one character at a time.
Outcome reference(std::string_view text) {
  Outcome o;
  int group[4] = {};
  int have = 0, pads = 0;
  bool done = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    auto bad = [&] {
      o.error = std::string(kErrorPrefix) + std::to_string(i);
      return o;
    };
    if (done) return bad();
    size_t v = kAlphabet.find(c);
    if (c == '=') {
      if (have < 2) return bad();
      ++pads;
      group[have++] = 0;
    } else if (v == std::string_view::npos || c == '\0') {
      return bad();
    } else {
      if (pads > 0) return bad();
      group[have++] = static_cast<int>(v);
    }
    if (have == 4) {
      uint32_t bits =
          uint32_t(group[0]) << 18 | uint32_t(group[1]) << 12 | uint32_t(group[2]) << 6 | uint32_t(group[3]);
      char bytes[3] = {char(bits >> 16), char(bits >> 8), char(bits)};
      o.out.append(bytes, static_cast<size_t>(3 - pads));
      done = pads > 0;
      have = pads = 0;
    }
  }
  return o;
}

std::string encode(std::string_view bytes, size_t wrap, std::string_view eol) {
  std::string out;
  size_t column = 0;
  auto put = [&](char c) {
    if (wrap != 0 && column == wrap) {
      out += eol;
      column = 0;
    }
    out += c;
    ++column;
  };
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
    put(kAlphabet[v >> 18 & 63]);
    put(kAlphabet[v >> 12 & 63]);
    put(i + 1 < bytes.size() ? kAlphabet[v >> 6 & 63] : '=');
    put(i + 2 < bytes.size() ? kAlphabet[v & 63] : '=');
  }
  if (wrap != 0) out += eol;
  return out;
}

Outcome decodeFile(std::string_view text, size_t readCap) {
  const std::string dir = fuzz::scratchDir();
  const std::string in = dir + "/in.b64", out = dir + "/out.bin";
  test::writeFile(in, text);
  Outcome o;
  {
    auto file = File::create(out);
    if (!file) fuzz::fail("cannot create the output", file.error().text());
    fuzz::Sandbox sandbox({dir, fuzz::Outside::kAbort, fuzz::Outside::kAbort, readCap});
    auto input = File::openRead(in);
    if (!input) fuzz::fail("cannot open the input", input.error().text());
    FileReader text(*input);
    Base64Reader decoded(text);
    FileWriter writer(*file);
    if (auto copied = copyStream(decoded, writer); !copied) o.error = copied.error().text();
  }
  o.out = *test::readFileIfAny(out);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const Outcome whole = decodeInPieces(text, text.empty() ? 1 : text.size());
  const size_t piece = control % 13 + 1;
  const Outcome pieces = decodeInPieces(text, piece);
  FUZZ_CHECK(pieces == whole, "piece " + std::to_string(piece) + "\n" + describe(whole, pieces));
  const Outcome ref = reference(text);
  FUZZ_CHECK(ref == whole, describe(ref, whole));

  if (!whole.error.empty()) {
    FUZZ_CHECK(whole.error.starts_with(kErrorPrefix), whole.error);
    size_t offset = 0;
    std::string_view digits = std::string_view(whole.error).substr(kErrorPrefix.size());
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
    FUZZ_CHECK(ec == std::errc() && end == digits.data() + digits.size(), whole.error);
    FUZZ_CHECK(offset < text.size() && text[offset] != '\r' && text[offset] != '\n', whole.error);
  }

  const size_t readCap = (control >> 4) == 0 ? 0 : (control >> 4) * 2 - 1;  // 0 (no cap) or 1, 3, ... 29
  const Outcome fromFile = decodeFile(text, readCap);
  FUZZ_CHECK(fromFile == whole, "read cap " + std::to_string(readCap) + "\n" + describe(whole, fromFile));

  static const std::string_view kEols[] = {"\n", "\r\n", "\r"};
  const size_t wrap = (control & 0x30) == 0 ? 0 : (control % 80) + 1;
  const std::string encoded = encode(text, wrap, kEols[control % 3]);
  const Outcome back = decodeInPieces(encoded, piece);
  FUZZ_CHECK(back.error.empty() && back.out == text,
             "wrap " + std::to_string(wrap) + "\n" + describe({std::string(text), ""}, back));
  return 0;
}
