// The request handler: output paths, decoding, masking, replies, and the
// decrypter table, through both entry points.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/decrypt_fixtures.h"
#include "decrypter/message.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

using Json = nlohmann::json;

// Outputs are pinned byte for byte. The last cases cut three bytes into a UTF-8 character. "x€a"
// is five bytes, so the cut leaves "x" and a lone 0xE2 lead byte. That byte must go too, giving
// "decrypted_xtar.gz".
TEST(OutputPath, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"C:\\cases\\backup.enc", "C:\\cases\\decrypted_backup.tar.gz"},
      {"C:\\logs\\config.tgz", "C:\\logs\\decrypted_config.tar.gz"},
      {"C:\\x\\logs.tar.gz.enc", "C:\\x\\decrypted_logs.tar.gz."},
      {"C:\\x\\logs.tar.gz", "C:\\x\\decrypted_logs.tartar.gz"},
      {"D:\\tgz\\cfg.bin", "D:\\tgz\\decrypted_cfg."},
      {"C:\\x\\a", "C:\\x\\decryptetar.gz"},
      {"C:cfg.enc", "C:decrypted_cfg.tar.gz"},
      {"", "decrypttar.gz"},
      {"/cases/backup.enc", "/cases/decrypted_backup.tar.gz"},
      // Cutting three bytes must not leave half a character behind.
      {"/c/r\xc3\xa9sum\xc3\xa9", "/c/decrypted_r\xc3\xa9sutar.gz"},
      {"/c/x\xe2\x82\xac", "/c/decrypted_xtar.gz"},
      {"/c/x\xe2\x82\xac" "a", "/c/decrypted_xtar.gz"},
      {"/c/ab\xf0\x9f\x94\x91", "/c/decrypted_abtar.gz"},
  };
  for (const auto& c : cases) EXPECT_EQ(outputPath(c.in), c.out) << c.in;
}

// Keys match in any case, and a later duplicate overrides an earlier one even across cases ("type"
// then "TYPE" gives "b"). A null value leaves its field empty. A type that is not a string fails
// the decode, yet the other fields are still filled. Keys inside nested values are ignored. A
// top-level null decodes to empty fields without error. Any other non-object, broken JSON or
// invalid UTF-8 fails.
TEST(DecryptInfo, DecodingRules) {
  ORVANE_NEEDS_PEERS();
  struct Case {
    std::string payload, type, path, password;
    bool fails;
  } cases[] = {
      {R"({"type":"aes_decrypt","path":"/a","password":"p"})", "aes_decrypt", "/a", "p", false},
      {R"({"TYPE":"bf_decrypt","Path":"/b","PassWord":"q"})", "bf_decrypt", "/b", "q", false},
      {R"({"type":"a","type":"b"})", "b", "", "", false},
      {R"({"type":"a","TYPE":"b"})", "b", "", "", false},
      {R"({"type":null,"path":"/c"})", "", "/c", "", false},
      {R"({"type":5,"path":"/d","password":"x"})", "", "/d", "x", true},
      {R"({"type":{"x":1},"path":"/e"})", "", "/e", "", true},
      {R"({"other":[1,2,{"type":"no"}],"path":"/f"})", "", "/f", "", false},
      {"null", "", "", "", false},
      {R"(["aes_decrypt"])", "", "", "", true},
      {R"("text")", "", "", "", true},
      {"true", "", "", "", true},
      {"{", "", "", "", true},
      {"{\"type\":\"\xff\"}", "", "", "", true},
  };
  for (const auto& c : cases) {
    DecryptInfo info;
    Error err = decodeDecryptInfo(c.payload, info);
    EXPECT_EQ(static_cast<bool>(err), c.fails) << c.payload << " " << err.text();
    EXPECT_EQ(info.InType, c.type) << c.payload;
    EXPECT_EQ(info.InFile, c.path) << c.payload;
    EXPECT_EQ(info.Password, c.password) << c.payload;
  }
}

