// Small platform queries that are not about files.
#pragma once

#include <cstdio>
#include <string>

namespace orvane::platform {

bool isTerminal(std::FILE* stream);
// The directory that holds the running executable ("" when unknown).
std::string executableDir();

}  // namespace orvane::platform
