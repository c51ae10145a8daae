// Interruptions of orvane-decrypt on Windows: the console's control events
// take the place of the signals. Ctrl+C and Ctrl+Break count as SIGINT
// (exit status 130), the console window closed as SIGHUP (129), logoff and
// shutdown as SIGTERM (143). The system runs the handler on a thread of its
// own, so it may lock and call into the request handler as the waiting
// thread does on POSIX systems. Windows has no descriptor to poll: a wait
// here is a blocking read or write of the main thread, which the handler
// ends with CancelSynchronousIo, and the streams then see signal() set.
#include <windows.h>

#include <string>

#include "cli/interrupt.h"

namespace orvane::cli {
namespace {

constexpr int kSigHup = 1;
constexpr int kSigInt = 2;
constexpr int kSigTerm = 15;

HANDLE gMainThread = nullptr;

int signalFor(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return kSigInt;
    case CTRL_CLOSE_EVENT:
      return kSigHup;
    default:
      return kSigTerm;
  }
}

BOOL WINAPI onControl(DWORD event) {
  if (Interrupts::take(signalFor(event)) && gMainThread != nullptr) CancelSynchronousIo(gMainThread);
  // For a closed console, a logoff or a shutdown the system ends the process
  // as soon as this returns: wait here until the main thread has cleaned up
  // and exits (the system allows a few seconds).
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

Interrupts& Interrupts::start() {
  static Interrupts* self = [] {
    auto* it = new Interrupts;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &gMainThread, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      gMainThread = nullptr;
    }
    if (!SetConsoleCtrlHandler(onControl, TRUE)) {
      it->failure_ = "cannot watch the console's control events: SetConsoleCtrlHandler failed (" +
                     std::to_string(GetLastError()) + ")";
    }
    return it;
  }();
  return *self;
}

}  // namespace orvane::cli
