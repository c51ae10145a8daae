// The result browser against results made by GNU tar, gzip, grep and
// Python's tarfile: the members tar lists, their bytes at any offset as tar
// extracts them, pages of lines anywhere in a member of 20 MiB, cut lines
// and line ends, the hits grep finds, calls from several threads at once,
// damaged results, progress and cancellation.
#include "decrypter/browse.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "decrypter/formats/gzip.h"
#include "decrypter/job.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

using test::readFile;
using test::run;
using test::ScratchDir;
using test::writeFile;

// Numbered lines, some 21 MiB: the stream holds several access points.
std::string bigLog() {
  std::string s;
  s.reserve(22 << 20);
  for (int i = 0; s.size() < (21u << 20); ++i) s += fmt::format("line {:07d} of the big log: a quick brown fox\n", i);
  return s;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string mustRun(const std::vector<std::string>& argv, const std::string& input = "") {
  auto r = run(argv, input);
  EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
  return r.out;
}

// Results made once for the whole suite: a tree packed by GNU tar (gzip'd,
// plain, and gzip'd as two members split inside the big log), the same
// tree extracted again by tar, a pax archive by Python's tarfile, and the
// big log alone as text and as gzip.
struct Made {
  ScratchDir dir{"orvane-browse-"};
  std::string tree, tgz, tar, twoMembers, pax, extracted, text, gz;
  std::vector<std::string> bigLines;
};

const Made& made() {
  static const Made* once = [] {
    auto* m = new Made;
    m->tree = m->dir.file("tree");
    std::filesystem::create_directories(m->tree + "/logs");
    const std::string big = bigLog();
    m->bigLines = splitLines(big);
    writeFile(m->tree + "/logs/big.log", big);
    writeFile(m->tree + "/logs/app.log", "2026-01-02 started\r\nERROR disk full\r\nok, error cleared\r\n");
    writeFile(m->tree + "/notes.txt", "alpha\nan Error in alpha\nbeta");
    writeFile(m->tree + "/empty.txt", "");
    std::string png(2000, '\0');
    png.replace(0, 8, "\x89PNG\r\n\x1a\n");
    writeFile(m->tree + "/image.png", png);
    writeFile(m->tree + "/data.bin", test::randomBytes(100000, 3));
    std::filesystem::create_symlink("logs/app.log", m->tree + "/latest");
    m->tgz = m->dir.file("tree.tar.gz");
    m->tar = m->dir.file("tree.tar");
    mustRun({"tar", "--sort=name", "-C", m->tree, "-czf", m->tgz, "."});
    mustRun({"tar", "--sort=name", "-C", m->tree, "-cf", m->tar, "."});
    const std::string tarBytes = readFile(m->tar);
    const size_t half = tarBytes.size() / 2;
    m->twoMembers = m->dir.file("two.tar.gz");
    writeFile(m->twoMembers,
              mustRun({"gzip", "-c"}, tarBytes.substr(0, half)) + mustRun({"gzip", "-c", "-9"}, tarBytes.substr(half)));
    m->extracted = m->dir.file("extracted");
    std::filesystem::create_directories(m->extracted);
    mustRun({"tar", "-xzf", m->tgz, "-C", m->extracted});
    m->pax = m->dir.file("pax.tar.gz");
    mustRun({"python3", "-c", R"(
import sys, tarfile
src, out = sys.argv[1], sys.argv[2]
with tarfile.open(out, 'w:gz', format=tarfile.PAX_FORMAT) as t:
    t.add(src + '/logs/app.log', arcname='deep/' + 'x' * 120 + '/app.log')
    t.add(src + '/notes.txt', arcname='notes.txt')
)",
             m->tree, m->pax});
    m->text = m->dir.file("big.log");
    writeFile(m->text, big);
    m->gz = m->dir.file("big.log.gz");
    writeFile(m->gz, mustRun({"gzip", "-c"}, big));
    return m;
  }();
  return *once;
}

std::unique_ptr<ResultBrowser> mustOpen(const std::string& path) {
  auto b = ResultBrowser::open(path);
  EXPECT_TRUE(b) << path << ": " << b.error().text();
  return b ? std::move(*b) : nullptr;
}

// The index of the member stored as `path`.
size_t memberAt(const ResultBrowser& b, const std::string& path) {
  for (size_t i = 0; i < b.members().size(); ++i) {
    if (b.members()[i].path == path) return i;
  }
  ADD_FAILURE() << "no member " << path;
  return b.members().size();
}

