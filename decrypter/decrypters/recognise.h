// Recognising which of the encrypted forms a file is, from its head and
// tail only: nothing is written, and at most a few KiB are read however
// large the file.
//
// The evidence, strongest first: the gzip magic (the legacy archive, unless
// the members its head shows are not encrypted: a plain tar.gz); base64
// text whose first decoded bytes are "Salted__" (a salted stream); a
// trailer whose version and length fit the file's size (the uploader
// file). A salted stream is AES or Blowfish: a ciphertext length that is
// not a multiple of 16 rules AES out, and otherwise the last two blocks are
// decrypted under each candidate's key (the typed password, or else the
// type's configured default) and the candidates whose pad bytes check are
// kept. A wrong key passes that check about once in 256 tries, so when
// keys that decrypt differently pass it, the head of the stream is
// decrypted under each of them too, and the ones whose plaintext begins as
// a bundle's does (gzip, a tar header, UTF-8 text) are kept. The two
// Blowfish types differ only by their default password.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decrypter/decrypters/table.h"
#include "decrypter/error.h"
#include "decrypter/settings.h"

namespace orvane {

// What the user is told of a file that is none of the forms.
inline constexpr std::string_view kNotAForm = "this file is not one of the encrypted forms this program reads";
// What the user is told of a tar.gz whose members are not encrypted.
inline constexpr std::string_view kPlainArchive = "a plain tar.gz: nothing to decrypt";

// The most bytes read from each end of a file; a file of up to twice as
// many is read whole.
inline constexpr size_t kRecogniseEdge = 4096;

struct Recognition {
  enum class Verdict {
    kOne,      // candidates holds the one type
    kSeveral,  // candidates holds every type the file may be
    kNone,     // the file is none of the forms; candidates is empty
    kPlain,    // a tar.gz whose members are not encrypted, to be looked into as
               // it is; candidates is empty, hint is kPlainArchive
  };
  Verdict verdict = Verdict::kNone;
  std::vector<const DecrypterType*> candidates;
  // With kOne, the types that decrypt the file exactly as the one does (the
  // same decrypter under the same password): the other Blowfish type when a
  // password was typed, or when both defaults are the same text.
  std::vector<const DecrypterType*> alike;
  // Why, in words, for logs and tests ("gzip magic", "Salted__ after base64", ...).
  std::string evidence;
  // With kNone, what the file looks like when that is known, for the user:
  // "looks like a salted stream in binary form; ..."; with kPlain,
  // kPlainArchive; empty otherwise.
  std::string hint;
};

// What the first bytes of a stream say before the rest of it is read, so
// that a stream which is none of the forms (a device of zeros, a log piped
// in by mistake) is refused before it is copied to its end.
struct HeadCheck {
  // False when the head rules out every form (with a chosen type, that
  // type's form).
  bool possible = true;
  // When not possible: why, for the user ("this file is not one of the
  // encrypted forms this program reads", or what it looks like instead).
  std::string why;
  // When possible: the most bytes the whole stream may have and still be of
  // a form the head allows; -1 when there is no bound.
  int64_t maxSize = -1;
};

// Checks `head`, a stream's first kRecogniseEdge bytes (all of it when it is
// shorter), against every form, or against `chosen`'s form when given.
HeadCheck checkHead(std::string_view head, const DecrypterType* chosen);

// Recognises the file at `path`. `typedPassword` (empty when none was
// typed) and the configured defaults decide between the salted types where
// the length cannot. A salted stream whose last blocks check under no key
// (a wrong password, no default configured, damage) gives kSeveral with
// the types its length allows, and so do keys that pass that check but whose
// decrypted heads do not tell them apart. Fails only when the file cannot
// be opened or read.
Result<Recognition> recognise(const std::string& path, const std::string& typedPassword, const Settings& settings);

// What the types are, named by their form and the wizard's answers that
// lead to them: "a salted AES stream (Appliance › Trelvik › 8.5.x and
// newer)"; forms joined by " or ", the answers of one form by "; ".
std::string describeTypes(std::span<const DecrypterType* const> types);

// A hint for a failure of `chosen` on this file: " — this file looks like
// ..." naming what it looks like, or " — this file is not one of the
// encrypted forms this program reads"; empty when the file may be of the
// chosen type or cannot be read. `typedPassword` as for recognise.
std::string describeMismatch(const std::string& path, const DecrypterType& chosen, const std::string& typedPassword,
                             const Settings& settings);
// The same with no typed password: the defaults decide.
std::string describeMismatch(const std::string& path, const DecrypterType& chosen, const Settings& settings);

}  // namespace orvane
