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

// Shows `prompt` on the terminal and reads one line without echo, its bytes
// unchanged. Returns nullopt when standard input is no terminal or cannot
// be read, or when `wakeFd` (a descriptor polled beside the terminal where
// the platform has poll; -1 for none) turns readable first. The terminal's
// echo is back on when it returns.
std::optional<std::string> readPasswordNoEcho(const std::string& prompt, int wakeFd = -1);

}  // namespace orvane::platform
