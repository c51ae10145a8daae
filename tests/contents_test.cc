// The result reader against results made by GNU tar, gzip and printf: what
// each is taken for, and an archive's members walked with their content at
// the offsets given.
#include "decrypter/contents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decrypter/formats/gzip.h"
#include "decrypter/formats/stream.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

using test::run;
using test::ScratchDir;

// Copies whatever the reader has left into a string; a failed copy is recorded as a test failure.
std::string readAll(Reader& in) {
  StringWriter out;
  EXPECT_TRUE(copyStream(in, out));
  return out.str();
}

// A small tree packed by GNU tar: a folder, a text file, a symlink.
std::string packedTree(const ScratchDir& dir, const std::string& flags) {
  // The tree holds a directory, a file and a relative symlink to it, which tar stores as four
  // members counting the root.
  std::filesystem::create_directories(dir.file("tree/logs"));
  test::writeFile(dir.file("tree/logs/app.log"), "line one\nline two\n");
  std::filesystem::create_symlink("logs/app.log", dir.file("tree/latest"));
  // The "-" sends the archive to stdout, which run captures. --sort=name fixes the member order,
  // so the walk test can index the members.
  auto made = run({"tar", "--sort=name", "-C", dir.file("tree"), flags, "-", "."});
  // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions that return
  // void.
  EXPECT_EQ(made.status, 0) << made.err;
  return made.out;
}

TEST(ContentsTest, TellsEachFormOfResult) {
  ORVANE_NEEDS_PEERS();
  ScratchDir dir;
  const std::string text = "2026-12-17 error: disk full\n";
  // A 72-byte buffer whose first 8 bytes are the PNG signature and whose rest is zero bytes; it
  // must be recognised as image/png binary data.
  std::string png(72, '\0');
  png.replace(0, 8, "\x89PNG\r\n\x1a\n");
  struct Case {
    const char* what;
    std::string data;
    ResultForm form;
    bool compressed;
    std::string described;  // for `count` = the content's size, or the member count
  } cases[] = {
      {"tar.gz", packedTree(dir, "-czf"), ResultForm::kArchive, true, "archive of 4 members"},
      {"tar", run({"tar", "-C", dir.file("tree"), "-cf", "-", "."}).out, ResultForm::kArchive, false,
       "archive of 4 members"},
      {"gzip of text", run({"gzip", "-c"}, text).out, ResultForm::kGzip, true,
       "gzip of a single file: plain text, 28 bytes"},
      {"text", text, ResultForm::kText, false, "plain text, 28 bytes"},
      // Sizes as the window shows them (size_text.h).
      {"longer text", std::string(1389, 'a'), ResultForm::kText, false, "plain text, 1.4 KiB"},
      {"empty", "", ResultForm::kText, false, "plain text, 0 bytes"},
      {"png", png, ResultForm::kBinary, false, "binary data (image/png), 72 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryReader in(c.data, 7);
    auto reader = ContentsReader::open(in);
    ASSERT_TRUE(reader) << reader.error().text();
    EXPECT_EQ((*reader)->shape().form, c.form);
    EXPECT_EQ((*reader)->shape().compressed, c.compressed);
    int64_t count = 0;
    if (c.form == ResultForm::kArchive) {
      // The loop stops on a reader error as well as on the empty member that ends the archive;
      // each real member adds one to count.
      while (auto member = (*reader)->next()) {
        if (!*member) break;
        ++count;
      }
    } else {
      // A non-archive yields no member, and its whole content is read straight from the reader
      // instead.
      EXPECT_FALSE(*(*reader)->next());
      count = static_cast<int64_t>(readAll(**reader).size());
    }
    // count is the member count for archives and the byte count otherwise. So 1389 bytes show as
    // 1.4 KiB (1389 / 1024 ≈ 1.36), and the 28-byte line shows as 28 bytes.
    EXPECT_EQ(describeResult((*reader)->shape(), count), c.described);
  }
}

TEST(ContentsTest, WalksMembersWithKindsAndOffsets) {
  ORVANE_NEEDS_PEERS();
  ScratchDir dir;
  const std::string archive = packedTree(dir, "-cf");
  MemoryReader in(archive);
  auto reader = ContentsReader::open(in);
  ASSERT_TRUE(reader);
  std::vector<Member> members;
  while (true) {
    auto member = (*reader)->next();
    ASSERT_TRUE(member) << member.error().text();
    if (!*member) break;
    if ((*member)->kind == MemberKind::kFile) {
      // The file's content is read in the middle of the walk, before next is called again.
      EXPECT_EQ(readAll(**reader), "line one\nline two\n");
      // The offset is where the same bytes stand in the archive.
      EXPECT_EQ(archive.substr(static_cast<size_t>((*member)->offset), 18), "line one\nline two\n");
    }
    members.push_back(**member);
  }
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[0].path, "./");
  EXPECT_EQ(members[0].kind, MemberKind::kDirectory);
  EXPECT_EQ(members[1].path, "./latest");
  EXPECT_EQ(members[1].kind, MemberKind::kSymlink);
  EXPECT_EQ(members[1].target, "logs/app.log");
  // A symlink's size is 0; its target is kept in the target field.
  EXPECT_EQ(members[1].size, 0);
  EXPECT_EQ(members[3].path, "./logs/app.log");
  EXPECT_EQ(members[3].size, 18);
}

