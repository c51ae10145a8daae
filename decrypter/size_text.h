// A size as people read it, the same in the window and on the command line:
// below 1 KiB the exact count ("1 byte", "1023 bytes"), from there one
// decimal in binary units ("1.4 KiB", "3.8 MiB", "1.0 GiB"), rounded half
// up on the tenth, and moved to the next unit when the tenths reach 1024.0
// ("1.0 MiB", never "1024.0 KiB"). The page's format_size (contents.js)
// follows the same rule, with the same table of cases in its test.
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// "unknown size" for a negative size (a gzip member not read to its end).
std::string sizeText(int64_t bytes);

}  // namespace orvane
