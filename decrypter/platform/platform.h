// Small platform queries that are not about files.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace orvane::platform {

bool isTerminal(std::FILE* stream);
// The directory that holds the running executable ("" when unknown).
std::string executableDir();

}  // namespace orvane::platform

namespace orvane::platform {

// Shows `prompt` on the terminal and reads one line without echo. Returns
// nullopt when standard input is no terminal or cannot be read.
std::optional<std::string> readPasswordNoEcho(const std::string& prompt);

}  // namespace orvane::platform
