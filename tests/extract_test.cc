// The unpacker against GNU tar: archives made by GNU tar and by Python's
// tarfile are unpacked by us and by `tar -xzf` into folders of their own,
// and the two trees compared entry by entry (kind, content, mode, time,
// link target, hard-link group). Hostile archives are refused whole or lose
// the members that would reach outside, and a refusal leaves the target's
// directory as it was.
#include "decrypter/extract.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "decrypter/job.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

namespace stdfs = std::filesystem;
using test::run;
using test::ScratchDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

const std::vector<std::string> kEnv = {"LC_ALL=C.UTF-8", "TZ=UTC"};

// What a tree holds at one path, as compared between the two unpackers.
struct Entry {
  char kind = '?';     // f file, d directory, l link, o other
  unsigned mode = 0;   // permission bits, special bits cleared
  int64_t mtime = -1;  // -1 where not compared
  int64_t size = 0;
  uint32_t crc = 0;
  std::string target;     // a link's
  std::string hardGroup;  // the first path of the same file, for hard links
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << e.kind << " mode " << std::oct << e.mode << std::dec << " mtime " << e.mtime << " size " << e.size
            << " crc " << e.crc << " -> " << e.target << " group " << e.hardGroup;
}

// The CRC-32 of a file's data regions and of where they lie: holes are
// skipped (a 2 GiB sparse file is read in no time), and a file whose
// holes were written as zeros differs from one that kept them.
uint32_t crcOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  std::vector<unsigned char> buf(1 << 20);
  uLong crc = crc32(0, nullptr, 0);
  for (off_t data; (data = ::lseek(fd, 0, SEEK_CUR), data = ::lseek(fd, data, SEEK_DATA)) >= 0;) {
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    const std::string where = std::to_string(data) + "-" + std::to_string(hole);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(where.data()), static_cast<uInt>(where.size()));
    ::lseek(fd, data, SEEK_SET);
    for (off_t left = hole - data; left > 0;) {
      const ssize_t n =
          ::read(fd, buf.data(), static_cast<size_t>(std::min<off_t>(left, static_cast<off_t>(buf.size()))));
      if (n <= 0) break;
      crc = crc32(crc, buf.data(), static_cast<uInt>(n));
      left -= n;
    }
  }
  ::close(fd);
  return static_cast<uint32_t>(crc);
}

// Every entry below `root` (not the root itself), by relative path. Times
// of the paths in `untimed` (folders made only as parents) are left out.
std::map<std::string, Entry> snapshot(const std::string& root, const std::vector<std::string>& untimed = {}) {
  std::map<std::string, Entry> tree;
  std::map<std::pair<dev_t, ino_t>, std::string> firstOf;
  std::vector<std::string> paths;
  for (const auto& it : stdfs::recursive_directory_iterator(root)) {
    paths.push_back(stdfs::relative(it.path(), root).string());
  }
  std::sort(paths.begin(), paths.end());
  for (const std::string& rel : paths) {
    const std::string path = root + "/" + rel;
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    Entry e;
    e.mode = st.st_mode & 0777;
    e.mtime = std::find(untimed.begin(), untimed.end(), rel) == untimed.end() ? st.st_mtime : -1;
    if (S_ISREG(st.st_mode)) {
      e.kind = 'f';
      e.size = st.st_size;
      e.crc = crcOf(path);
      e.hardGroup = firstOf.emplace(std::pair(st.st_dev, st.st_ino), rel).first->second;
    } else if (S_ISDIR(st.st_mode)) {
      e.kind = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      e.kind = 'l';
      e.mode = 0;
      e.target = stdfs::read_symlink(path).string();
    } else {
      e.kind = 'o';
    }
    tree[rel] = e;
  }
  return tree;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Runs a Python script with `args` (the output path first).
void python(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run(argv, "", kEnv);
  ASSERT_EQ(r.status, 0) << r.err;
}

// A tarfile script's head: `t` open for writing a gzip archive at argv[1],
// and `add(name, type, data=b"", **fields)` to add a member.
const std::string kTarfileHead = R"(
import io, sys, tarfile
t = tarfile.open(sys.argv[1], "w:gz", format=tarfile.GNU_FORMAT)
def add(name, type=tarfile.REGTYPE, data=b"", **fields):
    i = tarfile.TarInfo(name)
    i.type = type
    i.size = len(data) if type == tarfile.REGTYPE else 0
    i.mtime = fields.pop("mtime", 1700000000)
    i.mode = fields.pop("mode", 0o644)
    for k, v in fields.items():
        setattr(i, k, v)
    t.addfile(i, io.BytesIO(data) if type == tarfile.REGTYPE else None)
)";

