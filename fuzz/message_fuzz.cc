// The request handler on arbitrary text: as a message envelope
// (handleEnvelope) and as a payload (handleMessages).
//
// The handler runs in a directory of its own that holds one input of each
// type, encrypted under the canary password; paths outside it are refused
// by the sandbox as a locked-down system would. Invariants:
// - nothing throws or crashes, whatever the nesting, encoding or keys;
// - a reply is a JSON envelope: "error" with a text, or the request's name
//   and ".callback" with an output path;
// - when the canary appears in the input only as the value of a "password"
//   member, it appears in no log line and in no path the handler touched;
// - no temporary item survives a request.
#include <botan/block_cipher.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "decrypter/decrypters/cipher.h"
#include "decrypter/formats/gzip.h"
#include "decrypter/formats/stream.h"
#include "decrypter/message.h"
#include "fuzz/support.h"
#include "decrypter/formats/tar.h"

using namespace orvane;

namespace {

constexpr std::string_view kCanary = "CANARY-7f3e9b21";

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    if (i % 48 == 45) out += '\n';
  }
  return out + "\n";
}

// ECB or CBC encryption of `plain`, padded with PKCS #7 or with zeros.
std::string encrypt(const char* cipher, std::span<const uint8_t> key, std::span<const uint8_t> iv,
                    std::string plain, bool pkcs7) {
  auto bc = Botan::BlockCipher::create_or_throw(cipher);
  bc->set_key(key.data(), key.size());
  const size_t bs = bc->block_size();
  size_t pad = bs - plain.size() % bs;
  if (pkcs7) {
    plain.append(pad, static_cast<char>(pad));
  } else if (pad != bs) {
    plain.append(pad, '\0');
  }
  std::vector<uint8_t> chain(iv.begin(), iv.end());
  auto* p = reinterpret_cast<uint8_t*>(plain.data());
  for (size_t at = 0; at < plain.size(); at += bs) {
    for (size_t i = 0; i < chain.size(); ++i) p[at + i] ^= chain[i];
    bc->encrypt(p + at);
    if (!chain.empty()) chain.assign(p + at, p + at + bs);
  }
  return plain;
}

void makeFixtures(const std::string& dir) {
  const std::string plain = "<config>fuzz fixture</config>\n";
  const Salt salt = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::string saltText(reinterpret_cast<const char*>(salt.data()), salt.size());
  credentials aes = *deriveAesCredentials(kCanary, salt);
  test::writeFile(dir + "/aes.enc",
                  base64("Salted__" + saltText + encrypt("AES-256", aes.key, aes.iv, plain, true)));
  auto bfKey = *deriveBlowfishKey(kCanary, salt);
  const std::string bf = base64("Salted__" + saltText + encrypt("Blowfish", bfKey, {}, plain, true));
  test::writeFile(dir + "/bf.enc", bf);
  std::string bfw = encrypt("Blowfish", {reinterpret_cast<const uint8_t*>(kCanary.data()), kCanary.size()},
                            {}, plain, false);
  bfw += std::string("\0\0\0\1\0\0\0", 7) + static_cast<char>(plain.size());
  test::writeFile(dir + "/bfw.bin", bfw);

  StringWriter tarBytes;
  TarWriter tar(tarBytes);
  if (tar.writeHeader("a.cfg.enc", static_cast<int64_t>(bf.size())) || tar.write(asBytes(bf)) ||
      tar.writeHeader("b.bin", static_cast<int64_t>(bfw.size())) || tar.write(asBytes(bfw)) || tar.close()) {
    fuzz::fail("fixture tar");
  }
  StringWriter tgz;
  auto gz = GzipWriter::open(tgz);
  if (!gz || (*gz)->write(asBytes(tarBytes.str())) || (*gz)->close()) fuzz::fail("fixture gzip");
  test::writeFile(dir + "/old.tgz", tgz.str());
}

const std::vector<std::string> kFixtures = {"aes.enc", "bf.enc", "bfw.bin", "old.tgz", "tmp"};

std::string root() {
  static const std::string dir = [] {
    std::string d = fuzz::makeDir(fuzz::scratchDir() + "/message");
    fuzz::makeDir(d + "/tmp");
    makeFixtures(d);
    return d;
  }();
  return dir;
}

bool foldEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// True when the canary occurs, and each time as the start of a string that
// is the value of a member named "password" (in any letter case).
bool canaryOnlyAsPassword(std::string_view text) {
  bool found = false;
  for (size_t at = text.find(kCanary); at != std::string_view::npos; at = text.find(kCanary, at + 1)) {
    found = true;
    size_t i = at;
    auto skipBack = [&](auto pred) {
      while (i > 0 && pred(text[i - 1])) --i;
    };
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    if (i == 0 || text[--i] != '"') return false;
    skipBack(isSpace);
    if (i == 0 || text[--i] != ':') return false;
    skipBack(isSpace);
    if (i < 10 || text[i - 1] != '"' || text[i - 10] != '"' ||
        !foldEquals(text.substr(i - 9, 8), "password")) {
      return false;
    }
  }
  return found;
}

