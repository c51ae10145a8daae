// The legacy archive decrypter on archives made by GNU tar, gzip and
// Python's tarfile, its output read back by tar, gzip and tarfile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/decrypt_fixtures.h"
#include "decrypter/decrypters/decrypters.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The one password for every test here: it builds the salted and uploader members and opens them,
// and LogsNoPassword checks it never reaches the log.
const std::string kPw = "legacy-pw";

// One entry for makeArchive's script; only types '0' and '\0' get their content written, the
// others are stored with size 0 whatever content holds.
struct Member {
  std::string name;
  std::string content;
  // Stored as the tar typeflag byte; for '2' the script sets the link target to "target".
  char type = '0';  // '0', '\0', '5' (directory), '2' (symlink)
};

// Writes a tar.gz of `members` with Python's tarfile (format: ustar, pax or
// gnu), which keeps names exactly as given, hostile ones included.
void makeArchive(const std::string& path, const std::vector<Member>& members, const std::string& format = "pax") {
  // Reads the member list as JSON on stdin, the output path as argv[1] and the format as argv[2];
  // it builds the whole tar in memory and writes it gzip-compressed as one gzip member, every
  // entry with mode 0644. An unknown format raises KeyError and the script exits non-zero.
  static const char* kScript = R"(
import sys, tarfile, io, json, gzip
spec = json.load(sys.stdin)
fmt = {'ustar': tarfile.USTAR_FORMAT, 'pax': tarfile.PAX_FORMAT, 'gnu': tarfile.GNU_FORMAT}[sys.argv[2]]
raw = io.BytesIO()
with tarfile.open(fileobj=raw, mode='w', format=fmt) as tar:
    for m in spec:
        info = tarfile.TarInfo(m['name'])
        data = bytes.fromhex(m['hex'])
        info.type = m['type'].encode('latin-1')
        if m['type'] == '2':
            info.linkname = 'target'
        info.size = len(data) if m['type'] in ('0', '\x00') else 0
        info.mode = 0o644
        tar.addfile(info, io.BytesIO(data) if info.size else None)
with open(sys.argv[1], 'wb') as f:
    f.write(gzip.compress(raw.getvalue()))
)";
  // Contents go to the script as hex so any byte, NUL included, survives JSON; for example "one"
  // travels as "6f6e65".
  nlohmann::json spec = nlohmann::json::array();
  for (const auto& m : members) {
    std::string hex;
    for (unsigned char c : m.content) {
      char b[3];
      // Three bytes hold the two hex digits and the terminating NUL.
      std::snprintf(b, sizeof b, "%02x", c);
      hex += b;
    }
    spec.push_back({{"name", m.name}, {"hex", hex}, {"type", std::string(1, m.type)}});
  }
  // The spec is fed on stdin; path and format are the script's argv[1] and argv[2].
  auto r = test::run({"/usr/bin/python3", "-c", kScript, path, format}, spec.dump());
  ASSERT_EQ(r.status, 0) << r.err;
}

// The entries of a tar.gz as GNU tar lists them (name and size), then each
// entry's bytes as Python's tarfile extracts them.
struct Listed {
  std::string name;
  std::string content;
  // Defaulted equality compares name and bytes, so EXPECT_EQ on vectors checks order, names and
  // contents together.
  bool operator==(const Listed&) const = default;
};

// gzip -t and tar -tvzf only have to succeed; the entries returned come from the Python script,
// which also asserts every entry is a regular file of type AREGTYPE with mode 0600 and zero mtime,
// uid and gid, so any other header fails its exit status.
std::vector<Listed> readBack(const std::string& path) {
  static const char* kScript = R"(
import sys, tarfile, json
out = []
with tarfile.open(sys.argv[1], 'r:gz') as tar:
    for m in tar.getmembers():
        assert m.type == tarfile.AREGTYPE, m.type
        assert m.mode == 0o600 and m.mtime == 0 and m.uid == 0 and m.gid == 0
        out.append({'name': m.name, 'hex': tar.extractfile(m).read().hex()})
print(json.dumps(out))
)";
  auto gz = test::run({"gzip", "-t", path});
  EXPECT_EQ(gz.status, 0) << gz.err;
  auto listing = test::run({"tar", "-tvzf", path});
  EXPECT_EQ(listing.status, 0) << listing.err;
  auto r = test::run({"/usr/bin/python3", "-c", kScript, path});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Listed> entries;
  // On a failed script run the result is empty, so the caller's comparison reports a mismatch
  // instead of parsing bad output.
  if (r.status != 0) return entries;
  for (const auto& e : nlohmann::json::parse(r.out)) {
    std::string hex = e["hex"], bytes;
    // Turns each pair of hex digits back into a byte: "6f6e65" gives "one".
    for (size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    entries.push_back({e["name"], bytes});
  }
  return entries;
}

