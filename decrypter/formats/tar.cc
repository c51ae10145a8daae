#include "decrypter/formats/tar.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace orvane {

namespace {

// Field offsets and lengths of a header block.
struct Field {
  size_t offset;
  size_t length;
};
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kUid{108, 8};
constexpr Field kGid{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kMtime{136, 12};
constexpr Field kChksum{148, 8};
constexpr size_t kTypeflag = 156;
constexpr Field kLinkname{157, 100};
constexpr Field kMagic{257, 8};  // magic and version together
constexpr Field kDevmajor{329, 8};
constexpr Field kDevminor{337, 8};
constexpr Field kPrefix{345, 155};
// Old GNU sparse headers: "isextended" flags of the header and of each
// extension block that follows it.
// Old GNU sparse headers: the map's first runs (offset and length fields
// of 12 bytes each), the "isextended" flags of the header and of each
// extension block that follows it, and the file's real size.
constexpr size_t kGnuSparseRuns = 386;
constexpr size_t kGnuSparseRunsInHeader = 4;
constexpr size_t kGnuSparseRunsInExtension = 21;
constexpr size_t kGnuSparseIsExtended = 482;
constexpr Field kGnuSparseRealSize{483, 12};
constexpr size_t kGnuSparseExtIsExtended = 504;

constexpr std::string_view kMagicPosix(
    "ustar\0"
    "00",
    8);
constexpr std::string_view kMagicGnu("ustar  \0", 8);
constexpr size_t kMaxUstarName = 100;

constexpr std::byte kZeros[kTarBlockSize] = {};

uint64_t paddingFor(uint64_t size) {
  return (kTarBlockSize - size % kTarBlockSize) % kTarBlockSize;
}

std::string_view fieldOf(const std::byte* block, Field f) {
  return {reinterpret_cast<const char*>(block) + f.offset, f.length};
}

// The text of a field up to its first NUL.
std::string cString(std::string_view s) { return std::string(s.substr(0, s.find('\0'))); }

// GNU base-256: the top bit of the first byte marks it, the next bit is the
// sign, and the value is big-endian two's complement over the whole field.
std::optional<int64_t> parseBase256(std::string_view f) {
  const uint8_t inv = (static_cast<uint8_t>(f[0]) & 0x40) ? 0xff : 0x00;
  uint64_t x = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(f[i]) ^ inv;
    if (i == 0) c &= 0x7f;
    if (x >> 56 != 0) return std::nullopt;
    x = x << 8 | c;
  }
  if (x >> 63 != 0) return std::nullopt;
  return inv ? ~static_cast<int64_t>(x) : static_cast<int64_t>(x);
}

// Octal digits, optionally led by spaces and ended by spaces or NULs; an
// empty field is zero.
std::optional<int64_t> parseOctal(std::string_view f) {
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  int64_t x = 0;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '7'; ++i) {
    if (x > (std::numeric_limits<int64_t>::max() >> 3)) return std::nullopt;
    x = x << 3 | (f[i] - '0');
  }
  for (; i < f.size(); ++i) {
    if (f[i] != ' ' && f[i] != '\0') return std::nullopt;
  }
  return x;
}

Result<int64_t> parseNumber(const std::byte* block, Field field, const char* what) {
  std::string_view f = fieldOf(block, field);
  auto v = (static_cast<uint8_t>(f[0]) & 0x80) ? parseBase256(f) : parseOctal(f);
  if (!v) return Error::make(std::string(kTarInvalidNumber) + ": " + what);
  return *v;
}

bool isZeroBlock(const std::byte* block) { return std::memcmp(block, kZeros, kTarBlockSize) == 0; }

