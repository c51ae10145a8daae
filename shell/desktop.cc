/*
 * Carries out the window's desktop requests: showing an output in the file manager and copying
 * text to the clipboard. showInFileManager checks first that the folder exists, then picks a route
 * per platform at compile time. Explorer or Finder is asked to select the file; with D-Bus, the
 * FileManager1 ShowItems call is sent; otherwise the folder opens through QDesktopServices. When
 * the file itself is gone, each route opens just the folder.
 */
#include "shell/desktop.h"

#include <spdlog/spdlog.h>

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>

#if defined(ORVANE_HAVE_DBUS)
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStandardPaths>
#endif

namespace orvane::shell {
namespace {

// Returns QDesktopServices' own verdict and logs on failure; every fallback route below ends here.
bool openFolder(const QString& folder) {
  const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
  if (!opened) spdlog::error("Opening the folder {} failed", folder.toStdString());
  return opened;
}

#if defined(ORVANE_HAVE_DBUS)
// A session bus that is already there: without one, connecting would make
// D-Bus start a bus of its own for this display.
bool haveSessionBus() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// Asks the file manager to show the file selected; when no file manager
// answers on the bus, the folder opens the plain way.
void showItem(const QString& path, const QString& folder) {
  // Without a connection there is no one to ask, so the folder opens directly.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    openFolder(folder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes a list of file URIs and a startup id; the empty string sends none.
  call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
  // The call is asynchronous, so showInFileManager has already returned true when the answer
  // comes. The watcher is parented to qApp so it outlives this function; deleteLater in the
  // handler frees it.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [watcher, folder] {
    watcher->deleteLater();
    // Any D-Bus error, including no service owning the name, falls back to opening the folder.
    if (watcher->isError()) {
      spdlog::debug("No file manager on the session bus ({}); opening the folder",
                    watcher->error().message().toStdString());
      openFolder(folder);
    }
  });
}
#endif

}  // namespace

bool showInFileManager(const QString& path) {
  const QFileInfo file(path);
  const QString folder = file.absolutePath();
  // For "/tmp/a/out.txt" the folder is "/tmp/a". It is checked before the platform branches, so
  // every platform refuses a vanished folder alike.
  if (!QFileInfo(folder).isDir()) {
    spdlog::error("Showing {} failed: its folder is gone", path.toStdString());
    return false;
  }
#if defined(Q_OS_WIN)
  if (!file.exists()) return openFolder(folder);
  // The result tells whether Explorer could be started, not whether the file got selected.
  // "/select," and the native path go together as one argument.
  return QProcess::startDetached(QStringLiteral("explorer.exe"),
                                 {QStringLiteral("/select,") + QDir::toNativeSeparators(path)});
#elif defined(Q_OS_MACOS)
  if (!file.exists()) return openFolder(folder);
  return QProcess::startDetached(QStringLiteral("/usr/bin/open"), {QStringLiteral("-R"), path});
#elif defined(ORVANE_HAVE_DBUS)
  // Skips D-Bus when no session bus already runs, so none gets started. Otherwise it returns true
  // before the asynchronous answer arrives.
  if (!file.exists() || !haveSessionBus()) return openFolder(folder);
  showItem(file.absoluteFilePath(), folder);
  return true;
#else
  return openFolder(folder);
#endif
}

void copyToClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }

}  // namespace orvane::shell
