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
// The size the window grows to, within its screen, while the page's
// look-inside panel is open.
inline constexpr int kPanelWidth = 1200;
inline constexpr int kPanelHeight = 800;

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
  // The page's look-inside panel opened: the window grows to about
  // kPanelWidth x kPanelHeight, never past its screen's free area, and
  // moves to stay on it. Closed: it takes its former size and place again,
  // unless the user resized it meanwhile. Nothing while maximised or in full
  // screen, or when it is as large already.
  void fitPanel(bool open);

 private:
  WindowOptions m_options;
  QSplitter* m_splitter;
  View* m_view;
  Page* m_page;
  QWebChannel* m_channel;
  QPointer<QWebEngineView> m_devTools;
  // While the panel has grown the window: its geometry before, and the
  // size it grew to.
  QRect m_beforePanel;
  QSize m_panelSize;
};

}  // namespace orvane::shell
