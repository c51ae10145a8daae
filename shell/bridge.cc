/*
 * Connects the web page to the native handlers: each request from the page carries an id, runs as
 * a task on the thread pool, and comes back through the replied signal on the object's own thread.
 * Paths of outputs and extracted items that this window's requests produced are remembered, and
 * later calls that open, show, copy or close a path are checked against them. stop raises a flag
 * shared with every task, so tasks not yet started return a default answer. Progress from the
 * result contents arrives on worker threads and is throttled before it is queued to the page.
 */
#include "shell/bridge.h"

#include <spdlog/spdlog.h>

#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <exception>

#include "shell/desktop.h"

namespace orvane::shell {
namespace {

// Bounds how long callPageAndWait blocks when the page never runs the call.
constexpr int kPublishTimeoutMs = 5000;
// A request's progress reaches the page at most this often.
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

// An unreadable resource is logged and yields an empty text, so pageScript still injects the other
// part.
QString readResource(const QString& name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) {
    spdlog::error("Reading {} failed: {}", name.toStdString(), file.errorString().toStdString());
    return {};
  }
  return QString::fromUtf8(file.readAll());
}

// Runs on a worker thread. An exception must not lose the reply: the page's
// callback then gets an empty reply.
template <typename Call>
auto handle(const Call& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& ex) {
    spdlog::error("handling message failed: {}", ex.what());
  } catch (...) {
    spdlog::error("handling message failed: unknown exception");
  }
  // The value-initialised result of the call's type: for recognise's optional this is nullopt,
  // which becomes an error text there; for an Answer the text is empty, which runOnOutput
  // replaces.
  return {};
}

// Runs `function(paths)` in the page and waits (a few seconds at most) until
// it has run, keeping user input out meanwhile.
void callPageAndWait(QWebEnginePage* page, const char* function, const QStringList& paths) {
  // The paths travel as a compact JSON array, so a quote or backslash in a path stays inside a
  // string literal: a"b arrives as ["a\"b"]. The window.bridge guard makes the call do nothing
  // when the page has not defined the bridge, and its callback still runs.
  const QString call =
      QStringLiteral("window.bridge && window.bridge.%1(%2)")
          .arg(QLatin1String(function),
               QString::fromUtf8(
                   QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact)));
  // Shared with the callback, which may come after a time-out.
  struct Wait {
    QEventLoop loop;
    bool done = false;
  };
  auto wait = std::make_shared<Wait>();
  QTimer timer;
  timer.setSingleShot(true);
  // The timer dies when this function returns, which disconnects it, so its lambda may capture by
  // reference.
  QObject::connect(&timer, &QTimer::timeout, &wait->loop, [&wait] {
    spdlog::error("The page did not take the file paths in time");
    wait->loop.quit();
  });
  timer.start(kPublishTimeoutMs);
  page->runJavaScript(call, QWebEngineScript::MainWorld, [wait](const QVariant&) {
    wait->done = true;
    wait->loop.quit();
  });
  // The callback may already have run; quit() before exec() has no effect, so without this check
  // the loop would wait for the full time-out.
  if (!wait->done) wait->loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

Bridge::Bridge(const WindowOptions& window, QThreadPool* pool, QObject* parent)
    : QObject(parent),
      m_handler(window.onMessage),
      m_recognise(window.onRecognise),
      m_cancel(window.onCancel),
      m_pool(pool),
      m_contents(std::make_shared<ResultContents>(
          [this](const std::string& path, int64_t done, int64_t total) {
            // Called on the worker threads that run the contents work; reportProgress throttles
            // and queues the signal.
            reportProgress(path, done, total);
          })) {}

QWebEngineScript Bridge::pageScript() {
  QWebEngineScript script;
  script.setName(QStringLiteral("orvane-bridge"));
  script.setSourceCode(readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) +
                       QLatin1Char('\n') + readResource(QStringLiteral(":/orvane/bridge.js")));
  // Injected at document creation into the main world of the top frame, so the page's own scripts
  // already find the channel and the bridge script.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

void Bridge::publishChosenFiles(QWebEnginePage* page, const QStringList& paths) {
  callPageAndWait(page, "_setChosenFiles", paths);
}

void Bridge::publishDroppedFiles(QWebEnginePage* page, const QStringList& paths) {
  callPageAndWait(page, "_setDroppedFiles", paths);
}

