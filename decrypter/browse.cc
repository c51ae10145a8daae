#include "decrypter/browse.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "decrypter/formats/gzip_index.h"
#include "decrypter/formats/readahead.h"
#include "decrypter/formats/sniff.h"
#include "decrypter/job.h"
#include "decrypter/platform/file.h"
#include "decrypter/platform/paths.h"

namespace orvane {
namespace {

// A member keeps the offset of every this many lines.
constexpr int64_t kLinesPerCheckpoint = 1024;
// Checkpoints found are shared every this many, so that a long walk helps
// other calls (and keeps what it learnt when cancelled).
constexpr size_t kCheckpointsPerShare = 64;
// What a find inflates ahead of its search.
constexpr size_t kAheadBufferBytes = 1 << 20;
constexpr size_t kAheadBuffers = 2;

// The result's bytes from an offset: a file of its own, positioned there.
class FileAtReader final : public Reader {
 public:
  explicit FileAtReader(File file) : file_(std::move(file)), in_(file_) {}
  Result<size_t> read(Bytes buf) override { return in_.read(buf); }

 private:
  File file_;
  FileReader in_;
};

// At most `limit` bytes of what it owns (all of it when `limit` is -1).
class LimitedReader final : public Reader {
 public:
  LimitedReader(std::unique_ptr<Reader> in, int64_t limit) : in_(std::move(in)), left_(limit) {}
  Result<size_t> read(Bytes buf) override {
    if (left_ >= 0) buf = buf.first(static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(buf.size()))));
    if (buf.empty()) return size_t{0};
    TRY_ASSIGN(const size_t n, in_->read(buf));
    if (left_ >= 0) left_ -= static_cast<int64_t>(n);
    return n;
  }

 private:
  std::unique_ptr<Reader> in_;
  int64_t left_;
};

// The file a sparse member makes, over the stored data it owns.
class SparseMemberReader final : public Reader {
 public:
  SparseMemberReader(std::unique_ptr<Reader> stored, const Member& member, int64_t offset)
      : stored_(std::move(stored)), file_(*stored_, member.sparseMap, member.size, offset) {}
  Result<size_t> read(Bytes buf) override { return file_.read(buf); }

 private:
  std::unique_ptr<Reader> stored_;
  SparseFileReader file_;
};

// The one member of a result that is no archive.
Member wholeFile(const std::string& path, const ResultShape& shape, int64_t fileSize) {
  Member member;
  member.path = splitPath(path).base;
  if (shape.compressed && member.path.size() > 3 && member.path.ends_with(".gz")) {
    member.path.resize(member.path.size() - 3);
  }
  member.kind = MemberKind::kFile;
  member.size = shape.compressed ? -1 : fileSize;
  return member;
}

Error checkQuery(std::string_view query) {
  if (query.empty()) return Error::make(kBrowseEmptyQuery);
  if (query.size() > kMaxQueryBytes) return Error::make(kBrowseQueryTooLong);
  return {};
}

class Browser final : public ResultBrowser {
 public:
  Browser(std::string path, ResultShape shape, std::vector<Member> members, std::vector<std::string> types,
          std::unique_ptr<GzipIndex> gzip)
      : path_(std::move(path)),
        shape_(std::move(shape)),
        members_(std::move(members)),
        types_(std::move(types)),
        gzip_(std::move(gzip)),
        lines_(members_.size()) {}

  const ResultShape& shape() const override { return shape_; }
  const std::vector<Member>& members() const override { return members_; }
  bool isText(size_t m) const override {
    return m < members_.size() && members_[m].kind == MemberKind::kFile && isTextType(types_[m]);
  }
  std::string contentType(size_t m) const override { return m < types_.size() ? types_[m] : std::string(); }

  Result<size_t> readAt(size_t m, int64_t offset, Bytes buf) override;
  Result<Lines> lines(size_t m, int64_t first, int64_t count) override;
  Result<Hits> find(size_t m, std::string_view query, int64_t from, size_t maxHits) override;
  Result<Hits> searchAll(std::string_view query, size_t maxHits) override;

