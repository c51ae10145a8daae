/*
 * Builds the program's window: a horizontal splitter that holds the page's view, and later the
 * developer tools beside it. The constructor wires the bridge into a QWebChannel on the page and
 * inserts the bridge's page script before loading the home URL. The sizing methods share the
 * configured size in m_options. fitPanel keeps m_beforePanel and m_panelSize between its open and
 * close calls, so that a grow for the panel can be undone.
 */
#include "shell/mainwindow.h"

#include <QColor>
#include <QGuiApplication>
#include <QScreen>
#include <QSplitter>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <algorithm>

#include "shell/bridge.h"
#include "shell/page.h"
#include "shell/view.h"

namespace orvane::shell {

MainWindow::MainWindow(const WindowOptions& options, const QUrl& home, QWebEngineProfile* profile,
                       QObject* bridge)
    : m_options(options),
      m_splitter(new QSplitter(Qt::Horizontal, this)),
      m_view(new View(m_splitter)),
      m_page(new Page(profile, home, m_view)),
      m_channel(new QWebChannel(m_page)) {
  // The same colour fills the window's palette and the page's background.
  const QColor background(QString::fromStdString(options.backgroundColour));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, background);
  setPalette(palette);
  m_page->setBackgroundColor(background);

  // Registration, channel and script are all in place before setUrl at the end. pageScript runs at
  // document creation, so it needs to be inserted before the first document loads.
  m_channel->registerObject(kBridgeObjectName, bridge);
  m_page->setWebChannel(m_channel, QWebEngineScript::MainWorld);
  m_page->scripts().insert(Bridge::pageScript());
  m_view->setPage(m_page);
  // Neither the page nor the tools can be dragged down to nothing in the splitter.
  m_splitter->setChildrenCollapsible(false);
  setCentralWidget(m_splitter);
  // The size below which the form and a few status rows no longer fit.
  if (options.minimumWidth > 0 || options.minimumHeight > 0) {
    // Applied only when at least one minimum is set; an unset one stays 0.
    setMinimumSize(options.minimumWidth, options.minimumHeight);
  }
  resize(options.width, options.height);
  m_view->setUrl(home);
}

MainWindow::~MainWindow() {
  // Pages go before the profile that the shell deletes after its windows.
  delete m_devTools;
  delete m_view;
}

void MainWindow::showConfigured() {
  // Sizes to the configured size again, so the centring below works from it.
  resize(m_options.width, m_options.height);
  if (m_options.centre) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      // Centres the client size on the screen's available area; the frame is not counted.
      QRect frame(QPoint(), size());
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  show();
}

Error MainWindow::openDevTools() {
  // A second call returns at once, leaving the existing tools in place.
  if (m_devTools) return {};
  m_devTools = new QWebEngineView(m_splitter);
  // The tools page uses the inspected page's profile and has m_devTools as its parent, so deleting
  // that view deletes the page too.
  auto* tools = new QWebEnginePage(m_page->profile(), m_devTools);
  m_devTools->setPage(tools);
  m_page->setDevToolsPage(tools);
  return {};
}

Error MainWindow::closeDevTools() {
  if (!m_devTools) return {};
  m_page->setDevToolsPage(nullptr);
  delete m_devTools;
  return {};
}

Error MainWindow::resizeToConfigured(int extraWidth) {
  // Refuses to resize a maximised or full-screen window; the reason text goes back to the caller.
  if (isFullScreen() || isMaximized()) {
    return Error::make("the window is maximised or in full screen");
  }
  resize(m_options.width + extraWidth, m_options.height);
  // The page keeps its configured width; the tools take the rest.
  if (m_devTools) m_splitter->setSizes({m_options.width, extraWidth});
  return {};
}

void MainWindow::fitPanel(bool open) {
  // Closing clears the saved state either way. It restores the earlier geometry only when opening
  // grew the window and the size has not changed since.
  if (!open) {
    const bool grown = m_panelSize.isValid();
    const QRect before = m_beforePanel;
    const bool untouched = size() == m_panelSize;
    m_beforePanel = QRect();
    m_panelSize = QSize();
    if (!grown || !untouched || isFullScreen() || isMaximized()) return;
    resize(before.size());
    move(before.topLeft());
    return;
  }
  // Does nothing when already grown, or when the window is maximised or in full screen.
  if (m_panelSize.isValid() || isFullScreen() || isMaximized()) return;
  QScreen* screen = this->screen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // The frame (title bar, borders) stays on the screen too.
  const QSize frame = frameGeometry().size() - size();
  // The room is the available area less the frame, but never less than the current size. That
  // keeps each clamp below with its low bound at or under its high bound.
  const int roomWidth = std::max(width(), area.width() - frame.width());
  const int roomHeight = std::max(height(), area.height() - frame.height());
  // The panel size is held between the current size and the room, so the window never shrinks.
  // With width 800 and room 1000, any kPanelWidth above 1000 gives 1000, and any below 800 gives
  // 800.
  const QSize target(std::clamp(kPanelWidth, width(), roomWidth),
                     std::clamp(kPanelHeight, height(), roomHeight));
  // Nothing is saved when the window is already that size, so a later close leaves it alone.
  if (target == size()) return;
  m_beforePanel = QRect(pos(), size());
  m_panelSize = target;
  // The grown frame is pushed back inside the area, right and bottom first, then left and top. A
  // frame larger than the area therefore ends up aligned with its top-left corner.
  QRect grown(frameGeometry().topLeft(), target + frame);
  if (grown.right() > area.right()) grown.moveRight(area.right());
  if (grown.bottom() > area.bottom()) grown.moveBottom(area.bottom());
  if (grown.left() < area.left()) grown.moveLeft(area.left());
  if (grown.top() < area.top()) grown.moveTop(area.top());
  // resize works on the client size, while move places the frame's top-left corner.
  resize(target);
  move(grown.topLeft());
}

}  // namespace orvane::shell
