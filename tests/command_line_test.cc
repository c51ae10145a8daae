/*
 * Tests parseCommandLine, called through parse with the program name orvane, against accepted and
 * rejected switch forms, and then tests the logger built from the parsed options. The table tests
 * pair each argument list with either the option values it should yield or the outcome and first
 * message line it should give. Every message, whether help or error, must also carry the full
 * usage listing. The logger fixture saves spdlog's default logger before each test and puts it
 * back afterwards, so the logger that logging::configure installs from loggerOptions does not leak
 * into other tests.
 */
#include "shell/command_line.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/testutil.h"

namespace orvane {
namespace {

using Outcome = ParsedCommandLine::Outcome;
using Args = std::vector<std::string>;

// The name given here is what the usage text shows, as in "Usage of orvane:".
ParsedCommandLine parse(const Args& args) { return parseCommandLine("orvane", args); }

TEST(CommandLine, Defaults) {
  auto parsed = parse({});
  EXPECT_EQ(parsed.outcome, Outcome::kRun);
  // The debug switch defaults to true; every other option is off or empty, and there is no
  // message.
  EXPECT_TRUE(parsed.options.debugMode);
  EXPECT_FALSE(parsed.options.verbose);
  EXPECT_EQ(parsed.options.saveLogTo, "");
  EXPECT_EQ(parsed.options.loggerFilename, "");
  EXPECT_EQ(parsed.options.loggerAppName, "");
  EXPECT_EQ(parsed.message, "");
}

// Switches that parse: the resulting options, written as d/v/f/file/app.
struct Good {
  Args args;
  bool d, v;
  std::string f, file, app;
};

TEST(CommandLine, AcceptedForms) {
  // Traces: "-d=false" followed by "-d" leaves debug true, because the later switch wins. In "-d",
  // "false", "-v" the bare -d sets true, and "false" is not a switch, so parsing stops and -v is
  // never read. "-f", "-v" stores "-v" as the file name. After "--", "rest" or a lone "-" nothing
  // more is read, so "-d=false" after "--" keeps debug true.
  const Good cases[] = {
      {{"-d=false"}, false, false, "", "", ""},
      {{"--d=false"}, false, false, "", "", ""},
      {{"-d=0"}, false, false, "", "", ""},
      {{"-d=false", "-d"}, true, false, "", "", ""},  // the later one counts
      {{"-d=true"}, true, false, "", "", ""},
      // A boolean never takes the next argument: "false" ends the switches.
      {{"-d", "false", "-v"}, true, false, "", "", ""},
      {{"-v"}, true, true, "", "", ""},
      {{"--v=T"}, true, true, "", "", ""},
      {{"-f", "out.log"}, true, false, "out.log", "", ""},
      {{"-f=out.log"}, true, false, "out.log", "", ""},
      {{"-f="}, true, false, "", "", ""},
      {{"-f", "-v"}, true, false, "-v", "", ""},  // a text switch takes any next argument
      {{"--logger-filename", "a b", "-logger-app-name=c 7"}, true, false, "", "a b", "c 7"},
      {{"-logger-app-name", "x=y"}, true, false, "", "", "x=y"},
      {{"-v", "--", "-x", "-d=false"}, true, true, "", "", ""},
      {{"-v", "rest", "-x"}, true, true, "", "", ""},
      {{"-", "-v"}, true, false, "", "", ""},  // a lone dash is not a switch
  };
  for (const Good& c : cases) {
    std::string label = ::testing::PrintToString(c.args);
    auto parsed = parse(c.args);
    // An ASSERT inside the loop ends the whole test at the first case that is not run, and prints
    // that case's message.
    ASSERT_EQ(parsed.outcome, Outcome::kRun) << label << "\n" << parsed.message;
    EXPECT_EQ(parsed.options.debugMode, c.d) << label;
    EXPECT_EQ(parsed.options.verbose, c.v) << label;
    EXPECT_EQ(parsed.options.saveLogTo, c.f) << label;
    EXPECT_EQ(parsed.options.loggerFilename, c.file) << label;
    EXPECT_EQ(parsed.options.loggerAppName, c.app) << label;
  }
}

TEST(CommandLine, RejectedFormsAndHelp) {
  const struct {
    Args args;
    Outcome outcome;
    std::string problem;  // the message's first line; empty for help
  } cases[] = {
      {{"-x"}, Outcome::kBad, "flag provided but not defined: -x"},
      {{"--x=1"}, Outcome::kBad, "flag provided but not defined: -x"},
      {{"-D"}, Outcome::kBad, "flag provided but not defined: -D"},
      {{"-v", "-debug"}, Outcome::kBad, "flag provided but not defined: -debug"},
      {{"---d"}, Outcome::kBad, "bad flag syntax: ---d"},
      {{"-=x"}, Outcome::kBad, "bad flag syntax: -=x"},
      {{"-d=maybe"}, Outcome::kBad, "invalid boolean value \"maybe\" for -d: parse error"},
      {{"-d="}, Outcome::kBad, "invalid boolean value \"\" for -d: parse error"},
      {{"-logger-filename"}, Outcome::kBad, "flag needs an argument: -logger-filename"},
      {{"-h"}, Outcome::kHelp, ""},
      {{"--help"}, Outcome::kHelp, ""},
      {{"-v", "-help", "-x"}, Outcome::kHelp, ""},
  };
  for (const auto& c : cases) {
    std::string label = ::testing::PrintToString(c.args);
    auto parsed = parse(c.args);
    EXPECT_EQ(parsed.outcome, c.outcome) << label;
    // Help output starts with the usage heading. A rejected form starts with its problem line and
    // a newline, and the usage listing follows in both cases.
    std::string expectedStart = c.problem.empty() ? "Usage of orvane:\n" : c.problem + "\n";
    EXPECT_EQ(parsed.message.substr(0, expectedStart.size()), expectedStart) << label;
    // Every switch is listed with its help text.
    for (const char* line :
         {"-d\n", "shows the Debug menu entry, which opens the developer tools (default true)", "-f string",
          "Saves log to file", "-v\n", "if true, then log level is debug", "-logger-filename string",
          "the logger's filename", "-logger-app-name string", "the logger's app name"}) {
      // Each switch name and its help text must appear somewhere in the message, whatever the
      // outcome.
      EXPECT_NE(parsed.message.find(line), std::string::npos) << label << " lacks " << line;
    }
  }
}

// The logger configured from the command line, as the window program does.
class CommandLineLogger : public ::testing::Test {
 protected:
  // Kept so that TearDown can restore it after logging::configure has replaced the default logger.
  void SetUp() override { previous_ = spdlog::default_logger(); }
  void TearDown() override { spdlog::set_default_logger(previous_); }
  void configureFrom(const Args& args) {
    auto parsed = parse(args);
    ASSERT_EQ(parsed.outcome, Outcome::kRun) << parsed.message;
    logging::configure(loggerOptions(parsed.options));
  }

