#include "shell/bridge.h"

#include <spdlog/spdlog.h>

#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>

namespace orvane::shell {
namespace {

constexpr int kPublishTimeoutMs = 5000;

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
QString handle(const MessageHandler& handler, const std::string& text) {
  try {
    std::optional<std::string> reply = handler(text);
    return reply ? QString::fromStdString(*reply) : QString();
  } catch (const std::exception& ex) {
    spdlog::error("handling message failed: {}", ex.what());
  } catch (...) {
    spdlog::error("handling message failed: unknown exception");
  }
  return {};
}

}  // namespace

Bridge::Bridge(MessageHandler handler, QThreadPool* pool, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_pool(pool) {}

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
  const QString call =
      QStringLiteral("window.bridge && window.bridge._setChosenFiles(%1)")
          .arg(QString::fromUtf8(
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
    spdlog::error("The page did not take the chosen file paths in time");
    wait->loop.quit();
  });
  timer.start(kPublishTimeoutMs);
  page->runJavaScript(call, QWebEngineScript::MainWorld, [wait](const QVariant&) {
    wait->done = true;
    wait->loop.quit();
  });
  if (!wait->done) wait->loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void Bridge::sendMessage(int id, const QString& messageText) {
  auto* watcher = new QFutureWatcher<QString>(this);
  connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, id] {
    watcher->deleteLater();
    emit replied(id, watcher->result());
  });
  watcher->setFuture(QtConcurrent::run(
      m_pool,
      [handler = m_handler, text = messageText.toStdString()] { return handle(handler, text); }));
}

}  // namespace orvane::shell
