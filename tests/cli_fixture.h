// orvane-decrypt run as a program in a scratch directory holding a settings
// file, a real tar.gz (plain.tgz, of a.txt and b.txt) and its encryption by
// openssl (backup.enc, AES under "typed-pw").
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/decrypt_fixtures.h"
#include "tests/testutil.h"

namespace orvane::test {

inline const std::string kCliBin = ORVANE_DECRYPT_BIN;

class CliFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir.file("settings.json"), R"({"defaultPassword":"Def-Pw-1","tamrelDefaultPassword":"Tam-Pw-2"})");
    ::mkdir(dir.file("content").c_str(), 0755);
    writeFile(dir.file("content/a.txt"), "first member\n");
    writeFile(dir.file("content/b.txt"), randomBytes(3000, 5));
    auto tar = run({"tar", "-czf", dir.file("plain.tgz"), "-C", dir.file("content"), "a.txt", "b.txt"});
    ASSERT_EQ(tar.status, 0) << tar.err;
    plain = readFile(dir.file("plain.tgz"));
    writeFile(dir.file("backup.enc"), opensslAes(plain, "typed-pw"));
  }

  // orvane-decrypt with the scratch settings and `args`.
  CommandResult cli(std::vector<std::string> args, const std::string& input = "",
                    const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), {kCliBin, "--settings", dir.file("settings.json")});
    return run(args, input, env);
  }

  // `script` run by sh in `where` (the scratch directory by default), with
  // $BIN (orvane-decrypt with the settings), $OPTS (--type aes_decrypt
  // --pass pass:typed-pw) and $D (that directory).
  CommandResult sh(const std::string& script, const std::string& where = "",
                   const std::vector<std::string>& env = {}) {
    std::string d = shellQuote(where.empty() ? dir.path() : where);
    // $BIN is split into words where it is used: no quotes inside it.
    std::string prelude = "cd " + d + " && D=" + d + " && BIN=\"" + kCliBin + " --settings " +
                          dir.file("settings.json") + "\"" +
                          " && OPTS='--type aes_decrypt --pass pass:typed-pw'\n";
    return run({"sh", "-c", prelude + script}, "", env);
  }

  ScratchDir dir;
  std::string plain;
};

}  // namespace orvane::test
