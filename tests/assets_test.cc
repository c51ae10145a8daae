// The embedded asset store: lookups, the directory tree, restoring to disk,
// the stored gzip members (checked with the real gzip), corrupt streams, and
// the generator's own checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "asset_build_paths.h"
#include "assets/bind.h"
#include "assets/bindata.h"
#include "decrypter/formats/gzip.h"
#include "orvane/version.h"
#include "tests/testutil.h"

namespace orvane::assets {
namespace {

namespace stdfs = std::filesystem;

// Asset name -> source file, as the build listed them for the generator.
const std::map<std::string, std::string>& manifest() {
  static const std::map<std::string, std::string> entries = [] {
    std::map<std::string, std::string> m;
    std::istringstream lines(test::readFile(ORVANE_ASSETS_MANIFEST));
    std::string line;
    while (std::getline(lines, line)) {
      size_t tab = line.find('\t');
      if (tab != std::string::npos) m[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return m;
  }();
  return entries;
}

int64_t recordedEpoch() { return std::stoll(test::readFile(ORVANE_ASSETS_EPOCH_FILE)); }

std::string sourceOf(const std::string& name) {
  auto it = manifest().find(name);
  return it == manifest().end() ? std::string() : test::readFile(it->second);
}

#ifdef _WIN32
int64_t modifiedSeconds(const stdfs::path& path) {
  auto time = std::chrono::file_clock::to_sys(stdfs::last_write_time(path));
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}
#else
mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}
#endif

std::string errorText(const Error& err) { return err ? err.text() : "(no error)"; }

// Every file name below `name`, found through AssetDir alone.
void walkTree(const std::string& name, std::set<std::string>& files) {
  auto children = AssetDir(name);
  if (!children) {
    files.insert(name);
    return;
  }
  for (const std::string& child : *children)
    walkTree(name.empty() ? child : name + "/" + child, files);
}

TEST(AssetStore, HoldsEveryListedFileInTableAndTree) {
  ASSERT_GT(manifest().size(), 30u);
  std::set<std::string> tableNames;
  for (const auto& [name, entry] : bindata().table) tableNames.insert(name);
  std::set<std::string> listed;
  for (const auto& [name, source] : manifest()) listed.insert(name);
  EXPECT_EQ(tableNames, listed);
  std::set<std::string> treeFiles;
  walkTree("", treeFiles);
  EXPECT_EQ(treeFiles, listed);

  const int64_t epoch = recordedEpoch();
  for (const auto& [name, source] : manifest()) {
    SCOPED_TRACE(name);
    const std::string want = test::readFile(source);
    auto bytes = Asset(name);
    ASSERT_TRUE(bytes) << bytes.error().text();
    EXPECT_TRUE(*bytes == want);
    auto info = AssetInfo(name);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->name, name);
    EXPECT_EQ(info->size, static_cast<int64_t>(want.size()));
    EXPECT_EQ(info->mode, 0666u);
    EXPECT_EQ(info->modTime, epoch);
    EXPECT_FALSE(info->isDir());
  }
}

// Each stored stream is one gzip member with the fixed ten-byte header, and
// the real gzip decompresses it to the source file.
TEST(AssetStore, StoredStreamsAreGzipMembersWithTheFixedHeader) {
  ORVANE_NEEDS_PEERS();
  const std::string header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  for (const auto& [name, entry] : bindata().table) {
    SCOPED_TRACE(name);
    ASSERT_GE(entry.stored.size(), 18u);
    EXPECT_EQ(entry.stored.substr(0, 10), header);
    auto gunzip = test::run({"gzip", "-dc"}, std::string(entry.stored));
    EXPECT_EQ(gunzip.status, 0) << gunzip.err;
    EXPECT_TRUE(gunzip.out == sourceOf(name));
  }
}

TEST(AssetStore, NameLookups) {
  struct Case {
    std::string name;
    std::string sameAs;  // the asset whose bytes come back, or "" for an error
    std::string assetError;
  };
  const Case cases[] = {
      {"resources/app/orvaneicon.png", "resources/app/orvaneicon.png", ""},
      {"resources\\app\\orvaneicon.png", "resources/app/orvaneicon.png", ""},
      {"resources/app\\static/lib\\open-sans/open-sans.css",
       "resources/app/static/lib/open-sans/open-sans.css", ""},
      {"resources/app", "", "Asset resources/app not found"},
      {"resources/app/", "", "Asset resources/app/ not found"},
      {"/resources/app/orvaneicon.png", "", "Asset /resources/app/orvaneicon.png not found"},
      {"\\resources\\icon.png", "", "Asset \\resources\\icon.png not found"},
      {"Resources/app/orvaneicon.png", "", "Asset Resources/app/orvaneicon.png not found"},
      {"resources/ICON.PNG", "", "Asset resources/ICON.PNG not found"},
      {"resources/./icon.png", "", "Asset resources/./icon.png not found"},
      {"resources/app/../icon.png", "", "Asset resources/app/../icon.png not found"},
      {"resources//icon.png", "", "Asset resources//icon.png not found"},
      {"", "", "Asset  not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = Asset(c.name);
    auto info = AssetInfo(c.name);
    if (c.sameAs.empty()) {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().text(), c.assetError);
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error().text(), "AssetInfo" + c.assetError.substr(5));
    } else {
      ASSERT_TRUE(bytes) << bytes.error().text();
      EXPECT_TRUE(*bytes == sourceOf(c.sameAs));
      ASSERT_TRUE(info) << info.error().text();
      EXPECT_EQ(info->name, c.sameAs);
    }
  }
}

TEST(AssetStore, IconRecordAndImages) {
  const std::string source = std::string(ORVANE_SOURCE_DIR) + "/resources/icon.png";
  auto info = AssetInfo("resources/icon.png");
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->name, "resources/icon.png");
  EXPECT_EQ(info->size, static_cast<int64_t>(stdfs::file_size(source)));
  EXPECT_EQ(info->mode, 0666u);
  EXPECT_EQ(info->modTime, recordedEpoch());
  EXPECT_FALSE(info->isDir());

