#include "shell/shell.h"

#include <spdlog/spdlog.h>

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <QThreadPool>
#include <QWebEngineProfile>
#include <cstdlib>
#include <memory>

#if defined(__linux__)
#include <unistd.h>
#endif

#include "decrypter/defer.h"
#include "decrypter/request_pool.h"
#include "shell/bridge.h"
#include "shell/mainwindow.h"
#include "shell/resources.h"
#include "shell/scheme.h"
#include "shell/signals.h"

namespace orvane::shell {
namespace {

// While the shell stops, how often it cancels again what is still running.
constexpr int kStopPollMs = 100;

using Windows = std::vector<QPointer<MainWindow>>;

Error stepFailed(const char* step, const Error& cause) {
  return Error::make(std::string(step) + " failed: " + cause.text(), cause.sysCode());
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// What would otherwise end the process inside Qt or Chromium with a message
// of theirs: no display, or root without the renderer's sandbox turned off
// (Chromium refuses to run its sandbox as root).
Error checkEnvironment() {
#if defined(__linux__)
  if (env("QT_QPA_PLATFORM").empty() && env("DISPLAY").empty() && env("WAYLAND_DISPLAY").empty()) {
    return Error::make("no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
  }
  const bool sandboxOff =
      !env("QTWEBENGINE_DISABLE_SANDBOX").empty() ||
      env("QTWEBENGINE_CHROMIUM_FLAGS").find("--no-sandbox") != std::string::npos;
  if (::geteuid() == 0 && !sandboxOff) {
    return Error::make(
        "running as root needs the page's sandbox turned off: set "
        "QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox, or run as an ordinary user");
  }
#endif
  return {};
}

// Qt's own messages go to our log. A fatal one ends the process as a failed
// run would, since Qt aborts right after it.
void logQtMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
  // One entry, one line.
  const std::string message = text.simplified().toStdString();
  switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:  // start-up chatter of WebEngine, among others
      spdlog::debug("Qt: {}", message);
      break;
    case QtWarningMsg:
      spdlog::info("Qt: {}", message);
      break;
    case QtCriticalMsg:
      spdlog::error("Qt: {}", message);
      break;
    case QtFatalMsg:
      spdlog::critical("{}: Qt: {}", kRunFailed, message);
      spdlog::shutdown();
      std::_Exit(1);
  }
}

// A home page without "://" that does not begin with '\' lies below the
// resources folder's "app" folder; only pages of our own scheme are shown.
Result<QUrl> resolveHome(const std::string& home) {
  if (home.find("://") == std::string::npos && (home.empty() || home[0] != '\\')) {
    return appUrl(QString::fromStdString(home));
  }
  QUrl url(QString::fromStdString(home));
  if (url.scheme() == QLatin1String(kScheme) && url.host() == QLatin1String(kAppHost)) return url;
  return Error::make("only pages of the resources folder can be shown, not " + home);
}

void toggleDevTools(const Windows& windows, bool open) {
  for (const auto& window : windows) {
    if (!window) {
      spdlog::error("toggling the developer tools failed: the window is gone");
      continue;
    }
    if (auto err = open ? window->openDevTools() : window->closeDevTools()) {
      spdlog::error("{} the developer tools failed: {}", open ? "opening" : "closing", err.text());
    }
    if (auto err = window->resizeToConfigured(open ? kDevToolsWidth : 0)) {
      spdlog::error("resizing the window failed: {}", err.text());
    }
  }
}

// The "Debug" entry: closed at first; each activation opens or closes the
// developer tools of every window and sizes the windows to match.
MenuItem debugEntry(std::shared_ptr<Windows> windows) {
  MenuItem item;
  item.label = "Debug";
  item.type = MenuItem::Type::kCheckbox;
  item.accelerator = "Ctrl+D";
  item.action = [windows](bool checked) { toggleDevTools(*windows, checked); };
  return item;
}

QAction* makeAction(const MenuItem& item, QObject* parent) {
  auto* action = new QAction(QString::fromStdString(item.label), parent);
  action->setCheckable(item.type == MenuItem::Type::kCheckbox);
  if (!item.accelerator.empty()) {
    action->setShortcut(QKeySequence(QString::fromStdString(item.accelerator)));
  }
  if (item.action) {
    QObject::connect(action, &QAction::triggered, action,
                     [run = item.action](bool checked) { run(checked); });
  }
  return action;
}

void addItems(QMenu* menu, const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    if (item.type == MenuItem::Type::kSeparator) {
      menu->addSeparator();
    } else if (!item.subMenu.empty()) {
      addItems(menu->addMenu(QString::fromStdString(item.label)), item.subMenu);
    } else {
      menu->addAction(makeAction(item, menu));
    }
  }
}

// Qt sizes a menu bar entry by its label, so an entry without one would be
// out of reach; this one gets the size of a short label instead.
class UnlabelledEntryStyle : public QProxyStyle {
 public:
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    QSize contents = size;
    if (type == CT_MenuBarItem && contents.width() <= 0 && option != nullptr) {
      contents = option->fontMetrics.size(Qt::TextSingleLine, QStringLiteral("MM"));
    }
    return QProxyStyle::sizeFromContents(type, option, contents, widget);
  }
};

void buildMenuBar(QMenuBar* bar, const std::vector<MenuItem>& menu) {
  // An entry without a label keeps a size that can be clicked.
  auto* style = new UnlabelledEntryStyle;
  style->setParent(bar);
  bar->setStyle(style);
  for (const MenuItem& item : menu) {
    if (item.subMenu.empty()) {
      bar->addAction(makeAction(item, bar));
    } else {
      addItems(bar->addMenu(QString::fromStdString(item.label)), item.subMenu);
    }
  }
}