struct Outcome {
  Result<Extracted> result = Error::make("not run");
  std::vector<std::pair<std::string, std::string>> skipped;
};

Outcome extract(const std::string& archive, const std::string& target, bool force = false) {
  Outcome out;
  ExtractOptions options;
  options.force = force;
  options.onSkipped = [&](const std::string& member, const std::string& why) { out.skipped.emplace_back(member, why); };
  out.result = extractResult(archive, target, options);
  return out;
}

// `tar -xzf` of `archive` into `dir` (made first).
void gnuExtract(const std::string& archive, const std::string& dir) {
  stdfs::create_directories(dir);
  auto r = run({"tar", "-xzf", archive, "-C", dir}, "", kEnv);
  ASSERT_EQ(r.status, 0) << r.err;
}

// Unpacks `archive` both ways below `scratch` and compares the trees.
void expectSameAsGnuTar(const ScratchDir& scratch, const std::string& archive,
                        const std::vector<std::string>& untimed = {}) {
  const std::string ours = scratch.file("ours");
  const std::string theirs = scratch.file("theirs");
  stdfs::remove_all(ours);
  stdfs::remove_all(theirs);
  Outcome out = extract(archive, ours);
  ASSERT_TRUE(out.result) << out.result.error().text();
  EXPECT_TRUE(out.result->folder);
  EXPECT_EQ(out.result->path, ours);
  EXPECT_TRUE(out.skipped.empty());
  gnuExtract(archive, theirs);
  auto a = snapshot(ours, untimed);
  auto b = snapshot(theirs, untimed);
  // GNU tar keeps setuid, setgid and sticky bits as root; we never do.
  for (auto& [rel, e] : a) EXPECT_EQ(modeOf(ours + "/" + rel) & 07000, 0u) << rel;
  EXPECT_EQ(a, b);
  EXPECT_EQ(modeOf(ours) & 0777, modeOf(theirs) & 0777);
  // Nothing of ours is left beside the target.
  EXPECT_EQ(test::listDir(scratch.path()).size(), 2u);
}

// A tree with what a bundle may hold, made with set modes and times.
void makeTree(const std::string& root) {
  const std::string longDir = std::string(70, 'd');
  const std::string longFile = std::string(60, 'f') + " with spaces.log";
  for (const std::string& dir :
       std::vector<std::string>{"etc/app conf.d", "logs/2026/ü-日本", "empty folder", longDir}) {
    stdfs::create_directories(root + "/" + dir);
  }
  test::writeFile(root + "/etc/app conf.d/main.conf", "key = value\n");
  test::writeFile(root + "/logs/2026/ü-日本/größe.txt", test::randomBytes(300000, 3));
  test::writeFile(root + "/" + longDir + "/" + longFile, "long\n");
  test::writeFile(root + "/empty file", "");
  test::writeFile(root + "/setuid tool", "#!/bin/sh\n");
  test::writeFile(root + "/read-only", "ro");
  stdfs::create_symlink("etc/app conf.d/main.conf", root + "/conf link");
  stdfs::create_symlink("../..", root + "/logs/2026/up");  // inside: the root
  stdfs::create_symlink("missing/target", root + "/dangling");
  stdfs::create_hard_link(root + "/etc/app conf.d/main.conf", root + "/hard copy");
  ::chmod((root + "/setuid tool").c_str(), 04755);
  ::chmod((root + "/read-only").c_str(), 0444);
  ::chmod((root + "/etc/app conf.d/main.conf").c_str(), 0640);
  ::chmod((root + "/empty folder").c_str(), 01777);
  ::chmod((root + "/logs/2026").c_str(), 0555);
  int64_t t = 1600000000;
  for (const auto& it : stdfs::recursive_directory_iterator(root)) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ::utimensat(AT_FDCWD, it.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
    t += 3600;
  }
}

