#include "decrypter/decrypters/recognise.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "decrypter/decrypters/cipher.h"
#include "decrypter/decrypters/salted_format.h"
#include "decrypter/decrypters/uploader_format.h"
#include "decrypter/formats/base64.h"
#include "decrypter/formats/gzip.h"
#include "decrypter/formats/sniff.h"
#include "decrypter/formats/stream.h"
#include "decrypter/formats/tar.h"
#include "decrypter/platform/file.h"

namespace orvane {
namespace {

// The legacy archive is gzip: its magic and the deflate method.
constexpr std::string_view kGzipMagic("\x1f\x8b\x08", 3);

constexpr std::string_view kBinarySaltedHint =
    "looks like a salted stream in binary form; this program reads the base64 form "
    "(openssl base64 -in FILE -out FILE.b64 converts it)";

// The two ends of a file. A small file is read whole into `head`, and
// `tail` is then the same bytes.
struct Edges {
  int64_t size = 0;
  bool whole = false;
  std::string head;
  std::string tail;
};

Result<Edges> readEdges(const std::string& path) {
  TRY_ASSIGN(File in, File::openRead(path));
  TRY_ASSIGN(int64_t size, in.size());
  Edges e;
  e.size = size;
  e.whole = size <= static_cast<int64_t>(2 * kRecogniseEdge);
  e.head.resize(e.whole ? static_cast<size_t>(size) : kRecogniseEdge);
  TRY_ASSIGN(size_t n, in.read(asWritableBytes(e.head)));
  e.head.resize(n);
  if (e.whole) {
    e.size = static_cast<int64_t>(n);
    e.tail = e.head;
    return e;
  }
  TRY(in.seek(size - static_cast<int64_t>(kRecogniseEdge), Whence::kSet));
  e.tail.resize(kRecogniseEdge);
  TRY_ASSIGN(n, in.read(asWritableBytes(e.tail)));
  e.tail.resize(n);
  return e;
}

// The types whose form `wanted` takes, in the table's order.
std::vector<const DecrypterType*> typesReading(bool (*wanted)(Form)) {
  std::vector<const DecrypterType*> types;
  for (const auto& type : decrypterTypes()) {
    if (wanted(type.reads)) types.push_back(&type);
  }
  return types;
}
template <Form form>
bool is(Form other) {
  return other == form;
}

// Whether `bytes` of ciphertext are whole blocks of the type's cipher.
bool wholeBlocks(int64_t bytes, const DecrypterType& type) { return bytes % static_cast<int64_t>(type.blockSize) == 0; }

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

std::string withoutLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!isLineEnd(c)) out += c;
  }
  return out;
}

// The bytes of whole base64 groups (no line ends among them), or nullopt
// when they are no base64.
std::optional<std::string> decodeGroups(std::string_view chars) {
  chars = chars.substr(0, chars.size() / 4 * 4);
  Base64Decoder decoder;
  std::string out(Base64Decoder::maxDecodedSize(chars.size()), '\0');
  size_t n = decoder.decode(chars.data(), chars.size(), reinterpret_cast<uint8_t*>(out.data()));
  if (decoder.error()) return std::nullopt;
  out.resize(n);
  return out;
}

// True when `text` is a run of whole lines of `width` characters, each
// ended by a line end of `eol` bytes ("\n" or "\r\n").
bool regularLines(std::string_view text, size_t width, size_t eol) {
  if (text.size() % (width + eol) != 0) return false;
  for (size_t i = 0; i < text.size(); i += width + eol) {
    std::string_view line = text.substr(i, width + eol);
    if (line.back() != '\n' || (eol == 2 && line[width] != '\r')) return false;
    if (std::any_of(line.begin(), line.begin() + static_cast<ptrdiff_t>(width), isLineEnd)) return false;
  }
  return true;
}