 private:
  std::shared_ptr<spdlog::logger> previous_;
};

TEST_F(CommandLineLogger, AppendsToTheLogFileWithAppName) {
  test::ScratchDir dir;
  std::string file = dir.file("run.log");
  test::writeFile(file, "an earlier line\n");
  // The file already holds a line, so finding that line still at offset 0 afterwards shows the
  // logger appends rather than truncates. The -v switch lets the debug line through.
  configureFrom({"-logger-filename", file, "-logger-app-name=case 7", "-v"});
  spdlog::debug("Running app built at {}", "now");
  spdlog::info("second entry");
  spdlog::default_logger()->flush();

  auto text = test::readFile(file);
  EXPECT_EQ(text.rfind("an earlier line\n", 0), 0u) << text;
  // Each entry holds the level, the text and the quoted app_name, so an app name with a space
  // appears as "case 7".
  auto debugAt = text.find(" debug Running app built at now app_name=\"case 7\"\n");
  auto infoAt = text.find(" info second entry app_name=\"case 7\"\n");
  EXPECT_NE(debugAt, std::string::npos) << text;
  EXPECT_NE(infoAt, std::string::npos) << text;
  EXPECT_LT(debugAt, infoAt);
}

TEST_F(CommandLineLogger, InfoLevelLeavesDebugOutAndAppNameMayBeEmpty) {
  test::ScratchDir dir;
  std::string file = dir.file("run.log");
  // Without -v the level is info, so the debug line is dropped. With no -logger-app-name the entry
  // still carries app_name="".
  configureFrom({"--logger-filename=" + file});
  spdlog::debug("not shown");
  spdlog::error("shown");
  spdlog::default_logger()->flush();
  auto text = test::readFile(file);
  EXPECT_EQ(text.find("not shown"), std::string::npos) << text;
  EXPECT_NE(text.find(" error shown app_name=\"\"\n"), std::string::npos) << text;
}

TEST_F(CommandLineLogger, UnopenableLogFileIsReportedAndLoggingGoesOn) {
  ORVANE_LINUX_ONLY("CaptureStdout replaces the handle that spdlog's Windows sink took when it was made");
  test::ScratchDir dir;
  test::writeFile(dir.file("plain"), "");
  // A path below a regular file cannot be created, so configure has to report it.
  std::string file = dir.file("plain/run.log");  // below a regular file: cannot exist
  ::testing::internal::CaptureStderr();
  configureFrom({"-logger-filename", file});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(file), std::string::npos) << err;
  // Exactly one line goes to stderr, it names the path, and no file is made.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_FALSE(test::fileExists(file));

  ::testing::internal::CaptureStdout();
  // After the failure, entries still reach standard output.
  spdlog::info("still logging");
  spdlog::default_logger()->flush();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("still logging"), std::string::npos) << out;
}

}  // namespace
}  // namespace orvane
