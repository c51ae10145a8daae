#include "tests/support/scratch_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvane::test {
namespace {

namespace stdfs = std::filesystem;

[[noreturn]] void abortWith(const std::string& what) {
  std::fprintf(stderr, "\ntest support: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

ScratchDir::ScratchDir(std::string_view prefix, const std::string& base) {
  std::error_code ec;
  const stdfs::path parent = base.empty() ? stdfs::temp_directory_path(ec) : stdfs::path(base);
  if (ec) abortWith("no temporary directory: " + ec.message());
  std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) abortWith("cannot create a scratch directory " + tmpl);
  path_ = stdfs::canonical(tmpl, ec).string();
  if (ec) abortWith("cannot resolve " + tmpl + ": " + ec.message());
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  stdfs::permissions(path_, stdfs::perms::owner_all, stdfs::perm_options::add, ec);
  stdfs::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::list() const { return listDir(path_); }

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (stdfs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void writeFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) abortWith("cannot write " + path);
}

std::optional<std::string> readFileIfAny(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string readFile(const std::string& path) { return readFileIfAny(path).value_or(""); }

bool fileExists(const std::string& path) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(path, ec));
}

}  // namespace orvane::test
