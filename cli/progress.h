// The progress line of orvane-decrypt on standard error: one line per
// input, redrawn in place (name, percent, bytes done of total, rate, time
// left), shown only once an input has taken half a second, and erased when
// the input ends (or, when standard error is no terminal and the line was
// asked for, completed with a line end).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace orvane::cli {

class ProgressLine {
 public:
  // `enabled`: draw at all. `terminal`: standard error is a terminal.
  ProgressLine(bool enabled, bool terminal) : enabled_(enabled), terminal_(terminal) {}

  // A new input starts; `name` is what the line shows for it.
  void begin(const std::string& name);
  // Bytes done of `total` (0 when unknown). A count below the last one
  // starts a new phase of the same input. Any thread.
  void update(int64_t done, int64_t total);
  // The input ended: erase the line, or complete it.
  void end();
  // Erases the line before other text goes to standard error; the next
  // update draws it again.
  void clear();
  // Sends the default logger's lines through clear() first.
  void interleaveLogLines();

 private:
  using Clock = std::chrono::steady_clock;
  void draw(int64_t done, int64_t total, Clock::time_point now);
  void eraseLocked();

  const bool enabled_;
  const bool terminal_;
  std::mutex mu_;
  std::string name_;
  Clock::time_point started_;
  Clock::time_point lastDraw_;
  int64_t last_ = 0;
  bool shown_ = false;
  std::string line_;  // what is on screen now
};

// "1.5 MiB", "820 bytes": bytes as people read them (sizeText()).
std::string humanBytes(double bytes);

}  // namespace orvane::cli
