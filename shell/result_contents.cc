/*
 * Answers the viewer's requests about a result file as compact JSON text. Each long call goes
 * through withJob, which registers a Job under the path in m_jobs so that cancel and cancelAll can
 * reach it. It also goes through browser, which hands back the opened ResultBrowser and its
 * MemberTree. These come from a most-recently-used list of at most kKeptResults, and a result is
 * opened and added there when it is missing. m_mutex guards the list, the job map and the stopped
 * flag. It is not held while a result opens or a body runs, so several calls proceed at once.
 * Failures come back as {error} objects.
 */
#include "shell/result_contents.h"

#include <spdlog/spdlog.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "decrypter/browse.h"
#include "decrypter/contents.h"
#include "decrypter/extract.h"
#include "decrypter/formats/stream.h"
#include "decrypter/job.h"
#include "decrypter/member_tree.h"
#include "decrypter/platform/file.h"
#include "decrypter/platform/paths.h"

namespace orvane::shell {
namespace {

// Opened results kept at one time; each holds its members and the access
// points into its gzip stream.
constexpr size_t kKeptResults = 4;

// Text from the result, its bytes as UTF-8: what is not UTF-8 becomes
// U+FFFD, never markup or a broken reply.
QString text(std::string_view bytes) {
  // The length is passed explicitly, so NUL bytes inside and views without a terminator decode
  // fully.
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString json(const QJsonObject& object) {
  // Compact output: no whitespace between tokens.
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString failure(const Error& error) { return json({{"error", text(error.text())}}); }

// The kBinary case, and any value outside the listed ones, reads as "binary".
const char* formName(ResultForm form) {
  switch (form) {
    case ResultForm::kArchive: return "archive";
    case ResultForm::kGzip: return "gzip";
    case ResultForm::kText: return "text";
    case ResultForm::kBinary: break;
  }
  return "binary";
}

// kOther, and any value outside the listed ones, reads as "other".
const char* kindName(MemberKind kind) {
  switch (kind) {
    case MemberKind::kFile: return "file";
    case MemberKind::kDirectory: return "directory";
    case MemberKind::kSymlink: return "symlink";
    case MemberKind::kHardLink: return "hardlink";
    case MemberKind::kOther: break;
  }
  return "other";
}

QJsonObject memberJson(const ResultBrowser& browser, size_t index) {
  // `index` must be a valid member; callers check it with memberIndex or take it from the tree or
  // from hits.
  const Member& member = browser.members()[index];
  const bool file = member.kind == MemberKind::kFile;
  return {
      {"path", text(member.path)},
      {"kind", kindName(member.kind)},
      {"size", static_cast<double>(member.size)},
      {"mtime", static_cast<double>(member.mtime)},
      {"target", text(member.target)},
      {"text", file && browser.isText(index)},
      {"contentType", file ? text(browser.contentType(index)) : QString()},
  };
}

// A folder's entry: its place in the tree, and its member when it has one.
QJsonObject entryJson(const ResultBrowser& browser, const MemberTree::Entry& entry) {
  // entry.member is -1 for a folder that no member stands for. Such a folder gets a made-up
  // directory object, with zero size and time, so the page reads the same fields for every entry.
  QJsonObject object = entry.member >= 0 ? memberJson(browser, static_cast<size_t>(entry.member))
                                         : QJsonObject{{"path", text(entry.path)},
                                                       {"kind", "directory"},
                                                       {"size", 0},
                                                       {"mtime", 0},
                                                       {"target", QString()},
                                                       {"text", false},
                                                       {"contentType", QString()}};
  object.insert("name", text(entry.name));
  object.insert("key", text(entry.path));
  object.insert("member", static_cast<double>(entry.member));
  object.insert("folder", entry.folder);
  object.insert("children", static_cast<double>(entry.children));
  return object;
}

// {entries, total} of `folder`, or the error's reply in `reply`.
bool listFolder(const ResultBrowser& browser, const MemberTree& tree, const std::string& folder, int64_t first,
                int64_t count, QJsonObject& page, QString& reply) {
  // A negative `first` becomes 0, and `count` is clamped to 0..kMaxEntries. For example, count
  // 5000 lists 1000 entries, while count -3 lists none but still reports the total.
  auto listed = tree.list(folder, static_cast<size_t>(std::max<int64_t>(first, 0)),
                          static_cast<size_t>(std::clamp<int64_t>(count, 0, ResultContents::kMaxEntries)));
  if (!listed) {
    reply = failure(listed.error());
    return false;
  }
  QJsonArray entries;
  for (const auto& entry : listed->entries) entries.append(entryJson(browser, entry));
  page.insert("entries", entries);
  page.insert("total", static_cast<double>(listed->total));
  return true;
}

// The cut is made after decoding, so the limit counts UTF-16 code units, not bytes.
QString hitText(const std::string& line) { return text(line).left(ResultContents::kMaxHitText); }

// The member's index when `member` names one, else the error's reply.
bool memberIndex(const ResultBrowser& browser, int64_t member, size_t& index, QString& reply) {
  // The sign is checked first, so a negative number is never compared as a huge unsigned one.
  if (member < 0 || static_cast<uint64_t>(member) >= browser.members().size()) {
    reply = json({{"error", QStringLiteral("no member %1 in the result").arg(member)}});
    return false;
  }
  index = static_cast<size_t>(member);
  return true;
}

}  // namespace

QString ResultContents::shape(const std::string& path) {
  // Static, with no Job and no cache: the file is opened for this call alone.
  auto file = File::openRead(path);
  if (!file) return {};
  FileReader in(*file);
  auto reader = ContentsReader::open(in);
  if (!reader) return {};
  const ResultShape& shape = (*reader)->shape();
  return json({{"form", formName(shape.form)}, {"contentType", text(shape.contentType)}});
}

QString ResultContents::withJob(const std::string& path, Work work, const std::function<QString()>& body) {
  // The job's progress is reported under `path`, and only when a listener was given.
  auto job = std::make_shared<Job>([this, path](int64_t done, int64_t total) {
    if (m_progress) m_progress(path, done, total);
  });
  std::multimap<std::string, std::pair<Work, std::shared_ptr<Job>>>::iterator entry;
  {
    std::lock_guard lock(m_mutex);
    // After cancelAll, every new call starts with its job already cancelled.
    if (m_stopped) job->cancel();
    // A multimap, because one path can have several calls at once. The iterator stays valid across
    // other inserts and erases, so it can erase exactly this entry later.
    entry = m_jobs.emplace(path, std::make_pair(work, job));
  }
  QString reply;
  {
    // The body runs without the mutex, so cancel() can reach this job while it works. The scope
    // ends before the entry is removed.
    JobScope scope(*job);
    reply = body();
  }
  std::lock_guard lock(m_mutex);
  m_jobs.erase(entry);
  return reply;
}

ResultContents::Opened ResultContents::browser(const std::string& path, QString& failed) {
  {
    std::lock_guard lock(m_mutex);
    // A linear search is enough for a list of at most kKeptResults entries.
    auto kept = std::find_if(m_open.begin(), m_open.end(), [&](const auto& e) { return e.first == path; });
    if (kept != m_open.end()) {
      // splice moves the entry to the front without copying it, and `kept` still points to it
      // afterwards.
      m_open.splice(m_open.begin(), m_open, kept);
      // The shared pointers are copied out, so the result stays usable even if it is evicted
      // meanwhile.
      return kept->second;
    }
  }
  // The open runs outside the lock, so other calls proceed meanwhile. Two calls for one path may
  // both open it; the erase below keeps only the latest.
  auto opened = ResultBrowser::open(path);
  if (!opened) {
    spdlog::info("Opening the result {} failed: {}", path, opened.error().text());
    failed = failure(opened.error());
    return {};
  }
  Opened result{Browser(std::move(*opened)), nullptr};
  // The folder tree is built once per opening, from the member list.
  result.tree = std::make_shared<const MemberTree>(result.browser->members());
  std::lock_guard lock(m_mutex);
  std::erase_if(m_open, [&](const auto& e) { return e.first == path; });
  m_open.emplace_front(path, result);
  // Eviction drops only the list's references; calls still holding an Opened keep theirs alive.
  if (m_open.size() > kKeptResults) m_open.pop_back();
  return result;
}

QString ResultContents::contents(const std::string& path, int64_t count) {
  return withJob(path, Work::kBrowse, [&] {
    QString reply;
    Opened result = browser(path, reply);
    if (!result) return reply;
    const ResultBrowser& browsed = *result.browser;
    const ResultShape& shape = browsed.shape();
    const int64_t members = static_cast<int64_t>(browsed.members().size());
    // An archive is described by its member count. Anything else is described by its single
    // member's size: a gzip whose member holds 2048 bytes is described with 2048, and one with no
    // members with 0.
    const int64_t described =
        shape.form == ResultForm::kArchive ? members : (members == 0 ? 0 : browsed.members().front().size);
    QJsonObject object{{"form", formName(shape.form)},
                       {"contentType", text(shape.contentType)},
                       {"description", text(describeResult(shape, described))},
                       {"count", static_cast<double>(members)}};
    // The listing's entries and total go into the same object as the shape fields.
    if (!listFolder(browsed, *result.tree, "", 0, count, object, reply)) return reply;
    return json(object);
  });
}

QString ResultContents::folder(const std::string& path, const std::string& folder, int64_t first, int64_t count) {
  return withJob(path, Work::kBrowse, [&] {
    QString reply;
    Opened result = browser(path, reply);
    if (!result) return reply;
    // `first` is echoed back as used, so -5 is reported as 0.
    QJsonObject object{{"folder", text(folder)}, {"first", static_cast<double>(std::max<int64_t>(first, 0))}};
    if (!listFolder(*result.browser, *result.tree, folder, first, count, object, reply)) return reply;
    return json(object);
  });
}

QString ResultContents::lines(const std::string& path, int64_t member, int64_t first, int64_t count) {
  return withJob(path, Work::kBrowse, [&] {
    QString reply;
    // Only the browser is needed; the folder tree is not used here.
    Browser result = browser(path, reply).browser;
    size_t index = 0;
    if (!result || !memberIndex(*result, member, index, reply)) return reply;
    // A negative `first` becomes 0, and `count` is held to 0..kMaxLines.
    auto lines = result->lines(index, std::max<int64_t>(first, 0), std::clamp<int64_t>(count, 0, kMaxLines));
    if (!lines) return failure(lines.error());
    QJsonArray texts;
    for (const std::string& line : lines->lines) texts.append(text(line));
    return json({{"first", static_cast<double>(lines->first)},
                 {"lines", texts},
                 {"total", static_cast<double>(lines->total)}});
  });
}

QString ResultContents::find(const std::string& path, int64_t member, const std::string& query,
                             int64_t from) {
  return withJob(path, Work::kBrowse, [&] {
    QString reply;
    Browser result = browser(path, reply).browser;
    size_t index = 0;
    if (!result || !memberIndex(*result, member, index, reply)) return reply;
    // A negative `from` becomes 0; at most kMaxFindHits hits are listed.
    auto found = result->find(index, query, std::max<int64_t>(from, 0), kMaxFindHits);
    if (!found) return failure(found.error());
    QJsonArray hits;
    for (const auto& hit : found->hits) {
      hits.append(QJsonObject{{"line", static_cast<double>(hit.line)}, {"text", hitText(hit.text)}});
    }
    return json({{"hits", hits},
                 {"first", static_cast<double>(found->first)},
                 {"total", static_cast<double>(found->total)}});
  });
}

QString ResultContents::searchAll(const std::string& path, const std::string& query) {
  return withJob(path, Work::kBrowse, [&] {
    QString reply;
    Browser result = browser(path, reply).browser;
    if (!result) return reply;
    auto found = result->searchAll(query, kMaxSearchHits);
    if (!found) return failure(found.error());
    QJsonArray hits;
    // The page lists only the folders it opened: what it needs to open a
    // hit's member comes with the hits, once per member.
    QJsonArray members;
    // SIZE_MAX is never a member index, so the first hit always adds its member.
    size_t last = SIZE_MAX;
    for (const auto& hit : found->hits) {
      hits.append(QJsonObject{{"member", static_cast<double>(hit.member)},
                              {"line", static_cast<double>(hit.line)},
                              {"text", hitText(hit.text)}});
      // A member is described again only when the member changes from the previous hit. Hits in
      // members 3, 3, 5 add members 3 and 5.
      if (hit.member != last) {
        QJsonObject member = memberJson(*result, hit.member);
        member.insert("member", static_cast<double>(hit.member));
        members.append(member);
        last = hit.member;
      }
    }
    return json({{"hits", hits}, {"total", static_cast<double>(found->total)}, {"members", members}});
  });
}

ResultContents::Extraction ResultContents::extractAll(const std::string& path, bool force) {
  Extraction extraction;
  extraction.reply = withJob(path, Work::kExtract, [&] {
    // The target lies in the result's own directory, under the name that extractName gives.
    const std::string target = joinPath(splitPath(path).dir, extractName(path));
    ExtractOptions options;
    options.force = force;
    // Each member the extraction leaves out is logged with its path on one line and the reason.
    options.onSkipped = [&path](const std::string& member, const std::string& why) {
      spdlog::info("Extracting {}: left out {}: {}", path, oneLine(member), why);
    };
    auto made = extractResult(path, target, options);
    if (!made) {
      spdlog::info("Extracting {} failed: {}", path, made.error().text());
      // Where the command line names --force, the page asks whether to
      // replace it.
      if (made.error().is(ErrorKind::kExists)) {
        return json({{"error", text(target + " already exists")}, {"exists", true}, {"target", text(target)}});
      }
      return failure(made.error());
    }
    // Set only on success; `made` stays empty on every failure.
    extraction.made = text(made->path);
    spdlog::info("Extracted {} to {}", path, made->path);
    return json({{"folder", extraction.made},
                 {"isFolder", made->folder},
                 {"skipped", static_cast<double>(made->skipped)}});
  });
  return extraction;
}

void ResultContents::cancel(const std::string& path) {
  std::lock_guard lock(m_mutex);
  auto [from, to] = m_jobs.equal_range(path);
  for (auto it = from; it != to; ++it) {
    // Only browse work is cancelled; an extraction for the same path keeps running.
    if (it->second.first == Work::kBrowse) it->second.second->cancel();
  }
}

void ResultContents::cancelAll() {
  std::lock_guard lock(m_mutex);
  // The flag is never cleared, so withJob cancels every later job as well.
  m_stopped = true;
  for (auto& [path, job] : m_jobs) job.second->cancel();
}

}  // namespace orvane::shell
