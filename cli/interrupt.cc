#include "cli/interrupt.h"

#include <atomic>
#include <mutex>

namespace orvane::cli {
namespace {

std::atomic<int> gSignal{0};
std::mutex gMu;
std::function<void()> gCallback;  // guarded by gMu

}  // namespace

int Interrupts::signal() const { return gSignal.load(); }

void Interrupts::onInterrupt(std::function<void()> fn) {
  std::lock_guard lock(gMu);
  gCallback = std::move(fn);
  if (gSignal.load() != 0 && gCallback) gCallback();
}

bool Interrupts::take(int sig) {
  // A second signal while the first one's clean-up runs changes nothing.
  int none = 0;
  if (!gSignal.compare_exchange_strong(none, sig)) return false;
  std::lock_guard lock(gMu);
  if (gCallback) gCallback();
  return true;
}

}  // namespace orvane::cli
