/*
 * Builds spdlog's default logger from Options: a file sink when the file opens, otherwise a stdout
 * or stderr sink writing JSON objects or coloured text lines, chosen by the format and whether the
 * stream is a terminal. Three custom pattern flags give the level name ('*'), the JSON-escaped
 * message ('&') and the message on one line ('~'); makeFormatter registers them before the pattern
 * is set, since the pattern is compiled when set. User text placed into a pattern passes through
 * patternLiteral first, so a '%' in it is printed rather than read as a flag.
 */
#include "decrypter/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "decrypter/platform/platform.h"

namespace orvane::logging {
namespace {

// Critical is named "fatal" and warn "warning"; any other level, such as off, is named "off".
std::string_view levelName(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "trace";
    case spdlog::level::debug: return "debug";
    case spdlog::level::info: return "info";
    case spdlog::level::warn: return "warning";
    case spdlog::level::err: return "error";
    case spdlog::level::critical: return "fatal";
    default: return "off";
  }
}

// %* : the level with "fatal" for spdlog's critical.
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    auto name = levelName(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// %& : the message, escaped for a JSON string.
class JsonMessageFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    // The payload is copied into a std::string because jsonEscape takes one.
    std::string escaped = jsonEscape(std::string(msg.payload.data(), msg.payload.size()));
    dest.append(escaped.data(), escaped.data() + escaped.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<JsonMessageFlag>();
  }
};

// %~ : the message on one line: line breaks written as \n and \r.
class OneLineMessageFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    // Only \n and \r are rewritten; a tab or other control character passes through as it is.
    for (char c : std::string_view(msg.payload.data(), msg.payload.size())) {
      if (c == '\n') {
        dest.append(std::string_view("\\n"));
      } else if (c == '\r') {
        dest.append(std::string_view("\\r"));
      } else {
        dest.push_back(c);
      }
    }
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<OneLineMessageFlag>();
  }
};

std::unique_ptr<spdlog::pattern_formatter> makeFormatter(const std::string& pattern) {
  // "\n" on every platform: spdlog would end lines in "\r\n" on Windows.
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
  formatter->add_flag<LevelFlag>('*').add_flag<JsonMessageFlag>('&').add_flag<OneLineMessageFlag>('~').set_pattern(
      pattern);
  return formatter;
}

// spdlog patterns treat '%' specially.
std::string patternLiteral(const std::string& text) {
  // Doubling each '%' turns "50%" into "50%%", which the pattern prints as "50%".
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

std::string jsonEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  // As unsigned char, bytes of 0x80 and above fail the c < 0x20 test and are copied unchanged, so
  // UTF-8 text stays intact.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

void configure(const Options& options) {
  std::FILE* stream = options.stream == Stream::kStdout ? stdout : stderr;
  std::string app = patternLiteral(options.appName);
  spdlog::sink_ptr sink;
  std::string pattern;

  if (!options.file.empty()) {
    try {
      sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(options.file, false);
      // The file form is plain text without colour markers, whatever the format option says.
      pattern = "%Y-%m-%dT%H:%M:%S.%e%z %* %~ app_name=\"" + app + "\"";
    } catch (const spdlog::spdlog_ex& ex) {
      std::fprintf(stderr, "cannot open log file %s: %s\n", options.file.c_str(), ex.what());
      sink.reset();
    }
  }
  if (!sink) {
    bool terminal = platform::isTerminal(stream);
    // kAuto picks JSON when the stream is not a terminal, such as when it is piped.
    bool json = options.format == Format::kJson || (options.format == Format::kAuto && !terminal);
    if (json) {
      if (stream == stdout) {
        sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
      } else {
        sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
      }
      // The app name is JSON-escaped and then made literal for the pattern, so a quote or '%' in
      // it neither breaks the object nor turns into a flag.
      pattern = "{\"time\":\"%Y-%m-%dT%H:%M:%S.%e%z\",\"level\":\"%*\",\"msg\":\"%&\",\"app_name\":\"" +
                patternLiteral(jsonEscape(options.appName)) + "\"}";
    } else {
      // Colours only for a terminal, and not for those who ask for none.
      const char* noColor = std::getenv("NO_COLOR");
      // A NO_COLOR that is set but empty counts as unset.
      auto mode = terminal && (noColor == nullptr || *noColor == '\0') ? spdlog::color_mode::automatic
                                                                       : spdlog::color_mode::never;
      if (stream == stdout) {
        sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(mode);
      } else {
        sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
      }
      // %^ and %$ bound the coloured part, here only the level name.
      pattern = "%Y-%m-%d %H:%M:%S.%e %^%*%$ %~ app_name=\"" + app + "\"";
    }
  }
  sink->set_formatter(makeFormatter(pattern));
  auto logger = std::make_shared<spdlog::logger>("orvane", sink);
  logger->set_level(options.debug ? spdlog::level::debug : spdlog::level::info);
  // Flushing from trace up flushes after every entry, so output is not held back in a buffer.
  logger->flush_on(spdlog::level::trace);
  // Replaces any earlier default logger, which is what lets configure run again.
  spdlog::set_default_logger(logger);
}

}  // namespace orvane::logging

namespace orvane {

Error logFailure(std::string_view step, Error cause) {
  // The step and the cause are joined with no separator, so any separator has to end `step`.
  spdlog::error("{}{}", step, cause.text());
  return cause;
}

Error failWith(std::string_view text) {
  spdlog::error("{}", text);
  return Error::make(std::string(text));
}

}  // namespace orvane
