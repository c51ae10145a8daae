// orvane-decrypt --list against the real peers: bundles made by openssl
// around archives made by GNU tar and Python's tarfile, listed as tar -tzf
// lists them. Every case also shows that nothing is left behind, beside
// the inputs or in TMPDIR.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "decrypter/platform/paths.h"
#include "tests/cli_fixture.h"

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
    writeFile(t + "/conf dir/na\xc3\xafve \xc3\xbcn\xc3\xaf" "code.txt", "r\xc3\xa9sum\xc3\xa9\n");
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
  // "aes" or "bf" by openssl under typed-pw.
  void encrypt(const std::string& plainName, const std::string& encName, const std::string& cipher = "aes") {
    const std::string bytes = readFile(dir.file(plainName));
    writeFile(dir.file(encName), cipher == "aes" ? opensslAes(bytes, "typed-pw") : opensslBlowfish(bytes, "typed-pw"));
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
      {"GNU tar, its own format", "gnu.tgz", "--pass pass:typed-pw"},
      {"GNU tar, POSIX format, the short option", "posix.tgz", "-t --pass pass:typed-pw --type aes_decrypt"},
      {"GNU tar without gzip", "plain.tar", "--pass pass:typed-pw"},
      {"tarfile", "py.tgz", "--pass pass:typed-pw"},
      {"hostile members are listed as stored", "hostile.tgz", "--pass pass:typed-pw"},
      {"Blowfish", "gnu.tgz", "--pass pass:typed-pw", "bf"},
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
  auto made =
      run({"tar", "-czf", dir.file("old.tgz"), "-C", dir.file("members"), "config.xml.enc", "system.log.enc"});
  ASSERT_EQ(made.status, 0) << made.err;
  auto decrypted = look("--type oldApp_decrypt --pass pass:typed-pw -o - old.tgz | LC_ALL=C.UTF-8 tar -tz");
  ASSERT_EQ(decrypted.status, 0) << decrypted.err;
  EXPECT_EQ(decrypted.out, "config.xml\nsystem.log\n");
  auto r = look("--list --type oldApp_decrypt --pass pass:typed-pw old.tgz");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, decrypted.out);
  expectNothingLeft();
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
    auto r = look("--list --long --pass pass:typed-pw bundle.enc");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
  }
  expectNothingLeft();
}

// A name with a control character is one line, escaped as the program's
// one-line texts escape it; a backslash stays as it is.
TEST_F(CliLookTest, ControlCharactersInNamesStayOnOneLine) {
  const std::vector<std::string> names = {"tab\there.txt", "line\nbreak.txt", "esc\x1b[31mred.txt",
                                          "cr\r.txt",      "del\x7f.txt",     "back\\slash.txt"};
  std::vector<PyMember> members;
  std::string expected;
  for (const auto& name : names) {
    members.push_back({name, '0', "x"});
    expected += oneLine(name) + "\n";
  }
  pyArchive(dir.file("ctl.tgz"), members);
  encrypt("ctl.tgz", "ctl.enc");
  auto r = look("--list --pass pass:typed-pw ctl.enc");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(linesOf(r.out).size(), names.size());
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
      {"noise.bin.enc", 0, "", "noise.bin.enc: not an archive: binary data (application/octet-stream), 5000 bytes\n"},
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
  auto cut = look("--list --pass pass:typed-pw cut.enc");
  EXPECT_EQ(cut.status, 1);
  EXPECT_TRUE(tarList("gnu.tgz").starts_with(cut.out)) << cut.out;
  EXPECT_EQ(cut.err, "cut.enc: Error: gzip: unexpected EOF\n");

  auto wrong = look("--list --type aes_decrypt --pass pass:not-it gnu.enc");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_TRUE(wrong.err.starts_with("gnu.enc: Error: ")) << wrong.err;

  auto full = look("--list --pass pass:typed-pw gnu.enc gnu.enc > /dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "gnu.enc: Error: write standard output: No space left on device\n");
  expectNothingLeft();
}

}  // namespace
}  // namespace orvane::test
