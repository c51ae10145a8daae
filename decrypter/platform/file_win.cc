// The platform layer on Windows: Win32 handles, UTF-8 paths converted to
// UTF-16 at this boundary only.
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "decrypter/platform/file.h"

namespace orvane {
namespace {

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

Error sysError(const char* op, const std::string& path, DWORD err) {
  std::string text = std::system_category().message(static_cast<int>(err));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return Error::make(std::string(op) + " " + path + ": " + text, static_cast<int>(err));
}

HANDLE h(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

Result<File> openWith(const std::string& path, DWORD access, DWORD disposition) {
  HANDLE f = CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return sysError("open", path, GetLastError());
  return File::fromHandle(reinterpret_cast<intptr_t>(f), path);
}

}  // namespace

// Windows has no permission bits for the owner-only modes: files created by
// the user are private to the user's profile by the default ACL.
Result<File> File::openRead(const std::string& path) { return openWith(path, GENERIC_READ, OPEN_EXISTING); }
Result<File> File::create(const std::string& path, unsigned) { return openWith(path, GENERIC_WRITE, CREATE_ALWAYS); }
Result<File> File::createNew(const std::string& path, unsigned) {
  return openWith(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
}

bool File::isOpen() const { return handle_ != -1; }

Result<size_t> File::read(Bytes buf) {
  if (handle_ == -1) return Error::make("read " + path_ + ": file already closed");
  size_t done = 0;
  while (done < buf.size()) {
    DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size() - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(h(handle_), buf.data() + done, want, &got, nullptr)) return sysError("read", path_, GetLastError());
    if (got == 0) break;
    done += got;
  }
  ReadCounter::add(done);
  return done;
}

Error File::write(ConstBytes buf) {
  if (handle_ == -1) return Error::make("write " + path_ + ": file already closed");
  size_t done = 0;
  while (done < buf.size()) {
    DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size() - done, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(h(handle_), buf.data() + done, want, &put, nullptr)) return sysError("write", path_, GetLastError());
    done += put;
  }
  return {};
}

Result<int64_t> File::seek(int64_t offset, Whence whence) {
  if (handle_ == -1) return Error::make("seek " + path_ + ": file already closed");
  LARGE_INTEGER distance, result;
  distance.QuadPart = offset;
  DWORD method = whence == Whence::kSet ? FILE_BEGIN : whence == Whence::kCurrent ? FILE_CURRENT : FILE_END;
  if (!SetFilePointerEx(h(handle_), distance, &result, method)) return sysError("seek", path_, GetLastError());
  return static_cast<int64_t>(result.QuadPart);
}

Result<int64_t> File::size() {
  if (handle_ == -1) return Error::make("stat " + path_ + ": file already closed");
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h(handle_), &size)) return sysError("stat", path_, GetLastError());
  return static_cast<int64_t>(size.QuadPart);
}

// Windows writes back lazily on its own; FlushFileBuffers does the rest.
struct File::Flusher {};

void File::FlusherDeleter::operator()(Flusher* flusher) const { delete flusher; }

void File::startFlush() { unflushed_ = 0; }

Error File::finishFlush() { return {}; }

Error File::sync() {
  if (handle_ == -1) return Error::make("sync " + path_ + ": file already closed");
  if (!FlushFileBuffers(h(handle_))) return sysError("sync", path_, GetLastError());
  return {};
}

Error File::tryLock() {
  if (handle_ == -1) return Error::make("lock " + path_ + ": file already closed");
  OVERLAPPED at{};
  if (!LockFileEx(h(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    DWORD err = GetLastError();
    if (err == ERROR_LOCK_VIOLATION) return Error::make("lock " + path_ + ": held by another decryption", kBusy);
    return sysError("lock", path_, err);
  }
  return {};
}

Result<bool> File::isLinkedAt(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION open{}, named{};
  if (!GetFileInformationByHandle(h(handle_), &open)) return sysError("stat", path_, GetLastError());
  HANDLE other = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (other == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return false;
    return sysError("stat", path, err);
  }
  bool same = GetFileInformationByHandle(other, &named) && open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
              open.nFileIndexHigh == named.nFileIndexHigh && open.nFileIndexLow == named.nFileIndexLow;
  CloseHandle(other);
  return same;
}

Error File::close() {
  if (handle_ == -1) return {};
  HANDLE f = h(handle_);
  handle_ = -1;
  if (!CloseHandle(f)) return sysError("close", path_, GetLastError());
  return {};
}

namespace fs {

Error rename(const std::string& from, const std::string& to) {
  if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return sysError("rename", from, GetLastError());
  }
  return {};
}

Error remove(const std::string& path) {
  if (!DeleteFileW(wide(path).c_str())) return sysError("remove", path, GetLastError());
  return {};
}

Error removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::u8path(path), ec);
  if (ec) return Error::make("remove " + path + ": " + ec.message());
  return {};
}

Error checkPathText(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Error::make(std::string(kPathHasNul));
  if (!path.empty() && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                                           nullptr, 0) == 0) {
    return Error::make("Invalid path: it is not UTF-8 text");
  }
  return {};
}

Error makeDirNew(const std::string& path, unsigned) {
  if (!CreateDirectoryW(wide(path).c_str(), nullptr)) return sysError("mkdir", path, GetLastError());
  return {};
}

std::string tempDir() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::string(".") : dir.u8string();
}

bool isExistsError(const Error& err) {
  return err.sysCode() == ERROR_FILE_EXISTS || err.sysCode() == ERROR_ALREADY_EXISTS;
}


Error setTimes(const std::string& path, int64_t seconds) {
  HANDLE f = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return sysError("chtimes", path, GetLastError());
  // 100-nanosecond intervals since 1601-01-01.
  ULARGE_INTEGER t;
  t.QuadPart = static_cast<ULONGLONG>(seconds + 11644473600LL) * 10000000ULL;
  FILETIME ft{t.LowPart, t.HighPart};
  BOOL ok = SetFileTime(f, nullptr, &ft, &ft);
  DWORD err = GetLastError();
  CloseHandle(f);
  if (!ok) return sysError("chtimes", path, err);
  return {};
}

// MoveFileEx with MOVEFILE_WRITE_THROUGH already flushed the rename.
Error syncDir(const std::string&) { return {}; }

// The space left to the calling user, quotas included.
Result<int64_t> freeSpace(const std::string& path) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(wide(path).c_str(), &available, nullptr, nullptr)) {
    return sysError("free space", path, GetLastError());
  }
  return static_cast<int64_t>(available.QuadPart);
}

}  // namespace fs
}  // namespace orvane
