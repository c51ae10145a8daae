// Unpacking a decrypted result into a folder of its own, safely: nothing of
// a hostile archive lands outside that folder, and nothing half-made is
// left under its name. The tree is built in a private temporary folder
// beside the target and renamed into place only when complete; a failure,
// a cancellation or a signal leaves the target's directory as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "decrypter/error.h"

namespace orvane {

// The name an input's unpacked result goes under: its base name without
// its last extension, then without a remaining ".tar.gz", ".tgz", ".tar" or
// ".gz" ("backup.enc" -> "backup", "logs.tar.gz.enc" -> "logs", "old.tgz" ->
// "old"); a name without an extension is kept whole, and so is one that
// would come out empty, "." or ".." (".tar.gz.enc"). A path without a base
// name ("dir/", "..") gives "unpacked".
std::string extractName(const std::string& inputPath);

struct ExtractOptions {
  // Replace an existing target whole; the old one goes only once the new
  // one is in place.
  bool force = false;
  // Called for each member left out, with its path as stored and why, as
  // one line of text: a symbolic link with an empty target or one whose
  // target, followed through the archive's other links, leads outside the
  // folder (and every symbolic link on Windows, where none are made); a
  // hard link to anything but a regular file extracted before it; a member
  // below a symbolic link or a file of the archive (nothing is written
  // through a link); a device, a FIFO or an entry of another type. Links
  // are judged, and reported, after every other member.
  std::function<void(const std::string& member, const std::string& why)> onSkipped;
};

struct Extracted {
  std::string path;     // the folder (or, for a result that is no archive, the file) made
  bool folder = true;   // false when the result was not an archive
  int64_t skipped = 0;  // members left out
};

// Unpacks the decrypted result at `resultPath` into `target`: an archive's
// members into the folder `target` (the tree `tar -xzf RESULT -C target`
// makes, for regular files, directories and links that stay inside it,
// with modification times, and modes without setuid, setgid and sticky
// bits); any other result into the file `target` (a gzip of one file
// decompressed). Member names are only ever used as paths below the
// folder, never handed to a shell. Modes are kept as GNU tar keeps them:
// whole for the superuser, less the umask for anyone else; folders made
// only as parents, and the folder itself unless the archive holds "./",
// get 0777 less the umask. Files are not flushed to disk one by one (tar
// does not either); the rename into place is.
//
// Fails, leaving nothing: "TARGET exists; use --force to replace it" (kind
// kExists); a member with an absolute path or one that climbs out with
// ".." refuses the whole result, the member named in the text; "No room in
// DIR for ..." when a member's declared size exceeds the free space left;
// "Decryption cancelled" when the current job is cancelled; the reader's
// and the file system's errors. Reports progress to the current job: bytes
// of the result read against its size.
//
// With `force`, an old target that cannot be removed whole once the new
// one is in place (an immutable file in it, a folder of another user's, a
// file system mounted inside) fails the call with "TARGET was replaced,
// but what it held before could not be removed whole and is left in
// DIR/.NAME.oldNNNNNNNNN (CAUSE)": the new one stays, and what is left of
// the old one is named, never left behind in silence.
Result<Extracted> extractResult(const std::string& resultPath, const std::string& target,
                                const ExtractOptions& options);

}  // namespace orvane
