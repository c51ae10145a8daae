// The whole legacy pipeline (oldAppDecrypt) on a tar.gz.
//
// Input: a gzip stream, or else a tar archive that is gzipped here first.
// The call runs with its own temporary directory; a sentinel file lies
// beside it, and the sandbox reports any file-system call that reaches
// outside the scratch directory. Invariants:
// - the sentinel never changes, and nothing is created outside the
//   input's directory and the temporary directory;
// - afterwards the temporary directory is empty and the input's directory
//   holds the input and, on success only, the new output;
// - a failure leaves an earlier output as it was;
// - a success gives an output that the gzip and tar readers read to its end.
#include <cstdlib>
#include <string>

#include "decrypter/decrypters/decrypters.h"
#include "decrypter/formats/gzip.h"
#include "decrypter/formats/stream.h"
#include "fuzz/support.h"
#include "decrypter/formats/tar.h"

using namespace orvane;

namespace {

constexpr std::string_view kPassword = "fuzz-password-16";
constexpr std::string_view kSentinel = "sentinel: members must never reach this file";
constexpr std::string_view kEarlier = "an earlier output that must survive a failure";

std::string gzipped(std::string_view tar) {
  StringWriter sink;
  GzipOptions options;
  options.level = 1;
  auto writer = GzipWriter::open(sink, options);
  if (!writer || (*writer)->write(asBytes(tar)) || (*writer)->close()) fuzz::fail("gzip writer");
  return sink.str();
}

// Reads the whole output archive; returns the first error's text.
std::string readBack(const std::string& archive) {
  MemoryReader raw(archive);
  auto gz = GzipReader::open(raw);
  if (!gz) return gz.error().text();
  TarReader tar(**gz);
  std::string scratch(4096, '\0');
  for (;;) {
    auto header = tar.next();
    if (!header) return header.error().text();
    if (!*header) return "";
    if ((*header)->typeflag != '\0') return "an entry that is not a regular file";
    for (;;) {
      auto n = tar.read(asWritableBytes(scratch));
      if (!n) return n.error().text();
      if (*n == 0) break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string root = fuzz::makeDir(fuzz::scratchDir() + "/legacy");
  fuzz::clearDir(root);
  const std::string in = fuzz::makeDir(root + "/in"), tmp = fuzz::makeDir(root + "/tmp");
  test::writeFile(root + "/sentinel", kSentinel);
  ::setenv("TMPDIR", tmp.c_str(), 1);

  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool isGzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
  const std::string input = isGzip ? std::string(bytes) : gzipped(bytes);
  const std::string inPath = in + "/case.tgz", outPath = in + "/decrypted_case.tar.gz";
  test::writeFile(inPath, input);
  const bool earlier = size % 2 == 1;
  if (earlier) test::writeFile(outPath, kEarlier);

  Error err;
  {
    fuzz::Sandbox sandbox({root, fuzz::Outside::kAbort, fuzz::Outside::kAbort, 0});
    err = oldAppDecrypt(inPath, outPath, std::string(kPassword));
  }

  FUZZ_CHECK(test::readFileIfAny(root + "/sentinel") == std::string(kSentinel), "the sentinel changed");
  FUZZ_CHECK((test::listDir(root) == std::vector<std::string>{"in", "sentinel", "tmp"}),
             "an item appeared beside the sentinel");
  FUZZ_CHECK(test::listDir(tmp).empty(), "a temporary item survived: " + test::listDir(tmp).front());
  auto output = test::readFileIfAny(outPath);
  std::vector<std::string> expected = {"case.tgz"};
  if (output) expected.push_back("decrypted_case.tar.gz");
  FUZZ_CHECK(test::listDir(in) == expected, "an item was left beside the input");
  if (err) {
    FUZZ_CHECK(earlier ? output == std::string(kEarlier) : !output,
               "a failure touched the output: " + err.text());
    FUZZ_CHECK(!err.text().empty(), "an error without a text");
  } else {
    FUZZ_CHECK(output.has_value(), "success without an output");
    std::string problem = readBack(*output);
    FUZZ_CHECK(problem.empty(), "the output does not read back: " + problem);
  }
  return 0;
}
