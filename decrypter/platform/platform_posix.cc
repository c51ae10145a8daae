#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "decrypter/platform/paths.h"
#include "decrypter/platform/platform.h"

namespace orvane::platform {

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

std::optional<size_t> terminalWidth() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  return ws.ws_col;
}

std::string executableDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return exe.parent_path().string();
}

std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::optional<std::string> environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> configDirs() {
  const auto absolute = [](const std::string& dir) { return !dir.empty() && dir.front() == '/'; };
  std::vector<std::string> dirs;
  if (std::string home = environment("XDG_CONFIG_HOME").value_or(""); absolute(home)) {
    dirs.push_back(home);
  } else if (std::string userHome = environment("HOME").value_or(""); !userHome.empty()) {
    dirs.push_back(joinPath(userHome, ".config"));
  }
  std::string shared = environment("XDG_CONFIG_DIRS").value_or("");
  if (shared.empty()) shared = "/etc/xdg";
  for (size_t start = 0; start <= shared.size();) {
    size_t end = shared.find(':', start);
    if (end == std::string::npos) end = shared.size();
    if (std::string dir = shared.substr(start, end - start); absolute(dir)) dirs.push_back(dir);
    start = end + 1;
  }
  return dirs;
}

void openStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself, since those below it are open.
    int opened = ::open("/dev/null", O_RDONLY);
    if (opened != fd && opened >= 0) ::close(opened);
  }
}

void setUpStandardStreams() {}

void setUpAllocator() {
#ifdef __GLIBC__
  // glibc maps blocks from 128 KiB up on their own (raising the limit only
  // to the largest block freed so far) and gives freed heap back above a
  // threshold tied to that limit.
  constexpr int kMapFrom = 32 << 20;
  ::mallopt(M_MMAP_THRESHOLD, kMapFrom);
  ::mallopt(M_TRIM_THRESHOLD, 2 * kMapFrom);
  // Each thread that allocates would otherwise get a heap of its own (up
  // to eight per core), each keeping the peak of its buffers: 500 requests
  // of 4 MB on --messages peaked at 165 MiB, 105 MiB with two heaps. Two
  // serve as fast (the blocks are large and few), and what one request
  // freed serves the next.
  ::mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace orvane::platform

#include <poll.h>
#include <termios.h>

#include <cerrno>

namespace orvane::platform {

std::optional<std::string> readPasswordNoEcho(const std::string& prompt, int wakeFd) {
  if (!::isatty(STDIN_FILENO)) return std::nullopt;
  // Echo goes off before the prompt shows: what is typed after it is kept
  // and never shown.
  termios old {};
  bool restore = ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::fprintf(stderr, "%s", prompt.c_str());
  std::fflush(stderr);
  // A byte at a time, so that nothing after the line is taken from the
  // terminal, and with the wake descriptor watched between reads.
  std::string line;
  bool ok = false;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, wakeFd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (wakeFd >= 0 && fds[1].revents != 0) break;
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      ok = !line.empty();
      break;
    }
    if (c == '\n') {
      ok = true;
      break;
    }
    line += c;
  }
  if (restore) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  std::fprintf(stderr, "\n");
  if (!ok) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace orvane::platform
