// orvane-decrypt.exe on Windows (under wine on our machines): inputs that
// the real peers made on the Linux side (tests/windows/make-fixtures), paths
// in every form a Windows user types them, non-ASCII passwords from every
// source, and what the platform layer promises about outputs.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "decrypter/formats/gzip.h"
#include "decrypter/formats/stream.h"
#include "decrypter/formats/tar.h"
#include "decrypter/message.h"
#include "decrypter/platform/platform.h"
#include "tests/testutil.h"

namespace orvane::test {
namespace {

// A path of the Linux side as wine shows it: drive Z: is "/".
std::string zPath(const std::string& unixPath) {
  std::string out = "Z:" + unixPath;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string exe() { return zPath(ORVANE_DECRYPT_BIN); }
std::string fixture(const std::string& name) { return zPath(ORVANE_WINDOWS_FIXTURES "/" + name); }

std::string password(const std::string& which) {
  static const nlohmann::json passwords = nlohmann::json::parse(readFile(fixture("passwords.json")));
  return passwords.at(which).get<std::string>();
}

// Creates the directories above `path` and copies `from` there; long paths
// included.
void place(const std::string& from, const std::string& path) {
  std::filesystem::path target = toFsPath(path);
  std::filesystem::create_directories(target.parent_path());
  writeFile(path, readFile(from));
  ASSERT_EQ(readFile(path), readFile(from)) << path;
}

// `scratch` with backslashes and its own spelling of the drive, as a
// Windows program gets it.
std::string windowsDir(const ScratchDir& scratch) {
  std::string dir = scratch.path();
  for (char& c : dir) {
    if (c == '/') c = '\\';
  }
  return dir;
}

CommandResult decrypt(const std::vector<std::string>& args, const std::string& input = "",
                      const std::vector<std::string>& env = {}, RunOptions options = {}) {
  std::vector<std::string> argv = {exe()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runWith(argv, input, env, options);
}

// The members of a tar.gz as our own readers see them, in order.
std::vector<std::string> archiveMembers(const std::string& path) {
  std::string bytes = readFile(path);
  MemoryReader in(bytes);
  auto gz = GzipReader::open(in);
  EXPECT_TRUE(gz) << (gz ? "" : gz.error().text());
  if (!gz) return {};
  TarReader tar(**gz);
  std::vector<std::string> members;
  for (;;) {
    auto header = tar.next();
    EXPECT_TRUE(header) << (header ? "" : header.error().text());
    if (!header || !*header) break;
    std::string content;
    std::string buf(65536, '\0');
    for (;;) {
      auto n = tar.read(std::as_writable_bytes(std::span(buf)));
      EXPECT_TRUE(n);
      if (!n || *n == 0) break;
      content.append(buf, 0, *n);
    }
    members.push_back(content);
  }
  return members;
}

TEST(WindowsPeerInputs, EveryTypeDecryptsToThePeersPlaintext) {
  struct Case {
    const char* type;
    const char* input;
    const char* password;
    std::vector<const char*> plains;  // the output, or the archive's members
  };
  const Case cases[] = {
      {"aes_decrypt", "aes.enc", "aes", {"plain-aes"}},
      {"bf_decrypt", "bf.enc", "bf", {"plain-bf"}},
      {"tamrel_bf_decrypt", "bf.enc", "bf", {"plain-bf"}},
      {"bfw_decrypt", "bfw.bin", "bfw", {"plain-bfw"}},
      {"oldApp_decrypt", "old.tgz", "bfw", {"plain-bf", "plain-bfw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ScratchDir scratch;
    std::string input = windowsDir(scratch) + "\\" + c.input;
    place(fixture(c.input), input);
    auto r = decrypt({"--type", c.type, "--pass", "pass:" + password(c.password), input});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string output = outputPath(input);
    EXPECT_EQ(r.out, output + "\n");
    if (c.plains.size() == 1) {
      EXPECT_TRUE(readFile(output) == readFile(fixture(c.plains[0]))) << "output differs from " << c.plains[0];
    } else {
      auto members = archiveMembers(output);
      ASSERT_EQ(members.size(), c.plains.size());
      for (size_t i = 0; i < members.size(); ++i) {
        EXPECT_TRUE(members[i] == readFile(fixture(c.plains[i]))) << "member " << i << " differs";
      }
    }
    EXPECT_EQ(scratch.list().size(), 2u) << "only the input and the output";
  }
}

// One input, named in every way a Windows user may name it. `made` is where
// the file lies; `given` is what the command line says, from `cwd`.
TEST(WindowsPaths, EveryFormOfAPathReachesTheFile) {
  ScratchDir scratch;
  const std::string s = windowsDir(scratch);
  ASSERT_EQ(s.substr(1, 2), ":\\") << s;
  const std::string noDrive = s.substr(2);  // "\users\...": the current drive's root
  std::string slashes = s;
  for (char& c : slashes) {
    if (c == '\\') c = '/';
  }
  std::string longDir = s;
  while (longDir.size() < 300) longDir += "\\a-directory-name-of-forty-characters-xx";
  const std::string zDir = fixture("path-forms");
  struct Case {
    const char* label;
    std::string made;
    std::string given;
    std::string cwd;
  };
  const Case cases[] = {
      {"backslashes", s + "\\bs\\in.enc", s + "\\bs\\in.enc", ""},
      {"forward slashes", s + "\\fs\\in.enc", slashes + "/fs/in.enc", ""},
      {"mixed separators", s + "\\mixed\\in.enc", s + "\\mixed/in.enc", ""},
      {"spaces", s + "\\a dir with spaces\\an input.enc", s + "\\a dir with spaces\\an input.enc", ""},
      {"non-ASCII", s + "\\Müller Ωμέγα\\Übersicht-名前.enc", s + "\\Müller Ωμέγα\\Übersicht-名前.enc", ""},
      {"Z: drive", zDir + "\\in.enc", zDir + "\\in.enc", ""},
      {"relative", s + "\\rel\\in.enc", "rel\\in.enc", s},
      {"drive-relative", s + "\\drel\\in.enc", s.substr(0, 2) + "drel\\in.enc", s},
      {"rooted, no drive", s + "\\root\\in.enc", noDrive + "\\root\\in.enc", s},
      // From Z: so that wine (where "/..." is a Linux path) and Windows (the
      // current drive's root) find the same file.
      {"rooted with '/', not an option", zDir + "\\slash\\in.enc",
       std::string(ORVANE_WINDOWS_FIXTURES) + "/path-forms/slash/in.enc", zDir},
      {"\\\\?\\ prefix", s + "\\ext\\in.enc", "\\\\?\\" + s + "\\ext\\in.enc", ""},
      {"longer than MAX_PATH", longDir + "\\in.enc", longDir + "\\in.enc", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": " + c.given);
    place(fixture("aes.enc"), "\\\\?\\" + c.made);
    RunOptions options;
    options.cwd = c.cwd;
    auto r = decrypt({"--type", "aes_decrypt", "--pass", "pass:" + password("aes"), c.given}, "", {}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, outputPath(c.given) + "\n");
    std::string made = "\\\\?\\" + outputPath(c.made);
    EXPECT_TRUE(readFile(made) == readFile(fixture("plain-aes"))) << "no right output at " << made;
  }
  std::filesystem::remove_all(toFsPath(zDir));
}

TEST(WindowsPasswords, NonAsciiPasswordsFromEverySource) {
  ScratchDir scratch;
  const std::string s = windowsDir(scratch);
  for (const char* which : {"aes", "bf"}) {
    const std::string pw = password(which);
    const std::string type = std::string(which) + "_decrypt";
    const std::string input = s + "\\" + which + ".enc";
    place(fixture(std::string(which) + ".enc"), input);
    const std::string pwFile = s + "\\Kennwörter\\" + which + ".txt";
    place(fixture("passwords.json"), pwFile);
    writeFile(pwFile, pw + "\r\nsecond line\r\n");
    struct Source {
      const char* label;
      std::string pass;
      std::string stdinText;
      std::vector<std::string> env;
    };
    const Source sources[] = {
        {"pass:", "pass:" + pw, "", {}},
        {"env:", "env:ORVANE_KENNWÖRT", "", {"ORVANE_KENNWÖRT=" + pw}},
        {"file:", "file:" + pwFile, "", {}},
        {"stdin", "stdin", pw + "\r\n", {}},
    };
    for (const auto& source : sources) {
      SCOPED_TRACE(type + " " + source.label);
      auto r = decrypt({"--force", "--type", type, "--pass", source.pass, input}, source.stdinText, source.env);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(readFile(outputPath(input)) == readFile(fixture(std::string("plain-") + which)));
    }
  }
}

// An earlier output is kept unless --force says to replace it, and then it is
// replaced whole.
TEST(WindowsOutputs, AnEarlierOutputIsReplacedWholeAndNothingIsLeft) {
  ScratchDir scratch;
  const std::string input = windowsDir(scratch) + "\\aes.enc";
  place(fixture("aes.enc"), input);
  writeFile(outputPath(input), "an earlier output");
  auto kept = decrypt({"--type", "aes_decrypt", "--pass", "pass:" + password("aes"), input});
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.err, input + ": Error: " + outputPath(input) + " exists; use --force to replace it\n");
  EXPECT_EQ(readFile(outputPath(input)), "an earlier output");
  auto r = decrypt({"--force", "--type", "aes_decrypt", "--pass", "pass:" + password("aes"), input});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readFile(outputPath(input)) == readFile(fixture("plain-aes")));
  EXPECT_EQ(scratch.list(), (std::vector<std::string>{"aes.enc", "decrypted_aes.tar.gz"}));
}

// An output that is one of the call's inputs, under another spelling of its
// path, is refused even with --force, and the input stays as it was.
TEST(WindowsOutputs, AnOutputThatIsAnInputIsRefused) {
  ScratchDir scratch;
  const std::string input = windowsDir(scratch) + "\\aes.enc";
  place(fixture("aes.enc"), input);
  const std::string sameFile = windowsDir(scratch) + "\\.\\AES.ENC";
  auto r = decrypt({"--force", "--type", "aes_decrypt", "--pass", "pass:" + password("aes"), "-o", sameFile, input});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, input + ": Error: " + sameFile +
                       " is one of this call's inputs; write the output elsewhere with -o or -O\n");
  EXPECT_TRUE(readFile(input) == readFile(fixture("aes.enc")));
  EXPECT_EQ(scratch.list(), (std::vector<std::string>{"aes.enc"}));
}

// An editor or viewer that holds the output open without sharing delete
// access makes Windows refuse the replace: the error names the output, the
// earlier output stays, and the temporary file goes.
TEST(WindowsOutputs, AReplaceRefusedByAnotherProgramNamesTheOutput) {
  ScratchDir scratch;
  const std::string input = windowsDir(scratch) + "\\aes.enc";
  const std::string output = outputPath(input);
  place(fixture("aes.enc"), input);
  writeFile(output, "an earlier output");
  HANDLE viewer = CreateFileW(platform::toWide(output).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  auto r = decrypt({"--force", "--type", "aes_decrypt", "--pass", "pass:" + password("aes"), input});
  CloseHandle(viewer);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(input + ": Error: rename "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" " + output + ": "), std::string::npos) << "the output is not named: " << r.err;
  EXPECT_EQ(readFile(output), "an earlier output");
  EXPECT_EQ(scratch.list(), (std::vector<std::string>{"aes.enc", "decrypted_aes.tar.gz"}));
}

// An input that a viewer holds open (sharing read access only) still reads.
TEST(WindowsOutputs, AnInputHeldOpenByAViewerIsRead) {
  ScratchDir scratch;
  const std::string input = windowsDir(scratch) + "\\aes.enc";
  place(fixture("aes.enc"), input);
  HANDLE viewer = CreateFileW(platform::toWide(input).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  auto r = decrypt({"--force", "--type", "aes_decrypt", "--pass", "pass:" + password("aes"), input});
  CloseHandle(viewer);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readFile(outputPath(input)) == readFile(fixture("plain-aes")));
}

TEST(WindowsOutputs, AReadOnlyDirectoryFailsAndKeepsTheEarlierOutput) {
  if (!fileExists(fixture("readonly.mounted"))) GTEST_SKIP() << "needs root to mount a read-only directory";
  const std::string input = fixture("readonly\\aes.enc");
  auto r = decrypt({"--type", "aes_decrypt", "--pass", "pass:" + password("aes"), input});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(input + ": Error: "), std::string::npos) << r.err;
  EXPECT_EQ(readFile(fixture("readonly\\decrypted_aes.tar.gz")), "an earlier output");
}

// The SIDs that the allowing entries of `path`'s DACL name.
std::vector<std::string> allowedSids(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::vector<std::string> sids;
  EXPECT_EQ(GetNamedSecurityInfoW(platform::toWide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    wchar_t* sid = nullptr;
    if (ConvertSidToStringSidW(&ace->SidStart, &sid)) {
      sids.push_back(platform::toUtf8(sid));
      LocalFree(sid);
    }
  }
  if (descriptor != nullptr) LocalFree(descriptor);
  return sids;
}

std::string currentUserSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  char buf[256];
  DWORD size = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buf, sizeof buf, &size));
  CloseHandle(token);
  wchar_t* sid = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &sid));
  std::string text = platform::toUtf8(sid);
  LocalFree(sid);
  return text;
}

