// Times recognition of each file given and counts what it reads through the
// file layer: the verdict, the bytes and reads, the first run's time and the
// median and slowest of the rest.
//   orvane-recognise-bench SETTINGS RUNS FILE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decrypter/decrypters/recognise.h"
#include "decrypter/platform/file.h"
#include "decrypter/settings.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SETTINGS RUNS FILE...\n", argv[0]);
    return 2;
  }
  const orvane::Settings settings = orvane::loadSettings(argv[1]);
  // A non-numeric or non-positive count gives one run.
  const int runs = std::max(1, std::atoi(argv[2]));
  int status = 0;
  for (int f = 3; f < argc; ++f) {
    const std::string path = argv[f];
    std::vector<double> ms;
    int64_t bytes = 0, reads = 0;
    std::string verdict;
    for (int i = 0; i < runs; ++i) {
      orvane::ReadCounter counter;
      auto start = std::chrono::steady_clock::now();
      // Only the recognise call is timed; the counter is set up before the clock starts.
      auto r = orvane::recognise(path, "", settings);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (!r) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), r.error().text().c_str());
        status = 1;
        // A failing file stops its runs and is not printed; the exit status becomes 1.
        break;
      }
      // Keeps the largest counts seen over the runs.
      bytes = std::max(bytes, counter.bytes());
      reads = std::max(reads, counter.reads());
      verdict.clear();
      for (const auto* type : r->candidates) verdict += (verdict.empty() ? "" : ",") + std::string(type->key);
      // Without candidates, the verdict names the plain or no-match outcome.
      if (verdict.empty()) verdict = r->verdict == orvane::Recognition::Verdict::kPlain ? "plain" : "none";
    }
    if (ms.empty() || status != 0) continue;
    const double first = ms.front();
    // The first run is left out unless it is the only one. With 5 runs, `rest` holds 4 times and
    // the median is rest[2].
    std::vector<double> rest(ms.begin() + (ms.size() > 1 ? 1 : 0), ms.end());
    std::sort(rest.begin(), rest.end());
    // When the path has no '/', rfind gives npos, and npos + 1 is 0, so the whole path is shown.
    std::printf("  %-34s %-40s read %6lld bytes in %lld reads   first %7.3f ms   median %7.3f ms   max %7.3f ms\n",
                path.substr(path.rfind('/') + 1).c_str(), verdict.c_str(), static_cast<long long>(bytes),
                static_cast<long long>(reads), first, rest[rest.size() / 2], rest.back());
  }
  return status;
}
