// orvane-decrypt as a user and a script run it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "decrypter/message.h"
#include "orvane/version.h"
#include "tests/decrypt_fixtures.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

// Path of the built binary, supplied at compile time; every run in this file starts with it,
// either directly or through cli().
const std::string kBin = ORVANE_DECRYPT_BIN;

// Each test gets a fresh scratch directory holding a settings file with two default passwords and
// an AES backup of `plain` under "typed-pw". Tests that must run without that settings file call
// test::run instead of cli().
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVANE_NEEDS_PEERS();
    // Def-Pw-1 and Tam-Pw-2 are the defaults that DefaultPasswordWithoutATerminal and
    // RecognisedFiles encrypt with, so those runs succeed without a typed password.
    test::writeFile(dir.file("settings.json"), R"({"defaultPassword":"Def-Pw-1","tamrelDefaultPassword":"Tam-Pw-2"})");
    test::writeFile(dir.file("backup.enc"), test::opensslAes(plain, "typed-pw"));
  }
  test::CommandResult cli(std::vector<std::string> args, const std::string& input = "",
                          const std::vector<std::string>& env = {}) {
    // The binary and --settings go in front of the caller's arguments, so every cli() run reads
    // the fixture's settings file, whatever options the test adds.
    args.insert(args.begin(), {kBin, "--settings", dir.file("settings.json")});
    return test::run(args, input, env);
  }
  test::ScratchDir dir;
  // The content every fixture encrypts, and the bytes each decryption is compared against.
  std::string plain = test::randomBytes(4000, 21);
};

// All four --pass forms must deliver the same password and give the same output.
TEST_F(CliTest, PasswordSources) {
  // The second line makes the file case pass only if just the first line is taken as the password.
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
  // Each case writes the same output name, so the file is removed at the end of each pass. A
  // leftover would let a case that wrote nothing still match `plain`.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--type", "aes_decrypt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(dir.file("backup.enc"));
    auto r = cli(args, c.stdinText, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    // Standard output carries one output path per decrypted input, named "decrypted_" plus the
    // input's stem plus ".tar.gz": backup.enc gives decrypted_backup.tar.gz.
    EXPECT_EQ(r.out, dir.file("decrypted_backup.tar.gz") + "\n");
    EXPECT_EQ(test::readFile(dir.file("decrypted_backup.tar.gz")), plain);
    std::remove(dir.file("decrypted_backup.tar.gz").c_str());
  }
}

