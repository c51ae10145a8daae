// The tar reader against archives made by GNU tar in each of its forms and
// against hostile headers; the tar writer checked byte for byte and read back
// by GNU tar, Python's tarfile and our reader.
#include "decrypter/formats/tar.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "decrypter/formats/gzip.h"
#include "decrypter/formats/stream.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Stands for "no limit", as a read-chunk size or as a content read limit.
constexpr size_t kWhole = std::numeric_limits<size_t>::max();
// GNU tar and the Python scripts run with a UTF-8 locale so non-ASCII names are handled as UTF-8,
// and in UTC so a time of 0 lists as 1970-01-01 00:00.
const std::vector<std::string> kUtf8Env = {"LC_ALL=C.UTF-8", "TZ=UTC"};

// One entry as the reader reports it; the defaulted == lets whole vectors of entries be compared
// at once.
struct Entry {
  std::string name;
  char typeflag = 0;
  int64_t size = 0;
  std::string linkname;
  std::string content;
  bool operator==(const Entry&) const = default;
};

// Prints the content's size instead of its bytes, so a failed comparison involving the 70000-byte
// entry stays readable.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << e.name << " type " << static_cast<int>(e.typeflag) << " size " << e.size
            << " link " << e.linkname << " content " << e.content.size() << " bytes}";
}

// Reads every entry of `in`. Of each entry's content at most `readLimit`
// bytes are read (the reader skips the rest), in calls of `bufSize` bytes.
Result<std::vector<Entry>> readAll(Reader& in, size_t readLimit = kWhole, size_t bufSize = 1000) {
  TarReader tar(in);
  std::vector<Entry> entries;
  std::string buf(bufSize, '\0');
  for (;;) {
    // next gives an error, an empty result at the archive's end, or the following header.
    auto h = tar.next();
    if (!h) return std::move(h).error();
    if (!*h) return entries;
    Entry e{(*h)->name, (*h)->typeflag, (*h)->size, (*h)->linkname, ""};
    // Reading stops at readLimit or when read returns 0, which marks the end of this entry's
    // content; whatever is left is for the next call to next() to skip.
    while (e.content.size() < readLimit) {
      size_t want = std::min(buf.size(), readLimit - e.content.size());
      auto n = tar.read(Bytes(reinterpret_cast<std::byte*>(buf.data()), want));
      if (!n) return std::move(n).error();
      if (*n == 0) break;
      e.content.append(buf, 0, *n);
    }
    entries.push_back(std::move(e));
  }
}

// `chunk` caps how many bytes MemoryReader hands out per read, so a chunk of 1 makes every header
// field and pax record cross read boundaries.
Result<std::vector<Entry>> readAll(const std::string& archive, size_t chunk = kWhole,
                                   size_t readLimit = kWhole) {
  MemoryReader in(archive, chunk);
  return readAll(in, readLimit);
}

// ---- archives made by GNU tar ----

const std::string kLongName = std::string(60, 'd') + "/" + std::string(59, 'f');  // 120 bytes

// A tree with the kinds of entry an appliance bundle may hold, and the
// entries GNU tar makes of it, in order.
struct Tree {
  test::ScratchDir dir;
  // Passed to tar in this order. "sub" is a directory, so tar adds sub/ and then its file, which
  // is why `expected` has nine entries for eight members.
  std::vector<std::string> members = {"plain.txt", "data.bin", "exact.bin", "empty",
                                      "sub",       "link",     "hard",      kLongName};
  std::vector<Entry> expected;

  Tree() {
    namespace fs = std::filesystem;
    // 70000 bytes fill many blocks and end partway into one; 1024 bytes fill exactly two blocks
    // with no padding.
    const std::string data = test::randomBytes(70000, 21);
    const std::string exact = test::randomBytes(1024, 22);
    test::writeFile(dir.file("plain.txt"), "hello tar\n");
    test::writeFile(dir.file("data.bin"), data);
    test::writeFile(dir.file("exact.bin"), exact);
    test::writeFile(dir.file("empty"), "");
    fs::create_directory(dir.file("sub"));
    test::writeFile(dir.file("sub/inner.txt"), "inner");
    // The link target is relative text and comes back unchanged as the entry's linkname.
    fs::create_symlink("plain.txt", dir.file("link"));
    // A second name for plain.txt. Because plain.txt is archived first, tar stores "hard" as a
    // hard-link entry (type '1') pointing at it, with no content.
    fs::create_hard_link(dir.file("plain.txt"), dir.file("hard"));
    // The 60-character directory must exist before the file inside it. The file's 120-byte path
    // exceeds the 100-byte name field, so ustar splits it at the slash into prefix and name, and
    // the other forms carry it in a long-name entry or a pax record.
    fs::create_directory(dir.file(std::string(60, 'd')));
    test::writeFile(dir.file(kLongName), "long content");
    expected = {
        {"plain.txt", '0', 10, "", "hello tar\n"},
        {"data.bin", '0', 70000, "", data},
        {"exact.bin", '0', 1024, "", exact},
        {"empty", '0', 0, "", ""},
        {"sub/", '5', 0, "", ""},
        {"sub/inner.txt", '0', 5, "", "inner"},
        {"link", '2', 0, "plain.txt", ""},
        {"hard", '1', 0, "plain.txt", ""},
        {kLongName, '0', 12, "", "long content"},
    };
  }

  // "-f -" sends the archive to stdout, which becomes the returned string; a failing tar is
  // reported, and whatever it printed is still returned.
  std::string archive(const std::vector<std::string>& options) const {
    std::vector<std::string> argv = {"tar", "-cf", "-", "-C", dir.path()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), members.begin(), members.end());
    auto r = test::run(argv, "", kUtf8Env);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
};

