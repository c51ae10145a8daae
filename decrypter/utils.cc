#include "decrypter/utils.h"

#include <spdlog/spdlog.h>

#include <cstring>
#include <vector>

#include "decrypter/formats/base64.h"
#include "decrypter/defer.h"
#include "decrypter/formats/sniff.h"

namespace orvane {
namespace {

// Reads and writes go through buffers of up to this size, starting smaller
// and growing while reads fill them, so that small files cost little. Which
// bytes form the last chunk (and so the pad check) is computed, not read, so
// results do not depend on it.
constexpr size_t kFirstBufferSize = 64 * 1024;
constexpr size_t kBufferSize = 1 << 20;

// Doubles `buffer`, up to kBufferSize, when a read filled at least half of
// the `asked` bytes: the stream is long, and larger reads cost fewer calls.
// A reader may keep a few bytes back (base64 keeps a group), so not all.
template <typename T>
void growAfterRead(std::vector<T>& buffer, size_t delivered, size_t asked) {
  if (delivered >= asked / 2 && buffer.size() < kBufferSize) buffer.resize(buffer.size() * 2);
}

Error fail(std::string_view text) {
  spdlog::error("{}", text);
  return Error::make(std::string(text));
}

// Checks the pad bytes of the plaintext's last chunk and returns how many to
// strip. `lastChunk` is the length of the last chunk of BlockSize × 100.
// `plain` holds at least the last block.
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

  FileReader text(*in);
  Base64Reader decoded(text);
  std::vector<std::byte> buffer(kFirstBufferSize);
  for (;;) {
    auto n = decoded.read(buffer);
    if (!n) return logFailure(kErrorDuringDecoding, std::move(n).error());
    if (*n == 0) return {};
    growAfterRead(buffer, *n, buffer.size());
    if (Error err = out.write(std::span(buffer).first(*n))) {
      spdlog::error("{}{}: {}", kWriteTempFailed, out.path(), err.text());
      return err;
    }
  }
}

Result<Salt> getSalt(Reader& in) {
  uint8_t header[16];
  auto n = readFull(in, {reinterpret_cast<std::byte*>(header), sizeof header});
  if (!n) return logFailure(kRead16Failed, std::move(n).error());
  if (*n < sizeof header) return logFailure(kRead16Failed, Error::eof());
  if (std::string_view(reinterpret_cast<const char*>(header), 8) != "Salted__") {
    return fail(kSaltHeaderNotFound);
  }
  Salt salt;
  std::copy_n(header + 8, salt.size(), salt.begin());
  return salt;
}

Error decrypt(decryptionMode& mode, Reader& in, File& out) {
  const size_t block = mode.BlockSize();
  const size_t chunk = block * 100;
  auto write = [&](const uint8_t* data, size_t n) {
    Error err = out.write({reinterpret_cast<const std::byte*>(data), n});
    if (err) return logFailure(kWriteFailed, std::move(err));
    return err;
  };

  // The last decrypted block is held back until more data follows: the pad
  // bytes are known only at the end of the stream.
  std::vector<uint8_t> buffer(kFirstBufferSize);
  std::vector<uint8_t> held(block);
  bool holding = false;
  size_t partial = 0;  // ciphertext bytes short of a whole block, at the buffer's start
  int64_t total = 0;
  for (;;) {
    const size_t asked = buffer.size() - partial;
    auto n = in.read({reinterpret_cast<std::byte*>(buffer.data() + partial), asked});
    if (!n) return std::move(n).error();
    if (*n == 0) break;
    total += static_cast<int64_t>(*n);
    size_t have = partial + *n;
    size_t whole = have - have % block;
    if (whole == 0) {
      partial = have;
      continue;
    }
    std::span<uint8_t> data(buffer.data(), whole);
    mode.CryptBlocks(data, data);
    if (holding) {
      if (Error err = write(held.data(), block)) return err;
    }
    if (Error err = write(data.data(), whole - block)) return err;
    std::copy_n(data.data() + whole - block, block, held.begin());
    holding = true;
    partial = have - whole;
    std::memmove(buffer.data(), buffer.data() + whole, partial);
    growAfterRead(buffer, *n, asked);
  }
  if (partial != 0) return fail(kNotWholeBlocks);
  if (!holding) return {};

  // Which bytes form the last chunk of BlockSize × 100 follows from the total.
  const size_t lastChunk = static_cast<size_t>((total - 1) % static_cast<int64_t>(chunk)) + 1;
  auto pad = padLength(held, lastChunk, block);
  if (!pad) return std::move(pad).error();
  return write(held.data(), block - *pad);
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