// How many base64 characters (line ends not counted) the file holds, from
// its size and its two ends: the text is one line, or lines of the first
// line's width with one kind of line end, the last line shorter or as
// long. nullopt when the ends show anything else.
std::optional<int64_t> textLength(const Edges& e) {
  if (e.whole) return static_cast<int64_t>(withoutLineEnds(e.head).size());
  size_t end = e.tail.size();
  while (end > 0 && isLineEnd(e.tail[end - 1])) --end;
  const std::string_view ending = std::string_view(e.tail).substr(end);
  const size_t firstBreak = e.head.find('\n');
  if (firstBreak == std::string::npos) {
    // One line, broken nowhere but at its end.
    if (e.head.find('\r') != std::string::npos || e.tail.find_first_of("\r\n") < end) return std::nullopt;
    return e.size - static_cast<int64_t>(ending.size());
  }
  const size_t eol = firstBreak > 0 && e.head[firstBreak - 1] == '\r' ? 2 : 1;
  const size_t width = firstBreak + 1 - eol;
  if (width == 0 || !regularLines(std::string_view(e.head).substr(0, e.head.rfind('\n') + 1), width, eol)) {
    return std::nullopt;
  }
  if (!ending.empty() && ending != (eol == 2 ? "\r\n" : "\n")) return std::nullopt;
  const size_t lastBreak = end == 0 ? std::string::npos : e.tail.rfind('\n', end - 1);
  const size_t tailBreak = e.tail.find('\n');
  if (lastBreak == std::string::npos) return std::nullopt;
  const size_t last = end - lastBreak - 1;  // the last line's characters
  if (last == 0 || last > width) return std::nullopt;
  if (!regularLines(std::string_view(e.tail).substr(tailBreak + 1, lastBreak - tailBreak), width, eol)) {
    return std::nullopt;
  }
  const int64_t lines = e.size - static_cast<int64_t>(ending.size() + last);
  const auto stride = static_cast<int64_t>(width + eol);
  if (lines % stride != 0) return std::nullopt;
  return lines / stride * static_cast<int64_t>(width) + static_cast<int64_t>(last);
}

// Whether base64 text begins with "Salted__": the first 24 characters
// (line ends left out) decode to it. `cutShort` is set when the text holds
// the magic but ends before the salt does.
std::optional<std::string> saltHeader(std::string_view head, bool& cutShort) {
  auto first = decodeGroups(withoutLineEnds(head.substr(0, 256)).substr(0, 24));
  if (!first || !first->starts_with(kSaltMagic)) return std::nullopt;
  if (first->size() < kSaltHeaderSize) {
    cutShort = true;
    return std::nullopt;
  }
  return first;
}

// Whether `head` may begin Blowfish ciphertext, as the uploader file does.
// Not when one of its 8-byte blocks is all zero bytes (a plaintext block
// encrypts to that one in 2^64), nor when it is all text over several
// different blocks (each block of ciphertext is text only one time in
// about 2^12).
bool mayBeCiphertext(std::string_view head) {
  std::vector<std::string_view> blocks;
  for (size_t i = 0; i + 8 <= head.size(); i += 8) blocks.push_back(head.substr(i, 8));
  if (std::any_of(blocks.begin(), blocks.end(), [](std::string_view b) { return b == std::string_view("\0\0\0\0\0\0\0\0", 8); })) {
    return false;
  }
  const bool text = std::all_of(head.begin(), head.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b < 0x7f) || b == '\t' || b == '\r' || b == '\n';
  });
  std::sort(blocks.begin(), blocks.end());
  const auto distinct = std::unique(blocks.begin(), blocks.end()) - blocks.begin();
  return !(text && distinct >= 4);
}

// Whether `head` begins a salted stream in binary form, as openssl writes
// it without -a: the magic, the salt, then ciphertext.
bool binarySalted(std::string_view head) {
  return head.starts_with(kSaltMagic) && head.size() >= kSaltHeaderSize &&
         mayBeCiphertext(head.substr(kSaltHeaderSize));
}