TEST(TarReader, ReadsEachFormOfGnuTar) {
  ORVANE_NEEDS_PEERS();
  Tree tree;
  const std::vector<std::vector<std::string>> forms = {
      {"--format=ustar"},
      {"--format=pax"},
      {"--format=gnu"},
      {"--format=oldgnu"},
      {"--format=pax", "--pax-option=comment=global"},      // a 'g' header first
      {"--format=pax", "--pax-option=comment:=per entry"},  // unknown 'x' records
  };
  for (const auto& form : forms) {
    const std::string archive = tree.archive(form);
    // Each archive is read whole, one byte per read and 700 bytes per read; 700 is no multiple of
    // 512, so block edges fall inside reads.
    for (size_t chunk : {kWhole, size_t{1}, size_t{700}}) {
      auto entries = readAll(archive, chunk);
      ASSERT_TRUE(entries) << form[0] << ": " << entries.error().text();
      EXPECT_EQ(*entries, tree.expected) << form.back() << " chunk " << chunk;
    }
  }
}

TEST(TarReader, SkipsUnreadContent) {
  ORVANE_NEEDS_PEERS();
  Tree tree;
  const std::string archive = tree.archive({"--format=gnu"});
  // Limits of 0, 3 and 513 leave all of each entry, all past 3 bytes, or all past one block and a
  // byte for next() to skip; names and the prefixes read must still come out right.
  for (size_t limit : {size_t{0}, size_t{3}, size_t{513}}) {
    auto entries = readAll(archive, 100, limit);
    ASSERT_TRUE(entries) << entries.error().text();
    ASSERT_EQ(entries->size(), tree.expected.size());
    for (size_t i = 0; i < entries->size(); ++i) {
      EXPECT_EQ((*entries)[i].name, tree.expected[i].name);
      EXPECT_EQ((*entries)[i].content, tree.expected[i].content.substr(0, limit));
    }
  }
}

TEST(TarReader, ReadsLongLinkTargets) {
  ORVANE_NEEDS_PEERS();
  test::ScratchDir dir;
  // 157 bytes, above the 100-byte linkname field, so gnu writes a long-link entry before the
  // symlink and pax writes a linkpath record.
  const std::string target = std::string(150, 't') + "/target";
  std::filesystem::create_symlink(target, dir.file("far"));
  for (const char* form : {"--format=gnu", "--format=pax"}) {
    auto r = test::run({"tar", "-cf", "-", form, "-C", dir.path(), "far"}, "", kUtf8Env);
    ASSERT_EQ(r.status, 0) << r.err;
    auto entries = readAll(r.out);
    ASSERT_TRUE(entries) << entries.error().text();
    EXPECT_EQ(*entries, (std::vector<Entry>{{"far", '2', 0, target, ""}})) << form;
  }
}

TEST(TarReader, ReadsTarGzThroughTheGzipReader) {
  ORVANE_NEEDS_PEERS();
  Tree tree;
  test::ScratchDir out;
  // -z makes tar gzip the archive; only three members go in, matching expected[0], [1] and [8].
  auto r = test::run({"tar", "-czf", out.file("a.tgz"), "--format=pax", "-C", tree.dir.path(),
                      "plain.txt", "data.bin", kLongName});
  ASSERT_EQ(r.status, 0) << r.err;
  auto file = File::openRead(out.file("a.tgz"));
  ASSERT_TRUE(file);
  FileReader raw(*file);
  // The same TarReader runs on top of the gzip Reader and reads the decompressed stream.
  auto gz = GzipReader::open(raw);
  ASSERT_TRUE(gz);
  auto entries = readAll(**gz);
  ASSERT_TRUE(entries) << entries.error().text();
  EXPECT_EQ(*entries, (std::vector<Entry>{tree.expected[0], tree.expected[1], tree.expected[8]}));
}