TEST(ExtractTest, MatchesGnuTarOnItsOwnArchives) {
  ORVANE_NEEDS_PEERS();
  ScratchDir scratch;
  ScratchDir source;
  makeTree(source.file("tree"));
  for (const char* format : {"--format=gnu", "--format=pax", "--format=ustar"}) {
    // With a "./" member for the folder itself, and without.
    for (const char* top : {".", "*"}) {
      SCOPED_TRACE(std::string(format) + " " + top);
      const std::string archive = source.file("a.tgz");
      auto r = run({"sh", "-c", std::string("cd \"$1\" && exec tar -czf \"$2\" \"$3\" ") + top, "sh",
                    source.file("tree"), archive, format},
                   "", kEnv);
      ASSERT_EQ(r.status, 0) << r.err;
      // Without a member for it, the folder itself gets the time it was
      // made, ours and tar's a moment apart.
      expectSameAsGnuTar(scratch, archive, top == std::string("*") ? std::vector<std::string>{"."}
                                                                      : std::vector<std::string>{});
    }
  }
}

// Members in any order, parents never given, a path given twice, hard
// links, long and UTF-8 names: as Python's tarfile writes them.
TEST(ExtractTest, MatchesGnuTarOnTarfileArchives) {
  ORVANE_NEEDS_PEERS();
  ScratchDir scratch;
  ScratchDir source;
  const std::string archive = source.file("odd.tgz");
  python(kTarfileHead + R"(
add("a/b/c.txt", data=b"deep", mode=0o600, mtime=1500000000)
add("a/", tarfile.DIRTYPE, mode=0o750, mtime=1500000100)
add("a/b/", tarfile.DIRTYPE, mode=0o711, mtime=1500000150)
add("./", tarfile.DIRTYPE, mode=0o755, mtime=1500000200)
add("x/y/z/", tarfile.DIRTYPE, mode=0o700)
add("dup.txt", data=b"first")
add("dup.txt", data=b"second, longer", mode=0o600, mtime=1500000300)
add("hl", tarfile.LNKTYPE, linkname="dup.txt")
add("space name/\u00fcn\u00ef \u20ac.txt", data=b"utf-8")
add("L" * 150 + "/" + "n" * 120, data=b"long")
add("sym", tarfile.SYMTYPE, linkname="a/b/c.txt")
add("empty/", tarfile.DIRTYPE, mode=0o755)
add("zero", data=b"")
add("gone", data=b"a file first")
add("gone", tarfile.SYMTYPE, linkname="zero")
add("was-link", tarfile.SYMTYPE, linkname="zero")
add("was-link", data=b"then a file")
t.close()
)",
         {archive});
  expectSameAsGnuTar(scratch, archive, {"x", "x/y", std::string(150, 'L'), "space name"});
}

// As another user than root, GNU tar keeps of a member's mode what the
// umask allows, and makes folders without write permission only at the
// end; so do we.
TEST(ExtractTest, MatchesGnuTarAsAnUnprivilegedUser) {
  ORVANE_NEEDS_PEERS();
  if (!test::runsAsRoot() || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  ScratchDir scratch;
  ::chmod(scratch.path().c_str(), 0777);
  const std::string archive = scratch.file("modes.tgz");
  python(kTarfileHead + R"(
add("open/", tarfile.DIRTYPE, mode=0o777)
add("open/all.txt", data=b"rw for all", mode=0o666)
add("open/run", data=b"#!/bin/sh\n", mode=0o4777)
add("private/", tarfile.DIRTYPE, mode=0o700)
add("private/key", data=b"k", mode=0o600)
add("implicit/deeper/file", data=b"d", mode=0o664)
add("ro/", tarfile.DIRTYPE, mode=0o555)
add("ro/inside", data=b"i", mode=0o444)
t.close()
)",
         {archive});
  ::chmod(archive.c_str(), 0644);
  const std::string ours = scratch.file("ours");
  const std::string theirs = scratch.file("theirs");
  const pid_t child = ::fork();
  if (child == 0) {
    ::umask(022);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(extractResult(archive, ours, ExtractOptions{}) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  auto r = run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
                "umask 022 && mkdir \"$1\" && exec tar -xzf \"$2\" -C \"$1\"", "sh", theirs, archive},
               "", kEnv);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> untimed = {"implicit", "implicit/deeper"};
  EXPECT_EQ(snapshot(ours, untimed), snapshot(theirs, untimed));
  EXPECT_EQ(modeOf(ours + "/open/all.txt"), 0644u);
  EXPECT_EQ(modeOf(ours + "/open/run"), 0755u);
}

