/*
 * Makes, reads and removes the directories and files the tests use, keeping every path as UTF-8
 * text and converting through toFsPath and fromFsPath. A ScratchDir creates a new directory below
 * `base` or the system's temporary directory and stores its canonical path. When it goes away it
 * gives its owner full rights on that directory and removes the tree, ignoring errors. Helpers
 * that cannot do their job end in abortWith instead of returning.
 */
#include "tests/support/scratch_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace orvane::test {
namespace {

namespace stdfs = std::filesystem;

// Starts on a fresh line so the message does not run into test output, and flushes stderr because
// abort is not required to flush streams.
[[noreturn]] void abortWith(const std::string& what) {
  std::fprintf(stderr, "\ntest support: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

// Each byte of the string becomes a char8_t, so the path is read as UTF-8 on every platform.
stdfs::path toFsPath(const std::string& utf8) { return stdfs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string fromFsPath(const stdfs::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

#ifdef _WIN32
// No mkdtemp: six random characters, tried until a directory is new.
ScratchDir::ScratchDir(std::string_view prefix, const std::string& base) {
  std::error_code ec;
  const stdfs::path parent = base.empty() ? stdfs::temp_directory_path(ec) : toFsPath(base);
  if (ec) abortWith("no temporary directory: " + ec.message());
  std::random_device random;
  const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Up to 100 random names; create_directory returns false for a name that already exists, which
  // moves on to the next try, and after the last try the constructor aborts.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    // 36 characters: sizeof kChars also counts the terminating NUL, which is left out.
    for (int i = 0; i < 6; ++i) name += kChars[random() % (sizeof kChars - 1)];
    const stdfs::path dir = parent / name;
    if (stdfs::create_directory(dir, ec)) {
      path_ = fromFsPath(stdfs::canonical(dir, ec));
      if (ec) abortWith("cannot resolve " + fromFsPath(dir) + ": " + ec.message());
      return;
    }
  }
  abortWith("cannot create a scratch directory below " + fromFsPath(parent));
}
#else
ScratchDir::ScratchDir(std::string_view prefix, const std::string& base) {
  std::error_code ec;
  const stdfs::path parent = base.empty() ? stdfs::temp_directory_path(ec) : stdfs::path(base);
  if (ec) abortWith("no temporary directory: " + ec.message());
  // mkdtemp fills in the six trailing X's in place, which is why the template must be a modifiable
  // string.
  std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) abortWith("cannot create a scratch directory " + tmpl);
  // canonical resolves links in the temporary directory's path, so path() holds the resolved form.
  path_ = stdfs::canonical(tmpl, ec).string();
  if (ec) abortWith("cannot resolve " + tmpl + ": " + ec.message());
}
#endif

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Owner rights go back onto the top directory first, so remove_all can get into it after a test
  // took them away; failures of both steps are ignored through ec.
  stdfs::permissions(toFsPath(path_), stdfs::perms::owner_all, stdfs::perm_options::add, ec);
  stdfs::remove_all(toFsPath(path_), ec);
}

std::vector<std::string> ScratchDir::list() const { return listDir(path_); }

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  // Iteration stops at the first error, so a missing directory gives an empty list.
  for (stdfs::directory_iterator it(toFsPath(path), ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(fromFsPath(it->path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void writeFile(const std::string& path, std::string_view content) {
  std::ofstream out(toFsPath(path), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing before the check also catches errors that appear only when the buffered data is
  // flushed.
  out.close();
  if (!out) abortWith("cannot write " + path);
}

std::optional<std::string> readFileIfAny(const std::string& path) {
  std::ifstream in(toFsPath(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string readFile(const std::string& path) { return readFileIfAny(path).value_or(""); }

bool fileExists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present.
  return stdfs::exists(stdfs::symlink_status(toFsPath(path), ec));
}

}  // namespace orvane::test
