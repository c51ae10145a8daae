#include "decrypter/decrypters/salted.h"

#include <spdlog/spdlog.h>

#include <vector>

#include "decrypter/decrypters/decrypters.h"
#include "decrypter/decrypters/salted_format.h"
#include "decrypter/formats/base64.h"
#include "decrypter/formats/readahead.h"
#include "decrypter/formats/stream.h"
#include "decrypter/job.h"
#include "decrypter/log.h"
#include "decrypter/platform/output.h"

namespace orvane {
namespace {

// The debug lines of the steps, logged by the Blowfish decrypter only (see
// SaltedScheme::verbose). Their texts and the order they come in are part
// of the log's contract with its readers: keep both as they are. Two of
// them mark steps done elsewhere: the key is derived together with the
// cipher, and the decoded stream stands at its ciphertext without a seek.
namespace steps {
constexpr std::string_view kDecoding = "Decoding file";
constexpr std::string_view kExtractingSalt = "Extracting the salt";
constexpr std::string_view kCalculatingKey = "Calculating key based on password and salt";
constexpr std::string_view kOpeningOutput = "Opening new file to write decrypted contents to";
constexpr std::string_view kSeeking = "Seeking through b64 decoded file";
constexpr std::string_view kCreatingCipher = "Creating blowfish cypher";
constexpr std::string_view kDecrypting = "Decrypting file";
constexpr std::string_view kClosingOutput = "Closing decrypted file";
}  // namespace steps

// Reads and writes go through buffers of up to this size, starting smaller
// and growing while reads fill them, so that small files cost little. Up to
// 16 requests run at once, each with about five such buffers (read-ahead
// and decryption): 256 KiB is as fast as 1 MiB and keeps that batch small
// (scripts/bench messages and aes). Which
// bytes form the last chunk (and so the pad check) is computed, not read, so
// results do not depend on it.
constexpr size_t kFirstBufferSize = 64 * 1024;
constexpr size_t kBufferSize = 256 * 1024;

// From this much base64 text on, decoding runs on a thread of its own,
// this many buffers of kBufferSize ahead of decryption.
constexpr int64_t kReadAheadFrom = 1 << 20;
constexpr size_t kReadAheadBuffers = 2;

// Doubles `buffer`, up to kBufferSize, when a read filled at least half of
// the `asked` bytes: the stream is long, and larger reads cost fewer calls.
// A reader may keep a few bytes back (base64 keeps a group), so not all.
template <typename T>
void growAfterRead(std::vector<T>& buffer, size_t delivered, size_t asked) {
  if (delivered >= asked / 2 && buffer.size() < kBufferSize) buffer.resize(buffer.size() * 2);
}

// "Wrong password or damaged file" with what proved it, for support.
Error wrongPassword(const std::string& detail) { return failWith(fmt::format("{} ({})", kWrongPassword, detail)); }

// Checks the pad bytes of the plaintext's last block (see checkPad) and
// returns how many to strip. `lastChunk` is the length of the last chunk of
// BlockSize × 100; a count beyond it is reported as such first.
Result<size_t> padLength(std::span<const uint8_t> lastBlock, size_t lastChunk) {
  size_t p = lastBlock.back();
  if (p > lastChunk) {
    std::string detail = fmt::format("{}: {} {}", kPaddingTooLarge, p, lastChunk);
    spdlog::error("{}", detail);
    return wrongPassword(detail);
  }
  switch (checkPad(lastBlock)) {
    case PadCheck::kValid: return p;
    case PadCheck::kCountOutOfRange:
      return wrongPassword(fmt::format("pad count {} outside 1 to {}", p, lastBlock.size()));
    case PadCheck::kBytesDiffer: return wrongPassword(fmt::format("pad bytes differ from the pad count {}", p));
  }
  return p;
}

}  // namespace

Result<Salt> getSalt(Reader& in) {
  static_assert(kSaltHeaderSize == kSaltMagic.size() + sizeof(Salt));
  uint8_t header[kSaltHeaderSize];
  TRY_ASSIGN_LOG(size_t n, kRead16Failed, readFull(in, {reinterpret_cast<std::byte*>(header), sizeof header}));
  if (n < sizeof header) return logFailure(kRead16Failed, Error::eof());
  if (std::string_view(reinterpret_cast<const char*>(header), kSaltMagic.size()) != kSaltMagic) {
    return failWith(kSaltHeaderNotFound);
  }
  Salt salt;
  std::copy_n(header + kSaltMagic.size(), salt.size(), salt.begin());
  return salt;
}

Error decrypt(decryptionMode& mode, Reader& in, Writer& out) {
  const size_t block = mode.BlockSize();
  const size_t chunk = block * 100;
  auto write = [&](const uint8_t* data, size_t n) {
    return out.write({reinterpret_cast<const std::byte*>(data), n});
  };

  // The last decrypted block is held back until more data follows: the pad
  // bytes are known only at the end of the stream. The rest of a buffer's
  // plaintext is written while the next buffer is decrypted, alongside
  // (decryptionMode::CryptBlocks), so reads go to the other of two buffers.
  std::vector<uint8_t> buffer(kFirstBufferSize);
  std::vector<uint8_t> plain;  // the buffer decrypted before, to be written
  size_t plainToWrite = 0;     // its bytes but for its last block
  std::vector<uint8_t> held(block);
  std::vector<uint8_t> heldBefore(block);  // the block held before `plain`, written ahead of it
  bool holding = false;
  bool heldBeforeToWrite = false;
  auto writePlain = [&]() -> Error {
    if (heldBeforeToWrite) TRY(write(heldBefore.data(), block));
    if (plainToWrite > 0) TRY(write(plain.data(), plainToWrite));
    return {};
  };
  size_t partial = 0;  // ciphertext bytes short of a whole block, at the buffer's start
  int64_t total = 0;
  for (;;) {
    TRY(checkCancelled());
    const size_t asked = buffer.size() - partial;
    TRY_ASSIGN(size_t n, in.read({reinterpret_cast<std::byte*>(buffer.data() + partial), asked}));
    if (n == 0) break;
    total += static_cast<int64_t>(n);
    size_t have = partial + n;
    size_t whole = have - have % block;
    if (whole == 0) {
      partial = have;
      continue;
    }
    std::span<uint8_t> data(buffer.data(), whole);
    Error writeFailure;
    mode.CryptBlocks(data, data, [&] { writeFailure = writePlain(); });
    TRY_LOG(kWriteFailed, std::move(writeFailure));
    heldBeforeToWrite = holding;
    std::swap(heldBefore, held);
    std::copy_n(data.data() + whole - block, block, held.begin());
    holding = true;
    plainToWrite = whole - block;
    partial = have - whole;
    std::swap(plain, buffer);
    if (buffer.size() < plain.size()) buffer.resize(plain.size());
    std::copy_n(plain.data() + whole, partial, buffer.data());
    growAfterRead(buffer, n, asked);
  }
  TRY_LOG(kWriteFailed, writePlain());
  if (partial != 0) return failWith(kNotWholeBlocks);
  if (!holding) return {};

  // Which bytes form the last chunk of BlockSize × 100 follows from the total.
  const size_t lastChunk = static_cast<size_t>((total - 1) % static_cast<int64_t>(chunk)) + 1;
  TRY_ASSIGN(size_t pad, padLength(held, lastChunk));
  TRY_LOG(kWriteFailed, write(held.data(), block - pad));
  return {};
}

Error decryptSaltedFile(Disk& disk, const std::string& inFile, const std::string& outFile, const std::string& password,
                        const SaltedScheme& scheme) {
  auto progress = [&](std::string_view step) {
    if (scheme.verbose) spdlog::debug("{}", step);
  };
  // A failure of the input or of its decoding ends with this line too.
  auto decodingFailed = [&](Error err) {
    spdlog::error("{}{}: {}", kBase64Failed, inFile, err.text());
    return err;
  };

  // The base64 text is decoded as it is decrypted, never stored: the
  // decoded stream goes from the input straight through the cipher.
  progress(steps::kDecoding);
  auto in = disk.openInput(inFile);
  if (!in) {
    spdlog::error("{}{}: {}", kFailedToOpen, inFile, in.error().text());
    return decodingFailed(std::move(in).error());
  }
  // Progress counts the text read, against the text's size.
  auto size = (*in)->size();
  JobReader text(**in, size ? *size : 0);
  Base64Reader decoded(text);
  if (Error err = decoded.start()) {
    if (err.is(ErrorKind::kCancelled)) return err;
    return decodingFailed(logFailure(kErrorDuringDecoding, std::move(err)));
  }

  progress(steps::kExtractingSalt);
  auto salt = getSalt(decoded);
  if (!salt) {
    if (salt.error().is(ErrorKind::kCancelled)) return std::move(salt).error();
    if (decoded.failed()) return decodingFailed(std::move(salt).error());
    return logFailure(kSaltFailed, std::move(salt).error());
  }
  progress(steps::kCalculatingKey);

  // Decrypts the decoded stream, which stands at the ciphertext right after
  // the salt header, into `output` and puts it in place.
  auto decryptInto = [&](OutputFile& output) -> Error {
    progress(steps::kSeeking);
    progress(steps::kCreatingCipher);
    TRY_ASSIGN_LOG(auto mode, kCipherFailed, scheme.makeMode(password, *salt));

    progress(steps::kDecrypting);
    Error err;
    if (size && *size >= kReadAheadFrom) {
      // The thread reads and decodes; progress is reported here, as each of
      // its buffers is taken, and cancellation checked by the decrypt loop.
      ReadAhead ahead(
          decoded, kBufferSize, kReadAheadBuffers, [&] { return text.consumed(); },
          [&](int64_t consumed) { reportProgress(consumed, *size); });
      err = decrypt(*mode, ahead, output);
    } else {
      err = decrypt(*mode, decoded, output);
    }
    if (err) {
      if (decoded.failed() && !err.is(ErrorKind::kCancelled)) {
        return decodingFailed(logFailure(kErrorDuringDecoding, std::move(err)));
      }
      return logFailure(kDecryptionFailed, std::move(err));
    }
    TRY(checkCancelled());
    TRY_LOG(kSaveOutputFailed, output.commit());
    return {};
  };

  TRY(checkCancelled());
  progress(steps::kOpeningOutput);
  TRY_ASSIGN_LOG(auto output, kOpenOutputFailed, disk.createOutput(outFile, scheme.durability));
  Error err = decryptInto(*output);
  progress(steps::kClosingOutput);
  output->discard();  // closes and removes it, unless it was put in place
  return err;
}

}  // namespace orvane
