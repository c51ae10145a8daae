/*
 * Parses the window program's switches against one table. Each table entry ties a switch name to a
 * bool or text member of CommandLine through a pointer-to-member, so parsing and the usage text
 * read the same entries. parseCommandLine walks the arguments left to right, looks up each name
 * with findSwitch and writes the value straight into the member that the entry points at. Any
 * failure returns at once through fail, which adds the usage text. loggerOptions then maps the
 * parsed options onto the logger's settings.
 */
#include "shell/command_line.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <variant>

namespace orvane {
namespace {

using BoolField = bool CommandLine::*;
using TextField = std::string CommandLine::*;

// One switch: its name without dashes, the CommandLine member it sets (the variant's alternative
// decides between bool and text handling), and its help line.
struct Switch {
  std::string_view name;
  std::variant<BoolField, TextField> field;
  std::string_view help;
};

// Sorted by name: the usage text lists them in this order.
constexpr std::array kSwitches{
    Switch{"d", &CommandLine::debugMode,
           "shows the Debug menu entry, which opens the developer tools"},
    Switch{"f", &CommandLine::saveLogTo, "Saves log to file"},
    Switch{"logger-app-name", &CommandLine::loggerAppName, "the logger's app name"},
    Switch{"logger-filename", &CommandLine::loggerFilename, "the logger's filename"},
    Switch{"v", &CommandLine::verbose, "if true, then log level is debug"},
};

// Linear search over the small table. It gives nullptr for any name not in the table, including h
// and help, which the caller treats separately.
const Switch* findSwitch(std::string_view name) {
  auto it = std::find_if(kSwitches.begin(), kSwitches.end(),
                         [name](const Switch& s) { return s.name == name; });
  return it == kSwitches.end() ? nullptr : &*it;
}

// Only these twelve spellings are accepted. Anything else, e.g. "yes" or "", gives nullopt, which
// the caller reports as a parse error.
std::optional<bool> parseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

// Boolean switches get no " string" after their name. They get "(default true)" only when a
// default-constructed CommandLine has them on, as it does for -d.
std::string usage(const std::string& program) {
  const CommandLine defaults;
  std::string text = "Usage of " + program + ":\n";
  for (const Switch& s : kSwitches) {
    text += "  -" + std::string(s.name);
    if (auto* field = std::get_if<BoolField>(&s.field)) {
      text += "\n    \t" + std::string(s.help);
      if (defaults.*(*field)) text += " (default true)";
    } else {
      text += " string\n    \t" + std::string(s.help);
    }
    text += "\n";
  }
  return text;
}

ParsedCommandLine fail(ParsedCommandLine::Outcome outcome, const std::string& problem,
                       const std::string& program) {
  ParsedCommandLine parsed;
  parsed.outcome = outcome;
  // With no problem (the help case) the message is the usage text alone.
  parsed.message = (problem.empty() ? "" : problem + "\n") + usage(program);
  return parsed;
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::string& program,
                                   const std::vector<std::string>& args) {
  using Outcome = ParsedCommandLine::Outcome;
  ParsedCommandLine parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // "-" alone, or any argument not starting with '-', stops parsing; no later argument is read,
    // even a switch-like one.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-switch ends the switches
    if (arg == "--") break;
    // One dash and two dashes are stripped alike, so "-v" and "--v" name the same switch.
    std::string_view body = arg.substr(arg[1] == '-' ? 2 : 1);
    // Rejects a third dash or a name that starts with '=', e.g. "---v" or "-=x".
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return fail(Outcome::kBad, "bad flag syntax: " + std::string(arg), program);
    }
    std::optional<std::string_view> value;
    std::string_view name = body;
    // Only the first '=' splits, so "-logger-app-name=a=b" gives the value "a=b".
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    const Switch* sw = findSwitch(name);
    if (sw == nullptr) {
      if (name == "h" || name == "help") return fail(Outcome::kHelp, "", program);
      return fail(Outcome::kBad, "flag provided but not defined: -" + std::string(name), program);
    }
    if (auto* field = std::get_if<BoolField>(&sw->field)) {
      // A boolean switch never takes the next argument: with "-v false", v is set to true and then
      // "false" ends parsing as a non-switch.
      std::optional<bool> on = value ? parseBool(*value) : true;
      if (!on) {
        return fail(Outcome::kBad,
                    "invalid boolean value \"" + std::string(*value) + "\" for -" +
                        std::string(name) + ": parse error",
                    program);
      }
      parsed.options.*(*field) = *on;
      continue;
    }
    // A text switch without '=' takes the following argument whatever it is, so "-f -v" sets
    // saveLogTo to "-v".
    if (!value) {
      if (i + 1 >= args.size()) {
        return fail(Outcome::kBad, "flag needs an argument: -" + std::string(name), program);
      }
      value = args[++i];
    }
    parsed.options.*std::get<TextField>(sw->field) = std::string(*value);
  }
  // Reached when the arguments run out or a stopping argument is met; the outcome stays kRun.
  return parsed;
}

logging::Options loggerOptions(const CommandLine& options) {
  logging::Options log;
  log.debug = options.verbose;
  log.file = options.loggerFilename;
  log.appName = options.loggerAppName;
  // The stream is always standard output; no switch changes it.
  log.stream = logging::Stream::kStdout;
  return log;
}

}  // namespace orvane
