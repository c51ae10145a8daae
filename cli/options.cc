/*
 * Turns one table of option specs into three things: the CLI11 options bound to the fields of an
 * Options value, the value names shown in help, and completion scripts for bash, zsh and fish.
 * Each spec's names, value kind and word list drive all of them. addOptions picks a flag or an
 * option by the type of the field pointer and picks a check by the kind. Each script writer walks
 * the same table, splits names on commas and words on blanks, and maps the kind to that shell's
 * way of completing a file, a directory or a fixed word, quoting text with a helper for that
 * shell.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <array>

#include "decrypter/decrypters/table.h"

namespace orvane::cli {
namespace {

// Completion words for --pass: the first three end in a colon because their value follows in the
// same word, as in env:VAR, so bash is told to add no blank after them.
constexpr std::string_view kPassWords = "pass: env: file: stdin";

// Each entry gives the names as CLI11 takes them, the value name, the value kind, the help, the
// Options field it fills and, for word kinds, the blank-separated choices; the last entry also
// sets hidden. A name without a dash, as INPUT, makes CLI11 treat it as the positional arguments.
const std::array<OptionSpec, 18> kOptions = {{
    {"INPUT", "INPUT", ValueKind::kInputs, "encrypted input files; - reads standard input", &Options::inputs},
    {"-o,--output", "FILE", ValueKind::kOutput,
     "write the output of the one INPUT to FILE; - writes it to standard output", &Options::output},
    {"-O,--output-dir", "DIR", ValueKind::kDir, "write each output into DIR, named as beside its input",
     &Options::outputDir},
    {"-f,--force", "", ValueKind::kNone, "replace existing outputs; write decrypted data to a terminal",
     &Options::force},
    {"--type", "TYPE", ValueKind::kType, "decrypter type (see --list-types), or auto to recognise each file (the "
                                         "default)", &Options::type},
    {"--pass", "SOURCE", ValueKind::kPass,
     "password source: pass:TEXT, env:VAR, file:PATH or stdin (first line); without it a terminal is asked, "
     "else the default applies", &Options::pass, kPassWords},
    {"--settings", "FILE", ValueKind::kFile,
     "default-password settings file (default: the first orvane-config-decrypter/settings.json in $XDG_CONFIG_HOME, $XDG_CONFIG_DIRS, else settings.json beside the executable)", &Options::settings},
    {"-v,--verbose", "", ValueKind::kCount, "log info lines on standard error; -vv adds debug lines",
     &Options::verbosity},
    {"--log-format", "FORMAT", ValueKind::kWord, "log lines as text (the default) or as json objects",
     &Options::logFormat, "text json"},
    {"-q,--quiet,--no-progress", "", ValueKind::kNone, "show no progress line", &Options::quiet},
    {"--progress", "", ValueKind::kNone, "show the progress line even when standard error is no terminal",
     &Options::progress},
    {"--identify", "", ValueKind::kNone, "print each INPUT's type and the window's answers that lead to it; "
                                        "decrypt nothing", &Options::identify},
    {"-t,--list", "", ValueKind::kNone,
     "print the member paths of each INPUT's decrypted archive, one per line, as tar -t does; write no file",
     &Options::list},
    {"--long", "", ValueKind::kNone,
     "with --list: each member's size, modification time (UTC) and path, separated by tabs", &Options::longList},
    {"-x,--extract", "DIR", ValueKind::kDir,
     "unpack each INPUT's decrypted archive into DIR/NAME/, NAME its file name without extensions (a result "
     "that is no archive becomes the file DIR/NAME)", &Options::extractDir},
    {"--list-types", "", ValueKind::kNone, "list the decrypter types with the window's answers that lead to each",
     &Options::listTypes},
    {"--messages", "", ValueKind::kNone,
     "answer message envelopes read from standard input, one JSON object per line", &Options::messages},
    {"--completion", "SHELL", ValueKind::kWord, "print the completion script for bash, zsh or fish",
     &Options::completion, "bash zsh fish", true},
}};

// The names of an option, split: "-o,--output" gives "-o" and "--output".
std::vector<std::string> namesOf(const OptionSpec& spec) {
  std::vector<std::string> names;
  std::string_view rest = spec.names;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    names.emplace_back(rest.substr(0, comma));
    // A name runs to the next comma; when none is left, find gives npos, substr takes the rest and
    // the loop ends, so an empty names string gives no names at all.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return names;
}

// The choices for --type come from the decrypter types through typeChoices; any other spec's words
// are split on single blanks, so "text json" gives text and json, and a spec without words gives
// an empty list.
std::vector<std::string> wordsOf(const OptionSpec& spec) {
  if (spec.kind == ValueKind::kType) return typeChoices();
  std::vector<std::string> words;
  std::string_view rest = spec.words;
  while (!rest.empty()) {
    size_t blank = rest.find(' ');
    words.emplace_back(rest.substr(0, blank));
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  }
  return words;
}

// The separator goes only between words, never before the first: {"a","b"} gives "a b", and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& words, std::string_view separator = " ") {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : std::string(separator)) + w;
  return out;
}

// Flags, counted flags and the positional inputs take no value of their own; each script writer
// uses this to decide whether an option name is followed by a value to complete.
bool takesValue(const OptionSpec& spec) {
  return spec.kind != ValueKind::kNone && spec.kind != ValueKind::kCount && spec.kind != ValueKind::kInputs;
}

// What each --type value is, for the shells that show descriptions.
std::string typeDescription(const std::string& key) {
  // auto is no decrypter type, so it gets its own text; a key that findDecrypterType does not know
  // gives an empty description, which the fish writer then leaves out.
  if (key == "auto") return "recognise the file";
  const DecrypterType* type = findDecrypterType(key);
  return type == nullptr ? std::string() : std::string(type->input);
}

// Inside '...' for bash and zsh.
std::string singleQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Closes the quote, writes an escaped quote and reopens it, so it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Inside '...' for fish, which escapes with backslashes there.
std::string fishQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Both a quote and a backslash get a backslash in front: it's becomes 'it\'s'.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The options every shell completes besides the table's.
const std::vector<std::string> kBuiltIn = {"--help", "--version"};

// Builds one case branch per value-taking option, keyed by its names, that completes the value
// after it; the list for words starting with a dash takes every option name plus --help and
// --version. The positional inputs get no branch, so words after no such option fall through to
// file names.
std::string bashScript() {
  std::string all = joined(kBuiltIn);
  std::string cases;
  for (const auto& spec : optionTable()) {
    if (spec.kind == ValueKind::kInputs) continue;
    for (const auto& name : namesOf(spec)) all += " " + name;
    if (!takesValue(spec)) continue;
    std::string action;
    switch (spec.kind) {
      case ValueKind::kDir: action = "compgen -d -- \"$cur\""; break;
      case ValueKind::kFile: action = "compgen -f -- \"$cur\""; break;
      // An output may also be -, offered besides the file names.
      case ValueKind::kOutput: action = "compgen -f -- \"$cur\"; compgen -W - -- \"$cur\""; break;
      default: action = "compgen -W " + singleQuoted(joined(wordsOf(spec))) + " -- \"$cur\""; break;
    }
    // CLI11's comma list becomes a case pattern: "-o,--output" gives -o|--output.
    std::string patterns(spec.names);
    for (auto& c : patterns) {
      if (c == ',') c = '|';
    }
    cases += "    " + patterns + ")\n      mapfile -t COMPREPLY < <(" + action + ")\n";
    // Without nospace, choosing env: would add a blank and separate it from the variable name
    // typed next.
    if (spec.kind == ValueKind::kPass) cases += "      compopt -o nospace\n";
    cases += "      return ;;\n";
  }
  // An option's branch returns with its value's candidates; otherwise a word of a dash and at
  // least one more character completes from the option names, and anything else, a lone dash
  // included, completes as a file name.
  return "# bash completion for orvane-decrypt (written by orvane-decrypt --completion bash)\n"
         "_orvane_decrypt() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  # --opt=value arrives as three words: --opt, =, value.\n"
         "  if [[ $cur == = ]]; then\n"
         "    cur= prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  elif [[ $prev == = ]]; then\n"
         "    prev=${COMP_WORDS[COMP_CWORD-2]}\n"
         "  fi\n"
         "  case $prev in\n" +
         cases +
         "  esac\n"
         "  if [[ $cur == -?* ]]; then\n"
         "    mapfile -t COMPREPLY < <(compgen -W " + singleQuoted(all) + " -- \"$cur\")\n"
         "  else\n"
         "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
         "  fi\n"
         "}\n"
         "complete -o filenames -F _orvane_decrypt orvane-decrypt\n";
}

// A description inside zsh's [...] or after value\: in ((...)).
std::string zshEscaped(std::string_view text) {
  // Puts a backslash before each bracket, colon, backslash, double quote and parenthesis, the
  // characters zsh's spec syntax gives meaning to, so "a:b" becomes "a\:b".
  std::string out;
  for (char c : text) {
    if (c == '[' || c == ']' || c == ':' || c == '\\' || c == '"' || c == '(' || c == ')') out += '\\';
    out += c;
  }
  return out;
}

// Writes one _arguments spec per table entry: the inputs as a rest argument completing files,
// every other option with its help in brackets and, when it takes a value, its value name and
// action. The -s flag lets single-letter options be stacked and -S ends options at --.
std::string zshScript() {
  std::string lines;
  for (const auto& spec : optionTable()) {
    if (spec.kind == ValueKind::kInputs) {
      lines += "  " + singleQuoted("*:" + std::string(spec.valueName) + ":_files") + " \\\n";
      continue;
    }
    auto names = namesOf(spec);
    std::string action;
    switch (spec.kind) {
      case ValueKind::kDir: action = "_files -/"; break;
      case ValueKind::kFile:
      case ValueKind::kOutput: action = "_files"; break;
      case ValueKind::kNone:
      case ValueKind::kCount:
      case ValueKind::kInputs: break;
      default: {
        // Word kinds become ((word\:"description" ...)), zsh's list of values with descriptions;
        // only the words of --type get a description, the others an empty one.
        action = "((";
        for (const auto& word : wordsOf(spec)) {
          std::string desc = spec.kind == ValueKind::kType ? typeDescription(word) : "";
          action += zshEscaped(word) + "\\:\"" + zshEscaped(desc) + "\" ";
        }
        action += "))";
      }
    }
    std::string spelled;  // -o+ and --output= take the value in the same word or the next
    for (const auto& name : names) {
      std::string n = name;
      if (takesValue(spec)) n += name.starts_with("--") ? "=" : "+";
      spelled += (spelled.empty() ? "" : ",") + n;
    }
    // Several names: '(-o --output)'{-o+,--output=}'[help]:FILE:_files'
    // gives one spec per name, each excluding the others; a counted flag
    // may come again instead.
    std::string prefix = spec.kind == ValueKind::kCount ? "*" : names.size() > 1 ? "(" + joined(names) + ")" : "";
    std::string body = "[" + zshEscaped(spec.help) + "]";
    if (takesValue(spec)) body += ":" + std::string(spec.valueName) + ":" + action;
    // For -v,--verbose this gives '*'{-v,--verbose}'[...]', the brace left outside the quotes so
    // zsh expands it into one spec per name.
    if (names.size() > 1) {
      lines += "  " + singleQuoted(prefix) + "{" + spelled + "}" + singleQuoted(body) + " \\\n";
    } else {
      // A single name needs no brace: --type gives '--type=[...]:TYPE:((...))'.
      lines += "  " + singleQuoted(prefix + spelled + body) + " \\\n";
    }
  }
  // --help and --version are described by their own name without the dashes, as --help[help].
  for (const auto& name : kBuiltIn) lines += "  " + singleQuoted(name + "[" + name.substr(2) + "]") + " \\\n";
  return "#compdef orvane-decrypt\n"
         "# zsh completion for orvane-decrypt (written by orvane-decrypt --completion zsh)\n"
         "_arguments -s -S \\\n" +
         lines + "\n";
}

// Writes one complete command per option, -s with a one-letter name after its dash and -l with a
// long name after its two dashes, plus one per value for word kinds. -r requires a value, -F keeps
// file names offered, and -x requires a value while offering no file names.
std::string fishScript() {
  std::string out = "# fish completion for orvane-decrypt (written by orvane-decrypt --completion fish)\n";
  const std::string head = "complete -c orvane-decrypt";
  for (const auto& spec : optionTable()) {
    if (spec.kind == ValueKind::kInputs) continue;
    std::string line = head;
    for (const auto& name : namesOf(spec)) {
      line += name.starts_with("--") ? " -l " + name.substr(2) : " -s " + name.substr(1);
    }
    switch (spec.kind) {
      case ValueKind::kDir: line += " -x -a '(__fish_complete_directories)'"; break;
      case ValueKind::kFile: line += " -r -F"; break;
      // An output value may be a file or -.
      case ValueKind::kOutput: line += " -r -F -a -"; break;
      case ValueKind::kNone:
      case ValueKind::kCount:
      case ValueKind::kInputs: break;
      default:
        // One line per value, each with its own description; the option's
        // own line comes last, so that its description is the option's.
        for (const auto& word : wordsOf(spec)) {
          std::string desc = spec.kind == ValueKind::kType ? typeDescription(word) : "";
          out += line + " -x -a " + fishQuoted(word) + (desc.empty() ? "" : " -d " + fishQuoted(desc)) + "\n";
        }
        line += " -x";
    }
    out += line + " -d " + fishQuoted(spec.help) + "\n";
  }
  // The built-ins get no description.
  for (const auto& name : kBuiltIn) out += head + " -l " + name.substr(2) + "\n";
  return out;
}

// Help lines show an option's value name only (no checks, no exclusions).
class HelpFormatter : public CLI::Formatter {
 public:
  // Uses only the text set by option_text in addOptions, after a blank; an option without such
  // text, as a flag, shows nothing after its names.
  std::string make_option_opts(const CLI::Option* option) const override {
    return option->get_option_text().empty() ? "" : " " + option->get_option_text();
  }
};

}  // namespace

std::span<const OptionSpec> optionTable() { return kOptions; }

std::vector<std::string> typeChoices() {
  // auto comes first, so it leads every completion list and is accepted by the IsMember check on
  // --type.
  std::vector<std::string> keys = {"auto"};
  for (const auto& type : decrypterTypes()) keys.emplace_back(type.key);
  return keys;
}

// Installs the help formatter, then for each table entry lets the field's pointer type choose the
// CLI11 call; CLI11 keeps references to the fields, so opts must stay alive until parsing is done.
void addOptions(CLI::App& app, Options& opts) {
  app.formatter(std::make_shared<HelpFormatter>());
  app.get_formatter()->column_width(30);
  for (const auto& spec : optionTable()) {
    std::string names(spec.names), help(spec.help);
    CLI::Option* option = std::visit(
        [&](auto field) -> CLI::Option* {
          auto& target = opts.*field;
          using T = std::remove_reference_t<decltype(target)>;
          // A bool field becomes a flag set by its presence, an int field a flag counted per
          // occurrence, as -vv giving 2; string and vector fields take values.
          if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int>) {
            return app.add_flag(names, target, help);
          } else {
            return app.add_option(names, target, help);
          }
        },
        spec.field);
    // The inputs show as ... in help; other options show their value name, and flags, whose value
    // name is empty, show none.
    if (spec.kind == ValueKind::kInputs) {
      option->option_text("...");
    } else if (!spec.valueName.empty()) {
      option->option_text(std::string(spec.valueName));
    }
    switch (spec.kind) {
      // Only files and directories that exist pass, and --type and word options accept only their
      // listed words; --pass and --output get no check here.
      case ValueKind::kFile: option->check(CLI::ExistingFile); break;
      case ValueKind::kDir: option->check(CLI::ExistingDirectory); break;
      case ValueKind::kType:
      case ValueKind::kWord: option->check(CLI::IsMember(wordsOf(spec))); break;
      default: break;
    }
    // An empty group keeps the option out of the help while it still parses.
    if (spec.hidden) option->group("");
  }
}

std::string completionScript(std::string_view shell) {
  // Any shell other than bash or zsh gets the fish script; on the command line the check on
  // --completion lets only bash, zsh and fish through.
  if (shell == "bash") return bashScript();
  if (shell == "zsh") return zshScript();
  return fishScript();
}

}  // namespace orvane::cli