// With no --pass and no terminal to prompt on, the settings' tamrelDefaultPassword must be the one
// used for tamrel_bf_decrypt.
TEST_F(CliTest, DefaultPasswordWithoutATerminal) {
  ORVANE_NEEDS_PEERS();
  test::writeFile(dir.file("cfg.enc"), test::opensslBlowfish(plain, "Tam-Pw-2"));
  auto r = cli({"--type", "tamrel_bf_decrypt", dir.file("cfg.enc")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::readFile(dir.file("decrypted_cfg.tar.gz")), plain);
}

// One missing input makes the exit status 1. The good input is still decrypted and listed on
// stdout, and the bad one gets a "<path>: Error: open <path>" line on stderr.
TEST_F(CliTest, SeveralInputsOneFailing) {
  auto r = cli({"--type", "aes_decrypt", "--pass", "pass:typed-pw", dir.file("backup.enc"), dir.file("nope.enc")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, dir.file("decrypted_backup.tar.gz") + "\n");
  EXPECT_NE(r.err.find(dir.file("nope.enc") + ": Error: open " + dir.file("nope.enc")), std::string::npos) << r.err;
}

// Every argument list here is a usage error: status 2, empty stdout, and exactly two stderr lines
// matching the regex below.
TEST_F(CliTest, UsageErrors) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {},
           {"--type", "aes_decrypt"},
           {"--type", "AES_DECRYPT", "x.enc"},
           {"--type", "aes_decrypt", "--pass", "pw", "x.enc"},
           {"--type", "aes_decrypt", "--pass", "env:SURELY_UNSET_VAR_1", "x.enc"},
           {"--messages", "--type", "aes_decrypt"},
           {"--bogus"},
           {"--type", "aes_decrypt", "-o", "a.tgz", "x.enc", "y.enc"},
           {"--type", "aes_decrypt", "-o", "a.tgz", "-O", "/tmp", "x.enc"},
           {"-O", "/nonexistent-dir", "x.enc"},
           {"-O", "/tmp", "-"},
           {"-", "-"},
           {"--pass", "stdin", "-"},
           {"--log-format", "xml", "x.enc"},
           {"--progress", "-q", "x.enc"},
           {"--identify", "-o", "a.tgz", "x.enc"},
           {"--list", "-o", "a.tgz", "x.enc"},
           {"-t", "-O", "/tmp", "x.enc"},
           {"--list", "--force", "x.enc"},
           {"--list", "--identify", "x.enc"},
           {"--long", "x.enc"},
           {"-x", "/tmp", "-o", "a.tgz", "x.enc"},
           {"-t", "-x", "/tmp", "x.enc"},
           {"--extract", "/nonexistent-dir", "x.enc"},
       }) {
    // cli() adds a valid --settings, so the failure comes from the listed arguments alone.
    auto r = cli(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    // One line saying what is wrong, then where to look.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("orvane-decrypt: [^\n]+\nTry 'orvane-decrypt --help' for more "
                                                   "information\\.\n")))
        << r.err;
  }
  // A --settings file that does not exist is a mistake, not a setting.
  auto missing = test::run({kBin, "--settings", dir.file("nope.json"), "--type", "aes_decrypt", "--pass",
                            "pass:typed-pw", dir.file("backup.enc")});
  // A missing settings file is a usage error that names the file, and it stops before any input is
  // decrypted.
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find(dir.file("nope.json")), std::string::npos) << missing.err;
  EXPECT_FALSE(test::fileExists(dir.file("decrypted_backup.tar.gz")));

  auto help = test::run({kBin, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--pass"), std::string::npos);
  EXPECT_NE(help.out.find("Exit status: 0"), std::string::npos);
  // The help text must document the exit statuses, including 130.
  EXPECT_NE(help.out.find("130"), std::string::npos);
  auto version = test::run({kBin, "--version"});
  EXPECT_EQ(version.out, "orvane-decrypt " + std::string(orvane::kVersion) + "\n");
}

// In --messages mode each stdin line is one JSON request and each gets one stdout line, even when
// the request is unusable.
TEST_F(CliTest, MessagesModeAnswersEachLine) {
  using Json = nlohmann::json;
  std::string ok = Json{{"name", "msg_payload"},
                        {"payload", {{"type", "aes_decrypt"}, {"path", dir.file("backup.enc")}, {"password", "typed-pw"}}}}
                       .dump();
  // Four requests: a valid one, one with no payload, a line that is not JSON, and one naming a
  // file that does not exist.
  std::string input = ok + "\n" + R"({"name":"msg_payload"})" + "\nnot json\n" +
                      R"({"name":"x","payload":{"type":"bfw_decrypt","path":"/nonexistent/f","password":"p"}})" + "\n";
  auto r = cli({"--messages", "-v"}, input);
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  // Replies may arrive in any order, so they are sorted. Empty lines sort first, then
  // "{"name":"error"..." before "{"name":"msg_payload.callback"...", because 'e' < 'm'.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(Json::parse(lines[2])["name"], "error");
  // The success reply is compared byte for byte: output path filled in, errorMsg empty.
  EXPECT_EQ(lines[3], R"({"name":"msg_payload.callback","payload":{"output":")" + dir.file("decrypted_backup.tar.gz") +
                          R"(","errorMsg":""}})");
  // With -v the unparsable line is also reported on stderr, with the offending text quoted.
  EXPECT_NE(r.err.find("unmarshaling message not json failed: "), std::string::npos) << r.err;
}