// A tree as GNU find and tar see it, below `root` (not the root itself):
// one line per entry (path, kind, mode, time, size, link target, link
// count), then a digest of tar's stream of the tree in name order, which
// holds every file's content. Both tools walk trees of any depth.
std::string describeTree(const std::string& root) {
  auto r = run({"sh", "-c",
                "cd \"$1\" && find . -mindepth 1 -printf '%P %y %m %T@ %s %l %n\\n' | sort && "
                "tar --sort=name --numeric-owner -cf - . | sha256sum",
                "sh", root},
               "", kEnv);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// A tree deeper than a path can name (PATH_MAX), archived by GNU tar, is
// unpacked as it was: every step goes from the folder above, never by the
// whole path. (GNU tar 1.34 itself stops at PATH_MAX when unpacking, so
// the tree is compared with the one archived.)
TEST(ExtractTest, UnpacksTreesDeeperThanAPathCanNameAsArchived) {
  ORVANE_NEEDS_PEERS();
  ScratchDir scratch;
  const std::string source = scratch.file("source");
  python(R"(
import os, sys
os.mkdir(sys.argv[1])
here = os.open(sys.argv[1], os.O_DIRECTORY)
def write(name, text, at):
    fd = os.open(name, os.O_WRONLY | os.O_CREAT, 0o640, dir_fd=at)
    os.write(fd, text.encode())
    os.close(fd)
for depth in range(1, 181):
    name = f"folder {depth:03d} with a name of some length"
    os.mkdir(name, dir_fd=here)
    down = os.open(name, os.O_DIRECTORY, dir_fd=here)
    if depth in (10, 120):
        write("notes.txt", f"at depth {depth}\n" * depth, down)
    os.close(here)
    here = down
write("bottom.log", "the deepest file\n", here)
os.link("bottom.log", "bottom-hard.log", src_dir_fd=here, dst_dir_fd=here)
os.symlink("../bottom-up", "up", dir_fd=here)
os.symlink("bottom.log", "current", dir_fd=here)
os.mkdir("read-only", dir_fd=here)
os.chmod("read-only", 0o555, dir_fd=here)
os.close(here)
for _, dirs, files, at in os.fwalk(sys.argv[1], topdown=False):
    for name in dirs + files:
        os.utime(name, (1600000000, 1600000000), dir_fd=at, follow_symlinks=False)
)",
         {source});
  const std::string archive = scratch.file("deep.tgz");
  auto made = run({"tar", "-C", source, "-czf", archive, "."}, "", kEnv);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string ours = scratch.file("ours");
  Outcome out = extract(archive, ours);
  ASSERT_TRUE(out.result) << out.result.error().text();
  EXPECT_TRUE(out.skipped.empty()) << testing::PrintToString(out.skipped);
  const std::string tree = describeTree(source);
  EXPECT_NE(tree.find("/bottom.log f 640 1600000000.0000000000 17  2\n"), std::string::npos) << tree;
  EXPECT_EQ(describeTree(ours), tree);
}