// Old GNU sparse entries carry extension blocks of their map after the
// header; the entry after one must still be found.
TEST(TarReader, SkipsOldGnuSparseEntries) {
#ifdef _WIN32
  ORVANE_NEEDS_PEERS();
#else
  test::ScratchDir dir;
  {
    // Thirty one-byte writes 1 MiB apart give a file of data in thirty separate places with holes
    // between them, so tar -S stores a long sparse map.
    int fd = ::open(dir.file("holes").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(::pwrite(fd, "x", 1, off_t{i} * (1 << 20)), 1);
    ASSERT_EQ(::close(fd), 0);
  }
  test::writeFile(dir.file("after"), "after the holes");
  auto r = test::run({"tar", "-cSf", "-", "--format=gnu", "-C", dir.path(), "holes", "after"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto entries = readAll(r.out);
  ASSERT_TRUE(entries) << entries.error().text();
  ASSERT_EQ(entries->size(), 2u);
  // Type 'S' appears only when the file system kept the holes; otherwise the file is stored whole
  // and the case shows nothing.
  if ((*entries)[0].typeflag != 'S') GTEST_SKIP() << "the file system made no holes";
  EXPECT_EQ((*entries)[1], (Entry{"after", '0', 15, "", "after the holes"}));
#endif
}

// Each sparse form of GNU tar: the map read, the real name and size given,
// the stored runs delivered as content, and together they make the file.
TEST(TarReader, ReadsEachSparseFormOfGnuTar) {
#ifdef _WIN32
  ORVANE_NEEDS_PEERS();
#else
  test::ScratchDir dir;
  // Only the first MiB of `data` is used, copied into the 10 MiB file at 0 and at 5 MiB; the last
  // 7 bytes read "the end" and everything else is zero.
  const std::string data = test::randomBytes(3 << 20, 9);
  std::string file(10 << 20, '\0');
  for (int64_t at : {int64_t{0}, int64_t{5} << 20}) file.replace(static_cast<size_t>(at), 1 << 20, data, 0, 1 << 20);
  file.replace((10 << 20) - 7, 7, "the end");
  {
    int fd = ::open(dir.file("holes").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Only the three non-zero stretches are written, so the gaps between them become holes while
    // the file still ends at 10 MiB.
    for (int64_t at : {int64_t{0}, int64_t{5} << 20, int64_t{(10 << 20) - 7}}) {
      const size_t n = at == (10 << 20) - 7 ? 7 : 1 << 20;
      ASSERT_EQ(::pwrite(fd, file.data() + at, n, at), static_cast<ssize_t>(n));
    }
    ASSERT_EQ(::close(fd), 0);
  }
  test::writeFile(dir.file("after"), "after the holes");
  const std::vector<std::vector<std::string>> forms = {
      {"--format=gnu"},
      {"--format=posix"},
      {"--format=posix", "--sparse-version=0.1"},
      {"--format=posix", "--sparse-version=0.0"},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.back());
    std::vector<std::string> argv = {"tar", "-cSf", "-", "-C", dir.path()};
    argv.insert(argv.end(), form.begin(), form.end());
    argv.insert(argv.end(), {"holes", "after"});
    auto r = test::run(argv, "", kUtf8Env);
    ASSERT_EQ(r.status, 0) << r.err;
    MemoryReader in(r.out, 1000);
    TarReader tar(in);
    auto h = tar.next();
    ASSERT_TRUE(h) << h.error().text();
    ASSERT_TRUE(*h);
    // As above: without holes on the file system there is no sparse entry to check.
    if (!(*h)->sparse) GTEST_SKIP() << "the file system made no holes";
    EXPECT_EQ((*h)->name, "holes");
    EXPECT_EQ((*h)->realSize, 10 << 20);
    StringWriter stored;
    // Copying the entry yields its stored runs back to back, which must total its size and stay
    // under 4 MiB against a real size of 10 MiB.
    ASSERT_TRUE(copyStream(tar, stored));
    EXPECT_EQ(static_cast<int64_t>(stored.str().size()), (*h)->size);
    EXPECT_LT((*h)->size, 4 << 20);
    // Each run is laid at its offset in a zero-filled buffer of the real size, taking stored bytes
    // in order through `from`; EXPECT_TRUE keeps a failure from printing two 10 MiB strings.
    std::string rebuilt(static_cast<size_t>((*h)->realSize), '\0');
    size_t from = 0;
    for (const SparseRun& run : (*h)->sparseMap) {
      rebuilt.replace(static_cast<size_t>(run.offset), static_cast<size_t>(run.length), stored.str(), from,
                      static_cast<size_t>(run.length));
      from += static_cast<size_t>(run.length);
    }
    EXPECT_TRUE(rebuilt == file);
    // The following entry must still be found after the sparse entry's data, whatever each form
    // put around it.
    auto after = tar.next();
    ASSERT_TRUE(after) << after.error().text();
    ASSERT_TRUE(*after);
    EXPECT_EQ((*after)->name, "after");
    EXPECT_FALSE((*after)->sparse);
  }
#endif
}

// ---- hand-made headers ----

void setField(std::string& block, size_t offset, const std::string& value) {
  // Overwrites in place; the value must fit inside the block, which stays 512 bytes.
  block.replace(offset, value.size(), value);
}

// The checksum as GNU tar writes it: six octal digits, NUL, space; or the
// sum of the bytes as signed values when `signedSum`.
void fixChecksum(std::string& block, bool signedSum = false) {
  // The sum is taken with the checksum field set to eight spaces, as ustar requires, and then
  // written over that field.
  setField(block, 148, "        ");
  long sum = 0;
  // For bytes above 0x7f the signed and unsigned sums differ, so `signedSum` checks that a reader
  // also accepts the signed form.
  for (char c : block)
    sum += signedSum ? static_cast<signed char>(c) : static_cast<unsigned char>(c);
  char field[9];
  std::snprintf(field, sizeof field, "%06lo", static_cast<unsigned long>(sum));
  setField(block, 148, std::string(field, 6) + std::string("\0 ", 2));
}

// A ustar header block; `size` is the raw 12-byte size field.
std::string header(const std::string& name, const std::string& size, char typeflag = '0') {
  // Fields at their ustar offsets: name 0, mode 100, uid 108, gid 116, size 124, mtime 136, type
  // 156, and the "ustar\0" magic with version "00" at 257; everything else stays NUL.
  std::string b(512, '\0');
  setField(b, 0, name);
  setField(b, 100, "0000644");
  setField(b, 108, "0000000");
  setField(b, 116, "0000000");
  setField(b, 124, size);
  setField(b, 136, "14472734271");
  b[156] = typeflag;
  setField(b, 257,
           std::string("ustar\0"
                       "00",
                       8));
  fixChecksum(b);
  return b;
}

// Eleven octal digits and a NUL fill the 12-byte size field: 5 gives "00000000005" followed by a
// NUL.
std::string octalSize(int64_t n) {
  char f[13];
  std::snprintf(f, sizeof f, "%011llo", static_cast<unsigned long long>(n));
  return std::string(f, 11) + std::string(1, '\0');
}

std::string padded(const std::string& content) {
  // Rounds up to a whole block; the outer % 512 makes an exact multiple get none: 1 byte gets 511
  // NULs, 512 bytes get 0.
  return content + std::string((512 - content.size() % 512) % 512, '\0');
}

// An entry: header, content, padding.
std::string entry(const std::string& name, const std::string& content, char typeflag = '0') {
  return header(name, octalSize(static_cast<int64_t>(content.size())), typeflag) + padded(content);
}

// A pax extended header (type 'x') whose content is `records`; it applies to the entry after it.
std::string paxEntry(const std::string& records) { return entry("PaxHeaders/x", records, 'x'); }

// Two zero blocks, which end an archive.
const std::string kEnd(1024, '\0');

// A pax entry of GNU's sparse form 1.0 of real size 10: `map` at the
// start of the content, padded to a block, then `data`.
std::string sparseEntry(const std::string& map, const std::string& data) {
  // Each record's leading number counts the whole record, including itself and the newline: "22
  // GNU.sparse.major=1\n" is 22 bytes. The entry's content is the decimal map (the run count, then
  // each run's offset and length) padded to its own block, followed by the stored data.
  return paxEntry("22 GNU.sparse.major=1\n22 GNU.sparse.minor=0\n26 GNU.sparse.realsize=10\n") +
         entry("f", padded(map) + data);
}

TEST(TarReader, AcceptsTheseArchives) {
  ORVANE_NEEDS_PEERS();
  // The name holds a byte above 0x7f, so redoing the checksum as a signed sum changes its value.
  std::string signedSum = header("caf\xe9", octalSize(2));
  fixChecksum(signedSum, true);
  // A first byte of 0x80 marks GNU's base-256 form, a big-endian binary number in the remaining
  // bytes, here 5.
  std::string base256 = header("big", std::string("\x80", 1) + std::string(10, '\0') + "\x05");
  // Octal digits may come after leading spaces and end with a space.
  std::string spacedSize = header("spaced", "     5 " + std::string(5, '\0'));
  std::string noMode = header("nomode", octalSize(5));
  // An all-NUL mode field, with the checksum redone afterwards.
  setField(noMode, 100, std::string(8, '\0'));
  fixChecksum(noMode);
  // Two records making exactly 1048576 bytes: the 13-byte path record, and a comment record of
  // 1048576 - 13 = 1048563 bytes. In that record, "1048563 comment=" (16 bytes) and the newline
  // leave room for 1048546 'c's. The path record renames "short" to "long".
  std::string fullPax = "13 path=long\n";
  fullPax = std::to_string(1048576 - fullPax.size()) +
            " comment=" + std::string(1048576 - fullPax.size() - 17, 'c') + "\n" + fullPax;
  struct Case {
    std::string name;
    std::string archive;
    std::vector<Entry> entries;
    // False where GNU tar itself refuses the input.
    bool gnuTarAgrees = true;
  } cases[] = {
      {"empty stream", "", {}, false},  // GNU tar wants at least one block
      {"end blocks only", kEnd, {}},
      {"no end blocks", entry("a", "A"), {{"a", '0', 1, "", "A"}}},
      {"one end block", entry("a", "A") + std::string(512, '\0'), {{"a", '0', 1, "", "A"}}},
      {"garbage after the end", entry("a", "A") + kEnd + "garbage", {{"a", '0', 1, "", "A"}}},
      {"signed checksum", signedSum + padded("hi") + kEnd, {{"caf\xe9", '0', 2, "", "hi"}}},
      {"base-256 size", base256 + padded("12345") + kEnd, {{"big", '0', 5, "", "12345"}}},
      {"size led by spaces",
       spacedSize + padded("12345") + kEnd,
       {{"spaced", '0', 5, "", "12345"}}},
      {"empty mode field", noMode + padded("12345") + kEnd, {{"nomode", '0', 5, "", "12345"}}},
      {"NUL type flag", entry("old", "legacy", '\0') + kEnd, {{"old", '\0', 6, "", "legacy"}}},
      {"pax record of exactly 1 MiB",
       paxEntry(fullPax) + entry("short", "L") + kEnd,
       {{"long", '0', 1, "", "L"}}},
      {"pax size record",
       paxEntry("12 size=300\n") + header("p", octalSize(0)) + padded(std::string(300, 'p')) + kEnd,
       {{"p", '0', 300, "", std::string(300, 'p')}}},
  };
  for (const auto& c : cases) {
    // Read in 100-byte pieces, then listed by GNU tar from stdin.
    auto entries = readAll(c.archive, 100);
    ASSERT_TRUE(entries) << c.name << ": " << entries.error().text();
    EXPECT_EQ(*entries, c.entries) << c.name;
    if (c.gnuTarAgrees) {  // (it warns about a lone zero block)
      auto r = test::run({"tar", "-tf", "-"}, c.archive, kUtf8Env);
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    }
  }
}

TEST(TarReader, RefusesHostileHeaders) {
  std::string badSum = header("a", octalSize(1));
  // The name changes after the checksum was fixed, so the stored sum no longer matches.
  badSum[0] = 'b';
  std::string garbageSum = header("a", octalSize(1));
  setField(garbageSum, 148, "abcdef");
  std::string badMode = header("a", octalSize(1));
  setField(badMode, 100, "06x4");
  fixChecksum(badMode);
  // 0x80 and eleven 0xff bytes: a base-256 value of 2^88 - 1, far past int64.
  const std::string base256Max = std::string("\x80", 1) + std::string(11, '\xff');
  // Each archive must fail with an error text starting with `error`. In the pax cases, "28
  // size=9223372036854775808\n" is one past INT64_MAX. "50 path=a\n" is 10 bytes but claims 50,
  // and "5 path=abc\n" is 11 bytes but claims 5. 1048577 is one byte over 1 MiB, and octal
  // 77777777777 is 2^33 - 1.
  struct Case {
    std::string name;
    std::string archive;
    // In the cut cases, entry("a", "A") cut at 300 stops inside the header and cut at 600 stops in
    // the padding; 1100 bytes of a 1000-byte entry stop inside the content. In the sparse cases,
    // runs (0,5) and (3,5) overlap, one run of 5 cannot account for 10 stored bytes, and a run at
    // 8 of length 5 passes the real size of 10.
    std::string error;
  } cases[] = {
      {"bad checksum", badSum + padded("A") + kEnd, std::string(kTarInvalidChecksum)},
      {"checksum not a number", garbageSum + padded("A") + kEnd, std::string(kTarInvalidChecksum)},
      {"random block", test::randomBytes(512) + kEnd, std::string(kTarInvalidChecksum)},
      {"size -1", header("a", std::string("-1\0", 3) + std::string(9, '\0')) + kEnd, std::string(kTarInvalidNumber)},
      {"size garbage", header("a", "00000000x12") + kEnd, std::string(kTarInvalidNumber)},
      {"size overflowing base-256", header("a", base256Max) + kEnd, std::string(kTarInvalidNumber)},
      {"size negative base-256", header("a", std::string(12, '\xff')) + kEnd, std::string(kTarInvalidNumber)},
      {"mode garbage", badMode + padded("A") + kEnd, std::string(kTarInvalidNumber)},
      {"pax size beyond int64", paxEntry("28 size=9223372036854775808\n") + entry("a", "") + kEnd,
       std::string(kTarInvalidPax)},
      {"pax size negative", paxEntry("11 size=-5\n") + entry("a", "") + kEnd, std::string(kTarInvalidPax)},
      {"pax size not decimal", paxEntry("12 size=0x5\n") + entry("a", "") + kEnd, std::string(kTarInvalidPax)},
      {"pax mtime garbage", paxEntry("16 mtime=1.2.3x\n") + entry("a", "") + kEnd, std::string(kTarInvalidPax)},
      {"pax length too long", paxEntry("50 path=a\n") + entry("a", "") + kEnd, std::string(kTarInvalidPax)},
      {"pax length too short", paxEntry("5 path=abc\n") + entry("a", "") + kEnd, std::string(kTarInvalidPax)},
      {"pax length zero", paxEntry("0 path=a\n") + entry("a", "") + kEnd, std::string(kTarInvalidPax)},
      {"pax length not a number", paxEntry("x path=a\n") + entry("a", "") + kEnd, std::string(kTarInvalidPax)},
      {"pax record without =", paxEntry("9 pathab\n") + entry("a", "") + kEnd, std::string(kTarInvalidPax)},
      {"pax record without newline", paxEntry("9 path=ab") + entry("a", "") + kEnd, std::string(kTarInvalidPax)},
      {"pax header over 1 MiB", header("x", octalSize(1048577), 'x') + kEnd, std::string(kTarHeaderTooLarge)},
      {"pax header of 8 GiB", header("x", "77777777777", 'x') + kEnd, std::string(kTarHeaderTooLarge)},
      {"GNU long name over 1 MiB", header("././@LongLink", octalSize(1048577), 'L') + kEnd,
       std::string(kTarHeaderTooLarge)},
      {"GNU long link over 1 MiB", header("././@LongLink", octalSize(1048577), 'K') + kEnd,
       std::string(kTarHeaderTooLarge)},
      {"truncated header block", entry("a", "A").substr(0, 300), std::string(kTarUnexpectedEof)},
      {"truncated content", entry("a", std::string(1000, 'A')).substr(0, 1100), std::string(kTarUnexpectedEof)},
      {"truncated padding", entry("a", "A").substr(0, 600), std::string(kTarUnexpectedEof)},
      {"truncated pax header", paxEntry("13 path=long\n").substr(0, 520), std::string(kTarUnexpectedEof)},
      {"pax header and then the end", paxEntry("13 path=long\n") + kEnd, std::string(kTarMissingEntry)},
      {"GNU long name and then EOF", entry("././@LongLink", "long", 'L'), std::string(kTarMissingEntry)},
      {"zero block and then an entry", std::string(512, '\0') + entry("a", "A") + kEnd,
       std::string(kTarDataAfterZeroBlock)},
      {"sparse runs overlapping", sparseEntry("2\n0\n5\n3\n5\n", "0123456789") + kEnd, std::string(kTarInvalidSparse)},
      {"sparse runs not adding up", sparseEntry("1\n0\n5\n", "0123456789") + kEnd, std::string(kTarInvalidSparse)},
      {"sparse run past the real size", sparseEntry("1\n8\n5\n", "01234") + kEnd, std::string(kTarInvalidSparse)},
      {"sparse map not decimal", sparseEntry("1\n0x\n5\n", "01234") + kEnd, std::string(kTarInvalidSparse)},
      {"sparse map without its end", sparseEntry(std::string(600, '1'), "") + kEnd, std::string(kTarInvalidSparse)},
      {"sparse map of too many runs", sparseEntry("70000\n", "") + kEnd, std::string(kTarHeaderTooLarge)},
      {"sparse 0.1 map of odd count",
       paxEntry("24 GNU.sparse.map=0,5,9\n21 GNU.sparse.size=9\n") + entry("f", "01234") + kEnd,
       std::string(kTarInvalidSparse)},
  };
  for (const auto& c : cases) {
    // Each case is read whole and in 3-byte pieces; the error must not depend on where reads end.
    for (size_t chunk : {kWhole, size_t{3}}) {
      auto entries = readAll(c.archive, chunk);
      ASSERT_FALSE(entries) << c.name;
      // StartsWith, because the texts may carry details after their fixed part.
      EXPECT_THAT(entries.error().text(), StartsWith(c.error)) << c.name;
    }
  }
}

TEST(TarReader, ReadsAHandMadeSparseMap) {
  // Three runs, (0,2), (8,2) and (10,0), in a file of 10 bytes; the empty run at the end is left
  // out of sparseMap, and the four stored bytes are "abcd". Reads are 7 bytes each.
  const std::string archive = sparseEntry("3\n0\n2\n8\n2\n10\n0\n", "abcd") + entry("next", "N") + kEnd;
  MemoryReader in(archive, 7);
  TarReader tar(in);
  auto h = tar.next();
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ((*h)->name, "f");
  EXPECT_TRUE((*h)->sparse);
  EXPECT_EQ((*h)->size, 4);
  EXPECT_EQ((*h)->realSize, 10);
  EXPECT_EQ((*h)->sparseMap, (std::vector<SparseRun>{{0, 2}, {8, 2}}));
  StringWriter out;
  ASSERT_TRUE(copyStream(tar, out));
  EXPECT_EQ(out.str(), "abcd");
  // The entry after it is found, so both the map's padded block and the data's padding were passed
  // over.
  auto next = tar.next();
  ASSERT_TRUE(next && *next);
  EXPECT_EQ((*next)->name, "next");
}

// The file a sparse map makes, read from any offset: runs "ab" at 0 and
// "cd" at 8 of a file of 12 bytes, holes at 2-7 and 10-11.
TEST(SparseFileReader, ReadsTheFileTheMapMakesFromAnyOffset) {
  const std::vector<SparseRun> map = {{0, 2}, {8, 2}};
  const std::string file("ab\0\0\0\0\0\0cd\0\0", 12);
  for (int64_t at = 0; at <= 14; ++at) {
    SCOPED_TRACE(at);
    // sparseStoredOffset turns a file offset into an offset among the stored bytes. Inside a run
    // it counts the stored bytes before that offset; inside a hole it gives the next run's start.
    // Traced: 1 gives 1, 5 (hole) gives 2, 9 gives 3, and 11 or more gives 4.
    const int64_t stored = sparseStoredOffset(map, at);
    EXPECT_EQ(stored, at < 2 ? at : at < 8 ? 2 : at < 10 ? at - 6 : 4);
    // The stored stream starts at that offset, one byte per read, as it would after a skip.
    MemoryReader in(std::string_view("abcd").substr(static_cast<size_t>(stored)), 1);
    // The stored data, the map, a real size of 12 and the file offset to start from; from 12 on
    // nothing comes out.
    SparseFileReader reader(in, map, 12, at);
    StringWriter out;
    ASSERT_TRUE(copyStream(reader, out));
    EXPECT_EQ(out.str(), at < 12 ? file.substr(static_cast<size_t>(at)) : "");
  }
  // A file of holes only, and stored data that ends before the map's runs.
  MemoryReader none("");
  const std::vector<SparseRun> noRuns;
  // No runs and a real size of 5: five NULs, with no stored bytes needed.
  SparseFileReader holes(none, noRuns, 5, 0);
  StringWriter zeros;
  ASSERT_TRUE(copyStream(holes, zeros));
  EXPECT_EQ(zeros.str(), std::string(5, '\0'));
  MemoryReader shortIn("abc");
  // "abc" ends inside the second run, so the copy fails with the unexpected-EOF text.
  SparseFileReader cut(shortIn, map, 12, 0);
  StringWriter partial;
  auto failed = copyStream(cut, partial);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), kTarUnexpectedEof);
}

TEST(TarReader, ErrorsAreSticky) {
  // A valid entry, then 512 random bytes that fail the checksum.
  std::string archive = entry("a", "A") + test::randomBytes(512) + kEnd;
  MemoryReader in(archive);
  TarReader tar(in);
  auto first = tar.next();
  ASSERT_TRUE(first && *first);
  auto bad = tar.next();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), std::string(kTarInvalidChecksum));
  // A call after the failure returns the same error instead of reading on.
  auto again = tar.next();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), std::string(kTarInvalidChecksum));
}

