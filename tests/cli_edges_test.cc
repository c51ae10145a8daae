// orvane-decrypt at its edges, as a hostile caller or a careless script
// meets them: outputs that are inputs, links and FIFOs where an output
// goes, closed and full standard streams, empty option values, a password
// file that is the data stream, names with control characters, endless
// streams and salted streams in binary form. Each case says how it ends
// and shows that nothing was lost or left behind.
#include <gtest/gtest.h>

#include "orvane/version.h"
#include "tests/cli_fixture.h"

namespace orvane::test {
namespace {

class CliEdgesTest : public CliFixture {};

constexpr const char* kTryHelp = "Try 'orvane-decrypt --help' for more information.\n";

TEST_F(CliEdgesTest, EachEdgeFailsCleanlyAndLosesNothing) {
  struct Case {
    const char* what;
    const char* script;  // ends by echoing "status N" of the call under test, then its own checks
    std::string out;
    std::string err = "";
  } cases[] = {
      // Outputs that are inputs of the same call.
      {"an output that is another input",
       "cp backup.enc decrypted_backup.tar.gz && cp backup.enc keep && "
       "$BIN $OPTS --force backup.enc decrypted_backup.tar.gz; echo \"status $?\"; "
       "cmp keep decrypted_backup.tar.gz && cmp decrypted_decrypted_backup.tartar.gz plain.tgz && echo kept",
       "decrypted_decrypted_backup.tartar.gz\nstatus 1\nkept\n",
       "backup.enc: Error: decrypted_backup.tar.gz is one of this call's inputs; write the output elsewhere with -o "
       "or -O\n"},
      {"-o naming a hard link of the input",
       "ln backup.enc same.enc && cp backup.enc keep && $BIN $OPTS -f -o same.enc backup.enc; echo \"status $?\"; "
       "cmp keep backup.enc && echo kept",
       "status 1\nkept\n",
       "backup.enc: Error: same.enc is one of this call's inputs; write the output elsewhere with -o or -O\n"},
      {"-o through a link to the input",
       "ln -s backup.enc out.tgz && cp backup.enc keep && $BIN $OPTS -f -o out.tgz backup.enc; echo \"status $?\"; "
       "cmp keep backup.enc && echo kept",
       "status 1\nkept\n",
       "backup.enc: Error: $D/backup.enc is one of this call's inputs; write the output elsewhere with -o or -O\n"},
      {"-O onto the input itself",
       "mkdir o && cp backup.enc o/decrypted_backup.tar.gz && cp backup.enc keep && "
       "$BIN $OPTS -f -O o backup.enc o/decrypted_backup.tar.gz; echo \"status $?\"; "
       "cmp keep o/decrypted_backup.tar.gz && echo kept",
       "o/decrypted_decrypted_backup.tartar.gz\nstatus 1\nkept\n",
       "backup.enc: Error: o/decrypted_backup.tar.gz is one of this call's inputs; write the output elsewhere with "
       "-o or -O\n"},

      // A link at the default output or in -O's directory is the output's
      // own name: kept without --force, replaced (not written through) with it.
      {"a link at the default output is kept",
       "echo victim > victim && ln -s ../victim d/decrypted_backup.tar.gz && "
       "$BIN $OPTS d/backup.enc; echo \"status $?\"; cat victim; test -L d/decrypted_backup.tar.gz && echo link",
       "status 1\nvictim\nlink\n",
       "d/backup.enc: Error: d/decrypted_backup.tar.gz exists; use --force to replace it\n"},
      {"--force replaces the link, never its target",
       "echo victim > victim && chmod 640 victim && ln -s ../victim d/decrypted_backup.tar.gz && "
       "$BIN $OPTS --force d/backup.enc; echo \"status $?\"; cat victim; stat -c %a victim; "
       "test ! -L d/decrypted_backup.tar.gz && cmp d/decrypted_backup.tar.gz plain.tgz && echo replaced",
       "d/decrypted_backup.tar.gz\nstatus 0\nvictim\n640\nreplaced\n"},
      {"--force with -O replaces the link there",
       "echo victim > victim && mkdir o && ln -s ../victim o/decrypted_backup.tar.gz && "
       "$BIN $OPTS --force -O o backup.enc; echo \"status $?\"; cat victim; "
       "test ! -L o/decrypted_backup.tar.gz && cmp o/decrypted_backup.tar.gz plain.tgz && echo replaced",
       "o/decrypted_backup.tar.gz\nstatus 0\nvictim\nreplaced\n"},
      {"a FIFO at the default output is kept",
       "mkfifo decrypted_backup.tar.gz && timeout 10 $BIN $OPTS backup.enc; echo \"status $?\"; "
       "test -p decrypted_backup.tar.gz && echo fifo",
       "status 1\nfifo\n", "backup.enc: Error: decrypted_backup.tar.gz exists; use --force to replace it\n"},
      {"--force replaces a FIFO at the default output",
       "mkfifo decrypted_backup.tar.gz && timeout 10 $BIN $OPTS --force backup.enc; echo \"status $?\"; "
       "cmp decrypted_backup.tar.gz plain.tgz && echo replaced",
       "decrypted_backup.tar.gz\nstatus 0\nreplaced\n"},

      // Closed standard descriptors: no hang, input empty, output failing.
      {"closed standard input as the input", "timeout 10 $BIN --pass pass:x - <&-; echo \"status $?\"", "status 1\n",
       "-: Error: this file is not one of the encrypted forms this program reads\n"},
      {"closed standard input for the password",
       "timeout 10 $BIN --type aes_decrypt --pass stdin backup.enc <&-; echo \"status $?\"", "status 2\n",
       std::string("orvane-decrypt: read standard input: nothing to read\n") + kTryHelp},
      {"closed standard input for --messages", "timeout 10 $BIN --messages <&-; echo \"status $?\"", "status 0\n"},
      {"closed standard output for -o -", "(timeout 10 $BIN $OPTS -o - backup.enc >&-; echo \"status $?\" >&3) 3>&1",
       "status 1\n", "backup.enc: Error: write standard output: Bad file descriptor\n"},

      // A full standard output fails every mode that writes to it.
      {"--identify into a full disk", "$BIN --identify --pass pass:typed-pw backup.enc > /dev/full; echo \"status $?\"", "status 1\n",
       "orvane-decrypt: Error: write standard output: No space left on device\n"},
      {"--list-types into a full disk", "$BIN --list-types > /dev/full; echo \"status $?\"", "status 1\n",
       "orvane-decrypt: Error: write standard output: No space left on device\n"},
      {"--completion into a full disk", "$BIN --completion bash > /dev/full; echo \"status $?\"", "status 1\n",
       "orvane-decrypt: Error: write standard output: No space left on device\n"},
      {"the list of outputs into a full disk", "$BIN $OPTS backup.enc > /dev/full; echo \"status $?\"", "status 1\n",
       "backup.enc: Error: cannot write to standard output: No space left on device\n"},

      // Empty option values, a password file that is the data stream.
      {"an empty -o", "$BIN $OPTS -o '' backup.enc; echo \"status $?\"; test ! -e decrypted_backup.tar.gz && echo none",
       "status 2\nnone\n",
       std::string("orvane-decrypt: -o needs a file name, or - for standard output; it was given an empty one\n") +
           kTryHelp},
      {"an empty -O", "$BIN $OPTS -O '' backup.enc; echo \"status $?\"; test ! -e decrypted_backup.tar.gz && echo none",
       "status 2\nnone\n", std::string("orvane-decrypt: --output-dir: Directory does not exist: \n") + kTryHelp},
      {"--pass file:/dev/stdin with the input -",
       "$BIN --type aes_decrypt --pass file:/dev/stdin - < backup.enc; echo \"status $?\"", "status 2\n",
       std::string("orvane-decrypt: --pass file:/dev/stdin and the input - cannot both read one stream\n") + kTryHelp},

      // Names with control characters stay on one line.
      {"a failing name with a line break", "$BIN $OPTS \"$(printf 'bad\\nname.enc')\"; echo \"status $?\"",
       "status 1\n", "bad\\nname.enc: Error: open bad\\nname.enc: No such file or directory\n"},
      // Into a pipe, as it is, for the script that reads it (escaped on a
      // terminal: cli_terminal_test).
      {"a listed output with a tab and an escape",
       "cp backup.enc \"$(printf 'a\\tb\\033.enc')\" && $BIN $OPTS \"$(printf 'a\\tb\\033.enc')\"; "
       "echo \"status $?\"",
       "decrypted_a\tb\x1b.tar.gz\nstatus 0\n"},
      {"--identify of a name with a line break",
       "cp backup.enc \"$(printf 'x\\ny.enc')\" && $BIN --identify --pass pass:typed-pw \"$(printf 'x\\ny.enc')\" | "
       "wc -l",
       "1\n"},

      // Endless or wrong streams are refused from their head.
      {"/dev/zero", "timeout 20 $BIN --pass pass:x /dev/zero; echo \"status $?\"", "status 1\n",
       "/dev/zero: Error: this file is not one of the encrypted forms this program reads\n"},
      {"zeros through a pipe, type recognised", "timeout 20 $BIN --pass pass:x - < /dev/zero; echo \"status $?\"",
       "status 1\n", "-: Error: this file is not one of the encrypted forms this program reads\n"},
      {"a log piped in", "yes 'a line of some log' | timeout 20 $BIN --pass pass:x -; echo \"status $?\"", "status 1\n",
       "-: Error: this file is not one of the encrypted forms this program reads\n"},
      {"zeros as the uploader's file",
       "timeout 20 $BIN --type bfw_decrypt --pass pass:x - < /dev/zero; echo \"status $?\"", "status 1\n",
       "-: Error: this file is not a Windows uploader file\n"},
      {"a gzip stream as a salted one",
       "head -c 100000 /dev/urandom | gzip | timeout 20 $BIN $OPTS -; echo \"status $?\"", "status 1\n",
       "-: Error: this file is not a salted AES stream\n"},

      // A salted stream in binary form is named as such.
      {"binary salted file",
       "openssl base64 -d -in backup.enc -out bin.enc && $BIN --pass pass:typed-pw bin.enc; echo \"status $?\"",
       "status 1\n",
       "bin.enc: Error: this file looks like a salted stream in binary form; this program reads the base64 form "
       "(openssl base64 -in FILE -out FILE.b64 converts it)\n"},
      {"binary salted file, identified",
       "openssl base64 -d -in backup.enc -out bin.enc && $BIN --identify --pass pass:typed-pw bin.enc; "
       "echo \"status $?\"",
       "bin.enc: looks like a salted stream in binary form; this program reads the base64 form (openssl base64 "
       "-in FILE -out FILE.b64 converts it)\nstatus 1\n"},
      {"binary salted file with its type",
       "openssl base64 -d -in backup.enc -out bin.enc && $BIN $OPTS bin.enc 2>&1 | grep -c 'binary form'", "1\n"},
      {"binary salted stream", "openssl base64 -d -in backup.enc | $BIN --pass pass:typed-pw -; echo \"status $?\"",
       "status 1\n",
       "-: Error: this file looks like a salted stream in binary form; this program reads the base64 form "
       "(openssl base64 -in FILE -out FILE.b64 converts it)\n"},
      {"binary salted converted as the hint says",
       "openssl base64 -d -in backup.enc -out bin.enc && openssl base64 -in bin.enc -out bin.enc.b64 && "
       "$BIN --pass pass:typed-pw -o out.tgz bin.enc.b64 && cmp out.tgz plain.tgz && echo same",
       "out.tgz\nsame\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch;
    writeFile(scratch.file("backup.enc"), readFile(dir.file("backup.enc")));
    writeFile(scratch.file("plain.tgz"), plain);
    ::mkdir(scratch.file("d").c_str(), 0755);
    writeFile(scratch.file("d/backup.enc"), readFile(dir.file("backup.enc")));
    ScratchDir tmp;
    auto r = sh(c.script, scratch.path(), {"TMPDIR=" + tmp.path()});
    auto expand = [&](std::string text) {
      for (size_t at; (at = text.find("$D")) != std::string::npos;) text.replace(at, 2, scratch.path());
      return text;
    };
    EXPECT_EQ(r.out, expand(c.out));
    EXPECT_EQ(r.err, expand(c.err));
    EXPECT_EQ(r.status, 0);
    // The inputs are as they were, and nothing temporary is left anywhere.
    EXPECT_EQ(readFile(scratch.file("backup.enc")), readFile(dir.file("backup.enc")));
    EXPECT_EQ(readFile(scratch.file("d/backup.enc")), readFile(dir.file("backup.enc")));
    EXPECT_TRUE(tmp.list().empty()) << testing::PrintToString(tmp.list());
    for (const std::string& where : {scratch.path(), scratch.file("d")}) {
      for (const auto& entry : std::filesystem::directory_iterator(where)) {
        const std::string name = entry.path().filename().string();
        for (const char* temporary : {".part", ".lock", ".orvane-input"}) {
          EXPECT_EQ(name.find(temporary), std::string::npos) << where << "/" << name;
        }
      }
    }
  }
}

// No thread for the signal watcher (thread stacks as large as the stack
// limit, here beyond the limit on memory): --version and --help still
// answer; any work is refused with the cause, status 1, nothing written.
TEST_F(CliEdgesTest, NoThreadToWatchForInterruptions) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps its shadow memory beyond any ulimit -v";
#endif
  const std::string limits = "ulimit -s 4000000 && ulimit -v 2000000 && ";
  auto version = sh(limits + "exec $BIN --version");
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "orvane-decrypt " + std::string(kVersion) + "\n");
  auto help = sh(limits + "exec $BIN --help");
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_TRUE(help.out.starts_with("Decrypts ")) << help.out;
  auto work = sh(limits + "exec $BIN $OPTS backup.enc");
  EXPECT_EQ(work.status, 1);
  EXPECT_EQ(work.out, "");
  const std::string said = "orvane-decrypt: Error: cannot start the thread that watches for interruptions: ";
  EXPECT_TRUE(work.err.starts_with(said) && work.err.size() > said.size() + 1 && work.err.ends_with("\n") &&
              work.err.find('\n') == work.err.size() - 1)
      << work.err;
  EXPECT_FALSE(fileExists(dir.file("decrypted_backup.tar.gz")));
}

}  // namespace
}  // namespace orvane::test