// The stored checksum must equal the sum of the block with the checksum
// field taken as spaces, counting bytes as unsigned or (as some old writers
// did) as signed values.
bool checksumMatches(const std::byte* block) {
  auto stored = parseOctal(fieldOf(block, kChksum));
  if (!stored) return false;
  int64_t unsignedSum = 0;
  int64_t signedSum = 0;
  for (size_t i = 0; i < kTarBlockSize; ++i) {
    bool inField = i >= kChksum.offset && i < kChksum.offset + kChksum.length;
    auto b = inField ? uint8_t{' '} : static_cast<uint8_t>(block[i]);
    unsignedSum += b;
    signedSum += static_cast<int8_t>(b);
  }
  return *stored == unsignedSum || *stored == signedSum;
}

// Decimal digits only, within int64; for pax values.
std::optional<int64_t> parseDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t x = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (x > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    x = x * 10 + (c - '0');
  }
  return x;
}

// What the extended headers before an entry override.
struct Overrides {
  std::optional<std::string> path;
  std::optional<std::string> linkpath;
  std::optional<int64_t> size;
  std::optional<int64_t> mtime;
  // GNU's sparse records: the form's major number (1: the map starts the
  // content), the real name and size, and the map's numbers of forms 0.x
  // (offset, length, offset, length, ...).
  std::optional<int64_t> sparseMajor;
  std::optional<std::string> sparseName;
  std::optional<int64_t> sparseRealSize;
  std::vector<int64_t> sparseNumbers;
  bool sparseOld = false;  // a 0.x map record was seen
};

// Decimal numbers separated by commas ("GNU.sparse.map").
bool appendNumberList(std::string_view list, std::vector<int64_t>& out) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    auto n = parseDecimal(list.substr(0, comma));
    if (!n || out.size() >= 2 * kTarMaxSparseRuns) return false;
    out.push_back(*n);
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
  }
  return true;
}

// The sparse records of GNU tar's pax forms.
Error applySparseRecord(std::string_view key, std::string_view value, Overrides& o) {
  auto invalid = [&] { return Error::make(std::string(kTarInvalidPax) + ": " + std::string(key)); };
  auto number = [&](std::optional<int64_t>& field) {
    field = parseDecimal(value);
    return field ? Error() : invalid();
  };
  if (key == "GNU.sparse.major") return number(o.sparseMajor);
  if (key == "GNU.sparse.realsize" || key == "GNU.sparse.size") return number(o.sparseRealSize);
  if (key == "GNU.sparse.name") {
    if (value.empty() || value.find('\0') != std::string_view::npos) return invalid();
    o.sparseName = std::string(value);
    return {};
  }
  if (key == "GNU.sparse.offset" || key == "GNU.sparse.numbytes" || key == "GNU.sparse.map") {
    // 0.0 repeats offset and numbytes records; 0.1 lists them all in one.
    o.sparseOld = true;
    const bool isOffset = key == "GNU.sparse.offset";
    if (key != "GNU.sparse.map" && (o.sparseNumbers.size() % 2 == 0) != isOffset) return invalid();
    return appendNumberList(value, o.sparseNumbers) ? Error() : invalid();
  }
  return {};  // GNU.sparse.minor, numblocks: implied by the rest
}

// Makes `h` a sparse file of `numbers` (offset, length pairs) and
// `realSize`, refusing a map that is not one: runs in order, not
// overlapping, within the real size, adding up to the stored size.
Error setSparseMap(TarHeader& h, const std::vector<int64_t>& numbers, int64_t realSize) {
  const Error invalid = Error::make(kTarInvalidSparse);
  if (numbers.size() % 2 != 0 || realSize < 0) return invalid;
  if (numbers.size() > 2 * static_cast<size_t>(kTarMaxSparseRuns)) return Error::make(kTarHeaderTooLarge);
  int64_t end = 0;
  int64_t stored = 0;
  h.sparseMap.clear();
  for (size_t i = 0; i < numbers.size(); i += 2) {
    const int64_t offset = numbers[i];
    const int64_t length = numbers[i + 1];
    if (offset < end || length < 0 || offset > realSize || length > realSize - offset) return invalid;
    end = offset + length;
    stored += length;
    if (length > 0) h.sparseMap.push_back({offset, length});
  }
  if (stored != h.size) return invalid;
  h.sparse = true;
  h.realSize = realSize;
  return {};
}

