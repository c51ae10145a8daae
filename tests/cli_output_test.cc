// Where orvane-decrypt writes: -o, -O, standard output, stream inputs,
// existing outputs and two inputs with one output, checked with the real
// tools a script would pipe it into (cmp, tar).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/cli_fixture.h"

namespace orvane::test {
namespace {

// Adds only `expand` to the shared CLI fixture, which turns the directory marker in expected
// outputs into the scratch path of the case being run.
class CliOutputTest : public CliFixture {
 protected:
  // Replaces every "$D" in `text` with `d`. For example, with d = "/tmp/s1", "$D/target.tgz"
  // becomes "/tmp/s1/target.tgz". Only `out` and `err` go through it, never `script`.
  static std::string expand(std::string text, const std::string& d) {
    // Each search starts again from the front of `text`, so replacements are made left to right
    // until no marker remains.
    for (size_t at; (at = text.find("$D")) != std::string::npos;) text.replace(at, 2, d);
    return text;
  }
};

// Each case is a shell script whose whole standard output and standard error are compared exactly.
// Cases where the tool is expected to fail end with `; echo $?` or similar, so the script itself
// still exits 0 and the tool's status shows up in the compared output.
TEST_F(CliOutputTest, WhereOutputsGo) {
  struct Case {
    const char* what;
    const char* script;
    const char* out;  // $D stands for the directory
    // Defaulted to empty: a case that gives no `err` expects nothing at all on standard error.
    const char* err = "";
  } cases[] = {
      {"-o FILE", "$BIN $OPTS -o out.tgz backup.enc && cmp out.tgz plain.tgz", "out.tgz\n"},
      {"-O DIR", "mkdir o && $BIN $OPTS -O o $D/backup.enc && cmp o/decrypted_backup.tar.gz plain.tgz",
       "o/decrypted_backup.tar.gz\n"},
      {"-o - into cmp", "$BIN $OPTS -o - backup.enc | cmp - plain.tgz && echo same", "same\n"},
      {"-o - into tar", "$BIN $OPTS -o - backup.enc | tar -tz | sort", "a.txt\nb.txt\n"},
      {"- from a pipe to stdout", "cat backup.enc | $BIN $OPTS - | cmp - plain.tgz && echo same", "same\n"},
      {"- from a pipe to -o", "cat backup.enc | $BIN $OPTS -o piped.tgz - && cmp piped.tgz plain.tgz",
       "piped.tgz\n"},
      {"/dev/stdin from a file", "$BIN $OPTS /dev/stdin < backup.enc | cmp - plain.tgz && echo same", "same\n"},
      {"/dev/stdin from a pipe with -O",
       "mkdir o && cat backup.enc | $BIN $OPTS -O o /dev/stdin && cmp o/decrypted_sttar.gz plain.tgz",
       "o/decrypted_sttar.gz\n"},
      {"a FIFO to -o",
       "mkfifo f.enc && (timeout 10 cat backup.enc > f.enc 2>/dev/null &) && $BIN $OPTS -o fifo.tgz f.enc && "
       "cmp fifo.tgz plain.tgz",
       "fifo.tgz\n"},
      {"a FIFO whose writer comes late",
       "mkfifo f.enc && (sleep 0.3; timeout 10 cat backup.enc > f.enc) 2>/dev/null & "
       "$BIN $OPTS f.enc | cmp - plain.tgz && echo same",
       "same\n"},
      {"-o into a FIFO",
       "mkfifo out.fifo && (timeout 10 cat out.fifo > got.tgz 2>/dev/null &) && $BIN $OPTS -o out.fifo backup.enc && "
       "sleep 0.2 && cmp got.tgz plain.tgz && test -p out.fifo",
       "out.fifo\n"},
      {"-o /dev/null", "$BIN $OPTS -o /dev/null backup.enc && test -c /dev/null", "/dev/null\n"},
      {"-o through a link", "echo old > target.tgz && ln -s target.tgz link.tgz && "
                            "$BIN $OPTS -f -o link.tgz backup.enc && test -L link.tgz && cmp target.tgz plain.tgz",
       "$D/target.tgz\n"},
      {"an existing output is kept",
       "echo old > decrypted_backup.tar.gz && chmod 644 decrypted_backup.tar.gz && $BIN $OPTS backup.enc; "
       "echo \"status $?\"; cat decrypted_backup.tar.gz; stat -c %a decrypted_backup.tar.gz",
       "status 1\nold\n644\n",
       "backup.enc: Error: decrypted_backup.tar.gz exists; use --force to replace it\n"},
      {"--force replaces it, 0600",
       "echo old > decrypted_backup.tar.gz && chmod 644 decrypted_backup.tar.gz && $BIN $OPTS --force backup.enc && "
       "cmp decrypted_backup.tar.gz plain.tgz && stat -c %a decrypted_backup.tar.gz",
       "decrypted_backup.tar.gz\n600\n"},
      {"-o refuses an existing file too", "echo old > out.tgz && $BIN $OPTS -o out.tgz backup.enc; echo $?",
       "1\n", "backup.enc: Error: out.tgz exists; use --force to replace it\n"},
      {"two inputs, one output",
       "cp backup.enc site.enc && cp backup.enc site.aes && $BIN $OPTS site.enc site.aes; echo \"status $?\"; "
       "cmp decrypted_site.tar.gz plain.tgz",
       "decrypted_site.tar.gz\nstatus 1\n",
       "site.aes: Error: decrypted_site.tar.gz is already the output of site.enc\n"},
      {"two spellings of one output", "$BIN $OPTS backup.enc ./backup.enc; echo \"status $?\"",
       "decrypted_backup.tar.gz\nstatus 1\n",
       "./backup.enc: Error: ./decrypted_backup.tar.gz is already the output of backup.enc\n"},
      {"two inputs to standard output", "cp backup.enc b.enc && cat backup.enc | $BIN $OPTS - -o - b.enc; echo $?",
       "2\n", "orvane-decrypt: -o names the output of one INPUT; for several, use -O DIR\n"
              "Try 'orvane-decrypt --help' for more information.\n"},
      {"a path and standard output: no path printed",
       "cp backup.enc b.enc && cat backup.enc | $BIN $OPTS - b.enc | cmp - plain.tgz && "
       "cmp decrypted_b.tar.gz plain.tgz && echo same",
       "same\n"},
      // Into a pipe a name is printed as it is, for the script that opens
      // it; messages on standard error stay one line each.
      {"a name with a newline, into a pipe",
       "cp backup.enc \"$(printf 'line\\nbreak.enc')\" && out=$($BIN $OPTS \"$(printf 'line\\nbreak.enc')\") && "
       "cmp \"$out\" plain.tgz && test \"$out\" = \"$(printf 'decrypted_line\\nbreak.tar.gz')\" && echo same",
       "same\n"},
      {"--extract's folder with a tab, into a pipe",
       "mkdir x && cp backup.enc \"$(printf 'tab\\there.enc')\" && "
       "made=$($BIN $OPTS --extract x \"$(printf 'tab\\there.enc')\") && test -f \"$made/a.txt\" && "
       "test \"$made\" = \"$(printf 'x/tab\\there')\" && echo found",
       "found\n"},
      {"a name with a newline on standard error",
       "$BIN $OPTS \"$(printf 'no\\npe.enc')\"; echo \"status $?\"", "status 1\n",
       "no\\npe.enc: Error: open no\\npe.enc: No such file or directory\n"},
      {"one line per failure", "$BIN $OPTS nope.enc backup.enc nope2.enc; echo \"status $?\"",
       "decrypted_backup.tar.gz\nstatus 1\n",
       "nope.enc: Error: open nope.enc: No such file or directory\n"
       "nope2.enc: Error: open nope2.enc: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    // Labels every failed expectation below with the case's `what`, since all cases share one
    // test.
    SCOPED_TRACE(c.what);
    // Each case in a directory of its own holding the two fixtures.
    ScratchDir scratch;
    // Every case gets fresh copies of the encrypted input and its expected plaintext. A case that
    // creates, replaces or refuses files therefore cannot affect the next one.
    writeFile(scratch.file("backup.enc"), readFile(dir.file("backup.enc")));
    writeFile(scratch.file("plain.tgz"), plain);
    // A temporary directory of its own is passed as TMPDIR, so anything the tool leaves behind
    // there can be seen afterwards.
    ScratchDir tmp;
    // The scripts name files relative to the scratch directory (backup.enc, plain.tgz), so that
    // directory is where they run.
    auto r = sh(c.script, scratch.path(), {"TMPDIR=" + tmp.path()});
    EXPECT_EQ(r.out, expand(c.out, scratch.path()));
    EXPECT_EQ(r.err, expand(c.err, scratch.path()));
    // Exit status 0 means the script's own checks (`cmp`, `test`, `&&` chains) all passed, not
    // necessarily that the tool succeeded.
    EXPECT_EQ(r.status, 0);
    // No temporary file is left, whatever happened.
    EXPECT_TRUE(tmp.list().empty()) << testing::PrintToString(tmp.list());
    // Names containing ".part" or ".orvane-input" are treated as leftovers in the scratch
    // directory; none may remain after any case, whether it succeeded or failed.
    for (const auto& name : scratch.list()) {
      EXPECT_EQ(name.find(".part"), std::string::npos) << name;
      EXPECT_EQ(name.find(".orvane-input"), std::string::npos) << name;
    }
  }
  // Nothing was ever written into /dev.
  auto dev = run({"sh", "-c", "ls -a /dev | grep -c decrypted"});
  EXPECT_EQ(dev.out, "0\n");
}

// An input on a directory its user cannot write to: beside it nothing can
// be written, with -O elsewhere everything works and the input's directory
// is untouched.
TEST_F(CliOutputTest, ReadOnlyInputDirectoryWithOutputDir) {
  // The test needs root to set up ownership, and setpriv to run the tool as uid 65534; without
  // either it is skipped rather than failed.
  if (access("/usr/bin/setpriv", X_OK) != 0 || geteuid() != 0) GTEST_SKIP() << "needs root and setpriv";
  // Root ignores permissions; an unprivileged user meets them.
  ::chmod(dir.path().c_str(), 0755);
  ::mkdir(dir.file("ro").c_str(), 0755);
  ::mkdir(dir.file("out").c_str(), 0700);
  // The output directory belongs to 65534 with mode 0700, so only that user can write into it. The
  // assertion stops the test if the chown fails, because every later check depends on it.
  ASSERT_EQ(::chown(dir.file("out").c_str(), 65534, 65534), 0);
  // ro stays root-owned with mode 0755, so 65534 can read this input but cannot create anything
  // beside it.
  writeFile(dir.file("ro/backup.enc"), readFile(dir.file("backup.enc")));
  ::chmod(dir.file("ro/backup.enc").c_str(), 0644);
  ::chmod(dir.file("settings.json").c_str(), 0644);
  // Puts setpriv and the fixed options in front of the given arguments. The settings file was made
  // world-readable just above so that 65534 can read it.
  auto asNobody = [&](std::vector<std::string> args) {
    // `--clear-groups` drops the supplementary groups inherited from root, so no group membership
    // grants write access to ro.
    args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kCliBin, "--settings",
                               dir.file("settings.json"), "--type", "aes_decrypt", "--pass", "pass:typed-pw"});
    return run(args);
  };
  // With no -O, the output would go beside the input in ro; that must fail with the system's
  // permission error and status 1.
  auto beside = asNobody({dir.file("ro/backup.enc")});
  EXPECT_EQ(beside.status, 1);
  EXPECT_NE(beside.err.find("Permission denied"), std::string::npos) << beside.err;
  auto elsewhere = asNobody({"-O", dir.file("out"), dir.file("ro/backup.enc")});
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
  // The printed name is the absolute path because -O was given an absolute directory.
  EXPECT_EQ(elsewhere.out, dir.file("out/decrypted_backup.tar.gz") + "\n");
  EXPECT_EQ(elsewhere.err, "");
  EXPECT_EQ(readFile(dir.file("out/decrypted_backup.tar.gz")), plain);
  // Listing ro after both runs shows that the failed run left no partial or temporary file beside
  // the input.
  std::vector<std::string> ro;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("ro"))) {
    ro.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(ro, std::vector<std::string>{"backup.enc"});
}

}  // namespace
}  // namespace orvane::test
