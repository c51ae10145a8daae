#include "shell/view.h"

#include <spdlog/spdlog.h>

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "shell/bridge.h"

namespace orvane::shell {

void View::dropEvent(QDropEvent* event) {
  const QMimeData* mime = event->mimeData();
  if (mime != nullptr && mime->hasUrls()) {
    // Only local files have a path; the page is told that the others have none.
    QStringList paths;
    for (const QUrl& url : mime->urls()) {
      if (url.isLocalFile()) paths << url.toLocalFile();
    }
    spdlog::debug("Dropped {} local files of {}", paths.size(), mime->urls().size());
    Bridge::publishDroppedFiles(page(), paths);
  }
  QWebEngineView::dropEvent(event);
}

}  // namespace orvane::shell
