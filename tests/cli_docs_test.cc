// The manual page and the completion scripts of orvane-decrypt: the page
// renders without warnings and names every option and type; each script
// loads in its own shell and completes --type with the types.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "tests/terminal.h"
#include "tests/testutil.h"

namespace orvane::test {
namespace {

const std::string kBin = ORVANE_DECRYPT_BIN;
const std::string kManPage = ORVANE_MAN_PAGE;
const std::string kCompletions = ORVANE_COMPLETIONS_DIR;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every value --type takes, as --help lists them.
std::vector<std::string> typeValues() {
  auto help = run({kBin, "--help"});
  std::smatch m;
  std::regex types("Types: ([^.]*)\\.");
  EXPECT_TRUE(std::regex_search(help.out, m, types)) << help.out;
  std::vector<std::string> values;
  std::string list = m[1];
  for (size_t start = 0; start < list.size();) {
    size_t comma = list.find(", ", start);
    values.push_back(list.substr(start, comma - start));
    start = comma == std::string::npos ? list.size() : comma + 2;
  }
  return values;
}

TEST(CliManual, RendersWithoutWarningsAndNamesEveryOptionAndType) {
  ASSERT_FALSE(kManPage.empty()) << "no manual page was built: scdoc is missing (scripts/bootstrap installs it)";
  auto page = run({"man", "--warnings", "-l", kManPage}, "", {"MANWIDTH=80", "MAN_KEEP_FORMATTING="});
  EXPECT_EQ(page.status, 0) << page.err;
  EXPECT_EQ(page.err, "");
  // man hyphenates at line ends and marks words in bold by overstriking.
  std::string text = std::regex_replace(page.out, std::regex(".\b"), "");
  text = std::regex_replace(text, std::regex("\u2010\n *"), "");

  auto help = run({kBin, "--help"});
  std::set<std::string> options;
  std::regex option("(^|[ ,])(--?[a-zA-Z][-a-zA-Z]*)");
  for (const auto& line : linesOf(help.out)) {
    if (!line.starts_with("  -")) continue;
    std::string names = line.substr(0, line.find("  ", 2));
    for (auto it = std::sregex_iterator(names.begin(), names.end(), option); it != std::sregex_iterator(); ++it) {
      options.insert((*it)[2]);
    }
  }
  options.insert("--completion");  // not in --help, in the manual
  EXPECT_GT(options.size(), 15u);
  for (const auto& name : options) EXPECT_NE(text.find(name), std::string::npos) << name;
  for (const auto& type : typeValues()) EXPECT_NE(text.find(type), std::string::npos) << type;
  for (const char* status : {"130", "143", "129"}) EXPECT_NE(text.find(status), std::string::npos) << status;
}

TEST(CliCompletion, Bash) {
  std::string script = kCompletions + "/bash/orvane-decrypt";
  auto complete = [&](const std::string& words) {
    // COMP_WORDS as bash splits a line: "--type=a" is "--type" "=" "a".
    auto r = run({"bash", "--norc", "--noprofile", "-c",
                  "source " + shellQuote(script) + " && complete -p orvane-decrypt >/dev/null && COMP_WORDS=(" + words +
                      ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _orvane_decrypt && "
                      "printf '%s\\n' \"${COMPREPLY[@]}\""});
    EXPECT_EQ(r.err, "");
    return r.out;
  };
  std::string all;
  for (const auto& type : typeValues()) all += type + "\n";
  EXPECT_EQ(complete("orvane-decrypt --type ''"), all);
  EXPECT_EQ(complete("orvane-decrypt -v --type = ''"), all);
  EXPECT_EQ(complete("orvane-decrypt --type = a"), "auto\naes_decrypt\n");
  EXPECT_EQ(complete("orvane-decrypt --ty"), "--type\n");
  EXPECT_EQ(complete("orvane-decrypt --log-format ''"), "text\njson\n");
  EXPECT_EQ(complete("orvane-decrypt -O /proc/self/fdin"), "/proc/self/fdinfo\n");
}

TEST(CliCompletion, Fish) {
  auto r = run({"fish", "--no-config", "-c",
                "source " + shellQuote(kCompletions + "/fish/orvane-decrypt.fish") +
                    "; and complete -C 'orvane-decrypt --type '; and complete -C 'orvane-decrypt --out'"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::set<std::string> got;
  for (const auto& line : linesOf(r.out)) got.insert(line.substr(0, line.find('\t')));
  for (const auto& type : typeValues()) EXPECT_TRUE(got.count(type)) << type << " in " << r.out;
  EXPECT_TRUE(got.count("--output")) << r.out;
  EXPECT_TRUE(got.count("--output-dir")) << r.out;
  EXPECT_NE(r.out.find("aes_decrypt\tbase64 text of a salted AES-256-CBC stream"), std::string::npos) << r.out;
}

// zsh completes only inside its line editor: an interactive zsh on a
// terminal, TAB pressed after --type.
TEST(CliCompletion, Zsh) {
  ScratchDir home;
  auto r = runOnTerminal(
      {"/usr/bin/zsh", "-f", "-i"}, {"HOME=" + home.path(), "TERM=xterm", "PS1=%# "}, "",
      {{"# ", "fpath=(" + shellQuote(kCompletions + "/zsh") + " $fpath); autoload -Uz compinit; compinit -u -D; "
              "PS1='rea''dy> '\n"},
       {"ready> ", "orvane-decrypt --type \t"},
       {"oldApp_decrypt", "\x03"},
       {"ready> ", "exit 0\n"}});
  // The shell's own exit after Ctrl+C races its line editor on a loaded
  // machine; what is checked is what TAB showed.
  for (const auto& type : typeValues()) EXPECT_NE(r.screen.find(type), std::string::npos) << type;
  EXPECT_NE(r.screen.find("recognise the file"), std::string::npos) << testing::PrintToString(r.screen);
  EXPECT_EQ(r.screen.find("command not found"), std::string::npos) << testing::PrintToString(r.screen);
}

}  // namespace
}  // namespace orvane::test
