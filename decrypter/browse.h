// Reading inside a decrypted result on disk, for the window's viewer: its
// members, one member's bytes from any offset, its text a page of lines at
// a time, and searches over one member or all of them. A compressed result
// keeps access points into its gzip stream, so that a read starts from the
// nearest point before it, not from the beginning.
//
// Every call is thread-safe: the window asks from several tasks at once (a
// page of lines while a search runs).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decrypter/contents.h"
#include "decrypter/error.h"

namespace orvane {

class ResultBrowser {
 public:
  struct Lines {
    int64_t first = 0;               // the number (from 0) of the first line given
    std::vector<std::string> lines;  // without their line ends; a very long line is cut
    int64_t total = -1;              // the member's line count, -1 while not yet known
  };
  struct Hit {
    size_t member = 0;  // index into members()
    int64_t line = 0;   // from 0
    std::string text;   // the line (cut when very long)
  };
  struct Hits {
    std::vector<Hit> hits;  // in member and line order, at most the number asked for
    int64_t total = 0;      // every hit counted, also those not listed
  };

  virtual ~ResultBrowser() = default;

  // Opens the result at `path`. An archive is walked once to list its
  // members (progress to the current job, which may cancel it); a result
  // that is no archive is one member named after the file, its content
  // decompressed when gzip wraps it.
  static Result<std::unique_ptr<ResultBrowser>> open(const std::string& path);

  virtual const ResultShape& shape() const = 0;
  virtual const std::vector<Member>& members() const = 0;
  // Whether a regular-file member reads as text (from its first bytes), and
  // its sniffed content type.
  virtual bool isText(size_t member) const = 0;
  virtual std::string contentType(size_t member) const = 0;

  // Up to buf.size() bytes of the member's content from `offset`; 0 at its
  // end.
  virtual Result<size_t> readAt(size_t member, int64_t offset, Bytes buf) = 0;
  // Up to `count` lines of a text member from line `first`.
  virtual Result<Lines> lines(size_t member, int64_t first, int64_t count) = 0;
  // Every line of the member holding `query` (ASCII letters in any case).
  virtual Result<Hits> find(size_t member, std::string_view query, size_t maxHits) = 0;
  // The same over every text member.
  virtual Result<Hits> searchAll(std::string_view query, size_t maxHits) = 0;
};

}  // namespace orvane