Error applyPaxRecord(std::string_view key, std::string_view value, Overrides& o) {
  auto invalid = [&] { return Error::make(std::string(kTarInvalidPax) + ": " + std::string(key)); };
  // A name cannot hold NUL: the file system would see only the part before it.
  if ((key == "path" || key == "linkpath") && value.find('\0') != std::string_view::npos) return invalid();
  // An empty value takes the record back out: the header's own field counts.
  if (key == "path") {
    o.path = value.empty() ? std::nullopt : std::optional<std::string>(value);
  } else if (key == "linkpath") {
    o.linkpath = value.empty() ? std::nullopt : std::optional<std::string>(value);
  } else if (key == "size") {
    if (value.empty()) {
      o.size.reset();
      return {};
    }
    o.size = parseDecimal(value);
    if (!o.size) return invalid();
  } else if (key.starts_with("GNU.sparse.")) {
    return applySparseRecord(key, value, o);
  } else if (key == "mtime") {
    // Seconds with an optional fraction, which is dropped.
    std::string_view whole = value.substr(0, value.find('.'));
    std::string_view frac = whole.size() < value.size() ? value.substr(whole.size() + 1) : "";
    bool negative = !whole.empty() && whole[0] == '-';
    if (negative) whole.remove_prefix(1);
    auto seconds = parseDecimal(whole);
    bool fracOk =
        std::all_of(frac.begin(), frac.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!seconds || !fracOk) return invalid();
    o.mtime = negative ? -*seconds : *seconds;
  }
  return {};
}

// Records "<length> <key>=<value>\n", the length counting the whole record.
Error parsePax(std::string_view data, Overrides& o) {
  const Error invalid = Error::make(kTarInvalidPax);
  while (!data.empty()) {
    size_t space = data.find(' ');
    if (space == std::string_view::npos || space == 0) return invalid;
    auto length = parseDecimal(data.substr(0, space));
    if (!length || static_cast<uint64_t>(*length) > data.size() ||
        static_cast<uint64_t>(*length) < space + 3) {
      return invalid;
    }
    std::string_view record = data.substr(0, static_cast<size_t>(*length));
    if (record.back() != '\n') return invalid;
    std::string_view keyValue = record.substr(space + 1, record.size() - space - 2);
    size_t eq = keyValue.find('=');
    if (eq == std::string_view::npos || eq == 0) return invalid;
    TRY(applyPaxRecord(keyValue.substr(0, eq), keyValue.substr(eq + 1), o));
    data.remove_prefix(record.size());
  }
  return {};
}

// Entry types whose size field does not count content.
bool isHeaderOnly(char typeflag) { return typeflag >= '1' && typeflag <= '6'; }

// The entry described by a header block and the extended headers before it.
Result<TarHeader> headerFromBlock(const std::byte* block, int64_t size, const Overrides& o,
                                  const std::optional<std::string>& longName,
                                  const std::optional<std::string>& longLink) {
  TarHeader h;
  h.typeflag = static_cast<char>(block[kTypeflag]);
  h.name = cString(fieldOf(block, kName));
  if (fieldOf(block, kMagic) == kMagicPosix) {
    std::string prefix = cString(fieldOf(block, kPrefix));
    if (!prefix.empty()) h.name = prefix + "/" + h.name;
  }
  if (o.path) {
    h.name = *o.path;
  } else if (longName) {
    h.name = *longName;
  }
  h.linkname = o.linkpath ? *o.linkpath : longLink ? *longLink : cString(fieldOf(block, kLinkname));
  TRY_ASSIGN(const int64_t mode, parseNumber(block, kMode, "mode"));
  TRY_ASSIGN(const int64_t mtime, parseNumber(block, kMtime, "mtime"));
  h.mode = mode;
  h.mtime = o.mtime.value_or(mtime);
  h.size = isHeaderOnly(h.typeflag) ? 0 : o.size.value_or(size);
  h.realSize = h.size;
  if (o.sparseName && (o.sparseMajor || o.sparseOld)) h.name = *o.sparseName;
  if (isHeaderOnly(h.typeflag)) return h;
  if (o.sparseMajor == 1) {
    h.realSize = o.sparseRealSize.value_or(-1);  // the map follows, in the content
  } else if (o.sparseOld) {
    TRY(setSparseMap(h, o.sparseNumbers, o.sparseRealSize.value_or(-1)));
  }
  return h;
}

