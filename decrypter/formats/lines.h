// Text read from a stream, one line at a time, in bounded memory whatever
// the lines' lengths: lines end at '\n' (a '\r' before it is dropped), the
// last one also at the end of the stream; a line longer than kMaxLineBytes
// is given cut. Optionally each line is searched for a query, ASCII letters
// in any case, the whole line also when it is given cut.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decrypter/error.h"
#include "decrypter/formats/stream.h"

namespace orvane {

// The bytes of a line kept; longer lines are cut.
inline constexpr size_t kMaxLineBytes = 4096;
// What a cut line ends with when shown: " …[cut]".
inline constexpr std::string_view kLineCutMarker = " \xE2\x80\xA6[cut]";
// The longest query searched for.
inline constexpr size_t kMaxQueryBytes = 1024;

class LineWalker {
 public:
  struct Line {
    int64_t number = 0;     // from 0
    int64_t offset = 0;     // where the line starts in the text
    std::string_view text;  // without its line end; the first kMaxLineBytes bytes of a cut line
    bool cut = false;
    bool matched = false;  // whether the whole line holds the query
  };

  // Reads `in` from the start of line `number`, which is at `offset` in the
  // text (both only count onwards). `query` (at most kMaxQueryBytes, no
  // '\n') is searched for in each line when not empty. `in` must outlive
  // the walker.
  LineWalker(Reader& in, int64_t number, int64_t offset, std::string_view query = {});
  LineWalker(const LineWalker&) = delete;
  LineWalker& operator=(const LineWalker&) = delete;

  // The next line, or nullopt at the end of the text. Its text stays valid
  // until the next call. Fails with the reader's error unchanged.
  Result<std::optional<Line>> next();

  // The number and offset of the line after the last one given.
  int64_t number() const { return number_; }
  int64_t offset() const { return offset_; }

 private:
  Line finish(size_t begin, size_t length, size_t consumed);
  void keepLongLineHead();
  const char* haystack() const { return folded_.empty() ? buf_.data() : folded_.data(); }
  bool search(size_t begin, size_t length) const;
  bool matchIn(size_t begin, size_t length);
  Error refill();

  Reader& in_;
  std::string query_;  // lower case
  std::optional<std::boyer_moore_horspool_searcher<const char*>> searcher_;  // of query_, when searching
  std::vector<char> buf_;
  std::vector<char> folded_;  // buf_ with ASCII letters in lower case, for a query that has letters
  // The buffer is searched ahead of the lines: no match starts in it from
  // the current line up to clean_, where one starts when hit_ is set.
  size_t clean_ = 0;
  bool hit_ = false;
  size_t pos_ = 0;            // start of the current line in buf_
  size_t scanned_ = 0;        // bytes of buf_ searched for '\n'
  size_t end_ = 0;
  bool eof_ = false;
  int64_t number_ = 0;
  int64_t offset_ = 0;
  // A line longer than the buffer: its head, whether what passed held the
  // query, and how many of its bytes left the buffer.
  bool long_ = false;
  std::string longHead_;
  bool longMatched_ = false;
  int64_t longPassed_ = 0;
};

// The line as shown: its text, and for a cut line the text cut back to a
// whole UTF-8 character with kLineCutMarker after it.
std::string shownLine(const LineWalker::Line& line);

}  // namespace orvane