std::string readMember(ResultBrowser& b, size_t m, int64_t offset, size_t n) {
  std::string out(n, '\0');
  auto got = b.readAt(m, offset, asWritableBytes(out));
  EXPECT_TRUE(got) << got.error().text();
  out.resize(got ? *got : 0);
  return out;
}

struct Archive {
  const char* what;
  std::string path;
  bool compressed;
};

std::vector<Archive> archives() {
  return {{"GNU tar -czf", made().tgz, true},
          {"GNU tar -cf", made().tar, false},
          {"two gzip members", made().twoMembers, true}};
}

TEST(BrowseTest, ListsTheMembersTarLists) {
  ORVANE_NEEDS_PEERS();
  auto all = archives();
  all.push_back({"Python tarfile, pax", made().pax, true});
  for (const auto& a : all) {
    SCOPED_TRACE(a.what);
    auto b = mustOpen(a.path);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->shape().form, ResultForm::kArchive);
    EXPECT_EQ(b->shape().compressed, a.compressed);
    std::vector<std::string> paths;
    for (const auto& m : b->members()) paths.push_back(m.path);
    EXPECT_EQ(paths, splitLines(mustRun({"tar", "-tf", a.path})));
  }
  auto b = mustOpen(made().tgz);
  ASSERT_TRUE(b);
  struct Case {
    std::string path;
    bool text;
    std::string type;
  } cases[] = {
      {"./logs/big.log", true, "text/plain; charset=utf-8"},
      {"./logs/app.log", true, "text/plain; charset=utf-8"},
      {"./empty.txt", true, "text/plain; charset=utf-8"},
      {"./image.png", false, "image/png"},
      {"./data.bin", false, "application/octet-stream"},
      {"./logs/", false, ""},
      {"./latest", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t m = memberAt(*b, c.path);
    EXPECT_EQ(b->isText(m), c.text);
    EXPECT_EQ(b->contentType(m), c.type);
  }
  EXPECT_EQ(b->members()[memberAt(*b, "./latest")].target, "logs/app.log");
}

TEST(BrowseTest, ReadsMembersAtAnyOffsetAsTarExtractsThem) {
  ORVANE_NEEDS_PEERS();
  for (const auto& a : archives()) {
    SCOPED_TRACE(a.what);
    auto b = mustOpen(a.path);
    ASSERT_TRUE(b);
    std::mt19937 random(11);
    for (size_t m = 0; m < b->members().size(); ++m) {
      const Member& member = b->members()[m];
      if (member.kind != MemberKind::kFile) {
        EXPECT_EQ(readMember(*b, m, 0, 10), "");
        continue;
      }
      SCOPED_TRACE(member.path);
      const std::string want = readFile(made().extracted + "/" + member.path);
      ASSERT_EQ(static_cast<int64_t>(want.size()), member.size);
      std::vector<int64_t> offsets = {0, member.size - 1, member.size, member.size + 5};
      for (int i = 0; i < (member.size > (1 << 20) ? 40 : 5); ++i) {
        offsets.push_back(std::uniform_int_distribution<int64_t>(0, member.size)(random));
      }
      for (int64_t at : offsets) {
        if (at < 0) continue;
        const std::string expected = at < member.size ? want.substr(static_cast<size_t>(at), 5000) : "";
        ASSERT_EQ(readMember(*b, m, at, 5000), expected) << at;
      }
    }
    // A read across a whole member comes back in one call.
    const size_t big = memberAt(*b, "./logs/big.log");
    EXPECT_EQ(readMember(*b, big, 0, 30 << 20), readFile(made().extracted + "/logs/big.log"));
  }
}