// ---- writer ----

// The one header block that the writer makes for "config.xml" of 5 bytes,
// field by field.
std::string expectedConfigBlock() {
  // The writer's block: mode 0600, uid, gid and mtime 0, size 5, a NUL type flag, ustar magic and
  // version, device numbers at 329 and 337 as zero octal, and empty owner names.
  std::string b(512, '\0');
  b.replace(0, 10, "config.xml");
  b.replace(100, 8, std::string("0000600\0", 8));
  b.replace(108, 8, std::string("0000000\0", 8));
  b.replace(116, 8, std::string("0000000\0", 8));
  b.replace(124, 12, std::string("00000000005\0", 12));
  b.replace(136, 12, std::string("00000000000\0", 12));
  b.replace(148, 8, "        ");
  b[156] = '\0';
  b.replace(257, 6, std::string("ustar\0", 6));
  b.replace(263, 2, "00");
  b.replace(329, 8, std::string("0000000\0", 8));
  b.replace(337, 8, std::string("0000000\0", 8));
  // The checksum is computed as in fixChecksum, over the block with eight spaces in its field.
  unsigned sum = 0;
  for (char c : b) sum += static_cast<unsigned char>(c);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06o", sum);
  b.replace(148, 8, std::string(digits, 6) + std::string("\0 ", 2));
  return b;
}