  // 800 by 800, 8-bit RGBA, and the same bytes as the page's copy.
  auto png = Asset("resources/icon.png");
  ASSERT_TRUE(png);
  ASSERT_GT(png->size(), 33u);
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png->substr(12, 12), std::string("IHDR\0\0\x03\x20\0\0\x03\x20", 12));
  EXPECT_EQ(png->substr(24, 2), std::string("\x08\x06", 2));
  auto copy = Asset("resources/app/orvaneicon.png");
  ASSERT_TRUE(copy);
  EXPECT_TRUE(*copy == *png);

  // Five images: 16, 24, 32 and 48 pixel 32-bit bitmaps, then a 256 pixel PNG.
  auto ico = Asset("resources/icon.ico");
  ASSERT_TRUE(ico);
  auto u16 = [&](size_t at) {
    return static_cast<uint8_t>((*ico)[at]) | static_cast<uint8_t>((*ico)[at + 1]) << 8;
  };
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(u16(at)) | static_cast<uint32_t>(u16(at + 2)) << 16;
  };
  ASSERT_GT(ico->size(), 6u + 5 * 16);
  EXPECT_EQ(u16(2), 1);
  ASSERT_EQ(u16(4), 5);
  const int sizes[] = {16, 24, 32, 48, 256};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(sizes[i]);
    const size_t dirEntry = 6 + 16 * static_cast<size_t>(i);
    EXPECT_EQ(static_cast<uint8_t>((*ico)[dirEntry]), sizes[i] % 256);
    EXPECT_EQ(u16(dirEntry + 6), 32);
    const size_t offset = u32(dirEntry + 12);
    ASSERT_LT(offset + 16, ico->size());
    const bool isPng = ico->compare(offset, 8, "\x89PNG\r\n\x1a\n") == 0;
    EXPECT_EQ(isPng, sizes[i] == 256);
    if (!isPng) {
      EXPECT_EQ(u16(offset + 14), 32);  // BITMAPINFOHEADER biBitCount
    }
  }

  auto icns = Asset("resources/icon.icns");
  ASSERT_TRUE(icns);
  EXPECT_EQ(icns->substr(0, 4), "icns");
}