void Bridge::reportProgress(const std::string& inFile, int64_t done, int64_t total) {
  // A request runs on one thread from start to end, so this thread's last
  // report was for this request, or for one that ended before it began.
  thread_local std::string lastPath;
  thread_local std::chrono::steady_clock::time_point lastTime;
  const auto now = std::chrono::steady_clock::now();
  // Only a report with a positive total and done reaching it counts as final; a total of 0 never
  // does.
  const bool last = total > 0 && done >= total;
  // Reports for the same file are dropped within 250 ms of the last one sent, unless final:
  // reports at 0, 100 and 300 ms send the first and third. A report for another file always goes
  // through.
  if (lastPath == inFile && now - lastTime < kProgressEvery && !last) return;
  lastPath = inFile;
  lastTime = now;
  // This runs on a worker thread, so the signal is queued to emit on the object's own thread.
  QMetaObject::invokeMethod(
      this,
      [this, path = QString::fromStdString(inFile), done, total] {
        emit progressed(path, static_cast<double>(done), static_cast<double>(total));
      },
      Qt::QueuedConnection);
}

void Bridge::stop() {
  // Raised before the cancel, so tasks still queued return a default answer, while cancelAll stops
  // the contents work already running.
  m_stopped->store(true);
  m_contents->cancelAll();
}

void Bridge::runTask(int id, std::function<Answer()> task) {
  // The watcher belongs to this object; its finished slot runs on this object's thread, not the
  // worker's, and deletes the watcher once done.
  auto* watcher = new QFutureWatcher<Answer>(this);
  connect(watcher, &QFutureWatcher<Answer>::finished, this, [this, watcher, id] {
    watcher->deleteLater();
    const Answer answer = watcher->result();
    if (!answer.output.isEmpty()) {
      // The output is recorded before replied is emitted, so once the page has the reply, its
      // calls on that path pass the checks.
      m_outputs.insert(answer.output);
      if (!answer.shape.isEmpty()) emit shaped(answer.output, answer.shape);
    }
    if (!answer.extracted.isEmpty()) m_extracted.insert(answer.extracted);
    emit replied(id, answer.text);
  });
  watcher->setFuture(
      QtConcurrent::run(m_pool, [stopped = m_stopped, task = std::move(task)]() -> Answer {
        // The flag is read when the task starts, not when it is queued.
        if (stopped->load()) return {};
        return task();
      }));
}

void Bridge::sendMessage(int id, const QString& messageText) {
  // The handler and the message text are copied into the task, so the worker reads neither the
  // Bridge's members nor the QString.
  runTask(id, [handler = m_handler, text = messageText.toStdString()] {
    const Reply reply = handle([&] { return handler(text); });
    Answer answer = Answer::of(QString::fromStdString(reply.envelope));
    if (reply.ok) {
      answer.output = QString::fromStdString(reply.output);
      // The shape is computed only for a successful reply; a throwing shape leaves it empty
      // without losing the reply.
      answer.shape = handle([&] { return ResultContents::shape(reply.output); });
    }
    return answer;
  });
}

void Bridge::recognise(int id, const QString& path, const QString& password) {
  runTask(id,
          [recognise = m_recognise, path = path.toStdString(), password = password.toStdString()] {
            std::optional<std::string> text = handle([&]() -> std::optional<std::string> {
              if (!recognise) return std::nullopt;
              return recognise(path, password);
            });
            // The page's callback always gets an answer it can read.
            QString answer = text ? QString::fromStdString(*text) : QString();
            if (answer.isEmpty())
              answer = QStringLiteral(R"({"error":"the file could not be recognised"})");
            Answer reply = Answer::of(answer);
            // A plain tar.gz has nothing to decrypt: the page looks inside
            // it as it is, as it does an output of this window.
            if (QJsonDocument::fromJson(answer.toUtf8()).object().value(QStringLiteral("verdict")) ==
                QStringLiteral("plain")) {
              // The finished slot records this in m_outputs, so the page may then open the input
              // file itself through contents, folder, lines and searches.
              reply.output = QString::fromStdString(path);
              reply.shape = handle([&] { return ResultContents::shape(path); });
            }
            return reply;
          });
}