// TMPDIR is pointed at a scratch directory so the decrypter's temporary files land there, and
// TearDown fails the test if any remain.
class LegacyTest : public ::testing::Test {
 protected:
  void SetUp() override { test::setEnv("TMPDIR", tmp.path()); }
  void TearDown() override {
    // Checked before TMPDIR is unset, while tmp still names the directory the run used.
    EXPECT_TRUE(tmp.list().empty()) << testing::PrintToString(tmp.list());
    test::unsetEnv("TMPDIR");
  }
  // Every test here decrypts dir's bundle.tgz into out.tar.gz.
  Error decryptArchive() { return oldAppDecrypt(dir.file("bundle.tgz"), dir.file("out.tar.gz"), kPw); }
  std::string salted(const std::string& plain) { return test::opensslBlowfish(plain, kPw); }
  std::string uploader(const std::string& plain) { return test::uploaderFile(plain, kPw); }

  test::ScratchDir dir, tmp;
};

// The directory and the symlink are dropped from the output, the old-style '\0' regular file is
// kept, and each name loses its ".enc".
TEST_F(LegacyTest, DecryptsEveryMemberInArchiveOrder) {
  ORVANE_NEEDS_PEERS();
  std::string a = "config a\n", b = test::randomBytes(5000, 3), c = "third\n";
  std::string longName = std::string(120, 'n') + ".conf.enc";
  for (std::string format : {"ustar", "pax", "gnu"}) {
    SCOPED_TRACE(format);
    std::vector<Member> members = {{"etc.conf.enc", salted(a)},
                                   {"dir", "", '5'},
                                   {"uploader.bin.enc", uploader(b)},
                                   {"link", "", '2'},
                                   {"legacy-flag.txt.enc", salted(c), '\0'}};
    // The 129-character name has no slash to split into ustar's prefix field and exceeds its
    // 100-byte name field, so only pax and gnu can carry it.
    if (format != "ustar") members.push_back({longName, salted(a)});
    makeArchive(dir.file("bundle.tgz"), members, format);
    Error err = decryptArchive();
    ASSERT_FALSE(err) << err.text();
    std::vector<Listed> want = {{"etc.conf", a}, {"uploader.bin", b}, {"legacy-flag.txt", c}};
    if (format != "ustar") want.push_back({std::string(120, 'n') + ".conf", a});
    EXPECT_EQ(readBack(dir.file("out.tar.gz")), want);
  }
}

TEST_F(LegacyTest, ArchivesFromGnuTarAndConcatenatedGzip) {
  ORVANE_NEEDS_PEERS();
  test::ScratchDir src;
  test::writeFile(src.file("one.enc"), salted("one"));
  test::writeFile(src.file("two.enc"), uploader("two"));
  ASSERT_EQ(test::run({"tar", "-C", src.path(), "--format=gnu", "-cf", dir.file("a.tar"), "one.enc"}).status, 0);
  ASSERT_EQ(test::run({"tar", "-C", src.path(), "--format=gnu", "-cf", dir.file("b.tar"), "two.enc"}).status, 0);
  // Two gzip members whose contents join into one archive: the first tar's
  // closing blocks are cut off, as `cat a.tar.gz b.tar.gz` users would expect
  // only when the archives were made to be joined.
  std::string first = test::readFile(dir.file("a.tar"));
  // Keeps the 512-byte header and one 512-byte data block, which holds all of the small salted
  // text, and cuts the end-of-archive zero blocks so the second archive's entries follow directly.
  first.resize(1024);  // header + one block of content
  std::string gzFirst = test::run({"gzip", "-c"}, first).out;
  std::string gzSecond = test::run({"gzip", "-c"}, test::readFile(dir.file("b.tar"))).out;
  // Two gzip members one after the other; the decrypter has to read past the first member's end to
  // find "two".
  test::writeFile(dir.file("bundle.tgz"), gzFirst + gzSecond);
  Error err = decryptArchive();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(readBack(dir.file("out.tar.gz")), (std::vector<Listed>{{"one", "one"}, {"two", "two"}}));
}

