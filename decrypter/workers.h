// A small pool of worker threads shared by the whole process, for spreading
// the CPU-bound work of one call (cipher blocks, deflate blocks) over the
// cores. The threads start at the first call that has more than one part,
// so a process that only ever handles small inputs starts none.
//
// Work handed to the pool is computation on memory the caller owns, and at
// most the caller's own reads and writes overlapped with it: it reads no job
// (decrypter/job.h is bound to the caller's thread) and logs nothing; what
// can fail keeps its error for the caller, who checks and reports between
// calls.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>

namespace orvane {

// How many parts runParallel works on at the same time: the calling thread
// and the workers, min(cores, 4), at least 1.
size_t parallelism();

// Runs work(0) ... work(parts - 1), each once, and returns when all have
// finished. The calling thread takes parts too, so a call finishes even
// while the workers are busy with another call's parts; with one part (or
// none) it runs inline and no thread is involved. `work` must not throw and
// must not call runParallel itself.
void runParallel(size_t parts, const std::function<void(size_t)>& work);

// Runs work(part, 0) ... work(part, pieces - 1), each piece once, over
// `parts` parts of runParallel: whichever part is free takes the next piece,
// and `part` tells which part runs it (for tools kept per part). `first`,
// when set, runs once on part 0 before it takes a piece.
void runPieces(size_t parts, size_t pieces, const std::function<void(size_t part, size_t piece)>& work,
               const std::function<void()>& first = {});

// The range [first, last) of part `i` when `count` items are cut into
// `parts` parts that differ in size by at most one.
inline std::pair<size_t, size_t> partRange(size_t count, size_t parts, size_t i) {
  return {count / parts * i + std::min(i, count % parts), count / parts * (i + 1) + std::min(i + 1, count % parts)};
}

}  // namespace orvane
