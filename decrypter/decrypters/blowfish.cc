// The Blowfish decrypters: the salted base64 form, and the raw file of the
// Windows uploader with its version/length trailer.
#include <spdlog/spdlog.h>

#include <vector>

#include "decrypter/decrypters/decrypters.h"
#include "decrypter/defer.h"
#include "decrypter/platform/output.h"
#include "decrypter/decrypters/salted.h"
#include "decrypter/utils.h"

namespace orvane {
namespace {

constexpr std::string_view kSeekInputFailed = "Seek failed on input file: ";
constexpr std::string_view kBinaryReadFailed = "Binary read failed: ";
constexpr std::string_view kBadVersion = "Invalid or unsupported version: ";
constexpr std::string_view kUnsupportedFile = "Received invalid or unsupported file";
constexpr std::string_view kNoMoreUploaderData = "No more data to read from file, but expected more";
constexpr uint32_t kUploaderVersion = 1;
constexpr size_t kChunksPerBuffer = 1280;  // about 1 MiB

std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Reads one big-endian 32-bit unsigned integer: exactly 4 bytes.
Result<uint32_t> readBigEndian32(File& in) {
  uint8_t b[4];
  auto n = in.read({reinterpret_cast<std::byte*>(b), sizeof b});
  if (!n) return std::move(n).error();
  if (*n < sizeof b) return *n == 0 ? Error::eof() : Error::make("unexpected EOF");
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

struct Trailer {
  uint32_t version;
  uint32_t length;
};

Result<Trailer> readTrailer(File& in) {
  spdlog::debug("Seeking through input file");
  if (auto pos = in.seek(-8, Whence::kEnd); !pos) return logFailure(kSeekInputFailed, std::move(pos).error());
  spdlog::debug("Reading binary file");
  auto version = readBigEndian32(in);
  if (!version) return logFailure(kBinaryReadFailed, std::move(version).error());
  auto length = readBigEndian32(in);
  if (!length) return logFailure(kBinaryReadFailed, std::move(length).error());
  return Trailer{*version, *length};
}

}  // namespace

Error bfDecrypt(const std::string& inFile, const std::string& outFile, const std::string& password) {
  SaltedScheme scheme;
  scheme.verbose = true;
  scheme.makeMode = [](const std::string& pw, const Salt& salt) {
    auto key = deriveBlowfishKey(pw, salt);
    return newBlowfishEcbDecrypter(key);
  };
  return decryptSaltedFile(inFile, outFile, password, scheme);
}

Error bfwDecrypt(const std::string& inFile, const std::string& outFile, const std::string& password) {
  spdlog::debug("Reading encrypted file");
  auto in = File::openRead(inFile);
  if (!in) {
    spdlog::error("{}{}: {}", kFailedToOpen, inFile, in.error().text());
    return std::move(in).error();
  }
  Defer closeInput([&] {
    spdlog::debug("Closing input file");
    (void)in->close();
  });

  auto trailer = readTrailer(*in);
  if (!trailer) return std::move(trailer).error();
  spdlog::debug("Checking file version");
  if (trailer->version != kUploaderVersion) {
    spdlog::error("{}{}", kBadVersion, trailer->version);
    return Error::make(std::string(kUnsupportedFile));
  }
  auto size = in->size();
  if (!size) return logFailure(kSeekInputFailed, std::move(size).error());
  if (*size % 8 != 0) {
    spdlog::error("{}", kNotWholeBlocks);
    return Error::make(std::string(kNotWholeBlocks));
  }
  spdlog::debug("Seeking back to beginning of file");
  if (auto pos = in->seek(0, Whence::kSet); !pos) return logFailure(kSeekInputFailed, std::move(pos).error());

  spdlog::debug("Opening new file for decrypted output");
  auto output = PendingOutput::create(outFile);
  if (!output) return logFailure(kOpenOutputFailed, std::move(output).error());
  Defer closeOutput([&] { spdlog::debug("Closing output file"); });

  spdlog::debug("Creating blowfish cipher");
  auto mode = newBlowfishEcbDecrypter(bytesOf(password));
  if (!mode) return logFailure(kCipherFailed, std::move(mode).error());

  const size_t chunk = (*mode)->BlockSize() * 100;
  std::vector<uint8_t> buffer(chunk * kChunksPerBuffer);
  int64_t remaining = trailer->length;
  spdlog::debug("Decrypting contents");
  while (remaining > 0) {
    // Read no further than needed: whole chunks up to `remaining` bytes.
    size_t want = std::min(buffer.size(), (static_cast<size_t>(remaining) + chunk - 1) / chunk * chunk);
    auto n = in->read({reinterpret_cast<std::byte*>(buffer.data()), want});
    if (!n) return logFailure(kReadFailed, std::move(n).error());
    if (*n == 0) {
      spdlog::error("{}: {} {}", kNoMoreUploaderData, trailer->length, remaining);
      return Error::make(std::string(kNoMoreUploaderData));
    }
    if (*n % 8 != 0) {
      spdlog::error("{}", kNotWholeBlocks);
      return Error::make(std::string(kNotWholeBlocks));
    }
    std::span<uint8_t> data(buffer.data(), *n);
    (*mode)->CryptBlocks(data, data);
    size_t w = std::min(*n, static_cast<size_t>(remaining));
    for (size_t c = 0; c < w; c += chunk) spdlog::debug("Writing decrypted output to file");
    if (Error err = output->file().write({reinterpret_cast<const std::byte*>(data.data()), w})) {
      return logFailure(kWriteFailed, std::move(err));
    }
    remaining -= static_cast<int64_t>(w);
  }
  if (Error err = output->commit()) return logFailure(kSaveOutputFailed, std::move(err));
  return {};
}

}  // namespace orvane
