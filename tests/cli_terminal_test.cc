// orvane-decrypt on a terminal (a pseudo-terminal): the progress line, the
// password prompt, colours; and interrupted by signals in the middle of a
// large input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "decrypter/request_pool.h"
#include "tests/cli_fixture.h"
#include "tests/terminal.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

class CliTerminalTest : public CliFixture {
 protected:
  // 150 MB of zeros encrypted by openssl (a little over 200 MB of base64):
  // an input whose decryption lasts long enough to be interrupted.
  static const std::string& bigInput() {
    static ScratchDir* where = new ScratchDir;
    static const std::string path = [] {
      std::string file = where->file("big.enc");
      auto made = run({"sh", "-c",
                       "head -c 150000000 /dev/zero | openssl enc -aes-256-cbc -md sha256 -salt -a "
                       "-pass pass:typed-pw -out " +
                           shellQuote(file)});
      EXPECT_EQ(made.status, 0) << made.err;
      return file;
    }();
    return path;
  }

  // A FIFO fed with `text` in two parts, the second after a pause, so that
  // reading it takes longer than the progress line waits.
  std::thread slowWriter(const std::string& fifo, const std::string& text) {
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    return std::thread([fifo, text] {
      int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      size_t half = text.size() / 2;
      (void)!::write(fd, text.data(), half);
      std::this_thread::sleep_for(900ms);
      for (size_t off = half; off < text.size();) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::close(fd);
    });
  }
};

TEST_F(CliTerminalTest, ProgressLineOnATerminalOnly) {
  std::string big = opensslAes(randomBytes(3 << 20, 3), "typed-pw");
  const std::vector<std::string> base = {kCliBin, "--settings", dir.file("settings.json"), "--type", "aes_decrypt",
                                         "--pass", "pass:typed-pw"};
  auto args = [&](std::vector<std::string> more) {
    std::vector<std::string> all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };

  // On the terminal: drawn in place (name, bytes, rate), erased at the end.
  std::thread writer = slowWriter(dir.file("slow.enc"), big);
  auto shown = runOnTerminal(args({"-o", dir.file("a.out"), dir.file("slow.enc")}), {}, dir.file("stdout"));
  writer.join();
  EXPECT_EQ(shown.status, 0) << shown.screen;
  EXPECT_NE(shown.screen.find("\rslow.enc  "), std::string::npos) << testing::PrintToString(shown.screen);
  EXPECT_NE(shown.screen.find(" MiB/s"), std::string::npos) << testing::PrintToString(shown.screen);
  EXPECT_TRUE(shown.screen.ends_with("\r\x1b[K")) << testing::PrintToString(shown.screen);
  EXPECT_EQ(readFile(dir.file("stdout")), dir.file("a.out") + "\n");

  // A regular file: the decrypter's own progress, with the percent of its
  // size and the time left. Its reads are slowed down (strace delays each)
  // so that it takes longer than the line waits.
  if (run({"strace", "-V"}).status == 0) {
    writeFile(dir.file("big.enc"), big);
    auto decrypting =
        // (LeakSanitizer cannot work under ptrace: off for this run.)
        runOnTerminal({"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=read", "-e",
                       "inject=read:delay_exit=100000", kCliBin, "--settings", dir.file("settings.json"), "--type",
                       "aes_decrypt", "--pass", "pass:typed-pw", "-o", dir.file("big.out"), dir.file("big.enc")},
                      {}, dir.file("stdout"));
    EXPECT_EQ(decrypting.status, 0) << decrypting.screen;
    const std::regex line(R"(\rbig\.enc  [0-9]+%  [0-9.]+ MiB / [0-9.]+ MiB  [0-9.]+ [KMG]iB/s  [0-9:]+ left\x1b\[K)");
    EXPECT_TRUE(std::regex_search(decrypting.screen, line)) << testing::PrintToString(decrypting.screen);
    EXPECT_TRUE(decrypting.screen.ends_with("\r\x1b[K")) << testing::PrintToString(decrypting.screen);
    EXPECT_TRUE(readFile(dir.file("big.out")) == readFile(dir.file("a.out")));
  } else {
    ADD_FAILURE() << "strace is missing (scripts/bootstrap installs it)";
  }

  // -q on the terminal: none.
  std::remove(dir.file("slow.enc").c_str());
  writer = slowWriter(dir.file("slow.enc"), big);
  auto quiet = runOnTerminal(args({"-q", "-o", dir.file("b.out"), dir.file("slow.enc")}), {}, dir.file("stdout"));
  writer.join();
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.screen, "");

  // In a pipe: nothing, unless --progress asks; then each line is completed.
  for (bool forced : {false, true}) {
    std::remove(dir.file("slow.enc").c_str());
    writer = slowWriter(dir.file("slow.enc"), big);
    std::vector<std::string> more = {"-o", "-", dir.file("slow.enc")};
    if (forced) more.insert(more.begin(), "--progress");
    auto piped = run(args(more));
    writer.join();
    EXPECT_EQ(piped.status, 0) << piped.err;
    if (forced) {
      EXPECT_TRUE(piped.err.starts_with("\rslow.enc  ")) << testing::PrintToString(piped.err);
      EXPECT_TRUE(piped.err.ends_with("\n")) << testing::PrintToString(piped.err);
      EXPECT_EQ(piped.err.find("\x1b"), std::string::npos);
    } else {
      EXPECT_EQ(piped.err, "");
    }
  }
}

