/*
 * Terminal check and executable directory on POSIX; the directory comes from the /proc/self/exe
 * link and is empty when that link cannot be read.
 */
#include <unistd.h>

#include <filesystem>

#include "platform.h"

namespace orvane::platform {

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

std::string executableDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return exe.parent_path().string();
}

}  // namespace orvane::platform