// The page's version line comes from a script that the build makes from the
// project's version; the page loads it before its own script.
TEST(AssetStore, ThePageCarriesTheProjectVersion) {
  auto script = Asset("resources/app/static/js/version.js");
  ASSERT_TRUE(script) << script.error().text();
  EXPECT_NE(script->find("const DECRYPTER_VERSION = \"" + std::string(kVersion) + "\";"), std::string::npos)
      << *script;
  auto page = Asset("resources/app/index.html");
  ASSERT_TRUE(page) << page.error().text();
  const size_t version = page->find("<script src=\"static/js/version.js\"></script>");
  const size_t own = page->find("<script src=\"static/js/index.js\"></script>");
  ASSERT_NE(version, std::string::npos);
  ASSERT_NE(own, std::string::npos);
  EXPECT_LT(version, own);
}

TEST(AssetStore, DirectoryLookups) {
  using Names = std::vector<std::string>;
  struct Case {
    std::string name;
    Names children;  // sorted; empty for an error
    std::string error;
  };
  const Case cases[] = {
      {"", {"resources"}, ""},
      {"resources", {"app", "icon.icns", "icon.ico", "icon.png"}, ""},
      {"resources/app/static/lib", {"font-awesome-5.4.1", "jquery", "open-sans"}, ""},
      {"resources\\app\\static\\lib\\font-awesome-5.4.1", {"LICENSE.txt", "css", "webfonts"}, ""},
      {"resources/app/static/lib/open-sans", {"LICENSE", "files", "open-sans.css"}, ""},
      {"resources/", {}, "Asset resources/ not found"},
      {"resources/icon.png", {}, "Asset resources/icon.png not found"},
      {"/resources", {}, "Asset /resources not found"},
      {"resources//app", {}, "Asset resources//app not found"},
      {"Resources", {}, "Asset Resources not found"},
      {"resources/app/static/lib/widgets", {}, "Asset resources/app/static/lib/widgets not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto children = AssetDir(c.name);
    if (c.children.empty()) {
      ASSERT_FALSE(children);
      EXPECT_EQ(children.error().text(), c.error);
    } else {
      ASSERT_TRUE(children) << children.error().text();
      Names sorted = *children;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, c.children);
    }
  }
}

// The targets of every url(...) in a style sheet, without query or fragment.
std::vector<std::string> urlsIn(const std::string& css) {
  std::vector<std::string> urls;
  for (size_t at = css.find("url("); at != std::string::npos; at = css.find("url(", at + 4)) {
    const size_t start = css.find_first_not_of(" \"'", at + 4);
    const size_t end = css.find_first_of("\"')?#", start);
    urls.push_back(css.substr(start, end - start));
  }
  return urls;
}

// Every url() of the carried style sheets names an asset: the fonts lie
// where the sheets look for them.
TEST(AssetStore, StyleSheetUrlsResolve) {
  const std::string sheets[] = {
      "resources/app/static/lib/font-awesome-5.4.1/css/font-awesome.css",
      "resources/app/static/lib/font-awesome-5.4.1/css/font-awesome.min.css",
      "resources/app/static/lib/open-sans/open-sans.css",
  };
  for (const std::string& sheet : sheets) {
    SCOPED_TRACE(sheet);
    auto css = Asset(sheet);
    ASSERT_TRUE(css) << css.error().text();
    const stdfs::path dir = stdfs::path(sheet).parent_path();
    const std::vector<std::string> urls = urlsIn(*css);
    EXPECT_FALSE(urls.empty());
    for (const std::string& url : urls) {
      const std::string target = (dir / url).lexically_normal().generic_string();
      EXPECT_TRUE(Asset(target)) << target;
    }
  }
}

TEST(RestoreAssets, WritesTheResourcesTree) {
  test::ScratchDir dir;
  ASSERT_EQ(errorText(RestoreAssets(dir.path(), "resources")), "(no error)");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"resources"});

#ifndef _WIN32
  const mode_t mask = currentUmask();