TEST_F(LegacyTest, EmptyArchiveGivesTwoZeroBlocks) {
  ORVANE_NEEDS_PEERS();
  // An archive with no members and one holding only a directory and a symlink both give no regular
  // entries.
  for (const auto& members : {std::vector<Member>{}, std::vector<Member>{{"d", "", '5'}, {"l", "", '2'}}}) {
    makeArchive(dir.file("bundle.tgz"), members);
    std::time_t before = std::time(nullptr);
    Error err = decryptArchive();
    ASSERT_FALSE(err) << err.text();
    std::string out = test::readFile(dir.file("out.tar.gz"));
    // An empty tar is just its two 512-byte end blocks.
    EXPECT_EQ(test::run({"gzip", "-dc"}, out).out, std::string(1024, '\0'));
    ASSERT_GT(out.size(), 10u);
    // Magic 1f 8b, method 8 (deflate) and flags 0x18, which is FNAME (0x08) plus FCOMMENT (0x10).
    EXPECT_EQ(out.substr(0, 4), std::string("\x1f\x8b\x08\x18", 4));
    // MTIME is bytes 4 to 7, little-endian, and must fall within the time of this run.
    uint32_t mtime = uint8_t(out[4]) | uint8_t(out[5]) << 8 | uint8_t(out[6]) << 16 | uint32_t(uint8_t(out[7])) << 24;
    EXPECT_GE(mtime, static_cast<uint32_t>(before));
    EXPECT_LE(mtime, static_cast<uint32_t>(std::time(nullptr)));
    // XFL is 0 and OS is 255 (unknown).
    EXPECT_EQ(out[8], '\0');
    EXPECT_EQ(uint8_t(out[9]), 255);
    // FNAME starts at byte 10: "out.tar.gz" and its NUL are 11 bytes, so the 36 bytes compared
    // reach 25 bytes into the comment; the next check finds the whole NUL-terminated comment.
    EXPECT_EQ(out.substr(10, 36), std::string("out.tar.gz\0Decrypted by Orvane Decrypter Tool\0", 46).substr(0, 36));
    EXPECT_NE(out.find(std::string("Decrypted by Orvane Decrypter Tool\0", 35)), std::string::npos);
  }
}

TEST_F(LegacyTest, OutputHeaderBlockFields) {
  ORVANE_NEEDS_PEERS();
  makeArchive(dir.file("bundle.tgz"), {{"a.enc", salted("x")}});
  ASSERT_FALSE(decryptArchive());
  std::string tar = test::run({"gzip", "-dc"}, test::readFile(dir.file("out.tar.gz"))).out;
  // One header block, one data block for the single byte "x" and two end blocks: 4 × 512 bytes.
  ASSERT_EQ(tar.size(), 512u * 4);
  EXPECT_EQ(tar.substr(0, 2), std::string("a\0", 2));
  // Mode field at offset 100, octal 0600.
  EXPECT_EQ(tar.substr(100, 8), std::string("0000600\0", 8));
  // Size field at offset 124: octal 1, the one byte of "x".
  EXPECT_EQ(tar.substr(124, 12), std::string("00000000001\0", 12));
  EXPECT_EQ(tar.substr(136, 12), std::string("00000000000\0", 12));
  // Typeflag at offset 156 is NUL, the old regular-file type that readBack accepts as AREGTYPE.
  EXPECT_EQ(tar[156], '\0');
  // Magic "ustar\0" at 257 followed by version "00".
  EXPECT_EQ(tar.substr(257, 8), std::string("ustar\0" "00", 8));
  // Device major at 329 and minor at 337, eight bytes each.
  EXPECT_EQ(tar.substr(329, 16), std::string("0000000\0" "0000000\0", 16));
}

