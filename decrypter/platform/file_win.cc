// The platform layer on Windows: Win32 handles, UTF-8 paths converted to
// UTF-16 at this boundary only.
#include <windows.h>
#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "decrypter/platform/file.h"
#include "decrypter/platform/paths.h"
#include "decrypter/platform/platform.h"

namespace orvane {

using platform::toUtf8;
using platform::toWide;

namespace {

// A path as the wide file APIs take it. Past MAX_PATH they need the
// extended form: fully qualified, backslashes only, "\\?\" in front (UNC
// paths "\\?\UNC\server\share\..."), so long paths get exactly that.
std::wstring winPath(const std::string& utf8) {
  std::wstring path = toWide(utf8);
  // Room for the 8.3 name that CreateDirectory needs after a directory's path.
  constexpr size_t kShortLimit = MAX_PATH - 12;
  if (path.size() < kShortLimit || path.rfind(L"\\\\?\\", 0) == 0) return path;
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  if (full.rfind(L"\\\\.\\", 0) == 0) return full;  // a device
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The system's text for `err`, without the trailing ".\r\n".
std::string systemText(DWORD err) {
  std::string text = std::system_category().message(static_cast<int>(err));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text;
}

Error sysError(const char* op, const std::string& path, DWORD err) {
  return Error::make(std::string(op) + " " + shownPath(path) + ": " + systemText(err), static_cast<int>(err));
}

// A NUL byte would end the wide text early and name another file: such a
// path is refused before any call, as an invalid name.
bool holdsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

HANDLE h(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// What 0600 and 0700 are on Linux: a protected DACL that grants the
// current user alone full access, inherited by what a directory holds.
class OwnerOnly {
 public:
  OwnerOnly() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buf(size, '\0');
    wchar_t* sid = nullptr;
    if (size != 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) {
      std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
      LocalFree(sid);
      if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                                nullptr)) {
        descriptor_ = nullptr;
      }
    }
    CloseHandle(token);
  }
  ~OwnerOnly() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  // Attributes for a new item with `mode`: the owner-only descriptor when
  // the mode gives group and others nothing, else the inherited default.
  SECURITY_ATTRIBUTES* attributesFor(unsigned mode) {
    if ((mode & 077) != 0 || descriptor_ == nullptr) return nullptr;
    attributes_ = {sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
    return &attributes_;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

SECURITY_ATTRIBUTES* securityFor(unsigned mode) {
  static OwnerOnly ownerOnly;
  return ownerOnly.attributesFor(mode);
}

// Every open lets others read, write and delete or rename the file, as a
// POSIX open does; a viewer that holds the file open does not stop us, and
// we do not stop it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

// Only files on a disk: a pipe, a console or a device such as NUL or COM1
// is refused once opened, before anything reads from it. (Opening one does
// not block on Windows; reading may.) A directory, which CreateFile refuses
// as "access denied", is refused as what it is.
Result<File> File::openRead(const std::string& path) {
  if (holdsNul(path)) return sysError("open", path, ERROR_INVALID_NAME);
  const std::wstring name = winPath(path);
  HANDLE f = CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Error::make("open " + path + ": " + std::string(kNotRegularFile));
    }
    return sysError("open", path, err);
  }
  File file(reinterpret_cast<intptr_t>(f), path);
  if (GetFileType(f) != FILE_TYPE_DISK) return Error::make("open " + path + ": " + std::string(kNotRegularFile));
  return file;
}

Result<File> File::create(const std::string& path, unsigned mode) {
  if (holdsNul(path)) return sysError("open", path, ERROR_INVALID_NAME);
  HANDLE f = CreateFileW(winPath(path).c_str(), GENERIC_WRITE, kShareAll, securityFor(mode), CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return sysError("open", path, GetLastError());
  return File(reinterpret_cast<intptr_t>(f), path);
}

Result<File> File::createNew(const std::string& path, unsigned mode) {
  if (holdsNul(path)) return sysError("open", path, ERROR_INVALID_NAME);
  HANDLE f = CreateFileW(winPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, securityFor(mode),
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return sysError("open", path, GetLastError());
  return File(reinterpret_cast<intptr_t>(f), path);
}

bool File::isOpen() const { return handle_ != -1; }

Result<size_t> File::read(Bytes buf) {
  if (handle_ == -1) return Error::make("read " + path_ + ": file already closed");
  size_t done = 0;
  while (done < buf.size()) {
    DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size() - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(h(handle_), buf.data() + done, want, &got, nullptr)) {
      DWORD err = GetLastError();
      if (err == ERROR_BROKEN_PIPE) break;  // a pipe's writer has closed: its end
      return sysError("read", path_, err);
    }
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

// The size is set where the file pointer stands; the pointer is put back.
Error File::setSize(int64_t size) {
  if (handle_ == -1) return Error::make("truncate " + path_ + ": file already closed");
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = size;
  if (!SetFileInformationByHandle(h(handle_), FileEndOfFileInfo, &info, sizeof info)) {
    return sysError("truncate", path_, GetLastError());
  }
  return {};
}

void File::allowHoles() {
  DWORD returned = 0;
  (void)DeviceIoControl(h(handle_), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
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
    if (err == ERROR_LOCK_VIOLATION) return Error::busy("lock " + path_ + ": held by another decryption");
    return sysError("lock", path_, err);
  }
  return {};
}

Result<bool> File::isLinkedAt(const std::string& path) {
  if (holdsNul(path)) return false;
  BY_HANDLE_FILE_INFORMATION open{}, named{};
  if (!GetFileInformationByHandle(h(handle_), &open)) return sysError("stat", path_, GetLastError());
  HANDLE other = CreateFileW(winPath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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

// Replaces `to` in one step and flushes the change to disk before
// returning. Windows refuses the replace while another program holds `to`
// open without sharing delete access (an editor, a viewer): the text then
// names the output, not only our temporary file.
Error rename(const std::string& from, const std::string& to) {
  if (holdsNul(from) || holdsNul(to)) {
    return Error::make("rename " + shownPath(from) + " " + shownPath(to) + ": " + systemText(ERROR_INVALID_NAME),
                       ERROR_INVALID_NAME);
  }
  if (!MoveFileExW(winPath(from).c_str(), winPath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD err = GetLastError();
    return Error::make("rename " + shownPath(from) + " " + shownPath(to) + ": " + systemText(err), static_cast<int>(err));
  }
  return {};
}

Error remove(const std::string& path) {
  if (holdsNul(path)) return sysError("remove", path, ERROR_INVALID_NAME);
  if (!DeleteFileW(winPath(path).c_str())) return sysError("remove", path, GetLastError());
  return {};
}

Error removeAll(const std::string& path) {
  if (holdsNul(path)) return sysError("remove", path, ERROR_INVALID_NAME);
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(winPath(path)), ec);
  if (ec) return Error::make("remove " + path + ": " + ec.message(), ec.value());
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

Error makeDirNew(const std::string& path, unsigned mode) {
  if (holdsNul(path)) return sysError("mkdir", path, ERROR_INVALID_NAME);
  if (!CreateDirectoryW(winPath(path).c_str(), securityFor(mode))) return sysError("mkdir", path, GetLastError());
  return {};
}

// %TMP%, %TEMP% or %USERPROFILE% (GetTempPath's order), without the
// trailing backslash.
std::string tempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(static_cast<DWORD>(std::size(buf)), buf);
  if (n == 0 || n >= std::size(buf)) return ".";
  std::wstring dir(buf, n);
  if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
  return toUtf8(dir);
}

// A directory opens only with backup semantics; a reparse point is opened
// itself, not followed.
Error setTimes(const std::string& path, int64_t seconds) {
  if (holdsNul(path)) return sysError("chtimes", path, ERROR_INVALID_NAME);
  HANDLE f = CreateFileW(winPath(path).c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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
  if (holdsNul(path)) return sysError("free space", path, ERROR_INVALID_NAME);
  // GetDiskFreeSpaceEx takes a directory: a file's own directory stands in.
  std::wstring where = winPath(path);
  DWORD attributes = GetFileAttributesW(where.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    size_t cut = where.find_last_of(L"\\/");
    where = cut == std::wstring::npos ? L"." : where.substr(0, cut + 1);
  }
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(where.c_str(), &available, nullptr, nullptr)) {
    return sysError("free space", path, GetLastError());
  }
  return static_cast<int64_t>(available.QuadPart);
}

Result<EntryKind> entryKind(const std::string& path) {
  if (holdsNul(path)) return sysError("stat", path, ERROR_INVALID_NAME);
  DWORD attributes = GetFileAttributesW(winPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return EntryKind::kNone;
    return sysError("stat", path, err);
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::kDirectory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::kOther;
  return EntryKind::kFile;
}

// Without MOVEFILE_REPLACE_EXISTING a move never replaces; directories
// move too, within one volume.
Error renameNoReplace(const std::string& from, const std::string& to) {
  if (holdsNul(from) || holdsNul(to)) {
    return Error::make("rename " + shownPath(from) + " " + shownPath(to) + ": " + systemText(ERROR_INVALID_NAME),
                       ERROR_INVALID_NAME);
  }
  if (!MoveFileExW(winPath(from).c_str(), winPath(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    DWORD err = GetLastError();
    return Error::make("rename " + shownPath(from) + " " + shownPath(to) + ": " + systemText(err),
                       static_cast<int>(err));
  }
  return {};
}

Error removeDir(const std::string& path) {
  if (holdsNul(path)) return sysError("remove", path, ERROR_INVALID_NAME);
  if (!RemoveDirectoryW(winPath(path).c_str())) return sysError("remove", path, GetLastError());
  return {};
}

Error makeHardLink(const std::string& existing, const std::string& path) {
  if (holdsNul(existing) || holdsNul(path)) return sysError("link", path, ERROR_INVALID_NAME);
  if (!CreateHardLinkW(winPath(path).c_str(), winPath(existing).c_str(), nullptr)) {
    return sysError("link", path, GetLastError());
  }
  return {};
}

bool symlinksSupported() { return false; }

Error makeSymlink(const std::string&, const std::string& path) { return sysError("symlink", path, ERROR_NOT_SUPPORTED); }

Error setMode(const std::string&, unsigned) { return {}; }

unsigned creationModeMask() { return 0777; }

bool isSuperuser() { return false; }

}  // namespace fs

// A directory is held by its path: each call joins the name to it and
// works as the fs:: calls do. A folder is opened only when it is one and
// no reparse point, so nothing below is reached through a link or a
// junction; the cost of a step still grows with the path's length here.
namespace {

// A name that is one component: no separator, no NUL byte.
bool badName(const std::string& name) {
  return name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos;
}

Error openAsDir(const std::string& path) {
  TRY_ASSIGN(const fs::EntryKind kind, fs::entryKind(path));
  if (kind == fs::EntryKind::kNone) return sysError("open", path, ERROR_PATH_NOT_FOUND);
  if (kind != fs::EntryKind::kDirectory) return sysError("open", path, ERROR_DIRECTORY);
  return {};
}

}  // namespace

Result<Dir> Dir::open(const std::string& path) {
  if (holdsNul(path)) return sysError("open", path, ERROR_INVALID_NAME);
  TRY(openAsDir(path));
  return Dir(0, path);
}

Result<Dir> Dir::openDir(const std::string& name) const {
  if (badName(name)) return sysError("open", pathOf(name), ERROR_INVALID_NAME);
  TRY(openAsDir(pathOf(name)));
  return Dir(0, pathOf(name));
}

Result<Dir> Dir::openParent() const { return Dir::open(splitPath(path_).dir); }

bool Dir::isOpen() const { return handle_ != -1; }

void Dir::close() { handle_ = -1; }

Result<fs::EntryKind> Dir::kindOf(const std::string& name) const {
  if (badName(name)) return sysError("stat", pathOf(name), ERROR_INVALID_NAME);
  return fs::entryKind(pathOf(name));
}

Error Dir::makeDir(const std::string& name, unsigned mode) const {
  if (badName(name)) return sysError("mkdir", pathOf(name), ERROR_INVALID_NAME);
  return fs::makeDirNew(pathOf(name), mode);
}

Result<File> Dir::createFile(const std::string& name, unsigned mode) const {
  if (badName(name)) return sysError("open", pathOf(name), ERROR_INVALID_NAME);
  return File::createNew(pathOf(name), mode);
}

Error Dir::remove(const std::string& name) const {
  if (badName(name)) return sysError("remove", pathOf(name), ERROR_INVALID_NAME);
  return fs::remove(pathOf(name));
}

Error Dir::removeDir(const std::string& name) const {
  if (badName(name)) return sysError("remove", pathOf(name), ERROR_INVALID_NAME);
  return fs::removeDir(pathOf(name));
}

Error Dir::setMode(const std::string&, unsigned) const { return {}; }

Error Dir::setTimes(const std::string& name, int64_t seconds) const {
  if (badName(name)) return sysError("chtimes", pathOf(name), ERROR_INVALID_NAME);
  return fs::setTimes(pathOf(name), seconds);
}

Error Dir::makeSymlink(const std::string&, const std::string& name) const {
  return sysError("symlink", pathOf(name), ERROR_NOT_SUPPORTED);
}

Error Dir::makeHardLink(const Dir& from, const std::string& existing, const std::string& name) const {
  if (badName(existing) || badName(name)) return sysError("link", pathOf(name), ERROR_INVALID_NAME);
  return fs::makeHardLink(from.pathOf(existing), pathOf(name));
}

}  // namespace orvane
