// A gzip writer that spreads deflate over the shared workers
// (decrypter/workers.h), as pigz does: the input is cut into blocks of
// kBlockSize bytes, each block is compressed on its own with the 32 KiB
// before it as preset dictionary and ends on a byte boundary (a sync flush:
// an empty stored block), so the compressed blocks join into one deflate
// stream; their CRC-32s are combined. The result is one ordinary gzip
// member, with the same header and the same contract as GzipWriter's; only
// the compressed bytes differ (slightly larger, by the flush markers and by
// matches that cannot reach back past a block's dictionary).
//
// Memory stays bounded: a batch of kBlockSize blocks in and out, and one
// compressor per worker. An input of one block or less is compressed on the
// calling thread and starts no thread.
#pragma once

#include <memory>

#include "decrypter/error.h"
#include "decrypter/formats/gzip.h"
#include "decrypter/formats/stream.h"

namespace orvane {

class ParallelGzipWriter final : public Writer {
 public:
  static constexpr size_t kBlockSize = 128 * 1024;

  ~ParallelGzipWriter() override;
  ParallelGzipWriter(const ParallelGzipWriter&) = delete;
  ParallelGzipWriter& operator=(const ParallelGzipWriter&) = delete;

  // Never fails today; kept a Result to match GzipWriter::open.
  static Result<std::unique_ptr<ParallelGzipWriter>> open(Writer& out, GzipOptions options = {});

  // Takes `buf`; compresses and writes whenever a batch of blocks is full.
  // On failure: kGzipNotLatin1 (before anything is written), kGzipClosed,
  // kGzipInternal (zlib failed to set up or to compress) or the writer's
  // error unchanged. Errors are sticky.
  Error write(ConstBytes buf) override;
  // Compresses what is left, ends the deflate stream and writes CRC-32 and
  // length. Same failures as write(); a second close gives kGzipClosed.
  Error close();

 private:
  struct State;
  ParallelGzipWriter(Writer& out, GzipOptions options);
  Error writeHeader();
  Error compressBatch(bool last);
  Error fail(Error err);

  Writer& out_;
  GzipOptions options_;
  std::unique_ptr<State> s_;
};

}  // namespace orvane
