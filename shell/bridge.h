// The C++ end of the page's `bridge`, published on the page's QWebChannel as
// "orvaneBridge". The JavaScript end (bridge.js) numbers each request, sends
// it here as JSON text and waits for `replied` with the same number.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

#include "shell/result_contents.h"
#include "shell/shell.h"

class QThreadPool;
class QWebEnginePage;
class QWebEngineScript;

namespace orvane::shell {

inline constexpr char kBridgeObjectName[] = "orvaneBridge";

class Bridge : public QObject {
  Q_OBJECT
 public:
  // `pool` runs the handler; it must outlive every task started here. The
  // window's request operations come from `window`.
  Bridge(const WindowOptions& window, QThreadPool* pool, QObject* parent);

  // The script that creates `bridge` in the page: qwebchannel.js and ours.
  // Runs at document creation in the page's main world, main frame only.
  static QWebEngineScript pageScript();

  // Hands the chosen files' paths to the page's `bridge.filePath` map and
  // waits (a few seconds at most) until the page has them, so that they are
  // there before the file input's change event.
  static void publishChosenFiles(QWebEnginePage* page, const QStringList& paths);
  // The same for the files of a drop, in the drop's order, for
  // `bridge.dropPaths`: called before the page sees the drop.
  static void publishDroppedFiles(QWebEnginePage* page, const QStringList& paths);

  // Thread-safe: passes a request's progress on to the page, a few times
  // per second at most for each request, and always its last step.
  void reportProgress(const std::string& inFile, int64_t done, int64_t total);

  // From now on messages and recognitions get no answer, and what runs for
  // the viewer is cancelled: the window closes.
  void stop();

 public slots:
  // From the page: one message envelope as JSON text. The handler runs on a
  // task of its own; its reply comes back through `replied`.
  void sendMessage(int id, const QString& messageText);
  // What the file at `path` is; the JSON answer comes back through `replied`.
  // A plain tar.gz (verdict "plain") may then be looked into as an output
  // of this window is, its shape sent first.
  void recognise(int id, const QString& path, const QString& password);
  // Cancels the running request for the input `path`; false when none runs.
  bool cancel(const QString& path);
  // For the output of a request that succeeded in this window, a plain
  // tar.gz recognised here, or a folder that extractAll made, and nothing
  // else: shows it in the system's file
  // manager, or puts its path on the clipboard. False when refused or when
  // it failed.
  bool showInFolder(const QString& path);
  bool copyPath(const QString& path);

  // Looking inside the output of a request that succeeded in this window
  // (any other path is refused with {error}); each answers through
  // `replied` with the JSON text of ResultContents' call of the same name,
  // on a task of its own. `member` indexes the members of contents().
  void contents(int id, const QString& path, double count);
  void folder(int id, const QString& path, const QString& folder, double first, double count);
  void lines(int id, const QString& path, double member, double first, double count);
  void find(int id, const QString& path, double member, const QString& query, double from);
  void searchAll(int id, const QString& path, const QString& query);
  // Unpacks the output beside it; the folder made may then be shown.
  void extractAll(int id, const QString& path, bool force);
  // The viewer on `path` has closed: its opening, finds and searches stop.
  void closeContents(const QString& path);
  // The page's look-inside panel opened (true) or closed (false): the
  // window makes room for it, and gives the room back.
  void showPanel(bool open);

 signals:
  // To the page: the reply envelope's JSON text for request `id`, or the
  // empty text for an empty reply.
  void replied(int id, const QString& envelope);
  // To the page: how far the request for the input `path` has come, or the
  // reading or unpacking of the output `path`.
  void progressed(const QString& path, double done, double total);
  // To the page, before the reply of the request that wrote it: the shape
  // of the output `path`, as ResultContents::shape gives it.
  void shaped(const QString& path, const QString& shape);
  // To the window: the page's look-inside panel opened or closed.
  void panelShown(bool open);

 private:
  // What a task answers: the text for the page, and the output that a
  // request of this window wrote (empty when none).
  struct Answer {
    QString text;
    QString output;
    QString shape;      // of the output, when there is one
    QString extracted;  // what extractAll made

    static Answer of(QString text) {
      Answer answer;
      answer.text = std::move(text);
      return answer;
    }
  };
  // Runs `task` on the pool and sends its answer to the page as the reply
  // to `id`, noting the output it names.
  void runTask(int id, std::function<Answer()> task);
  // Runs `call` on the pool when `path` is an output of this window; else
  // replies at once with the refusal.
  void runOnOutput(int id, const QString& path, const char* what,
                   std::function<Answer(const std::string& path)> call);
  bool mayShow(const QString& path) const;

  MessageHandler m_handler;
  std::function<std::string(const std::string&, const std::string&)> m_recognise;
  std::function<bool(const std::string&)> m_cancel;
  QThreadPool* m_pool;
  // Shared with the tasks, which may start after stop().
  std::shared_ptr<std::atomic<bool>> m_stopped = std::make_shared<std::atomic<bool>>(false);
  QSet<QString> m_outputs;    // outputs of the requests that succeeded here
  QSet<QString> m_extracted;  // what extractAll made of them
  // Shared with the tasks, which may outlive the bridge's last call.
  std::shared_ptr<ResultContents> m_contents;
};

}  // namespace orvane::shell
