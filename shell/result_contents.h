// What the page's viewer asks of a decrypted output: its shape, its members,
// pages of a member's lines, finds and searches, and Extract all, each
// answered as the JSON text the page reads. The bridge decides which paths
// may be asked about; this class reads whatever it is given.
//
// Every call but shape() may take long (an archive is walked once to list
// its members, a search reads every text member), so they run on the
// shell's pool, several at once, and each runs under a Job of its own that
// cancel() or cancelAll() stops. Opened results are kept, a few at a time,
// so that the viewer's pages and finds do not walk an archive again.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace orvane {
class Job;
class MemberTree;
class ResultBrowser;
}  // namespace orvane

namespace orvane::shell {

class ResultContents {
 public:
  // Hears the progress of the calls for an output: its path, the bytes read
  // and the total. Called on the worker's thread.
  using Progress = std::function<void(const std::string& path, int64_t done, int64_t total)>;

  // The most lines one call hands out, and the most hits one find (a
  // window of them around a line) and one search over all files list
  // (their totals count them all).
  static constexpr int64_t kMaxLines = 1000;
  static constexpr size_t kMaxFindHits = 5000;
  static constexpr size_t kMaxSearchHits = 300;
  // A hit's line goes to the page cut to this many characters.
  static constexpr int kMaxHitText = 500;
  // The most entries of a folder one call lists.
  static constexpr int64_t kMaxEntries = 1000;

  explicit ResultContents(Progress progress) : m_progress(std::move(progress)) {}

  // {form, contentType} of the result at `path`, from its first bytes; the
  // empty text when it cannot be read. Quick: for a request's reply.
  static QString shape(const std::string& path);

  // {form, contentType, description, count, entries, total}: the result's
  // shape, its member count, and the first `count` entries (kMaxEntries at
  // most) of its top level, as folder() gives them; or {error}. A result
  // that is no archive is one entry, member 0.
  QString contents(const std::string& path, int64_t count);
  // {folder, first, entries: [{name, key, member, folder, children, path,
  // kind, size, mtime, target, text, contentType}], total}: up to `count`
  // entries (kMaxEntries at most) of the folder `folder` (a key; "" for the
  // top level) from entry `first`, folders first, then by name (see
  // MemberTree); member -1 for a folder that no member of its own stands
  // for; or {error}.
  QString folder(const std::string& path, const std::string& folder, int64_t first, int64_t count);
  // {first, lines, total}: up to `count` lines (kMaxLines at most) of text
  // member `member` from line `first`; total -1 while not known; or {error}.
  QString lines(const std::string& path, int64_t member, int64_t first, int64_t count);
  // {hits: [{line, text}], first, total} over one member: the window of
  // hits around line `from` that ResultBrowser::find() lists, `first` the
  // number among all hits of the first listed; {hits: [{member, line,
  // text}], total, members: [{member, path, kind, size, ...}]} over every
  // text member, `members` describing those the hits name; or {error}.
  QString find(const std::string& path, int64_t member, const std::string& query, int64_t from);
  QString searchAll(const std::string& path, const std::string& query);

  // Unpacks the result beside it, into the folder (or file) named by
  // extractName(). `made` is what was made, empty on failure. A target
  // that exists is kept unless `force`.
  struct Extraction {
    QString reply;  // {folder, skipped}, {error, exists: true, target}, or {error}
    QString made;
  };
  Extraction extractAll(const std::string& path, bool force);

  // Cancels the opening, finds and searches that run for `path` (not its
  // extraction): the viewer on it has closed. Any thread.
  void cancel(const std::string& path);
  // Cancels everything running, and whatever starts from now on.
  void cancelAll();

 private:
  enum class Work { kBrowse, kExtract };
  using Browser = std::shared_ptr<ResultBrowser>;
  // An opened result and its members as folders.
  struct Opened {
    Browser browser;
    std::shared_ptr<const MemberTree> tree;
    explicit operator bool() const { return browser != nullptr; }
  };

  // Runs `body` with a job of its own bound to this thread, registered
  // under `path` while it runs.
  QString withJob(const std::string& path, Work work, const std::function<QString()>& body);
  // The opened result at `path`, opened now when not kept; or the error's
  // JSON reply in `failure`.
  Opened browser(const std::string& path, QString& failure);

  Progress m_progress;
  std::mutex m_mutex;
  // Guarded by m_mutex:
  std::list<std::pair<std::string, Opened>> m_open;  // the latest used first
  std::multimap<std::string, std::pair<Work, std::shared_ptr<Job>>> m_jobs;
  bool m_stopped = false;
};

}  // namespace orvane::shell
