// Tar archives over the streaming interfaces. The reader understands the
// ustar, pax and GNU forms; the writer makes ustar entries of regular files
// (type flag NUL), with a pax extended header where ustar cannot hold a
// value. Memory use is bounded: fixed buffers, and extended-header records
// of at most kTarMaxExtendedHeader bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decrypter/error.h"
#include "decrypter/formats/stream.h"

namespace orvane {

inline constexpr int64_t kTarBlockSize = 512;
// The largest pax ('x') or GNU long-name ('L', 'K') record accepted.
inline constexpr int64_t kTarMaxExtendedHeader = 1 << 20;
// The largest size the 11 octal digits of a ustar size field hold.
inline constexpr int64_t kTarMaxOctalSize = 077777777777;
// The most runs a sparse file's map may have (16 bytes of memory each).
inline constexpr int64_t kTarMaxSparseRuns = 1 << 16;

// Error texts, so callers and tests can match them. kTarInvalidNumber and
// kTarInvalidPax are followed by ": " and the field or key concerned.
inline constexpr std::string_view kTarUnexpectedEof = "tar: unexpected EOF";
inline constexpr std::string_view kTarInvalidChecksum = "tar: invalid header checksum";
inline constexpr std::string_view kTarInvalidNumber = "tar: invalid numeric field";
inline constexpr std::string_view kTarInvalidPax = "tar: invalid pax record";
inline constexpr std::string_view kTarHeaderTooLarge = "tar: extended header too large";
inline constexpr std::string_view kTarMissingEntry = "tar: extended header without an entry";
inline constexpr std::string_view kTarDataAfterZeroBlock = "tar: data after a zero block";
inline constexpr std::string_view kTarInvalidSparse = "tar: invalid sparse map";
inline constexpr std::string_view kTarInvalidName = "tar: invalid entry name";
inline constexpr std::string_view kTarInvalidSize = "tar: invalid entry size";
inline constexpr std::string_view kTarWriteBeyondSize = "tar: write beyond the entry's size";
inline constexpr std::string_view kTarEntryShort = "tar: entry shorter than its size";
inline constexpr std::string_view kTarNoEntry = "tar: no entry to write to";
inline constexpr std::string_view kTarClosed = "tar: writer already closed";

// One stretch of a sparse file's data: `length` bytes at `offset` of the
// file. What lies between the runs is a hole, read as zeros.
struct SparseRun {
  int64_t offset = 0;
  int64_t length = 0;
  bool operator==(const SparseRun&) const = default;
};

struct TarHeader {
  // The full path: the ustar prefix, a GNU 'L' long name or a pax "path"
  // record applied (pax wins over 'L').
  std::string name;
  // The link target: a GNU 'K' long name or a pax "linkpath" applied.
  std::string linkname;
  // '0' or '\0' (the old form) for a regular file, '5' directory, '2'
  // symbolic link, '1' hard link, ...
  char typeflag = 0;
  // The content bytes that follow. Always 0 for types '1' to '6' (links,
  // devices, directories, FIFOs), which carry no content whatever their size
  // field says.
  int64_t size = 0;
  int64_t mode = 0;
  // Seconds since 1970; a pax "mtime" has its fraction dropped.
  int64_t mtime = 0;
  // A sparse file: an old GNU entry ('S', its map in the header and its
  // extension blocks), or a pax entry of GNU's sparse forms 0.0, 0.1
  // (the map in "GNU.sparse.*" records) or 1.0 (the map in decimal lines at
  // the start of the content, padded to a block; it is read by next() and
  // is not part of the content). `sparseMap` holds the runs of data in file
  // order, without those of length zero; `size` is the sum of their
  // lengths, the bytes read() delivers, run after run; `realSize` is the
  // file's size. A pax entry comes with its real name ("GNU.sparse.name").
  // For any other entry `sparse` is false, the map empty and `realSize`
  // equal to `size`.
  bool sparse = false;
  std::vector<SparseRun> sparseMap;
  int64_t realSize = 0;
};

// Reads entries one after the other. The end of the archive is two zero
// blocks, a zero block followed by the end of the stream, or the end of the
// stream exactly at a header boundary (an empty stream is an empty archive).
// A zero block followed by anything but a zero block is refused
// (kTarDataAfterZeroBlock) rather than silently dropping what follows.
// Nothing after the end of the archive is read. Numeric fields may be octal
// (led by spaces, ended by spaces or NULs, empty meaning 0) or GNU
// base-256. Global pax headers ('g') are skipped, not applied; in per-entry
// pax records an empty value takes the record back (the header's own field
// counts). Sparse entries come back with their map (see TarHeader) and their
// stored data bytes as content. Errors are sticky: after a failure every
// call returns it.
class TarReader final : public Reader {
 public:
  explicit TarReader(Reader& in) : in_(in) {}