 private:
  // What is known of a member's lines: the offset of every
  // kLinesPerCheckpoint-th line from the start on, the furthest line start
  // reached, and the count once the end was reached.
  struct LineIndex {
    std::vector<int64_t> checkpoints{0};
    int64_t line = 0;
    int64_t offset = 0;
    int64_t total = -1;
  };
  struct LineStart {
    int64_t line = 0;
    int64_t offset = 0;
  };
  // Checkpoints a walk found, from checkpoint number `first` on.
  struct Found {
    int64_t first = 0;
    std::vector<int64_t> offsets;
  };
  using Visit = std::function<bool(const LineWalker::Line&)>;

  Error checkText(size_t m) const;
  Result<std::unique_ptr<Reader>> openMember(size_t m, int64_t offset);
  // The progress total of reading member m: its size, 0 when unknown.
  int64_t progressTotal(size_t m) const;
  LineStart startFor(size_t m, int64_t line) const;
  int64_t knownTotal(size_t m) const;
  Error walkLines(size_t m, Reader& in, LineStart start, std::string_view query, const Visit& visit);
  void share(size_t m, Found& found, const LineWalker& walker, bool ended);
  Result<Hits> searchArchive(std::string_view query, size_t maxHits);

  const std::string path_;
  const ResultShape shape_;
  const std::vector<Member> members_;
  const std::vector<std::string> types_;   // each member's sniffed content type
  const std::unique_ptr<GzipIndex> gzip_;  // for a compressed result
  mutable std::mutex mutex_;               // guards lines_
  std::vector<LineIndex> lines_;
};

Error Browser::checkText(size_t m) const {
  if (m >= members_.size()) return Error::make(kBrowseNoSuchMember);
  if (!isText(m)) return Error::make(kBrowseNotText);
  return {};
}

int64_t Browser::progressTotal(size_t m) const {
  if (members_[m].size >= 0) return members_[m].size;
  return gzip_ ? gzip_->length().value_or(0) : 0;
}

Result<std::unique_ptr<Reader>> Browser::openMember(size_t m, int64_t offset) {
  const Member& member = members_[m];
  // A sparse member's stored data is read from the run at or after `offset`.
  const int64_t at = member.offset + (member.sparse ? sparseStoredOffset(member.sparseMap, offset) : offset);
  std::unique_ptr<Reader> source;
  if (gzip_) {
    TRY_ASSIGN(source, openGzipAt(path_, *gzip_, at));
  } else {
    TRY_ASSIGN(File file, File::openRead(path_));
    TRY(file.seek(at, Whence::kSet));
    source = std::make_unique<FileAtReader>(std::move(file));
  }
  if (member.sparse) {
    return std::unique_ptr<Reader>(std::make_unique<SparseMemberReader>(std::move(source), member, offset));
  }
  const int64_t limit = member.size < 0 ? -1 : std::max<int64_t>(0, member.size - offset);
  return std::unique_ptr<Reader>(std::make_unique<LimitedReader>(std::move(source), limit));
}

Result<size_t> Browser::readAt(size_t m, int64_t offset, Bytes buf) {
  if (m >= members_.size()) return Error::make(kBrowseNoSuchMember);
  if (offset < 0) return Error::make(kBrowseNegative);
  if (buf.empty() || (members_[m].size >= 0 && offset >= members_[m].size)) return size_t{0};
  TRY_ASSIGN(auto in, openMember(m, offset));
  return readFull(*in, buf);
}

// The nearest known line start at or before `line`.
Browser::LineStart Browser::startFor(size_t m, int64_t line) const {
  std::lock_guard lock(mutex_);
  const LineIndex& index = lines_[m];
  const auto k = std::min<int64_t>(line / kLinesPerCheckpoint, static_cast<int64_t>(index.checkpoints.size()) - 1);
  LineStart start{k * kLinesPerCheckpoint, index.checkpoints[static_cast<size_t>(k)]};
  if (index.line <= line && index.line > start.line) start = {index.line, index.offset};
  return start;
}