// The most ciphertext bytes of a salted stream's head decrypted to see what
// a key makes of it: enough for a tar header.
constexpr size_t kHeadCiphertext = 1024;

// A salted stream as its base64 text shows it from its ends.
struct SaltedText {
  Salt salt{};
  std::optional<int64_t> length;  // decoded bytes, the salt header included
  std::string last;               // the decoded stream's last bytes; empty when no base64
  std::string first;              // the ciphertext's first bytes (up to kHeadCiphertext)
};

// The salted stream the text holds, or nullopt when its first decoded bytes
// are not "Salted__". `cutShort` is set when they are but the salt is
// missing.
std::optional<SaltedText> saltedText(const Edges& e, bool& cutShort) {
  auto first = saltHeader(e.head, cutShort);
  if (!first) return std::nullopt;
  SaltedText s;
  std::copy_n(first->begin() + static_cast<ptrdiff_t>(kSaltMagic.size()), s.salt.size(), s.salt.begin());
  std::string chars = withoutLineEnds(e.tail);
  size_t dropped = 0;  // an incomplete last group, which decoding drops
  if (auto n = textLength(e)) {
    dropped = static_cast<size_t>(*n % 4);
    size_t pads = 0;
    while (dropped == 0 && pads < 2 && pads < chars.size() && chars[chars.size() - 1 - pads] == '=') ++pads;
    s.length = *n / 4 * 3 - static_cast<int64_t>(pads);
  }
  // The head of the ciphertext, for what each key makes of it.
  const std::string chars64 = withoutLineEnds(e.head.substr(0, 2 * kHeadCiphertext));
  if (auto head = decodeGroups(std::string_view(chars64).substr(0, (kSaltHeaderSize + kHeadCiphertext) / 3 * 4))) {
    if (head->size() > kSaltHeaderSize) s.first = head->substr(kSaltHeaderSize);
  }
  // The last blocks lie in the last groups: enough of them for three AES blocks.
  chars.resize(chars.size() - std::min(dropped, chars.size()));
  auto last = decodeGroups(std::string_view(chars).substr(chars.size() - std::min<size_t>(chars.size() / 4 * 4, 64)));
  if (last) s.last = std::move(*last);
  return s;
}

// The password a type's key comes from: the typed one, or else its default.
std::optional<std::string> passwordFor(const DecrypterType& type, const std::string& typed, const Settings& settings) {
  if (!typed.empty()) return typed;
  return type.defaultPassword == DefaultPassword::kTamrel ? settings.tamrelDefaultPassword : settings.defaultPassword;
}

// Whether the last block decrypts to valid pad bytes. `last` holds the
// ciphertext's last two blocks, or its only one; `ciphertext` is its length.
bool lastBlockChecks(const DecrypterType& type, const std::string& password, const Salt& salt, std::string_view last,
                     int64_t ciphertext) {
  const bool aes = type.reads == Form::kSaltedAes;
  const size_t block = type.blockSize;
  if (last.size() < block) return false;
  std::vector<uint8_t> data(last.end() - static_cast<ptrdiff_t>(block), last.end());
  std::unique_ptr<decryptionMode> mode;
  if (aes) {
    auto c = deriveAesCredentials(password, salt);
    if (!c) return false;
    // CBC: the block before the last (or the IV for a one-block stream) is
    // all that the last block's plaintext depends on besides the key.
    std::vector<uint8_t> before(c->iv.begin(), c->iv.end());
    if (ciphertext != static_cast<int64_t>(block)) {
      if (last.size() < 2 * block) return false;
      before.assign(last.end() - 2 * static_cast<ptrdiff_t>(block), last.end() - static_cast<ptrdiff_t>(block));
    }
    auto m = newAesCbcDecrypter(c->key, before);
    if (!m) return false;
    mode = std::move(*m);
  } else {
    auto key = deriveBlowfishKey(password, salt);
    if (!key) return false;
    auto m = newBlowfishEcbDecrypter(*key);
    if (!m) return false;
    mode = std::move(*m);
  }
  mode->CryptBlocks(data, data);
  return checkPad(data) == PadCheck::kValid;
}

