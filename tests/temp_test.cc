// Temporary files and directories: the given name followed by nine decimal
// digits drawn afresh per call, created new, owner-only.
#include "decrypter/platform/temp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>

#include "decrypter/platform/paths.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

// The digits that follow `dir` + "/" + `name` in `path`, or "" when `path`
// has another form.
std::string suffixOf(const std::string& path, const std::string& dir, const std::string& name) {
  // Example: dir "/d", name "x" and path "/d/x012345678" give "012345678". Path "/d/y1" gives ""
  // because the prefix differs. A path that is only the prefix also gives "", because its empty
  // rest is all digits.
  const std::string prefix = dir + "/" + name;
  if (path.compare(0, prefix.size(), prefix) != 0) return "";
  std::string rest = path.substr(prefix.size());
  bool digits = std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits ? rest : "";
}

TEST(TempItems, GivenNameNineFreshDigitsCreatedNewOwnerOnly) {
  struct Kind {
    const char* name;
    // Both kinds wrap their owner's create behind one signature that yields only the path, so a
    // single loop checks files and directories alike.
    std::function<Result<std::string>(const std::string&, const std::string&)> create;
    mode_t type;
    unsigned mode;
  } kinds[] = {
      {"file",
       [](const std::string& dir, const std::string& name) -> Result<std::string> {
         auto t = TempFile::create(dir, name);
         if (!t) return std::move(t).error();
         // The owner is released before it goes out of scope at the end of the lambda, so the item
         // stays on disk for lstat and for the final listing count.
         t->release();
         return t->path();
       },
       S_IFREG, 0600},
      {"directory",
       [](const std::string& dir, const std::string& name) -> Result<std::string> {
         auto t = TempDir::create(dir, name);
         if (!t) return std::move(t).error();
         t->release();
         return t->path();
       },
       S_IFDIR, 0700},
  };
  const std::string name = "x.enc.b64decoded";
  // Both the set of suffixes and the directory listing must reach this count for each kind.
  constexpr int kCalls = 20;
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    // Each kind gets a fresh scratch directory, so the listing at the end counts only that kind's
    // items.
    test::ScratchDir dir;
    std::set<std::string> suffixes;
    for (int i = 0; i < kCalls; ++i) {
      auto path = k.create(dir.path(), name);
      ASSERT_TRUE(path) << path.error().text();
      std::string suffix = suffixOf(*path, dir.path(), name);
      // A path of the wrong form gives an empty suffix, so it fails here with size 0.
      EXPECT_EQ(suffix.size(), 9u) << *path;
      suffixes.insert(suffix);
#ifdef _WIN32
      // No modes: windows_test.cc checks the owner-only descriptor.
      const auto status = std::filesystem::status(test::toFsPath(*path));
      EXPECT_EQ(status.type(), k.type == S_IFREG ? std::filesystem::file_type::regular
                                                 : std::filesystem::file_type::directory) << *path;
      if (k.type == S_IFREG) {
        EXPECT_EQ(std::filesystem::file_size(test::toFsPath(*path)), 0u) << *path;
      }
#else
      struct stat st {};
      ASSERT_EQ(::lstat(path->c_str(), &st), 0) << *path;
      // S_IFMT keeps only the type bits. 07777 keeps the permission bits together with setuid,
      // setgid and sticky, so 0600 or 0700 must match exactly.
      EXPECT_EQ(st.st_mode & S_IFMT, k.type) << *path;
      EXPECT_EQ(st.st_mode & 07777, k.mode) << *path;
      // A file must be empty. For a directory this compares 0 with 0 and always holds.
      EXPECT_EQ(k.type == S_IFREG ? st.st_size : 0, 0) << *path;
#endif
    }
    // Every call made an item of its own: none reused an earlier one.
    EXPECT_EQ(suffixes.size(), static_cast<size_t>(kCalls));
    EXPECT_EQ(dir.list().size(), static_cast<size_t>(kCalls));
  }
}

