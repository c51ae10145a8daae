#include "decrypter/envelope.h"

#include <spdlog/spdlog.h>

#include <array>
#include <nlohmann/json.hpp>

namespace orvane {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kMask = "********";
constexpr std::string_view kMessageTooLarge = "Request too large: the most a request may hold is 1 MiB; received ";
// Payloads nested deeper than this are masked without being parsed.
constexpr size_t kMaxMaskDepth = 64;

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Reads the top-level members of a JSON object in document order, as a
// struct decoder does: a key maps to the field of the same name, exactly or
// by letter case; a later key overwrites an earlier one.
class FieldDecoder : public nlohmann::json_sax<Json> {
 public:
  using Fields = std::array<std::string_view, 3>;
  FieldDecoder(const Fields& names, std::string_view what) : names_(names), what_(what) {}

  std::array<std::optional<std::string>, 3> values;
  std::string failure;      // first type mismatch
  std::string syntaxError;  // the text is no JSON at all
  bool isNull = false;      // the document is the literal null

  bool null() override { return scalar("null", nullptr); }
  bool boolean(bool) override { return scalar("bool", nullptr); }
  bool number_integer(number_integer_t) override { return scalar("number", nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar("number", nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar("number", nullptr); }
  bool string(string_t& value) override { return scalar("string", &value); }
  bool binary(binary_t&) override { return scalar("binary", nullptr); }
  bool start_object(std::size_t) override { return open("object"); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open("array"); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      field_ = match(name);
      key_ = name;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // The parser's text ends in the token it last read, which may be a
    // password cut short by the error: keep the position and the reason only.
    syntaxError = ex.what();
    syntaxError.resize(std::min(syntaxError.size(), syntaxError.find("; last read:")));
    return false;
  }

 private:
  int match(const std::string& name) const {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return static_cast<int>(i);
    }
    for (size_t i = 0; i < names_.size(); ++i) {
      if (equalFoldAscii(names_[i], name)) return static_cast<int>(i);
    }
    return -1;
  }

  void mismatch(std::string_view kind) {
    if (!failure.empty()) return;
    if (depth_ == 0) {
      failure = fmt::format("cannot decode a JSON {} into {}", kind, what_);
    } else {
      failure = fmt::format("cannot decode a JSON {} into the text field \"{}\" of {}", kind, key_, what_);
    }
  }

  bool scalar(std::string_view kind, string_t* value) {
    if (depth_ == 0) {
      if (kind == "null") isNull = true; else mismatch(kind);
    } else if (depth_ == 1 && field_ >= 0) {
      if (value != nullptr) {
        values[static_cast<size_t>(field_)] = std::move(*value);
      } else if (kind != "null") {
        mismatch(kind);
      }
    }
    return true;
  }

  bool open(std::string_view kind) {
    if (depth_ == 0 && kind != "object") mismatch(kind);
    if (depth_ == 1 && field_ >= 0) mismatch(kind);
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  Fields names_;
  std::string_view what_;
  int depth_ = 0;
  int field_ = -1;
  std::string key_;
};

void maskMembers(OrderedJson& value) {
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (equalFoldAscii(key, "password")) {
        member = std::string(kMask);
      } else {
        maskMembers(member);
      }
    }
  } else if (value.is_array()) {
    for (auto& member : value) maskMembers(member);
  }
}

std::string jsonText(std::string_view text) { return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace); }

// Byte offsets of JSON values in a text already known to be valid JSON.
size_t skipSpace(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

size_t skipString(std::string_view t, size_t i) {
  for (++i; i < t.size() && t[i] != '"'; ++i) {
    if (t[i] == '\\') ++i;
  }
  return i + 1;
}

size_t skipValue(std::string_view t, size_t i) {
  if (t[i] == '"') return skipString(t, i);
  int depth = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '"') {
      i = skipString(t, i) - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      return i;
    }
  }
  return i;
}

// The deepest nesting of objects and arrays in a text, counted without
// parsing it (the text need not be valid JSON).
size_t nestingDepth(std::string_view t) {
  size_t depth = 0, deepest = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '"') {
      i = skipString(t, i) - 1;
    } else if (t[i] == '{' || t[i] == '[') {
      deepest = std::max(deepest, ++depth);
    } else if ((t[i] == '}' || t[i] == ']') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// The text of a JSON string literal that the parser has already accepted.
std::string jsonString(std::string_view literal) {
  Json value = Json::parse(literal, nullptr, /*allow_exceptions=*/false);
  return value.is_string() ? value.get_ref<const std::string&>() : std::string();
}

}  // namespace

