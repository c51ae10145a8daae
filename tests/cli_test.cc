// orvane-decrypt as a user and a script run it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "orvane/version.h"
#include "tests/decrypt_fixtures.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

const std::string kBin = ORVANE_DECRYPT_BIN;

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writeFile(dir.file("settings.json"), R"({"defaultPassword":"Def-Pw-1","tamrelDefaultPassword":"Tam-Pw-2"})");
    test::writeFile(dir.file("backup.enc"), test::opensslAes(plain, "typed-pw"));
  }
  test::CommandResult cli(std::vector<std::string> args, const std::string& input = "",
                          const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), {kBin, "--settings", dir.file("settings.json")});
    return test::run(args, input, env);
  }
  test::ScratchDir dir;
  std::string plain = test::randomBytes(4000, 21);
};

TEST_F(CliTest, PasswordSources) {
  test::writeFile(dir.file("pw.txt"), "typed-pw\nsecond line\n");
  struct Case {
    std::vector<std::string> args;
    std::string stdinText;
    std::vector<std::string> env;
  } cases[] = {
      {{"--pass", "pass:typed-pw"}, "", {}},
      {{"--pass", "env:BUNDLE_PW"}, "", {"BUNDLE_PW=typed-pw"}},
      {{"--pass", "file:" + dir.file("pw.txt")}, "", {}},
      {{"--pass", "stdin"}, "typed-pw\r\n", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--type", "aes_decrypt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(dir.file("backup.enc"));
    auto r = cli(args, c.stdinText, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir.file("decrypted_backup.tar.gz") + "\n");
    EXPECT_EQ(test::readFile(dir.file("decrypted_backup.tar.gz")), plain);
    std::remove(dir.file("decrypted_backup.tar.gz").c_str());
  }
}

TEST_F(CliTest, DefaultPasswordWithoutATerminal) {
  test::writeFile(dir.file("cfg.enc"), test::opensslBlowfish(plain, "Tam-Pw-2"));
  auto r = cli({"--type", "tamrel_bf_decrypt", dir.file("cfg.enc")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::readFile(dir.file("decrypted_cfg.tar.gz")), plain);
}

TEST_F(CliTest, SeveralInputsOneFailing) {
  auto r = cli({"--type", "aes_decrypt", "--pass", "pass:typed-pw", dir.file("backup.enc"), dir.file("nope.enc")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, dir.file("decrypted_backup.tar.gz") + "\n");
  EXPECT_NE(r.err.find(dir.file("nope.enc") + ": Error: open " + dir.file("nope.enc")), std::string::npos) << r.err;
}

TEST_F(CliTest, UsageErrors) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {},
           {"--type", "aes_decrypt"},
           {"--type", "AES_DECRYPT", "x.enc"},
           {"--type", "aes_decrypt", "--pass", "pw", "x.enc"},
           {"--type", "aes_decrypt", "--pass", "env:SURELY_UNSET_VAR_1", "x.enc"},
           {"--messages", "--type", "aes_decrypt"},
           {"--bogus"},
       }) {
    auto r = cli(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("orvane-decrypt"), std::string::npos);
  }
  auto help = test::run({kBin, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--pass"), std::string::npos);
  auto version = test::run({kBin, "--version"});
  EXPECT_EQ(version.out, "orvane-decrypt " + std::string(orvane::kVersion) + "\n");
}

TEST_F(CliTest, MessagesModeAnswersEachLine) {
  using Json = nlohmann::json;
  std::string ok = Json{{"name", "msg_payload"},
                        {"payload", {{"type", "aes_decrypt"}, {"path", dir.file("backup.enc")}, {"password", "typed-pw"}}}}
                       .dump();
  std::string input = ok + "\n" + R"({"name":"msg_payload"})" + "\nnot json\n" +
                      R"({"name":"x","payload":{"type":"bfw_decrypt","path":"/nonexistent/f","password":"p"}})" + "\n";
  auto r = cli({"--messages"}, input);
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(Json::parse(lines[2])["name"], "error");
  EXPECT_EQ(lines[3], R"({"name":"msg_payload.callback","payload":{"output":")" + dir.file("decrypted_backup.tar.gz") +
                          R"(","errorMsg":""}})");
  EXPECT_NE(r.err.find("unmarshaling message not json failed: "), std::string::npos) << r.err;
}

TEST_F(CliTest, DebugLogsGoToStderrWithoutThePassword) {
  const std::string canary = "Canary-Cli-4410";
  test::writeFile(dir.file("c.enc"), test::opensslBlowfish(plain, canary));
  auto ok = cli({"-v", "--type", "bf_decrypt", "--pass", "pass:" + canary, dir.file("c.enc")});
  auto bad = cli({"-v", "--type", "bfw_decrypt", "--pass", "pass:" + canary, dir.file("c.enc")});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(ok.err.find("Running bfDecrypt"), std::string::npos);
  EXPECT_NE(ok.err.find("\"app_name\":\"orvane-decrypt\""), std::string::npos);
  EXPECT_EQ((ok.err + bad.err + ok.out + bad.out).find(canary), std::string::npos);
  for (const auto& name : dir.list()) EXPECT_EQ(name.find(canary), std::string::npos);
}

TEST_F(CliTest, UnwritableDirectoryFailsCleanly) {
  if (access("/usr/bin/setpriv", X_OK) != 0 || geteuid() != 0) GTEST_SKIP() << "needs root and setpriv";
  // Root ignores permissions; an unprivileged user meets them.
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(dir.file("backup.enc").c_str(), 0644);
  ::chmod(dir.file("settings.json").c_str(), 0644);
  auto before = dir.list();
  auto r = test::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kBin, "--settings",
                      dir.file("settings.json"), "--type", "aes_decrypt", "--pass", "pass:typed-pw",
                      dir.file("backup.enc")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Failed open the output file for writing: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(dir.list(), before);
}

// The page's wizard keeps its own table; every decrypter type it can reach
// must be one the back-end lists, and the back-end lists no type the page
// cannot reach.
TEST_F(CliTest, ListTypesMatchesThePageWizard) {
  auto r = cli({"--list-types"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> listed;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != ' ') listed.insert(line.substr(0, line.find(' ')));
  }
  EXPECT_NE(r.out.find("Appliance › Trelvik › 8.5.x and newer"), std::string::npos) << r.out;

  std::string page = test::readFile(std::string(ORVANE_SOURCE_DIR) + "/resources/app/static/js/index.js");
  std::set<std::string> wizard;
  std::regex path(R"re(path: "([A-Za-z_]*decrypt[A-Za-z_]*)")re");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), path); it != std::sregex_iterator(); ++it) {
    wizard.insert((*it)[1]);
  }
  EXPECT_EQ(listed, wizard);
  EXPECT_EQ(listed.size(), 5u);
}

}  // namespace
}  // namespace orvane
