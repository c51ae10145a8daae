/*
 * Finds and reads the settings file that holds the two default passwords. settingsSearchPath lists
 * the candidate places, and defaultSettingsPath picks the first that is a regular file.
 * loadSettings parses that file as JSON and takes each password only when it is exactly eight
 * printable ASCII characters. Each failure is logged and leaves that member unset instead of
 * stopping.
 */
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

bool isValidDefault(const std::string& value) {
  if (value.size() != kPasswordLength) return false;
  for (unsigned char c : value) {
    // Printable ASCII runs from 0x20 (space) to 0x7E (~); control bytes and any non-ASCII byte
    // reject the value.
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
  // A non-string value, or one with the wrong length or characters, is logged by key name only,
  // never by its content.
  if (!it->is_string() || !isValidDefault(it->get<std::string>())) {
    spdlog::error("Settings {}: {} is not 8 printable ASCII characters; it is ignored", path, key);
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

std::vector<std::string> settingsSearchPath() {
  std::vector<std::string> places;
  for (const auto& dir : platform::configDirs()) places.push_back(joinPath(joinPath(dir, kDirName), kFileName));
  std::string exeDir = platform::executableDir();
  // With no executable directory, the bare file name is used, which resolves against the current
  // directory.
  places.push_back(exeDir.empty() ? kFileName : joinPath(exeDir, kFileName));
  return places;
}

std::string defaultSettingsPath() {
  auto places = settingsSearchPath();
  for (const auto& place : places) {
    std::error_code ec;
    // An error from the check counts as absent, and the loop moves on to the next place.
    if (std::filesystem::is_regular_file(toNativePath(place), ec)) return place;
    spdlog::debug("No settings file {}", place);
  }
  return places.front();
}

Settings loadSettings(const std::string& path) {
  Settings settings;
  std::ifstream in(toNativePath(path), std::ios::binary);
  if (!in) {
    // errno is taken before the existence check below can change it.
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
  // Without exceptions, malformed JSON yields a discarded value; that value is not an object, so
  // it is reported below.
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
