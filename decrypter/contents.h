// What a decrypted result holds. A result is a tar archive (gzip-compressed
// or not), the gzip of something else, or a single file of text or binary
// data; ContentsReader tells which from its first bytes and then walks it
// as a stream, member by member, in bounded memory whatever its size. It
// reads through the project's own gzip and tar readers and keeps their
// refusals: a damaged stream fails with their errors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decrypter/error.h"
#include "decrypter/formats/gzip.h"
#include "decrypter/formats/stream.h"
#include "decrypter/formats/tar.h"

namespace orvane {

enum class ResultForm {
  kArchive,  // a tar archive, gzip-compressed or not
  kGzip,     // the gzip of one file that is not an archive
  kText,     // plain text
  kBinary,   // anything else
};

struct ResultShape {
  ResultForm form = ResultForm::kBinary;
  // Whether gzip wraps it: an archive's compression, always for kGzip.
  bool compressed = false;
  // The content type sniffed from the first bytes of what is inside the
  // gzip (or of the whole when not compressed): "text/plain;
  // charset=utf-8", "image/png", "application/octet-stream", ...
  std::string contentType;
};

enum class MemberKind { kFile, kDirectory, kSymlink, kHardLink, kOther };

struct Member {
  // The path as stored (a directory usually with its trailing '/').
  std::string path;
  MemberKind kind = MemberKind::kOther;
  // The tar type flag as stored ('0' for '\0'), for the kinds of kOther.
  char typeflag = '0';
  // A link's target as stored; empty for other kinds.
  std::string target;
  // A regular file's size, 0 for every other kind. For a sparse file
  // that is its real size, holes included (what `tar -tv` shows and what
  // extracting it makes), while ContentsReader::read() delivers only its
  // stored data: `sparseMap` says where each run of it goes, and
  // SparseFileReader (formats/tar.h) reads the file it makes.
  int64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970
  int64_t mode = 0;   // permission and special bits as stored
  // Where the member's stored bytes start in the (decompressed) tar stream.
  int64_t offset = 0;
  // A sparse file (TarHeader's fields): its runs of stored data in file
  // order; the rest, up to `size`, is holes. Empty and false otherwise.
  bool sparse = false;
  std::vector<SparseRun> sparseMap;
};

// The member a tar header describes, at `offset` in the tar stream.
Member memberOf(const TarHeader& header, int64_t offset);

// One walk through a result read from `in`.
class ContentsReader final : public Reader {
 public:
  ~ContentsReader() override;
  ContentsReader(const ContentsReader&) = delete;
  ContentsReader& operator=(const ContentsReader&) = delete;

  // Reads the first bytes of `in` to tell what it holds. Fails with the
  // gzip reader's errors for a damaged gzip head, or with the reader's
  // error unchanged. `in` must outlive the ContentsReader. With `points`,
  // a compressed result's gzip reader offers it access points as it goes
  // (gzip.h), at offsets counted from the first byte `in` delivers.
  static Result<std::unique_ptr<ContentsReader>> open(Reader& in, GzipPointSink* points = nullptr);

  const ResultShape& shape() const { return shape_; }

  // The next member of an archive, its content then readable through
  // read(); nullopt at the end, and at once for a result that is not an
  // archive. The end is given once the stream has been read to its end, so
  // that a compressed archive is checked whole (its length and CRC-32).
  // Fails with the tar or gzip reader's errors.
  Result<std::optional<Member>> next();
  // The current member's content as stored, or, for a result that is not
  // an archive, the whole of it (decompressed when gzip wraps it).
  Result<size_t> read(Bytes buf) override;
  // The tar header of the current member (for the fields Member leaves out,
  // such as a sparse file's map); only after next() gave a member.
  const TarHeader& header() const { return header_; }

 private:
  class Layers;
  explicit ContentsReader(std::unique_ptr<Layers> layers);

  std::unique_ptr<Layers> layers_;
  ResultShape shape_;
  TarHeader header_;
};

// "archive of N members", "plain text, SIZE", "gzip of a single file: plain
// text, SIZE", "binary data (TYPE), SIZE": how a result is named to users,
// SIZE as sizeText() gives it.
// `count` is the member count of an archive, else the size of the content.
std::string describeResult(const ResultShape& shape, int64_t count);

}  // namespace orvane