// The head of the plaintext under the type's key: `first`, the ciphertext's
// first bytes, cut to whole blocks and decrypted; with the pad bytes taken
// off when it is the whole ciphertext (`ciphertext` bytes; -1 when not
// known). Empty when the key cannot be made.
std::string decryptHead(const DecrypterType& type, const std::string& password, const Salt& salt,
                        std::string_view first, int64_t ciphertext) {
  const size_t block = type.blockSize;
  std::vector<uint8_t> data(first.begin(), first.begin() + static_cast<ptrdiff_t>(first.size() / block * block));
  if (data.empty()) return {};
  std::unique_ptr<decryptionMode> mode;
  if (type.reads == Form::kSaltedAes) {
    auto c = deriveAesCredentials(password, salt);
    if (!c) return {};
    auto m = newAesCbcDecrypter(c->key, c->iv);
    if (!m) return {};
    mode = std::move(*m);
  } else {
    auto key = deriveBlowfishKey(password, salt);
    if (!key) return {};
    auto m = newBlowfishEcbDecrypter(*key);
    if (!m) return {};
    mode = std::move(*m);
  }
  mode->CryptBlocks(data, data);
  std::string plain(data.begin(), data.end());
  if (static_cast<int64_t>(plain.size()) == ciphertext && !plain.empty()) {
    plain.resize(plain.size() - std::min<size_t>(static_cast<unsigned char>(plain.back()), plain.size()));
  }
  return plain;
}

// Whether `text` is UTF-8 text as logs and configuration files are: valid
// sequences (one cut off by the end of `text` allowed), and no control
// characters but tab, the line ends, form feed and escape.
bool isUtf8Text(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != 0x1b) return false;
      if (b == 0x7f) return false;
      ++i;
      continue;
    }
    size_t more = 0;
    unsigned min = 0;
    if ((b & 0xE0) == 0xC0) {
      more = 1;
      min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      more = 2;
      min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      more = 3;
      min = 0x10000;
    } else {
      return false;
    }
    unsigned code = b & (0x3F >> more);
    size_t j = 1;
    for (; j <= more && i + j < text.size(); ++j) {
      const auto c = static_cast<unsigned char>(text[i + j]);
      if ((c & 0xC0) != 0x80) return false;
      code = (code << 6) | (c & 0x3F);
    }
    if (j <= more) return true;  // cut off by the end
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

// What a plaintext's head shows it to be, as the bundles begin: "gzip",
// "tar" (a ustar or GNU header), "UTF-8 text"; nullopt for anything else,
// which is what a wrong key makes.
std::optional<std::string_view> plaintextShape(std::string_view plain) {
  constexpr size_t kTarMagicAt = 257;
  if (plain.empty()) return std::nullopt;
  if (plain.starts_with(kGzipMagic)) return "gzip";
  if (plain.size() >= kTarMagicAt + 5 && plain.substr(kTarMagicAt, 5) == "ustar") return "tar";
  if (isUtf8Text(plain)) return "UTF-8 text";
  return std::nullopt;
}

Recognition verdict(Recognition::Verdict v, std::vector<const DecrypterType*> types, std::string evidence) {
  Recognition r;
  r.verdict = v;
  r.candidates = std::move(types);
  r.evidence = std::move(evidence);
  return r;
}