// A sparse member is listed with its real size, as `tar -tv` shows it;
// its content is the stored data only.
TEST(ContentsTest, GivesASparseMembersRealSize) {
  ORVANE_NEEDS_PEERS();
  ScratchDir dir;
  // A 100 MiB file of holes, into which dd writes "data" at 50 MiB without truncating it.
  ASSERT_EQ(run({"truncate", "-s", "100M", dir.file("holes")}).status, 0);
  ASSERT_EQ(run({"dd", "of=" + dir.file("holes"), "bs=1M", "seek=50", "conv=notrunc", "status=none"}, "data").status,
            0);
  for (const char* format : {"--format=gnu", "--format=posix"}) {
    SCOPED_TRACE(format);
    auto made = run({"tar", "-cSf", "-", format, "-C", dir.path(), "holes"});
    ASSERT_EQ(made.status, 0) << made.err;
    MemoryReader in(made.out);
    auto reader = ContentsReader::open(in);
    ASSERT_TRUE(reader);
    auto member = (*reader)->next();
    ASSERT_TRUE(member && *member);
    // If tar did not mark the member sparse, the file system kept no holes and the size checks
    // below prove nothing.
    if (!(*reader)->header().sparse) GTEST_SKIP() << "the file system made no holes";
    EXPECT_EQ((*member)->path, "holes");
    // The listed size is the full 100 << 20 = 104857600 bytes.
    EXPECT_EQ((*member)->size, 100 << 20);
    const std::string stored = readAll(**reader);
    // Only the stored data is read back, and the header gives its length. It starts with the
    // written bytes because the holes before them are not stored.
    EXPECT_EQ(static_cast<int64_t>(stored.size()), (*reader)->header().size);
    EXPECT_EQ(stored.substr(0, 4), "data");
  }
}

TEST(ContentsTest, KeepsTheGzipReadersRefusals) {
  ORVANE_NEEDS_PEERS();
  ScratchDir dir;
  std::string archive = packedTree(dir, "-czf");
  // Dropping the last 4 bytes removes the gzip trailer's length field, so the reader must fail
  // before the walk ends.
  archive.resize(archive.size() - 4);  // the length field cut off
  MemoryReader in(archive);
  auto reader = ContentsReader::open(in);
  ASSERT_TRUE(reader);
  Error failed;
  while (true) {
    auto member = (*reader)->next();
    if (!member) {
      failed = member.error();
      break;
    }
    if (!*member) break;
  }
  // The error from next must be the gzip reader's own end-of-data text, passed through unchanged.
  EXPECT_EQ(failed.text(), kGzipUnexpectedEof);
}

}  // namespace
}  // namespace orvane
