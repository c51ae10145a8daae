// The window program's command line: its own switches (d, f) and the
// logger's (v, logger-filename, logger-app-name), parsed together.
//
// Syntax: a switch is its name after one or two dashes (-d, --d). A text
// switch takes its value after '=' or as the next argument; a boolean switch
// is set by its name alone and changed only by name=value (-d=false).
// Parsing stops at the first argument that is not a switch, or after "--";
// the remaining arguments are ignored.
#pragma once

#include <string>
#include <vector>

#include "decrypter/log.h"

namespace orvane {

struct CommandLine {
  bool debugMode = true;       // d: the window's debug menu entry
  std::string saveLogTo;       // f: accepted and listed, read by nothing
  bool verbose = false;        // v: log level debug instead of info
  std::string loggerFilename;  // append the log to this file when set
  std::string loggerAppName;   // the "app_name" field of every log entry
};

struct ParsedCommandLine {
  enum class Outcome {
    kRun,   // go on with `options`
    kHelp,  // -h or -help: print `message` to standard error, exit status 2
    kBad,   // a malformed or unknown switch: the same, exit status 2
  };
  Outcome outcome = Outcome::kRun;
  CommandLine options;
  // For kHelp and kBad: the problem (if any) and the list of switches.
  std::string message;
};

// Parses `args` (the arguments after the program name). `program` names the
// program in the usage text. Pure: no output, no global state.
ParsedCommandLine parseCommandLine(const std::string& program,
                                   const std::vector<std::string>& args);

// The logger options that the command line asks for, writing to standard
// output by default.
logging::Options loggerOptions(const CommandLine& options);

}  // namespace orvane
