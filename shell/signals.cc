/*
 * Turns SIGINT and SIGTERM, or on Windows console control events, into SignalWatcher::received on
 * the watcher's thread. On POSIX the handler writes the signal number as one byte into a
 * non-blocking self-pipe, and a QSocketNotifier on the read end wakes the event loop, which drains
 * the pipe and emits once per byte. On Windows the console handler finds the watcher through a
 * global atomic pointer and queues the emission to it. This global state allows one started
 * watcher at a time, and the destructor puts default handling back.
 */
#include "shell/signals.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orvane::shell {
namespace {

#ifdef _WIN32
std::atomic<SignalWatcher*> g_watcher{nullptr};

// Runs on a thread of its own; posting to the watcher's thread is safe there.
BOOL WINAPI onConsoleEvent(DWORD event) {
  SignalWatcher* watcher = g_watcher.load();
  if (watcher == nullptr) return FALSE;
  // Ctrl+C reports as SIGINT; every other console event, such as a close or logoff, reports as
  // SIGTERM.
  const int number = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
  QMetaObject::invokeMethod(
      watcher, [watcher, number] { emit watcher->received(number); }, Qt::QueuedConnection);
  return TRUE;
}
#else
constexpr int kSignals[] = {SIGINT, SIGTERM};

// The self-pipe: the handler writes the signal number, the GUI thread reads it.
int g_pipe[2] = {-1, -1};

void onSignal(int number) {
  // write may change errno, and the code the signal interrupted may be about to read it.
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  // With O_NONBLOCK a full pipe makes this write fail at once instead of blocking inside the
  // handler; that signal is then lost.
  [[maybe_unused]] auto written = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}
#endif

}  // namespace

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {}

#ifdef _WIN32

Error SignalWatcher::start() {
  SignalWatcher* expected = nullptr;
  // Only the first caller swaps in its pointer; a second start fails and leaves the global
  // unchanged.
  if (!g_watcher.compare_exchange_strong(expected, this)) {
    return Error::make("signals are watched already");
  }
  if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
    g_watcher = nullptr;
    return Error::make("SetConsoleCtrlHandler failed", static_cast<int>(GetLastError()));
  }
  m_started = true;
  return {};
}

SignalWatcher::~SignalWatcher() {
  if (!m_started) return;
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  g_watcher = nullptr;
}

#else

Error SignalWatcher::start() {
  if (g_pipe[0] != -1) return Error::make("signals are watched already");
  // O_NONBLOCK lets the drain loop stop when read finds the pipe empty; O_CLOEXEC keeps the pipe
  // out of child processes.
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    int code = errno;
    g_pipe[0] = g_pipe[1] = -1;
    return Error::make(std::strerror(code), code);
  }
  // This is set before the handlers go in, so the destructor still closes the pipe when sigaction
  // fails below.
  m_started = true;
  m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] {
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1) emit received(byte);
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // System calls that the signal interrupts resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (int number : kSignals) {
    if (::sigaction(number, &action, nullptr) != 0) {
      int code = errno;
      return Error::make(std::strerror(code), code);
    }
  }
  return {};
}

SignalWatcher::~SignalWatcher() {
  if (!m_started) return;
  // The handlers go first, so none writes to a pipe after it is closed.
  for (int number : kSignals) std::signal(number, SIG_DFL);
  delete m_notifier;
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

#endif

}  // namespace orvane::shell
