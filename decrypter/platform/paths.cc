/*
 * Splits, joins and cleans path texts lexically, treating '\\' and '/' alike, and moves them
 * between UTF-8 strings and std::filesystem::path through u8string. Two display escapers also live
 * here: oneLine escapes only control bytes and the two-byte C1 controls, while tarQuoted escapes
 * every byte of a flagged or invalid sequence in octal. Both escapers decode with utf8Sequence,
 * which rejects overlong forms, surrogates and code points past U+10FFFF.
 */
#include "decrypter/platform/paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace orvane {

PathParts splitPath(std::string_view path) {
  // "a/b\\c" splits at the last separator of either kind into {"a/b\\", "c"}, so dir keeps its
  // separator.
  size_t cut = path.find_last_of("\\/");
  if (cut != std::string_view::npos) return {std::string(path.substr(0, cut + 1)), std::string(path.substr(cut + 1))};
  // With no separator, a leading drive is split off: "C:x" gives {"C:", "x"}.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return {std::string(path.substr(0, 2)), std::string(path.substr(2))};
  }
  return {"", std::string(path)};
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  path += name;
  return path;
}

bool isSeparator(char c, char sep) { return c == sep || c == '/'; }

size_t volumeLength(std::string_view path, char sep) {
  if (sep != '\\') return 0;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return 2;
  }
  // A UNC volume runs up to the separator after the share: in "\\\\h\\s\\x" host is found at 3 and
  // share at 5, so the volume is "\\\\h\\s".
  if (path.size() >= 3 && isSeparator(path[0], sep) && isSeparator(path[1], sep) &&
      !isSeparator(path[2], sep)) {
    size_t host = path.find_first_of("\\/", 2);
    if (host == std::string_view::npos) return path.size();
    size_t share = path.find_first_of("\\/", host + 1);
    return share == std::string_view::npos ? path.size() : share;
  }
  return 0;
}

std::string cleanPath(std::string_view path, char sep) {
  const size_t volLen = volumeLength(path, sep);
  std::string out(path.substr(0, volLen));
  for (char& c : out) {
    if (c == '/') c = sep;
  }
  std::string_view rest = path.substr(volLen);
  const bool rooted = !rest.empty() && isSeparator(rest[0], sep);
  std::vector<std::string_view> kept;
  size_t start = 0;
  // The `<=` lets the text after the last separator count as a component; start ends one past the
  // size.
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !isSeparator(rest[end], sep)) ++end;
    std::string_view part = rest.substr(start, end - start);
    // A ".." cancels the component before it unless that is itself "..": "a/../../b" keeps "..",
    // "b" and gives "../b", while "/../b" gives "/b".
    if (part == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    start = end + 1;
  }
  if (rooted) out += sep;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += sep;
    out += kept[i];
  }
  // An empty result becomes "."; a drive alone becomes "C:.", but a UNC volume stays as it is.
  if (kept.empty() && !rooted && (volLen == 0 || out.size() == 2)) out += '.';
  return out;
}

std::filesystem::path toNativePath(std::string_view utf8) {
  // The bytes are copied unchecked into a u8string.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

namespace {

// The length of the valid UTF-8 sequence at the start of `text` (1 to 4),
// its code point in `cp`; 0 when the first byte starts none.
size_t utf8Sequence(std::string_view text, char32_t& cp) {
  // text[0] is read unconditionally, so callers pass non-empty text.
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  // Leads 0xc0 and 0xc1 are excluded because they only start overlong two-byte forms.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, min = 0x80, cp = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, min = 0x800, cp = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, min = 0x10000, cp = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid.
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3f);
  }
  // Overlong forms, surrogates and code points beyond Unicode are no UTF-8.
  if (cp < min || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return 0;
  return length;
}

bool isC1Control(char32_t cp) { return cp >= 0x80 && cp <= 0x9f; }

// Shown by tar as octal escapes in a UTF-8 locale: not printable there.
bool tarEscapes(char32_t cp) {
  // The mask test matches U+xxFFFE and U+xxFFFF in every plane.
  return cp < 0x20 || cp == 0x7f || isC1Control(cp) || cp == 0x2028 || cp == 0x2029 ||
         (cp >= 0xfdd0 && cp <= 0xfdef) || (cp & 0xfffe) == 0xfffe;
}

}  // namespace

std::string oneLine(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    char32_t cp = 0;
    // ASCII skips decoding; an invalid lead gives 0 and falls to the per-byte switch, which passes
    // bytes from 0x80 up unchanged.
    const size_t length = byte < 0x80 ? 1 : utf8Sequence(text.substr(i), cp);
    // A C1 control takes two UTF-8 bytes: U+009B is c2 9b and is shown as "\xc2\x9b".
    if (length == 2 && isC1Control(cp)) {
      shown += fmt::format("\\x{:02x}\\x{:02x}", byte, static_cast<unsigned char>(text[i + 1]));
      i += 2;
      continue;
    }
    switch (c) {
      case '\0': shown += "\\0"; break;
      case '\n': shown += "\\n"; break;
      case '\r': shown += "\\r"; break;
      case '\t': shown += "\\t"; break;
      default:
        // Other C0 bytes and DEL become hex escapes: ESC gives "\x1b".
        if (byte < 0x20 || byte == 0x7f) {
          shown += fmt::format("\\x{:02x}", byte);
        } else {
          shown += c;
        }
    }
    ++i;
  }
  return shown;
}

std::string tarQuoted(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const size_t length = utf8Sequence(text.substr(i), cp);
    if (length == 0 || tarEscapes(cp)) {
      // A byte that starts no valid sequence goes alone; the next one is
      // read afresh, as the C library's decoder reads it.
      for (size_t k = 0; k < std::max<size_t>(length, 1); ++k) {
        const char c = text[i + k];
        switch (c) {
          case '\a': shown += "\\a"; break;
          case '\b': shown += "\\b"; break;
          case '\f': shown += "\\f"; break;
          case '\n': shown += "\\n"; break;
          case '\r': shown += "\\r"; break;
          case '\t': shown += "\\t"; break;
          case '\v': shown += "\\v"; break;
          default: shown += fmt::format("\\{:03o}", static_cast<unsigned char>(c));
        }
      }
      i += std::max<size_t>(length, 1);
    } else {
      // A backslash is doubled so that escapes stay unambiguous.
      if (cp == '\\') shown += '\\';
      shown.append(text.substr(i, length));
      i += length;
    }
  }
  return shown;
}

std::string fromNativePath(const std::filesystem::path& path) {
  // u8string yields UTF-8 (converted from UTF-16 on Windows), copied byte for byte.
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace orvane