Recognition recogniseSalted(const SaltedText& s, const std::string& typed, const Settings& settings) {
  const std::vector<const DecrypterType*> salted = typesReading(isSalted);
  std::string evidence = "Salted__ after base64";
  std::vector<const DecrypterType*> byLength = salted;
  int64_t ciphertext = -1;  // unknown
  if (!s.length) {
    evidence += "; the text's line layout does not give its length";
  } else {
    ciphertext = *s.length - static_cast<int64_t>(kSaltHeaderSize);
    if (ciphertext < 0 || !std::any_of(salted.begin(), salted.end(),
                                       [&](const DecrypterType* t) { return wholeBlocks(ciphertext, *t); })) {
      return verdict(Recognition::Verdict::kSeveral, salted,
                     fmt::format("{}; {} bytes after the salt header are not whole cipher blocks: the file is cut "
                                 "short or damaged",
                                 evidence, ciphertext));
    }
    evidence += fmt::format("; {} ciphertext bytes", ciphertext);
    for (const DecrypterType* type : salted) {
      if (type->reads == Form::kSaltedAes && !wholeBlocks(ciphertext, *type)) {
        evidence += fmt::format(", not a multiple of {}: not AES", type->blockSize);
      }
    }
    std::erase_if(byLength, [&](const DecrypterType* t) { return !wholeBlocks(ciphertext, *t); });
    if (ciphertext == 0) {
      return verdict(Recognition::Verdict::kSeveral, byLength, evidence + "; no ciphertext to check a key on");
    }
  }
  if (s.last.empty()) {
    return verdict(Recognition::Verdict::kSeveral, byLength, evidence + "; the end of the text is no base64");
  }

  // Keep the candidates whose key makes the pad bytes check; of those that
  // share a decrypter and a password, the first stands for the others.
  struct Checked {
    const DecrypterType* type;
    std::string password;
  };
  std::vector<Checked> valid;
  for (const DecrypterType* type : byLength) {
    auto password = passwordFor(*type, typed, settings);
    if (password && lastBlockChecks(*type, *password, s.salt, s.last, ciphertext)) valid.push_back({type, *password});
  }
  const char* whose = typed.empty() ? "the configured default password" : "the typed password";
  if (valid.empty()) {
    return verdict(Recognition::Verdict::kSeveral, byLength,
                   fmt::format("{}; the pad bytes check under {} of none of them", evidence, whose));
  }
  std::string keys;
  for (const auto& v : valid) keys += (keys.empty() ? "" : ", ") + std::string(v.type->key);
  evidence += fmt::format("; the pad bytes check under {} of {}", whose, keys);
  auto alike = [](const Checked& a, const Checked& b) { return a.type->run == b.type->run && a.password == b.password; };
  if (!std::all_of(valid.begin(), valid.end(), [&](const Checked& v) { return alike(v, valid[0]); })) {
    // Keys that decrypt differently all pass: a wrong one by chance. Keep
    // those whose head decrypts as a bundle's begins.
    std::vector<Checked> decided;
    std::string heads;
    for (const auto& v : valid) {
      auto shape = plaintextShape(decryptHead(*v.type, v.password, s.salt, s.first, ciphertext));
      if (!shape) continue;
      if (std::none_of(decided.begin(), decided.end(), [&](const Checked& d) { return alike(d, v); })) {
        heads += fmt::format("{}{} to {}", heads.empty() ? "" : ", ", v.type->key, *shape);
      }
      decided.push_back(v);
    }
    if (decided.empty() ||
        !std::all_of(decided.begin(), decided.end(), [&](const Checked& d) { return alike(d, decided[0]); })) {
      std::vector<const DecrypterType*> types;
      for (const auto& v : valid) types.push_back(v.type);
      evidence += heads.empty() ? "; the head decrypts to nothing known under any of them"
                                : "; the head decrypts under " + heads;
      return verdict(Recognition::Verdict::kSeveral, types, evidence);
    }
    evidence += "; the head decrypts under " + heads + " only";
    valid = std::move(decided);
  }
  Recognition r = verdict(Recognition::Verdict::kOne, {valid[0].type}, evidence);
  for (size_t i = 1; i < valid.size(); ++i) r.alike.push_back(valid[i].type);
  return r;
}

