// Deployment settings: the two default passwords, read from a JSON file
// (settings.json beside the executable unless a path is given).
#pragma once

#include <optional>
#include <string>

namespace orvane {

struct Settings {
  std::optional<std::string> defaultPassword;
  std::optional<std::string> tamrelDefaultPassword;
};

// Reads the settings. A missing or invalid file or member is logged once
// (never its value) and leaves that member unset.
Settings loadSettings(const std::string& path);
// settings.json beside the running executable.
std::string defaultSettingsPath();

}  // namespace orvane