TEST(TempItems, NoDirectoryMeansTheSystemTemporaryDirectory) {
  test::ScratchDir tmp;
#ifdef _WIN32
  const char* kVariable = "TMP";  // GetTempPath's first choice
#else
  const char* kVariable = "TMPDIR";
#endif
  // The earlier value, or its absence, is saved so the environment can be restored before the
  // ASSERTs below, which would otherwise return with TMPDIR or TMP still pointing at the scratch
  // directory.
  const char* previous = std::getenv(kVariable);
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  test::setEnv(kVariable, tmp.path());
  // With an empty directory argument, both creates must land in the directory named by the
  // variable just set.
  auto file = TempFile::create("", "staging.tar");
  auto dir = TempDir::create("", "contents");
  if (saved) {
    test::setEnv(kVariable, *saved);
  } else {
    test::unsetEnv(kVariable);
  }
  ASSERT_TRUE(file) << file.error().text();
  ASSERT_TRUE(dir) << dir.error().text();
  // A nine-digit suffix also proves the path starts with tmp.path() + "/", since suffixOf returns
  // "" for any other prefix.
  EXPECT_EQ(suffixOf(file->path(), tmp.path(), "staging.tar").size(), 9u) << file->path();
  EXPECT_EQ(suffixOf(dir->path(), tmp.path(), "contents").size(), 9u) << dir->path();
}

// The owners: what they made goes with them, closed first, unless released;
// a moved-from owner removes nothing, and removing twice does nothing more.
TEST(TempItems, AFileGoesWithItsOwnerUnlessReleased) {
  test::ScratchDir dir;
  std::string path;
  {
    auto file = TempFile::create(dir.path(), "gone");
    ASSERT_TRUE(file) << file.error().text();
    path = file->path();
    ASSERT_FALSE(file->file().write(std::as_bytes(std::span("data", 4))));
    EXPECT_EQ(dir.list().size(), 1u);
  }
  // Leaving the block destroyed the owner, which closed and removed the file.
  EXPECT_TRUE(dir.list().empty()) << path;

  auto kept = TempFile::create(dir.path(), "kept");
  ASSERT_TRUE(kept) << kept.error().text();
  ASSERT_FALSE(kept->file().write(std::as_bytes(std::span("data", 4))));
  // Once released, remove() only closes the file, so the written bytes stay readable at the path.
  kept->release();
  kept->remove();  // closes only
  EXPECT_FALSE(kept->file().isOpen());
  EXPECT_EQ(test::readFile(kept->path()), "data");
}

TEST(TempItems, AFileRemovedOnceMovedOwnersHoldNothing) {
  test::ScratchDir dir;
  auto made = TempFile::create(dir.path(), "moved");
  ASSERT_TRUE(made) << made.error().text();
  TempFile owner(std::move(made).value());
  {
    TempFile other(std::move(owner));
    // owner was moved into other, so this remove must leave the one file in place.
    owner.remove();  // holds nothing now
    EXPECT_EQ(dir.list().size(), 1u);
    EXPECT_TRUE(other.file().isOpen());
    other.remove();
    EXPECT_FALSE(other.file().isOpen());
    EXPECT_TRUE(dir.list().empty());
    // This is a new file under the removed one's name. other's destructor at the end of the block
    // must leave it alone, as the count below checks.
    test::writeFile(other.path(), "a new file under the old name");
  }
  // Removed once: a later file under its name is not the owner's.
  EXPECT_EQ(dir.list().size(), 1u);
}

TEST(TempItems, ADirectoryGoesWithEverythingInItUnlessReleased) {
  test::ScratchDir base;
  {
    auto dir = TempDir::create(base.path(), "contents");
    ASSERT_TRUE(dir) << dir.error().text();
    test::writeFile(joinPath(dir->path(), "member"), "x");
    TempDir moved(std::move(dir).value());
    // Moving the Result's value leaves dir holding a moved-from TempDir, so this remove must not
    // touch the directory that moved now owns.
    dir->remove();  // moved from: holds nothing
    EXPECT_EQ(base.list().size(), 1u);
    EXPECT_EQ(test::listDir(moved.path()).size(), 1u);
  }
  // moved's destructor removed the directory together with "member" inside it.
  EXPECT_TRUE(base.list().empty());

  auto kept = TempDir::create(base.path(), "kept");
  ASSERT_TRUE(kept) << kept.error().text();
  kept->release();
  // Released, so remove() leaves the directory in base.
  kept->remove();
  EXPECT_EQ(base.list().size(), 1u);
}

}  // namespace
}  // namespace orvane
