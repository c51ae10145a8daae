// The main window's page: shows only the home page, opens no windows, and
// chooses files with the shell's own dialog so that the page can learn their
// full paths.
#pragma once

#include <QUrl>
#include <QWebEnginePage>

namespace orvane::shell {

class Page : public QWebEnginePage {
  Q_OBJECT
 public:
  Page(QWebEngineProfile* profile, const QUrl& home, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                          const QStringList& acceptedMimeTypes) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                int lineNumber, const QString& sourceID) override;

 private:
  QUrl m_home;
};

}  // namespace orvane::shell