// A password must never reach logs, stdout or file names. One run succeeds and one fails, because
// bfw_decrypt is given a plain Blowfish file, so both paths are checked.
TEST_F(CliTest, DebugLogsGoToStderrWithoutThePassword) {
  ORVANE_NEEDS_PEERS();
  const std::string canary = "Canary-Cli-4410";
  test::writeFile(dir.file("c.enc"), test::opensslBlowfish(plain, canary));
  auto ok = cli({"-vv", "--log-format", "json", "--type", "bf_decrypt", "--pass", "pass:" + canary, dir.file("c.enc")});
  auto bad = cli({"-vv", "--force", "--type", "bfw_decrypt", "--pass", "pass:" + canary, dir.file("c.enc")});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(ok.err.find("Running bfDecrypt"), std::string::npos);
  EXPECT_NE(ok.err.find("\"app_name\":\"orvane-decrypt\""), std::string::npos);
  EXPECT_NE(bad.err.find("Running bfwDecrypt"), std::string::npos);
  // All four streams are searched at once, so a leak anywhere fails the test.
  EXPECT_EQ((ok.err + bad.err + ok.out + bad.out).find(canary), std::string::npos);
  // Output file names are checked too, since they are derived from input names and could carry
  // other text.
  for (const auto& name : dir.list()) EXPECT_EQ(name.find(canary), std::string::npos);
}

// Quiet unless asked: nothing on standard error on success, one line per
// failed input; -v adds info lines, -vv debug lines, as text unless JSON
// is asked for.
TEST_F(CliTest, QuietUnlessAsked) {
  // Without --settings a successful run prints only the output path and writes nothing to stderr.
  auto noSettings = test::run({kBin, "--type", "aes_decrypt", "--pass", "pass:typed-pw", dir.file("backup.enc")});
  EXPECT_EQ(noSettings.status, 0) << noSettings.err;
  EXPECT_EQ(noSettings.err, "");
  EXPECT_EQ(noSettings.out, dir.file("decrypted_backup.tar.gz") + "\n");

  // settings.json is no encrypted file, so both inputs fail and each must give exactly one stderr
  // line.
  auto failed = cli({"--type", "bfw_decrypt", "--pass", "pass:x", dir.file("backup.enc"), dir.file("settings.json")});
  EXPECT_EQ(failed.status, 1);
  std::istringstream lines(failed.err);
  std::vector<std::string> seen;
  for (std::string line; std::getline(lines, line);) seen.push_back(line);
  ASSERT_EQ(seen.size(), 2u) << failed.err;
  EXPECT_TRUE(seen[0].starts_with(dir.file("backup.enc") + ": Error: ")) << seen[0];
  EXPECT_TRUE(seen[1].starts_with(dir.file("settings.json") + ": Error: ")) << seen[1];

  // -v adds info lines (here about the absent settings file) but no debug lines, and stays in text
  // form: no line starts a JSON object.
  auto info = test::run({kBin, "-v", "--type", "aes_decrypt", "--pass", "pass:typed-pw", "--force",
                         dir.file("backup.enc")});
  EXPECT_NE(info.err.find(" info No settings file "), std::string::npos) << info.err;
  EXPECT_EQ(info.err.find("Running aesDecrypt"), std::string::npos) << info.err;
  EXPECT_EQ(info.err.find("{\""), std::string::npos) << info.err;
  auto debug = cli({"-vv", "--type", "aes_decrypt", "--pass", "pass:typed-pw", "--force", dir.file("backup.enc")});
  EXPECT_NE(debug.err.find(" debug Running aesDecrypt"), std::string::npos) << debug.err;
  // Under --log-format json every stderr line must be a JSON object.
  auto json = cli({"-vv", "--log-format", "json", "--type", "aes_decrypt", "--pass", "pass:typed-pw", "--force",
                   dir.file("backup.enc")});
  std::istringstream jsonLines(json.err);
  for (std::string line; std::getline(jsonLines, line);) {
    // With exceptions off, a bad line parses to a discarded value, so is_object fails the
    // expectation instead of throwing out of the test.
    auto entry = nlohmann::json::parse(line, nullptr, false);
    EXPECT_TRUE(entry.is_object()) << line;
  }
  EXPECT_NE(json.err.find("\"msg\":\"Running aesDecrypt\""), std::string::npos) << json.err;
}

