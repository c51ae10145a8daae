// Running programs on a pseudo-terminal, and in the background, for the
// tests of orvane-decrypt as people and scripts run it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvane::test {

// The exit status of a waitpid() status; 1000 + the signal when killed.
int exitStatus(int status);

struct TerminalRun {
  int status = -1;     // exit status (1000 + signal when killed)
  std::string screen;  // everything written to the terminal
};

// A step of a terminal session: once the terminal shows `after` (since the
// previous step's keys were typed), type `keys`.
struct Step {
  std::string after;
  std::string keys;
};

// Runs argv (a path, no search) with standard input and standard error on a
// new pseudo-terminal of 100 columns and standard output into `outPath` (on
// the terminal too when empty), until the terminal closes; `env` entries
// ("NAME=value") replace inherited ones.
TerminalRun runOnTerminal(std::vector<std::string> argv, const std::vector<std::string>& env,
                          const std::string& outPath, std::vector<Step> steps = {});

// Starts argv with standard input, output and error on the given
// descriptors (-1: /dev/null). Returns the process id, or -1.
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& env, int in, int out, int err);

}  // namespace orvane::test
