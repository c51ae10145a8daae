// Double-quoted text with escapes, the form in which "Read %q: %v" shows an
// asset's path: printable characters as they are, '"' and '\\' behind a
// backslash, control characters as \n, \t ... or \xNN, other non-printable
// characters as \uNNNN or \UNNNNNNNN, and each byte that is not part of
// valid UTF-8 as \xNN.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

#include "assets/bindata.h"

namespace orvane::assets::detail {
namespace {

struct Rune {
  char32_t value;
  size_t length;
};

// Decodes one UTF-8 sequence at the start of `text`; nothing for an invalid,
// overlong or surrogate sequence.
std::optional<Rune> decodeRune(std::string_view text) {
  const auto b0 = static_cast<uint8_t>(text[0]);
  if (b0 < 0x80) return Rune{b0, 1};
  size_t length = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4;
  } else {
    return std::nullopt;
  }
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  const char32_t minimum = kMinimum[length];
  char32_t value = b0 & (0x7Fu >> length);
  if (text.size() < length) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (b & 0x3Fu);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return Rune{value, length};
}

// Control, format, separator (other than ' ') and non-characters count as
// not printable.
bool isPrintable(char32_t r) {
  if (r < 0x20 || r == 0x7F || (r >= 0x80 && r < 0xA0)) return false;
  // Spaces other than ' ', the soft hyphen and the byte-order mark.
  static constexpr char32_t kSingles[] = {0xA0, 0xAD, 0x1680, 0x202F, 0x205F, 0x3000, 0xFEFF};
  for (char32_t single : kSingles) {
    if (r == single) return false;
  }
  if (r >= 0x2000 && r <= 0x200F) return false;  // spaces, zero-width and marks
  if (r >= 0x2028 && r <= 0x202E) return false;  // line/paragraph separators, embeddings
  if (r >= 0x2060 && r <= 0x206F) return false;  // invisible operators and format controls
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;  // interlinear annotations
  if ((r & 0xFFFE) == 0xFFFE) return false;      // non-characters U+xxFFFE, U+xxFFFF
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  return r < 0xF0000;                            // planes 15 and 16: private use
}

void appendHex(std::string& out, const char* format, uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

void appendEscaped(std::string& out, char32_t r) {
  static constexpr std::pair<char32_t, const char*> kShort[] = {
      {'\a', "\\a"}, {'\b', "\\b"}, {'\f', "\\f"}, {'\n', "\\n"},
      {'\r', "\\r"}, {'\t', "\\t"}, {'\v', "\\v"}};
  for (const auto& [c, escape] : kShort) {
    if (r == c) {
      out += escape;
      return;
    }
  }
  const auto v = static_cast<uint32_t>(r);
  if (r < 0x20 || r == 0x7F) {
    appendHex(out, "\\x%02x", v);
  } else if (r < 0x10000) {
    appendHex(out, "\\u%04x", v);
  } else {
    appendHex(out, "\\U%08x", v);
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    auto rune = decodeRune(text);
    if (!rune) {
      appendHex(out, "\\x%02x", static_cast<uint8_t>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    if (rune->value == '"' || rune->value == '\\') {
      out += '\\';
      out += static_cast<char>(rune->value);
    } else if (isPrintable(rune->value)) {
      out.append(text.substr(0, rune->length));
    } else {
      appendEscaped(out, rune->value);
    }
    text.remove_prefix(rune->length);
  }
  out += '"';
  return out;
}

}  // namespace orvane::assets::detail
