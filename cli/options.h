// The options of orvane-decrypt: one table from which the command line is
// parsed and the completion scripts for bash, zsh and fish are written, so
// that they cannot drift apart. The manual (orvane-decrypt.1.scd) is
// checked against the same table by the tests.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace orvane::cli {

struct Options {
  std::string type = "auto";
  std::string pass;
  std::string settings;
  std::string output;     // -o: a file, or "-" for standard output
  std::string outputDir;  // -O
  bool force = false;
  int verbosity = 0;  // -v: 1 info, 2 debug
  std::string logFormat = "text";
  bool quiet = false;
  bool progress = false;
  bool identify = false;
  bool list = false;      // -t: list each result's members
  bool longList = false;  // --long: with sizes and times
  std::string extractDir;  // -x: unpack each result into a folder here
  bool listTypes = false;
  bool messages = false;
  std::string completion;
  std::vector<std::string> inputs;
};

// What an option's value is, for the parser's checks and for completion.
enum class ValueKind {
  kNone,    // a flag
  kCount,   // a flag counted each time it is given
  kFile,    // an existing file
  kOutput,  // a file to write, or "-"
  kDir,     // an existing directory
  kType,    // a decrypter type or "auto"
  kPass,    // a password source
  kWord,    // one of the blank-separated `words`
  kInputs,  // the input files, "-" among them
};

struct OptionSpec {
  std::string_view names;      // as CLI11 takes them: "-o,--output"; "INPUT" for the inputs
  std::string_view valueName;  // "FILE"; empty for flags
  ValueKind kind;
  std::string_view help;
  std::variant<bool Options::*, int Options::*, std::string Options::*, std::vector<std::string> Options::*> field;
  std::string_view words = {};
  bool hidden = false;
};

std::span<const OptionSpec> optionTable();

// The values --type takes: "auto", then every decrypter type.
std::vector<std::string> typeChoices();

// Adds every option of the table to `app`, bound to the fields of `opts`.
void addOptions(CLI::App& app, Options& opts);

// The completion script for "bash", "zsh" or "fish".
std::string completionScript(std::string_view shell);

}  // namespace orvane::cli
