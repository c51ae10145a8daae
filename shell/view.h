// The view that shows the page. A drop of files hands their full paths to
// the page's bridge before the page sees the drop, as the file chooser does
// for the files it returns: the page itself learns only their names.
#pragma once

#include <QStringList>
#include <QWebEngineView>

namespace orvane::shell {

class View : public QWebEngineView {
  Q_OBJECT
 public:
  using QWebEngineView::QWebEngineView;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // The local files among the URLs of the drag that entered last: the page
  // gets the files that it describes, read once when it entered.
  QStringList m_dragPaths;
};

}  // namespace orvane::shell
