/*
 * Draws a one-line progress report on standard error for the file being worked on, and keeps log
 * lines from being written over it. begin names the file and restarts the clock, update records
 * bytes done and draws once half a second has passed and then at most every tenth of a second, and
 * end erases the line. clear erases the line but leaves it counted as shown, so later updates
 * redraw it without the half-second wait. These methods share the name, timing and last drawn line
 * under one mutex, and interleaveLogLines wraps the default logger's sinks so every log entry
 * clears the line first.
 */
#include "cli/progress.h"

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <optional>

#include "decrypter/platform/paths.h"
#include "decrypter/platform/platform.h"
#include "decrypter/size_text.h"

namespace orvane::cli {
namespace {

// A phase done in under half a second shows no line; after that, redraws come at most every tenth
// of a second.
constexpr auto kShowAfter = std::chrono::milliseconds(500);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

// Narrower terminals, and those that cannot tell, are taken as 80 wide.
size_t terminalWidth() {
  std::optional<size_t> columns = platform::terminalWidth();
  return columns && *columns >= 20 ? *columns : 80;
}

std::string clockTime(double seconds) {
  // Rounds to the nearest second and adds an hours field from one hour on: 3725.4 gives 1:02:05,
  // 125 gives 2:05.
  auto s = static_cast<long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  }
  return buf;
}

// Sends each entry to the sink it wraps, after erasing the progress line.
class ClearingSink : public spdlog::sinks::sink {
 public:
  // The progress line is held by reference, so it must outlive every log call made through this
  // sink.
  ClearingSink(std::shared_ptr<spdlog::sinks::sink> inner, ProgressLine& progress)
      : inner_(std::move(inner)), progress_(progress) {}
  void log(const spdlog::details::log_msg& msg) override {
    progress_.clear();
    inner_->log(msg);
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    inner_->set_formatter(std::move(formatter));
  }

 private:
  std::shared_ptr<spdlog::sinks::sink> inner_;
  ProgressLine& progress_;
};

}  // namespace

// Fractions are cut off before formatting, so a rate of 10.9 bytes per second counts as 10 bytes.
std::string humanBytes(double bytes) { return sizeText(static_cast<int64_t>(bytes)); }

void ProgressLine::begin(const std::string& name) {
  std::lock_guard lock(mu_);
  // Only the last path component is shown; if the path yields no base, the whole name is kept.
  name_ = splitPath(name).base;
  if (name_.empty()) name_ = name;
  started_ = Clock::now();
  last_ = 0;
  shown_ = false;
}

void ProgressLine::update(int64_t done, int64_t total) {
  if (!enabled_) return;
  std::lock_guard lock(mu_);
  auto now = Clock::now();
  // A done count that goes back, as when a second pass starts at zero, restarts the clock so the
  // rate and time left cover the new pass only.
  if (done < last_) started_ = now;  // a new phase: its own rate
  last_ = done;
  if (now - started_ < kShowAfter && !shown_) return;
  // Redraws are throttled, except when done reaches total, so the last line drawn shows 100%.
  if (shown_ && now - lastDraw_ < kRedrawEvery && !(total > 0 && done == total)) return;
  draw(done, total, now);
}

void ProgressLine::draw(int64_t done, int64_t total, Clock::time_point now) {
  double seconds = std::chrono::duration<double>(now - started_).count();
  double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string figures;
  if (total > 0) {
    // The percentage is whole: 250 done of 1000 gives 25%.
    figures = std::to_string(done * 100 / total) + "%  " + humanBytes(static_cast<double>(done)) + " / " +
              humanBytes(static_cast<double>(total));
  } else {
    figures = humanBytes(static_cast<double>(done));
  }
  figures += "  " + humanBytes(rate) + "/s";
  if (total > 0 && rate > 0 && done < total) {
    figures += "  " + clockTime(static_cast<double>(total - done) / rate) + " left";
  }
  // The name gives way first: keep its end, where the file name is.
  size_t width = terminal_ ? terminalWidth() - 1 : 79;
  std::string name = name_;
  if (name.size() + 2 + figures.size() > width) {
    // Five columns go to the "..." and the two blanks: width 79 and figures 40 wide leave room 34,
    // so a 50-character name becomes ... and its last 34 characters, 79 in all; figures too wide
    // leave only "...".
    size_t room = width > figures.size() + 5 ? width - figures.size() - 5 : 0;
    name = "..." + name.substr(name.size() - std::min(room, name.size()));
  }
  std::string line = name + "  " + figures;
  std::string out = "\r" + line;
  // A terminal clears the rest of the row with ESC[K; elsewhere blanks cover what a longer earlier
  // line left behind.
  if (terminal_) {
    out += "\x1b[K";
  } else if (line.size() < line_.size()) {
    out.append(line_.size() - line.size(), ' ');
  }
  line_ = std::move(line);
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
  shown_ = true;
  lastDraw_ = now;
}

void ProgressLine::eraseLocked() {
  // With nothing drawn there is nothing to erase, so clear costs nothing before each log entry.
  if (line_.empty()) return;
  // Elsewhere than on a terminal the line stays, completed.
  std::fputs(terminal_ ? "\r\x1b[K" : "\n", stderr);
  std::fflush(stderr);
  line_.clear();
}

void ProgressLine::end() {
  if (!enabled_) return;
  std::lock_guard lock(mu_);
  eraseLocked();
  // Nothing counts as shown until the next draw, so a following phase again waits half a second.
  shown_ = false;
}

void ProgressLine::clear() {
  if (!enabled_) return;
  std::lock_guard lock(mu_);
  eraseLocked();
}

void ProgressLine::interleaveLogLines() {
  if (!enabled_) return;
  auto& sinks = spdlog::default_logger()->sinks();
  // Each sink is replaced by a ClearingSink around it, so every log line first erases the progress
  // line; nothing is wrapped when progress is disabled.
  for (auto& sink : sinks) sink = std::make_shared<ClearingSink>(sink, *this);
}

}  // namespace orvane::cli