TEST(TarWriter, WritesTheExactBlocks) {
  StringWriter out;
  TarWriter tar(out);
  ASSERT_FALSE(tar.writeHeader("config.xml", 5));
  ASSERT_FALSE(tar.write(asBytes("ab")));
  ASSERT_FALSE(tar.write(asBytes("cde")));
  ASSERT_FALSE(tar.close());
  // "ab" and "cde" fill the 5-byte entry; padding brings it to a full block, then come the two end
  // blocks.
  EXPECT_EQ(out.str(), expectedConfigBlock() + "abcde" + std::string(507, '\0') + kEnd);
}

TEST(TarWriter, EmptyArchiveIsTwoZeroBlocks) {
  StringWriter out;
  TarWriter tar(out);
  // Closing with no entries writes only the two end blocks.
  ASSERT_FALSE(tar.close());
  EXPECT_EQ(out.str(), kEnd);
}

struct Written {
  std::string name;
  std::string content;
};

// A 100-byte name fills the name field exactly; names of 101 and 150 bytes have no slash to split
// at, so they cannot fit it. A pax path record is its length's digits, a space, "path=", the name
// and a newline. For the 90-byte name that is 97 bytes plus two digits, 99 in all. One byte more
// gives 100, which needs three digits, so the record is 101 bytes. "dup" appears twice.
std::vector<Written> roundTripEntries() {
  const std::string e = "\xc3\xa9";  // "é"
  return {
      {"config.xml", "<config/>\n"},
      {"empty", ""},
      {"exact", test::randomBytes(512, 31)},
      {"big.bin", test::randomBytes(100000, 32)},
      {std::string(100, 'h'), "a hundred"},
      {std::string(101, 'o'), "a hundred and one"},
      {std::string(150, 'l'), "long"},
      {"caf" + e + ".txt", "accent"},
      // Record lengths around a change in their digit count.
      {std::string(88, 'n') + e, "99"},
      {std::string(89, 'n') + e, "101"},
      {std::string(990, 'k'), "999"},
      {std::string(991, 'k'), "1001"},
      {"dup", "first"},
      {"dup", "second"},
      {"dir/in/name", "slashes"},
  };
}

