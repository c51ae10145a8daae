// Windows: the C runtime's descriptors over the system's handles. Reads and
// writes block; the console's control handler cancels them on an
// interruption.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "decrypter/platform/paths.h"
#include "decrypter/platform/stream.h"

namespace orvane::platform {
namespace {

// One call of the C runtime moves at most this much.
constexpr size_t kMaxPiece = 1u << 30;

// The names Windows gives its devices in every directory: "NUL", "con",
// "COM1:". (With an extension they name devices only before Windows 11.)
bool isDeviceName(std::string base) {
  if (base.ends_with(':')) base.pop_back();
  std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return std::toupper(c); });
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* name : kNames) {
    if (base == name) return true;
  }
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

std::optional<FileIdentity> handleIdentity(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

bool waitReady(int fd, Ready, int, int timeoutMs) {
  if (fd < 0 && timeoutMs > 0) Sleep(static_cast<DWORD>(timeoutMs));
  return false;
}

// A stream opened by its UTF-16 name.
int openStream(const std::string& path, bool write) {
  int flags = (write ? _O_WRONLY : _O_RDONLY) | _O_BINARY | _O_NOINHERIT;
  return ::_wopen(toNativePath(path).c_str(), flags);
}

// Windows has no such wait: a named pipe's client opens an existing
// instance or fails.
bool noReaderYet(int) { return false; }

bool retryable(int) { return false; }

long readStream(int fd, void* to, size_t n) { return ::_read(fd, to, static_cast<unsigned>(std::min(n, kMaxPiece))); }
long writeStream(int fd, const void* from, size_t n) {
  return ::_write(fd, from, static_cast<unsigned>(std::min(n, kMaxPiece)));
}
void closeStream(int fd) { ::_close(fd); }

std::optional<int64_t> regularFileSize(int fd) {
  auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  LARGE_INTEGER size{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) return std::nullopt;
  return size.QuadPart;
}

// A pipe takes a whole write or blocks.
size_t pipeWritePiece() { return SIZE_MAX; }

bool isStreamPath(const std::string& path) {
  if (path.starts_with("\\\\.\\") || path.starts_with("//./")) return true;
  return isDeviceName(splitPath(path).base);
}

std::optional<FileIdentity> identityOf(const std::string& path) {
  HANDLE handle = CreateFileW(toNativePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  auto found = handleIdentity(handle);
  CloseHandle(handle);
  return found;
}

std::optional<FileIdentity> identityOf(int fd) {
  return handleIdentity(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
}

}  // namespace orvane::platform