#endif
  const int64_t epoch = recordedEpoch();
  std::set<std::string> written;
  for (const auto& entry : stdfs::recursive_directory_iterator(dir.path())) {
    const std::string path = entry.path().string();
    const std::string name = entry.path().lexically_relative(dir.path()).generic_string();
    SCOPED_TRACE(name);
#ifdef _WIN32
    // No modes here, and the access time is not the library's to read.
    if (entry.is_directory()) continue;
    ASSERT_TRUE(entry.is_regular_file());
    written.insert(name);
    EXPECT_EQ(modifiedSeconds(entry.path()), epoch);
#else
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    if (S_ISDIR(st.st_mode)) {
      EXPECT_EQ(st.st_mode & 07777, 0755 & ~mask);
      continue;
    }
    ASSERT_TRUE(S_ISREG(st.st_mode));
    written.insert(name);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    EXPECT_EQ(st.st_mtim.tv_sec, epoch);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    EXPECT_EQ(st.st_atim.tv_sec, epoch);
#endif
    EXPECT_TRUE(test::readFile(path) == sourceOf(name));
  }
  std::set<std::string> listed;
  for (const auto& [name, source] : manifest()) listed.insert(name);
  EXPECT_EQ(written, listed);
}

TEST(RestoreAssets, NameOutsideTheStoreWritesNothing) {
  const std::string names[] = {"nope", "resources/", "/resources", "resources/app/missing.js",
                               "resources/../resources"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    test::ScratchDir dir;
    EXPECT_EQ(errorText(RestoreAssets(dir.path(), name)), "Asset " + name + " not found");
    EXPECT_TRUE(dir.list().empty());
  }
}

TEST(RestoreAsset, TruncatesAndRewritesAnExistingFile) {
  test::ScratchDir dir;
  stdfs::create_directories(dir.file("resources/app"));
  const std::string target = dir.file("resources/app/orvaneicon.png");
  test::writeFile(target, std::string(200000, 'x'));  // longer than the asset
#ifdef _WIN32
  ASSERT_EQ(errorText(RestoreAsset(dir.path(), "resources/app/orvaneicon.png")), "(no error)");
  EXPECT_EQ(modifiedSeconds(target), recordedEpoch());
#else
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);

  ASSERT_EQ(errorText(RestoreAsset(dir.path(), "resources/app/orvaneicon.png")), "(no error)");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);  // before reading, which may touch the access time
  EXPECT_EQ(st.st_mtim.tv_sec, recordedEpoch());
  EXPECT_EQ(st.st_atim.tv_sec, recordedEpoch());
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // an existing file keeps its mode
#endif
  EXPECT_TRUE(test::readFile(target) == sourceOf("resources/app/orvaneicon.png"));
}

// The directories come from the normalised name: a '\' name lands in the
// same place as its '/' form.
TEST(RestoreAsset, BackslashNameLandsInItsDirectory) {
  test::ScratchDir dir;
  ASSERT_EQ(
      errorText(RestoreAsset(dir.path(), "resources\\app\\static\\lib\\open-sans\\open-sans.css")),
      "(no error)");
  EXPECT_TRUE(test::readFile(dir.file("resources/app/static/lib/open-sans/open-sans.css")) ==
              sourceOf("resources/app/static/lib/open-sans/open-sans.css"));
}

TEST(RestoreAsset, FileSystemErrorComesBackUnchanged) {
  test::ScratchDir dir;
  test::writeFile(dir.file("resources"), "a file where a directory belongs");
  Error err = RestoreAssets(dir.path(), "resources");
  ASSERT_TRUE(err);
  // "app" comes first; its directory cannot be made below a file.
#ifdef _WIN32
  const std::string op = "mkdir " + dir.path() + "\\resources\\app: ";
#else
  const std::string op = "mkdir " + dir.path() + "/resources/app: ";
#endif
  EXPECT_EQ(err.text().substr(0, op.size()), op);
  EXPECT_GT(err.text().size(), op.size());
  EXPECT_NE(err.sysCode(), 0);
}

TEST(ReadAssetData, DecompressesWhatGzipWrites) {
  ORVANE_NEEDS_PEERS();
  const std::string data = test::randomBytes(300000, 7) + std::string(100000, 'a');
  auto packed = test::run({"gzip", "-c", "-n"}, data);
  ASSERT_EQ(packed.status, 0);
  auto out = readAssetData(packed.out, "x");
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_TRUE(*out == data);
  // Concatenated members read as one stream, as gzip -d does.
  auto twice = readAssetData(packed.out + packed.out, "x");
  ASSERT_TRUE(twice) << twice.error().text();
  EXPECT_TRUE(*twice == data + data);
}

