// The store's data model, shared by the generated source (bindata.cc, written
// by assetgen), the operations in bind.cc and the tests. Not for other users:
// they go through bind.h.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "assets/bind.h"

namespace orvane::assets {

// One decompressed asset with its record.
struct AssetData {
  std::string bytes;
  AssetFileInfo info;
};

// A generated accessor: decompresses one asset (resourcesIconPng and so on).
using AssetFunc = Result<AssetData> (*)();

// The path table: asset name to accessor, and to the stored gzip stream for
// those who check the stored form itself.
struct TableEntry {
  AssetFunc func;
  std::string_view stored;
};
using AssetTable = std::map<std::string, TableEntry, std::less<>>;

// The directory tree: a node with an accessor is a file, any other node a
// directory. Children are kept sorted by name.
struct BinTreeChild;
struct BinTree {
  AssetFunc func = nullptr;
  std::vector<BinTreeChild> children;
};
struct BinTreeChild {
  std::string name;
  BinTree node;
};

struct Bindata {
  const AssetTable& table;
  const BinTree& root;
};

// The generated store, built on first use and never changed afterwards.
const Bindata& bindata();

// The operations of bind.h over any store; the public functions use
// bindata(). Tests pass stores of their own (a corrupt stream, say).
namespace detail {
Result<std::string> asset(const Bindata& store, std::string_view name);
Result<AssetFileInfo> assetInfo(const Bindata& store, std::string_view name);
Result<std::vector<std::string>> assetDir(const Bindata& store, std::string_view name);
Error restoreAsset(const Bindata& store, const std::string& dir, std::string_view name);
Error restoreAssets(const Bindata& store, const std::string& dir, std::string_view name);

// _filePath with the separator as a parameter, so both forms can be tested
// on one system. With '\\', '/' counts as a separator too and a leading
// drive ("C:") is kept as it stands.
std::string filePath(const std::string& dir, std::string_view name, char sep);

// A text in double quotes with '"', '\\' and non-printable characters
// escaped (\n, \t, \x01, \u0085 ...), as "Read %q" shows a path.
std::string quote(std::string_view text);
}  // namespace detail

}  // namespace orvane::assets
