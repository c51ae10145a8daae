// Captures the default logger's entries for the tests and the fuzz targets.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
}

namespace orvane::test {

// Sends every entry, debug level and up, into memory while alive, instead of
// the default logger in place before, which comes back when it goes.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // One per entry, its level and its message: "debug Decoding file".
  std::vector<std::string> lines() const;
  // One per entry, its message alone.
  std::vector<std::string> messages() const;
  // The lines, each followed by a newline.
  std::string joined() const;
  bool contains(std::string_view text) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace orvane::test
