#include "tests/testutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <stdexcept>

extern char** environ;

namespace orvane::test {

std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

CommandResult run(const std::vector<std::string>& argv, const std::string& input,
                  const std::vector<std::string>& env) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Entries of `env` replace inherited ones of the same name.
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& x) { return nameOf(x) == nameOf(entry); });
    if (!replaced) envStore.push_back(entry);
  }
  for (const auto& e : env) envStore.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  CommandResult result;
  if (rc != 0) {
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    result.err = "spawn failed: " + argv[0];
    return result;
  }
  // Feed stdin and drain both outputs without deadlocking.
  size_t written = 0;
  int inFd = inPipe[1];
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  } else {
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  bool outOpen = true, errOpen = true;
  char buf[65536];
  while (outOpen || errOpen || inFd >= 0) {
    std::vector<pollfd> fds;
    if (outOpen) fds.push_back({outPipe[0], POLLIN, 0});
    if (errOpen) fds.push_back({errPipe[0], POLLIN, 0});
    if (inFd >= 0) fds.push_back({inFd, POLLOUT, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    for (auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == inFd) {
        ssize_t n = ::write(inFd, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 && errno != EAGAIN) written = input.size();
        if (written == input.size()) {
          ::close(inFd);
          inFd = -1;
        }
        continue;
      }
      ssize_t n = ::read(p.fd, buf, sizeof buf);
      if (n <= 0) {
        if (p.fd == outPipe[0]) outOpen = false; else errOpen = false;
        continue;
      }
      (p.fd == outPipe[0] ? result.out : result.err).append(buf, static_cast<size_t>(n));
    }
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string shellQuote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''"; else out += c;
  }
  return out + "'";
}

std::string opensslEnc(const std::vector<std::string>& args, const std::string& plaintext) {
  std::vector<std::string> argv = {"openssl", "enc"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run(argv, plaintext);
  EXPECT_EQ(r.status, 0) << "openssl enc failed: " << r.err;
  return r.out;
}

std::string base64Encode(const std::string& bytes, size_t wrap, const std::string& eol) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string flat;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                 uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) flat += kAlphabet[(v >> s) & 63];
  }
  if (bytes.size() - i == 1) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    flat += kAlphabet[(v >> 18) & 63];
    flat += kAlphabet[(v >> 12) & 63];
    flat += "==";
  } else if (bytes.size() - i == 2) {
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    flat += kAlphabet[(v >> 18) & 63];
    flat += kAlphabet[(v >> 12) & 63];
    flat += kAlphabet[(v >> 6) & 63];
    flat += '=';
  }
  if (wrap == 0) return flat;
  std::string out;
  for (size_t p = 0; p < flat.size(); p += wrap) out += flat.substr(p, wrap) + eol;
  return out;
}

}  // namespace orvane::test

#include "tests/decrypt_fixtures.h"

namespace orvane::test {

std::string uploaderFile(const std::string& plain, const std::string& password, uint32_t version, int64_t length) {
  // pycryptodome takes keys of 4 to 56 bytes. Blowfish cycles its key over a
  // 72-byte schedule, so a short key repeated to 4 or 6 bytes (lengths that
  // divide 72) is the same key.
  std::string key = password;
  while (key.size() < 4) key += password;
  static const char* kScript = R"(
import sys, struct
from Cryptodome.Cipher import Blowfish
key = bytes.fromhex(sys.argv[1]); version = int(sys.argv[2]); length = int(sys.argv[3])
data = sys.stdin.buffer.read()
data += b'\0' * (-len(data) % 8)
out = Blowfish.new(key, Blowfish.MODE_ECB).encrypt(data) + struct.pack('>II', version, length)
sys.stdout.buffer.write(out)
)";
  std::string hex;
  for (unsigned char c : key) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  auto r = run({"/usr/bin/python3", "-c", kScript, hex, std::to_string(version),
                std::to_string(length < 0 ? static_cast<int64_t>(plain.size()) : length)},
               plain);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

}  // namespace orvane::test
