// Times the viewer's reads of a result: open(), the first page of 100
// lines of its largest text member, a page at line 5,000,000 (the first
// time, which reads up to it, and again), a find over the member, and the
// process's peak RSS at the end.
//   orvane-browse-bench RESULT QUERY
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "decrypter/browse.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs `step`, printing its name, time and what it says of itself; false
// when it failed.
template <typename F>
bool timed(const char* name, F step) {
  const auto start = Clock::now();
  std::string said;
  orvane::Error failed = step(said);
  const double ms = msSince(start);
  if (failed) {
    std::fprintf(stderr, "%s: %s\n", name, failed.text().c_str());
    return false;
  }
  std::printf("  %-28s %10.1f ms   %s\n", name, ms, said.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s RESULT QUERY\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const std::string query = argv[2];
  std::unique_ptr<orvane::ResultBrowser> b;
  size_t m = 0;
  auto page = [&](int64_t first) {
    return [&, first](std::string& said) -> orvane::Error {
      auto lines = b->lines(m, first, 100);
      if (!lines) return lines.error();
      said = std::to_string(lines->lines.size()) + " lines, first: " +
             (lines->lines.empty() ? std::string("-") : lines->lines.front().substr(0, 40));
      return {};
    };
  };
  std::printf("%s\n", path.c_str());
  const bool ok =
      timed("open", [&](std::string& said) -> orvane::Error {
        auto opened = orvane::ResultBrowser::open(path);
        if (!opened) return opened.error();
        b = std::move(*opened);
        // The largest text member.
        for (size_t i = 0; i < b->members().size(); ++i) {
          if (b->isText(i) && b->members()[i].size > b->members()[m].size) m = i;
        }
        if (!b->isText(m)) return orvane::Error::make("no text member");
        said = std::to_string(b->members().size()) + " members; viewing " + b->members()[m].path;
        return {};
      }) &&
      timed("first page (100 lines)", page(0)) && timed("page at line 5,000,000", page(5000000)) &&
      timed("the same page again", page(5000000)) && timed("page at line 5,001,000", page(5001000)) &&
      timed("find", [&](std::string& said) -> orvane::Error {
        auto hits = b->find(m, query, 0, 100);
        if (!hits) return hits.error();
        said = std::to_string(hits->total) + " hits of \"" + query + "\"";
        return {};
      }) &&
      timed("page at line 5,000,000", page(5000000));
  if (!ok) return 1;
  auto total = b->lines(m, 0, 0);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("  lines in the member: %lld; peak RSS %.1f MiB\n", static_cast<long long>(total ? total->total : -1),
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
