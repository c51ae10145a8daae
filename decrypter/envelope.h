// The page's messages as text: the envelope codec, the request's payload
// and its reply, and the password masking of the log lines that show them.
//
// A message is an envelope {"name": text, "payload": JSON}; its reply is an
// envelope too, named "<name>.callback" on success and "error" on failure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "decrypter/error.h"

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

// A message envelope as decoded: the payload stays raw JSON text.
struct Envelope {
  std::string name;
  std::string payload;  // empty when absent
};

// The reply to one message, with what a front end needs to know of it
// without reading it again.
struct Reply {
  std::string envelope;  // the reply envelope's JSON text; empty for an empty reply
  bool ok = false;       // a success reply ("<name>.callback")
  std::string output;    // the output that a decrypt request ("msg_payload") wrote, when ok
};

// The largest message text the handler takes; longer ones get an error
// reply without being parsed.
inline constexpr size_t kMaxMessageBytes = 1 << 20;

// Decodes a message envelope: an object whose "name" is a text (matched
// exactly or by letter case) and whose "payload" is kept as raw JSON text.
// Returns the decoder's description of a failure, or an empty Error; JSON
// null decodes to an empty envelope.
Error decodeEnvelope(std::string_view text, Envelope& envelope);

// Decodes a payload by the request's rules: keys matched exactly or by
// letter case, null members left alone, a non-string member a failure (the
// others still taken), JSON null an empty record. Returns the failure's
// description, or an empty Error.
Error decodeDecryptInfo(std::string_view payload, DecryptInfo& info);

// The reply envelope named `name` around `payloadJson` (JSON text).
std::string replyEnvelope(const std::string& name, const std::string& payloadJson);
// The JSON text of a success reply's payload.
std::string toJson(const ResponseForm& form);
// The JSON text of an error reply's payload: `text` as a JSON string.
std::string errorPayload(std::string_view text);

// `text` (a JSON document, or something that failed to parse as one) with
// the value of every "password" member masked, for log lines.
std::string maskPassword(std::string_view text);
// A message as the log shows it, its payload masked.
std::string describeMessage(std::string_view name, std::string_view payload);

// The error reply envelope to a message text of `size` bytes, more than
// kMaxMessageBytes, after logging its text: what the handler answers, and
// what a reader that skips such a text unread answers too.
std::string oversizedReply(size_t size);

// The error reply envelope with `text`, after logging it: what a front end
// answers to a message it does not hand to the handler (one no thread can
// run, one an interruption came before).
std::string errorReply(std::string_view text);

}  // namespace orvane