std::string writeArchive(const std::vector<Written>& entries) {
  StringWriter out;
  TarWriter tar(out);
  for (const auto& w : entries) {
    EXPECT_FALSE(tar.writeHeader(w.name, static_cast<int64_t>(w.content.size())));
    // Content goes in 7000-byte writes, so big.bin's 100000 bytes reach the writer in pieces that
    // do not line up with blocks.
    for (size_t i = 0; i < w.content.size(); i += 7000) {
      EXPECT_FALSE(tar.write(asBytes(std::string_view(w.content).substr(i, 7000))));
    }
  }
  EXPECT_FALSE(tar.close());
  return out.str();
}

TEST(TarWriter, OurReaderReadsItBack) {
  const auto written = roundTripEntries();
  const std::string archive = writeArchive(written);
  EXPECT_EQ(archive.size() % 512, 0u);
  EXPECT_EQ(archive.substr(archive.size() - 1024), kEnd);
  // Read back in 333-byte pieces.
  MemoryReader in(archive, 333);
  TarReader tar(in);
  for (const auto& w : written) {
    auto h = tar.next();
    ASSERT_TRUE(h && *h) << w.name;
    EXPECT_EQ((*h)->name, w.name);
    // The writer's NUL type flag comes back as it is, with mode 0600 and mtime 0 as in
    // expectedConfigBlock.
    EXPECT_EQ((*h)->typeflag, '\0');
    EXPECT_EQ((*h)->size, static_cast<int64_t>(w.content.size()));
    EXPECT_EQ((*h)->mode, 0600);
    EXPECT_EQ((*h)->mtime, 0);
    // Ten spare bytes: readFull must stop at the entry's end rather than run into the next header.
    std::string content(w.content.size() + 10, '\0');
    auto n = readFull(tar, asWritableBytes(content));
    ASSERT_TRUE(n);
    EXPECT_EQ(content.substr(0, *n), w.content) << w.name;
  }
  auto end = tar.next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(TarWriter, GnuTarReadsItBack) {
  ORVANE_NEEDS_PEERS();
  const auto written = roundTripEntries();
  test::ScratchDir dir;
  const std::string path = dir.file("out.tar");
  test::writeFile(path, writeArchive(written));

  // -tv lists mode, owner, size, time and name for each entry; literal quoting prints names as
  // stored, "é" included.
  auto list = test::run({"tar", "-tvf", path, "--quoting-style=literal"}, "", kUtf8Env);
  ASSERT_EQ(list.status, 0) << list.err;
  // An empty stderr means GNU tar had nothing to warn about.
  EXPECT_EQ(list.err, "");
  std::istringstream lines(list.out);
  std::string line;
  for (const auto& w : written) {
    ASSERT_TRUE(std::getline(lines, line)) << w.name;
    EXPECT_THAT(line, StartsWith("-rw------- 0/0 ")) << line;
    EXPECT_THAT(line,
                HasSubstr(" " + std::to_string(w.content.size()) + " 1970-01-01 00:00 " + w.name))
        << line;
  }
  EXPECT_FALSE(std::getline(lines, line)) << line;

  std::map<std::string, std::string> byName;
  // tar -xOf with a name writes out every member of that name, so "dup" comes out as
  // "firstsecond".
  for (const auto& w : written) byName[w.name] += w.content;  // "dup" twice: both come out
  for (const auto& [name, content] : byName) {
    auto r = test::run({"tar", "-xOf", path, name}, "", kUtf8Env);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out, content) << name;
  }
}