// What a JSON parser sees at the top level of an envelope: whether it is an
// object, whether every member named "name" (in any letter case) holds a
// text or null, and the members named "payload".
class TopLevel final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool isObject = false;
  bool nameOk = true;
  int maxDepth = 0;
  std::vector<std::string> payloadKeys;

  bool null() override { return value(true); }
  bool boolean(bool) override { return value(false); }
  bool number_integer(number_integer_t) override { return value(false); }
  bool number_unsigned(number_unsigned_t) override { return value(false); }
  bool number_float(number_float_t, const string_t&) override { return value(false); }
  bool string(string_t&) override { return value(true); }
  bool binary(binary_t&) override { return value(false); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) isObject = true;
    value(false);
    maxDepth = std::max(maxDepth, ++depth_);
    return true;
  }
  bool start_array(std::size_t) override {
    value(false);
    maxDepth = std::max(maxDepth, ++depth_);
    return true;
  }
  bool end_object() override { return --depth_, true; }
  bool end_array() override { return --depth_, true; }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      key_ = k;
      if (foldEquals(k, "payload")) payloadKeys.push_back(k);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool value(bool textOrNull) {
    if (depth_ == 1 && foldEquals(key_, "name") && !textOrNull) nameOk = false;
    return true;
  }
  int depth_ = 0;
  std::string key_;
};

// An envelope that a JSON parser reads as an object with a text name is not
// refused, and the handler gets the payload member as it stands.
void checkEnvelopeDecoding(std::string_view text, const std::vector<std::string>& lines) {
  TopLevel top;
  if (!nlohmann::json::sax_parse(text, &top) || !top.isObject || !top.nameOk) return;
  for (const auto& line : lines) FUZZ_CHECK(!line.starts_with("unmarshaling message"), line);
  // Deep documents are masked without parsing (and dump() would recurse).
  if (top.payloadKeys.size() != 1 || top.maxDepth > 32) return;
  auto payload = nlohmann::ordered_json::parse(text)[top.payloadKeys.front()].dump();
  const std::string expected = "JSON payload received: " + maskPassword(payload);
  FUZZ_CHECK(std::find(lines.begin(), lines.end(), expected) != lines.end(),
             "missing: " + fuzz::printable(expected));
}

void checkReply(const std::optional<std::string>& reply) {
  if (!reply) return;
  auto doc = nlohmann::json::parse(*reply, nullptr, false);
  FUZZ_CHECK(doc.is_object() && doc.contains("name") && doc["name"].is_string() && doc.contains("payload"),
             fuzz::printable(*reply));
  const std::string name = doc["name"];
  if (name == "error") {
    FUZZ_CHECK(doc["payload"].is_string() && !doc["payload"].get<std::string>().empty(),
               fuzz::printable(*reply));
  } else {
    FUZZ_CHECK(
        name.ends_with(".callback") && doc["payload"].is_object() && doc["payload"]["output"].is_string(),
        fuzz::printable(*reply));
  }
}

// Removes the outputs of successful requests; anything else new is a
// temporary item that survived.
void checkNothingLeft(const std::string& dir) {
  FUZZ_CHECK(test::listDir(dir + "/tmp").empty(),
             "left in the temporary directory: " + test::listDir(dir + "/tmp").front());
  for (const auto& name : test::listDir(dir)) {
    if (std::find(kFixtures.begin(), kFixtures.end(), name) != kFixtures.end()) continue;
    FUZZ_CHECK(name.starts_with("decrypted_"), "left behind: " + fuzz::printable(name));
    std::error_code ec;
    std::filesystem::remove_all(dir + "/" + name, ec);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  const std::string dir = root();
  ::setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
  if (::chdir(dir.c_str()) != 0) fuzz::fail("chdir");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = root();
  static MessageHandler handler(Settings{"Def-Pw-1", "Tam-Pw-2"});
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> lines, paths;
  {
    test::LogCapture capture;
    fuzz::Sandbox sandbox({dir, fuzz::Outside::kDeny, fuzz::Outside::kDeny, 0});
    checkReply(handler.handleEnvelope(text));
    paths = fuzz::touchedPaths();
    lines = capture.messages();
  }
  checkNothingLeft(dir);
  checkEnvelopeDecoding(text, lines);
  {
    test::LogCapture capture;
    fuzz::Sandbox sandbox({dir, fuzz::Outside::kDeny, fuzz::Outside::kDeny, 0});
    HandlerResult result = handler.handleMessages("msg_payload", text);
    FUZZ_CHECK(result.payload || (!result.error && text.empty()), "no reply payload for a payload");
    paths.insert(paths.end(), fuzz::touchedPaths().begin(), fuzz::touchedPaths().end());
    const auto more = capture.messages();
    lines.insert(lines.end(), more.begin(), more.end());
  }
  checkNothingLeft(dir);

  if (canaryOnlyAsPassword(text)) {
    for (const auto& line : lines)
      FUZZ_CHECK(line.find(kCanary) == std::string::npos, "logged: " + fuzz::printable(line));
    for (const auto& path : paths)
      FUZZ_CHECK(path.find(kCanary) == std::string::npos, "touched: " + fuzz::printable(path));
  }
  return 0;
}