bool Bridge::cancel(const QString& path) {
  // A window without a cancel handler reports that nothing was running.
  if (!m_cancel) return false;
  const bool running = m_cancel(path.toStdString());
  spdlog::info("Cancel requested for {}{}", path.toStdString(), running ? "" : ": not running");
  return running;
}

bool Bridge::mayShow(const QString& path) const {
  // Extracted items count here but not in runOnOutput: they may be shown or copied, not opened as
  // contents.
  return m_outputs.contains(path) || m_extracted.contains(path);
}

bool Bridge::showInFolder(const QString& path) {
  if (!mayShow(path)) {
    spdlog::info("Refused to show {}: no request of this window wrote it", path.toStdString());
    return false;
  }
  return showInFileManager(path);
}

bool Bridge::copyPath(const QString& path) {
  if (!mayShow(path)) {
    spdlog::info("Refused to copy {}: no request of this window wrote it", path.toStdString());
    return false;
  }
  copyToClipboard(path);
  return true;
}


void Bridge::runOnOutput(int id, const QString& path, const char* what,
                         std::function<Answer(const std::string& path)> call) {
  // A refusal replies at once on this thread, without a task.
  if (!m_outputs.contains(path)) {
    spdlog::info("Refused to {} {}: no request of this window wrote it", what, path.toStdString());
    emit replied(id, QStringLiteral(R"({"error":"only the results decrypted in this window can be opened"})"));
    return;
  }
  runTask(id, [call = std::move(call), path = path.toStdString()] {
    Answer answer = handle([&] { return call(path); });
    // The page's callback always gets an answer it can read.
    if (answer.text.isEmpty()) answer.text = QStringLiteral(R"({"error":"no answer"})");
    return answer;
  });
}

void Bridge::contents(int id, const QString& path, double count) {
  runOnOutput(id, path, "open", [contents = m_contents, count](const std::string& output) {
    // Numbers from the page arrive as doubles and are truncated toward zero: 2.9 becomes 2.
    return Answer::of(contents->contents(output, static_cast<int64_t>(count)));
  });
}

void Bridge::folder(int id, const QString& path, const QString& folder, double first, double count) {
  runOnOutput(id, path, "open",
              [contents = m_contents, folder = folder.toStdString(), first, count](const std::string& output) {
                return Answer::of(contents->folder(output, folder, static_cast<int64_t>(first),
                                                   static_cast<int64_t>(count)));
              });
}

void Bridge::lines(int id, const QString& path, double member, double first, double count) {
  runOnOutput(id, path, "read", [contents = m_contents, member, first, count](const std::string& output) {
    return Answer::of(contents->lines(output, static_cast<int64_t>(member), static_cast<int64_t>(first),
                                  static_cast<int64_t>(count)));
  });
}

void Bridge::find(int id, const QString& path, double member, const QString& query, double from) {
  // A line from the page: past the end when huge, the start when not a number.
  const int64_t line = from >= 0x1p53 ? int64_t{1} << 53
                       : from > 0     ? static_cast<int64_t>(from)
                                      : 0;
  runOnOutput(
      id, path, "search",
      [contents = m_contents, member, query = query.toStdString(),
       line](const std::string& output) {
        return Answer::of(contents->find(output, static_cast<int64_t>(member), query, line));
      });
}

void Bridge::searchAll(int id, const QString& path, const QString& query) {
  runOnOutput(id, path, "search",
              [contents = m_contents, query = query.toStdString()](const std::string& output) {
                return Answer::of(contents->searchAll(output, query));
              });
}

void Bridge::extractAll(int id, const QString& path, bool force) {
  runOnOutput(id, path, "extract", [contents = m_contents, force](const std::string& output) {
    auto extraction = contents->extractAll(output, force);
    Answer answer = Answer::of(extraction.reply);
    // The finished slot adds this to m_extracted, so showInFolder and copyPath accept it
    // afterwards.
    answer.extracted = extraction.made;
    return answer;
  });
}

void Bridge::closeContents(const QString& path) {
  // Paths that no request of this window wrote are ignored without a log.
  if (m_outputs.contains(path)) m_contents->cancel(path.toStdString());
}

// Only relays the page's request as a signal; the panel itself is handled elsewhere.
void Bridge::showPanel(bool open) { emit panelShown(open); }

}  // namespace orvane::shell
