#include "cli/interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
    sigset_t set = interruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      std::perror("orvane-decrypt: pipe");
      std::exit(1);
    }
    it->wakeRead_ = fds[0];
    it->wakeWrite_ = fds[1];
    std::thread([it] { it->wait(); }).detach();
    return it;
  }();
  return *self;
}

void Interrupts::wait() {
  sigset_t set = interruptSignals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0 || !take(sig)) continue;
    char byte = 1;
    (void)!::write(wakeWrite_, &byte, 1);
  }
}

}  // namespace orvane::cli