std::string hex(const std::string& s) {
  // Lower-case hex, as Python's bytes.hex() prints it.
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(TarWriter, PythonTarfileReadsItBack) {
  ORVANE_NEEDS_PEERS();
  const auto written = roundTripEntries();
  test::ScratchDir dir;
  const std::string path = dir.file("out.tar");
  test::writeFile(path, writeArchive(written));
  // For each member the script prints its name and data in hex, its size, its type byte in hex,
  // whether it is a regular file, its mode in octal and its mtime; a NUL type flag shows as "00".
  const char* script = R"(
import sys, tarfile
with tarfile.open(sys.argv[1], encoding='utf-8', errors='strict') as tf:
    for m in tf:
        data = tf.extractfile(m).read()
        print(m.name.encode().hex(), m.size, m.type.hex(), int(m.isreg()), oct(m.mode), m.mtime,
              data.hex())
)";
  auto r = test::run({"python3", "-c", script, path});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ostringstream expected;
  for (const auto& w : written) {
    expected << hex(w.name) << " " << w.content.size() << " 00 1 0o600 0 " << hex(w.content)
             << "\n";
  }
  EXPECT_EQ(r.out, expected.str());
}

#ifndef _WIN32
// Writes to a file, leaving holes for blocks of zeros, so that an entry of
// more than 8 GiB costs no disk.
class HoleWriter final : public Writer {
 public:
  explicit HoleWriter(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)) {}
  ~HoleWriter() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // A buffer of up to 1 MiB that is all zeros only moves the offset, leaving a hole; anything else
  // goes to the file at that offset through pwrite.
  Error write(ConstBytes buf) override {
    static const std::string zeros(1 << 20, '\0');
    if (buf.size() <= zeros.size() && std::memcmp(buf.data(), zeros.data(), buf.size()) == 0) {
      offset_ += static_cast<off_t>(buf.size());
      return {};
    }
    if (::pwrite(fd_, buf.data(), buf.size(), offset_) != static_cast<ssize_t>(buf.size())) {
      return Error::make("pwrite failed");
    }
    offset_ += static_cast<off_t>(buf.size());
    return {};
  }
  // ftruncate extends the file to the offset reached, so zeros skipped at the end, such as the end
  // blocks, still count in its length; std::exchange leaves -1 so the destructor does not close
  // again.
  bool finish() { return ::ftruncate(fd_, offset_) == 0 && ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
  off_t offset_ = 0;
};
#endif

// A size beyond 11 octal digits goes into a pax "size" record; the ustar
// field then says 0.
TEST(TarWriter, EntryBeyondEightGiB) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a sparse file (pwrite, ftruncate) for its 8 GiB entry";
#else
  // 8 GiB and a byte, 8589934593, above the 8589934591 that 11 octal digits can hold.
  constexpr int64_t kSize = (int64_t{8} << 30) + 1;
  test::ScratchDir dir;
  const std::string path = dir.file("big.tar");
  {
    HoleWriter out(path);
    TarWriter tar(out);
    ASSERT_FALSE(tar.writeHeader("huge.bin", kSize));
    const std::string zeros(1 << 20, '\0');
    // kSize - 1 zero bytes go in pieces of at most 1 MiB, then "Z" as the entry's last byte, so
    // reading that byte back proves the size.
    for (int64_t left = kSize - 1; left > 0; left -= static_cast<int64_t>(zeros.size())) {
      ASSERT_FALSE(tar.write(asBytes(std::string_view(zeros).substr(
          0, static_cast<size_t>(std::min<int64_t>(left, 1 << 20))))));
    }
    ASSERT_FALSE(tar.write(asBytes("Z")));
    ASSERT_FALSE(tar.writeHeader("small", 1));
    ASSERT_FALSE(tar.write(asBytes("s")));
    ASSERT_FALSE(tar.close());
    ASSERT_TRUE(out.finish());
  }

  // GNU tar must take the size from the pax record, since the ustar field cannot hold it.
  auto list = test::run({"tar", "-tvf", path}, "", kUtf8Env);
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_THAT(list.out, HasSubstr(" 8589934593 1970-01-01 00:00 huge.bin\n"));
  EXPECT_THAT(list.out, HasSubstr(" 1 1970-01-01 00:00 small\n"));

  // The script seeks to the last byte and reads "Z" without going through 8 GiB.
  const char* script = R"(
