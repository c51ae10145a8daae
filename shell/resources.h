// The shell's per-user data directory and the "resources" folder in it.
#pragma once

#include <string>

#include "decrypter/error.h"
#include "shell/shell.h"

namespace orvane::shell {

// The folder named `appName` inside APPDATA when that is set. Otherwise, on
// Windows, the executable's own directory; elsewhere `appName` inside the XDG
// data directory ($XDG_DATA_HOME, else ~/.local/share), because an installed
// executable's directory is not writable there. Created when missing.
Result<std::string> dataDirectory(const std::string& appName);

// Brings <dataDir>/resources up to date with the store. A manifest of our own,
// <dataDir>/resources.sha256, holds a digest over the names and bytes of every
// asset below "resources"; when it differs from the store's digest, or a file
// is missing or has the wrong size, the folder is removed and restored with
// restoreAssets, then the manifest is written. Otherwise nothing is touched.
// On failure the manifest is gone, so the next start restores again.
Error updateResources(const std::string& dataDir, const AssetStore& store);

}  // namespace orvane::shell
