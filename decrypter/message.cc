#include "decrypter/message.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "decrypter/decrypters/recognise.h"
#include "decrypter/log.h"
#include "decrypter/platform/file.h"
#include "decrypter/platform/output.h"

namespace orvane {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kNoDefaultPassword = "No default password is configured; type the password";
constexpr std::string_view kUnknownType = "Unknown decrypter type: ";
constexpr std::string_view kAlreadyWriting = "Another decryption is already writing ";
// The name of the page's decrypt request, whose success names the output.
constexpr std::string_view kDecryptRequest = "msg_payload";

}  // namespace

HandlerResult MessageHandler::handleMessages(std::string_view /*name*/, std::string_view payload) {
  spdlog::debug("Running handleMessages");
  if (payload.empty()) {
    spdlog::error("Empty json. Payload received: []");
    return {};
  }
  spdlog::debug("JSON payload received: {}", maskPassword(payload));

  DecryptInfo info;
  if (Error err = decodeDecryptInfo(payload, info)) {
    spdlog::error("Failed to unmarshal json from web app: {}", err.text());
    spdlog::error("Received json: {}", maskPassword(payload));
  }
  auto reply = [](Error err) { return HandlerResult{errorPayload(err.text()), std::move(err), {}}; };
  // A path that no file name can hold would be cut short when opened, and
  // name another file than the output derived from the whole text.
  if (Error err = fs::checkPathText(info.InFile)) {
    spdlog::error("{}", err.text());
    return reply(std::move(err));
  }
  std::string output = outputPath(info.InFile);

  const DecrypterType* type = findDecrypterType(info.InType);
  if (type == nullptr) return reply(failWith(std::string(kUnknownType) + info.InType));
  if (Error err = decrypt(*type, info.InFile, output, std::move(info.Password))) return reply(std::move(err));
  return {toJson(ResponseForm{output, ""}), {}, output};
}

Error MessageHandler::decrypt(const DecrypterType& type, const std::string& inFile, const std::string& outFile,
                              std::string password, Durability durability) {
  const std::string typed = password;
  if (password.empty()) {
    const auto& fallback = type.defaultPassword == DefaultPassword::kTamrel ? settings_.tamrelDefaultPassword
                                                                            : settings_.defaultPassword;
    if (!fallback) return failWith(kNoDefaultPassword);
    password = *fallback;
  }

  std::optional<OutputClaim> claim = requests_.claim(outFile);
  if (!claim) return failWith(std::string(kAlreadyWriting) + outFile);
  // Other processes (another orvane-decrypt, the window) are kept off the
  // same output by a lock file beside it. Where none can be made, the
  // output cannot be written either, and the decrypter says why.
  auto outputLock = OutputLock::acquire(outFile);
  if (!outputLock && outputLock.error().is(ErrorKind::kBusy)) return failWith(std::string(kAlreadyWriting) + outFile);
  Error err = run(std::move(*claim), type, inFile, outFile, password, durability);
  if (err) {
    // A failure of the file's content (not of the system, not a cancel) says
    // what the file looks like when that is not the chosen type.
    if (err.is(ErrorKind::kBadContent) || err.is(ErrorKind::kEndOfInput)) {
      std::string hint = describeMismatch(inFile, type, typed, settings_);
      if (!hint.empty()) err = Error::make(err.text() + hint);
    }
    spdlog::error("Failed to decrypt {} : {}", inFile, err.text());
  }
  return err;
}

Error MessageHandler::run(OutputClaim claim, const DecrypterType& type, const std::string& inFile,
                          const std::string& outFile, const std::string& password, Durability durability) {
  Job job([&](int64_t done, int64_t total) {
    if (progress_) progress_(inFile, done, total);
  });
  // Held here, after the job: released, and the job untracked, before the
  // job ends.
  OutputClaim held = std::move(claim);
  held.track(inFile, job);
  spdlog::debug("{}", type.debugLine);
  JobScope scope(job);
  return type.run(inFile, outFile, password, durability);
}

std::string MessageHandler::recogniseJson(const std::string& path, const std::string& password) const {
  OrderedJson json;
  auto r = recognise(path, password, settings_);
  if (!r) {
    json["error"] = r.error().text();
  } else {
    using Verdict = Recognition::Verdict;
    json["verdict"] = r->verdict == Verdict::kOne       ? "one"
                      : r->verdict == Verdict::kSeveral ? "several"
                      : r->verdict == Verdict::kPlain   ? "plain"
                                                        : "none";
    auto keysOf = [](const std::vector<const DecrypterType*>& types) {
      OrderedJson keys = OrderedJson::array();
      for (const DecrypterType* type : types) keys.push_back(type->key);
      return keys;
    };
    json["types"] = keysOf(r->candidates);
    json["answers"] = OrderedJson::array();
    for (const DecrypterType* type : r->candidates) json["answers"].push_back(type->answers);
    json["evidence"] = r->evidence;
    json["alike"] = keysOf(r->alike);
    if (!r->hint.empty()) json["hint"] = r->hint;
  }
  return json.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

Reply MessageHandler::respond(std::string_view messageText) {
  // No real request comes near this size (paths and passwords are short);
  // a larger one is refused before it is parsed or logged.
  if (messageText.size() > kMaxMessageBytes) return Reply{oversizedReply(messageText.size()), false, {}};
  Envelope envelope;
  if (Error err = decodeEnvelope(messageText, envelope)) {
    spdlog::error("unmarshaling message {} failed: {}", maskPassword(messageText), err.text());
    return {};
  }
  HandlerResult result = handleMessages(envelope.name, envelope.payload);
  if (result.error) {
    spdlog::error("handling message {} failed: {}", describeMessage(envelope.name, envelope.payload),
                  result.error.text());
  }
  if (!result.payload) return {};
  if (result.error) return Reply{replyEnvelope("error", *result.payload), false, {}};
  // Only the page's decrypt request names an output of the window.
  std::string output = envelope.name == kDecryptRequest ? std::move(result.output) : std::string();
  return Reply{replyEnvelope(envelope.name + ".callback", *result.payload), true, std::move(output)};
}

std::optional<std::string> MessageHandler::handleEnvelope(std::string_view messageText) {
  Reply reply = respond(messageText);
  if (reply.envelope.empty()) return std::nullopt;
  return std::move(reply.envelope);
}

}  // namespace orvane