// A file with holes, as a file system keeps it: `runs` of data at their
// offsets, holes between them and up to `size`.
void writeSparse(const std::string& path, const std::vector<std::pair<int64_t, std::string>>& runs, int64_t size) {
  writeFile(path, "");
  std::filesystem::resize_file(path, static_cast<uintmax_t>(size));
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  for (const auto& [at, data] : runs) {
    out.seekp(at);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  ASSERT_TRUE(out.flush());
}

// Members GNU tar stores sparse (-S), in each of its sparse forms, are read
// as the files `tar -x` makes: the runs where the map puts them, zeros in
// the holes, and nothing of the members stored after them.
TEST(BrowseTest, ReadsSparseMembersAsTarExtractsThem) {
  ORVANE_NEEDS_PEERS();
  ScratchDir dir;
  std::string before, after;
  for (int i = 0; i < 600; ++i) before += fmt::format("line {:04d} before the hole\n", i);
  for (int i = 600; i < 1200; ++i) after += fmt::format("line {:04d} after the hole\n", i);
  const int64_t hole = 4 << 20;
  const auto afterAt = static_cast<int64_t>(before.size()) + hole;
  writeSparse(dir.file("sparse.txt"), {{0, before}, {afterAt, after}}, afterAt + static_cast<int64_t>(after.size()));
  writeSparse(dir.file("tail.txt"), {{0, "the text ends in a hole\n"}, {1 << 20, "x"}}, 3 << 20);
  writeFile(dir.file("other.txt"), "NEXTMEMBER\n");
  const std::vector<std::string> names = {"sparse.txt", "tail.txt", "other.txt"};
  const std::vector<std::vector<std::string>> forms = {
      {"--format=gnu"},
      {"--format=posix", "--sparse-version=0.0"},
      {"--format=posix", "--sparse-version=0.1"},
      {"--format=posix", "--sparse-version=1.0"},
  };
  for (const auto& form : forms) {
    for (const char* compress : {"-cf", "-czf"}) {
      SCOPED_TRACE(fmt::format("{} {}", fmt::join(form, " "), compress));
      const std::string archive = dir.file("sparse.tar");
      std::vector<std::string> argv = {"tar", "-S", compress, archive, "-C", dir.path()};
      argv.insert(argv.end(), form.begin(), form.end());
      argv.insert(argv.end(), names.begin(), names.end());
      mustRun(argv);
      auto b = mustOpen(archive);
      ASSERT_TRUE(b);
      const size_t sparse = memberAt(*b, "sparse.txt");
      const size_t tail = memberAt(*b, "tail.txt");
      if (!b->members()[sparse].sparse) GTEST_SKIP() << "the file system made no holes";
      ASSERT_TRUE(b->members()[tail].sparse);
      for (size_t m : {sparse, tail}) {
        const std::string want = mustRun({"tar", "-xOf", archive, b->members()[m].path});
        ASSERT_EQ(b->members()[m].size, static_cast<int64_t>(want.size()));
        EXPECT_TRUE(readMember(*b, m, 0, want.size() + 1000) == want);
        // From within runs, holes and across their edges.
        for (int64_t at : {int64_t{1}, afterAt - 3, afterAt, afterAt + 7, int64_t{600}, int64_t{(1 << 20) - 2},
                           static_cast<int64_t>(want.size()) - 2}) {
          if (at >= static_cast<int64_t>(want.size())) continue;
          EXPECT_TRUE(readMember(*b, m, at, 70000) == want.substr(static_cast<size_t>(at), 70000)) << at;
        }
      }
      EXPECT_TRUE(b->isText(sparse));
      auto page = b->lines(sparse, 590, 20);
      ASSERT_TRUE(page) << page.error().text();
      ASSERT_EQ(page->lines.size(), 20u);
      EXPECT_EQ(page->lines[9], "line 0599 before the hole");
      EXPECT_EQ(page->lines[10].substr(0, 4), std::string(4, '\0'));  // the hole, a cut line
      EXPECT_EQ(page->lines[11], "line 0601 after the hole");
      auto end = b->lines(sparse, 1190, 100);
      ASSERT_TRUE(end);
      EXPECT_EQ(end->total, 1200);
      EXPECT_EQ(end->lines.back(), "line 1199 after the hole");
      // The next member's text is found in it alone, by find and searchAll.
      auto found = b->find(sparse, "NEXTMEMBER", 0, 10);
      ASSERT_TRUE(found) << found.error().text();
      EXPECT_EQ(found->total, 0);
      auto across = b->find(sparse, "line 0600 after", 0, 10);
      ASSERT_TRUE(across);
      ASSERT_EQ(across->total, 1);
      EXPECT_EQ(across->hits[0].line, 600);
      auto all = b->searchAll("nextmember", 10);
      ASSERT_TRUE(all) << all.error().text();
      ASSERT_EQ(all->total, 1);
      EXPECT_EQ(b->members()[all->hits[0].member].path, "other.txt");
      auto lines = b->searchAll("after the hole", 1000);
      ASSERT_TRUE(lines);
      EXPECT_EQ(lines->total, 600);
    }
  }
}

// Pages at the start, around checkpoints, far down, at the end and past it,
// in each form a text can come in.
TEST(BrowseTest, GivesPagesOfLinesAnywhereInAMember) {
  ORVANE_NEEDS_PEERS();
  const auto& want = made().bigLines;
  const auto count = static_cast<int64_t>(want.size());
  struct Form {
    const char* what;
    std::string path;
    ResultForm form;
  } forms[] = {
      {"tar.gz member", made().tgz, ResultForm::kArchive},
      {"plain text", made().text, ResultForm::kText},
      {"gzip of text", made().gz, ResultForm::kGzip},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.what);
    auto b = mustOpen(f.path);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->shape().form, f.form);
    const size_t m = f.form == ResultForm::kArchive ? memberAt(*b, "./logs/big.log") : 0;
    if (f.form != ResultForm::kArchive) {
      EXPECT_EQ(b->members()[m].path, "big.log");
    }
    EXPECT_EQ(b->members()[m].size,
              f.form == ResultForm::kGzip ? -1 : static_cast<int64_t>(readFile(made().text).size()));
    struct Page {
      int64_t first, count;
    } pages[] = {{0, 100},           {1000, 50},   {1024, 2},     {1023, 3},         {300000, 100},
                 {299008, 4},        {299990, 20}, {5000, 1},     {count - 10, 100}, {count, 10},
                 {count + 5000, 10}, {0, 100},     {count - 1, 1}};
    for (const auto& p : pages) {
      SCOPED_TRACE(fmt::format("lines {}+{}", p.first, p.count));
      auto got = b->lines(m, p.first, p.count);
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->first, p.first);
      const int64_t end = std::min(count, p.first + p.count);
      std::vector<std::string> expected;
      for (int64_t i = p.first; i < end; ++i) expected.push_back(want[static_cast<size_t>(i)]);
      EXPECT_EQ(got->lines, expected);
      // The count is known once a call has reached the end.
      if (p.first + p.count >= count) {
        EXPECT_EQ(got->total, count);
      }
    }
    auto again = b->lines(m, 0, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->total, count);
  }
}

