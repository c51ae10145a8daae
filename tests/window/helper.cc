// Stand-ins for the window tests (tests/window), on the same X display and
// session bus as the window program:
//   orvane_window_helper drag URL...
//       a small window at the top left of the screen; a press on it starts a
//       drag of the URLs (an absolute path becomes a file URL), as a file
//       manager's drag does. Prints "ready", then "dropped" or "refused" when
//       the drag ends, and exits a few seconds later.
//   orvane_window_helper file-manager
//       offers org.freedesktop.FileManager1 on the session bus; prints "ready",
//       then "ShowItems" and the URIs of every call on a line of its own.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

constexpr int kServeDropMs = 10000;

void say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

class DragSource : public QWidget {
 public:
  explicit DragSource(QList<QUrl> urls) : m_urls(std::move(urls)) {
    setWindowTitle(QStringLiteral("drag source"));
    setGeometry(0, 0, 160, 120);
  }

 protected:
  void mousePressEvent(QMouseEvent*) override {
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setUrls(m_urls);
    drag->setMimeData(mime);
    const Qt::DropAction action = drag->exec(Qt::CopyAction);
    say(action == Qt::IgnoreAction ? QStringLiteral("refused") : QStringLiteral("dropped"));
    // The drop's target asks for the data after the drag has ended here:
    // stay a while to answer.
    QTimer::singleShot(kServeDropMs, qApp, &QCoreApplication::quit);
  }

 private:
  QList<QUrl> m_urls;
};

class FileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public slots:
  void ShowItems(const QStringList& uris, const QString&) {
    say(QStringLiteral("ShowItems ") + uris.join(QLatin1Char(' ')));
  }
  void ShowFolders(const QStringList& uris, const QString&) {
    say(QStringLiteral("ShowFolders ") + uris.join(QLatin1Char(' ')));
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments().mid(1);
  if (args.value(0) == QLatin1String("drag") && args.size() > 1) {
    QList<QUrl> urls;
    for (const QString& arg : args.mid(1)) {
      urls << (arg.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(arg) : QUrl(arg));
    }
    DragSource source(urls);
    source.show();
    say(QStringLiteral("ready"));
    return QApplication::exec();
  }
  if (args.value(0) == QLatin1String("file-manager")) {
    FileManager manager;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.FileManager1"))) {
      std::fprintf(stderr, "cannot offer FileManager1: %s\n",
                   bus.lastError().message().toUtf8().constData());
      return 1;
    }
    say(QStringLiteral("ready"));
    return QApplication::exec();
  }
  std::fprintf(stderr, "usage: orvane_window_helper drag URL... | file-manager\n");
  return 2;
}

#include "helper.moc"
