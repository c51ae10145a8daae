/*
 * Runs external programs for the tests and builds encrypted inputs with them. run feeds a string
 * on standard input while collecting standard output and error. On Windows, runWith does this with
 * three pipes, a feeder thread and a stderr reader thread. Elsewhere, one poll loop serves
 * nonblocking stdin and both output pipes. Either way, a child blocked on a full pipe cannot stall
 * the parent. opensslEnc and uploaderFile produce ciphertext by running openssl and python3
 * through run. base64Encode and shellQuote are pure string helpers.
 */
#include "tests/testutil.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <thread>

#include "decrypter/platform/platform.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace orvane::test {

// The same seed always gives the same bytes. Each byte is the low eight bits of one mt19937
// output.
std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

#ifdef _WIN32
void setEnv(const std::string& name, const std::string& value) {
  _wputenv_s(platform::toWide(name).c_str(), platform::toWide(value).c_str());
}
void unsetEnv(const std::string& name) { _wputenv_s(platform::toWide(name).c_str(), L""); }
bool runsAsRoot() { return false; }
#else
void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }
bool runsAsRoot() { return ::geteuid() == 0; }
#endif

#ifdef _WIN32
namespace {

// One argument as CommandLineToArgvW and the C runtime split it again.
std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::wstring upper(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(towupper(c));
  return text;
}

// The environment block for CreateProcessW: ours, with `env` entries
// replacing those of the same name (names are case-insensitive here).
std::wstring environmentBlock(const std::vector<std::string>& env) {
  // The search for '=' starts at 1, so entries whose name begins with '=' keep it. Names are
  // compared uppercased, and each name includes its '='.
  auto nameOf = [](const std::wstring& entry) { return upper(entry.substr(0, entry.find(L'=', 1) + 1)); };
  std::vector<std::wstring> extra;
  for (const auto& e : env) extra.push_back(platform::toWide(e));
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* p = strings; *p != L'\0'; p += wcslen(p) + 1) {
    std::wstring entry = p;
    bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::wstring& x) { return nameOf(x) == nameOf(entry); });
    if (!replaced) block += entry + L'\0';
  }
  FreeEnvironmentStringsW(strings);
  for (const auto& e : extra) block += e + L'\0';
  // Each entry ends with its own NUL. The extra NUL ends the block.
  return block + L'\0';
}

void drain(HANDLE pipe, std::string& into) {
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) into.append(buf, got);
}

}  // namespace

CommandResult run(const std::vector<std::string>& argv, const std::string& input,
                  const std::vector<std::string>& env) {
  return runWith(argv, input, env, RunOptions{});
}

CommandResult runWith(const std::vector<std::string>& argv, const std::string& input,
                      const std::vector<std::string>& env, const RunOptions& options) {
  CommandResult result;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0) || !CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  // The pipes were created inheritable for the child's ends. The parent's ends are made
  // non-inheritable here, since a child that held inWrite would never see end of input on its
  // stdin.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = INVALID_HANDLE_VALUE;
  if (options.stdinNul) {
    nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  }

  std::wstring commandLine;
  for (const auto& a : argv) commandLine += (commandLine.empty() ? L"" : L" ") + quoteArgument(platform::toWide(a));
  std::wstring block = environmentBlock(env);
  std::wstring cwd = platform::toWide(options.cwd);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = options.stdinNul ? nul : inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                block.data(), cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
  // The parent drops the child's ends. If outWrite or errWrite stayed open here, the drains would
  // never see end of file.
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    CloseHandle(errRead);
    result.err = "spawn failed: " + argv[0];
    return result;
  }
  // Input is written in its own thread and stderr is read in another while this thread reads
  // stdout. Any one-at-a-time order could block on a full pipe. Closing inWrite gives the child
  // end of input.
  std::thread feeder([&] {
    DWORD put = 0;
    for (size_t done = 0; done < input.size(); done += put) {
      if (!WriteFile(inWrite, input.data() + done, static_cast<DWORD>(input.size() - done), &put, nullptr)) break;
    }
    CloseHandle(inWrite);
  });
  std::thread errReader([&] { drain(errRead, result.err); });
  drain(outRead, result.out);
  feeder.join();
  errReader.join();
  CloseHandle(outRead);
  CloseHandle(errRead);
  // The exit code is read only after both outputs have reached end of file.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  result.status = static_cast<int>(code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return result;
}
#else
CommandResult run(const std::vector<std::string>& argv, const std::string& input,
                  const std::vector<std::string>& env) {
  int inPipe[2], outPipe[2], errPipe[2];
  // With O_CLOEXEC, the child keeps only the dup2 copies on 0, 1 and 2, since dup2 clears the flag
  // on its target.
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
  // posix_spawnp searches PATH for args[0], unlike spawn and runOnTerminal.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The parent has closed the child's ends above, so its reads see end of file once the child
  // exits.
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
  // With no input, the child sees end of input at once. Otherwise the descriptor turns
  // nonblocking, so a partial write never stalls the reading of the outputs.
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
        // A write error other than EAGAIN, such as the child closing its stdin, abandons the rest
        // of the input by counting it as written.
        if (n < 0 && errno != EAGAIN) written = input.size();
        if (written == input.size()) {
          ::close(inFd);
          inFd = -1;
        }
        continue;
      }
      ssize_t n = ::read(p.fd, buf, sizeof buf);
      // End of file or a read error stops watching that pipe. The loop ends when both pipes and
      // stdin are done.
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
  // Unlike exitStatus, a death by signal gives -1 here.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}
#endif

std::string shellQuote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    // Each quote closes the quoted run, adds an escaped quote and reopens it. Example: it's
    // becomes 'it'\''s'.
    if (c == '\'') out += "'\\''"; else out += c;
  }
  return out + "'";
}

std::string opensslEnc(const std::vector<std::string>& args, const std::string& plaintext) {
  std::vector<std::string> argv = {"openssl", "enc"};
  argv.insert(argv.end(), args.begin(), args.end());
  // openssl is found through PATH by run.
  auto r = run(argv, plaintext);
  EXPECT_EQ(r.status, 0) << "openssl enc failed: " << r.err;
  return r.out;
}

std::string base64Encode(const std::string& bytes, size_t wrap, const std::string& eol) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string flat;
  size_t i = 0;
  // Each full group of three bytes gives four characters.
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                 uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) flat += kAlphabet[(v >> s) & 63];
  }
  // A leftover single byte gives two characters and "==". Two leftover bytes give three characters
  // and "=".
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
  // Every line, including the last, ends in `eol`. Empty input gives "".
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
  // The key goes to python3 as hex on the command line, since its bytes need not be text.
  std::string hex;
  for (unsigned char c : key) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  // A negative `length` means the plaintext's size. The script pads the data with zero bytes to a
  // multiple of 8, encrypts it with Blowfish in ECB mode, and appends version and length as two
  // big-endian unsigned 32-bit values.
  auto r = run({"/usr/bin/python3", "-c", kScript, hex, std::to_string(version),
                std::to_string(length < 0 ? static_cast<int64_t>(plain.size()) : length)},
               plain);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

}  // namespace orvane::test