// The prompt takes the typed bytes as they are (no UTF-8 needed), without
// echoing them.
TEST_F(CliTerminalTest, PromptedPasswordBytes) {
  for (const std::string pw : {"\xe9t\xe9-Cl\xe9", "\xff\xfe\xc3(\x80pw"}) {
    writeFile(dir.file("pw"), pw + "\n");
    writeFile(dir.file("odd.enc"), opensslEnc({"-aes-256-cbc", "-md", "sha256", "-salt", "-a", "-pass",
                                               "file:" + dir.file("pw")}, plain));
    auto r = runOnTerminal({kCliBin, "--settings", dir.file("settings.json"), "--type", "aes_decrypt", "-o", "-",
                            dir.file("odd.enc")},
                           {}, dir.file("plain.out"), {{"Password (empty for the default): ", pw + "\n"}});
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_TRUE(readFile(dir.file("plain.out")) == plain);
    EXPECT_EQ(r.screen.find(pw), std::string::npos) << "echoed";
  }
}

// Colours on a terminal unless NO_COLOR is set; decrypted data is not sent
// to a terminal unless forced.
TEST_F(CliTerminalTest, ColoursAndTheTerminalAsOutput) {
  const std::vector<std::string> failing = {kCliBin, "-vv", "--settings", dir.file("settings.json"), "--type",
                                            "bfw_decrypt", "--pass", "pass:x", dir.file("backup.enc")};
  auto coloured = runOnTerminal(failing, {"TERM=xterm"}, dir.file("stdout"));
  EXPECT_EQ(coloured.status, 1);
  EXPECT_NE(coloured.screen.find("\x1b[3"), std::string::npos) << testing::PrintToString(coloured.screen);
  auto plainText = runOnTerminal(failing, {"TERM=xterm", "NO_COLOR=1"}, dir.file("stdout"));
  EXPECT_EQ(plainText.status, 1);
  EXPECT_NE(plainText.screen.find(" error "), std::string::npos) << testing::PrintToString(plainText.screen);
  EXPECT_EQ(plainText.screen.find("\x1b["), std::string::npos) << testing::PrintToString(plainText.screen);

  const std::vector<std::string> toStdout = {kCliBin, "--settings", dir.file("settings.json"), "--type",
                                             "aes_decrypt", "--pass", "pass:typed-pw", "-o", "-",
                                             dir.file("backup.enc")};
  auto refused = runOnTerminal(toStdout, {}, "");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.screen, dir.file("backup.enc") +
                                ": Error: standard output is a terminal; use -o FILE, redirect it, or --force\r\n");
  std::vector<std::string> forced = toStdout;
  forced.insert(forced.begin() + 1, "--force");
  EXPECT_EQ(runOnTerminal(forced, {}, "").status, 0);
}

// On a terminal the names of what was made are escaped, as ls shows them:
// a hostile name holds no command for the terminal and stays one line.
// (Into a pipe they are printed as they are: cli_output_test.)
TEST_F(CliTerminalTest, OutputNamesEscapedOnATerminal) {
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {"decrypted beside it", "line\nbreak\x1b[2J.enc", {}, dir.file("decrypted_line\\nbreak\\x1b[2J.tar.gz")},
      {"unpacked", "tab\there\xc2\x9b.enc", {"--extract", dir.file("x")}, dir.file("x") + "/tab\\there\\xc2\\x9b"},
  };
  ::mkdir(dir.file("x").c_str(), 0755);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir.file(c.input), readFile(dir.file("backup.enc")));
    std::vector<std::string> argv = {kCliBin, "-q", "--settings", dir.file("settings.json"), "--type",
                                     "aes_decrypt", "--pass", "pass:typed-pw"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(dir.file(c.input));
    auto shown = runOnTerminal(argv, {}, "");
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.screen, c.shown + "\r\n");
  }
}