TEST(BrowseTest, LineCountIsUnknownUntilTheEndIsRead) {
  ORVANE_NEEDS_PEERS();
  auto b = mustOpen(made().gz);
  ASSERT_TRUE(b);
  auto page = b->lines(0, 250000, 10);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->lines.front(), made().bigLines[250000]);
  EXPECT_EQ(page->total, -1);
  auto hits = b->find(0, "no such text", 0, 10);
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->total, 0);
  page = b->lines(0, 250000, 1);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, static_cast<int64_t>(made().bigLines.size()));
}

// Lines longer than the cut (one longer than anything read at once), line
// ends of both kinds, a cut inside a UTF-8 character, no line end at the
// end; found also where the line was cut.
TEST(BrowseTest, CutsLongLinesDropsCarriageReturnsAndFindsPastTheCut) {
  ORVANE_NEEDS_PEERS();
  ScratchDir dir;
  const std::string veryLong = std::string(600 * 1024, 'c') + "NeedLE";
  const std::string text = "short\r\n" + std::string(5000, 'a') + "\r\n" + std::string(kMaxLineBytes - 1, 'b') +
                           "\xC3\xA9tail\n" + "\r\n" + veryLong + "\n" + "\xff\xfe\xc1\xda not UTF-8\n" + "last\r";
  const std::vector<std::string> shown = {
      "short",
      std::string(kMaxLineBytes, 'a') + std::string(kLineCutMarker),
      std::string(kMaxLineBytes - 1, 'b') + std::string(kLineCutMarker),
      "",
      std::string(kMaxLineBytes, 'c') + std::string(kLineCutMarker),
      "\xff\xfe\xc1\xda not UTF-8",
      "last",
  };
  writeFile(dir.file("long.txt"), text);
  writeFile(dir.file("long.txt.gz"), mustRun({"gzip", "-c"}, text));
  mustRun({"tar", "-C", dir.path(), "-czf", dir.file("long.tgz"), "long.txt"});
  for (const std::string name : {"long.txt", "long.txt.gz", "long.tgz"}) {
    SCOPED_TRACE(name);
    auto b = mustOpen(dir.file(name));
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->isText(0));
    auto page = b->lines(0, 0, 100);
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(page->lines, shown);
    EXPECT_EQ(page->total, 7);
    auto tail = b->lines(0, 5, 5);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->lines, std::vector<std::string>(shown.begin() + 5, shown.end()));
    struct Find {
      std::string query;
      std::vector<int64_t> lines;
    } finds[] = {{"needle", {4}},  {"cNEED", {4}}, {"SHORT", {0}},  {"aAaA", {1}},
                 {"A", {1, 2, 6}}, {"tail", {2}},  {"not utf", {5}},
                 // Bytes above 0x7f are no letters: 0xc1 is not 0xe1.
                 {"\xc1\xda", {5}}, {"\xe1\xfa", {}}};
    for (const auto& f : finds) {
      auto hits = b->find(0, f.query, 0, 10);
      ASSERT_TRUE(hits) << hits.error().text();
      std::vector<int64_t> lines;
      for (const auto& h : hits->hits) lines.push_back(h.line);
      EXPECT_EQ(lines, f.lines) << f.query;
      EXPECT_EQ(hits->total, static_cast<int64_t>(f.lines.size()));
    }
  }
}