import sys, tarfile
with tarfile.open(sys.argv[1]) as tf:
    huge, small = tf.getmembers()
    f = tf.extractfile(huge)
    f.seek(huge.size - 1)
    print(huge.name, huge.size, f.read(1).decode(), small.name, tf.extractfile(small).read().decode())
)";
  auto py = test::run({"python3", "-c", script, path});
  ASSERT_EQ(py.status, 0) << py.err;
  EXPECT_EQ(py.out, "huge.bin 8589934593 Z small s\n");

  // Our reader takes the size from pax (skipping 8 GiB is left to the peers).
  auto file = File::openRead(path);
  ASSERT_TRUE(file);
  FileReader in(*file);
  TarReader tar(in);
  auto h = tar.next();
  ASSERT_TRUE(h && *h);
  EXPECT_EQ((*h)->name, "huge.bin");
  EXPECT_EQ((*h)->size, kSize);
#endif
}

TEST(TarWriter, RefusesMisuse) {
  struct Case {
    std::string name;
    std::function<Error(TarWriter&)> steps;
    std::string error;
  } cases[] = {
      {"write past the size",
       [](TarWriter& t) {
         (void)t.writeHeader("a", 2);
         return t.write(asBytes("abc"));
       },
       std::string(kTarWriteBeyondSize)},
      {"close with the entry short",
       [](TarWriter& t) {
         (void)t.writeHeader("a", 2);
         (void)t.write(asBytes("a"));
         return t.close();
       },
       std::string(kTarEntryShort)},
      {"next header with the entry short",
       [](TarWriter& t) {
         (void)t.writeHeader("a", 2);
         return t.writeHeader("b", 0);
       },
       std::string(kTarEntryShort)},
      {"write before any header", [](TarWriter& t) { return t.write(asBytes("a")); }, std::string(kTarNoEntry)},
      {"name holding NUL", [](TarWriter& t) { return t.writeHeader(std::string("a\0b", 3), 0); },
       std::string(kTarInvalidName)},
      {"negative size", [](TarWriter& t) { return t.writeHeader("a", -1); }, std::string(kTarInvalidSize)},
      {"header after close",
       [](TarWriter& t) {
         (void)t.close();
         return t.writeHeader("a", 0);
       },
       std::string(kTarClosed)},
      {"close twice",
       [](TarWriter& t) {
         (void)t.close();
         return t.close();
       },
       std::string(kTarClosed)},
  };
  for (auto& c : cases) {
    StringWriter out;
    TarWriter tar(out);
    // Each case gets a fresh writer, and the Error returned by its last step is compared by text.
    EXPECT_EQ(c.steps(tar).text(), c.error) << c.name;
  }
  // An entry short of its size cannot be finished later: the error stays.
  StringWriter out;
  TarWriter tar(out);
  ASSERT_FALSE(tar.writeHeader("a", 2));
  // close refuses the short entry, and writing the two missing bytes afterwards still returns the
  // same error.
  EXPECT_EQ(tar.close().text(), std::string(kTarEntryShort));
  EXPECT_EQ(tar.write(asBytes("ab")).text(), std::string(kTarEntryShort));
  // Writing past the size writes nothing and leaves the entry usable.
  StringWriter out2;
  TarWriter tar2(out2);
  ASSERT_FALSE(tar2.writeHeader("a", 2));
  const size_t before = out2.str().size();
  // The refused write leaves the output unchanged, so the entry can still take exactly its two
  // bytes.
  EXPECT_EQ(tar2.write(asBytes("abc")).text(), std::string(kTarWriteBeyondSize));
  EXPECT_EQ(out2.str().size(), before);
  EXPECT_FALSE(tar2.write(asBytes("ab")));
  EXPECT_FALSE(tar2.close());
}

// Accepts `allowed` bytes, then fails.
class FailingWriter final : public Writer {
 public:
  explicit FailingWriter(size_t allowed) : allowed_(allowed) {}
  // A write larger than what is left fails whole, writing nothing, with the same text and code as
  // `cause` in the test below.
  Error write(ConstBytes buf) override {
    if (buf.size() > allowed_)
      return Error::make("write /tmp/x.tar123: No space left on device", 28);
    allowed_ -= buf.size();
    return {};
  }

 private:
  size_t allowed_;
};

TEST(TarWriter, WriterErrorsComeBackUnchangedAndStay) {
  const Error cause = Error::make("write /tmp/x.tar123: No space left on device", 28);
  // Fail at the pax header, the ustar block, the content, the padding and
  // the end blocks in turn.
  for (size_t allowed : {size_t{0}, size_t{1024}, size_t{1536}, size_t{1540}, size_t{2048}}) {
    // With a 120-byte name the output is laid out in order. The pax header entry takes bytes
    // 0-1023 and the ustar block 1024-1535. The content takes 1536-1539, the padding 1540-2047,
    // and the end blocks follow. Each allowance therefore fails the first write that reaches past
    // it.
    FailingWriter out(allowed);
    TarWriter tar(out);
    Error err = tar.writeHeader(std::string(120, 'n'), 4);
    if (!err) err = tar.write(asBytes("abcd"));
    if (!err) err = tar.close();
    // The writer's own Error comes back equal to `cause`, and later calls to close and writeHeader
    // return it again.
    EXPECT_EQ(err, cause) << allowed;
    EXPECT_EQ(tar.close(), cause) << allowed;
    EXPECT_EQ(tar.writeHeader("b", 0), cause) << allowed;
  }
}

}  // namespace
}  // namespace orvane
