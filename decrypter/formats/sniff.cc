/*
 * Names a MIME type from at most kSniffLength leading bytes by trying checks in a fixed order and
 * returning the first that matches: markup, exact signatures, WebM, archives, MP4, and last a
 * binary-or-text test. A masked pattern compares each data byte ANDed with its mask byte against
 * the pattern byte, so 0x00 mask bytes act as wildcards, such as the four size bytes after "RIFF".
 * Data that matches nothing counts as plain text unless a binary data byte appears after the
 * leading whitespace.
 */
#include "decrypter/formats/sniff.h"

#include <array>
#include <cstdint>

namespace orvane {
namespace {

bool isWhitespace(uint8_t c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

// Control bytes other than tab, LF, FF, CR and ESC (0x1B).
bool isBinaryDataByte(uint8_t c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

uint8_t at(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

size_t skipWhitespace(std::string_view data) {
  size_t i = 0;
  while (i < data.size() && isWhitespace(at(data, i))) ++i;
  return i;
}

// A byte pattern with a mask; 0xFF mask bytes compare exactly.
struct MaskedPattern {
  std::string_view pattern;
  std::string_view mask;
  const char* type;
};

bool matchesMasked(std::string_view data, std::string_view pattern, std::string_view mask, size_t from) {
  // Every caller here passes `from` 0, so the subtraction cannot wrap; data shorter than the
  // pattern fails, e.g. 3 bytes against "%PDF-".
  if (data.size() - from < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if ((at(data, from + i) & static_cast<uint8_t>(mask[i])) != static_cast<uint8_t>(pattern[i])) return false;
  }
  return true;
}

// HTML: a tag or comment opener after leading whitespace, case-insensitive,
// followed by a space or '>'.
const char* sniffMarkup(std::string_view data) {
  static constexpr std::array<std::string_view, 17> kTags = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  // For all-whitespace data `from` equals the size: every tag is skipped by the length test and
  // substr below yields an empty view.
  size_t from = skipWhitespace(data);
  for (std::string_view tag : kTags) {
    // One byte past the tag is needed for its terminator, so "<P" needs 3 bytes.
    if (data.size() - from < tag.size() + 1) continue;
    bool same = true;
    for (size_t i = 0; i < tag.size() && same; ++i) {
      uint8_t c = at(data, from + i);
      // Only the data is upper-cased; the tags are stored upper case, so "<p>" matches "<P", while
      // "<pre>" fails it on 'R'.
      if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 0x20);
      same = c == static_cast<uint8_t>(tag[i]);
    }
    uint8_t end = at(data, from + tag.size());
    if (same && (end == 0x20 || end == 0x3E)) return "text/html; charset=utf-8";
  }
  // Unlike the tags, "<?xml" is compared case-sensitively and needs no terminator.
  if (data.substr(from, 5) == "<?xml") return "text/xml; charset=utf-8";
  return nullptr;
}

using namespace std::string_view_literals;

// Exact signatures at the start of the data, in the standard's order.
const MaskedPattern kSignatures[] = {
    {"%PDF-"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/pdf"},
    {"%!PS-Adobe-"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/postscript"},
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"},
    {"GIF87a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
    {"GIF89a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, "image/jpeg"},
    {"BM"sv, "\xFF\xFF"sv, "image/bmp"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    {"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
    {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {".snd"sv, "\xFF\xFF\xFF\xFF"sv, "audio/basic"},
    {"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "audio/midi"},
    {"ID3"sv, "\xFF\xFF\xFF"sv, "audio/mpeg"},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    // Embedded OpenType: "LP" at offset 34.
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, "\xFF\xFF\xFF\xFF"sv, "font/ttf"},
    {"OTTO"sv, "\xFF\xFF\xFF\xFF"sv, "font/otf"},
    {"ttcf"sv, "\xFF\xFF\xFF\xFF"sv, "font/collection"},
    {"wOFF"sv, "\xFF\xFF\xFF\xFF"sv, "font/woff"},
    {"wOF2"sv, "\xFF\xFF\xFF\xFF"sv, "font/woff2"},
};

const MaskedPattern kArchives[] = {
    {"Rar!\x1A\x07\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/x-rar-compressed"},
    {"PK\x03\x04"sv, "\xFF\xFF\xFF\xFF"sv, "application/zip"},
    {"\x1F\x8B\x08"sv, "\xFF\xFF\xFF"sv, "application/x-gzip"},
};

// Reads an EBML variable-length integer's length at `i` (the standard's
// "parse a vint"): the count of leading zero bits plus one.
size_t vintLength(std::string_view data, size_t i) {
  // Counts zero bits from the top, capped at 8: a lead byte of 0x84 gives 1, 0x42 gives 2, and
  // 0x00 gives 8.
  uint8_t mask = 0x80;
  size_t n = 1;
  uint8_t c = at(data, i);
  while (n < 8 && (c & mask) == 0) {
    mask = static_cast<uint8_t>(mask >> 1);
    ++n;
  }
  return n;
}

// WebM: an EBML header whose DocType element (0x42 0x82) says "webm".
bool isWebM(std::string_view data) {
  if (data.size() < 4 || data.substr(0, 4) != "\x1A\x45\xDF\xA3"sv) return false;
  // The DocType ID is looked for only in bytes 4 to 38; the i + 2 < size bound guarantees the size
  // vint's lead byte is present.
  for (size_t i = 4; i + 2 < data.size() && i < 38; ++i) {
    if (at(data, i) == 0x42 && at(data, i + 1) == 0x82) {
      size_t j = i + 2;
      if (j >= data.size()) return false;
      // The size vint is skipped but not decoded: the four bytes straight after it must read
      // "webm".
      j += vintLength(data, j);
      return j + 4 <= data.size() && data.substr(j, 4) == "webm";
    }
  }
  return false;
}

uint32_t bigEndian32(std::string_view data, size_t i) {
  return (uint32_t(at(data, i)) << 24) | (uint32_t(at(data, i + 1)) << 16) | (uint32_t(at(data, i + 2)) << 8) |
         at(data, i + 3);
}

// MP4: an "ftyp" box whose major brand or a compatible brand starts "mp4".
bool isMp4(std::string_view data) {
  if (data.size() < 12) return false;
  uint32_t boxSize = bigEndian32(data, 0);
  // The box must lie within the data, be a multiple of 4, and hold at least size, type and major
  // brand (12 bytes).
  if (boxSize > data.size() || boxSize % 4 != 0 || boxSize < 12) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  if (data.substr(8, 3) == "mp4") return true;
  // Bytes 12 to 15 hold the minor version, so brands start at 16, 4 bytes each; a 24-byte box
  // checks brands at 16 and 20.
  for (size_t i = 16; i + 3 <= boxSize; i += 4) {
    if (data.substr(i, 3) == "mp4") return true;
  }
  return false;
}

}  // namespace

std::string sniffContentType(std::string_view header) {
  std::string_view data = header.substr(0, std::min(header.size(), kSniffLength));
  // Markup comes first, so leading whitespace then "<html " is HTML even though no exact signature
  // allows whitespace.
  if (const char* markup = sniffMarkup(data)) return markup;
  for (const auto& s : kSignatures) {
    if (matchesMasked(data, s.pattern, s.mask, 0)) return s.type;
  }
  if (isWebM(data)) return "video/webm";
  for (const auto& s : kArchives) {
    if (matchesMasked(data, s.pattern, s.mask, 0)) return s.type;
  }
  if (isMp4(data)) return "video/mp4";
  // Leading whitespace is skipped, then one binary data byte anywhere in the sniffed bytes makes
  // the data binary.
  for (size_t i = skipWhitespace(data); i < data.size(); ++i) {
    if (isBinaryDataByte(at(data, i))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace orvane