TEST(ExtractTest, SparseMembersKeepTheirHoles) {
  ORVANE_NEEDS_PEERS();
  ScratchDir scratch;
  ScratchDir source;
  const std::string big = source.file("big");
  ASSERT_EQ(run({"truncate", "-s", "2G", big}).status, 0);
  for (auto [offset, text] : {std::pair<const char*, const char*>{"1000000", "hello"}, {"2000000000", "tail"}}) {
    ASSERT_EQ(
        run({"dd", "of=" + big, "bs=1", "seek=" + std::string(offset), "conv=notrunc", "status=none"}, text).status, 0);
  }
  for (const char* format : {"--format=gnu", "--format=posix"}) {
    SCOPED_TRACE(format);
    const std::string archive = source.file("sparse.tgz");
    auto r = run({"tar", "-cSzf", archive, format, "-C", source.path(), "big"}, "", kEnv);
    ASSERT_EQ(r.status, 0) << r.err;
    expectSameAsGnuTar(scratch, archive);
    struct stat st {};
    ASSERT_EQ(::stat(scratch.file("ours/big").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, int64_t{2} << 30);
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the holes were written";
  }
}

// A hostile archive: links that lead out, directly or through another
// link, hard links to what is no earlier file, devices, a FIFO, members
// written through a link. Each is left out and named; the rest is made and
// nothing appears outside.
TEST(ExtractTest, SkipsWhatWouldReachOutside) {
  ORVANE_NEEDS_PEERS();
  ScratchDir scratch;
  ScratchDir outside;
  const std::string archive = scratch.file("hostile.tgz");
  python(kTarfileHead + R"(
add("ok.txt", data=b"fine")
add("esc-rel", tarfile.SYMTYPE, linkname="../outside")
add("esc-abs", tarfile.SYMTYPE, linkname="/etc/passwd")
add("empty", tarfile.SYMTYPE, linkname="")
add("sub/", tarfile.DIRTYPE)
add("sub/up", tarfile.SYMTYPE, linkname="..")
add("chain", tarfile.SYMTYPE, linkname="sub/up/..")
add("hard-abs", tarfile.LNKTYPE, linkname="/etc/passwd")
add("hard-out", tarfile.LNKTYPE, linkname="../outside/x")
add("hard-missing", tarfile.LNKTYPE, linkname="nothing")
add("hard-dir", tarfile.LNKTYPE, linkname="sub")
add("tty", tarfile.CHRTYPE, devmajor=4, devminor=1)
add("disk", tarfile.BLKTYPE, devmajor=8, devminor=0)
add("fifo", tarfile.FIFOTYPE)
add("inner", tarfile.SYMTYPE, linkname="sub")
add("inner/through.txt", data=b"through")
add("out", tarfile.SYMTYPE, linkname=sys.argv[2])
add("out/evil.txt", data=b"evil")
add("odd", b"Z")
t.close()
)",
         {archive, outside.path()});
  const std::string target = scratch.file("unpacked");
  Outcome out = extract(archive, target);
  ASSERT_TRUE(out.result) << out.result.error().text();
  EXPECT_EQ(out.result->skipped, 15);
  const std::string kLeads = "its link target leads outside the folder";
  const std::string kNoFile = "its link target is no file extracted before it";
  EXPECT_THAT(out.skipped,
              ElementsAre(Pair("hard-abs", kNoFile), Pair("hard-out", kNoFile), Pair("hard-missing", kNoFile),
                          Pair("hard-dir", kNoFile), Pair("tty", "a character device is not extracted"),
                          Pair("disk", "a block device is not extracted"), Pair("fifo", "a FIFO is not extracted"),
                          Pair("inner/through.txt", "it lies beyond the symbolic link inner"),
                          Pair("out/evil.txt", "it lies beyond the symbolic link out"),
                          Pair("odd", "an entry of type 'Z' is not extracted"), Pair("esc-rel", kLeads),
                          Pair("esc-abs", kLeads), Pair("empty", "its link target is empty"),
                          Pair("chain", kLeads), Pair("out", kLeads)));
  EXPECT_EQ(test::listDir(target), (std::vector<std::string>{"inner", "ok.txt", "sub"}));
  EXPECT_EQ(test::listDir(target + "/sub"), std::vector<std::string>{"up"});
  EXPECT_EQ(stdfs::read_symlink(target + "/sub/up"), "..");
  EXPECT_EQ(stdfs::read_symlink(target + "/inner"), "sub");
  EXPECT_TRUE(test::listDir(outside.path()).empty());
}

