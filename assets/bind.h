// The embedded asset store: every file below resources/ (the page, its
// libraries, the icons), compressed into the executable at build time by
// assetgen, with the directory tree they form.
//
// Names are paths below the store's root with '/' between components, for
// example "resources/app/index.html". Every operation first turns each '\'
// in a name into '/'; nothing else is normalised: a leading '/' is not
// stripped, letter case counts, and "." and ".." are ordinary components.
// Error texts show the name as the caller passed it.
//
// The store is read-only, so every operation may run on several threads at
// once. Nothing is cached: every Asset or AssetInfo call decompresses anew.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decrypter/error.h"

namespace orvane::assets {

// The file record of one asset. `size` is the length of the source file,
// `mode` 0666, `modTime` whole seconds since 1970 (one recorded time for the
// whole store, see assets/README.md).
struct AssetFileInfo {
  std::string name;
  int64_t size = 0;
  uint32_t mode = 0;
  int64_t modTime = 0;
  bool isDir() const { return false; }
};

// The decompressed bytes of an asset. Fails with "Asset <name> not found"
// for a name that is not a file of the store (directories are not assets),
// or "Asset <name> can't read by error: <cause>" when its stream is corrupt.
Result<std::string> Asset(std::string_view name);

// The file record of an asset. Decompresses the asset as Asset does; fails
// with "AssetInfo <name> not found" or "AssetInfo <name> can't read by
// error: <cause>".
Result<AssetFileInfo> AssetInfo(std::string_view name);

// The names (last components) of the entries directly below a directory of
// the store, sorted. "" is the root, which holds "resources". Fails with
// "Asset <name> not found" for a name that is not a directory of the tree:
// missing, a file, or with an empty component (leading, doubled or trailing
// '/').
Result<std::vector<std::string>> AssetDir(std::string_view name);

// Writes one asset to _filePath(dir, name): creates its parent directories
// (0755, less the umask) as needed, creates the file with mode 0666 (less the
// umask) or truncates an existing one, writes the bytes and sets access and
// modification time to the record's time. Errors of Asset, AssetInfo and the
// file system come back unchanged; a failed write may leave a partial file.
Error RestoreAsset(const std::string& dir, std::string_view name);

// Writes the asset `name`, or every asset below it when it is a directory,
// below `dir` with RestoreAsset. Stops at the first error and returns it,
// leaving what was written so far. A name that is neither a directory nor an
// asset fails with "Asset <name> not found" and writes nothing.
Error RestoreAssets(const std::string& dir, std::string_view name);

// Decompresses one stored gzip stream. `path` only names the asset in the
// error, "Read <path quoted>: <cause>". Used by the generated accessors.
Result<std::string> readAssetData(std::string_view stored, std::string_view path);

// The file-system path of asset `name` below `dir`: the components joined
// with the system's separator and cleaned lexically (empty and "."
// components dropped, ".." removing the component before it).
std::string _filePath(const std::string& dir, std::string_view name);

}  // namespace orvane::assets
