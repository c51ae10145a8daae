#include "decrypter/formats/lines.h"

#include <algorithm>
#include <cstring>

namespace orvane {
namespace {

// Lines up to this length are whole in the buffer; a longer one passes
// through it, keeping only its head and what a search needs.
constexpr size_t kBufferBytes = 256 * 1024;
static_assert(kBufferBytes > kMaxLineBytes + kMaxQueryBytes);

char foldAscii(char c) {
  const auto u = static_cast<unsigned char>(c);
  return static_cast<char>(static_cast<unsigned>(u - 'A') < 26u ? u + ('a' - 'A') : u);
}

// foldAscii over `n` bytes, eight at a time: in each byte of a word, the
// top bit of (b & 0x7f) + (0x80 - 'A') says b & 0x7f >= 'A', that of
// (b & 0x7f) + (0x80 - 'Z' - 1) says it is > 'Z'; with b's own top bit
// clear, the byte is an upper-case letter and gets 0x20 added.
void foldAscii(const char* from, char* to, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kTops = kOnes * 0x80;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, from + i, 8);
    const uint64_t low = word & ~kTops;
    const uint64_t upper = (low + kOnes * (0x80 - 'A')) & ~(low + kOnes * (0x80 - 'Z' - 1)) & ~word & kTops;
    word |= upper >> 2;
    std::memcpy(to + i, &word, 8);
  }
  for (; i < n; ++i) to[i] = foldAscii(from[i]);
}

// How many bytes a UTF-8 sequence led by `lead` has; 1 for a byte that
// leads none.
size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xf0 && lead < 0xf8) return 4;
  if (lead >= 0xe0) return lead < 0xf0 ? 3 : 1;
  if (lead >= 0xc0) return 2;
  return 1;
}

}  // namespace

LineWalker::LineWalker(Reader& in, int64_t number, int64_t offset, std::string_view query)
    : in_(in), query_(query), buf_(kBufferBytes), number_(number), offset_(offset) {
  foldAscii(query_.data(), query_.data(), query_.size());
  if (query_.empty()) return;
  searcher_.emplace(query_.data(), query_.data() + query_.size());
  // Without letters in the query, case does not matter.
  if (std::any_of(query_.begin(), query_.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    folded_.resize(kBufferBytes);
  }
}

Result<std::optional<LineWalker::Line>> LineWalker::next() {
  for (;;) {
    if (scanned_ < end_) {
      const void* nl = std::memchr(buf_.data() + scanned_, '\n', end_ - scanned_);
      if (nl != nullptr) {
        const auto at = static_cast<size_t>(static_cast<const char*>(nl) - buf_.data());
        return std::optional<Line>(finish(pos_, at - pos_, at + 1 - pos_));
      }
      scanned_ = end_;
    }
    if (eof_) {
      if (pos_ == end_ && !long_) return std::optional<Line>();
      return std::optional<Line>(finish(pos_, end_ - pos_, end_ - pos_));
    }
    if (pos_ == 0 && end_ == buf_.size()) {
      keepLongLineHead();
    } else if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      if (!folded_.empty()) std::memmove(folded_.data(), folded_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      scanned_ -= pos_;
      hit_ = hit_ && clean_ >= pos_;
      clean_ = clean_ >= pos_ ? clean_ - pos_ : 0;
      pos_ = 0;
    }
    TRY(refill());
  }
}

Error LineWalker::refill() {
  TRY_ASSIGN(const size_t n, in_.read(Bytes(reinterpret_cast<std::byte*>(buf_.data() + end_), buf_.size() - end_)));
  if (n == 0) eof_ = true;
  if (!folded_.empty()) foldAscii(buf_.data() + end_, folded_.data() + end_, n);
  end_ += n;
  return {};
}

// The current line fills the whole buffer: keep its head, search what is
// there, and let it go but for the last bytes, which a match may start in.
void LineWalker::keepLongLineHead() {
  if (!long_) {
    long_ = true;
    longHead_.assign(buf_.data(), kMaxLineBytes);
    longMatched_ = false;
    longPassed_ = 0;
  }
  if (!query_.empty() && !longMatched_) longMatched_ = search(0, end_);
  const size_t keep = query_.empty() ? 0 : query_.size() - 1;
  std::memmove(buf_.data(), buf_.data() + end_ - keep, keep);
  if (!folded_.empty()) std::memmove(folded_.data(), folded_.data() + end_ - keep, keep);
  longPassed_ += static_cast<int64_t>(end_ - keep);
  end_ = keep;
  scanned_ = keep;
  clean_ = 0;
  hit_ = false;
}

// Gives the line of `length` bytes at `begin` in the buffer, followed by
// its line end (`consumed` counts both).
LineWalker::Line LineWalker::finish(size_t begin, size_t length, size_t consumed) {
  Line line;
  line.number = number_;
  line.offset = offset_;
  if (long_) {
    line.text = longHead_;
    line.cut = true;
    line.matched = longMatched_ || (!query_.empty() && search(begin, length));
    offset_ += longPassed_;
    long_ = false;
  } else {
    size_t shown = length;
    if (shown > 0 && buf_[begin + shown - 1] == '\r') --shown;
    line.cut = shown > kMaxLineBytes;
    line.text = std::string_view(buf_.data() + begin, std::min(shown, kMaxLineBytes));
    line.matched = !query_.empty() && matchIn(begin, length);
  }
  offset_ += static_cast<int64_t>(consumed);
  ++number_;
  pos_ = begin + consumed;
  scanned_ = std::max(scanned_, pos_);
  return line;
}

bool LineWalker::search(size_t begin, size_t length) const {
  const char* from = haystack() + begin;
  return std::search(from, from + length, *searcher_) != from + length;
}

// Whether a match starts in the line of `length` bytes at `begin`. The
// buffer is searched from the line on for the next match, which is kept
// for the lines that follow: each byte is searched once, not line by line.
bool LineWalker::matchIn(size_t begin, size_t length) {
  const size_t q = query_.size();
  if (clean_ < begin) {
    clean_ = begin;
    hit_ = false;
  }
  if (!hit_ && clean_ + q <= end_) {
    const char* hay = haystack();
    const char* found = std::search(hay + clean_, hay + end_, *searcher_);
    hit_ = found != hay + end_;
    clean_ = hit_ ? static_cast<size_t>(found - hay) : end_ - q + 1;
  }
  return hit_ && clean_ + q <= begin + length;
}

std::string shownLine(const LineWalker::Line& line) {
  if (!line.cut) return std::string(line.text);
  // Drop a character whose bytes the cut split.
  size_t keep = line.text.size();
  for (size_t back = 1; back <= 3 && back <= keep; ++back) {
    const auto b = static_cast<unsigned char>(line.text[keep - back]);
    if ((b & 0xc0) == 0x80) continue;  // a continuation byte: look further back
    if (sequenceLength(b) > back) keep -= back;
    break;
  }
  std::string shown(line.text.substr(0, keep));
  shown += kLineCutMarker;
  return shown;
}

}  // namespace orvane
