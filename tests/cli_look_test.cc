// orvane-decrypt --list and --extract against the real peers: bundles made
// by openssl around archives made by GNU tar and Python's tarfile, listed
// as tar -tzf lists them and unpacked as tar -xzf unpacks them. Every case
// also shows that nothing is left behind, beside the inputs, in --extract's
// DIR or in TMPDIR.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "decrypter/platform/paths.h"
#include "tests/cli_fixture.h"
#include "tests/terminal.h"

namespace orvane::test {
namespace {

// A member of an archive written by Python's tarfile, which keeps names and
// fields exactly as given, hostile ones included.
struct PyMember {
  std::string name;
  char type = '0';  // tarfile's type flags: '0', '5', '2', '1', '3', '4', '6'
  std::string content = "";
  std::string linkname = "";
  int mode = 0644;
  int64_t mtime = 1614834367;  // 2021-03-04 05:06 UTC
};

// `members` as a tar.gz in `format` (ustar, pax or gnu) at `path`.
void pyArchive(const std::string& path, const std::vector<PyMember>& members, const std::string& format = "pax") {
  static const char* kScript = R"(
import sys, tarfile, io, json
spec = json.load(sys.stdin)
fmt = {'ustar': tarfile.USTAR_FORMAT, 'pax': tarfile.PAX_FORMAT, 'gnu': tarfile.GNU_FORMAT}[sys.argv[2]]
with tarfile.open(sys.argv[1], 'w:gz', format=fmt) as tar:
    for m in spec:
        info = tarfile.TarInfo(bytes.fromhex(m['name']).decode('utf-8', 'surrogateescape'))
        data = bytes.fromhex(m['content'])
        info.type = m['type'].encode()
        info.linkname = m['linkname']
        info.size = len(data) if m['type'] == '0' else 0
        info.mode = m['mode']
        info.mtime = m['mtime']
        tar.addfile(info, io.BytesIO(data) if info.size else None)
)";
  auto hex = [](const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
  };
  nlohmann::json spec = nlohmann::json::array();
  for (const auto& m : members) {
    spec.push_back({{"name", hex(m.name)},
                    {"type", std::string(1, m.type)},
                    {"content", hex(m.content)},
                    {"linkname", m.linkname},
                    {"mode", m.mode},
                    {"mtime", m.mtime}});
  }
  auto r = run({"python3", "-c", kScript, path, format}, spec.dump());
  ASSERT_EQ(r.status, 0) << r.err;
}

// Log lines that vary as real ones do, so that they compress moderately.
std::string logText(int lines, uint32_t seed) {
  static const char* const kLevels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
  static const char* const kWhat[] = {"session opened for user admin",           "link eth0 up, 1000 Mb/s full duplex",
                                      "config reloaded from /etc/app/main.conf", "backup job finished",
                                      "certificate expires in 30 days",          "retrying upload"};
  std::string text;
  uint32_t x = seed;
  for (int i = 0; i < lines; ++i) {
    x = x * 1664525 + 1013904223;
    text += fmt::format("2024-05-{:02} {:02}:{:02}:{:02} {} [{}] {} (#{})\n", 1 + x % 28, x % 24, x % 60, (x >> 8) % 60,
                        kLevels[(x >> 4) % 4], 1000 + x % 9000, kWhat[(x >> 12) % 6], x);
  }
  return text;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A tree as Python sees it, one line per entry below `root` (sorted): the
// path, then for a directory its mode, for a file its mode, modification
// time and SHA-256, for a link its target.
std::string treeOf(const std::string& root) {
  static const char* kScript = R"(
import hashlib, os, stat, sys
root = sys.argv[1]
lines = []
for d, dirs, files in os.walk(root):
    for n in dirs + files:
        p = os.path.join(d, n)
        st = os.lstat(p)
        rel = os.path.relpath(p, root)
        if stat.S_ISLNK(st.st_mode):
            what = 'link -> ' + os.readlink(p)
        elif stat.S_ISDIR(st.st_mode):
            what = 'dir %o' % stat.S_IMODE(st.st_mode)
        elif stat.S_ISREG(st.st_mode):
            with open(p, 'rb') as f:
                digest = hashlib.sha256(f.read()).hexdigest()[:16]
            what = 'file %o %d %s' % (stat.S_IMODE(st.st_mode), st.st_mtime, digest)
        else:
            what = 'other'
        lines.append(ascii(rel) + ' ' + what)
print('\n'.join(sorted(lines)))
)";
  auto r = run({"python3", "-c", kScript, root});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

class CliLookTest : public CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    ::mkdir(dir.file("tmp").c_str(), 0700);
  }

