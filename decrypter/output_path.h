// Where a request's output goes, and when two output paths are one output.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// The output path derived from the input path alone: "decrypted_" before
// the input's name, its last three bytes (never half a UTF-8 character)
// dropped, and "tar.gz" added unless the name then holds "tar.gz" or "tgz".
std::string outputPath(std::string_view inFile);

// The identity of an output: the directory entry that writing it replaces.
// Every spelling of one entry ("a", "./a", "d/../a", a path through a linked
// directory) has the same key; a link at the entry itself is not followed,
// since writing replaces the link, never its target. UTF-8 on every
// platform. Falls back on the path as given when it cannot be made absolute.
std::string outputKey(const std::string& path);

}  // namespace orvane
