// The Blowfish decrypters: the salted base64 form, and the raw file of the
// Windows uploader with its version/length trailer.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <vector>

#include "decrypter/decrypters/decrypters.h"
#include "decrypter/decrypters/salted.h"
#include "decrypter/decrypters/uploader_format.h"
#include "decrypter/job.h"
#include "decrypter/log.h"
#include "decrypter/platform/output.h"

namespace orvane {
namespace {

constexpr std::string_view kSeekInputFailed = "Seek failed on input file: ";
constexpr std::string_view kBinaryReadFailed = "Binary read failed: ";
constexpr std::string_view kBadVersion = "Invalid or unsupported version: ";
constexpr std::string_view kUnsupportedFile = "Received invalid or unsupported file";
constexpr std::string_view kNoMoreUploaderData = "No more data to read from file, but expected more";
constexpr size_t kChunksPerBuffer = 1280;  // about 1 MiB

// The debug lines of the uploader decrypter's steps. Their texts and the
// order they come in are part of the log's contract with its readers: keep
// both as they are.
namespace steps {
constexpr std::string_view kReadingInput = "Reading encrypted file";
constexpr std::string_view kSeekingTrailer = "Seeking through input file";
constexpr std::string_view kReadingTrailer = "Reading binary file";
constexpr std::string_view kCheckingVersion = "Checking file version";
constexpr std::string_view kSeekingBack = "Seeking back to beginning of file";
constexpr std::string_view kOpeningOutput = "Opening new file for decrypted output";
constexpr std::string_view kCreatingCipher = "Creating blowfish cipher";
constexpr std::string_view kDecrypting = "Decrypting contents";
constexpr std::string_view kWritingOutput = "Writing decrypted output to file";  // one per chunk of 100 blocks
constexpr std::string_view kClosingOutput = "Closing output file";
constexpr std::string_view kClosingInput = "Closing input file";
}  // namespace steps

void step(std::string_view text) { spdlog::debug("{}", text); }

std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Reads one number of the trailer: exactly 4 bytes.
Result<uint32_t> readTrailerNumber(InputFile& in) {
  uint8_t b[4];
  TRY_ASSIGN(size_t n, in.read({reinterpret_cast<std::byte*>(b), sizeof b}));
  if (n < sizeof b) return n == 0 ? Error::eof() : Error::make("unexpected EOF");
  return readBigEndian32(b);
}

struct Trailer {
  uint32_t version;
  uint32_t length;
};

Result<Trailer> readTrailer(InputFile& in) {
  step(steps::kSeekingTrailer);
  TRY_LOG(kSeekInputFailed, in.seek(-kUploaderTrailerSize, Whence::kEnd));
  step(steps::kReadingTrailer);
  TRY_ASSIGN_LOG(uint32_t version, kBinaryReadFailed, readTrailerNumber(in));
  TRY_ASSIGN_LOG(uint32_t length, kBinaryReadFailed, readTrailerNumber(in));
  return Trailer{version, length};
}

// Decrypts the trailer's length of plaintext from `in`, which stands at its
// start (`size` bytes in all), into `output` and puts it in place.
Error decryptPayload(InputFile& in, int64_t size, const Trailer& trailer, const std::string& password,
                     OutputFile& output) {
  step(steps::kCreatingCipher);
  TRY_ASSIGN_LOG(auto mode, kCipherFailed, newBlowfishEcbDecrypter(bytesOf(password)));

  const size_t chunk = mode->BlockSize() * 100;
  // Read no further than needed: whole chunks up to `left` bytes.
  auto readInto = [&](std::vector<uint8_t>& buffer, int64_t left) -> Result<size_t> {
    size_t want = std::min(buffer.size(), (static_cast<size_t>(left) + chunk - 1) / chunk * chunk);
    return in.read({reinterpret_cast<std::byte*>(buffer.data()), want});
  };
  auto writeFrom = [&](const std::vector<uint8_t>& buffer, size_t n) {
    return output.write({reinterpret_cast<const std::byte*>(buffer.data()), n});
  };
  // Two buffers: while `current` is decrypted, `other` (the buffer
  // decrypted before) is written out and the next ciphertext read into it,
  // alongside (decryptionMode::CryptBlocks). What that I/O meets is reported
  // where reading and writing one buffer after the other would report it.
  // Buffers no larger than the payload (a small member of a legacy archive
  // pays for no more); the second only once a second buffer's worth is due.
  const size_t payload = (static_cast<size_t>(trailer.length) + chunk - 1) / chunk * chunk;
  std::vector<uint8_t> current(std::clamp(payload, chunk, chunk * kChunksPerBuffer));
  std::vector<uint8_t> other;
  Result<size_t> nextRead = size_t{0};
  bool readAhead = false;
  size_t decryptedInOther = 0;
  // The decrypted `w` bytes of `current` go to the output: they are written
  // alongside the next buffer's decryption, or after the last. The log has
  // a line for each chunk of them here, where they are handed over, as if
  // each were written in turn.
  auto handOver = [&](size_t w) {
    for (size_t c = 0; c < w; c += chunk) step(steps::kWritingOutput);
    std::swap(current, other);
    decryptedInOther = w;
  };
  int64_t remaining = trailer.length;
  int64_t consumed = 0;
  step(steps::kDecrypting);
  while (remaining > 0) {
    TRY(checkCancelled());
    if (!readAhead) nextRead = readInto(current, remaining);
    readAhead = false;
    TRY_ASSIGN_LOG(size_t n, kReadFailed, std::move(nextRead));
    consumed += static_cast<int64_t>(n);
    reportProgress(consumed, size);
    if (n == 0) {
      spdlog::error("{}: {} {}", kNoMoreUploaderData, trailer.length, remaining);
      return Error::make(std::string(kNoMoreUploaderData));
    }
    if (n % kUploaderBlockSize != 0) return failWith(kNotWholeBlocks);
    const size_t w = std::min(n, static_cast<size_t>(remaining));
    remaining -= static_cast<int64_t>(w);

    Error writeFailure;
    if (remaining > 0 && other.size() < current.size()) other.resize(current.size());
    std::span<uint8_t> data(current.data(), n);
    mode->CryptBlocks(data, data, [&] {
      if (decryptedInOther > 0) writeFailure = writeFrom(other, decryptedInOther);
      if (!writeFailure && remaining > 0) {
        nextRead = readInto(other, remaining);
        readAhead = true;
      }
    });
    TRY_LOG(kWriteFailed, std::move(writeFailure));
    handOver(w);
  }
  if (decryptedInOther > 0) TRY_LOG(kWriteFailed, writeFrom(other, decryptedInOther));
  TRY(checkCancelled());
  reportProgress(size, size);  // the rest is padding and the trailer, read first
  TRY_LOG(kSaveOutputFailed, output.commit());
  return {};
}

// Checks the trailer of `in` and decrypts its payload into the output.
Error decryptUploaderFile(Disk& disk, InputFile& in, const std::string& outFile, const std::string& password,
                          Durability durability) {
  TRY_ASSIGN(Trailer trailer, readTrailer(in));
  step(steps::kCheckingVersion);
  if (trailer.version != kUploaderVersion) {
    spdlog::error("{}{}", kBadVersion, trailer.version);
    return Error::make(std::string(kUnsupportedFile));
  }
  TRY_ASSIGN_LOG(int64_t size, kSeekInputFailed, in.size());
  if (size % kUploaderBlockSize != 0) return failWith(kNotWholeBlocks);
  step(steps::kSeekingBack);
  TRY_LOG(kSeekInputFailed, in.seek(0, Whence::kSet));

  step(steps::kOpeningOutput);
  TRY_ASSIGN_LOG(auto output, kOpenOutputFailed, disk.createOutput(outFile, durability));
  Error err = decryptPayload(in, size, trailer, password, *output);
  step(steps::kClosingOutput);
  output->discard();  // closes and removes it, unless it was put in place
  return err;
}

}  // namespace

Error bfDecrypt(const std::string& inFile, const std::string& outFile, const std::string& password,
                Durability durability) {
  return bfDecryptOn(realDisk(), inFile, outFile, password, durability);
}

Error bfDecryptOn(Disk& disk, const std::string& inFile, const std::string& outFile, const std::string& password,
                  Durability durability) {
  SaltedScheme scheme;
  scheme.verbose = true;
  scheme.durability = durability;
  scheme.makeMode = [](const std::string& pw, const Salt& salt) -> Result<std::unique_ptr<decryptionMode>> {
    TRY_ASSIGN(auto key, deriveBlowfishKey(pw, salt));
    return newBlowfishEcbDecrypter(key);
  };
  return decryptSaltedFile(disk, inFile, outFile, password, scheme);
}

Error bfwDecrypt(const std::string& inFile, const std::string& outFile, const std::string& password,
                 Durability durability) {
  return bfwDecryptOn(realDisk(), inFile, outFile, password, durability);
}

Error bfwDecryptOn(Disk& disk, const std::string& inFile, const std::string& outFile, const std::string& password,
                   Durability durability) {
  step(steps::kReadingInput);
  auto in = disk.openInput(inFile);
  if (!in) {
    spdlog::error("{}{}: {}", kFailedToOpen, inFile, in.error().text());
    return std::move(in).error();
  }
  Error err = decryptUploaderFile(disk, **in, outFile, password, durability);
  step(steps::kClosingInput);
  (void)(*in)->close();
  return err;
}

}  // namespace orvane