void putField(std::string& block, Field f, std::string_view text) {
  block.replace(f.offset, std::min(text.size(), f.length), text.substr(0, f.length));
}

// `value` in `digits` octal digits, zero-filled (the NUL after it is already
// in the block).
std::string octal(uint64_t value, size_t digits) {
  std::string s(digits, '0');
  for (size_t i = digits; i-- > 0 && value > 0; value >>= 3)
    s[i] = static_cast<char>('0' + (value & 7));
  return s;
}

// One header block of the writer's layout; `name` must fit in 100 bytes and
// `size` in 11 octal digits.
std::string headerBlock(std::string_view name, int64_t size, char typeflag) {
  std::string block(kTarBlockSize, '\0');
  putField(block, kName, name);
  putField(block, kMode, "0000600");
  putField(block, kUid, "0000000");
  putField(block, kGid, "0000000");
  putField(block, kSize, octal(static_cast<uint64_t>(size), 11));
  putField(block, kMtime, octal(0, 11));
  block[kTypeflag] = typeflag;
  putField(block, kMagic, kMagicPosix);
  putField(block, kDevmajor, "0000000");
  putField(block, kDevminor, "0000000");
  // The checksum counts its own field as eight spaces.
  putField(block, kChksum, "        ");
  uint64_t sum = 0;
  for (char c : block) sum += static_cast<uint8_t>(c);
  putField(block, kChksum, octal(sum, 6) + std::string("\0 ", 2));
  return block;
}

// What the ustar name field gets: bytes outside ASCII as '_', at most 100.
std::string ustarName(std::string_view name) {
  std::string out(name.substr(0, kMaxUstarName));
  for (char& c : out) {
    if (static_cast<uint8_t>(c) >= 0x80) c = '_';
  }
  return out;
}

// "<length> <key>=<value>\n" where the length counts the whole record,
// its own digits included.
std::string paxRecord(std::string_view key, std::string_view value) {
  std::string body = " " + std::string(key) + "=" + std::string(value) + "\n";
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) {
    length = std::to_string(length).size() + body.size();
  }
  return std::to_string(length) + body;
}

// The first run that does not end at or before `offset`.
size_t runAtOrAfter(const std::vector<SparseRun>& map, int64_t offset) {
  auto it = std::partition_point(map.begin(), map.end(),
                                 [&](const SparseRun& run) { return run.offset + run.length <= offset; });
  return static_cast<size_t>(it - map.begin());
}

}  // namespace

int64_t sparseStoredOffset(const std::vector<SparseRun>& map, int64_t offset) {
  const size_t k = runAtOrAfter(map, offset);
  int64_t stored = 0;
  for (size_t i = 0; i < k; ++i) stored += map[i].length;
  if (k < map.size() && offset > map[k].offset) stored += offset - map[k].offset;
  return stored;
}

SparseFileReader::SparseFileReader(Reader& stored, const std::vector<SparseRun>& map, int64_t realSize, int64_t offset)
    : stored_(stored),
      map_(map),
      realSize_(realSize),
      pos_(std::clamp<int64_t>(offset, 0, realSize)),
      run_(runAtOrAfter(map, pos_)) {}