int64_t Browser::knownTotal(size_t m) const {
  std::lock_guard lock(mutex_);
  return lines_[m].total;
}

// Adds what a walk found to what is known: the checkpoints that continue
// the known ones, the furthest line start, and the count at the end.
void Browser::share(size_t m, Found& found, const LineWalker& walker, bool ended) {
  std::lock_guard lock(mutex_);
  LineIndex& index = lines_[m];
  for (size_t i = 0; i < found.offsets.size(); ++i) {
    if (found.first + static_cast<int64_t>(i) == static_cast<int64_t>(index.checkpoints.size())) {
      index.checkpoints.push_back(found.offsets[i]);
    }
  }
  found.first += static_cast<int64_t>(found.offsets.size());
  found.offsets.clear();
  if (walker.number() > index.line) {
    index.line = walker.number();
    index.offset = walker.offset();
  }
  if (ended) index.total = walker.number();
}

// Gives the lines of member m read from `in`, which starts at `start`, to
// `visit` until it returns false or the member ends, learning its
// checkpoints (and its line count) on the way.
Error Browser::walkLines(size_t m, Reader& in, LineStart start, std::string_view query, const Visit& visit) {
  LineWalker walker(in, start.line, start.offset, query);
  Found found;
  {
    std::lock_guard lock(mutex_);
    found.first = static_cast<int64_t>(lines_[m].checkpoints.size());
  }
  bool ended = false;
  Error failed = [&]() -> Error {
    for (;;) {
      TRY_ASSIGN(auto line, walker.next());
      if (!line) {
        ended = true;
        return {};
      }
      if (line->number % kLinesPerCheckpoint == 0) {
        const int64_t k = line->number / kLinesPerCheckpoint;
        if (k == found.first + static_cast<int64_t>(found.offsets.size())) found.offsets.push_back(line->offset);
        if (found.offsets.size() >= kCheckpointsPerShare) share(m, found, walker, false);
      }
      if (!visit(*line)) return {};
    }
  }();
  share(m, found, walker, ended);
  return failed;
}

Result<ResultBrowser::Lines> Browser::lines(size_t m, int64_t first, int64_t count) {
  TRY(checkText(m));
  if (first < 0) return Error::make(kBrowseNegative);
  count = std::clamp<int64_t>(count, 0, kMaxPageLines);
  Lines page;
  page.first = first;
  const int64_t total = knownTotal(m);
  if (count > 0 && (total < 0 || first < total)) {
    const LineStart start = startFor(m, first);
    TRY_ASSIGN(auto in, openMember(m, start.offset));
    JobReader job(*in, progressTotal(m));
    // One line more than asked is looked at: when there is none, the page
    // ends the member and its line count becomes known.
    TRY(walkLines(m, job, start, {}, [&](const LineWalker::Line& line) {
      if (static_cast<int64_t>(page.lines.size()) == count) return false;
      if (line.number >= first) page.lines.push_back(shownLine(line));
      return true;
    }));
  }
  page.total = knownTotal(m);
  return page;
}

Result<ResultBrowser::Hits> Browser::find(size_t m, std::string_view query, int64_t from, size_t maxHits) {
  TRY(checkText(m));
  TRY(checkQuery(query));
  if (from < 0) return Error::make(kBrowseNegative);
  TRY_ASSIGN(auto in, openMember(m, 0));
  // A compressed member is inflated a thread ahead of the search.
  std::optional<ReadAhead> ahead;
  if (gzip_) ahead.emplace(*in, kAheadBufferBytes, kAheadBuffers);
  JobReader job(ahead ? static_cast<Reader&>(*ahead) : *in, progressTotal(m));
  // The latest maxHits hits before `from`, and the first maxHits from it on.
  std::deque<Hit> before;
  int64_t hitsBefore = 0;
  Hits hits;
  TRY(walkLines(m, job, {}, query, [&](const LineWalker::Line& line) {
    if (!line.matched) return true;
    ++hits.total;
    if (line.number < from) {
      ++hitsBefore;
      if (maxHits == 0) return true;
      if (before.size() == maxHits) before.pop_front();
      before.push_back({m, line.number, shownLine(line)});
    } else if (hits.hits.size() < maxHits) {
      hits.hits.push_back({m, line.number, shownLine(line)});
    }
    return true;
  }));
  const size_t lead = std::min(before.size(), std::max(maxHits / 2, maxHits - hits.hits.size()));
  hits.hits.resize(std::min(hits.hits.size(), maxHits - lead));
  hits.hits.insert(hits.hits.begin(), std::make_move_iterator(before.end() - static_cast<ptrdiff_t>(lead)),
                   std::make_move_iterator(before.end()));
  hits.first = hitsBefore - static_cast<int64_t>(lead);
  return hits;
}

