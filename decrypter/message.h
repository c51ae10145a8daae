// The request handler: the back-end's one receiver of page messages, shared
// by the window shell and orvane-decrypt.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "decrypter/error.h"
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
struct HandlerResult {
  std::optional<std::string> payload;  // JSON text of the reply payload
  Error error;
};

class MessageHandler {
 public:
  explicit MessageHandler(Settings settings) : settings_(std::move(settings)) {}

  // Handles one message. Thread-safe: calls may run at the same time.
  HandlerResult handleMessages(std::string_view name, std::string_view payload);

  // Decodes one envelope text, runs handleMessages and returns the reply
  // envelope's JSON text, or nullopt for an empty reply. Logs the shell's
  // lines for failures. This is the reply rule both front ends follow.
  std::optional<std::string> handleEnvelope(std::string_view messageText);

 private:
  // Claims `path` for writing; false when another call holds it.
  bool claimOutput(const std::string& path);
  void releaseOutput(const std::string& path);

  Settings settings_;
  std::mutex mu_;
  std::set<std::string> writing_;  // output paths being written now
};

}  // namespace orvane