TEST_F(LegacyTest, RepackedNames) {
  ORVANE_NEEDS_PEERS();
  makeArchive(dir.file("bundle.tgz"), {{"config.xml.enc", salted("1")},
                                       {"x.enc.bak", salted("2")},
                                       {"./app.conf.enc", salted("3")},
                                       {"readme", salted("4")},
                                       {"config.xml.enc", salted("5")}});
  ASSERT_FALSE(decryptArchive());
  auto entries = readBack(dir.file("out.tar.gz"));
  ASSERT_EQ(entries.size(), 5u);
  // Everything from ".enc" on is cut, so "x.enc.bak" becomes "x", and a leading "./" is dropped.
  EXPECT_EQ(entries[0], (Listed{"config.xml", "1"}));
  EXPECT_EQ(entries[1], (Listed{"x", "2"}));
  EXPECT_EQ(entries[2], (Listed{"app.conf", "3"}));
  // A name without ".enc" keeps its base and gets nine digits appended; the repeated
  // "config.xml.enc" keeps the same name in both entries.
  EXPECT_THAT(entries[3].name, testing::MatchesRegex("readme[0-9]{9}"));
  EXPECT_EQ(entries[4], (Listed{"config.xml", "5"}));
}

// A member whose file would not lie directly in the contents directory
// fails as a failed creation does ("Failed to create and open a temporary
// file: " and the cause in the log), the cause naming what is wrong: a name
// leading out, or a folder part that stays inside.
TEST_F(LegacyTest, HostileMemberNamesCreateNothingOutside) {
  // Each archive puts a valid member first, yet dir ends up holding only bundle.tgz, so nothing
  // from that earlier member is left either.
  ORVANE_NEEDS_PEERS();
  const std::string escapes = "Member name escapes the extraction directory: ";
  const std::string inFolder =
      "Member name has a folder part; the members of a legacy archive lie at its top, each unpacked into one folder: ";
  // A separator that stays inside (backslash and "a/../x.enc" included) gives the folder-part
  // cause; a leading "..", an absolute path or a drive prefix gives the escape cause.
  struct Case {
    std::string name, cause;
  } cases[] = {
      {"etc/app.conf.enc", inFolder},  {"etc\\app.conf.enc", inFolder}, {"sub/two.enc", inFolder},
      {"./logs/app.log", inFolder},    {"a/../x.enc", inFolder},        {"../app.conf.enc", escapes},
      {"/abs.enc", escapes},           {"a/../../x.enc", escapes},      {"C:x.enc", escapes},
      {"..", escapes},                 {"./../x.enc", escapes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    makeArchive(dir.file("bundle.tgz"), {{"fine.enc", salted("ok")}, {c.name, salted("evil")}});
    Error err = decryptArchive();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(), c.cause + c.name);
    EXPECT_TRUE(log.contains("Failed to create and open a temporary file: " + c.cause + c.name));
    EXPECT_EQ(dir.list(), std::vector<std::string>{"bundle.tgz"});
  }
}

// Members are routed by their bytes, not their names: the "BM" signature still goes to the salted
// decrypter, which fails on it as base64, and an empty member fails with EOF.
TEST_F(LegacyTest, MemberRoutingBySniffedType) {
  ORVANE_NEEDS_PEERS();
  struct Case {
    std::string name, content, error;
  } cases[] = {
      {"base64 text to the salted decrypter", salted("s"), ""},
      {"binary to the uploader decrypter", uploader("u"), ""},
      {"an image signature goes to the salted decrypter", "BM" + test::randomBytes(64, 1),
       "illegal base64 data at input byte"},
      {"an empty member cannot be sniffed", "", "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written before each case so the failing cases can check that a failed run leaves the earlier
    // output as it was.
    test::writeFile(dir.file("out.tar.gz"), "earlier output");
    makeArchive(dir.file("bundle.tgz"), {{"m.enc", c.content}});
    Error err = decryptArchive();
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.text();
    } else {
      ASSERT_TRUE(err);
      EXPECT_THAT(err.text(), StartsWith(c.error));
      EXPECT_EQ(test::readFile(dir.file("out.tar.gz")), "earlier output");
    }
  }
}