Result<size_t> SparseFileReader::read(Bytes buf) {
  if (pos_ >= realSize_ || buf.empty()) return size_t{0};
  const int64_t left = realSize_ - pos_;
  buf = buf.first(static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size()))));
  if (run_ < map_.size() && pos_ >= map_[run_].offset) {
    // Inside a run: its stored bytes.
    const int64_t inRun = map_[run_].offset + map_[run_].length - pos_;
    buf = buf.first(static_cast<size_t>(std::min<int64_t>(inRun, static_cast<int64_t>(buf.size()))));
    TRY_ASSIGN(const size_t n, stored_.read(buf));
    if (n == 0) return Error::make(kTarUnexpectedEof);
    pos_ += static_cast<int64_t>(n);
    if (pos_ == map_[run_].offset + map_[run_].length) ++run_;
    return n;
  }
  // In a hole: zeros up to the next run or the end.
  const int64_t hole = (run_ < map_.size() ? map_[run_].offset : realSize_) - pos_;
  buf = buf.first(static_cast<size_t>(std::min<int64_t>(hole, static_cast<int64_t>(buf.size()))));
  std::memset(buf.data(), 0, buf.size());
  pos_ += static_cast<int64_t>(buf.size());
  return buf.size();
}

// ---- TarReader --------------------------------------------------------------

// Reads one block into block_. Returns false when the stream ends before
// its first byte and `eofAllowed`.
Result<bool> TarReader::readBlock(bool eofAllowed) {
  TRY_ASSIGN(const size_t n, readFull(in_, Bytes(block_, kTarBlockSize)));
  if (n == 0 && eofAllowed) return false;
  if (n < static_cast<size_t>(kTarBlockSize)) return Error::make(kTarUnexpectedEof);
  return true;
}

Error TarReader::skip(uint64_t n) {
  std::byte scratch[8 * kTarBlockSize];
  while (n > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, sizeof scratch));
    TRY_ASSIGN(const size_t got, in_.read(Bytes(scratch, want)));
    if (got == 0) return Error::make(kTarUnexpectedEof);
    n -= got;
  }
  return {};
}

Error TarReader::skipRest() {
  uint64_t n = remaining_ + padding_;
  remaining_ = 0;
  padding_ = 0;
  return skip(n);
}

// The content of a pax or GNU long-name entry, with its padding consumed.
Result<std::string> TarReader::readExtendedHeader(int64_t size) {
  if (size > kTarMaxExtendedHeader) return Error::make(kTarHeaderTooLarge);
  std::string data(static_cast<size_t>(size), '\0');
  TRY_ASSIGN(const size_t n, readFull(in_, asWritableBytes(data)));
  if (n < data.size()) return Error::make(kTarUnexpectedEof);
  TRY(skip(paddingFor(static_cast<uint64_t>(size))));
  return data;
}

Result<std::optional<TarHeader>> TarReader::next() {
  if (failed_) return failed_;
  if (ended_) return std::optional<TarHeader>();
  auto header = readNext();
  if (!header) failed_ = header.error();
  return header;
}

Result<std::optional<TarHeader>> TarReader::readNext() {
  TRY(skipRest());
  Overrides overrides;
  std::optional<std::string> longName;
  std::optional<std::string> longLink;
  bool pendingExtended = false;
  for (;;) {
    TRY_ASSIGN(bool got, readBlock(true));
    if (got && isZeroBlock(block_)) {
      if (pendingExtended) return Error::make(kTarMissingEntry);
      TRY_ASSIGN(const bool another, readBlock(true));
      if (another && !isZeroBlock(block_)) return Error::make(kTarDataAfterZeroBlock);
      got = false;
    }
    if (!got) {
      if (pendingExtended) return Error::make(kTarMissingEntry);
      ended_ = true;
      return std::optional<TarHeader>();
    }
    if (!checksumMatches(block_)) return Error::make(kTarInvalidChecksum);
    TRY_ASSIGN(const int64_t size, parseNumber(block_, kSize, "size"));
    if (size < 0) return Error::make(std::string(kTarInvalidNumber) + ": size");
    const char typeflag = static_cast<char>(block_[kTypeflag]);
    if (typeflag == 'x' || typeflag == 'L' || typeflag == 'K') {
      TRY_ASSIGN(const std::string data, readExtendedHeader(size));
      if (typeflag == 'x') {
        TRY(parsePax(data, overrides));
      } else {
        (typeflag == 'L' ? longName : longLink) = cString(data);
      }
      pendingExtended = true;
      continue;
    }
    if (typeflag == 'g') {  // global pax records: not applied
      TRY(skip(static_cast<uint64_t>(size) + paddingFor(size)));
      continue;
    }
    TRY_ASSIGN(TarHeader header, headerFromBlock(block_, size, overrides, longName, longLink));
    // Both sparse forms below read blocks on; the entry's padding is that
    // of its whole content.
    padding_ = paddingFor(static_cast<uint64_t>(header.size));
    if (typeflag == 'S' && fieldOf(block_, kMagic) == kMagicGnu) {
      TRY(readOldGnuSparse(header));
    } else if (overrides.sparseMajor == 1 && !isHeaderOnly(typeflag)) {
      TRY(readSparseMapOfContent(header));
    }
    remaining_ = static_cast<uint64_t>(header.size);
    return std::optional<TarHeader>(std::move(header));
  }
}