// Whether the last 8 bytes are an uploader trailer that fits the file: the
// version, and a length that the payload (whole 8-byte blocks) holds with
// fewer than 8 bytes of padding. `why` tells.
bool uploaderTrailer(const Edges& e, std::string& why) {
  if (e.size < kUploaderTrailerSize) {
    why = "shorter than an uploader trailer";
    return false;
  }
  const auto* trailer = reinterpret_cast<const uint8_t*>(e.tail.data() + e.tail.size() - kUploaderTrailerSize);
  const uint32_t version = readBigEndian32(trailer);
  const int64_t length = readBigEndian32(trailer + 4);
  const int64_t payload = e.size - kUploaderTrailerSize;
  why = fmt::format("trailer version {}, length {} of {} payload bytes", version, length, payload);
  return uploaderTrailerFits(version, length, payload);
}

// Whether a legacy archive's member may be encrypted, from its first bytes
// (`whole` when they are all of it): base64 of a salted stream, or what the
// decrypter takes for an uploader file (sniffed as binary) that may be
// Blowfish ciphertext, with a trailer that fits when its end is seen.
bool mayBeEncryptedMember(std::string_view head, bool whole) {
  bool cutShort = false;
  if (saltHeader(head, cutShort) || cutShort) return true;
  if (sniffContentType(head) != "application/octet-stream" || !mayBeCiphertext(head)) return false;
  if (!whole) return true;
  if (head.size() < static_cast<size_t>(kUploaderTrailerSize)) return false;
  const auto* trailer = reinterpret_cast<const uint8_t*>(head.data() + head.size() - kUploaderTrailerSize);
  return uploaderTrailerFits(readBigEndian32(trailer), readBigEndian32(trailer + 4),
                             static_cast<int64_t>(head.size()) - kUploaderTrailerSize);
}

// A member of a tar.gz that is not encrypted, as "NAME (TYPE)", among the
// regular members that the gzip stream's first bytes (those read from the
// file's head) show; nullopt when each of them may be encrypted, or none
// shows.
std::optional<std::string> plainMember(const Edges& e) {
  constexpr size_t kMemberHead = 512;
  MemoryReader compressed(e.head);
  auto gunzip = GzipReader::open(compressed);
  if (!gunzip) return std::nullopt;
  TarReader tar(**gunzip);
  for (;;) {
    // What cannot be read (the head's end, damage) ends the look.
    auto header = tar.next();
    if (!header || !*header) return std::nullopt;
    const TarHeader& h = **header;
    const bool regular = h.typeflag == '0' || (h.typeflag == '\0' && !h.name.empty() && h.name.back() != '/');
    if (!regular || h.size == 0) continue;
    std::string head(static_cast<size_t>(std::min<int64_t>(h.size, kMemberHead)), '\0');
    auto n = readFull(tar, asWritableBytes(head));
    if (!n || *n < head.size()) return std::nullopt;
    if (!mayBeEncryptedMember(head, h.size <= static_cast<int64_t>(kMemberHead))) {
      return fmt::format("{} ({})", h.name, sniffContentType(head));
    }
  }
}

}  // namespace

