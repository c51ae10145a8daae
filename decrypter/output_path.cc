#include "decrypter/output_path.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "decrypter/platform/paths.h"

namespace orvane {

std::string outputPath(std::string_view inFile) {
  PathParts parts = splitPath(inFile);
  std::string text = parts.dir + "decrypted_" + parts.base;
  text.resize(text.size() - 3);
  // Do not leave half a UTF-8 character at the end: drop its lead bytes too.
  size_t lead = text.size();
  while (lead > 0 && (static_cast<uint8_t>(text[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead > 0) {
    auto c = static_cast<uint8_t>(text[lead - 1]);
    size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (want > 1 && text.size() - (lead - 1) < want) text.resize(lead - 1);
  }
  if (text.find("tar.gz") == std::string::npos && text.find("tgz") == std::string::npos) text += "tar.gz";
  return text;
}

std::string outputKey(const std::string& path) {
  // Through native paths: on Windows a narrow path would go through the
  // ANSI code page.
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(toNativePath(path), ec);
  if (ec) return path;
  const auto dir = std::filesystem::weakly_canonical(absolute.parent_path(), ec);
  if (ec) return fromNativePath(absolute.lexically_normal());
  return fromNativePath((dir / absolute.filename()).lexically_normal());
}

}  // namespace orvane
