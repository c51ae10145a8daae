/*
 * Serves the app's own files over a custom URL scheme and blocks everything else. registerScheme
 * declares the scheme's syntax and flags, and appUrl builds URLs on its app host. AppSchemeHandler
 * answers GET requests for that host with files found below its canonical root.
 * LocalOnlyInterceptor lets through only this scheme and data, blob and devtools URLs.
 */
#include "shell/scheme.h"

#include <spdlog/spdlog.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <array>
#include <utility>

namespace orvane::shell {
namespace {

// By file name extension; anything else is served as opaque bytes.
constexpr std::array<std::pair<const char*, const char*>, 14> kMimeTypes{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"png", "image/png"},
    {"ico", "image/x-icon"},
    {"svg", "image/svg+xml"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"eot", "application/vnd.ms-fontobject"},
    {"icns", "image/icns"},
}};

QByteArray mimeType(const QString& path) {
  // The suffix after the last dot, lower-cased: "App.CSS" gives "css", and "a.tar.gz" gives "gz",
  // which matches no entry and is served as octet-stream.
  const QString suffix = QFileInfo(path).suffix().toLower();
  for (const auto& [ext, type] : kMimeTypes) {
    if (suffix == QLatin1String(ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace

void registerScheme() {
  QWebEngineUrlScheme scheme(kScheme);
  // Host syntax means the URLs carry a host, which the handler compares with kAppHost.
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure: the page is a secure context. CORS: its fonts load in cors mode.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl appUrl(const QString& file) {
  QUrl url;
  url.setScheme(kScheme);
  url.setHost(kAppHost);
  // For example, appUrl("index.html") gives the path "/index.html" on kAppHost.
  url.setPath(QLatin1Char('/') + file);
  return url;
}

AppSchemeHandler::AppSchemeHandler(const QString& root, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_root(QFileInfo(root).canonicalFilePath()) {}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  // Only GET requests on the app host are served; anything else fails as denied.
  if (job->requestMethod() != "GET" || url.host() != QLatin1String(kAppHost) || m_root.isEmpty()) {
    spdlog::info("Refused request for {}", url.toString().toStdString());
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // Symbolic links and ".." are resolved before the check that the file lies
  // below the root.
  const QString path = QFileInfo(m_root + url.path(QUrl::FullyDecoded)).canonicalFilePath();
  // The trailing "/" keeps a sibling such as "<root>x" from passing as lying below the root. An
  // empty canonical path means the file does not exist.
  if (path.isEmpty() || !path.startsWith(m_root + QLatin1Char('/')) || !QFileInfo(path).isFile()) {
    spdlog::info("No resource for {}", url.toString().toStdString());
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    spdlog::error("Reading {} failed: {}", path.toStdString(), file.errorString().toStdString());
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  auto* body = new QBuffer(job);  // the job owns the reply body
  // The whole file is read into memory before the reply starts.
  body->setData(file.readAll());
  job->reply(mimeType(path), body);
}

void LocalOnlyInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const QString scheme = info.requestUrl().scheme();
  if (scheme == QLatin1String(kScheme) || scheme == QLatin1String("data") ||
      scheme == QLatin1String("blob") || scheme == QLatin1String("devtools")) {
    // These schemes pass untouched. Every other request, http, https and file included, is
    // blocked.
    return;
  }
  spdlog::info("Blocked request for {}", info.requestUrl().toString().toStdString());
  info.block(true);
}

}  // namespace orvane::shell