Result<Recognition> recognise(const std::string& path, const std::string& typedPassword, const Settings& settings) {
  TRY_ASSIGN(Edges e, readEdges(path));
  if (e.size == 0) return verdict(Recognition::Verdict::kNone, {}, "an empty file");
  if (e.head.starts_with(kGzipMagic)) {
    if (auto member = plainMember(e)) {
      Recognition r = verdict(Recognition::Verdict::kPlain, {}, "gzip magic; member " + *member + " is not encrypted");
      r.hint = kPlainArchive;
      return r;
    }
    return verdict(Recognition::Verdict::kOne, typesReading(is<Form::kLegacyArchive>), "gzip magic");
  }
  bool cutShort = false;
  if (auto salted = saltedText(e, cutShort)) return recogniseSalted(*salted, typedPassword, settings);
  if (cutShort) {
    return verdict(Recognition::Verdict::kSeveral, typesReading(isSalted),
                   "Salted__ after base64, cut short before the end of the salt");
  }
  std::string trailer;
  if (uploaderTrailer(e, trailer)) {
    return verdict(Recognition::Verdict::kOne, typesReading(is<Form::kUploader>), "uploader " + trailer);
  }
  const auto salted = typesReading(isSalted);
  if (binarySalted(e.head) && e.size >= static_cast<int64_t>(kSaltHeaderSize) &&
      std::any_of(salted.begin(), salted.end(), [&](const DecrypterType* t) {
        return wholeBlocks(e.size - static_cast<int64_t>(kSaltHeaderSize), *t);
      })) {
    Recognition r = verdict(Recognition::Verdict::kNone, {}, "Salted__ in binary form, not base64");
    r.hint = kBinarySaltedHint;
    return r;
  }
  return verdict(Recognition::Verdict::kNone, {},
                 "no gzip magic, no salt header in base64, no uploader trailer (" + trailer + ")");
}

HeadCheck checkHead(std::string_view head, const DecrypterType* chosen) {
  // A stream this short is read whole anyway, and recognised as a file is.
  if (head.size() < kRecogniseEdge) return {};
  bool cutShort = false;
  const bool legacy = head.starts_with(kGzipMagic);
  const bool salted = saltHeader(head, cutShort).has_value() || cutShort;
  const bool binary = binarySalted(head);
  const bool uploader = mayBeCiphertext(head);
  auto refuse = [&](std::string why) {
    if (binary) why = fmt::format("{}; it {}", why, kBinarySaltedHint);
    return HeadCheck{false, std::move(why), -1};
  };
  if (chosen == nullptr) {
    if (legacy || salted) return {};
    if (binary) return {false, "this file " + std::string(kBinarySaltedHint), -1};
    if (uploader) return {true, "", kMaxUploaderFile};
    return refuse(std::string(kNotAForm));
  }
  const bool fits = chosen->reads == Form::kLegacyArchive ? legacy
                    : chosen->reads == Form::kUploader    ? uploader
                                                          : salted;
  if (!fits) return refuse(fmt::format("this file is not {}", chosen->form));
  return {true, "", chosen->reads == Form::kUploader ? kMaxUploaderFile : -1};
}

std::string describeTypes(std::span<const DecrypterType* const> types) {
  std::vector<std::pair<std::string_view, std::string>> forms;  // form, its answers
  for (const DecrypterType* type : types) {
    auto it = std::find_if(forms.begin(), forms.end(), [&](const auto& f) { return f.first == type->form; });
    if (it == forms.end()) {
      forms.emplace_back(type->form, std::string(type->answers));
    } else {
      it->second += "; " + std::string(type->answers);
    }
  }
  std::string text;
  for (const auto& [form, answers] : forms) text += fmt::format("{}{} ({})", text.empty() ? "" : " or ", form, answers);
  return text;
}

std::string describeMismatch(const std::string& path, const DecrypterType& chosen, const std::string& typedPassword,
                             const Settings& settings) {
  auto r = recognise(path, typedPassword, settings);
  if (!r) return {};
  std::vector<const DecrypterType*> types = r->candidates;
  types.insert(types.end(), r->alike.begin(), r->alike.end());
  if (std::any_of(types.begin(), types.end(), [&](const DecrypterType* t) { return t->key == chosen.key; })) return {};
  if (r->verdict == Recognition::Verdict::kNone) {
    return r->hint.empty() ? " — " + std::string(kNotAForm) : " — this file " + r->hint;
  }
  if (r->verdict == Recognition::Verdict::kPlain) return " — this file is " + r->hint;
  return " — this file looks like " + describeTypes(types);
}

std::string describeMismatch(const std::string& path, const DecrypterType& chosen, const Settings& settings) {
  return describeMismatch(path, chosen, "", settings);
}

}  // namespace orvane
