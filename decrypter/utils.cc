#include "utils.h"

#include <spdlog/spdlog.h>

#include <vector>

#include "base64.h"
#include "defer.h"
#include "sniff.h"

namespace orvane {
namespace {

// Reads and writes go through buffers of this many chunks; which bytes form
// the last chunk (and so the pad check) is computed, not read, so results do
// not depend on the buffer size.
constexpr size_t kChunksPerBuffer = 40;
constexpr size_t kBase64ReadSize = 64 * 1024;

Error fail(std::string_view text) {
  spdlog::error("{}", text);
  return Error::make(std::string(text));
}

ConstBytes asBytes(const std::string& s) { return {reinterpret_cast<const std::byte*>(s.data()), s.size()}; }

// Checks the pad bytes of the plaintext's last chunk and returns how many to
// strip. `lastChunk` is the length of the last chunk of BlockSize × 100.
Result<size_t> padLength(std::span<const uint8_t> plain, size_t lastChunk, size_t blockSize) {
  size_t p = plain.back();
  if (p > lastChunk) {
    spdlog::error("{}: {} {}", kPaddingTooLarge, p, lastChunk);
    return Error::make(std::string(kPaddingTooLarge));
  }
  if (p == 0) return p;  // zero-padded inputs carry no pad count
  bool pkcs7 = p <= blockSize;
  for (size_t i = plain.size() - p; pkcs7 && i < plain.size(); ++i) pkcs7 = plain[i] == p;
  if (!pkcs7) return fail(kWrongPassword);
  return p;
}

}  // namespace

Error logFailure(std::string_view step, Error cause) {
  spdlog::error("{}{}", step, cause.text());
  return cause;
}

PathParts splitPath(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  if (cut != std::string_view::npos) return {std::string(path.substr(0, cut + 1)), std::string(path.substr(cut + 1))};
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return {std::string(path.substr(0, 2)), std::string(path.substr(2))};
  }
  return {"", std::string(path)};
}

Error base64DecodeFile(const std::string& path, File& out) {
  auto in = File::openRead(path);
  if (!in) {
    spdlog::error("{}{}: {}", kFailedToOpen, path, in.error().text());
    return std::move(in).error();
  }
  Defer closeInput([&] { (void)in->close(); });

  std::vector<std::byte> raw(kBase64ReadSize);
  std::string decoded;
  Base64Decoder decoder;
  for (;;) {
    auto n = in->read(raw);
    if (!n) return logFailure(kErrorDuringDecoding, std::move(n).error());
    decoded.clear();
    Error err = *n == 0 ? decoder.finish()
                        : decoder.feed(reinterpret_cast<const char*>(raw.data()), *n, decoded);
    if (!decoded.empty()) {
      if (Error werr = out.write(asBytes(decoded))) {
        spdlog::error("{}{}: {}", kWriteTempFailed, out.path(), werr.text());
        return werr;
      }
    }
    if (err) return logFailure(kErrorDuringDecoding, std::move(err));
    if (*n == 0) return {};
  }
}

Result<Salt> getSalt(File& in) {
  uint8_t header[16];
  auto n = in.readAt({reinterpret_cast<std::byte*>(header), sizeof header}, 0);
  if (!n) return logFailure(kRead16Failed, std::move(n).error());
  if (*n < sizeof header) return logFailure(kRead16Failed, Error::eof());
  if (std::string_view(reinterpret_cast<const char*>(header), 8) != "Salted__") {
    return fail(kSaltHeaderNotFound);
  }
  Salt salt;
  std::copy_n(header + 8, salt.size(), salt.begin());
  return salt;
}

Error decrypt(decryptionMode& mode, File& in, File& out) {
  const size_t chunk = mode.BlockSize() * 100;
  std::vector<uint8_t> buffer(chunk * kChunksPerBuffer);

  auto size = in.size();
  if (!size) return logFailure(kStatFailed, std::move(size).error());
  int64_t remaining = *size - 16;
  if (remaining > 0 && remaining % static_cast<int64_t>(mode.BlockSize()) != 0) return fail(kNotWholeBlocks);
  const size_t lastChunk = remaining > 0 ? static_cast<size_t>((remaining - 1) % static_cast<int64_t>(chunk)) + 1 : 0;

  while (remaining > 0) {
    auto n = in.read({reinterpret_cast<std::byte*>(buffer.data()), buffer.size()});
    if (!n) return logFailure(kReadFailed, std::move(n).error());
    if (*n == 0) {
      spdlog::error("{}: {}", kNoMoreData, remaining);
      return Error::make(std::string(kNoMoreData));
    }
    if (static_cast<int64_t>(*n) > remaining) return fail(kMoreDataThanStat);
    remaining -= static_cast<int64_t>(*n);
    // The file shrank under us: what is left is no whole number of blocks.
    if (*n % mode.BlockSize() != 0) return fail(kNotWholeBlocks);

    std::span<uint8_t> data(buffer.data(), *n);
    mode.CryptBlocks(data, data);
    size_t keep = *n;
    if (remaining == 0) {
      auto pad = padLength(data, std::min(lastChunk, *n), mode.BlockSize());
      if (!pad) return std::move(pad).error();
      keep -= *pad;
    }
    if (Error err = out.write({reinterpret_cast<const std::byte*>(data.data()), keep})) {
      return logFailure(kWriteFailed, std::move(err));
    }
  }
  return {};
}

namespace {

Result<std::string> sniffFile(const std::string& path) {
  auto in = File::openRead(path);
  if (!in) return logFailure(kReopenFailed, std::move(in).error());
  Defer closeInput([&] { (void)in->close(); });
  std::string header(kSniffLength, '\0');
  auto n = in->read({reinterpret_cast<std::byte*>(header.data()), header.size()});
  if (!n) return logFailure(kReadHeaderFailed, std::move(n).error());
  if (*n == 0) return logFailure(kReadHeaderFailed, Error::eof());
  header.resize(*n);
  return sniffContentType(header);
}

}  // namespace

Result<bool> isFileTypeGzip(const std::string& path) {
  auto type = sniffFile(path);
  if (!type) return std::move(type).error();
  if (*type == "application/x-gzip") return true;
  spdlog::error("{}{}", kNotGzip, *type);
  return false;
}

Result<std::string> checkMime(const std::string& path) { return sniffFile(path); }

}  // namespace orvane
