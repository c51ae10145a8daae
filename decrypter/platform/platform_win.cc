#include <conio.h>
#include <io.h>
#include <windows.h>

#include <filesystem>
#include <iostream>

#include "decrypter/platform/platform.h"

namespace orvane::platform {

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

std::string executableDir() {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  if (n == 0 || n == std::size(buf)) return "";
  return std::filesystem::path(std::wstring(buf, n)).parent_path().u8string();
}

std::optional<std::string> readPasswordNoEcho(const std::string& prompt, int /*wakeFd*/) {
  if (!_isatty(_fileno(stdin))) return std::nullopt;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  bool restore = GetConsoleMode(in, &mode) != 0;
  if (restore) SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::fprintf(stderr, "%s", prompt.c_str());
  std::string line;
  bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (restore) SetConsoleMode(in, mode);
  std::fprintf(stderr, "\n");
  if (!ok) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace orvane::platform