// The start-up's menu; in debug mode the "Debug" entry goes to the end of the
// first entry's submenu, after a separator when that holds entries already.
std::vector<MenuItem> applicationMenu(const Options& options, std::shared_ptr<Windows> windows) {
  std::vector<MenuItem> menu = options.menu;
  if (!options.debug) return menu;
  if (menu.empty()) menu.emplace_back();
  auto& entries = menu.front().subMenu;
  if (!entries.empty()) {
    MenuItem separator;
    separator.type = MenuItem::Type::kSeparator;
    entries.push_back(std::move(separator));
  }
  entries.push_back(debugEntry(std::move(windows)));
  return menu;
}

// Cancels the requests still running and waits until every task has ended,
// so that each decrypter has removed its temporary files. A request that was
// sent but had not begun when the first cancel went out is cancelled by a
// later one, or is refused by its bridge before it begins.
void stopRequests(const std::vector<WindowOptions>& specs,
                  const std::vector<std::unique_ptr<Bridge>>& bridges, QThreadPool& pool) {
  for (const auto& bridge : bridges) bridge->stop();
  const auto cancelAll = [&specs] {
    for (const WindowOptions& spec : specs) {
      if (spec.onCancelAll) spec.onCancelAll();
    }
  };
  if (pool.activeThreadCount() > 0) spdlog::info("Cancelling the running requests");
  cancelAll();
  while (!pool.waitForDone(kStopPollMs)) cancelAll();
  for (const WindowOptions& spec : specs) {
    if (spec.onWaitIdle) spec.onWaitIdle();
    // No request runs any more: nothing calls the listener from here on.
    if (spec.setProgressListener) spec.setProgressListener(nullptr);
  }
}

}  // namespace

Error run(const char* program, Options options) {
  // 1. Create the shell.
  qInstallMessageHandler(logQtMessage);
  if (auto err = checkEnvironment()) return stepFailed("creating the window shell", err);
  registerScheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // Qt sees only the program name: the command line is ours.
  int argc = 1;
  char* argv[] = {const_cast<char*>(program), nullptr};
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QString::fromStdString(options.appName));
  QCoreApplication::setApplicationVersion(QString::fromStdString(options.appVersion));

  // 2. Stop in order on SIGINT and SIGTERM.
  SignalWatcher signalWatcher;
  if (auto err = signalWatcher.start()) return stepFailed("watching signals", err);
  QObject::connect(&signalWatcher, &SignalWatcher::received, &app, [](int number) {
    spdlog::info("Stopping on signal {}", number);
    QCoreApplication::quit();
  });

  // 3. The runtime is Qt WebEngine itself; nothing to unpack.
  // 4. Bring the resources up to date.
  auto dataDir = dataDirectory(options.appName);
  if (!dataDir) return stepFailed("finding the data directory", dataDir.error());
  if (auto err = updateResources(*dataDir, options.assets)) {
    return stepFailed("restoring resources", err);
  }

  // 5. Start: the page's scheme over the restored app folder, nothing remote.
#ifdef Q_OS_MACOS
  const std::string& icon = options.iconApple;
#else
  const std::string& icon = options.icon;
#endif
  QApplication::setWindowIcon(QIcon(QString::fromStdString(*dataDir + "/" + icon)));
  AppSchemeHandler schemeHandler(QString::fromStdString(*dataDir + "/resources/app"), nullptr);
  LocalOnlyInterceptor interceptor;
  auto profile = std::make_unique<QWebEngineProfile>();  // off the record: nothing stored
  profile->installUrlSchemeHandler(kScheme, &schemeHandler);
  profile->setUrlRequestInterceptor(&interceptor);
  QThreadPool pool;  // declared before the bridges: waits for their tasks last
  pool.setMaxThreadCount(static_cast<int>(kMaxRunningRequests));  // the rest wait in turn

  // 6. The windows, each with its handler attached before it shows.
  std::vector<std::unique_ptr<Bridge>> bridges;
  std::vector<std::unique_ptr<MainWindow>> windows;
  // On every way out: no request outlives its bridge, and the windows go first.
  Defer stopAll([&] {
    for (auto& window : windows) window->hide();
    stopRequests(options.windows, bridges, pool);
    windows.clear();
  });
  auto windowList = std::make_shared<Windows>();
  for (const WindowOptions& spec : options.windows) {
    auto home = resolveHome(spec.homePage);
    if (!home) return stepFailed("creating the main window", home.error());
    bridges.push_back(std::make_unique<Bridge>(spec, &pool, nullptr));
    if (spec.setProgressListener) {
      Bridge* bridge = bridges.back().get();
      spec.setProgressListener([bridge](const std::string& inFile, int64_t done, int64_t total) {
        bridge->reportProgress(inFile, done, total);
      });
    }
    windows.push_back(
        std::make_unique<MainWindow>(spec, *home, profile.get(), bridges.back().get()));
    QObject::connect(bridges.back().get(), &Bridge::panelShown, windows.back().get(), &MainWindow::fitPanel);
    windowList->push_back(windows.back().get());
  }

  // 7. The application menu, with the "Debug" entry in debug mode.
  const std::vector<MenuItem> menu = applicationMenu(options, windowList);
  for (auto& window : windows) {
    buildMenuBar(window->menuBar(), menu);
    window->showConfigured();
  }

  // 8. The on-wait hook.
  if (options.onWait) {
    if (auto err = options.onWait()) return stepFailed("running the on-wait hook", err);
  }

  // 9. Wait until the last window closes or a signal arrives, then close.
  QApplication::exec();
  return {};
}

}  // namespace orvane::shell
