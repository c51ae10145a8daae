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

// A text as it is shown on one line (a message, a name on a terminal):
// control characters, which a hostile name may hold, as C escapes ("\n",
// "\t", "\x1b"; a NUL byte, which no file name can hold, as "\0"; a C1
// control, U+0080 to U+009F, as its two bytes, "\xc2\x9b"), so that one
// line stays one line and a terminal takes no command from it. A backslash
// stays as it is: it separates Windows paths.
std::string oneLine(std::string_view text);

// A member's name as tar -t shows it in a UTF-8 locale, always escaped:
// "\\" for a backslash, "\a" "\b" "\f" "\n" "\r" "\t" "\v" for those
// controls, and a backslash and three octal digits ("\033", "\377") for
// every other byte of a control character (C0, DEL, C1), of a line or
// paragraph separator (U+2028, U+2029), of a noncharacter (U+FDD0 to
// U+FDEF, U+xxFFFE, U+xxFFFF), and for every byte that is not part of valid
// UTF-8 (overlong forms and surrogates included). Code points that tar
// escapes by its C library's table of unassigned ones stay as they are.
std::string tarQuoted(std::string_view text);
// A path as error texts show it: oneLine.
inline std::string shownPath(std::string_view path) { return oneLine(path); }

// A UTF-8 path text as the platform's path, and back.
std::filesystem::path toNativePath(std::string_view utf8);
std::string fromNativePath(const std::filesystem::path& path);

}  // namespace orvane
