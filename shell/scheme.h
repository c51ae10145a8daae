// The page's own URL scheme, orvane://app/..., served from the restored
// "resources/app" folder, and the guard that keeps every other URL out.
#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>

namespace orvane::shell {

inline constexpr char kScheme[] = "orvane";
inline constexpr char kAppHost[] = "app";

// Registers the scheme with WebEngine. Must run before QApplication exists.
void registerScheme();

// The URL of `file` below the app folder, e.g. orvane://app/index.html.
QUrl appUrl(const QString& file);

// Answers GET requests for orvane://app/<path> with the file <root>/<path>.
// Paths that leave the root, directories and missing files fail.
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  AppSchemeHandler(const QString& root, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  QString m_root;  // canonical path of the app folder
};

// Refuses every request whose scheme is not the page's own or an inline one
// (data:, blob:) or the developer tools' own.
class LocalOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

}  // namespace orvane::shell
