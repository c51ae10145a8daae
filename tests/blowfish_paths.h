// The two paths of Blowfish-ECB decryption, for tests that run on each: the
// byte-sliced cipher where this processor has the instructions, and Botan's
// block by block, always.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decrypter/decrypters/blowfish_sliced.h"

namespace orvane::test {

struct BlowfishPath {
  std::string name;  // for SCOPED_TRACE
  bool blockByBlock;
};

inline std::vector<BlowfishPath> blowfishPaths() {
  const uint8_t key[] = {'k', 'e', 'y'};
  std::vector<BlowfishPath> paths;
  SlicedBlowfish::forceFallback(false);
  if (SlicedBlowfish::create(key)) paths.push_back({"sliced", false});
  paths.push_back({"block by block", true});
  return paths;
}

// Keeps Blowfish decryption on `path` while it lives. A decrypter makes its
// sliced cipher at its first large call, so the scope covers the calls too;
// afterwards the sliced cipher is back where the processor allows it.
class UseBlowfishPath {
 public:
  explicit UseBlowfishPath(const BlowfishPath& path) { SlicedBlowfish::forceFallback(path.blockByBlock); }
  ~UseBlowfishPath() { SlicedBlowfish::forceFallback(false); }
  UseBlowfishPath(const UseBlowfishPath&) = delete;
  UseBlowfishPath& operator=(const UseBlowfishPath&) = delete;
};

}  // namespace orvane::test
