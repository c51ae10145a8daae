// The request handler: the back-end's one receiver of page messages, shared
// by the window shell and orvane-decrypt.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "decrypter/decrypters/table.h"
#include "decrypter/error.h"
#include "decrypter/job.h"
#include "decrypter/settings.h"

namespace orvane {

// The decrypt request, decoded from a message payload.
struct DecryptInfo {
  std::string InType;    // "type"
  std::string InFile;    // "path"
  std::string Password;  // "password"
};

// The payload of a success reply.
struct ResponseForm {
  std::string Output;    // "output"
  std::string ErrorMsg;  // "errorMsg", always empty
};

// Decodes a payload by the request's rules: keys matched exactly or by
// letter case, null members left alone, a non-string member a failure (the
// others still taken), JSON null an empty record. Returns the failure's
// description, or an empty Error.
Error decodeDecryptInfo(std::string_view payload, DecryptInfo& info);

// The output path derived from the input path alone.
std::string outputPath(std::string_view inFile);

// `text` (a JSON document, or something that failed to parse as one) with
// the value of every "password" member masked, for log lines.
std::string maskPassword(std::string_view text);

// What handleMessages gives back: no payload for an empty request, else a
// payload (a ResponseForm's JSON, or the error's text) and maybe an error.
// The largest message text handleEnvelope takes; longer ones get an error
// reply without being parsed.
inline constexpr size_t kMaxMessageBytes = 1 << 20;

// The error reply envelope to a message text of `size` bytes, more than
// kMaxMessageBytes, after logging its text: what handleEnvelope answers,
// and what a reader that skips such a text unread answers too.
std::string oversizedReply(size_t size);

// The error reply envelope with `text`, after logging it: what a front end
// answers to a message it does not hand to the handler (one no thread can
// run, one an interruption came before).
std::string errorReply(std::string_view text);

struct HandlerResult {
  std::optional<std::string> payload;  // JSON text of the reply payload
  Error error;
};

class MessageHandler {
 public:
  explicit MessageHandler(Settings settings) : settings_(std::move(settings)) {}

  // Handles one message. Thread-safe: calls may run at the same time. When
  // the decrypter fails on the file's content (an error of no system call,
  // not a cancel) and the file looks like another type, the reply's text is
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

  // Decodes one envelope text, runs handleMessages and returns the reply
  // envelope's JSON text, or nullopt for an empty reply. Logs the shell's
  // lines for failures. This is the reply rule both front ends follow.
  std::optional<std::string> handleEnvelope(std::string_view messageText);

  // Receives the progress of every running request, keyed by its input
  // path (as the request named it), on the request's own thread. Set it
  // before the first request.
  using ProgressListener = std::function<void(const std::string& inFile, int64_t done, int64_t total)>;
  void setProgressListener(ProgressListener listener) { progress_ = std::move(listener); }

  // Cancels the running request for this input path; false when none runs.
  // The request answers with "Decryption cancelled".
  bool cancel(const std::string& inFile);
  // Cancels every running request (interrupt, closing the window).
  void cancelAll();
  // Blocks until no request runs.
  void waitIdle();

  // What the file at `path` is, as JSON: {"verdict":"one"|"several"|"none",
  // "types":[keys], "answers":[the wizard's answers of each], "evidence":
  // text, "alike":[keys of the types that decrypt it just as the one does]}
  // or {"error": text} when it cannot be read. `password` is the typed one
  // (may be empty).
  std::string recogniseJson(const std::string& path, const std::string& password) const;

 private:
  // Claims `path` for writing; false when another call holds it.
  bool claimOutput(const std::string& path);

  Settings settings_;
  ProgressListener progress_;
  std::mutex mu_;
  std::condition_variable idle_;
  std::set<std::string> writing_;  // output paths being written now
  std::map<std::string, Job*> running_;  // input path -> its job, guarded by mu_
};

}  // namespace orvane