// What 0600 is on Linux: the output grants the current user alone (and
// SYSTEM, which wine adds where the file system keeps no descriptors, as
// root reads everything on Linux), where a file made the ordinary way also
// lets others in (Everyone under wine, Administrators on Windows).
TEST(WindowsOutputs, OutputsAreTheOwnersAlone) {
  ScratchDir scratch;
  const std::string input = windowsDir(scratch) + "\\bfw.bin";
  place(fixture("bfw.bin"), input);
  auto r = decrypt({"--type", "bfw_decrypt", "--pass", "pass:" + password("bfw"), input});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string user = currentUserSid();
  const std::string system = "S-1-5-18";
  auto sids = allowedSids(outputPath(input));
  EXPECT_NE(std::find(sids.begin(), sids.end(), user), sids.end()) << testing::PrintToString(sids);
  for (const auto& sid : sids) EXPECT_TRUE(sid == user || sid == system) << sid << " may open the output";

  auto ordinary = allowedSids(input);
  EXPECT_TRUE(std::any_of(ordinary.begin(), ordinary.end(), [&](const std::string& sid) {
    return sid != user && sid != system;
  })) << "an ordinary file is the owner's alone too: " << testing::PrintToString(ordinary);
}

// Standard input from NUL is a character device but no console: nobody is
// asked, and the configured default applies.
TEST(WindowsConsole, StandardInputFromNulIsNoTerminal) {
  ScratchDir scratch;
  const std::string input = windowsDir(scratch) + "\\aes-default.enc";
  place(fixture("aes-default.enc"), input);
  RunOptions fromNul;
  fromNul.stdinNul = true;
  auto r = decrypt({"--type", "aes_decrypt", "--settings", fixture("settings.json"), input}, "", {}, fromNul);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Password"), std::string::npos) << r.err;
  EXPECT_TRUE(readFile(outputPath(input)) == readFile(fixture("plain-bfw")));
}

