// Content-type sniffing after the WHATWG MIME Sniffing Standard's rules for
// a resource of unknown type (HTML and XML included), for the first bytes
// of a file (at most 512 are looked at).
#pragma once

#include <string>
#include <string_view>

namespace orvane {

inline constexpr size_t kSniffLength = 512;

// The sniffed type: a signature's type, "application/octet-stream" for
// binary data, otherwise "text/plain; charset=utf-8".
std::string sniffContentType(std::string_view header);

// Whether a content type is text: "text/" and any subtype.
inline bool isTextType(std::string_view type) { return type.starts_with("text/"); }

}  // namespace orvane
