// Scope guard: schedule a clean-up on the line right after the resource
// exists. Guards run when the scope ends, latest first; `disarm()` cancels
// one that is only needed on failure.
#pragma once

#include <utility>

namespace orvane {

template <typename F>
class [[nodiscard]] Defer {
 public:
  explicit Defer(F f) : f_(std::move(f)) {}
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;
  ~Defer() {
    if (armed_) f_();
  }
  void disarm() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

}  // namespace orvane
