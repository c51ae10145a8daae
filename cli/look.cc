#include "cli/look.h"

#include <fmt/format.h>

#include <vector>

#include "decrypter/formats/stream.h"
#include "decrypter/job.h"
#include "decrypter/platform/file.h"
#include "decrypter/platform/paths.h"

namespace orvane::cli {

std::string utcMinute(int64_t seconds) {
  // Days since 1970 to a date in the proleptic Gregorian calendar, by eras
  // of 400 years (146097 days), each starting on 1 March so that the leap
  // day ends a year (H. Hinnant's days_from_civil, inverted). Plain integer
  // arithmetic: no C library call refuses a year beyond its range.
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shifted = (5 * dayOfYear + 2) / 153;  // months from March
  const int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  const int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", year, month, day, rest / 3600, rest / 60 % 60);
}

std::string listLine(const Member& member, bool longForm) {
  if (!longForm) return tarQuoted(member.path);
  return fmt::format("{}\t{}\t{}", member.size, utcMinute(member.mtime), tarQuoted(member.path));
}

Result<std::optional<std::string>> listResult(const std::string& path, bool longForm,
                                              const std::function<Error(const std::string& line)>& emit) {
  TRY_ASSIGN(File file, File::openRead(path));
  TRY_ASSIGN(const int64_t size, file.size());
  FileReader raw(file);
  JobReader in(raw, size);
  TRY_ASSIGN(std::unique_ptr<ContentsReader> contents, ContentsReader::open(in));
  if (contents->shape().form != ResultForm::kArchive) {
    // Its size is that of what is inside the gzip, when one wraps it.
    std::vector<std::byte> buf(64 * 1024);
    int64_t count = 0;
    for (;;) {
      TRY_ASSIGN(const size_t n, contents->read(buf));
      if (n == 0) break;
      count += static_cast<int64_t>(n);
    }
    return std::optional<std::string>(describeResult(contents->shape(), count));
  }
  for (;;) {
    TRY_ASSIGN(std::optional<Member> member, contents->next());
    if (!member) break;
    TRY(emit(listLine(*member, longForm)));
  }
  return std::optional<std::string>();
}

}  // namespace orvane::cli