  // The usual shapes, packed by GNU tar into tar.gz, in its own format and
  // in the POSIX one, and into a tar without gzip: nested folders, names
  // with spaces and UTF-8, a path over 100 bytes, an empty file and an empty
  // folder, a link and a hard link inside, text and binary content.
  void makeGnuArchives() {
    const std::string t = dir.file("tree");
    for (const char* d : {"", "/logs", "/logs/2024", "/conf dir", "/deep", "/empty dir", "/bin"}) {
      ::mkdir((t + d).c_str(), 0755);
    }
    const std::string longDir = "/deep/" + std::string(60, 'd');
    ::mkdir((t + longDir).c_str(), 0755);
    writeFile(t + "/logs/2024/app.log", logText(2000, 7));
    writeFile(t + "/conf dir/na\xc3\xafve \xc3\xbcn\xc3\xaf"
                  "code.txt",
              "r\xc3\xa9sum\xc3\xa9\n");
    writeFile(t + longDir + "/" + std::string(80, 'n') + ".txt", "long name\n");
    writeFile(t + "/empty.txt", "");
    writeFile(t + "/bin/blob.bin", randomBytes(70000, 3));
    auto made = run({"sh", "-c",
                     "cd " + shellQuote(t) +
                         " && ln logs/2024/app.log logs/2024/app-hard.log && ln -s 2024/app.log logs/current && "
                         "find . -exec touch -h -d @1614834367 {} + && "
                         "tar -czf ../gnu.tgz logs 'conf dir' deep empty.txt 'empty dir' bin && "
                         "tar --format=posix -czf ../posix.tgz logs 'conf dir' deep empty.txt 'empty dir' bin && "
                         "tar -cf ../plain.tar logs 'conf dir' deep empty.txt 'empty dir' bin"});
    ASSERT_EQ(made.status, 0) << made.err;
  }

  // Members no careful writer makes, by tarfile: absolute and climbing
  // paths, a link out, a device, a FIFO, a setuid file.
  void makeHostileArchive() {
    pyArchive(dir.file("hostile.tgz"), {{"/etc/abs.txt", '0', "abs\n"},
                                        {"../up.txt", '0', "up\n"},
                                        {"ok/", '5'},
                                        {"ok/out", '2', "", "../../outside"},
                                        {"ok/tty", '3'},
                                        {"ok/fifo", '6'},
                                        {"ok/suid", '0', "#!/bin/sh\n", "", 04755}});
  }

  // Encrypts the file `plainName` of the scratch directory into `encName`:
  // "aes" or "bf" by openssl under typed-pw, with a fixed salt, so that
  // recognising the type of a bundle of the same bytes cannot change
  // between runs. (Results whose bytes change, such as Python's gzip
  // headers with their time, are decrypted with --type.)
  void encrypt(const std::string& plainName, const std::string& encName, const std::string& cipher = "aes") {
    const std::string args =
        cipher == "aes" ? "-aes-256-cbc -md sha256" : "-bf-ecb -md md5 -provider legacy -provider default";
    writeFile(dir.file(encName), base64Encode(fixedSaltStream(args, readFile(dir.file(plainName)), "typed-pw"), 64));
  }

  // orvane-decrypt run in the scratch directory with TMPDIR there too.
  CommandResult look(const std::string& args) { return sh("$BIN " + args, "", {"TMPDIR=" + dir.file("tmp")}); }

