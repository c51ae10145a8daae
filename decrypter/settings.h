// Deployment settings: the two default passwords, read from a JSON file
// (settings.json, found by defaultSettingsPath() unless a path is given).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane {

struct Settings {
  std::optional<std::string> defaultPassword;
  std::optional<std::string> tamrelDefaultPassword;
};

// Reads the settings. A missing or invalid file or member is logged once
// (never its value) and leaves that member unset.
Settings loadSettings(const std::string& path);
// The places where settings.json is looked for, in order:
//   - on Windows, %APPDATA%\orvane-config-decrypter\settings.json;
//   - elsewhere, $XDG_CONFIG_HOME/orvane-config-decrypter/settings.json
//     ($HOME/.config when XDG_CONFIG_HOME is unset, empty or relative), then
//     the same below each directory of $XDG_CONFIG_DIRS (/etc/xdg when it is
//     unset or empty; relative entries are skipped);
//   - last, settings.json beside the running executable (the portable case).
// A variable that is unset or empty contributes no place.
std::vector<std::string> settingsSearchPath();
// The first place of settingsSearchPath() that holds a regular file; the
// places passed over are logged at debug level. When none does, the first
// place, which is where a user would create one.
std::string defaultSettingsPath();

}  // namespace orvane
