#include "shell/view.h"

#include <spdlog/spdlog.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "shell/bridge.h"

namespace orvane::shell {

void View::dragEnterEvent(QDragEnterEvent* event) {
  // Chromium takes the drag's files from its data as it enters; the paths
  // come from the same reading. Only local files have a path: for the
  // others the page learns none.
  m_dragPaths.clear();
  const QMimeData* mime = event->mimeData();
  if (mime != nullptr && mime->hasUrls()) {
    for (const QUrl& url : mime->urls()) {
      if (url.isLocalFile()) m_dragPaths << url.toLocalFile();
    }
  }
  QWebEngineView::dragEnterEvent(event);
}

void View::dropEvent(QDropEvent* event) {
  spdlog::debug("Dropped {} local files", m_dragPaths.size());
  Bridge::publishDroppedFiles(page(), m_dragPaths);
  m_dragPaths.clear();
  QWebEngineView::dropEvent(event);
}

}  // namespace orvane::shell
