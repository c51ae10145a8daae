#include "fuzz/support.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace orvane::fuzz {

void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "\n==== fuzz invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  std::abort();
}

namespace {

std::string makeScratch() {
  std::string base = std::filesystem::is_directory("/dev/shm")
                         ? "/dev/shm"
                         : std::filesystem::temp_directory_path().string();
  std::string tmpl = base + "/orvane-fuzz-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) fail("cannot create a scratch directory", tmpl);
  std::string dir = std::filesystem::canonical(tmpl).string();
  static std::string atExitDir;
  atExitDir = dir;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(atExitDir, ec);
  });
  return dir;
}

}  // namespace

const std::string& scratchDir() {
  static const std::string dir = makeScratch();
  return dir;
}

std::string makeDir(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directory(path, ec);
  if (ec) fail("cannot create a directory", path + ": " + ec.message());
  return path;
}

void writeFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) fail("cannot write a scratch file", path);
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void clearDir(const std::string& path) {
  for (const auto& name : listDir(path)) {
    std::error_code ec;
    std::filesystem::remove_all(path + "/" + name, ec);
  }
}

std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

void quietLogs() { spdlog::set_level(spdlog::level::off); }

namespace {

class MemorySink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}
};

std::shared_ptr<MemorySink> captureSink;
std::shared_ptr<spdlog::logger> previousLogger;

}  // namespace

LogCapture::LogCapture() {
  captureSink = std::make_shared<MemorySink>();
  previousLogger = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>("fuzz-capture", captureSink);
  logger->set_level(spdlog::level::debug);
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::debug);
}

LogCapture::~LogCapture() {
  spdlog::set_default_logger(previousLogger);
  captureSink.reset();
}

const std::vector<std::string>& LogCapture::lines() const { return captureSink->lines; }

}  // namespace orvane::fuzz