TEST_F(LegacyTest, BadWrappers) {
  ORVANE_NEEDS_PEERS();
  test::ScratchDir src;
  test::writeFile(src.file("m.enc"), salted("x"));
  ASSERT_EQ(test::run({"tar", "-C", src.path(), "-cf", dir.file("plain.tar"), "m.enc"}).status, 0);
  std::string tgz = test::run({"gzip", "-c"}, test::readFile(dir.file("plain.tar"))).out;
  std::string badCrc = tgz;
  // The last 8 bytes of a gzip stream are CRC32 then ISIZE; size-6 falls inside the CRC, so the
  // stored checksum no longer matches.
  badCrc[badCrc.size() - 6] ^= 0x55;
  // What does not sniff as gzip is refused by the check alone, logged once.
  struct Case {
    // logged and notLogged tell which step refused the input: the type check, the gzip reader, or
    // writing the gzip contents to the temporary tar. The reserved-flag header still carries the
    // gzip magic, so it passes the check and fails in the reader.
    std::string name, input, error, logged, notLogged;
  } cases[] = {
      {"empty file", "", "EOF", "Can't determine filetype: EOF", "Failed to read gzip"},
      {"plain tar", test::readFile(dir.file("plain.tar")), "gzip: invalid header", "File isn't valid gzip, it's: ",
       "Failed to read gzip"},
      {"text", "just some text\n", "gzip: invalid header", "File isn't valid gzip, it's: text/plain; charset=utf-8",
       "Failed to read gzip"},
      {"reserved header flags", std::string("\x1f\x8b\x08\xe0\0\0\0\0\0\xff", 10), "gzip: invalid header",
       "Failed to read gzip: gzip: invalid header", "File isn't valid gzip"},
      // The gzip stream is read on to its end after the tar's end blocks,
      // so its checksum and length are checked as before.
      {"damaged crc", badCrc, "gzip: invalid checksum", "Failed to read gzip: gzip: invalid checksum",
       "Failed to write gzip contents to temp tar file"},
      {"truncated", tgz.substr(0, tgz.size() / 2), "unexpected EOF", "gzip: unexpected EOF",
       "Failed to write gzip contents to temp tar file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(dir.file("bundle.tgz"), c.input);
    test::LogCapture log;
    Error err = decryptArchive();
    ASSERT_TRUE(err);
    EXPECT_THAT(err.text(), HasSubstr(c.error));
    EXPECT_TRUE(log.contains(c.logged)) << log.joined();
    EXPECT_FALSE(log.contains(c.notLogged)) << log.joined();
    // No output file may exist after any of these failures.
    EXPECT_FALSE(test::fileExists(dir.file("out.tar.gz")));
  }
}

TEST_F(LegacyTest, OutputNames) {
  ORVANE_NEEDS_PEERS();
  makeArchive(dir.file("bundle.tgz"), {{"a.enc", salted("x")}});
  // Latin-1 characters are one byte each in FNAME.
  Error ok = oldAppDecrypt(dir.file("bundle.tgz"), dir.file("d\xc3\xa9" "cod\xc3\xa9.tar.gz"), kPw);
  ASSERT_FALSE(ok) << ok.text();
  std::string out = test::readFile(dir.file("d\xc3\xa9" "cod\xc3\xa9.tar.gz"));
  EXPECT_EQ(out.substr(10, 14), std::string("d\xe9" "cod\xe9.tar.gz\0", 14));

  test::LogCapture log;
  // U+0101 has no Latin-1 byte, so writing the gzip header fails and no output file remains.
  Error wide = oldAppDecrypt(dir.file("bundle.tgz"), dir.file("\xc4\x81.tar.gz"), kPw);  // U+0101
  ASSERT_TRUE(wide);
  EXPECT_THAT(wide.text(), HasSubstr("Latin-1"));
  EXPECT_TRUE(log.contains("Gzip writer failed: "));
  EXPECT_FALSE(test::fileExists(dir.file("\xc4\x81.tar.gz")));

  // A parent directory that does not exist fails at opening the output.
  Error missing = oldAppDecrypt(dir.file("bundle.tgz"), dir.file("no/such/dir/out.tar.gz"), kPw);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(log.contains("Failed open the output file for writing: "));
}

TEST_F(LegacyTest, LogsNoPassword) {
  ORVANE_NEEDS_PEERS();
  makeArchive(dir.file("bundle.tgz"), {{"a.enc", salted("x")}, {"b.enc", uploader("y")}});
  test::LogCapture log;
  ASSERT_FALSE(decryptArchive());
  EXPECT_FALSE(log.contains(kPw));
  // The log names each member added and which decrypter the sniffed binary member went to.
  EXPECT_TRUE(log.contains("Adding filename \"a.enc"));
  EXPECT_TRUE(log.contains("Detected windows configuploader; running bfwDecrypt"));
}

}  // namespace
}  // namespace orvane
