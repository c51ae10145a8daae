#include "decrypter/contents.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "decrypter/formats/gzip.h"
#include "decrypter/formats/sniff.h"
#include "decrypter/size_text.h"

namespace orvane {
namespace {

// Enough to hold a tar header block and what content sniffing looks at.
constexpr size_t kHeadBytes = 4096;

// Gives back the bytes it was handed first, then reads on from `in`: the
// head that told what a stream is stays part of it.
class ReplayReader final : public Reader {
 public:
  explicit ReplayReader(Reader& in) : in_(in) {}

  // Reads up to kHeadBytes to look at; they are delivered again by read().
  Result<std::string_view> head() {
    head_.resize(kHeadBytes);
    TRY_ASSIGN(const size_t n, readFull(in_, asWritableBytes(head_)));
    head_.resize(n);
    return std::string_view(head_);
  }

  Result<size_t> read(Bytes buf) override {
    if (pos_ < head_.size()) {
      const size_t n = std::min(buf.size(), head_.size() - pos_);
      std::memcpy(buf.data(), head_.data() + pos_, n);
      pos_ += n;
      return n;
    }
    return in_.read(buf);
  }

 private:
  Reader& in_;
  std::string head_;
  size_t pos_ = 0;
};

// Counts the bytes read through it.
class CountingReader final : public Reader {
 public:
  explicit CountingReader(Reader& in) : in_(in) {}
  Result<size_t> read(Bytes buf) override {
    TRY_ASSIGN(const size_t n, in_.read(buf));
    count_ += static_cast<int64_t>(n);
    return n;
  }
  int64_t count() const { return count_; }

 private:
  Reader& in_;
  int64_t count_ = 0;
};

bool isGzip(std::string_view head) { return head.size() >= 2 && head[0] == '\x1f' && head[1] == '\x8b'; }

// A tar archive starts with a header block whose checksum matches, or (an
// empty archive) with zero blocks only.
bool isTar(std::string_view head) {
  if (head.size() < static_cast<size_t>(kTarBlockSize)) return false;
  const std::string_view block = head.substr(0, kTarBlockSize);
  if (block.find_first_not_of('\0') == std::string_view::npos) {
    return head.find_first_not_of('\0') == std::string_view::npos;
  }
  // The checksum field (148, 8 bytes) counts as spaces; signed sums are
  // accepted too, as old writers made them.
  int64_t unsignedSum = 0;
  int64_t signedSum = 0;
  for (size_t i = 0; i < block.size(); ++i) {
    const char c = (i >= 148 && i < 156) ? ' ' : block[i];
    unsignedSum += static_cast<unsigned char>(c);
    signedSum += static_cast<signed char>(c);
  }
  int64_t stored = 0;
  bool digits = false;
  for (size_t i = 148; i < 156; ++i) {
    const char c = block[i];
    if (c >= '0' && c <= '7') {
      stored = stored * 8 + (c - '0');
      digits = true;
    } else if (c != ' ' && c != '\0') {
      return false;
    } else if (digits) {
      break;
    }
  }
  return digits && (stored == unsignedSum || stored == signedSum);
}

}  // namespace

// The readers a result is read through, innermost first; each refers to the
// one before it, so they live together and never move.
class ContentsReader::Layers {
 public:
  explicit Layers(Reader& in) : outer(in) {}

  ReplayReader outer;
  std::unique_ptr<GzipReader> gzip;
  std::optional<ReplayReader> inner;  // over gzip when there is one
  std::optional<CountingReader> counted;
  std::optional<TarReader> tar;

  Reader& content() { return tar ? static_cast<Reader&>(*tar) : *counted; }
};

Member memberOf(const TarHeader& header, int64_t offset) {
  Member member;
  member.path = header.name;
  member.typeflag = header.typeflag == '\0' ? '0' : header.typeflag;
  switch (member.typeflag) {
    case '0':
    case '7':  // contiguous file, a regular file to every reader
    case 'S':  // old GNU sparse file
      member.kind = MemberKind::kFile;
      break;
    case '5':
      member.kind = MemberKind::kDirectory;
      break;
    case '2':
      member.kind = MemberKind::kSymlink;
      member.target = header.linkname;
      break;
    case '1':
      member.kind = MemberKind::kHardLink;
      member.target = header.linkname;
      break;
    default:
      member.kind = MemberKind::kOther;
      break;
  }
  member.size = member.kind == MemberKind::kFile ? header.realSize : 0;
  member.mtime = header.mtime;
  member.mode = header.mode;
  member.offset = offset;
  if (member.kind == MemberKind::kFile && header.sparse) {
    member.sparse = true;
    member.sparseMap = header.sparseMap;
  }
  return member;
}

ContentsReader::ContentsReader(std::unique_ptr<Layers> layers) : layers_(std::move(layers)) {}
ContentsReader::~ContentsReader() = default;

Result<std::unique_ptr<ContentsReader>> ContentsReader::open(Reader& in, GzipPointSink* points) {
  auto layers = std::make_unique<Layers>(in);
  ResultShape shape;
  TRY_ASSIGN(std::string_view head, layers->outer.head());
  Reader* plain = &layers->outer;
  if (isGzip(head)) {
    TRY_ASSIGN(layers->gzip, GzipReader::open(layers->outer));
    if (points != nullptr) layers->gzip->recordPoints(*points);
    layers->inner.emplace(*layers->gzip);
    TRY_ASSIGN(head, layers->inner->head());
    plain = &*layers->inner;
    shape.compressed = true;
  }
  layers->counted.emplace(*plain);
  shape.contentType = sniffContentType(head.substr(0, kSniffLength));
  if (isTar(head) && !head.empty()) {
    shape.form = ResultForm::kArchive;
    layers->tar.emplace(*layers->counted);
  } else if (shape.compressed) {
    shape.form = ResultForm::kGzip;
  } else {
    shape.form = isTextType(shape.contentType) ? ResultForm::kText : ResultForm::kBinary;
  }
  auto reader = std::unique_ptr<ContentsReader>(new ContentsReader(std::move(layers)));
  reader->shape_ = std::move(shape);
  return reader;
}

Result<std::optional<Member>> ContentsReader::next() {
  if (!layers_->tar) return std::optional<Member>();
  TRY_ASSIGN(std::optional<TarHeader> header, layers_->tar->next());
  if (!header) {
    // What follows the archive's end (a record's padding) is read too, so
    // that a compressed stream is checked to its end as gzip checks it.
    std::byte scratch[kTarBlockSize * 16];
    for (;;) {
      TRY_ASSIGN(const size_t n, layers_->counted->read(Bytes(scratch, sizeof scratch)));
      if (n == 0) break;
    }
    return std::optional<Member>();
  }
  header_ = std::move(*header);
  return std::optional<Member>(memberOf(header_, layers_->counted->count()));
}

Result<size_t> ContentsReader::read(Bytes buf) { return layers_->content().read(buf); }

std::string describeResult(const ResultShape& shape, int64_t count) {
  const std::string bytes = sizeText(count);
  const std::string kind = isTextType(shape.contentType) ? "plain text" : "binary data (" + shape.contentType + ")";
  switch (shape.form) {
    case ResultForm::kArchive:
      return fmt::format("archive of {} member{}", count, count == 1 ? "" : "s");
    case ResultForm::kGzip:
      return "gzip of a single file: " + kind + ", " + bytes;
    case ResultForm::kText:
    case ResultForm::kBinary:
      break;
  }
  return kind + ", " + bytes;
}

}  // namespace orvane