// Names in `dir` and below.
std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().lexically_relative(dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool waitUntil(const std::function<bool()>& condition) {
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// SIGINT, SIGTERM and SIGHUP in the middle of a large input: the exit
// status says which, and no temporary file is left, beside the output or in
// the temporary directory. (A decrypter that does not look for the
// cancellation yet finishes its output first; what is there is whole.)
TEST_F(CliTerminalTest, InterruptionsLeaveNothing) {
  const std::string& bigFile = bigInput();
  struct Case {
    const char* what;
    int sig;
    int times;  // signals sent
    int status;
    bool toStdout;
    bool fromStdin;
    bool earlier;  // an earlier output, replaced with --force
  } cases[] = {
      {"SIGINT twice, output to a file", SIGINT, 2, 130, false, false, false},
      {"SIGINT, an earlier output kept", SIGINT, 1, 130, false, false, true},
      {"SIGTERM, output to standard output", SIGTERM, 1, 143, true, false, false},
      {"SIGHUP while standard input is copied", SIGHUP, 1, 129, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir out, tmp;
    if (c.earlier) writeFile(out.file("big.tgz"), "earlier output");
    std::vector<std::string> argv = {kCliBin, "--settings", dir.file("settings.json"), "--force"};
    argv.insert(argv.end(), {"--type", "aes_decrypt", "--pass", "pass:typed-pw", "-o"});
    argv.push_back(c.toStdout ? "-" : out.file("big.tgz"));
    argv.push_back(c.fromStdin ? "-" : bigFile);
    int feed[2] = {-1, -1};
    if (c.fromStdin) {
      ASSERT_EQ(::pipe2(feed, O_CLOEXEC), 0);
    }
    ScratchDir logs;
    int err = ::open(logs.file("stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const auto before = tree(out.path());
    pid_t pid = spawn(argv, {"TMPDIR=" + tmp.path()}, feed[0], -1, err);
    ::close(err);
    ASSERT_GT(pid, 0);
    if (c.fromStdin) {
      ::close(feed[0]);
      std::string head = readFile(bigFile).substr(0, 1 << 20);
      (void)!::write(feed[1], head.data(), head.size());  // and no more: the copy waits
    }
    // In the middle: once a temporary item exists (beside the output, or in
    // the temporary directory for standard output).
    bool started = waitUntil([&] { return tree(out.path()).size() > before.size() || !tree(tmp.path()).empty(); });
    EXPECT_TRUE(started);
    for (int i = 0; i < c.times; ++i) ::kill(pid, c.sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (c.fromStdin) ::close(feed[1]);
    EXPECT_EQ(exitStatus(status), c.status);
    // The one line of the input it stopped; nothing left but what was there.
    const std::string input = c.fromStdin ? "-" : bigFile;
    EXPECT_EQ(readFile(logs.file("stderr")), input + ": Error: Decryption cancelled\n");
    EXPECT_EQ(tree(tmp.path()), std::vector<std::string>{});
    EXPECT_EQ(tree(out.path()), before);
    if (c.earlier) {
      EXPECT_EQ(readFile(out.file("big.tgz")), "earlier output");
    }
  }
}

// SIGINT and SIGTERM while --list or --extract reads a large result after
// its decryption: the step is cancelled, the exit status says which signal,
// and nothing is left in the temporary directory or in --extract's DIR.
TEST_F(CliTerminalTest, InterruptedLookLeavesNothing) {
  // 600 MB of zeros in one member: a result that takes a while to read.
  static ScratchDir* where = new ScratchDir;
  static const std::string bigArchive = [] {
    const std::string d = shellQuote(where->path());
    auto made = run({"sh", "-c",
                     "cd " + d + " && truncate -s 600M zeros && tar -cf - zeros | gzip -1 > zeros.tgz && rm zeros && "
                     "openssl enc -aes-256-cbc -md sha256 -salt -a -pass pass:typed-pw -in zeros.tgz -out zeros.enc"});
    EXPECT_EQ(made.status, 0) << made.err;
    return where->file("zeros.enc");
  }();
  struct Case {
    const char* what;
    int sig;
    int status;
    std::vector<std::string> mode;  // "DIR" stands for the scratch --extract directory
    bool earlier = false;           // an earlier folder, which --force would replace
  } cases[] = {
      {"SIGINT while listing", SIGINT, 130, {"--list"}},
      {"SIGTERM while listing at length", SIGTERM, 143, {"--list", "--long"}},
      {"SIGINT while unpacking", SIGINT, 130, {"--extract", "DIR"}},
      {"SIGTERM while replacing a folder", SIGTERM, 143, {"--force", "-x", "DIR"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir tmp, out, logs;
    if (c.earlier) {
      ::mkdir(out.file("zeros").c_str(), 0755);
      writeFile(out.file("zeros/earlier"), "earlier");
    }
    const auto before = tree(out.path());
    std::vector<std::string> argv = {kCliBin, "--settings", dir.file("settings.json"), "--type", "aes_decrypt",
                                     "--pass", "pass:typed-pw"};
    for (const auto& arg : c.mode) argv.push_back(arg == "DIR" ? out.path() : arg);
    argv.push_back(bigArchive);
    int err = ::open(logs.file("stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    pid_t pid = spawn(argv, {"TMPDIR=" + tmp.path()}, -1, -1, err);
    ::close(err);
    ASSERT_GT(pid, 0);
    // Once decrypted (in TMPDIR for a list, in DIR for an unpacking): the
    // result has its name, and reading it starts.
    bool decrypted = waitUntil([&] {
      for (const auto& names : {tree(tmp.path()), tree(out.path())}) {
        for (const auto& name : names) {
          if (name.ends_with("/output")) return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(decrypted);
    ::kill(pid, c.sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(exitStatus(status), c.status);
    EXPECT_EQ(readFile(logs.file("stderr")), bigArchive + ": Error: Decryption cancelled\n");
    EXPECT_EQ(tree(tmp.path()), std::vector<std::string>{});
    EXPECT_EQ(tree(out.path()), before);
  }
}

// SIGINT while --messages has more requests than run at once: reading
// stops, the running requests are cancelled, the waiting ones are never
// started, and every line read is answered; nothing is left beside the
// inputs.
TEST_F(CliTerminalTest, InterruptedMessagesAllAnswer) {
  const std::string& bigFile = bigInput();
  constexpr size_t kLines = kMaxRunningRequests + 4;
  ScratchDir in, logs;
  std::string lines;
  for (size_t i = 0; i < kLines; ++i) {
    std::string link = in.file("in" + std::to_string(i) + ".enc");
    ASSERT_EQ(::symlink(bigFile.c_str(), link.c_str()), 0);
    lines += nlohmann::json{{"name", "msg_payload"},
                            {"payload", {{"type", "aes_decrypt"}, {"path", link}, {"password", "typed-pw"}}}}
                 .dump() +
             "\n";
  }
  const auto before = tree(in.path());
  int feed[2] = {-1, -1};
  ASSERT_EQ(::pipe2(feed, O_CLOEXEC), 0);
  int out = ::open(logs.file("stdout").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  pid_t pid = spawn({kCliBin, "--settings", dir.file("settings.json"), "--messages"}, {}, feed[0], out, -1);
  ::close(out);
  ::close(feed[0]);
  ASSERT_GT(pid, 0);
  // One write, so one read takes every line; the pipe stays open.
  ASSERT_EQ(::write(feed[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  bool started = waitUntil([&] {
    auto names = tree(in.path());
    return std::count_if(names.begin(), names.end(), [](const std::string& n) {
             return n.find(".part") != std::string::npos;
           }) == static_cast<long>(kMaxRunningRequests);
  });
  EXPECT_TRUE(started);
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(feed[1]);
  EXPECT_EQ(exitStatus(status), 130);
  std::istringstream replies(readFile(logs.file("stdout")));
  size_t answered = 0;
  for (std::string reply; std::getline(replies, reply); ++answered) {
    EXPECT_EQ(reply, R"({"name":"error","payload":"Decryption cancelled"})");
  }
  EXPECT_EQ(answered, kLines);
  EXPECT_EQ(tree(in.path()), before);
}

}  // namespace
}  // namespace orvane::test