// grep -n -i -F over the extracted members: the lines it prints, in member
// order for searchAll, as (member path, line from 0).
std::vector<std::pair<std::string, int64_t>> grepped(const ResultBrowser& b, size_t only, const std::string& query) {
  std::vector<std::pair<std::string, int64_t>> hits;
  for (size_t m = 0; m < b.members().size(); ++m) {
    if (!b.isText(m) || (only != SIZE_MAX && m != only)) continue;
    auto r = run({"grep", "-n", "-i", "-F", "--", query, made().extracted + "/" + b.members()[m].path});
    for (const auto& line : splitLines(r.out)) {
      hits.emplace_back(b.members()[m].path, std::stoll(line.substr(0, line.find(':'))) - 1);
    }
  }
  return hits;
}

TEST(BrowseTest, FindAndSearchAllListTheLinesGrepFinds) {
  ORVANE_NEEDS_PEERS();
  auto b = mustOpen(made().tgz);
  ASSERT_TRUE(b);
  const size_t big = memberAt(*b, "./logs/big.log");
  struct Case {
    const char* query;
    size_t only;  // the member find() searches; SIZE_MAX: searchAll
    size_t maxHits;
  } cases[] = {
      {"1234 OF THE", big, 10}, {"line 0123", big, 1000},   {"nothing like this", big, 5},   {"error", SIZE_MAX, 3},
      {"ERROR", SIZE_MAX, 100}, {"Line 044", SIZE_MAX, 50}, {"2026-01-02 st", SIZE_MAX, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto want = grepped(*b, c.only, c.query);
    auto hits = c.only == SIZE_MAX ? b->searchAll(c.query, c.maxHits) : b->find(c.only, c.query, 0, c.maxHits);
    ASSERT_TRUE(hits) << hits.error().text();
    EXPECT_EQ(hits->total, static_cast<int64_t>(want.size()));
    ASSERT_EQ(hits->hits.size(), std::min(want.size(), c.maxHits));
    for (size_t i = 0; i < hits->hits.size(); ++i) {
      const auto& hit = hits->hits[i];
      EXPECT_EQ(b->members()[hit.member].path, want[i].first);
      EXPECT_EQ(hit.line, want[i].second);
      // Each hit's text is its line (looked at for the first and last).
      if (i == 0 || i + 1 == hits->hits.size()) {
        auto line = b->lines(hit.member, hit.line, 1);
        ASSERT_TRUE(line);
        EXPECT_EQ(hit.text, line->lines.at(0));
      }
    }
  }
  // A search that reached the ends counted every member's lines.
  auto page = b->lines(memberAt(*b, "./notes.txt"), 0, 1);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 3);
}