// Checks that a run which cannot create its output reports one clear error and leaves the
// directory unchanged.
TEST_F(CliTest, UnwritableDirectoryFailsCleanly) {
#ifdef _WIN32
  GTEST_SKIP() << "runs setpriv; windows_test.cc has the read-only directory";
#else
  // Dropping to uid/gid 65534 needs root and setpriv; without either the test is skipped.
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
  EXPECT_TRUE(r.err.starts_with(dir.file("backup.enc") + ": Error: open ")) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  // Exactly one newline: the open error, and nothing else on stderr.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // The directory listing must match the one taken before the run, so no partial output file is
  // left behind.
  EXPECT_EQ(dir.list(), before);
#endif
}

// Passwords whose bytes are no UTF-8 reach the key derivation unchanged
// from every source, as openssl takes them (the prompt: see the terminal
// tests).
TEST_F(CliTest, PasswordBytesAsGiven) {
  // Both passwords are bytes that are not valid UTF-8; the second also holds a control byte.
  const std::string passwords[] = {
      "\xe9t\xe9-Cl\xe9",       // Latin-1
      "\xff\xfe\xc3(\x80pw\x01",  // no UTF-8 at all
  };
  for (const auto& pw : passwords) {
    SCOPED_TRACE(testing::PrintToString(pw));
    test::writeFile(dir.file("pw"), pw + "\n");
    // openssl reads the first line of the password file, so the cipher is made from exactly the
    // bytes in `pw`.
    std::string cipher = test::opensslEnc({"-aes-256-cbc", "-md", "sha256", "-salt", "-a", "-pass",
                                           "file:" + dir.file("pw")}, plain);
    test::writeFile(dir.file("latin.enc"), cipher);
    struct Source {
      std::string arg;
      std::string stdinText;
      std::vector<std::string> env;
    } sources[] = {
        {"pass:" + pw, "", {}},
        {"env:ODD_PW", "", {"ODD_PW=" + pw}},
        {"file:" + dir.file("pw"), "", {}},
        {"stdin", pw + "\n", {}},
    };
    for (const auto& source : sources) {
      // "-o -" sends the decrypted bytes to stdout, so no output file has to be read back.
      auto r = cli({"--type", "aes_decrypt", "--pass", source.arg, "-o", "-", dir.file("latin.enc")}, source.stdinText,
                   source.env);
      EXPECT_EQ(r.status, 0) << source.arg << ": " << r.err;
      // EXPECT_TRUE keeps a mismatch from printing 4000 binary bytes.
      EXPECT_TRUE(r.out == plain) << source.arg;
    }
  }
}

// A file of none of the forms, with --type left out (auto) and with
// --identify: said in words, exit status 1.
TEST_F(CliTest, UnrecognisedFiles) {
  // Random bytes and plain text: neither may be taken for any encrypted form.
  test::writeFile(dir.file("noise.bin"), test::randomBytes(5000, 9));
  test::writeFile(dir.file("notes.txt"), "Just a plain text file.\n");
  for (const auto& name : {"noise.bin", "notes.txt"}) {
    auto decrypt = cli({"--pass", "pass:typed-pw", dir.file(name)});
    EXPECT_EQ(decrypt.status, 1);
    EXPECT_EQ(decrypt.err,
              dir.file(name) + ": Error: this file is not one of the encrypted forms this program reads\n");
    EXPECT_EQ(decrypt.out, "");
    // --identify answers on stdout, even for an unrecognised file, and still exits 1.
    auto identify = cli({"--identify", dir.file(name)});
    EXPECT_EQ(identify.status, 1);
    EXPECT_EQ(identify.out, dir.file(name) + ": none of the encrypted forms this program reads\n");
    EXPECT_EQ(identify.err, "");
  }
}

