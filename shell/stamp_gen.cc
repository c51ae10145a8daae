// Writes the build stamp source file named by argv[1]. Runs at build time
// whenever the window program's objects change.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

// Builds the local wall time, its fraction of a second, the zone offset and name, and "m=+"
// followed by the seconds since the generator started, measured on the steady clock.
std::string stamp(std::chrono::steady_clock::time_point started) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto elapsed = duration<double>(steady_clock::now() - started).count();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto nanos = duration_cast<nanoseconds>(now.time_since_epoch()).count() % 1000000000;
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char date[32], zone[64], fraction[16], clock[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z %Z", &local);
  std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
  std::string frac = fraction;
  // Trailing zeros go, and the dot too once nothing follows it: 500000000 ns gives ".500000000",
  // then ".5"; 0 ns gives an empty fraction.
  while (!frac.empty() && (frac.back() == '0' || frac.back() == '.')) {
    const bool dot = frac.back() == '.';
    frac.pop_back();
    if (dot) break;
  }
  std::snprintf(clock, sizeof clock, "m=+%.9f", elapsed);
  return std::string(date) + frac + " " + zone + " " + clock;
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  // A wrong argument count exits with 2, a failure to open the output with 1.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cc\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// Generated at build time.\n#include \"shell/build_stamp.h\"\n\n"
               "const char orvane::kBuildStamp[] = \"%s\";\n",
               stamp(started).c_str());
  // Buffered write errors may only appear at close, so its result decides the exit status.
  return std::fclose(out) == 0 ? 0 : 1;
}
