// A gzip writer that spreads deflate over the shared workers
// (decrypter/workers.h), much as pigz does: the input is cut into blocks of
// kBlockSize bytes and each block is compressed on its own by libdeflate
// (several times faster than zlib at the same level). Each block's stream
// is then made to end on a byte boundary without ending the whole: zlib
// inflates it block by block to find where its last deflate block starts
// and ends, that block loses its final flag, and an empty stored block (a
// sync flush) follows. The compressed blocks so join into one deflate
// stream; their CRC-32s are combined. The result is one ordinary gzip
// member: ParallelGzipWriter is a GzipWriter, which writes the header and
// the trailer and keeps the contract; only the compressed bytes differ: a block cannot refer back into the one
// before it, which costs about 0.5% of size on text at 512 KiB blocks. A
// block whose stream cannot be joined so is compressed again by zlib.
//
// Memory stays bounded: a batch of kBlocksPerWorker blocks per worker in and
// out, and one compressor per worker. An input of one block or less is
// compressed on the calling thread and starts no thread.
#pragma once

#include <memory>

#include "decrypter/error.h"
#include "decrypter/formats/gzip.h"
#include "decrypter/formats/stream.h"

namespace orvane {

class ParallelGzipWriter final : public GzipWriter {
 public:
  static constexpr size_t kBlockSize = 512 * 1024;
  static constexpr size_t kBlocksPerWorker = 2;  // a batch keeps every worker busy for a while

  // Never fails today; kept a Result to match GzipWriter::open. write()
  // takes `buf` and compresses whenever a batch of blocks is full; close()
  // compresses what is left. Their failures are GzipWriter's; kGzipInternal
  // when zlib fails to set up or to compress a block.
  static Result<std::unique_ptr<ParallelGzipWriter>> open(Writer& out, GzipOptions options = {});

 private:
  using GzipWriter::GzipWriter;
};

}  // namespace orvane
