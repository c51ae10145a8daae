// The process-wide logger. Every part logs through spdlog's default logger
// (spdlog::debug, info, error, critical for fatal); this sets it up once.
#pragma once

#include <string>
#include <string_view>

#include "decrypter/error.h"

namespace orvane::logging {

enum class Stream { kStdout, kStderr };

// How entries on the default output look: kAuto is lines for people on a
// terminal and JSON objects elsewhere; kText and kJson choose one always.
enum class Format { kAuto, kText, kJson };

struct Options {
  bool debug = false;       // debug level instead of info
  std::string file;         // when set, entries are appended to this file
  std::string appName;      // the "app_name" field of every entry
  Stream stream = Stream::kStdout;  // the default output
  Format format = Format::kAuto;
};

// Configures the default logger: on the default output, lines for people
// (coloured on a terminal unless NO_COLOR is set) or one JSON object per
// line, as `format` says; or plain lines appended to `file`. A file that
// cannot be opened is reported in one line on standard error and the default
// output is kept. Safe to call again (tests reconfigure).
void configure(const Options& options);

// JSON string escaping, shared by the JSON log form.
std::string jsonEscape(const std::string& text);

}  // namespace orvane::logging

namespace orvane {

// Logs `step` followed by the cause at error level and returns the cause:
// how a failing step reports.
Error logFailure(std::string_view step, Error cause);
// Logs `text` at error level and returns it as an error.
Error failWith(std::string_view text);

}  // namespace orvane
