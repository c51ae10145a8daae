// The view that shows the page. A drop of files hands their full paths to
// the page's bridge before the page sees the drop, as the file chooser does
// for the files it returns: the page itself learns only their names.
#pragma once

#include <QWebEngineView>

namespace orvane::shell {

class View : public QWebEngineView {
  Q_OBJECT
 public:
  using QWebEngineView::QWebEngineView;

 protected:
  void dropEvent(QDropEvent* event) override;
};

}  // namespace orvane::shell
