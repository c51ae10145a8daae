// A window of the shell: the page, and the developer tools docked beside it
// when they are open.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include "decrypter/error.h"
#include "shell/shell.h"

class QSplitter;
class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

namespace orvane::shell {

class Page;
class View;

inline constexpr int kDevToolsWidth = 700;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // `bridge` is published to the page before it loads `home`.
  MainWindow(const WindowOptions& options, const QUrl& home, QWebEngineProfile* profile,
             QObject* bridge);
  ~MainWindow() override;

  // Shows the window at its configured size, centred when configured so.
  void showConfigured();

  Error openDevTools();
  Error closeDevTools();
  // Sets the configured size plus `extraWidth` pixels of width.
  Error resizeToConfigured(int extraWidth);

 private:
  WindowOptions m_options;
  QSplitter* m_splitter;
  View* m_view;
  Page* m_page;
  QWebChannel* m_channel;
  QPointer<QWebEngineView> m_devTools;
};

}  // namespace orvane::shell
