/*
 * Finds a file's content type from its first bytes: sniffFile reopens the path, reads one header
 * of up to kSniffLength bytes and hands it to sniffContentType. Both public functions go through
 * it.
 */
#include "decrypter/decrypters/filetype.h"

#include <spdlog/spdlog.h>

#include "decrypter/formats/sniff.h"
#include "decrypter/log.h"
#include "decrypter/platform/file.h"

namespace orvane {
namespace {

Result<std::string> sniffFile(const std::string& path) {
  TRY_ASSIGN_LOG(File in, kReopenFailed, File::openRead(path));
  std::string header(kSniffLength, '\0');
  TRY_ASSIGN_LOG(size_t n, kReadHeaderFailed, in.read({reinterpret_cast<std::byte*>(header.data()), header.size()}));
  // An empty file has nothing to sniff, so it fails as end of file, logged as a header read
  // failure.
  if (n == 0) return logFailure(kReadHeaderFailed, Error::eof());
  // Trimmed so that a file shorter than the header is not sniffed with trailing zeros.
  header.resize(n);
  return sniffContentType(header);
}

}  // namespace

Result<bool> isFileTypeGzip(const std::string& path) {
  TRY_ASSIGN(std::string type, sniffFile(path));
  if (type == "application/x-gzip") return true;
  spdlog::error("{}{}", kNotGzip, type);
  return false;
}

Result<std::string> checkMime(const std::string& path) { return sniffFile(path); }

}  // namespace orvane
