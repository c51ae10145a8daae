// The unpacker (extractResult) on any archive, gzipped or not.
//
// Input: the decrypted result as it stands. It is unpacked into a target in
// its own directory, with --force over an earlier tree for odd sizes. A
// sentinel lies beside that directory, and the sandbox reports any call of
// the file layer that reaches outside the scratch directory. Invariants:
// - the sentinel never changes, and nothing is created outside the target's
//   directory;
// - a failure leaves the target's directory as it was: empty, or holding
//   the earlier tree unchanged;
// - a success leaves exactly the target there, and every item below it is a
//   directory, a regular file without setuid, setgid or sticky bits, or a
//   symbolic link that, followed as the system follows it, stays inside
//   the target.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "decrypter/extract.h"
#include "fuzz/support.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSentinel = "sentinel: members must never reach this file";
constexpr std::string_view kEarlier = "an earlier tree that must survive a failure";

// Whether the link at `link` leads, followed as the system follows it
// (through the links before it too), to a place inside `top`. A loop of
// links leads nowhere and is harmless.
bool staysInside(const fs::path& link, const fs::path& top) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(link, ec);
  if (ec) return ec == std::errc::too_many_symbolic_link_levels;
  const auto [mismatch, rest] = std::mismatch(top.begin(), top.end(), real.begin(), real.end());
  return mismatch == top.end();
}

void checkTree(const std::string& top) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    const std::string path = it->path().string();
    FUZZ_CHECK(::lstat(path.c_str(), &st) == 0, path);
    FUZZ_CHECK(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode),
               "a special file was made: " + fuzz::printable(path));
    FUZZ_CHECK((st.st_mode & 07000) == 0, "a special mode bit was kept: " + fuzz::printable(path));
    if (S_ISLNK(st.st_mode)) {
      FUZZ_CHECK(staysInside(it->path(), fs::canonical(top)), "a link leaves the folder: " + fuzz::printable(path));
    }
  }
  FUZZ_CHECK(!ec, "the tree could not be walked: " + ec.message());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string root = fuzz::makeDir(fuzz::scratchDir() + "/extract");
  fuzz::clearDir(root);
  const std::string dir = fuzz::makeDir(root + "/out");
  const std::string target = dir + "/bundle", resultPath = root + "/result";
  test::writeFile(root + "/sentinel", kSentinel);
  test::writeFile(resultPath, std::string_view(reinterpret_cast<const char*>(data), size));
  const bool earlier = size % 2 == 1;
  if (earlier) {
    fuzz::makeDir(target);
    test::writeFile(target + "/earlier", kEarlier);
  }

  ExtractOptions options;
  options.force = earlier;
  Result<Extracted> made = Error();
  {
    fuzz::Sandbox sandbox({root, fuzz::Outside::kAbort, fuzz::Outside::kAllow, 0});
    made = extractResult(resultPath, target, options);
  }

  FUZZ_CHECK(test::readFileIfAny(root + "/sentinel") == std::string(kSentinel), "the sentinel changed");
  FUZZ_CHECK((test::listDir(root) == std::vector<std::string>{"out", "result", "sentinel"}),
             "an item appeared beside the target's directory");
  if (!made) {
    FUZZ_CHECK(!made.error().text().empty(), "an error without a text");
    if (earlier) {
      FUZZ_CHECK(test::listDir(dir) == std::vector<std::string>{"bundle"}, "a failure left an item");
      FUZZ_CHECK(test::listDir(target) == std::vector<std::string>{"earlier"}, "a failure changed the earlier tree");
      FUZZ_CHECK(test::readFileIfAny(target + "/earlier") == std::string(kEarlier), "the earlier tree changed");
    } else {
      FUZZ_CHECK(test::listDir(dir).empty(), "a failure left an item: " + test::listDir(dir).front());
    }
    return 0;
  }
  FUZZ_CHECK(test::listDir(dir) == std::vector<std::string>{"bundle"}, "a success left another item");
  if (made->folder) checkTree(target);
  return 0;
}
