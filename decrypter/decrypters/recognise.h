// Recognising which of the encrypted forms a file is, from its head and
// tail only: nothing is written, and at most a few KiB are read however
// large the file.
#pragma once

#include <string>
#include <vector>

#include "decrypter/decrypters/table.h"
#include "decrypter/error.h"
#include "decrypter/settings.h"

namespace orvane {

struct Recognition {
  enum class Verdict {
    kOne,      // candidates holds the one type
    kSeveral,  // candidates holds every type the file may be
    kNone,     // the file is none of the forms; candidates is empty
  };
  Verdict verdict = Verdict::kNone;
  std::vector<const DecrypterType*> candidates;
  // Why, in words, for logs and tests ("gzip magic", "Salted__ after base64", ...).
  std::string evidence;
};

// Recognises the file at `path`. `typedPassword` (empty when none was
// typed) and the configured defaults decide between the salted types where
// the length cannot. Fails only when the file cannot be opened or read.
Result<Recognition> recognise(const std::string& path, const std::string& typedPassword, const Settings& settings);

// A hint for a failure of `chosen` on this file: " — this file looks like
// ..." naming what it looks like, or " — this file is not one of the
// encrypted forms this program reads"; empty when the file is of the chosen
// type or cannot be read.
std::string describeMismatch(const std::string& path, const DecrypterType& chosen, const Settings& settings);

}  // namespace orvane
