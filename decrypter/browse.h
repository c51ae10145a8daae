// Reading inside a decrypted result on disk, for the window's viewer: its
// members, one member's bytes from any offset, its text a page of lines at
// a time, and searches over one member or all of them. A compressed result
// keeps access points into its gzip stream, so that a read starts from the
// nearest point before it, not from the beginning.
//
// Every call is thread-safe: the window asks from several tasks at once (a
// page of lines while a search runs). Each call reads through a file of its
// own; what the calls learn (gzip access points, line checkpoints, line
// counts) is shared. The calls that read much (open, lines far ahead, find,
// searchAll) report progress to the current job (decrypter/job.h) and stop
// with "Decryption cancelled" when it is cancelled.
//
// Text is given a line at a time, as LineWalker (formats/lines.h) splits
// it: '\n' ends a line, a '\r' before it is dropped, a line longer than
// kMaxLineBytes is cut and ends with kLineCutMarker; bytes that are not
// UTF-8 come as they are. A member keeps the offset of every 1024th line as
// far as it has been read, so a page far down starts near it; its line
// count is known once a call has read it to its end (the first find does).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decrypter/contents.h"
#include "decrypter/error.h"
#include "decrypter/formats/lines.h"

namespace orvane {

// Error texts, so callers and tests can match them.
inline constexpr std::string_view kBrowseNoSuchMember = "no such member";
inline constexpr std::string_view kBrowseNotText = "the member is not text";
inline constexpr std::string_view kBrowseNegative = "negative offset or line number";
inline constexpr std::string_view kBrowseEmptyQuery = "nothing to search for";
inline constexpr std::string_view kBrowseQueryTooLong = "search text too long";
inline constexpr std::string_view kBrowseChanged = "the result changed on disk since it was opened";

// The most lines lines() gives in one call.
inline constexpr int64_t kMaxPageLines = 65536;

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
    int64_t first = 0;      // the number (from 0) among all hits of the first listed
    int64_t total = 0;      // every hit counted, also those not listed
  };

  virtual ~ResultBrowser() = default;

  // Opens the result at `path`. An archive is walked once to list its
  // members (progress to the current job, which may cancel it); a result
  // that is no archive is one member named after the file (without ".gz"
  // for a gzip), its content decompressed when gzip wraps it; the size of
  // such a gzip's member is -1, unknown until read. Fails with File's
  // errors, the gzip and tar readers' errors for a damaged result (the
  // whole archive is checked by the walk), or "Decryption cancelled".
  static Result<std::unique_ptr<ResultBrowser>> open(const std::string& path);

  virtual const ResultShape& shape() const = 0;
  virtual const std::vector<Member>& members() const = 0;
  // Whether a regular-file member reads as text (from its first bytes), and
  // its sniffed content type.
  virtual bool isText(size_t member) const = 0;
  virtual std::string contentType(size_t member) const = 0;

  // Up to buf.size() bytes of the member's content from `offset` (fewer only
  // at its end); 0 at or past its end. Fails with kBrowseNoSuchMember,
  // kBrowseNegative, or the readers' errors.
  virtual Result<size_t> readAt(size_t member, int64_t offset, Bytes buf) = 0;
  // Up to `count` (at most kMaxPageLines) lines of a text member from line
  // `first`; none past its end. Fails with kBrowseNoSuchMember,
  // kBrowseNotText, kBrowseNegative, the readers' errors, or "Decryption
  // cancelled".
  virtual Result<Lines> lines(size_t member, int64_t first, int64_t count) = 0;
  // The lines of the member holding `query` (ASCII letters in any case;
  // at most kMaxQueryBytes, a query holding '\n' matches no line), each
  // line one hit, all of them counted and a window of at most maxHits
  // consecutive ones listed, so that any hit can be reached from where a
  // viewer is: the window holds the first hit at or after line `from` and
  // those after it, led by up to half of maxHits hits before it (more when
  // fewer follow, so that it is full whenever there are maxHits hits).
  // From line 0 it starts with the first hit; from past the last line it
  // ends with the last. Fails like lines(), and with kBrowseEmptyQuery,
  // kBrowseQueryTooLong or kBrowseNegative (a negative `from`).
  virtual Result<Hits> find(size_t member, std::string_view query, int64_t from, size_t maxHits) = 0;
  // Every line holding `query` over every text member, in one pass over
  // the result: the first maxHits listed, all counted. Fails like find(),
  // and with kBrowseChanged when the file no longer holds the members
  // open() listed.
  virtual Result<Hits> searchAll(std::string_view query, size_t maxHits) = 0;
};

}  // namespace orvane
