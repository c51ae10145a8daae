// What orvane-decrypt --list prints of a decrypted result: one line per
// member of an archive, read as a stream in bounded memory.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "decrypter/contents.h"
#include "decrypter/error.h"

namespace orvane::cli {

// A member's line: its path as stored, escaped as tar -t escapes it in a
// UTF-8 locale (tarQuoted), whether it goes to a terminal or not. With
// `longForm`, the size the archive stores (0 for all but regular files), a
// tab, the modification time as "YYYY-MM-DD HH:MM" (UTC) and a tab come
// first. Without a line end.
std::string listLine(const Member& member, bool longForm);

// "1970-01-01 00:00": seconds since 1970 as a UTC date and time to the
// minute, for any value an archive can store.
std::string utcMinute(int64_t seconds);

// Walks the result at `path`, handing each member's line to `emit`, which
// may stop the walk by returning an error. Reports the bytes of the file
// read against its size to the current job, and stops with "Decryption
// cancelled" when the job is cancelled. Returns nullopt for an archive;
// for any other result, read to its end, what it is (describeResult:
// "plain text, N bytes"). Fails with the reader's errors (a damaged gzip
// stream or archive) after the lines of the members before the damage.
Result<std::optional<std::string>> listResult(const std::string& path, bool longForm,
                                              const std::function<Error(const std::string& line)>& emit);

}  // namespace orvane::cli
