// The request handler: the back-end's one receiver of page messages, shared
// by the window shell and orvane-decrypt. The envelope codec lives in
// envelope.h, the output-path rule in output_path.h, the registry of
// running requests in claims.h.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "decrypter/claims.h"
#include "decrypter/decrypters/table.h"
#include "decrypter/envelope.h"
#include "decrypter/error.h"
#include "decrypter/job.h"
#include "decrypter/output_path.h"
#include "decrypter/settings.h"

namespace orvane {

// What handleMessages gives back: no payload for an empty request, else a
// payload (a ResponseForm's JSON, or the error's text) and maybe an error;
// on success, the output written.
struct HandlerResult {
  std::optional<std::string> payload;  // JSON text of the reply payload
  Error error;
  std::string output;  // the output path, on success
};

class MessageHandler {
 public:
  explicit MessageHandler(Settings settings) : settings_(std::move(settings)) {}

  // Handles one message. Thread-safe: calls may run at the same time. When
  // the decrypter fails on the file's content (ErrorKind::kBadContent or
  // kEndOfInput) and the file looks like another type, the reply's text is
  // the error's followed by describeMismatch's hint.
  HandlerResult handleMessages(std::string_view name, std::string_view payload);

  // Runs the decrypter of `type` from `inFile` into `outFile`, as a request
  // does once decoded: the configured default when `password` is empty, the
  // claim on `outFile`, progress and cancellation keyed by `inFile`, the
  // request's log lines. The password's bytes reach the decrypter as given,
  // and so does `durability` (kScratch for an output its caller copies
  // elsewhere). Returns the decrypter's error, or the refusal when no
  // default is configured or another call is writing `outFile`. Thread-safe.
  Error decrypt(const DecrypterType& type, const std::string& inFile, const std::string& outFile,
                std::string password, Durability durability = Durability::kSynced);

  // Decodes one envelope text, runs handleMessages and returns the reply:
  // its envelope's JSON text (empty for an empty reply), whether it is a
  // success, and the output a decrypt request wrote. Logs the shell's lines
  // for failures. This is the reply rule both front ends follow.
  Reply respond(std::string_view messageText);
  // respond()'s envelope alone, or nullopt for an empty reply.
  std::optional<std::string> handleEnvelope(std::string_view messageText);

  // Receives the progress of every running request, keyed by its input
  // path (as the request named it), on the request's own thread. Set it
  // before the first request.
  using ProgressListener = std::function<void(const std::string& inFile, int64_t done, int64_t total)>;
  void setProgressListener(ProgressListener listener) { progress_ = std::move(listener); }

  // Cancels the running request for this input path; false when none runs.
  // The request answers with "Decryption cancelled".
  bool cancel(const std::string& inFile) { return requests_.cancel(inFile); }
  // Cancels every running request (interrupt, closing the window).
  void cancelAll() { requests_.cancelAll(); }
  // Blocks until no request runs.
  void waitIdle() { requests_.waitIdle(); }

  // What the file at `path` is, as JSON: {"verdict":"one"|"several"|"none",
  // "types":[keys], "answers":[the wizard's answers of each], "evidence":
  // text, "alike":[keys of the types that decrypt it just as the one does]}
  // or {"error": text} when it cannot be read. `password` is the typed one
  // (may be empty).
  std::string recogniseJson(const std::string& path, const std::string& password) const;

 private:
  // Runs the decrypter under `claim`, tracking its job, and releases the
  // claim before returning.
  Error run(OutputClaim claim, const DecrypterType& type, const std::string& inFile, const std::string& outFile,
            const std::string& password, Durability durability);

  Settings settings_;
  ProgressListener progress_;
  RunningRequests requests_;
};

}  // namespace orvane