// An old GNU sparse entry ('S'): its map starts in the header and goes on
// in extension blocks before the content, which belong to the header. A
// run whose offset field is empty ends the map.
Error TarReader::readOldGnuSparse(TarHeader& header) {
  TRY_ASSIGN(const int64_t realSize, parseNumber(block_, kGnuSparseRealSize, "sparse real size"));
  std::vector<int64_t> numbers;
  bool ended = false;
  // The header's runs, then those of each extension block.
  size_t first = kGnuSparseRuns;
  size_t count = kGnuSparseRunsInHeader;
  bool more = block_[kGnuSparseIsExtended] != std::byte{0};
  for (;;) {
    for (size_t i = 0; i < count && !ended; ++i) {
      const Field offset{first + i * 24, 12};
      if (block_[offset.offset] == std::byte{0}) {
        ended = true;
        break;
      }
      if (numbers.size() >= 2 * static_cast<size_t>(kTarMaxSparseRuns)) return Error::make(kTarHeaderTooLarge);
      TRY_ASSIGN(const int64_t at, parseNumber(block_, offset, "sparse offset"));
      TRY_ASSIGN(const int64_t length, parseNumber(block_, Field{offset.offset + 12, 12}, "sparse length"));
      numbers.push_back(at);
      numbers.push_back(length);
    }
    if (!more) break;
    TRY(readBlock(false));
    first = 0;
    count = kGnuSparseRunsInExtension;
    more = block_[kGnuSparseExtIsExtended] != std::byte{0};
  }
  return setSparseMap(header, numbers, realSize);
}

// GNU's pax sparse form 1.0: the content starts with the map in decimal
// lines (the count of runs, then each run's offset and length), padded to
// a block. The stored data follows it.
Error TarReader::readSparseMapOfContent(TarHeader& header) {
  std::string text;
  std::vector<int64_t> numbers;
  int64_t runs = -1;
  size_t pos = 0;
  while (runs < 0 || numbers.size() < 2 * static_cast<size_t>(runs)) {
    if (static_cast<int64_t>(text.size()) >= kTarMaxExtendedHeader) return Error::make(kTarHeaderTooLarge);
    if (static_cast<int64_t>(text.size()) + kTarBlockSize > header.size) return Error::make(kTarInvalidSparse);
    TRY(readBlock(false));
    text.append(reinterpret_cast<const char*>(block_), kTarBlockSize);
    for (size_t nl; (runs < 0 || numbers.size() < 2 * static_cast<size_t>(runs)) &&
                    (nl = text.find('\n', pos)) != std::string::npos;
         pos = nl + 1) {
      auto n = parseDecimal(std::string_view(text).substr(pos, nl - pos));
      if (!n) return Error::make(kTarInvalidSparse);
      if (runs >= 0) {
        numbers.push_back(*n);
      } else if (*n > kTarMaxSparseRuns) {
        return Error::make(kTarHeaderTooLarge);
      } else {
        runs = *n;
      }
    }
  }
  header.size -= static_cast<int64_t>(text.size());
  return setSparseMap(header, numbers, header.realSize);
}

