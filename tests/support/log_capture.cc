/*
 * Points spdlog's default logger at an in-memory sink while a LogCapture lives. The constructor
 * keeps the previous default and installs a debug-level logger over a shared Sink, and the
 * destructor restores the old one. lines, messages, joined and contains each work on a copy of the
 * entries collected so far.
 */
#include "tests/support/log_capture.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <utility>

namespace orvane::test {
namespace {

struct Entry {
  spdlog::level::level_enum level;
  std::string message;
};

}  // namespace

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Entry> entries() {
    // Returns a copy taken under the sink's mutex, so callers never touch entries_ while a log
    // call is adding to it.
    std::lock_guard lock(mutex_);
    return entries_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // base_sink calls this with its mutex held, so the push_back needs no lock of its own; the
    // payload is copied because it only lives for the call.
    entries_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<Entry> entries_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
  auto logger = std::make_shared<spdlog::logger>("capture", sink_);
  logger->set_level(spdlog::level::debug);
  spdlog::set_default_logger(std::move(logger));
}

LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  for (auto& e : sink_->entries()) {
    auto level = spdlog::level::to_string_view(e.level);
    out.push_back(std::string(level.data(), level.size()) + " " + e.message);
  }
  return out;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  // Moving from `e` only empties the copy that entries() returned.
  for (auto& e : sink_->entries()) out.push_back(std::move(e.message));
  return out;
}

std::string LogCapture::joined() const {
  std::string out;
  for (const auto& line : lines()) out += line + "\n";
  return out;
}

// Searches the joined lines, so the text may include the level prefix, as in "error Padding
// truncation ...".
bool LogCapture::contains(std::string_view text) const { return joined().find(text) != std::string::npos; }

}  // namespace orvane::test
