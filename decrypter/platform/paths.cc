#include "decrypter/platform/paths.h"

#include <fmt/format.h>

#include <vector>

namespace orvane {

PathParts splitPath(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  if (cut != std::string_view::npos) return {std::string(path.substr(0, cut + 1)), std::string(path.substr(cut + 1))};
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return {std::string(path.substr(0, 2)), std::string(path.substr(2))};
  }
  return {"", std::string(path)};
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  path += name;
  return path;
}

bool isSeparator(char c, char sep) { return c == sep || c == '/'; }

size_t volumeLength(std::string_view path, char sep) {
  if (sep != '\\') return 0;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return 2;
  }
  if (path.size() >= 3 && isSeparator(path[0], sep) && isSeparator(path[1], sep) &&
      !isSeparator(path[2], sep)) {
    size_t host = path.find_first_of("\\/", 2);
    if (host == std::string_view::npos) return path.size();
    size_t share = path.find_first_of("\\/", host + 1);
    return share == std::string_view::npos ? path.size() : share;
  }
  return 0;
}

std::string cleanPath(std::string_view path, char sep) {
  const size_t volLen = volumeLength(path, sep);
  std::string out(path.substr(0, volLen));
  for (char& c : out) {
    if (c == '/') c = sep;
  }
  std::string_view rest = path.substr(volLen);
  const bool rooted = !rest.empty() && isSeparator(rest[0], sep);
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !isSeparator(rest[end], sep)) ++end;
    std::string_view part = rest.substr(start, end - start);
    if (part == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    start = end + 1;
  }
  if (rooted) out += sep;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += sep;
    out += kept[i];
  }
  if (kept.empty() && !rooted && (volLen == 0 || out.size() == 2)) out += '.';
  return out;
}

std::filesystem::path toNativePath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string oneLine(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\0': shown += "\\0"; break;
      case '\n': shown += "\\n"; break;
      case '\r': shown += "\\r"; break;
      case '\t': shown += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          shown += fmt::format("\\x{:02x}", byte);
        } else {
          shown += c;
        }
    }
  }
  return shown;
}

std::string fromNativePath(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace orvane
