// The C++ end of the page's `bridge`, published on the page's QWebChannel as
// "orvaneBridge". The JavaScript end (bridge.js) numbers each request, sends
// it here as JSON text and waits for `replied` with the same number.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "shell/shell.h"

class QThreadPool;
class QWebEnginePage;
class QWebEngineScript;

namespace orvane::shell {

inline constexpr char kBridgeObjectName[] = "orvaneBridge";

class Bridge : public QObject {
  Q_OBJECT
 public:
  // `pool` runs the handler; it must outlive every task started here.
  Bridge(MessageHandler handler, QThreadPool* pool, QObject* parent);

  // The script that creates `bridge` in the page: qwebchannel.js and ours.
  // Runs at document creation in the page's main world, main frame only.
  static QWebEngineScript pageScript();

  // Hands the chosen files' paths to the page's `bridge.filePath` map and
  // waits (a few seconds at most) until the page has them, so that they are
  // there before the file input's change event.
  static void publishChosenFiles(QWebEnginePage* page, const QStringList& paths);

 public slots:
  // From the page: one message envelope as JSON text. The handler runs on a
  // task of its own; its reply comes back through `replied`.
  void sendMessage(int id, const QString& messageText);

 signals:
  // To the page: the reply envelope's JSON text for request `id`, or the
  // empty text for an empty reply.
  void replied(int id, const QString& envelope);

 private:
  MessageHandler m_handler;
  QThreadPool* m_pool;
};

}  // namespace orvane::shell