// Each input must lose the secret wherever it sits: under any case of the key, nested inside a
// payload, behind an escaped key, in cut-off JSON and in text that is not JSON at all.
TEST(MaskPassword, HidesEveryPasswordValue) {
  ORVANE_NEEDS_PEERS();
  const std::string secret = "s3cr3t-canary";
  for (std::string text : {
           R"({"type":"aes_decrypt","password":"s3cr3t-canary"})",
           R"({"PASSWORD":"s3cr3t-canary","password":"s3cr3t-canary"})",
           R"({"name":"msg_payload","payload":{"path":"/x","Password":"s3cr3t-canary"}})",
           R"({"pass\u0077ord":"s3cr3t-canary"})",
           R"({"password":"s3cr3t-canary",)",
           R"(not json "password": "s3cr3t-canary")",
       }) {
    EXPECT_EQ(maskPassword(text).find(secret), std::string::npos) << text;
  }
  // Text without a password passes through unchanged.
  EXPECT_EQ(maskPassword(R"({"path":"/x"})"), R"({"path":"/x"})");
}

class HandlerTest : public ::testing::Test {
 protected:
  // The first password is the default for aes_decrypt and bf_decrypt, and the second for
  // tamrel_bf_decrypt, as DefaultPasswordsByType relies on.
  HandlerTest() : handler(Settings{"DefPass1", "TamPass2"}) {}

  // nlohmann::json keeps object keys sorted, so the dumped request reads password, path, type
  // whatever the initializer order.
  std::string payload(const std::string& type, const std::string& path, const std::string& password) {
    return Json{{"type", type}, {"path", path}, {"password", password}}.dump();
  }

  test::ScratchDir dir;
  MessageHandler handler;
};

// An empty typed password makes the handler fall back to the type's default. Each fixture is
// encrypted under the password that type must pick, so choosing the wrong default fails the
// decrypt.
TEST_F(HandlerTest, DefaultPasswordsByType) {
  ORVANE_NEEDS_PEERS();
  std::string plain = "appliance config\n";
  struct Case {
    std::string type, fixturePassword;
    std::string (*make)(const std::string&, const std::string&, bool);
  } cases[] = {
      {"aes_decrypt", "DefPass1", test::opensslAes},
      {"bf_decrypt", "DefPass1", test::opensslBlowfish},
      {"tamrel_bf_decrypt", "TamPass2", test::opensslBlowfish},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    test::writeFile(dir.file("cfg.enc"), c.make(plain, c.fixturePassword, false));
    test::LogCapture log;
    // handleMessages takes the envelope's name and the payload text separately, and returns the
    // reply payload or an error.
    HandlerResult r = handler.handleMessages("msg_payload", payload(c.type, dir.file("cfg.enc"), ""));
    ASSERT_FALSE(r.error) << r.error.text();
    ASSERT_TRUE(r.payload);
    // output first, then errorMsg
    EXPECT_EQ(*r.payload, R"({"output":")" + dir.file("decrypted_cfg.tar.gz") + R"(","errorMsg":""})");
    EXPECT_EQ(test::readFile(dir.file("decrypted_cfg.tar.gz")), plain);
    // The default password must not reach the log, even on success.
    EXPECT_FALSE(log.contains(c.fixturePassword));
  }
}

