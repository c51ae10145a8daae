/*
 * Names and creates temporaries. Each create appends nine random digits to the name and creates
 * the item exclusively, drawing new digits on a clash. A move hands ownership over, so only one
 * owner removes the item.
 */
#include "decrypter/platform/temp.h"

#include <algorithm>
#include <random>

#include "decrypter/platform/paths.h"

namespace orvane {
namespace {

constexpr int kMaxAttempts = 10000;
// The longest file name that file systems take, in bytes.
constexpr size_t kMaxNameBytes = 255;

}  // namespace

std::string besideName(const std::string& base, std::string_view suffix, size_t extra) {
  // Room for base after the leading dot, the suffix and the extra bytes; a suffix ".tmp" with
  // extra 9 leaves 255 - 1 - 4 - 9 = 241 bytes.
  size_t room = kMaxNameBytes - 1 - suffix.size() - extra;
  // The loop after this line steps keep back over UTF-8 continuation bytes (10xxxxxx), so the cut
  // falls just before a character's lead byte.
  size_t keep = std::min(base.size(), room);
  while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
  return "." + base.substr(0, keep) + std::string(suffix);
}

std::string randomSuffix() {
  thread_local std::mt19937_64 rng{[] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }()};
  std::uniform_int_distribution<uint32_t> dist(0, 999999999);
  std::string digits = std::to_string(dist(rng));
  // Left-pads with zeros to nine digits, so 4217 becomes 000004217.
  return std::string(9 - digits.size(), '0') + digits;
}

Result<TempFile> TempFile::create(const std::string& dir, const std::string& name) {
  for (int i = 0;; ++i) {
    std::string path = joinPath(dir.empty() ? fs::tempDir() : dir, name + randomSuffix());
    auto file = File::createNew(path, 0600);
    if (file) return TempFile(std::move(file).value(), std::move(path));
    // Only a name clash is retried, up to kMaxAttempts tries; any other error, or the last clash,
    // is returned.
    if (!file.error().is(ErrorKind::kExists) || i + 1 >= kMaxAttempts) return std::move(file).error();
  }
}

TempFile::TempFile(TempFile&& other) noexcept
    : file_(std::move(other.file_)), path_(std::move(other.path_)), owned_(other.owned_) {
  other.owned_ = false;
}

void TempFile::remove() {
  (void)file_.close();
  if (!owned_) return;
  owned_ = false;
  (void)fs::remove(path_);
}

Result<TempDir> TempDir::create(const std::string& dir, const std::string& name) {
  for (int i = 0;; ++i) {
    std::string path = joinPath(dir.empty() ? fs::tempDir() : dir, name + randomSuffix());
    Error err = fs::makeDirNew(path, 0700);
    if (!err) return TempDir(std::move(path));
    if (!err.is(ErrorKind::kExists) || i + 1 >= kMaxAttempts) return err;
  }
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)), owned_(other.owned_) {
  other.owned_ = false;
}

void TempDir::remove() {
  if (!owned_) return;
  owned_ = false;
  (void)fs::removeAll(path_);
}

}  // namespace orvane
