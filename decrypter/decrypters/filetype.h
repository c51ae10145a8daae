// What a file looks like from its first bytes, for the legacy archive
// decrypter: the input must be gzip; each member is sniffed to pick its
// decrypter.
#pragma once

#include <string>
#include <string_view>

#include "decrypter/error.h"

namespace orvane {

inline constexpr std::string_view kReopenFailed = "Failed to reopen file for validation: ";
inline constexpr std::string_view kReadHeaderFailed = "Failed to read file header for validation: ";
inline constexpr std::string_view kNotGzip = "File isn't valid gzip, it's: ";

// True when the file's first bytes sniff as "application/x-gzip"; logs
// "File isn't valid gzip, it's: " and the type when not.
Result<bool> isFileTypeGzip(const std::string& path);
// The sniffed content type of the file's first 512 bytes.
Result<std::string> checkMime(const std::string& path);

}  // namespace orvane