TEST(ReadAssetData, CorruptStreams) {
  ORVANE_NEEDS_PEERS();
  auto packed = test::run({"gzip", "-c", "-n"}, "hello, hello, hello");
  ASSERT_EQ(packed.status, 0);
  const std::string good = packed.out;
  std::string badCrc = good;
  badCrc[badCrc.size() - 8] ^= 0x01;
  const std::string header = good.substr(0, 10);
  struct Case {
    std::string stored;
    std::string path;
    std::string want;  // the whole text, or its start when it ends in "..."
  };
  const Case cases[] = {
      {"", "a.txt", std::string("Read \"a.txt\": ") + std::string(kGzipInvalidHeader)},
      {"PK\x03\x04 not gzip", "a.txt", std::string("Read \"a.txt\": ") + std::string(kGzipInvalidHeader)},
      {"\x1f\x8b\x08", "a.txt", std::string("Read \"a.txt\": ") + std::string(kGzipUnexpectedEof)},
      {good.substr(0, good.size() - 4), "a.txt",
       std::string("Read \"a.txt\": ") + std::string(kGzipUnexpectedEof)},
      {good.substr(0, 14), "a.txt", std::string("Read \"a.txt\": ") + std::string(kGzipUnexpectedEof)},
      {badCrc, "a.txt", std::string("Read \"a.txt\": ") + std::string(kGzipInvalidChecksum)},
      {header + "\xff\xff\xff\xff\xff\xff", "a.txt",
       std::string("Read \"a.txt\": ") + std::string(kGzipInvalidData) + "..."},
      {"", "dir\\a \"b\"\n\x01\xff\xc3\xa9",
       std::string("Read \"dir\\\\a \\\"b\\\"\\n\\x01\\xff\xc3\xa9\": ") + std::string(kGzipInvalidHeader)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto out = readAssetData(c.stored, c.path);
    ASSERT_FALSE(out);
    const std::string& text = out.error().text();
    if (c.want.size() > 3 && c.want.compare(c.want.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(text.substr(0, c.want.size() - 3), c.want.substr(0, c.want.size() - 3)) << text;
    } else {
      EXPECT_EQ(text, c.want);
    }
  }
}

// A store whose one asset has a cut-off stream: the cause reaches the caller
// of Asset, AssetInfo and RestoreAssets inside their own texts.
Result<AssetData> truncatedAsset() {
  static const std::string stored = [] {
    auto packed = test::run({"gzip", "-c", "-n"}, "some page text");
    return packed.out.substr(0, packed.out.size() - 6);
  }();
  auto bytes = readAssetData(stored, "resources/bad.js");
  if (!bytes) return std::move(bytes).error();
  return AssetData{std::move(bytes).value(), {"resources/bad.js", 14, 0666, 0}};
}

TEST(AssetStore, CorruptStoredStreamReachesTheCaller) {
  ORVANE_NEEDS_PEERS();
  const AssetTable table{{"resources/bad.js", {truncatedAsset, {}}}};
  BinTree root;
  root.children.push_back(
      {"resources", BinTree{nullptr, {{"bad.js", BinTree{truncatedAsset, {}}}}}});
  const Bindata store{table, root};
  const std::string cause = std::string("Read \"resources/bad.js\": ") + std::string(kGzipUnexpectedEof);

  auto bytes = detail::asset(store, "resources\\bad.js");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().text(), "Asset resources\\bad.js can't read by error: " + cause);
  auto info = detail::assetInfo(store, "resources/bad.js");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().text(), "AssetInfo resources/bad.js can't read by error: " + cause);

  test::ScratchDir dir;
  EXPECT_EQ(errorText(detail::restoreAssets(store, dir.path(), "resources")),
            "Asset resources/bad.js can't read by error: " + cause);
  EXPECT_TRUE(dir.list().empty());
}