// Members that name a place outside refuse the whole result, even after
// others were written; nothing is left, the target's directory as it was.
TEST(ExtractTest, RefusesAbsoluteAndClimbingMembers) {
  ORVANE_NEEDS_PEERS();
  ScratchDir scratch;
  struct Case {
    std::string members;  // tarfile calls
    std::string error;
  } cases[] = {
      {R"(add("/etc/passwd", data=b"x"))", "member /etc/passwd has an absolute path; nothing was extracted"},
      {R"(add("../x", data=b"x"))", "member ../x leaves the folder; nothing was extracted"},
      {R"(add("ok", data=b"fine" * 100000); add("a/../../x", data=b"x"))",
       "member a/../../x leaves the folder; nothing was extracted"},
      {R"(add("d/", tarfile.DIRTYPE); add("d/../..", tarfile.DIRTYPE))",
       "member d/../../ leaves the folder; nothing was extracted"},
      {R"(add("x\n/../../y", data=b"x"))", "member x\\n/../../y leaves the folder; nothing was extracted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    const std::string archive = scratch.file("refused.tgz");
    python(kTarfileHead + c.members + "\nt.close()\n", {archive});
    const auto before = test::listDir(scratch.path());
    Outcome out = extract(archive, scratch.file("unpacked"));
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().text(), c.error);
    EXPECT_EQ(test::listDir(scratch.path()), before);
  }
}

// An archive of three files whose first has `text`, gzip-compressed.
std::string smallArchive(const ScratchDir& dir, const std::string& name, const std::string& text) {
  const std::string archive = dir.file(name);
  python(kTarfileHead + "add('one.txt', data=sys.argv[2].encode())\nadd('two/three.txt', data=b'3')\nt.close()\n",
         {archive, text});
  return archive;
}

TEST(ExtractTest, ReplacesATargetOnlyWithForceAndOnlyOnSuccess) {
  ORVANE_NEEDS_PEERS();
  ScratchDir scratch;
  const std::string good = smallArchive(scratch, "good.tgz", "new");
  const std::string target = scratch.file("bundle");
  stdfs::create_directories(target + "/old/deeper");
  test::writeFile(target + "/old/deeper/kept.txt", "old");
  ::chmod((target + "/old/deeper").c_str(), 0555);  // a tree hard to remove
  // A refused archive and a cut one: the old tree stays, nothing beside it.
  const std::string refused = scratch.file("refused.tgz");
  python(kTarfileHead + "add('fine', data=b'x')\nadd('../x', data=b'x')\nt.close()\n", {refused});
  std::string cut = test::readFile(good);
  cut.resize(cut.size() - 10);
  test::writeFile(scratch.file("cut.tgz"), cut);
  const auto before = test::listDir(scratch.path());
  for (const std::string& archive : {refused, scratch.file("cut.tgz")}) {
    Outcome out = extract(archive, target, true);
    EXPECT_FALSE(out.result) << archive;
    EXPECT_EQ(test::readFile(target + "/old/deeper/kept.txt"), "old");
    EXPECT_EQ(test::listDir(scratch.path()), before);
  }
  // Without force, kept and refused.
  Outcome refusedOut = extract(good, target);
  ASSERT_FALSE(refusedOut.result);
  EXPECT_EQ(refusedOut.result.error().text(), target + " exists; use --force to replace it");
  EXPECT_TRUE(refusedOut.result.error().is(ErrorKind::kExists));
  EXPECT_EQ(test::readFile(target + "/old/deeper/kept.txt"), "old");
  // With force the new tree takes its place and the old one is gone.
  Outcome replaced = extract(good, target, true);
  ASSERT_TRUE(replaced.result) << replaced.result.error().text();
  EXPECT_EQ(test::listDir(target), (std::vector<std::string>{"one.txt", "two"}));
  EXPECT_EQ(test::readFile(target + "/one.txt"), "new");
  EXPECT_EQ(test::listDir(scratch.path()), before);
  // A file of the target's name is replaced by the folder as well.
  stdfs::remove_all(target);
  test::writeFile(target, "a file");
  EXPECT_FALSE(extract(good, target).result);
  ASSERT_TRUE(extract(good, target, true).result);
  EXPECT_EQ(test::readFile(target + "/one.txt"), "new");
  EXPECT_EQ(test::listDir(scratch.path()), before);
}