// Each form recognised, by --identify (with the window's answers) and by a
// decryption without --type; a wrong password leaves it undecided and says
// why. The salted fixtures have a fixed salt, so that what their last
// blocks give under each key cannot change between runs.
TEST_F(CliTest, RecognisedFiles) {
  // Encrypts `plain` with a fixed salt, then base64-encodes it with 64-character lines, as openssl
  // -a writes.
  auto salted = [&](const std::string& cipher, const std::string& pw) {
    return test::base64Encode(test::fixedSaltStream(cipher, plain, pw), 64);
  };
  // Blowfish ECB with MD5 key derivation; openssl needs its legacy provider for Blowfish.
  const std::string bf = "-bf-ecb -md md5 -provider legacy -provider default";
  test::writeFile(dir.file("aes.enc"), salted("-aes-256-cbc -md sha256", "typed-pw"));
  test::writeFile(dir.file("bf.enc"), salted(bf, "typed-pw"));
  test::writeFile(dir.file("default.enc"), salted(bf, "Def-Pw-1"));
  test::writeFile(dir.file("tamrel.enc"), salted(bf, "Tam-Pw-2"));
  test::writeFile(dir.file("upload.bin"), test::uploaderFile(plain, "typed-pw"));
  auto gz = test::run({"gzip", "-c"}, plain);
  test::writeFile(dir.file("old.tgz"), gz.out);

  const std::string ossido = "bf_decrypt (Appliance › Ossido; Appliance › Trelvik › 8.3.x or 8.4.x; Linux › Pellix)";
  const std::string tamrel = "tamrel_bf_decrypt (Linux › Tamrel)";
  struct Case {
    std::string file;
    // With "pass:" and nothing after it the typed password is empty, so the defaults from
    // settings.json decide.
    bool typed;  // with --pass pass:typed-pw, else the defaults decide
    std::string identified;
  } cases[] = {
      {"aes.enc", true, "aes_decrypt (Appliance › Trelvik › 8.5.x and newer)"},
      {"bf.enc", true, ossido + ", alike: " + tamrel},
      {"default.enc", false, ossido},
      {"tamrel.enc", false, tamrel},
      {"upload.bin", true, "bfw_decrypt (Windows)"},
      {"old.tgz", false, "oldApp_decrypt (Appliance › Trelvik › 8.2.x or earlier)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // bf.enc under a typed password fits both Blowfish forms, so its identification lists tamrel
    // as alike. default.enc and tamrel.enc are told apart by which default decrypts them.
    std::vector<std::string> pass = {"--pass", c.typed ? "pass:typed-pw" : "pass:"};
    auto identify = cli({"--identify", pass[0], pass[1], dir.file(c.file)});
    EXPECT_EQ(identify.status, 0) << identify.err;
    EXPECT_EQ(identify.out, dir.file(c.file) + ": " + c.identified + "\n");
    // old.tgz is only identified, never decrypted.
    if (c.file == "old.tgz") continue;  // a gzip stream, but no archive of encrypted members
    auto decrypt = cli({"-v", "-o", "-", pass[0], pass[1], dir.file(c.file)});
    EXPECT_EQ(decrypt.status, 0) << decrypt.err;
    EXPECT_TRUE(decrypt.out == plain);
    // The type key is the identification up to its first space, e.g. "aes_decrypt" from
    // "aes_decrypt (Appliance › ...".
    std::string key = c.identified.substr(0, c.identified.find(' '));
    EXPECT_NE(decrypt.err.find("Recognised " + dir.file(c.file) + " as " + key + ": "), std::string::npos)
        << decrypt.err;
  }

  // With no --type and a wrong password no form can be confirmed. The error lists the candidates,
  // asks for --type, and writes no output.
  auto wrong = cli({"--pass", "pass:not-it", dir.file("aes.enc")});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_TRUE(wrong.err.starts_with(dir.file("aes.enc") + ": Error: this file may be any of ")) << wrong.err;
  EXPECT_NE(wrong.err.find("the typed password of none of them); choose one with --type\n"), std::string::npos)
      << wrong.err;
  EXPECT_FALSE(test::fileExists(dir.file("decrypted_aes.tar.gz")));
}

// A request line far beyond any real request is answered with an error
// without being held in memory, and the next line is served.
TEST_F(CliTest, MessagesModeCapsALine) {
  // A 64 MiB line must not be held in memory, and the valid request after it must still be
  // answered.
  std::string request = nlohmann::json{{"name", "msg_payload"},
                                       {"payload", {{"type", "aes_decrypt"},
                                                    {"path", dir.file("backup.enc")},
                                                    {"password", "typed-pw"}}}}
                            .dump();
  // 64 << 20 is 67108864 'x' bytes on one line, followed by a real request on the next.
  std::string input = std::string(64 << 20, 'x') + "\n" + request + "\n";
  // /usr/bin/time adds "peak <max resident KiB>" to stderr after the program exits.
  auto r = test::run({"/usr/bin/time", "-f", "peak %M", kBin, "--messages", "--settings", dir.file("settings.json")},
                     input);
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> replies;
  for (std::string line; std::getline(lines, line);) replies.push_back(line);
  ASSERT_EQ(replies.size(), 2u) << r.out.substr(0, 500);
  std::sort(replies.begin(), replies.end());
  // The handler's own reply to a message over its limit, naming its size.
  EXPECT_EQ(replies[0], oversizedReply(64 << 20));
  EXPECT_NE(replies[0].find("Request too large"), std::string::npos) << replies[0];
  EXPECT_EQ(nlohmann::json::parse(replies[1])["name"], "msg_payload.callback");
  // A 64 MiB line read whole would take at least 64 MiB. AddressSanitizer's
  // own memory hides that difference, so the bound holds for plain builds.
#if !defined(__SANITIZE_ADDRESS__)
  long peakKiB = std::stol(r.err.substr(r.err.rfind("peak ") + 5));
  // 32 * 1024 KiB is 32 MiB, half the line's size, so reading the line whole would break the
  // bound.
  EXPECT_LT(peakKiB, 32 * 1024) << r.err;
#endif
}

// Standard input that cannot be read ends the serving with the read's
// cause, as every other read of standard input reports it.
TEST_F(CliTest, MessagesModeUnreadableStandardInput) {
#ifndef _WIN32
  // $0 is the binary, $1 the settings file, $2 the scratch directory. The first redirect makes
  // stdin a directory; the second opens a new file write-only as stdin. Either way the read fails.
  for (const char* redirect : {"< \"$2\"", "0> \"$2/written\""}) {
    SCOPED_TRACE(redirect);
    auto r = test::run({"sh", "-c", std::string("exec \"$0\" --settings \"$1\" --messages ") + redirect, kBin,
                        dir.file("settings.json"), dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex("orvane-decrypt: Error: read standard input: [^\n]+\n"))) << r.err;
  }
#endif
}

// The page's wizard keeps its own table; every decrypter type it can reach
// must be one the back-end lists, and the back-end lists no type the page
// cannot reach.
TEST_F(CliTest, ListTypesMatchesThePageWizard) {
  // --list-types prints one type per unindented line, with its name as the first word; indented
  // lines are skipped.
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
  // Captures every `path: "...decrypt..."` value in the page script, which is the set of types its
  // wizard can reach.
  std::regex path(R"re(path: "([A-Za-z_]*decrypt[A-Za-z_]*)")re");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), path); it != std::sregex_iterator(); ++it) {
    wizard.insert((*it)[1]);
  }
  EXPECT_EQ(listed, wizard);
  // Both sets must hold exactly the five types, so adding one on only one side fails here.
  EXPECT_EQ(listed.size(), 5u);
}

}  // namespace
}  // namespace orvane