  // What tar lists of `archive` in a UTF-8 locale.
  std::string tarList(const std::string& archive, const std::string& flags = "-tzf") {
    auto r = run({"tar", flags, dir.file(archive)}, "", {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  void expectNothingLeft() {
    EXPECT_TRUE(listDir(dir.file("tmp")).empty()) << testing::PrintToString(listDir(dir.file("tmp")));
    for (const auto& name : dir.list()) {
      EXPECT_EQ(name.find("orvane-decrypt-"), std::string::npos) << name;
      EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    }
  }
};

// Each archive, in each encrypted form, listed as tar lists it.
TEST_F(CliLookTest, ListsWhatTarLists) {
  makeGnuArchives();
  makeHostileArchive();
  pyArchive(dir.file("py.tgz"), {{"top/", '5'},
                                 {"top/sp ace/\xe6\x97\xa5\xe6\x9c\xac.log", '0', logText(50, 1)},
                                 {"top/" + std::string(150, 'p'), '0', "long\n"},
                                 {"top/empty", '0'},
                                 {"top/hard", '1', "", "top/empty"},
                                 {"top/link", '2', "", "empty"}});
  struct Case {
    const char* what;
    std::string archive;
    std::string args;  // after --list
    std::string cipher = "aes";
  } cases[] = {
      {"GNU tar, its own format, the type recognised", "gnu.tgz", "--pass pass:typed-pw"},
      {"GNU tar, POSIX format, the short option", "posix.tgz", "-t --pass pass:typed-pw --type aes_decrypt"},
      {"GNU tar without gzip", "plain.tar", "--pass pass:typed-pw --type aes_decrypt"},
      {"tarfile", "py.tgz", "--pass pass:typed-pw --type aes_decrypt"},
      {"hostile members are listed as stored", "hostile.tgz", "--pass pass:typed-pw --type aes_decrypt"},
      {"Blowfish, the type recognised", "gnu.tgz", "--pass pass:typed-pw", "bf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    encrypt(c.archive, "bundle.enc", c.cipher);
    const std::string expected = tarList(c.archive, c.archive.ends_with(".tar") ? "-tf" : "-tzf");
    ASSERT_FALSE(expected.empty());
    auto r = look("--list " + c.args + " bundle.enc");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    // A stream input lists the same.
    auto piped = look("--list " + c.args + " - < bundle.enc");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, expected);
    expectNothingLeft();
  }
}

// The legacy archive type: its result is a tar.gz of the decrypted members,
// listed as tar lists the decryption's output.
TEST_F(CliLookTest, ListsTheLegacyArchivesResult) {
  ::mkdir(dir.file("members").c_str(), 0755);
  writeFile(dir.file("members/config.xml.enc"), opensslBlowfish("<config/>\n", "typed-pw"));
  writeFile(dir.file("members/system.log.enc"), opensslBlowfish(logText(100, 2), "typed-pw"));
  auto made = run({"tar", "-czf", dir.file("old.tgz"), "-C", dir.file("members"), "config.xml.enc", "system.log.enc"});
  ASSERT_EQ(made.status, 0) << made.err;
  auto decrypted = look("--type oldApp_decrypt --pass pass:typed-pw -o - old.tgz | LC_ALL=C.UTF-8 tar -tz");
  ASSERT_EQ(decrypted.status, 0) << decrypted.err;
  EXPECT_EQ(decrypted.out, "config.xml\nsystem.log\n");
  auto r = look("--list --type oldApp_decrypt --pass pass:typed-pw old.tgz");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, decrypted.out);
  expectNothingLeft();
}

// A user's own tar.gz, its members not encrypted: recognised as a plain
// tar.gz, never decrypted, and looked into as it is, as tar lists and
// unpacks it; the legacy type still fails on it, in words that say why.
TEST_F(CliLookTest, APlainTarGzIsTakenAsItIs) {
  makeGnuArchives();
  auto made = run({"sh", "-c", "cd " + shellQuote(dir.file("tree")) + " && tar -czf ../logs.tgz ./logs"});
  ASSERT_EQ(made.status, 0) << made.err;
  struct Case {
    const char* what;
    std::string args, out, err;
    int status = 0;
  } cases[] = {
      {"--identify", "--identify logs.tgz", "logs.tgz: a plain tar.gz: nothing to decrypt\n", ""},
      {"--list", "--list logs.tgz", tarList("logs.tgz"), ""},
      {"--list, GNU tar's own format", "--list gnu.tgz", tarList("gnu.tgz"), ""},
      {"--list, POSIX format, from a stream", "--list - < posix.tgz", tarList("posix.tgz"), ""},
      {"decrypting it", "logs.tgz", "",
       "logs.tgz: Error: a plain tar.gz: nothing to decrypt; --list and --extract take it as it is\n", 1},
      {"as the legacy type", "--list --type oldApp_decrypt --pass pass:typed-pw logs.tgz", "",
       "logs.tgz: Error: Member name has a folder part; the members of a legacy archive lie at its top, each "
       "unpacked into one folder: ./logs/2024/app-hard.log — this file is a plain tar.gz: nothing to decrypt\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = look(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    expectNothingLeft();
  }
  EXPECT_FALSE(fileExists(dir.file("decrypted_logs.tar.gz")));

  ScratchDir ref;
  auto untar = run({"tar", "-xzf", dir.file("logs.tgz"), "-C", ref.path()});
  ASSERT_EQ(untar.status, 0) << untar.err;
  ::mkdir(dir.file("out").c_str(), 0755);
  for (const std::string input : {"logs.tgz", "- < logs.tgz"}) {
    SCOPED_TRACE(input);
    const std::string name = input == "logs.tgz" ? "logs" : "-";
    auto r = look("--extract out " + input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "out/" + name + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(treeOf(dir.file("out/" + name)), treeOf(ref.path()));
    expectNothingLeft();
  }
}

// --long: size as stored (0 for all but regular files) and modification
// time (UTC) as Python's tarfile and gmtime read them, and the path as tar
// lists it.
TEST_F(CliLookTest, LongListing) {
  makeGnuArchives();
  pyArchive(dir.file("times.tgz"), {{"epoch", '0', "x", "", 0644, 0},
                                    {"leap day/", '5', "", "", 0755, 951825599},
                                    {"far future", '0', "yz", "", 0644, (int64_t{1} << 33) + 12345},
                                    {"link", '2', "", "epoch"}});
  static const char* kScript = R"(
import sys, tarfile, time
with tarfile.open(sys.argv[1]) as tar:
    for m in tar.getmembers():
        print('%d\t%s' % (m.size if m.isreg() else 0, time.strftime('%Y-%m-%d %H:%M', time.gmtime(m.mtime))))
)";
  for (const std::string archive : {"gnu.tgz", "times.tgz"}) {
    SCOPED_TRACE(archive);
    auto fields = run({"python3", "-c", kScript, dir.file(archive)});
    ASSERT_EQ(fields.status, 0) << fields.err;
    auto heads = linesOf(fields.out);
    auto paths = linesOf(tarList(archive));
    ASSERT_EQ(heads.size(), paths.size());
    std::string expected;
    for (size_t i = 0; i < heads.size(); ++i) expected += heads[i] + "\t" + paths[i] + "\n";
    encrypt(archive, "bundle.enc");
    auto r = look("--list --long --type aes_decrypt --pass pass:typed-pw bundle.enc");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
  }
  expectNothingLeft();
}

// A name that is not plain printable UTF-8 is listed as GNU tar -t lists
// it in a UTF-8 locale, into a pipe as on a terminal: C escapes for the
// usual controls and a backslash, octal ones for the other controls (C0,
// DEL, C1), line and paragraph separators, noncharacters and each byte
// that is not UTF-8; one line per member whatever its name holds.
TEST_F(CliLookTest, ListsNamesEscapedAsTarDoes) {
  const std::vector<std::string> names = {
      "tab\there.txt",    "line\nbreak.txt",      "esc\x1b[31mred.txt",   "cr\r.txt",
      "del\x7f.txt",      "back\\slash.txt",      "bell\a\b\v\f.txt",   "latin1 caf\xe9.txt",
      "bad \xff\xfe.txt", "cut \xc3",             "cut3 \xe2\x80x.txt",  "overlong \xc0\xaf.txt",
      "surrogate \xed\xa0\x80.txt", "beyond \xf4\x90\x80\x80.txt", "C1 NEL \xc2\x85.txt",
      "C1 CSI \xc2\x9b" "31m.txt", "line sep \xe2\x80\xa8.txt", "para sep \xe2\x80\xa9.txt",
      "nonchar \xef\xbf\xbf.txt", "nonchar \xef\xb7\x90.txt", "caf\xc3\xa9 \xf0\x9f\x98\x80 ok.txt",
      "nbsp\xc2\xa0" "and \xe2\x80\x8b zw.txt", "quotes \"'?*.txt"};
  std::vector<PyMember> members;
  for (const auto& name : names) members.push_back({name, '0', "x"});
  pyArchive(dir.file("ctl.tgz"), members, "gnu");
  encrypt("ctl.tgz", "ctl.enc");
  const std::string expected = tarList("ctl.tgz");
  EXPECT_EQ(linesOf(expected).size(), names.size()) << expected;
  auto r = look("--list --type aes_decrypt --pass pass:typed-pw ctl.enc");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  auto onTerminal = runOnTerminal({kCliBin, "--settings", dir.file("settings.json"), "-q", "--list", "--type",
                                   "aes_decrypt", "--pass", "pass:typed-pw", dir.file("ctl.enc")},
                                  {"TMPDIR=" + dir.file("tmp")}, "");
  EXPECT_EQ(onTerminal.status, 0);
  // The terminal ends each line with "\r\n".
  std::string screen = onTerminal.screen;
  for (size_t at; (at = screen.find("\r\n")) != std::string::npos;) screen.replace(at, 2, "\n");
  EXPECT_EQ(screen, expected);
}

// Several inputs: each list headed as head(1) heads each file and followed
// by an empty line; a result that is no archive says what it is on
// standard error and lists nothing; a failing input has no list, and the
// call's status is 1.
TEST_F(CliLookTest, SeveralInputsAndResultsThatAreNoArchive) {
  writeFile(dir.file("notes.txt"), "just some notes\n");
  auto gz =
      run({"sh", "-c", "gzip -c < " + shellQuote(dir.file("notes.txt")) + " > " + shellQuote(dir.file("notes.gz"))});
  ASSERT_EQ(gz.status, 0) << gz.err;
  writeFile(dir.file("noise.bin"), randomBytes(5000, 4));
  for (const char* name : {"notes.txt", "notes.gz", "noise.bin"}) encrypt(name, std::string(name) + ".enc");

  struct Case {
    std::string inputs;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"notes.txt.enc", 0, "", "notes.txt.enc: not an archive: plain text, 16 bytes\n"},
      {"notes.gz.enc", 0, "", "notes.gz.enc: not an archive: gzip of a single file: plain text, 16 bytes\n"},
      {"noise.bin.enc", 0, "", "noise.bin.enc: not an archive: binary data (application/octet-stream), 4.9 KiB\n"},
      {"backup.enc notes.txt.enc missing.enc backup.enc", 1,
       "==> backup.enc <==\na.txt\nb.txt\n\n==> notes.txt.enc <==\n\n==> backup.enc <==\na.txt\nb.txt\n\n",
       "notes.txt.enc: not an archive: plain text, 16 bytes\n"
       "missing.enc: Error: open missing.enc: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inputs);
    auto r = look("-t --type aes_decrypt --pass pass:typed-pw " + c.inputs);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  expectNothingLeft();
}

// A damaged result: the members before the damage are listed, then the
// reader's error; so is a wrong password, and a closed standard output.
TEST_F(CliLookTest, DamagedResultsAndFailingOutput) {
  makeGnuArchives();
  const std::string whole = readFile(dir.file("gnu.tgz"));
  writeFile(dir.file("cut.tgz"), whole.substr(0, whole.size() * 3 / 4));
  encrypt("cut.tgz", "cut.enc");
  encrypt("gnu.tgz", "gnu.enc");
  auto cut = look("--list --type aes_decrypt --pass pass:typed-pw cut.enc");
  EXPECT_EQ(cut.status, 1);
  EXPECT_TRUE(tarList("gnu.tgz").starts_with(cut.out)) << cut.out;
  EXPECT_EQ(cut.err, "cut.enc: Error: gzip: unexpected EOF\n");

  auto wrong = look("--list --type aes_decrypt --pass pass:not-it gnu.enc");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_TRUE(wrong.err.starts_with("gnu.enc: Error: ")) << wrong.err;

  auto full = look("--list --type aes_decrypt --pass pass:typed-pw gnu.enc gnu.enc > /dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "gnu.enc: Error: write standard output: No space left on device\n");
  expectNothingLeft();
}

// The folder --extract makes equals what tar -xf makes of the decrypted
// result (as root, which tar restores modes for), from a file and from a
// stream.
TEST_F(CliLookTest, UnpacksAsTarDoes) {
  makeGnuArchives();
  pyArchive(dir.file("py.tgz"), {{"top/", '5', "", "", 0750},
                                 {"top/sp ace/\xe6\x97\xa5\xe6\x9c\xac.log", '0', logText(50, 1), "", 0640},
                                 {"top/" + std::string(150, 'p'), '0', "long\n"},
                                 {"top/empty", '0', "", "", 0600, 1000000000},
                                 {"top/hard", '1', "", "top/empty"},
                                 {"top/link", '2', "", "empty"},
                                 {"top/up", '2', "", "../top/empty"}});
  struct Case {
    const char* what;
    std::string archive;
    std::string args;  // before the input
    std::string input = "bundle.enc";
    std::string cipher = "aes";
  } cases[] = {
      {"GNU tar, its own format, the type recognised", "gnu.tgz", "--extract out"},
      {"GNU tar, POSIX format, the short option", "posix.tgz", "-x out --type aes_decrypt"},
      {"GNU tar without gzip", "plain.tar", "-x out --type aes_decrypt"},
      {"tarfile", "py.tgz", "-x out --type aes_decrypt"},
      {"Blowfish, the type recognised", "gnu.tgz", "-x out", "bundle.enc", "bf"},
      {"a stream", "gnu.tgz", "-x out --type aes_decrypt", "- < bundle.enc"},
  };
  ::mkdir(dir.file("out").c_str(), 0755);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    encrypt(c.archive, "bundle.enc", c.cipher);
    ScratchDir ref;
    auto untar = run({"tar", "-xf", dir.file(c.archive), "-C", ref.path()});
    ASSERT_EQ(untar.status, 0) << untar.err;
    const std::string expected = treeOf(ref.path());
    ASSERT_NE(expected, "");
    auto r = look("--pass pass:typed-pw " + c.args + " " + c.input);
    const std::string name = c.input == "bundle.enc" ? "bundle" : "-";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "out/" + name + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(treeOf(dir.file("out/" + name)), expected);
    // Nothing but the folder in DIR.
    EXPECT_EQ(listDir(dir.file("out")), std::vector<std::string>{name});
    expectNothingLeft();
    run({"rm", "-rf", dir.file("out/" + name)});
  }
}

// Where each input goes, what is kept, and what is refused even with
// --force; each case ends with checks of its own.
TEST_F(CliLookTest, ExtractTargets) {
  struct Case {
    const char* what;
    const char* script;  // ends by echoing "status N" of the call under test, then its own checks
    std::string out;
    std::string err = "";
  } cases[] = {
      {"names without their extensions",
       "cp backup.enc logs.tar.gz.enc && cp backup.enc old.tgz && cp backup.enc noext && "
       "$BIN $OPTS -x out backup.enc logs.tar.gz.enc old.tgz noext; echo \"status $?\"; ls out out/logs",
       "out/backup\nout/logs\nout/old\nout/noext\nstatus 0\nout:\nbackup\nlogs\nnoext\nold\n\nout/logs:\na.txt\n"
       "b.txt\n"},
      {"an existing folder is kept",
       "mkdir -p out/backup && echo mine > out/backup/mine && $BIN $OPTS -x out backup.enc; echo \"status $?\"; "
       "ls out out/backup",
       "status 1\nout:\nbackup\n\nout/backup:\nmine\n",
       "backup.enc: Error: out/backup exists; use --force to replace it\n"},
      {"an existing file is kept",
       "echo mine > out/backup && $BIN $OPTS -x out backup.enc; echo \"status $?\"; cat out/backup", "status 1\nmine\n",
       "backup.enc: Error: out/backup exists; use --force to replace it\n"},
      {"--force replaces a folder whole",
       "mkdir -p out/backup && echo mine > out/backup/mine && $BIN $OPTS -f -x out backup.enc; "
       "echo \"status $?\"; ls out out/backup",
       "out/backup\nstatus 0\nout:\nbackup\n\nout/backup:\na.txt\nb.txt\n"},
      {"--force replaces a link, never its target",
       "mkdir victim && echo mine > victim/mine && ln -s ../victim out/backup && $BIN $OPTS -f -x out backup.enc; "
       "echo \"status $?\"; ls victim; ls out/backup; test -L out/backup || echo replaced",
       "out/backup\nstatus 0\nmine\na.txt\nb.txt\nreplaced\n"},
      {"a target that is the input",
       "cp backup.enc backup && $BIN $OPTS -f -x . backup; echo \"status $?\"; cmp backup backup.enc && echo kept",
       "status 1\nkept\n", "backup: Error: ./backup is one of this call's inputs; unpack into another DIR\n"},
      {"a target that holds the input",
       "mkdir logs && cp backup.enc logs/logs.enc && $BIN $OPTS -f -x . logs/logs.enc; echo \"status $?\"; "
       "ls logs",
       "status 1\nlogs.enc\n",
       "logs/logs.enc: Error: ./logs holds logs/logs.enc, one of this call's inputs; unpack into another DIR\n"},
      {"two inputs of one name",
       "mkdir a b && cp backup.enc a/ && cp backup.enc b/ && $BIN $OPTS -x out a/backup.enc b/backup.enc; "
       "echo \"status $?\"; ls out",
       "out/backup\nstatus 1\nbackup\n", "b/backup.enc: Error: out/backup is already the target of a/backup.enc\n"},
      {"a result that is plain text",
       "printf 'some notes\\n' > n && openssl enc -aes-256-cbc -md sha256 -salt -a -pass pass:typed-pw -in n "
       "-out notes.enc 2>/dev/null && $BIN $OPTS -x out notes.enc; echo \"status $?\"; cat out/notes",
       "out/notes\nstatus 0\nsome notes\n"},
      {"a result that is the gzip of one file",
       "printf 'some notes\\n' | gzip > n.gz && openssl enc -aes-256-cbc -md sha256 -salt -a -pass pass:typed-pw "
       "-in n.gz -out notes.gz.enc 2>/dev/null && $BIN $OPTS -x out notes.gz.enc; echo \"status $?\"; cat out/notes",
       "out/notes\nstatus 0\nsome notes\n"},
      {"a wrong password leaves DIR as it was",
       "$BIN --type aes_decrypt --pass pass:not-it -x out backup.enc >/dev/null 2>&1; echo \"status $?\"; ls out",
       "status 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch, tmp;
    writeFile(scratch.file("backup.enc"), readFile(dir.file("backup.enc")));
    ::mkdir(scratch.file("out").c_str(), 0755);
    auto r = sh(c.script, scratch.path(), {"TMPDIR=" + tmp.path()});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(scratch.file("backup.enc")), readFile(dir.file("backup.enc")));
    EXPECT_TRUE(tmp.list().empty()) << testing::PrintToString(tmp.list());
  }
}

// --force with an old tree that cannot be removed whole: the new tree is
// in place, and the call fails naming what is left of the old one and why.
TEST_F(CliLookTest, ForceNamesWhatItCouldNotRemove) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for chattr +i";
  ScratchDir scratch;
  writeFile(scratch.file("backup.enc"), readFile(dir.file("backup.enc")));
  ::mkdir(scratch.file("out").c_str(), 0755);
  ::mkdir(scratch.file("out/backup").c_str(), 0755);
  writeFile(scratch.file("out/backup/mine"), "mine\n");
  if (run({"chattr", "+i", scratch.file("out/backup/mine")}).status != 0) GTEST_SKIP() << "no chattr +i here";
  auto r = sh("{ $BIN $OPTS -f -x out backup.enc 2>&1; echo \"status $?\"; ls -A out out/backup; } | "
              "sed 's/old[0-9]\\{9\\}/oldN/g'; chattr -i out/.backup.old*/mine",
              scratch.path());
  EXPECT_EQ(r.out,
            "backup.enc: Error: out/backup was replaced, but what it held before could not be removed whole and "
            "is left in out/.backup.oldN (remove out/.backup.oldN: Operation not permitted)\n"
            "status 1\nout:\n.backup.oldN\nbackup\n\nout/backup:\na.txt\nb.txt\n");
}

// Members that would land outside the folder refuse the whole input and
// leave DIR as it was; links out, devices, FIFOs are left out with a line
// each and a count, and special mode bits are dropped.
TEST_F(CliLookTest, HostileMembers) {
  struct Case {
    const char* what;
    std::vector<PyMember> members;
    int status;
    std::vector<std::string> errNames;  // the members standard error names
    std::string tree;                   // what is made, as treeOf shows it
  } cases[] = {
      {"an absolute path", {{"ok.txt", '0', "x"}, {"/tmp/abs.txt", '0', "abs"}}, 1, {"/tmp/abs.txt"}, ""},
      {"a path that climbs out", {{"ok.txt", '0', "x"}, {"a/../../up.txt", '0', "up"}}, 1, {"a/../../up.txt"}, ""},
      {"links out, a device, a FIFO, special bits",
       {{"ok/", '5', "", "", 01777},
        {"ok/file", '0', "x", "", 06755},
        {"ok/in", '2', "", "file"},
        {"ok/out", '2', "", "../../outside"},
        {"ok/abs\nlink", '2', "", "/etc"},
        {"ok/hard", '1', "", "../../etc/passwd"},
        {"ok/tty", '3'},
        {"ok/fifo", '6'}},
       0,
       {"ok/out", "ok/abs\\nlink", "ok/hard", "ok/tty", "ok/fifo"},
       "'ok' dir 777\n'ok/file' file 755 1614834367 2d711642b726b044\n'ok/in' link -> file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir out;
    pyArchive(dir.file("hostile.tgz"), c.members);
    encrypt("hostile.tgz", "bundle.enc");
    auto r = look("--type aes_decrypt --pass pass:typed-pw -x " + out.path() + " bundle.enc");
    EXPECT_EQ(r.status, c.status) << r.err;
    auto lines = linesOf(r.err);
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
      ASSERT_EQ(lines.size(), 1u) << r.err;
      EXPECT_TRUE(lines[0].starts_with("bundle.enc: Error: ")) << lines[0];
      EXPECT_NE(lines[0].find(c.errNames[0]), std::string::npos) << lines[0];
      EXPECT_EQ(out.list(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(r.out, out.path() + "/bundle\n");
      // One line per member left out (links come last), then the count.
      ASSERT_EQ(lines.size(), c.errNames.size() + 1) << r.err;
      std::set<std::string> named;
      for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string prefix = "bundle.enc: skipped ";
        ASSERT_TRUE(lines[i].starts_with(prefix)) << lines[i];
        const size_t colon = lines[i].find(": ", prefix.size());
        ASSERT_NE(colon, std::string::npos) << lines[i];
        named.insert(lines[i].substr(prefix.size(), colon - prefix.size()));
      }
      EXPECT_EQ(named, std::set<std::string>(c.errNames.begin(), c.errNames.end()));
      EXPECT_EQ(lines.back(), fmt::format("bundle.enc: {} members skipped", c.errNames.size()));
      EXPECT_EQ(treeOf(out.file("bundle")), c.tree);
      EXPECT_EQ(out.list(), std::vector<std::string>{"bundle"});
    }
    expectNothingLeft();
  }
}

// A member whose declared size is beyond the free space is refused before
// anything is written.
TEST_F(CliLookTest, NoRoomForADeclaredSize) {
  static const char* kScript = R"(
import gzip, sys, tarfile
info = tarfile.TarInfo('huge.bin')
info.size = 1 << 50
with gzip.open(sys.argv[1], 'wb') as f:
    f.write(info.tobuf(tarfile.PAX_FORMAT) + b'x' * 4096)
)";
  auto made = run({"python3", "-c", kScript, dir.file("huge.tgz")});
  ASSERT_EQ(made.status, 0) << made.err;
  encrypt("huge.tgz", "huge.enc");
  ScratchDir out;
  auto r = look("--type aes_decrypt --pass pass:typed-pw -x " + out.path() + " huge.enc");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("huge.enc: Error: No room in " + out.path())) << r.err;
  EXPECT_NE(r.err.find(" for huge.bin "), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(out.list(), std::vector<std::string>{});
  expectNothingLeft();
}

}  // namespace
}  // namespace orvane::test