// find() lists a window of the hits grep finds around the line a viewer
// is at, numbered among all of them, so that every hit can be reached.
TEST(BrowseTest, FindListsAWindowOfHitsAroundALine) {
  ORVANE_NEEDS_PEERS();
  auto b = mustOpen(made().tgz);
  ASSERT_TRUE(b);
  const size_t big = memberAt(*b, "./logs/big.log");
  const auto want = grepped(*b, big, "3 OF THE");  // every tenth line
  const auto total = static_cast<int64_t>(want.size());
  ASSERT_GT(total, 1000);
  // The number among all hits of the first at or after `line`.
  auto firstFrom = [&](int64_t line) {
    return static_cast<int64_t>(std::lower_bound(want.begin(), want.end(), std::make_pair(want[0].first, line)) -
                                want.begin());
  };
  struct Case {
    int64_t from;
    size_t maxHits;
    int64_t first;  // the number of the first hit listed
    size_t listed;
  } cases[] = {
      {0, 100, 0, 100},                                       // from the top: the first hits
      {want[500].second, 100, 450, 100},                      // on a hit: half before it
      {want[500].second + 1, 100, 451, 100},                  // past it: from the next on
      {want[10].second, 100, 0, 100},                         // fewer before: more after
      {want[total - 10].second, 100, total - 100, 100},       // fewer after: more before
      {int64_t{1} << 40, 100, total - 100, 100},              // past the end: the last hits
      {want[700].second, 1, 700, 1},                          // one: the hit itself
      {want[700].second, 0, firstFrom(want[700].second), 0},  // none listed, all counted
      {0, static_cast<size_t>(total) + 5, 0, static_cast<size_t>(total)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("from {} max {}", c.from, c.maxHits));
    auto hits = b->find(big, "3 of the", c.from, c.maxHits);
    ASSERT_TRUE(hits) << hits.error().text();
    EXPECT_EQ(hits->total, total);
    EXPECT_EQ(hits->first, c.first);
    ASSERT_EQ(hits->hits.size(), c.listed);
    for (size_t i = 0; i < hits->hits.size(); ++i) {
      ASSERT_EQ(hits->hits[i].line, want[static_cast<size_t>(hits->first) + i].second) << i;
    }
    if (!hits->hits.empty()) {
      EXPECT_EQ(hits->hits[0].text, b->lines(big, hits->hits[0].line, 1)->lines.at(0));
    }
  }
}