Result<ResultBrowser::Hits> Browser::searchAll(std::string_view query, size_t maxHits) {
  TRY(checkQuery(query));
  if (shape_.form == ResultForm::kArchive) return searchArchive(query, maxHits);
  if (!isText(0)) return Hits{};
  return find(0, query, 0, maxHits);
}

// One pass over the archive, each text member's lines searched as its
// content goes by.
Result<ResultBrowser::Hits> Browser::searchArchive(std::string_view query, size_t maxHits) {
  TRY_ASSIGN(File file, File::openRead(path_));
  TRY_ASSIGN(const int64_t size, file.size());
  FileReader fileIn(file);
  JobReader job(fileIn, size);
  TRY_ASSIGN(auto contents, ContentsReader::open(job));
  Hits hits;
  for (size_t m = 0;; ++m) {
    TRY_ASSIGN(auto member, contents->next());
    if (!member) break;
    if (m >= members_.size() || member->path != members_[m].path || member->offset != members_[m].offset) {
      return Error::make(kBrowseChanged);
    }
    if (!isText(m)) continue;
    std::optional<SparseFileReader> sparse;
    if (member->sparse) sparse.emplace(*contents, members_[m].sparseMap, member->size, 0);
    TRY(walkLines(m, sparse ? static_cast<Reader&>(*sparse) : *contents, {}, query, [&](const LineWalker::Line& line) {
      if (!line.matched) return true;
      ++hits.total;
      if (hits.hits.size() < maxHits) hits.hits.push_back({m, line.number, shownLine(line)});
      return true;
    }));
  }
  return hits;
}

}  // namespace

Result<std::unique_ptr<ResultBrowser>> ResultBrowser::open(const std::string& path) {
  TRY_ASSIGN(File file, File::openRead(path));
  TRY_ASSIGN(const int64_t size, file.size());
  FileReader fileIn(file);
  JobReader job(fileIn, size);
  auto gzip = std::make_unique<GzipIndex>();
  TRY_ASSIGN(auto contents, ContentsReader::open(job, gzip.get()));
  ResultShape shape = contents->shape();
  std::vector<Member> members;
  std::vector<std::string> types;
  if (shape.form == ResultForm::kArchive) {
    for (;;) {
      TRY_ASSIGN(auto member, contents->next());
      if (!member) break;
      std::string type;
      if (member->kind == MemberKind::kFile) {
        std::string head(static_cast<size_t>(std::min<int64_t>(member->size, kSniffLength)), '\0');
        // A sparse file is sniffed as extracting it makes it, holes and all.
        std::optional<SparseFileReader> sparse;
        if (member->sparse) sparse.emplace(*contents, member->sparseMap, member->size, 0);
        TRY_ASSIGN(const size_t n, readFull(sparse ? static_cast<Reader&>(*sparse) : *contents, asWritableBytes(head)));
        head.resize(n);
        type = sniffContentType(head);
      }
      members.push_back(std::move(*member));
      types.push_back(std::move(type));
    }
  } else {
    members.push_back(wholeFile(path, shape, size));
    types.push_back(shape.contentType);
  }
  reportProgress(size, size);
  if (!shape.compressed) gzip.reset();
  return std::unique_ptr<ResultBrowser>(
      std::make_unique<Browser>(path, std::move(shape), std::move(members), std::move(types), std::move(gzip)));
}

}  // namespace orvane
