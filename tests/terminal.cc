/*
 * Starts test programs in two ways: on a fresh pseudo-terminal, driven by scripted keystrokes with
 * all terminal output collected, or in the background with chosen standard descriptors. Both ways
 * build NUL-terminated argv and envp arrays whose pointers point into string vectors, so those
 * vectors must outlive the spawn. Caller-given "NAME=value" entries replace inherited ones of the
 * same name. exitStatus folds normal exits and deaths by signal into one int for TerminalRun.
 */
#include "tests/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

extern char** environ;

namespace orvane::test {
namespace {

// The pointers point into `words`, which must stay alive and unresized while they are used. The
// trailing nullptr ends the array, as exec and posix_spawn need.
std::vector<char*> cStrings(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

// The environment with `env` entries ("NAME=value") replacing inherited ones.
std::vector<std::string> environment(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  // The name keeps its '=', so "A=1" yields "A=" and never matches "AB=2". An entry without '='
  // yields "", because npos + 1 wraps to 0.
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (std::none_of(env.begin(), env.end(), [&](const std::string& x) { return nameOf(x) == nameOf(entry); })) {
      out.push_back(entry);
    }
  }
  out.insert(out.end(), env.begin(), env.end());
  return out;
}

}  // namespace

int exitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Example: a child killed by signal 9 gives 1009. A status that neither exited nor was signalled
  // gives -1.
  return WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : -1;
}

TerminalRun runOnTerminal(std::vector<std::string> argv, const std::vector<std::string>& env,
                          const std::string& outPath, std::vector<Step> steps) {
  std::vector<std::string> envWords = environment(env);
  auto args = cStrings(argv);
  auto envp = cStrings(envWords);
  int master = -1;
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 30;
  // The child gets the slave side as its standard input, output and error, on a 100 by 30 window.
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    // Only standard output is redirected, so prompts written to standard error still reach the
    // terminal. The child exits with 127 when execve fails, since no PATH search is done.
    if (!outPath.empty()) {
      int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, STDOUT_FILENO);
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  TerminalRun run;
  size_t next = 0, from = 0;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // Thirty seconds without output, or a poll error, ends the session, as does a failed read
    // below.
    if (::poll(&p, 1, 30000) <= 0) break;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child's side is closed
    run.screen.append(buf, static_cast<size_t>(n));
    // Each step looks only at what came after the previous one's keys.
    while (next < steps.size() && run.screen.find(steps[next].after, from) != std::string::npos) {
      (void)!::write(master, steps[next].keys.data(), steps[next].keys.size());
      // `from` makes the next step search only output that arrived after these keys. Several steps
      // may fire on a single read.
      from = run.screen.size();
      ++next;
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The status is reaped only after the terminal closed and the master was closed.
  run.status = exitStatus(status);
  return run;
}

pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& env, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (err >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<std::string> envWords = environment(env);
  auto args = cStrings(argv);
  auto envp = cStrings(envWords);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace orvane::test