// Envelope keys also match in any case. A success reply is named after the request plus
// ".callback", whatever the name. A failure goes out under "error" with its text as payload. No
// reply comes back when the payload key is missing, the name is not a string, or the message is
// not a JSON object. A null payload or a non-string type yields an empty type name, and type names
// match only in their exact case.
TEST_F(HandlerTest, ReplyEnvelopes) {
  ORVANE_NEEDS_PEERS();
  test::writeFile(dir.file("cfg.enc"), test::opensslAes("x", "typed pw"));
  test::writeFile(dir.file("text.enc"), "Salted__ is no base64");
  std::string in = dir.file("cfg.enc");
  std::string out = dir.file("decrypted_cfg.tar.gz");
  struct Case {
    std::string message;
    std::optional<std::string> reply;
  } cases[] = {
      {Json{{"name", "msg_payload"}, {"payload", Json::parse(payload("aes_decrypt", in, "typed pw"))}}.dump(),
       R"({"name":"msg_payload.callback","payload":{"output":")" + out + R"(","errorMsg":""}})"},
      {Json{{"name", "other"}, {"payload", Json::parse(payload("aes_decrypt", in, "typed pw"))}}.dump(),
       R"({"name":"other.callback","payload":{"output":")" + out + R"(","errorMsg":""}})"},
      {Json{{"NAME", "msg_payload"}, {"Payload", Json::parse(payload("aes_decrypt", dir.file("text.enc"), "p"))}}
           .dump(),
       R"({"name":"error","payload":"illegal base64 data at input byte 6 — this file is not one of the encrypted forms this program reads"})"},
      {R"({"name":"msg_payload"})", std::nullopt},
      {R"({"name":"msg_payload","payload":null})", R"({"name":"error","payload":"Unknown decrypter type: "})"},
      {R"({"name":"msg_payload","payload":{"type":"AES_DECRYPT","path":"/x"}})",
       R"({"name":"error","payload":"Unknown decrypter type: AES_DECRYPT"})"},
      {R"({"name":"msg_payload","payload":{"type":7,"path":"/x","password":"p"}})",
       R"({"name":"error","payload":"Unknown decrypter type: "})"},
      {R"({"name":5,"payload":{}})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"(not json)", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto reply = handler.handleEnvelope(c.message);
    EXPECT_EQ(reply, c.reply) << c.message;
  }
}

// What the window learns from a reply without reading it: whether it is a
// success, and the output of a decrypt request.
TEST_F(HandlerTest, RepliesNameTheirOutput) {
  ORVANE_NEEDS_PEERS();
  test::writeFile(dir.file("cfg.enc"), test::opensslAes("x", "typed pw"));
  const std::string in = dir.file("cfg.enc");
  const std::string out = dir.file("decrypted_cfg.tar.gz");
  const Json request = Json::parse(payload("aes_decrypt", in, "typed pw"));
  struct Case {
    std::string message;
    bool ok;
    std::string output;
  } cases[] = {
      {Json{{"name", "msg_payload"}, {"payload", request}}.dump(), true, out},
      {Json{{"name", "other"}, {"payload", request}}.dump(), true, ""},
      {Json{{"name", "msg_payload"}, {"payload", Json::parse(payload("aes_decrypt", in, "wrong"))}}.dump(), false, ""},
      {R"({"name":"msg_payload"})", false, ""},
  };
  // respond carries the same envelope as handleEnvelope, or an empty string where that gives none.
  // It also reports whether the request succeeded and, only for a successful msg_payload request,
  // the output path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Reply reply = handler.respond(c.message);
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(reply.output, c.output);
    EXPECT_EQ(reply.envelope, handler.handleEnvelope(c.message).value_or(""));
  }
}

TEST_F(HandlerTest, MissingDefaultPasswordIsAClearError) {
  ORVANE_NEEDS_PEERS();
  // With no defaults configured, an empty password is refused with a message asking the user to
  // type one, while a typed password still decrypts.
  MessageHandler bare{Settings{}};
  test::writeFile(dir.file("cfg.enc"), test::opensslAes("x", "pw"));
  HandlerResult r = bare.handleMessages("msg_payload", payload("aes_decrypt", dir.file("cfg.enc"), ""));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.text(), "No default password is configured; type the password");
  HandlerResult typed = bare.handleMessages("msg_payload", payload("aes_decrypt", dir.file("cfg.enc"), "pw"));
  EXPECT_FALSE(typed.error) << typed.error.text();
}

TEST_F(HandlerTest, LogLinesNeverHoldThePassword) {
  ORVANE_NEEDS_PEERS();
  const std::string canary = "Canary-Pw-7731";
  test::writeFile(dir.file("cfg.enc"), test::opensslAes("x", canary));
  test::LogCapture log;
  std::string in = dir.file("cfg.enc");
  // The messages cover a success, a type that does not fit the file, a non-string type, a missing
  // file under an upper-case key, and cut-off JSON, so masking is exercised on each logging path.
  for (std::string message : {
           Json{{"name", "msg_payload"}, {"payload", Json::parse(payload("aes_decrypt", in, canary))}}.dump(),
           Json{{"name", "msg_payload"}, {"payload", Json::parse(payload("bf_decrypt", in, canary))}}.dump(),
           Json{{"name", "msg_payload"}, {"payload", {{"type", 1}, {"password", canary}}}}.dump(),
           Json{{"name", "msg_payload"}, {"payload", {{"type", "aes_decrypt"}, {"path", "/missing"},
                                                      {"PASSWORD", canary}}}}.dump(),
           R"({"name":"msg_payload","payload":{"password":")" + canary + R"(" )",
       }) {
    (void)handler.handleEnvelope(message);
  }
  EXPECT_TRUE(log.contains("Failed to decrypt "));
  EXPECT_TRUE(log.contains("handling message {name:msg_payload payload:"));
  EXPECT_TRUE(log.contains("unmarshaling message "));
  // The three expected phrases prove that those paths logged at all. On failure, the captured
  // lines are printed in full.
  EXPECT_FALSE(log.contains(canary)) << log.joined();
}