  // Skips what is left of the current entry's content, then reads the next
  // header, consuming any pax ('x', 'g') and GNU ('L', 'K') headers before
  // it. Returns the header, or nullopt at the end of the archive. On
  // failure: kTarUnexpectedEof (truncated block or content),
  // kTarInvalidChecksum, kTarInvalidNumber (garbage, negative or overflowing
  // numeric field), kTarInvalidPax, kTarHeaderTooLarge (also a sparse map
  // beyond kTarMaxSparseRuns or kTarMaxExtendedHeader bytes),
  // kTarInvalidSparse (runs out of order, overlapping, past the real size
  // or not adding up to the stored size), kTarMissingEntry,
  // kTarDataAfterZeroBlock, or the reader's error unchanged.
  Result<std::optional<TarHeader>> next();

  // Delivers the current entry's content; 0 at its end (and before the first
  // header). On failure kTarUnexpectedEof or the reader's error unchanged.
  Result<size_t> read(Bytes buf) override;

 private:
  // The steps of next() and read(); the calls above keep their errors.
  Result<std::optional<TarHeader>> readNext();
  Result<size_t> readContent(Bytes buf);
  Result<bool> readBlock(bool eofAllowed);
  Error skip(uint64_t n);
  Error skipRest();
  Error readOldGnuSparse(TarHeader& header);
  Error readSparseMapOfContent(TarHeader& header);
  Result<std::string> readExtendedHeader(int64_t size);

  Reader& in_;
  std::byte block_[kTarBlockSize] = {};
  uint64_t remaining_ = 0;  // content bytes of the current entry not yet read
  uint64_t padding_ = 0;    // NUL bytes after it up to the block boundary
  bool ended_ = false;
  Error failed_;
};

// Where the stored data of a sparse file's byte `offset` lies, counted
// from the start of its stored data: inside a run, that byte's place; in a
// hole or past the end, the place of the next run's first byte (the stored
// length when none follows). `map` as in TarHeader.
int64_t sparseStoredOffset(const std::vector<SparseRun>& map, int64_t offset);

// The file a sparse entry makes, as extracting it makes it, read from its
// byte `offset` on: each run's stored bytes where the map puts them, zeros
// in the holes, up to `realSize`. `stored` delivers the entry's stored data
// from sparseStoredOffset(map, offset) on, run after run (a TarReader at the
// entry's start for offset 0). read() fails with kTarUnexpectedEof when the
// stored data ends before the map's runs, or with `stored`'s error
// unchanged. `stored` and `map` must outlive the reader.
class SparseFileReader final : public Reader {
 public:
  SparseFileReader(Reader& stored, const std::vector<SparseRun>& map, int64_t realSize, int64_t offset);
  Result<size_t> read(Bytes buf) override;

 private:
  Reader& stored_;
  const std::vector<SparseRun>& map_;
  int64_t realSize_;
  int64_t pos_;  // the next byte of the file to give
  size_t run_;   // the first run that does not end at or before pos_
};

// Writes regular-file entries: type flag NUL, mode 0600, owner 0, mtime 0,
// magic "ustar\0" version "00", prefix empty. A name longer than 100 bytes
// or holding bytes of 0x80 and above, or a size beyond 11 octal digits, goes
// into a pax extended header written just before the entry: type 'x', named
// "PaxHeaders/" and the name's last component (made ASCII, cut to 100
// bytes), records "path" and/or "size". The ustar block then holds the name
// cut to 100 bytes with bytes of 0x80 and above replaced by '_', and a size
// of zero when pax holds the size. Content is padded to the block size
// before the next header and at close. Once the writer fails or an entry is
// left short, every later call returns that error.
class TarWriter final : public Writer {
 public:
  explicit TarWriter(Writer& out) : out_(out) {}

  // Pads the previous entry and writes the header block(s) of a new one.
  // On failure: kTarEntryShort (the previous entry got fewer bytes than its
  // size), kTarInvalidName (a name holding NUL), kTarInvalidSize (negative),
  // kTarClosed, or the writer's error unchanged.
  Error writeHeader(const std::string& name, int64_t size);
  // Writes content of the current entry. Writing past its size gives
  // kTarWriteBeyondSize (nothing written); also kTarNoEntry, kTarClosed or
  // the writer's error.
  Error write(ConstBytes buf) override;
  // Pads the last entry and writes the two zero blocks; nothing else follows.
  // On failure kTarEntryShort, kTarClosed or the writer's error.
  Error close();

 private:
  // The steps of writeHeader() and close(); the calls above keep their
  // errors.
  Error startEntry(const std::string& name, int64_t size);
  Error finishArchive();
  Error finishEntry();
  Error writePaxHeader(const std::string& name, int64_t size, bool withPath, bool withSize);
  Error writeZeros(int64_t n);

  Writer& out_;
  bool inEntry_ = false;
  bool closed_ = false;
  int64_t remaining_ = 0;
  int64_t padding_ = 0;
  Error failed_;
};

}  // namespace orvane