// Standard input and output, and the devices, are streams, as on Linux:
// the decrypted bytes go to standard output unless -o says where, a device
// named as the output is written to rather than replaced, and nothing is
// left beside anything.
TEST(WindowsStreams, StandardStreamsAndDevices) {
  ScratchDir scratch;
  const std::string dir = windowsDir(scratch);
  const std::string pass = "pass:" + password("aes");
  const std::string enc = readFile(fixture("aes.enc"));
  const std::string plain = readFile(fixture("plain-aes"));

  auto toStdout = decrypt({"--type", "aes_decrypt", "--pass", pass, "-"}, enc);
  ASSERT_EQ(toStdout.status, 0) << toStdout.err;
  EXPECT_TRUE(toStdout.out == plain) << "standard output holds " << toStdout.out.size() << " bytes";

  auto toFile = decrypt({"--type", "aes_decrypt", "--pass", pass, "-o", dir + "\\from-stdin.tar.gz", "-"}, enc);
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_TRUE(readFile(dir + "\\from-stdin.tar.gz") == plain);

  place(fixture("aes.enc"), dir + "\\aes.enc");
  for (const std::string device : {"NUL", "nul:", "\\\\.\\NUL"}) {
    SCOPED_TRACE(device);
    auto r = decrypt({"--type", "aes_decrypt", "--pass", pass, "-o", device, dir + "\\aes.enc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, device + "\n");
  }
  // A device as the input is read as a stream: NUL is empty.
  auto empty = decrypt({"--type", "aes_decrypt", "--pass", pass, "NUL"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err.rfind("NUL: Error: ", 0), 0u) << empty.err;
  EXPECT_EQ(scratch.list().size(), 2u) << "only the input and the output from standard input";
}

// settings.json beside the executable, in a folder whose name is outside
// every ANSI code page.
TEST(WindowsSettings, SettingsBesideTheExecutableInANonAsciiFolder) {
  ScratchDir scratch;
  const std::string dir = windowsDir(scratch) + "\\Prögramme Ωμέγα 名前";
  place(exe(), dir + "\\orvane-decrypt.exe");
  place(fixture("settings.json"), dir + "\\settings.json");
  const std::string input = windowsDir(scratch) + "\\aes-default.enc";
  place(fixture("aes-default.enc"), input);
  RunOptions fromNul;
  fromNul.stdinNul = true;
  auto r = runWith({dir + "\\orvane-decrypt.exe", "--type", "aes_decrypt", input}, "", {}, fromNul);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readFile(outputPath(input)) == readFile(fixture("plain-bfw")));
}

// Everything we print ends lines in "\n" alone, as on Linux.
TEST(WindowsText, StandardOutputAndLogsEndLinesInLf) {
  ScratchDir scratch;
  const std::string input = windowsDir(scratch) + "\\aes.enc";
  place(fixture("aes.enc"), input);
  auto r = decrypt({"-v", "--type", "aes_decrypt", "--pass", "pass:" + password("aes"), input});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, outputPath(input) + "\n");
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;

  nlohmann::json envelope = {{"name", "msg_payload"},
                             {"payload", {{"type", "aes_decrypt"}, {"path", input}, {"password", password("aes")}}}};
  auto replies = decrypt({"--messages"}, envelope.dump() + "\r\n" + envelope.dump() + "\n");
  ASSERT_EQ(replies.status, 0) << replies.err;
  EXPECT_EQ(replies.out.find('\r'), std::string::npos) << replies.out;
  EXPECT_EQ(std::count(replies.out.begin(), replies.out.end(), '\n'), 2) << replies.out;
  EXPECT_NE(replies.out.find("msg_payload.callback"), std::string::npos) << replies.out;
}

}  // namespace
}  // namespace orvane::test