// Runs `fn` in a child process as the user nobody (65534, umask 022) and
// returns the text it gives back: "" for success, else an error's.
std::string asNobody(const std::function<std::string()>& fn) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ::umask(022);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const std::string text = fn();
    ::_exit(::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return text;
}

// An old tree that cannot be removed whole once the new one is in place
// fails the call, naming the copy left beside it and why; the new tree
// stays. Never a success with a hidden leftover.
TEST(ExtractTest, ForceNamesAnOldTreeItCannotRemove) {
  ORVANE_NEEDS_PEERS();
  if (!test::runsAsRoot()) GTEST_SKIP() << "needs root: an immutable file, a folder of root's seen by another user";
  struct Case {
    const char* what;
    bool asUser;
    std::function<bool(const std::string& stuck)> lock;  // false where the system cannot
    std::function<void(const std::string& stuck)> unlock;
  } cases[] = {
      {"a folder of root's, unpacking as another user", true,
       [](const std::string& stuck) {
         test::writeFile(stuck + "/file", "old");
         return ::chown(stuck.c_str(), 0, 0) == 0 && ::chmod(stuck.c_str(), 0755) == 0;
       },
       [](const std::string&) {}},
      {"an immutable file", false,
       [](const std::string& stuck) {
         test::writeFile(stuck + "/file", "old");
         return run({"chattr", "+i", stuck + "/file"}).status == 0;
       },
       [](const std::string& stuck) { run({"chattr", "-i", stuck + "/file"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch;
    ::chmod(scratch.path().c_str(), 0777);
    const std::string good = smallArchive(scratch, "good.tgz", "new");
    ::chmod(good.c_str(), 0644);
    const std::string target = scratch.file("bundle");
    stdfs::create_directories(target + "/old/stuck");
    test::writeFile(target + "/old/gone.txt", "removable");
    if (c.asUser) {
      ASSERT_EQ(run({"chown", "-R", "65534:65534", target}).status, 0);
    }
    if (!c.lock(target + "/old/stuck")) {  // the last case
      c.unlock(target + "/old/stuck");
      GTEST_SKIP() << c.what << ": not on this file system";
    }
    ExtractOptions options;
    options.force = true;
    auto attempt = [&] {
      auto r = extractResult(good, target, options);
      return r ? std::string() : r.error().text();
    };
    const std::string error = c.asUser ? asNobody(attempt) : attempt();
    std::vector<std::string> left;
    for (const std::string& name : test::listDir(scratch.path())) {
      if (name.starts_with(".bundle.old")) left.push_back(name);
    }
    ASSERT_EQ(left.size(), 1u) << testing::PrintToString(test::listDir(scratch.path()));
    const std::string aside = scratch.file(left[0]);
    c.unlock(aside + "/old/stuck");
    EXPECT_THAT(error, ::testing::StartsWith(target +
                                             " was replaced, but what it held before could not be removed whole "
                                             "and is left in " +
                                             aside + " ("));
    EXPECT_EQ(test::readFile(aside + "/old/stuck/file"), "old");
    EXPECT_EQ(test::listDir(target), (std::vector<std::string>{"one.txt", "two"}));
    EXPECT_EQ(test::readFile(target + "/one.txt"), "new");
  }
}

TEST(ExtractTest, WritesAResultThatIsNoArchiveAsOneFile) {
  ORVANE_NEEDS_PEERS();
  ScratchDir scratch;
  const std::string text = "2026-12-17 error: disk full\n";
  test::writeFile(scratch.file("log.gz"), run({"gzip", "-c"}, text).out);
  test::writeFile(scratch.file("log.txt"), text);
  for (const char* input : {"log.gz", "log.txt"}) {
    SCOPED_TRACE(input);
    const std::string target = scratch.file("log");
    stdfs::remove_all(target);
    Outcome out = extract(scratch.file(input), target);
    ASSERT_TRUE(out.result) << out.result.error().text();
    EXPECT_FALSE(out.result->folder);
    EXPECT_EQ(out.result->path, target);
    EXPECT_EQ(test::readFile(target), text);
    Outcome again = extract(scratch.file(input), target);
    ASSERT_FALSE(again.result);
    EXPECT_TRUE(again.result.error().is(ErrorKind::kExists));
    // With force a folder of its name goes too.
    stdfs::remove(target);
    stdfs::create_directories(target + "/inside");
    ASSERT_TRUE(extract(scratch.file(input), target, true).result);
    EXPECT_EQ(test::readFile(target), text);
    EXPECT_EQ(test::listDir(scratch.path()), (std::vector<std::string>{"log", "log.gz", "log.txt"}));
  }
}

TEST(ExtractTest, ReportsProgressAndStopsWhenCancelled) {
  ORVANE_NEEDS_PEERS();
  ScratchDir scratch;
  const std::string archive = scratch.file("big.tgz");
  // Incompressible content, so that the result is read in many chunks.
  python(kTarfileHead + "import os\nadd('noise', data=os.urandom(8 << 20))\nt.close()\n", {archive});
  const int64_t size = static_cast<int64_t>(stdfs::file_size(archive));
  {
    std::vector<std::pair<int64_t, int64_t>> reports;
    Job job([&](int64_t done, int64_t total) { reports.emplace_back(done, total); });
    JobScope scope(job);
    ASSERT_TRUE(extract(archive, scratch.file("out")).result);
    ASSERT_GT(reports.size(), 2u);
    EXPECT_EQ(reports.back(), std::pair(size, size));
  }
  stdfs::remove_all(scratch.file("out"));
  const auto before = test::listDir(scratch.path());
  Job* cancelling = nullptr;
  Job job([&](int64_t, int64_t) { cancelling->cancel(); });
  cancelling = &job;
  JobScope scope(job);
  Outcome out = extract(archive, scratch.file("out"));
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().text(), "Decryption cancelled");
  EXPECT_EQ(test::listDir(scratch.path()), before);
}

// A member declaring more bytes than the disk has is refused before any of
// it is written.
TEST(ExtractTest, RefusesAMemberLargerThanTheFreeSpace) {
  ORVANE_NEEDS_PEERS();
  ScratchDir scratch;
  const std::string archive = scratch.file("huge.tgz");
  // tarfile writes the size in base-256; the content is never reached.
  python(R"(
import gzip, io, sys, tarfile
i = tarfile.TarInfo("huge")
i.size = 1 << 50
head = i.tobuf(tarfile.GNU_FORMAT)
gzip.open(sys.argv[1], "wb").write(head + b"\0" * 4096)
)",
         {archive});
  const auto before = test::listDir(scratch.path());
  Outcome out = extract(archive, scratch.file("out"));
  ASSERT_FALSE(out.result);
  EXPECT_TRUE(out.result.error().is(ErrorKind::kNoSpace));
  EXPECT_THAT(out.result.error().text(),
              ::testing::StartsWith("No room in " + scratch.path() + "/ for huge (1125899906842624 bytes, "));
  EXPECT_EQ(test::listDir(scratch.path()), before);
}

TEST(ExtractTest, NamesTheFolderAfterTheInput) {
  const std::pair<const char*, const char*> cases[] = {
      {"backup.enc", "backup"},
      {"logs.tar.gz.enc", "logs"},
      {"old.tgz", "old"},
      {"dir/x.tar.enc", "x"},
      {"plain", "plain"},
      {"dump.gz.enc", "dump"},
      {"a.b.c", "a.b"},
      {".hidden", ".hidden"},
      {".tar.gz.enc", ".tar.gz.enc"},
      {"C:\\cases\\site.tgz.enc", "site"},
      {"dir/", "unpacked"},
      {"..", "unpacked"},
  };
  for (const auto& [input, name] : cases) EXPECT_EQ(extractName(input), name) << input;
}

}  // namespace
}  // namespace orvane