TEST(BrowseTest, CallsFromSeveralThreadsGiveWhatOneThreadGets) {
  ORVANE_NEEDS_PEERS();
  for (const auto& path : {made().tgz, made().gz}) {
    SCOPED_TRACE(path);
    auto b = mustOpen(path);
    ASSERT_TRUE(b);
    const size_t big = b->shape().form == ResultForm::kArchive ? memberAt(*b, "./logs/big.log") : 0;
    const std::string whole = readFile(made().text);
    const auto& want = made().bigLines;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(100 + t);
        for (int i = 0; i < 12; ++i) {
          const auto line = std::uniform_int_distribution<int64_t>(0, static_cast<int64_t>(want.size()) - 1)(random);
          auto page = b->lines(big, line, 20);
          if (!page || page->lines.empty() || page->lines[0] != want[static_cast<size_t>(line)]) ++failures;
          const auto at = std::uniform_int_distribution<int64_t>(0, static_cast<int64_t>(whole.size()) - 1)(random);
          std::string got(1000, '\0');
          auto n = b->readAt(big, at, asWritableBytes(got));
          if (!n || got.substr(0, *n) != whole.substr(static_cast<size_t>(at), 1000)) ++failures;
        }
        if (t % 2 == 0) {
          auto hits = b->find(big, "line 000012", 0, 5);
          if (!hits || hits->total != 10 || hits->hits.size() != 5 || hits->hits[4].line != 124) ++failures;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
  }
}

TEST(BrowseTest, DamagedResultsFailWithTheReadersErrors) {
  ORVANE_NEEDS_PEERS();
  ScratchDir dir;
  const std::string tgz = readFile(made().tgz);
  const std::string gz = readFile(made().gz);
  auto flipped = [](std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x5a);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool opens;  // a gzip of one file is read lazily, so its damage shows later
  } cases[] = {
      {"tar.gz cut short", tgz.substr(0, tgz.size() - 1000), false},
      {"tar.gz damaged inside", flipped(tgz, tgz.size() / 2), false},
      {"tar.gz with a bad CRC", flipped(tgz, tgz.size() - 6), false},
      {"gzip of text cut short", gz.substr(0, gz.size() / 2), true},
      {"gzip of text damaged inside", flipped(gz, gz.size() / 3), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir.file("bad"), c.bytes);
    auto b = ResultBrowser::open(dir.file("bad"));
    if (!c.opens) {
      // Damaged deflate data may inflate to garbage that the tar reader
      // refuses before gzip's checksum does.
      ASSERT_FALSE(b);
      EXPECT_TRUE(b.error().text().starts_with("gzip: ") || b.error().text().starts_with("tar: ")) << b.error().text();
      continue;
    }
    ASSERT_TRUE(b) << b.error().text();
    auto hits = (*b)->find(0, "fox", 0, 1);
    ASSERT_FALSE(hits);
    EXPECT_TRUE(hits.error().text().starts_with("gzip: ")) << hits.error().text();
    // The start, before the damage, still reads.
    auto page = (*b)->lines(0, 0, 2);
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(page->lines[1], made().bigLines[1]);
  }
  auto missing = ResultBrowser::open(dir.file("missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::kNotFound));
}

TEST(BrowseTest, ReportsProgressAndStopsWhenCancelled) {
  ORVANE_NEEDS_PEERS();
  const auto size = static_cast<int64_t>(std::filesystem::file_size(made().tgz));
  std::vector<std::pair<int64_t, int64_t>> reports;
  Job watched([&](int64_t done, int64_t total) { reports.emplace_back(done, total); });
  std::unique_ptr<ResultBrowser> b;
  {
    JobScope scope(watched);
    b = mustOpen(made().tgz);
  }
  ASSERT_TRUE(b);
  ASSERT_GT(reports.size(), 3u);
  EXPECT_EQ(reports.back(), std::make_pair(size, size));
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_LE(reports[i - 1].first, reports[i].first);

  // Cancelled at its third report, each long call stops with the job's error.
  const size_t big = memberAt(*b, "./logs/big.log");
  using Call = std::function<Error()>;
  const std::pair<const char*, Call> calls[] = {
      {"open",
       [&] {
         auto r = ResultBrowser::open(made().tgz);
         return r ? Error() : r.error();
       }},
      {"find",
       [&] {
         auto r = b->find(big, "fox", 0, 1);
         return r ? Error() : r.error();
       }},
      {"searchAll",
       [&] {
         auto r = b->searchAll("fox", 1);
         return r ? Error() : r.error();
       }},
      {"lines far down",
       [&] {
         auto r = b->lines(big, 400000, 1);
         return r ? Error() : r.error();
       }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    int seen = 0;
    Job* self = nullptr;
    Job job([&](int64_t, int64_t) {
      if (++seen == 3) self->cancel();
    });
    self = &job;
    JobScope scope(job);
    EXPECT_EQ(call(), Error::cancelled());
  }
  // What the cancelled calls learnt stays right.
  auto page = b->lines(big, 400000, 2);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->lines[1], made().bigLines[400001]);
}

TEST(BrowseTest, RefusesWhatCannotBeDone) {
  ORVANE_NEEDS_PEERS();
  auto b = mustOpen(made().tgz);
  ASSERT_TRUE(b);
  const size_t text = memberAt(*b, "./notes.txt");
  const size_t png = memberAt(*b, "./image.png");
  const size_t none = b->members().size();
  std::string buf(10, '\0');
  auto textOf = [](const auto& r) { return r ? std::string("(no error)") : r.error().text(); };
  EXPECT_EQ(textOf(b->lines(none, 0, 1)), kBrowseNoSuchMember);
  EXPECT_EQ(textOf(b->readAt(none, 0, asWritableBytes(buf))), kBrowseNoSuchMember);
  EXPECT_EQ(textOf(b->lines(png, 0, 1)), kBrowseNotText);
  EXPECT_EQ(textOf(b->find(png, "x", 0, 1)), kBrowseNotText);
  EXPECT_EQ(textOf(b->lines(text, -1, 1)), kBrowseNegative);
  EXPECT_EQ(textOf(b->readAt(text, -1, asWritableBytes(buf))), kBrowseNegative);
  EXPECT_EQ(textOf(b->find(text, "", 0, 1)), kBrowseEmptyQuery);
  EXPECT_EQ(textOf(b->find(text, "alpha", -1, 1)), kBrowseNegative);
  EXPECT_EQ(textOf(b->searchAll(std::string(kMaxQueryBytes + 1, 'q'), 1)), kBrowseQueryTooLong);
  EXPECT_FALSE(b->isText(none));
  EXPECT_EQ(b->contentType(none), "");
}

}  // namespace
}  // namespace orvane
