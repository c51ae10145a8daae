#include "cli/interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace orvane::cli {
namespace {

std::atomic<int> gSignal{0};
std::mutex gMu;
std::function<void()> gCallback;  // guarded by gMu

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

int Interrupts::signal() const { return gSignal.load(); }

void Interrupts::onInterrupt(std::function<void()> fn) {
  std::lock_guard lock(gMu);
  gCallback = std::move(fn);
  if (gSignal.load() != 0 && gCallback) gCallback();
}

void Interrupts::wait() {
  sigset_t set = interruptSignals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    // A second signal while the first one's clean-up runs changes nothing.
    int none = 0;
    if (!gSignal.compare_exchange_strong(none, sig)) continue;
    {
      std::lock_guard lock(gMu);
      if (gCallback) gCallback();
    }
    char byte = 1;
    (void)!::write(wakeWrite_, &byte, 1);
  }
}

}  // namespace orvane::cli
