// Interruptions of orvane-decrypt: SIGINT, SIGTERM and SIGHUP are taken by
// one waiting thread (sigwait) rather than by a handler, so that what they
// set off may lock, log and call into the request handler. The first one
// runs the interruption callback (cancelling the running requests) and
// wakes every wait of the program; later ones are ignored while the
// clean-up runs. SIGPIPE is ignored: a closed output is a write error.
// On Windows the console's control events play the signals' part
// (interrupt_win.cc).
#pragma once

#include <functional>
#include <string>

namespace orvane::cli {

class Interrupts {
 public:
  // Blocks the three signals in the calling thread, and so in every thread
  // it starts later, and starts the waiting thread. Call it first in main,
  // before any other thread exists. When the system gives no thread (or no
  // pipe) the signals keep their default actions, which end the program at
  // once, and failure() says why; the program may then still answer what
  // needs no clean-up (--version, --help).
  static Interrupts& start();

  // Why interruptions are not watched ("cannot start ...: cause"); empty
  // while they are.
  const std::string& failure() const { return failure_; }

  // The signal taken, 0 while none came.
  int signal() const;
  // The exit status for it: 128 + the signal (130, 143, 129).
  int exitStatus() const { return 128 + signal(); }
  // Readable from the first signal on: every wait polls it too (-1 on
  // Windows, where the interruption cancels the main thread's blocking
  // reads and writes instead).
  int wakeFd() const { return wakeRead_; }

  // Runs `fn` on the waiting thread at the first signal, or at once when
  // it came already. Set an empty function before what `fn` uses goes away.
  void onInterrupt(std::function<void()> fn);

  // What the waiting thread (or the console's handler) does with a signal:
  // the first one is recorded and runs the callback, and true is returned;
  // later ones change nothing.
  static bool take(int sig);

 private:
  Interrupts() = default;
  void wait();

  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::string failure_;
};

}  // namespace orvane::cli
