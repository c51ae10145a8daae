// Windows: UTF-16 at the system's interfaces, UTF-8 everywhere else.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "decrypter/platform/platform.h"

namespace orvane::platform {

std::wstring toWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

namespace {

HANDLE handleOf(std::FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

// _isatty is true for every character device, NUL included; only a console
// has a console mode.
bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

// Reads a line from the console as typed, echoing it when `echo`. nullopt
// when reading fails.
std::optional<std::string> readConsoleLine(HANDLE in, bool echo) {
  DWORD mode = 0;
  GetConsoleMode(in, &mode);
  DWORD lineMode = (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
  if (echo) lineMode |= ENABLE_ECHO_INPUT;
  SetConsoleMode(in, lineMode);
  std::wstring line;
  bool ok = true;
  for (;;) {
    wchar_t buf[256];
    DWORD got = 0;
    if (!ReadConsoleW(in, buf, static_cast<DWORD>(std::size(buf)), &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    line.append(buf, got);
    if (line.back() == L'\n') break;
  }
  SetConsoleMode(in, mode);
  if (!ok) return std::nullopt;
  while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
  return toUtf8(line);
}

UINT savedOutputCodePage = 0;

void restoreOutputCodePage() { SetConsoleOutputCP(savedOutputCodePage); }

}  // namespace

bool isTerminal(std::FILE* stream) { return isConsole(handleOf(stream)); }

std::optional<size_t> terminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return std::nullopt;
  int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) return std::nullopt;
  return static_cast<size_t>(columns);
}

std::string executableDir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);  // truncated: a long path
  }
  std::wstring dir = std::filesystem::path(buf).parent_path().wstring();
  return toUtf8(dir);
}

std::vector<std::string> arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(toUtf8(wide[i]));
  LocalFree(wide);
  return args;
}

std::optional<std::string> environment(const std::string& name) {
  const std::wstring wideName = toWide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, but empty
    }
    if (n < value.size()) {
      value.resize(n);
      return toUtf8(value);
    }
    value.resize(n);  // n counts the terminating NUL when the buffer was short
  }
}

// The Windows heap keeps freed blocks of this size for reuse itself.
void setUpAllocator() {}

std::vector<std::string> configDirs() {
  std::string appData = environment("APPDATA").value_or("");
  if (appData.empty()) return {};
  return {appData};
}

// The C runtime keeps its descriptors 0 to 2 for the standard handles
// whether the process was given them or not, so no file opened later takes
// their numbers.
void openStandardDescriptors() {}

void setUpStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if ((isTerminal(stdout) || isTerminal(stderr)) && savedOutputCodePage == 0) {
    // The console shows our bytes as UTF-8 while we run; the user's code
    // page comes back at exit.
    savedOutputCodePage = GetConsoleOutputCP();
    if (savedOutputCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) std::atexit(restoreOutputCodePage);
  }
  // The progress line is redrawn with "\r" and erased with ESC [ K, which
  // consoles since Windows 10 carry out when asked to.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (isConsole(err) && GetConsoleMode(err, &mode)) SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

// The interrupt wake descriptor has no console counterpart: Ctrl+C reaches
// the console control handler, which cancels the main thread's read.
std::optional<std::string> readPasswordNoEcho(const std::string& prompt, int /*wakeFd*/) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (!isConsole(in)) return std::nullopt;
  std::fprintf(stderr, "%s", prompt.c_str());
  std::fflush(stderr);
  auto line = readConsoleLine(in, false);
  std::fprintf(stderr, "\n");
  return line;
}

}  // namespace orvane::platform