// Decodes a message envelope: an object whose "name" is a text and whose
// "payload" is kept as raw JSON text. Returns the decoder's description.
Error decodeEnvelope(std::string_view text, Envelope& envelope) {
  FieldDecoder::Fields names = {"name", "payload", ""};
  FieldDecoder check(names, "the message");
  Json::sax_parse(text.begin(), text.end(), &check);
  if (!check.syntaxError.empty()) return Error::make(check.syntaxError);
  if (check.isNull) return {};
  // The parser takes a leading UTF-8 byte-order mark; so does the scan.
  size_t i = skipSpace(text, text.starts_with("\xEF\xBB\xBF") ? 3 : 0);
  if (text[i] != '{') return Error::make(check.failure);
  i = skipSpace(text, i + 1);
  Error failure;
  while (i < text.size() && text[i] == '"') {
    size_t keyEnd = skipString(text, i);
    std::string key = jsonString(text.substr(i, keyEnd - i));
    size_t valueStart = skipSpace(text, skipSpace(text, keyEnd) + 1);
    size_t valueEnd = skipValue(text, valueStart);
    std::string_view raw = text.substr(valueStart, valueEnd - valueStart);
    if (equalFoldAscii(key, "name")) {
      if (raw.front() == '"') {
        envelope.name = jsonString(raw);
      } else if (raw != "null" && !failure) {
        failure = Error::make("cannot decode a JSON value " + std::string(raw.substr(0, 16)) +
                              " into the text field \"name\" of the message");
      }
    } else if (equalFoldAscii(key, "payload")) {
      envelope.payload = std::string(raw);
    }
    i = skipSpace(text, valueEnd);
    if (i < text.size() && text[i] == ',') i = skipSpace(text, i + 1);
  }
  return failure;
}

std::string replyEnvelope(const std::string& name, const std::string& payloadJson) {
  return "{\"name\":" + jsonText(name) + ",\"payload\":" + payloadJson + "}";
}

std::string toJson(const ResponseForm& form) {
  OrderedJson json;
  json["output"] = form.Output;
  json["errorMsg"] = form.ErrorMsg;
  return json.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string describeMessage(std::string_view name, std::string_view payload) {
  return fmt::format("{{name:{} payload:{}}}", name, maskPassword(payload));
}

Error decodeDecryptInfo(std::string_view payload, DecryptInfo& info) {
  FieldDecoder decoder({"type", "path", "password"}, "DecryptInfo");
  Json::sax_parse(payload.begin(), payload.end(), &decoder);
  if (!decoder.syntaxError.empty()) return Error::make(decoder.syntaxError);
  std::string* fields[] = {&info.InType, &info.InFile, &info.Password};
  for (size_t i = 0; i < 3; ++i) {
    if (decoder.values[i]) *fields[i] = std::move(*decoder.values[i]);
  }
  if (!decoder.failure.empty()) return Error::make(decoder.failure);
  return {};
}

std::string maskPassword(std::string_view text) {
  // Masking walks the document recursively, so only a shallow one is parsed;
  // a deeper one is shown as if it were no JSON.
  if (nestingDepth(text) <= kMaxMaskDepth) {
    OrderedJson doc = OrderedJson::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_discarded()) {
      maskMembers(doc);
      return doc.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    }
  }
  // Not JSON: show nothing from the first place a password could start.
  std::string lower(text);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  size_t cut = std::min(lower.find("password"), lower.find('\\'));
  if (cut == std::string::npos) return std::string(text);
  return std::string(text.substr(0, cut)) + std::string(kMask);
}

std::string oversizedReply(size_t size) { return errorReply(fmt::format("{}{} bytes", kMessageTooLarge, size)); }

std::string errorReply(std::string_view text) {
  spdlog::error("{}", text);
  return replyEnvelope("error", jsonText(text));
}

std::string errorPayload(std::string_view text) { return jsonText(text); }

}  // namespace orvane
