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

constexpr int kPublishTimeoutMs = 5000;
// A request's progress reaches the page at most this often.
constexpr auto kProgressEvery = std::chrono::milliseconds(250);
// The reply to a decrypt request that succeeded; its payload names the output.
constexpr char kSuccessReply[] = "msg_payload.callback";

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
QString handle(const std::function<std::optional<std::string>()>& call) {
  try {
    std::optional<std::string> reply = call();
    return reply ? QString::fromStdString(*reply) : QString();
  } catch (const std::exception& ex) {
    spdlog::error("handling message failed: {}", ex.what());
  } catch (...) {
    spdlog::error("handling message failed: unknown exception");
  }
  return {};
}

// Runs `function(paths)` in the page and waits (a few seconds at most) until
// it has run, keeping user input out meanwhile.
void callPageAndWait(QWebEnginePage* page, const char* function, const QStringList& paths) {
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
  QObject::connect(&timer, &QTimer::timeout, &wait->loop, [&wait] {
    spdlog::error("The page did not take the file paths in time");
    wait->loop.quit();
  });
  timer.start(kPublishTimeoutMs);
  page->runJavaScript(call, QWebEngineScript::MainWorld, [wait](const QVariant&) {
    wait->done = true;
    wait->loop.quit();
  });
  if (!wait->done) wait->loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

Bridge::Bridge(const WindowOptions& window, QThreadPool* pool, QObject* parent)
    : QObject(parent),
      m_handler(window.onMessage),
      m_recognise(window.onRecognise),
      m_cancel(window.onCancel),
      m_pool(pool) {}

QWebEngineScript Bridge::pageScript() {
  QWebEngineScript script;
  script.setName(QStringLiteral("orvane-bridge"));
  script.setSourceCode(readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) +
                       QLatin1Char('\n') + readResource(QStringLiteral(":/orvane/bridge.js")));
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
  const bool last = total > 0 && done >= total;
  if (lastPath == inFile && now - lastTime < kProgressEvery && !last) return;
  lastPath = inFile;
  lastTime = now;
  QMetaObject::invokeMethod(
      this,
      [this, path = QString::fromStdString(inFile), done, total] {
        emit progressed(path, static_cast<double>(done), static_cast<double>(total));
      },
      Qt::QueuedConnection);
}

void Bridge::stop() { m_stopped->store(true); }

void Bridge::runTask(int id, bool isMessage, std::function<QString()> task) {
  auto* watcher = new QFutureWatcher<QString>(this);
  connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, id, isMessage] {
    watcher->deleteLater();
    const QString reply = watcher->result();
    if (isMessage) noteOutput(reply);
    emit replied(id, reply);
  });
  watcher->setFuture(
      QtConcurrent::run(m_pool, [stopped = m_stopped, task = std::move(task)]() -> QString {
        if (stopped->load()) return {};
        return task();
      }));
}

void Bridge::sendMessage(int id, const QString& messageText) {
  runTask(id, true, [handler = m_handler, text = messageText.toStdString()] {
    return handle([&] { return handler(text); });
  });
}

void Bridge::recognise(int id, const QString& path, const QString& password) {
  runTask(id, false, [recognise = m_recognise, path = path.toStdString(),
               password = password.toStdString()] {
    QString answer = handle([&]() -> std::optional<std::string> {
      if (!recognise) return std::nullopt;
      return recognise(path, password);
    });
    // The page's callback always gets an answer it can read.
    if (answer.isEmpty()) answer = QStringLiteral(R"({"error":"the file could not be recognised"})");
    return answer;
  });
}

bool Bridge::cancel(const QString& path) {
  if (!m_cancel) return false;
  const bool running = m_cancel(path.toStdString());
  spdlog::info("Cancel requested for {}{}", path.toStdString(), running ? "" : ": not running");
  return running;
}

void Bridge::noteOutput(const QString& envelope) {
  const QJsonObject reply = QJsonDocument::fromJson(envelope.toUtf8()).object();
  if (reply.value(QLatin1String("name")).toString() != QLatin1String(kSuccessReply)) return;
  const QString output = reply.value(QLatin1String("payload"))
                             .toObject()
                             .value(QLatin1String("output"))
                             .toString();
  if (!output.isEmpty()) m_outputs.insert(output);
}

bool Bridge::showInFolder(const QString& path) {
  if (!m_outputs.contains(path)) {
    spdlog::info("Refused to show {}: no request of this window wrote it", path.toStdString());
    return false;
  }
  return showInFileManager(path);
}

bool Bridge::copyPath(const QString& path) {
  if (!m_outputs.contains(path)) {
    spdlog::info("Refused to copy {}: no request of this window wrote it", path.toStdString());
    return false;
  }
  copyToClipboard(path);
  return true;
}

}  // namespace orvane::shell
