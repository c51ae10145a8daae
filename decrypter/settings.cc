#include "decrypter/settings.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "decrypter/platform/paths.h"
#include "decrypter/platform/platform.h"

namespace orvane {
namespace {

constexpr size_t kPasswordLength = 8;
constexpr char kDirName[] = "orvane-config-decrypter";
constexpr char kFileName[] = "settings.json";

// A variable's value, "" when it is not set.
std::string envText(const char* name) { return platform::environment(name).value_or(""); }

#ifndef _WIN32
// The XDG base directory rules ignore relative paths.
bool isAbsolute(const std::string& dir) { return !dir.empty() && dir.front() == '/'; }
#endif

bool isValidDefault(const std::string& value) {
  if (value.size() != kPasswordLength) return false;
  for (unsigned char c : value) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

std::optional<std::string> member(const nlohmann::json& doc, const char* key, const std::string& path) {
  auto it = doc.find(key);
  if (it == doc.end()) {
    spdlog::error("Settings {} hold no {}; requests that need it must type the password", path, key);
    return std::nullopt;
  }
  if (!it->is_string() || !isValidDefault(it->get<std::string>())) {
    spdlog::error("Settings {}: {} is not 8 printable ASCII characters; it is ignored", path, key);
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

std::vector<std::string> settingsSearchPath() {
  std::vector<std::string> places;
  auto add = [&places](const std::string& dir) { places.push_back(joinPath(joinPath(dir, kDirName), kFileName)); };
#ifdef _WIN32
  if (std::string appData = envText("APPDATA"); !appData.empty()) add(appData);
#else
  if (std::string home = envText("XDG_CONFIG_HOME"); isAbsolute(home)) {
    add(home);
  } else if (std::string userHome = envText("HOME"); !userHome.empty()) {
    add(joinPath(userHome, ".config"));
  }
  std::string dirs = envText("XDG_CONFIG_DIRS");
  if (dirs.empty()) dirs = "/etc/xdg";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (std::string dir = dirs.substr(start, end - start); isAbsolute(dir)) add(dir);
    start = end + 1;
  }
#endif
  std::string exeDir = platform::executableDir();
  places.push_back(exeDir.empty() ? kFileName : joinPath(exeDir, kFileName));
  return places;
}

std::string defaultSettingsPath() {
  auto places = settingsSearchPath();
  for (const auto& place : places) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(toNativePath(place), ec)) return place;
    spdlog::debug("No settings file {}", place);
  }
  return places.front();
}

Settings loadSettings(const std::string& path) {
  Settings settings;
  std::ifstream in(toNativePath(path), std::ios::binary);
  if (!in) {
    int cause = errno;
    std::error_code ec;
    if (std::filesystem::exists(toNativePath(path), ec)) {
      spdlog::error("Settings file {} cannot be read: {}: default passwords are not configured", path,
                    std::generic_category().message(cause));
    } else {
      spdlog::info("No settings file {}: default passwords are not configured", path);
    }
    return settings;
  }
  spdlog::debug("Reading settings from {}", path);
  std::stringstream text;
  text << in.rdbuf();
  auto doc = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) {
    spdlog::error("Settings file {} is not a JSON object: default passwords are not configured", path);
    return settings;
  }
  settings.defaultPassword = member(doc, "defaultPassword", path);
  settings.tamrelDefaultPassword = member(doc, "tamrelDefaultPassword", path);
  return settings;
}

}  // namespace orvane
