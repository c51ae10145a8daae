#include "shell/mainwindow.h"

#include <QColor>
#include <QGuiApplication>
#include <QScreen>
#include <QSplitter>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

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
  const QColor background(QString::fromStdString(options.backgroundColour));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, background);
  setPalette(palette);
  m_page->setBackgroundColor(background);

  m_channel->registerObject(kBridgeObjectName, bridge);
  m_page->setWebChannel(m_channel, QWebEngineScript::MainWorld);
  m_page->scripts().insert(Bridge::pageScript());
  m_view->setPage(m_page);
  m_splitter->setChildrenCollapsible(false);
  setCentralWidget(m_splitter);
  // The size below which the form and a few status rows no longer fit.
  if (options.minimumWidth > 0 || options.minimumHeight > 0) {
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
  resize(m_options.width, m_options.height);
  if (m_options.centre) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame(QPoint(), size());
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  show();
}

Error MainWindow::openDevTools() {
  if (m_devTools) return {};
  m_devTools = new QWebEngineView(m_splitter);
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
  if (isFullScreen() || isMaximized()) {
    return Error::make("the window is maximised or in full screen");
  }
  resize(m_options.width + extraWidth, m_options.height);
  // The page keeps its configured width; the tools take the rest.
  if (m_devTools) m_splitter->setSizes({m_options.width, extraWidth});
  return {};
}

}  // namespace orvane::shell