Result<size_t> TarReader::read(Bytes buf) {
  if (failed_) return failed_;
  if (remaining_ == 0 || buf.empty()) return size_t{0};
  auto n = readContent(buf);
  if (!n) failed_ = n.error();
  return n;
}

Result<size_t> TarReader::readContent(Bytes buf) {
  auto want = static_cast<size_t>(std::min<uint64_t>(buf.size(), remaining_));
  TRY_ASSIGN(const size_t n, in_.read(buf.first(want)));
  if (n == 0) return Error::make(kTarUnexpectedEof);
  remaining_ -= n;
  return n;
}

// ---- TarWriter --------------------------------------------------------------

Error TarWriter::writeZeros(int64_t n) {
  while (n > 0) {
    int64_t chunk = std::min<int64_t>(n, kTarBlockSize);
    TRY(out_.write(ConstBytes(kZeros, static_cast<size_t>(chunk))));
    n -= chunk;
  }
  return {};
}

// Pads the current entry to the block boundary once all its content is in.
Error TarWriter::finishEntry() {
  if (!inEntry_) return {};
  if (remaining_ > 0) return Error::make(kTarEntryShort);
  inEntry_ = false;
  return writeZeros(padding_);
}

Error TarWriter::writePaxHeader(const std::string& name, int64_t size, bool withPath,
                                bool withSize) {
  std::string records;
  if (withPath) records += paxRecord("path", name);
  if (withSize) records += paxRecord("size", std::to_string(size));
  std::string_view base = name;
  base = base.substr(base.find_last_of('/') + 1);
  std::string paxName = ustarName("PaxHeaders/" + std::string(base));
  auto records64 = static_cast<int64_t>(records.size());
  TRY(out_.write(asBytes(headerBlock(paxName, records64, 'x'))));
  TRY(out_.write(asBytes(records)));
  return writeZeros(static_cast<int64_t>(paddingFor(records.size())));
}

Error TarWriter::writeHeader(const std::string& name, int64_t size) {
  if (failed_) return failed_;
  if (closed_) return Error::make(kTarClosed);
  if (name.find('\0') != std::string::npos) return Error::make(kTarInvalidName);
  if (size < 0) return Error::make(kTarInvalidSize);
  failed_ = startEntry(name, size);
  return failed_;
}

Error TarWriter::startEntry(const std::string& name, int64_t size) {
  TRY(finishEntry());
  const bool paxPath =
      name.size() > kMaxUstarName ||
      std::any_of(name.begin(), name.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
  const bool paxSize = size > kTarMaxOctalSize;
  if (paxPath || paxSize) {
    TRY(writePaxHeader(name, size, paxPath, paxSize));
  }
  // When pax holds the size the ustar field says zero; readers take pax's.
  TRY(out_.write(asBytes(headerBlock(ustarName(name), paxSize ? 0 : size, '\0'))));
  inEntry_ = true;
  remaining_ = size;
  padding_ = static_cast<int64_t>(paddingFor(static_cast<uint64_t>(size)));
  return {};
}

Error TarWriter::write(ConstBytes buf) {
  if (failed_) return failed_;
  if (closed_) return Error::make(kTarClosed);
  if (!inEntry_) return Error::make(kTarNoEntry);
  if (buf.size() > static_cast<uint64_t>(remaining_)) return Error::make(kTarWriteBeyondSize);
  failed_ = out_.write(buf);
  if (!failed_) remaining_ -= static_cast<int64_t>(buf.size());
  return failed_;
}

Error TarWriter::close() {
  if (failed_) return failed_;
  if (closed_) return Error::make(kTarClosed);
  failed_ = finishArchive();
  return failed_;
}

// Pads the last entry and ends the archive with two zero blocks.
Error TarWriter::finishArchive() {
  TRY(finishEntry());
  TRY(writeZeros(2 * kTarBlockSize));
  closed_ = true;
  return {};
}

}  // namespace orvane