TEST_F(HandlerTest, FailureLogLines) {
  test::LogCapture log;
  HandlerResult r = handler.handleMessages("msg_payload", payload("aes_decrypt", dir.file("none.enc"), "p"));
  ASSERT_TRUE(r.error);
  // Even a failure carries a payload: the error text as a JSON string.
  EXPECT_EQ(*r.payload, Json(r.error.text()).dump());
  EXPECT_TRUE(log.contains("error Failed to decrypt " + dir.file("none.enc") + " : " + r.error.text()));
  // An empty payload is logged and dropped, leaving no payload to send and no error to report.
  HandlerResult empty = handler.handleMessages("msg_payload", "");
  EXPECT_FALSE(empty.payload);
  EXPECT_FALSE(empty.error);
  EXPECT_TRUE(log.contains("error Empty json. Payload received: []"));
}

TEST_F(HandlerTest, SameOutputIsNeverWrittenTwiceAtOnce) {
  ORVANE_NEEDS_PEERS();
  // A large input keeps the first request busy while the second arrives.
  std::string plain = test::randomBytes(24 << 20, 2);
  test::writeFile(dir.file("big.enc"), test::opensslAes(plain, "pw"));
  std::string request = payload("aes_decrypt", dir.file("big.enc"), "pw");
  std::vector<std::future<HandlerResult>> calls;
  // Four identical requests race for one output path. Each either succeeds or is refused, naming
  // the path it collided with, and at least one must win.
  for (int i = 0; i < 4; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return handler.handleMessages("msg_payload", request); }));
  }
  int ok = 0, refused = 0;
  for (auto& call : calls) {
    HandlerResult r = call.get();
    if (!r.error) {
      ++ok;
    } else {
      EXPECT_EQ(r.error.text(), "Another decryption is already writing " + dir.file("decrypted_big.tar.gz"));
      ++refused;
    }
  }
  EXPECT_GE(ok, 1);
  EXPECT_EQ(ok + refused, 4);
  EXPECT_EQ(test::readFile(dir.file("decrypted_big.tar.gz")), plain);
  // Only the input and the finished output may remain, so no call leaves other files behind in the
  // folder.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"big.enc", "decrypted_big.tar.gz"}));
}

// Six requests with distinct outputs run on one thread each and must all succeed with their own
// plaintext. The refusal applies only to a shared output, so none of these is turned away.
TEST_F(HandlerTest, DifferentOutputsRunTogether) {
  ORVANE_NEEDS_PEERS();
  std::vector<std::string> plains;
  for (int i = 0; i < 6; ++i) {
    plains.push_back(test::randomBytes(200000, static_cast<uint32_t>(i)));
    test::writeFile(dir.file("f" + std::to_string(i) + ".enc"), test::opensslAes(plains.back(), "pw"));
  }
  std::vector<std::thread> threads;
  std::vector<std::optional<std::string>> replies(6);
  for (int i = 0; i < 6; ++i) {
    // Each thread writes only its own slot of replies, so the vector needs no lock. i is captured
    // by value because the loop variable keeps changing.
    threads.emplace_back([&, i] {
      replies[i] = handler.handleEnvelope(
          Json{{"name", "msg_payload"},
               {"payload", Json::parse(payload("aes_decrypt", dir.file("f" + std::to_string(i) + ".enc"), "pw"))}}
              .dump());
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(replies[i]);
    EXPECT_EQ(Json::parse(*replies[i])["name"], "msg_payload.callback");
    EXPECT_EQ(test::readFile(dir.file("decrypted_f" + std::to_string(i) + ".tar.gz")), plains[i]);
  }
}

}  // namespace
}  // namespace orvane
