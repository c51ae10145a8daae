// Small platform queries that are not about files: the command line, the
// environment, the standard streams and the terminal. Text is UTF-8 on
// every platform; on Windows these functions talk to the system in UTF-16.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

// True only for a terminal a person types at (on Windows a console, not
// NUL or another character device).
bool isTerminal(std::FILE* stream);
// The width in columns of the terminal that standard error shows on;
// nothing when it is none or cannot tell.
std::optional<size_t> terminalWidth();
// The directory that holds the running executable ("" when unknown).
std::string executableDir();

// The program's arguments, argv[0] included. On Windows they come from the
// wide command line, so names outside the ANSI code page survive.
std::vector<std::string> arguments(int argc, char** argv);
// An environment variable's value; nullopt when it is not set.
std::optional<std::string> environment(const std::string& name);
// Opens the null device on any of the standard descriptors 0, 1 and 2 that
// the program was started without, so that no file the program opens later
// takes their numbers (and is then read or written as a standard stream): a
// closed standard input reads as empty, and a write to a closed standard
// output or error fails (the null device is opened read-only there). Call
// first in main, before anything opens a file.
void openStandardDescriptors();
// The directories that hold the user's and then the machine's
// configuration, most specific first: on Windows %APPDATA%; elsewhere the
// XDG base directories ($XDG_CONFIG_HOME, else ~/.config; then each of
// $XDG_CONFIG_DIRS, else /etc/xdg; relative ones ignored, as the rules say).
std::vector<std::string> configDirs();
// Sets the standard streams up for the program's text: bytes pass as
// written (no CRLF for "\n" on Windows) and UTF-8 shows right on a console.
void setUpStandardStreams();
// Sets the memory allocator up for the decrypters' buffers (up to a few MiB,
// made and freed for every file, every member of an archive): they come
// from the heap and stay there when freed, rather than each being mapped
// afresh, whose every page then costs a fault on first touch; and threads
// share two heaps rather than one each, so that what one request freed
// serves the next. Call once, at start, before any thread.
void setUpAllocator();

// Shows `prompt` on the terminal and reads one line without echo, its bytes
// unchanged. Returns nullopt when standard input is no terminal or cannot
// be read, or when `wakeFd` (a descriptor polled beside the terminal where
// the platform has poll; -1 for none) turns readable first. The terminal's
// echo is back on when it returns.
std::optional<std::string> readPasswordNoEcho(const std::string& prompt, int wakeFd = -1);

#ifdef _WIN32
// UTF-8 and UTF-16, both ways.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);
#endif

}  // namespace orvane::platform
