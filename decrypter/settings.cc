#include "decrypter/settings.h"

#include <spdlog/spdlog.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "decrypter/platform/platform.h"

namespace orvane {
namespace {

constexpr size_t kPasswordLength = 8;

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

std::string defaultSettingsPath() {
  std::string dir = platform::executableDir();
  return dir.empty() ? "settings.json" : dir + "/settings.json";
}

Settings loadSettings(const std::string& path) {
  Settings settings;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    spdlog::info("No settings file {}: default passwords are not configured", path);
    return settings;
  }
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
