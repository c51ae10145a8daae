// The operations of the asset store over the generated path table and
// directory tree (bindata.cc).
#include <filesystem>
#include <utility>

#include "assets/bindata.h"
#include "decrypter/platform/file.h"
#include "decrypter/formats/gzip.h"
#include "decrypter/formats/stream.h"
#include "decrypter/platform/paths.h"

namespace orvane::assets {
namespace {

// '\\' on Windows, '/' elsewhere.
constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

// Mode for every directory that makeDirAll creates while restoring an asset.
constexpr unsigned kDirMode = 0755;

// Only '\' becomes '/'. Thus "a\b" and "a/b" find the same asset, while "./a" or "/a" stay
// distinct names.
std::string normalise(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Always returns at least one part: "" gives {""}, and "a//b/" gives {"a", "", "b", ""}. The views
// point into `text`, so its storage must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

Error notFound(std::string_view what, std::string_view name) {
  return Error::make(std::string(what) + " " + std::string(name) + " not found");
}

// Looks the name up and runs its accessor; `what` is "Asset" or "AssetInfo".
Result<AssetData> load(const Bindata& store, std::string_view name, std::string_view what) {
  // The table is keyed by '/' names, so the lookup uses the normalised name, while both errors
  // quote `name` as the caller passed it.
  auto it = store.table.find(normalise(name));
  if (it == store.table.end()) return notFound(what, name);
  // Runs the accessor on every call, which decompresses the asset again; no result is kept between
  // calls.
  auto data = it->second.func();
  if (!data) {
    return Error::make(std::string(what) + " " + std::string(name) +
                       " can't read by error: " + data.error().text());
  }
  return data;
}

// ---- writing files --------------------------------------------------------------

// A volume name with nothing but separators after it: "/", "C:\\".
bool isRoot(std::string_view path) {
  std::string_view rest = path.substr(volumeLength(path, kSeparator));
  for (char c : rest) {
    if (!isSeparator(c, kSeparator)) return false;
  }
  return true;
}

// The directory part of a cleaned path, "" when it has none.
std::string parentOf(const std::string& path) {
  // On Windows both separators count. "/a" gives "/" so a root is kept, "a/b" gives "a" and "a"
  // gives "".
  size_t at = path.find_last_of(kSeparator == '\\' ? "\\/" : "/");
  if (at == std::string::npos) return "";
  if (at == 0) return path.substr(0, 1);
  return path.substr(0, at);
}

// Creates `path` and its missing parents with `mode`. An existing entry is
// taken for a directory; were it a file, creating the asset below it fails.
Error makeDirAll(const std::string& path, unsigned mode) {
  // Nothing to create for these; returning here also ends the recursion at the top of the path.
  if (path.empty() || path == "." || isRoot(path)) return {};
  Error err = fs::makeDirNew(path, mode);
  // An entry that already exists counts as success.
  if (!err || err.is(ErrorKind::kExists)) return {};
  std::string parent = parentOf(path);
  // With no parent to make, or one equal to `path`, recursing could not help, so the first error
  // is returned.
  if (parent.empty() || parent == path) return err;
  // Most likely the parent is missing: make it, then try once more.
  if (Error parentErr = makeDirAll(parent, mode)) return parentErr;
  // The retry accepts kExists too, in case the directory appeared since the first attempt.
  err = fs::makeDirNew(path, mode);
  if (err && !err.is(ErrorKind::kExists)) return err;
  return {};
}

Error writeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  TRY_ASSIGN(File file, File::create(path, mode));
  TRY(file.write(asBytes(bytes)));
  // The result of close is returned because buffered bytes can still fail to reach the file there.
  return file.close();
}

}  // namespace

Result<std::string> readAssetData(std::string_view stored, std::string_view path) {
  // Wraps each cause with the quoted path, e.g. Read "a/b.png": <cause>.
  auto fail = [&](const Error& cause) {
    return Error::make("Read " + detail::quote(path) + ": " + cause.text());
  };
  MemoryReader in(stored);
  auto gz = GzipReader::open(in);
  if (!gz) return fail(gz.error());
  StringWriter out;
  // Decompresses the whole stream into `out`; a corrupt stream fails either at open or here.
  auto copied = copyStream(**gz, out);
  if (!copied) return fail(copied.error());
  return std::string(out.str());
}

std::string _filePath(const std::string& dir, std::string_view name) {
  return detail::filePath(dir, name, kSeparator);
}

Result<std::string> Asset(std::string_view name) { return detail::asset(bindata(), name); }

Result<AssetFileInfo> AssetInfo(std::string_view name) {
  return detail::assetInfo(bindata(), name);
}

Result<std::vector<std::string>> AssetDir(std::string_view name) {
  return detail::assetDir(bindata(), name);
}

Error RestoreAsset(const std::string& dir, std::string_view name) {
  return detail::restoreAsset(bindata(), dir, name);
}

Error RestoreAssets(const std::string& dir, std::string_view name) {
  return detail::restoreAssets(bindata(), dir, name);
}

namespace detail {

Result<std::string> asset(const Bindata& store, std::string_view name) {
  TRY_ASSIGN(AssetData data, load(store, name, "Asset"));
  return std::move(data.bytes);
}

Result<AssetFileInfo> assetInfo(const Bindata& store, std::string_view name) {
  TRY_ASSIGN(AssetData data, load(store, name, "AssetInfo"));
  return std::move(data.info);
}

Result<std::vector<std::string>> assetDir(const Bindata& store, std::string_view name) {
  // An empty name is the root. "/" instead splits into two empty parts and fails, since no child
  // is named "".
  const BinTree* node = &store.root;
  if (!name.empty()) {
    const std::string path = normalise(name);
    for (std::string_view part : split(path, '/')) {
      const BinTree* next = nullptr;
      for (const BinTreeChild& child : node->children) {
        if (child.name == part) next = &child.node;
      }
      if (next == nullptr) return notFound("Asset", name);
      node = next;
    }
  }
  // A file node is not a directory, so listing it fails just like a missing name.
  if (node->func != nullptr) return notFound("Asset", name);
  std::vector<std::string> names;
  names.reserve(node->children.size());
  for (const BinTreeChild& child : node->children) names.push_back(child.name);
  return names;
}

Error restoreAsset(const Bindata& store, const std::string& dir, std::string_view name) {
  // Both calls go through load, so the asset is decompressed twice.
  TRY_ASSIGN(std::string bytes, asset(store, name));
  TRY_ASSIGN(AssetFileInfo info, assetInfo(store, name));
  // The directory comes from the normalised name, so that "a\b.png" lands
  // in dir/a/ on every system.
  const std::string normalised = normalise(name);
  const size_t slash = normalised.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : normalised.substr(0, slash);
  // Example: dir "out" and name "a\b.png" give parent "a", directory "out/a" and file
  // "out/a/b.png" on a '/' system.
  TRY(makeDirAll(filePath(dir, parent, kSeparator), kDirMode));
  const std::string path = filePath(dir, normalised, kSeparator);
  TRY(writeFile(path, bytes, info.mode));
  // Comes after the write, which would otherwise set the modification time to now.
  return fs::setTimes(path, info.modTime);
}

Error restoreAssets(const Bindata& store, const std::string& dir, std::string_view name) {
  auto children = assetDir(store, name);
  // Anything that is not a directory is tried as an asset; a missing name then fails inside
  // restoreAsset before anything is written.
  if (!children) return restoreAsset(store, dir, name);
  for (const std::string& child : *children) {
    // Joins with the system separator; on Windows the lookups turn that '\' back into '/'.
    std::string sub = name.empty() ? child : std::string(name) + kSeparator + child;
    if (Error err = restoreAssets(store, dir, sub)) return err;
  }
  return {};
}

std::string filePath(const std::string& dir, std::string_view name, char sep) {
  std::string joined;
  bool any = false;
  auto add = [&](std::string_view part) {
    if (!any && part.empty()) return;  // leading empty elements are skipped
    if (any) joined += sep;
    joined += part;
    any = true;
  };
  add(dir);
  const std::string normalised = normalise(name);
  for (std::string_view part : split(normalised, '/')) add(part);
  // With no non-empty part, e.g. filePath("", "", '/'), the result is "" and cleanPath is not
  // called.
  return any ? cleanPath(joined, sep) : std::string();
}

}  // namespace detail
}  // namespace orvane::assets
