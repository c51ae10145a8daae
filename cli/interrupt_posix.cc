/*
 * Sets up POSIX signal watching once per process: start() opens a non-blocking wake pipe, blocks
 * SIGINT, SIGTERM and SIGHUP, then starts a detached thread running wait(). That thread takes each
 * signal with sigwait and passes it to take(); only the first one writes a byte to the pipe.
 */
#include "cli/interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace orvane::cli {
namespace {

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

Interrupts& Interrupts::start() {
  static Interrupts* self = [] {
    auto* it = new Interrupts;
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      it->failure_ = std::string("cannot open the pipe that interruptions wake: ") + std::strerror(errno);
      return it;
    }
    it->wakeRead_ = fds[0];
    it->wakeWrite_ = fds[1];
    sigset_t set = interruptSignals();
    // Blocked before the thread starts, so it inherits the mask; a thread without it could receive
    // the signal by its default action and end the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // std::thread reports a thread the system will not give (EAGAIN, as
    // under a tight limit on memory) by its one exception.
    try {
      std::thread([it] { it->wait(); }).detach();
    } catch (const std::system_error& e) {
      // Without a waiting thread, unblocking restores the default actions, so a signal still ends
      // the program.
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      ::close(fds[0]);
      ::close(fds[1]);
      it->wakeRead_ = it->wakeWrite_ = -1;
      it->failure_ = "cannot start the thread that watches for interruptions: " + e.code().message();
    }
    return it;
  }();
  return *self;
}

void Interrupts::wait() {
  sigset_t set = interruptSignals();
  for (;;) {
    int sig = 0;
    // Only the first signal gets past take(), so the pipe gets a single byte.
    if (sigwait(&set, &sig) != 0 || !take(sig)) continue;
    char byte = 1;
    (void)!::write(wakeWrite_, &byte, 1);
  }
}

}  // namespace orvane::cli
