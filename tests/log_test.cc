/*
 * Checks that the file logger appends to the existing file, drops debug entries, escapes newlines
 * and tags each line with the app name.
 */
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "decrypter/log.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

TEST(Logger, FileIsAppendedOneLinePerEntry) {
  test::ScratchDir dir;
  test::writeFile(dir.file("app.log"), "old line\n");
  auto previous = spdlog::default_logger();
  logging::configure({false, dir.file("app.log"), "tester", logging::Stream::kStderr});
  spdlog::debug("hidden at info level");
  spdlog::info("first\nsecond");
  spdlog::critical("the end");
  // Restoring the saved logger keeps later tests off this scratch file.
  spdlog::set_default_logger(previous);

  std::string text = test::readFile(dir.file("app.log"));
  EXPECT_EQ(text.rfind("old line\n", 0), 0u);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find(" info first\\nsecond app_name=\"tester\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" fatal the end app_name=\"tester\"\n"), std::string::npos) << text;
  // Three line ends are expected: the old line plus two entries, because the embedded newline was
  // escaped.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

}  // namespace
}  // namespace orvane
