// The facts of the Windows uploader's file, read by its decrypter
// (blowfish.cc) and by recognition (recognise.cc): Blowfish-ECB ciphertext
// in whole 8-byte blocks, then an 8-byte trailer of two big-endian 32-bit
// numbers, the format's version and the plaintext's length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

inline constexpr uint32_t kUploaderVersion = 1;
// The cipher's block: the payload is whole blocks of it.
inline constexpr int64_t kUploaderBlockSize = 8;
inline constexpr int64_t kUploaderTrailerSize = 8;
// The largest uploader file: a length of at most 32 bits, in whole blocks,
// and the trailer.
inline constexpr int64_t kMaxUploaderFile =
    ((int64_t{1} << 32) - 1 + kUploaderBlockSize - 1) / kUploaderBlockSize * kUploaderBlockSize + kUploaderTrailerSize;

// One number of the trailer: 4 bytes, big-endian.
inline uint32_t readBigEndian32(const uint8_t* b) {
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

// Whether a trailer of `version` and `length` fits a payload (the file
// before its trailer) of `payload` bytes: the version, whole blocks, and a
// length that they hold with less than one block of padding.
inline bool uploaderTrailerFits(uint32_t version, int64_t length, int64_t payload) {
  return version == kUploaderVersion && payload % kUploaderBlockSize == 0 && length <= payload &&
         payload - length < kUploaderBlockSize;
}

}  // namespace orvane
