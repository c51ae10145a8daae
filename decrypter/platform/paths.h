// Path texts: UTF-8 paths split, joined and cleaned lexically, and turned
// into the platform's native path type. '\\' and '/' both separate on every
// platform, because the input paths come from Windows tools too.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

// A path split after its last '\\' or '/', or after a leading drive such as
// "C:" when it has no separator. `dir` keeps its trailing separator.
struct PathParts {
  std::string dir;
  std::string base;
};
PathParts splitPath(std::string_view path);

// `dir` and `name` with one separator between them; `name` alone when `dir`
// is empty.
std::string joinPath(std::string_view dir, std::string_view name);

// True for '/' and for `sep`.
bool isSeparator(char c, char sep);
// The length of a leading volume name ("C:", "\\\\host\\share") when `sep` is
// '\\'; 0 otherwise.
size_t volumeLength(std::string_view path, char sep);
// Drops empty and "." components and resolves ".." against the component
// before it; ".." at the root of a rooted path is dropped, at the start of a
// relative one kept. An empty result is ".". Separators become `sep`.
std::string cleanPath(std::string_view path, char sep);

// A text as it is shown on one line (a message, a line of a list): control
// characters, which a hostile name may hold, as C escapes ("\n", "\t",
// "\x1b"; a NUL byte, which no file name can hold, as "\0"), so that one
// line stays one line and a terminal takes no command from it. A backslash
// stays as it is: it separates Windows paths.
std::string oneLine(std::string_view text);
// A path as error texts show it: oneLine.
inline std::string shownPath(std::string_view path) { return oneLine(path); }

// A UTF-8 path text as the platform's path, and back.
std::filesystem::path toNativePath(std::string_view utf8);
std::string fromNativePath(const std::filesystem::path& path);

}  // namespace orvane
