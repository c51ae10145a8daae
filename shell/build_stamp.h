// The time the program was built, fixed by the build: local date and time
// with fractional seconds, UTC offset and zone abbreviation, then the build
// clock's elapsed seconds, e.g. "2024-05-07 21:21:23.5201 +0200 CEST m=+0.000012".
#pragma once

namespace orvane {

extern const char kBuildStamp[];

}  // namespace orvane
