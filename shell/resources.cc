/*
 * Finds the per-user data directory and keeps a copy of the store's "resources" assets in it.
 * updateResources reads every asset into memory through collectAssets and hashes their names and
 * bytes into one digest. It then checks that digest against the manifest's first line and against
 * each file's size on disk. Only on a mismatch does it remove the manifest and the folder, restore
 * them from the store, and write the manifest last. Because of that order, a manifest exists only
 * after a complete restore.
 */
#include "shell/resources.h"

#include <spdlog/spdlog.h>

#include <QCryptographicHash>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "decrypter/platform/paths.h"
#include "decrypter/platform/platform.h"

namespace fs = std::filesystem;

namespace orvane::shell {
namespace {

constexpr char kResources[] = "resources";
constexpr char kManifest[] = "resources.sha256";

// UTF-8, also where the variable holds names outside the ANSI code page
// (%APPDATA% below a user name like "Jürgen").
std::string env(const char* name) { return platform::environment(name).value_or(""); }

// Builds the text "<what> <path>: <system message>" and keeps the error code's value.
Error fsError(const std::string& what, const fs::path& path, const std::error_code& ec) {
  return Error::make(what + " " + fromNativePath(path) + ": " + ec.message(), ec.value());
}

using AssetBytes = std::map<std::string, std::string>;  // name -> bytes, sorted by name

// Every asset below `name`, read through AssetDir and Asset.
Error collectAssets(const AssetStore& store, const std::string& name, AssetBytes& out) {
  // Only a directory has a listing. For anything else the asset itself is read, and its error is
  // returned when that fails too.
  auto children = store.assetDir(name);
  if (!children) {  // not a directory: an asset, or an error from Asset
    auto bytes = store.asset(name);
    if (!bytes) return std::move(bytes).error();
    out[name] = std::move(bytes.value());
    return {};
  }
  for (const std::string& child : children.value()) {
    // Children are joined with "/", so each key is a relative path such as "resources/a/b.css",
    // and isCurrent finds it below the data directory. The walk stops at the first error.
    if (auto err = collectAssets(store, name + "/" + child, out)) return err;
  }
  return {};
}

std::string digest(const AssetBytes& assets) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (const auto& [name, bytes] : assets) {
    // Each asset adds its name, a NUL, its size in decimal and a NUL, then its bytes. The size
    // marks where the bytes end, so shifting bytes from one asset to the next changes the digest.
    // The map's order by name keeps the digest independent of the store's listing order.
    std::string head = name + '\0' + std::to_string(bytes.size()) + '\0';
    hash.addData(QByteArrayView(head.data(), static_cast<qsizetype>(head.size())));
    hash.addData(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  }
  return hash.result().toHex().toStdString();
}

// True when the manifest holds `sum` and every asset is on disk at its size.
bool isCurrent(const fs::path& dataDir, const AssetBytes& assets, const std::string& sum) {
  std::ifstream in(dataDir / kManifest, std::ios::binary);
  std::string recorded;
  // A missing or unreadable manifest gives no line, so the check fails and a restore follows.
  if (!std::getline(in, recorded) || recorded != sum) return false;
  return std::all_of(assets.begin(), assets.end(), [&](const auto& entry) {
    std::error_code ec;
    // Only sizes are compared here. A missing file sets ec, and the check fails.
    auto size = fs::file_size(dataDir / toNativePath(entry.first), ec);
    return !ec && size == entry.second.size();
  });
}

Error writeManifest(const fs::path& dataDir, const std::string& sum) {
  // The manifest is written to a ".new" file and renamed into place, so the manifest path never
  // holds a half-written line.
  fs::path temp = dataDir / (std::string(kManifest) + ".new");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << sum << '\n';
    // The stream is closed before the check, so a failed flush also shows in its state.
    out.close();
    if (!out) return Error::make("writing " + fromNativePath(temp) + " failed");
  }
  std::error_code ec;
  fs::rename(temp, dataDir / kManifest, ec);
  if (ec) return fsError("renaming", temp, ec);
  return {};
}

}  // namespace

Result<std::string> dataDirectory(const std::string& appName) {
  fs::path base;
  // APPDATA is checked first on every platform, not only on Windows.
  if (std::string appData = env("APPDATA"); !appData.empty()) {
    base = toNativePath(appData) / toNativePath(appName);
  } else {
#ifdef _WIN32
    base = toNativePath(platform::executableDir());
#else
    std::string xdg = env("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, and the code falls back to HOME.
    if (!xdg.empty() && toNativePath(xdg).is_absolute()) {
      base = toNativePath(xdg);
    } else if (std::string home = env("HOME"); !home.empty()) {
      base = toNativePath(home) / ".local" / "share";
    } else {
      return Error::make("neither XDG_DATA_HOME nor HOME is set");
    }
    base /= toNativePath(appName);
#endif
  }
  // Refuses a base that came out empty rather than creating folders relative to the working
  // directory.
  if (base.empty()) return Error::make("no data directory");
  std::error_code ec;
  // No error is reported when the folders already exist.
  fs::create_directories(base, ec);
  if (ec) return fsError("creating", base, ec);
  return fromNativePath(base);
}

Error updateResources(const std::string& dataDir, const AssetStore& store) {
  AssetBytes assets;
  if (auto err = collectAssets(store, kResources, assets)) return err;
  const fs::path dir = toNativePath(dataDir);
  const std::string sum = digest(assets);
  if (isCurrent(dir, assets, sum)) {
    spdlog::debug("Resources in {} are up to date", dataDir);
    return {};
  }

  spdlog::info("Restoring resources into {}", dataDir);
  std::error_code ec;
  // The manifest is removed before the folder. Then a failure in any later step leaves no
  // manifest, and the next start restores again. Removing a file that is already missing is not an
  // error.
  fs::remove(dir / kManifest, ec);
  if (ec) return fsError("removing", dir / kManifest, ec);
  fs::remove_all(dir / kResources, ec);
  if (ec) return fsError("removing", dir / kResources, ec);
  if (auto err = store.restoreAssets(dataDir, kResources)) return err;
  // Written only after restoreAssets succeeded, so a stale digest never sits beside a
  // half-restored folder.
  return writeManifest(dir, sum);
}

}  // namespace orvane::shell
