// The file layer's system calls, wrapped at link time (-Wl,--wrap=NAME): a
// call to NAME from the library lands in __wrap_NAME, which checks it
// against the active policy and passes it on to __real_NAME.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/support.h"

extern "C" {
// Under -Wl,--wrap the __real_ names resolve to the original functions, so each wrapper below
// reaches the system through these after its own check.
int __real_open(const char* path, int flags, ...);
int __real_mkdir(const char* path, mode_t mode);
int __real_rename(const char* from, const char* to);
int __real_unlink(const char* path);
ssize_t __real_read(int fd, void* buf, size_t n);
ssize_t __real_pread(int fd, void* buf, size_t n, off_t offset);
}

namespace orvane::fuzz {
namespace {

// The policy of the live Sandbox, a heap copy it owns, or null when none is alive; with null,
// every wrapper passes its call straight through and records nothing.
const SandboxPolicy* active = nullptr;
// Cleared by each new Sandbox, so touchedPaths reports only the calls made under the last one.
std::vector<std::string> touched;

// Relative paths are resolved against the current directory and normalised lexically, without
// following links, then compared as a prefix ending at a '/': with root "/s/m", "/s/m2/x" is
// outside and "/s/m/../m/x" becomes "/s/m/x", inside. This relies on the root having no trailing
// '/'.
bool inside(const char* path) {
  std::error_code ec;
  std::filesystem::path p(path);
  if (p.is_relative()) p = std::filesystem::current_path(ec) / p;
  std::string s = p.lexically_normal().string();
  const std::string& root = active->root;
  return s == root ||
         (s.size() > root.size() && s.compare(0, root.size(), root) == 0 && s[root.size()] == '/');
}

// True when the call may go on; otherwise errno is set (or the run aborts).
bool allowed(const char* path, Outside outside, const char* what) {
  // The path is recorded before the decision, so refused calls also appear in touchedPaths.
  if (active != nullptr) touched.emplace_back(path);
  if (active == nullptr || outside == Outside::kAllow || inside(path)) return true;
  if (outside == Outside::kAbort)
    fail("the code under test reached outside its directory", std::string(what) + " " + path);
  // kDeny makes the wrapper return -1 with this errno, as a real refusal would.
  errno = EACCES;
  return false;
}

// A cap of 0 means no cap; with cap 7 a read of 4096 asks the kernel for 7 bytes, so callers must
// cope with short reads.
size_t capped(size_t n) {
  return active != nullptr && active->readCap != 0 ? std::min(n, active->readCap) : n;
}

}  // namespace

Sandbox::Sandbox(SandboxPolicy policy) {
  // There is one global slot for the policy, so a second live Sandbox would overwrite the first.
  if (active != nullptr) fail("sandboxes do not nest");
  active = new SandboxPolicy(std::move(policy));
  touched.clear();
}

Sandbox::~Sandbox() {
  delete active;
  active = nullptr;
}

const std::vector<std::string>& touchedPaths() { return touched; }

}  // namespace orvane::fuzz

using orvane::fuzz::allowed;

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  // open only takes a third argument when it may create a file, so the mode is read from the
  // varargs only then and is 0 otherwise.
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, unsigned));
    va_end(ap);
  }
  // O_RDONLY is 0, so an open counts as a read only when none of these flags is set.
  const bool writes = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
  const auto* policy = orvane::fuzz::active;
  if (policy != nullptr && !allowed(path, writes ? policy->writes : policy->reads, "open")) return -1;
  return __real_open(path, flags, mode);
}

int __wrap_mkdir(const char* path, mode_t mode) {
  if (orvane::fuzz::active != nullptr && !allowed(path, orvane::fuzz::active->writes, "mkdir")) return -1;
  return __real_mkdir(path, mode);
}

int __wrap_rename(const char* from, const char* to) {
  const auto* policy = orvane::fuzz::active;
  if (policy != nullptr &&
      (!allowed(from, policy->writes, "rename") || !allowed(to, policy->writes, "rename"))) {
    return -1;
  }
  return __real_rename(from, to);
}

int __wrap_unlink(const char* path) {
  if (orvane::fuzz::active != nullptr && !allowed(path, orvane::fuzz::active->writes, "unlink")) return -1;
  return __real_unlink(path);
}

// Reads work on descriptors, so they are only capped, never checked against the root.
ssize_t __wrap_read(int fd, void* buf, size_t n) { return __real_read(fd, buf, orvane::fuzz::capped(n)); }

ssize_t __wrap_pread(int fd, void* buf, size_t n, off_t offset) {
  return __real_pread(fd, buf, orvane::fuzz::capped(n), offset);
}

}  // extern "C"
