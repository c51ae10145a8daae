/*
 * Failure reporting, the process's scratch directory and small directory and text helpers shared
 * by the fuzz targets; every helper that cannot do its job ends the run through fail rather than
 * returning an error.
 */
#include "fuzz/support.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace orvane::fuzz {

void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "\n==== fuzz invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  // abort() does not flush stdio buffers, so the report is flushed first to make sure it reaches
  // the crash log.
  std::fflush(stderr);
  std::abort();
}

const std::string& scratchDir() {
  // A function-local static: its destructor removes the directory at exit.
  static const test::ScratchDir dir("orvane-fuzz-", std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "");
  return dir.path();
}

std::string makeDir(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directory(path, ec);
  // create_directory reports no error when the directory already exists, so a call repeated for
  // each input, as the uploader target makes, succeeds.
  if (ec) fail("cannot create a directory", path + ": " + ec.message());
  return path;
}

void clearDir(const std::string& path) {
  for (const auto& name : test::listDir(path)) {
    std::error_code ec;
    // Errors are ignored here: an entry that cannot be removed simply stays.
    std::filesystem::remove_all(path + "/" + name, ec);
  }
}

std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // The backslash is escaped as well, so a literal "\x41" in the text stays distinct from an
    // escaped byte: a backslash itself prints as \x5c.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      // Eight bytes hold the four characters of "\xNN" and the terminator.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

void quietLogs() { spdlog::set_level(spdlog::level::off); }

}  // namespace orvane::fuzz