TEST(AssetFilePath, JoinsAndCleans) {
  struct Case {
    std::string dir;
    std::string name;
    char sep;
    std::string want;
  };
  const Case cases[] = {
      {"/data", "resources/app/index.html", '/', "/data/resources/app/index.html"},
      {"/data/", "resources\\icon.png", '/', "/data/resources/icon.png"},
      {"", "resources", '/', "resources"},
      {"", "", '/', ""},
      {"/data", "", '/', "/data"},
      {"./data//x/.", "./a//b/", '/', "data/x/a/b"},
      {"/data", "a/../b", '/', "/data/b"},
      {"/data", "../../x", '/', "/x"},
      {"data", "../../x", '/', "../x"},
      {"/", "..", '/', "/"},
      {"C:\\Users\\me\\AppData", "resources/app/index.html", '\\',
       "C:\\Users\\me\\AppData\\resources\\app\\index.html"},
      {"C:/x/", "resources\\icon.png", '\\', "C:\\x\\resources\\icon.png"},
      {"C:\\", "..\\a", '\\', "C:\\a"},
      {"C:\\data\\", "", '\\', "C:\\data"},
      {"\\\\host\\share", "a", '\\', "\\\\host\\share\\a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir + " + " + c.name);
    EXPECT_EQ(detail::filePath(c.dir, c.name, c.sep), c.want);
#ifdef _WIN32
    if (c.sep == '\\') {
#else
    if (c.sep == '/') {
#endif
      EXPECT_EQ(_filePath(c.dir, c.name), c.want);
    }
  }
}

TEST(AssetQuote, EscapesQuotesControlsAndInvalidBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"resources/app/index.html", R"("resources/app/index.html")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r\a\b\f\v", R"("\n\t\r\a\b\f\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x92",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x92\""},
      {"\xc2\x85\xc2\xa0\xe2\x80\xa8\xef\xbb\xbf", R"("\u0085\u00a0\u2028\ufeff")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"\xff\xc3", R"("\xff\xc3")"},
      {"\xc0\xaf\xed\xa0\x80", R"("\xc0\xaf\xed\xa0\x80")"},  // overlong, surrogate
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(detail::quote(text), want);
}

test::CommandResult runGenerator(const test::ScratchDir& dir) {
  return test::run({ORVANE_ASSETGEN, dir.file("manifest"), dir.file("epoch"), dir.file("out.cc")});
}

// The generator refuses inputs that would make a store whose names cannot
// be looked up or restored, and keeps accessor names apart.
TEST(AssetGenerator, ChecksItsInput) {
  test::ScratchDir dir;
  test::writeFile(dir.file("f"), "content");
  test::writeFile(dir.file("epoch"), "1557264086\n");
  const std::string f = dir.file("f");
  struct Case {
    std::string manifest;
    std::string wantError;  // part of the message, "" for success
  };
  const Case cases[] = {
      {"a/b\t" + f + "\n", ""},
      {"a\\b\t" + f + "\n", "asset name with '\\'"},
      {"a//b\t" + f + "\n", "empty, \".\" or \"..\" component"},
      {"a/../b\t" + f + "\n", "empty, \".\" or \"..\" component"},
      {"/a\t" + f + "\n", "empty, \".\" or \"..\" component"},
      {"a\t" + f + "\na/b\t" + f + "\n", "is also a directory"},
      {"a\t" + f + "\na\t" + f + "\n", "asset listed twice"},
      {"a no tab\n", "line without a tab"},
      {"a\t" + dir.file("missing") + "\n", "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    test::writeFile(dir.file("manifest"), c.manifest);
    auto r = runGenerator(dir);
    if (c.wantError.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(c.wantError), std::string::npos) << r.err;
    }
  }

  // Names that fold to the same identifier get numbers.
  test::writeFile(dir.file("manifest"), "x/a-b\t" + f + "\nx/a.b\t" + f + "\nx/aB\t" + f + "\n");
  auto r = runGenerator(dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string source = test::readFile(dir.file("out.cc"));
  for (const char* func :
       {"Result<AssetData> xAB()", "Result<AssetData> xAB2()", "Result<AssetData> xAb()"}) {
    EXPECT_NE(source.find(func), std::string::npos) << func;
  }
  EXPECT_NE(source.find("{\"x/a-b\", 7, 0666, 1557264086}"), std::string::npos);
}

}  // namespace
}  // namespace orvane::assets
