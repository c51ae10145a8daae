/*
 * Keeps a web engine page on its home document. The constructor switches off the listed settings
 * and denies every permission request. acceptNavigationRequest lets the main frame load only the
 * home document (any fragment) and lets subframes load only from the home's scheme and host.
 * createWindow refuses new windows. chooseFiles opens Qt's own file dialogs, drops empty answers,
 * and hands the paths to Bridge::publishChosenFiles before the page gets them. Console messages go
 * only to the debug log.
 */
#include "shell/page.h"

#include <spdlog/spdlog.h>

#include <QFileDialog>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "shell/bridge.h"

namespace orvane::shell {
namespace {

// Each listed attribute is set to false in turn. Only focus-on-navigation is then switched on. The
// constructor calls this before the page loads anything.
void lockDown(QWebEngineSettings* settings) {
  using S = QWebEngineSettings;
  for (auto attribute :
       {S::JavascriptCanOpenWindows, S::JavascriptCanAccessClipboard, S::JavascriptCanPaste,
        S::LocalContentCanAccessRemoteUrls, S::LocalContentCanAccessFileUrls, S::ErrorPageEnabled,
        S::PluginsEnabled, S::PdfViewerEnabled, S::NavigateOnDropEnabled, S::ScreenCaptureEnabled,
        S::AllowRunningInsecureContent, S::AllowGeolocationOnInsecureOrigins,
        S::AllowWindowActivationFromJavaScript, S::HyperlinkAuditingEnabled, S::DnsPrefetchEnabled,
        S::AutoLoadIconsForPage, S::TouchIconsEnabled, S::FullScreenSupportEnabled}) {
    settings->setAttribute(attribute, false);
  }
  settings->setAttribute(S::FocusOnNavigationEnabled, true);
}

// The same document as the home page, whatever its fragment.
bool isHome(const QUrl& url, const QUrl& home) {
  // Both sides lose their fragment before the comparison. So ".../index.html#log" matches a home
  // of ".../index.html", while a different path or query does not.
  return url.adjusted(QUrl::RemoveFragment) == home.adjusted(QUrl::RemoveFragment);
}

}  // namespace

Page::Page(QWebEngineProfile* profile, const QUrl& home, QObject* parent)
    : QWebEnginePage(profile, parent), m_home(home) {
  lockDown(settings());
  // Nothing the page may ask for (camera, location, notifications...) is granted.
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& origin, Feature feature) {
            setFeaturePermission(origin, feature, PermissionDeniedByUser);
          });
}

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
  // Returning false cancels the navigation. A subframe may load any path, but only from the home's
  // scheme and host.
  bool allowed = isMainFrame ? isHome(url, m_home)
                             : url.scheme() == m_home.scheme() && url.host() == m_home.host();
  if (!allowed) spdlog::info("Refused navigation to {}", url.toString().toStdString());
  return allowed;
}

QWebEnginePage* Page::createWindow(WebWindowType) {
  spdlog::info("Refused to open a new window");
  // A null page tells the engine that no window was made, so window.open and links aimed at a new
  // window open nothing.
  return nullptr;
}

QStringList Page::chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                              const QStringList&) {
  // The dialog is parented to the view showing this page; forPage gives null when no view shows
  // it.
  QWidget* parent = QWebEngineView::forPage(this);
  // The dialog starts at the first file chosen before, or at its default place when there is none.
  const QString start = oldFiles.isEmpty() ? QString() : oldFiles.first();
  QStringList paths;
  switch (mode) {
    case FileSelectOpen:
      paths = QStringList{QFileDialog::getOpenFileName(parent, QString(), start)};
      break;
    case FileSelectOpenMultiple:
      paths = QFileDialog::getOpenFileNames(parent, QString(), start);
      break;
    case FileSelectUploadFolder:
      paths = QStringList{QFileDialog::getExistingDirectory(parent, QString(), start)};
      break;
    case FileSelectSave:
      paths = QStringList{QFileDialog::getSaveFileName(parent, QString(), start)};
      break;
  }
  // A cancelled single-choice dialog answers with an empty string. Removing it turns a cancel into
  // an empty list, and then nothing is published.
  paths.removeAll(QString());
  if (!paths.isEmpty()) Bridge::publishChosenFiles(this, paths);
  return paths;
}

void Page::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message,
                                    int lineNumber, const QString& sourceID) {
  // The message level is ignored; every message goes to the log at debug level.
  spdlog::debug("Page console: {} ({}:{})", message.toStdString(), sourceID.toStdString(),
                lineNumber);
}

}  // namespace orvane::shell
