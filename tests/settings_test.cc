// Where the programs find settings.json: one case per arrangement of files
// and environment, each run through a copy of orvane-decrypt that decrypts
// with the default password of the file it picked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tests/decrypt_fixtures.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Every place a case can fill, below the scratch root "@", each with a
// default password of its own.
struct Place {
  const char* path;
  const char* password;
};
const std::map<std::string, Place> kPlaces = {
    {"given", {"@/given.json", "given-pw"}},
    {"configHome", {"@/xdg-home/orvane-config-decrypter/settings.json", "cfghome1"}},
    {"home", {"@/home/.config/orvane-config-decrypter/settings.json", "home-pw1"}},
    {"dirA", {"@/dir-a/orvane-config-decrypter/settings.json", "dir-a-pw"}},
    {"dirB", {"@/dir-b/orvane-config-decrypter/settings.json", "dir-b-pw"}},
    {"exe", {"@/bin/settings.json", "exe-pw-1"}},
};

struct Case {
  const char* name;
  std::vector<std::string> files;  // places that hold a valid settings.json
  std::vector<std::string> env;    // replace the defaults below, by name
  std::vector<std::string> unset;  // removed from the environment
  std::string expected;            // the place used; "" for none
  std::string alsoLogged = {};     // a text the debug log must hold
};

const std::vector<std::string> kDefaultEnv = {"HOME=@/home", "XDG_CONFIG_HOME=@/xdg-home",
                                              "XDG_CONFIG_DIRS=@/dir-a:@/dir-b"};
const std::vector<std::string> kAll = {"given", "configHome", "home", "dirA", "dirB", "exe"};

const Case kCases[] = {
    {"SettingsOptionComesFirst", kAll, {}, {}, "given"},
    {"ConfigHomeBeforeConfigDirs", {"configHome", "home", "dirA", "dirB", "exe"}, {}, {}, "configHome"},
    {"DotConfigWhenConfigHomeIsUnset", {"configHome", "home", "dirA", "exe"}, {}, {"XDG_CONFIG_HOME"}, "home"},
    {"DotConfigWhenConfigHomeIsEmpty", {"configHome", "home", "dirA", "exe"}, {"XDG_CONFIG_HOME="}, {}, "home"},
    // Relative places would name files below the working directory (@).
    {"RelativeConfigHomeIsIgnored", {"configHome", "home", "dirA"}, {"XDG_CONFIG_HOME=xdg-home"}, {}, "home"},
    {"ConfigDirsInTheirOrder", {"dirA", "dirB", "exe"}, {}, {}, "dirA"},
    {"LaterConfigDirWhenEarlierHoldsNone", {"dirB", "exe"}, {}, {}, "dirB"},
    {"RelativeAndEmptyConfigDirsAreSkipped", {"dirA", "dirB", "exe"}, {"XDG_CONFIG_DIRS=dir-a::@/dir-b:"}, {}, "dirB"},
    {"BesideTheExecutableLast", {"exe"}, {}, {}, "exe"},
    // The default for XDG_CONFIG_DIRS is looked at (and holds nothing on a
    // test machine; the case skips itself otherwise).
    {"EtcXdgWhenConfigDirsIsUnset",
     {"dirA", "exe"},
     {},
     {"XDG_CONFIG_DIRS"},
     "exe",
     "No settings file /etc/xdg/orvane-config-decrypter/settings.json"},
    {"NoHomeAtAll", {"dirA"}, {"HOME="}, {"XDG_CONFIG_HOME"}, "dirA"},
    {"NoneFound",
     {},
     {},
     {},
     "",
     "No settings file @/xdg-home/orvane-config-decrypter/settings.json: default passwords are not configured"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SettingsLookupTest : public ::testing::TestWithParam<Case> {
 protected:
  std::string at(const std::string& text) const {
    std::string out = text;
    for (size_t i; (i = out.find('@')) != std::string::npos;) out.replace(i, 1, dir.path());
    return out;
  }
  std::string placePath(const std::string& place) const { return at(kPlaces.at(place).path); }
  void writeSettings(const std::string& path, const std::string& json) {
    fs::create_directories(fs::path(path).parent_path());
    test::writeFile(path, json);
  }
  void writePlace(const std::string& place) {
    writeSettings(placePath(place), std::string(R"({"defaultPassword":")") + kPlaces.at(place).password +
                                        R"(","tamrelDefaultPassword":"unused-1"})");
  }
  // Runs the copy of orvane-decrypt in @/bin, in @, on `input` with no
  // password, so the default of the settings it found applies.
  test::CommandResult decrypt(const std::string& input, const std::vector<std::string>& env,
                              const std::vector<std::string>& unset, bool given) {
    std::vector<std::string> argv = {"env", "-C", dir.path()};
    for (const auto& name : unset) argv.insert(argv.end(), {"-u", name});
    argv.push_back(dir.file("bin/orvane-decrypt"));
    if (given) argv.insert(argv.end(), {"--settings", placePath("given")});
    argv.insert(argv.end(), {"-vv", "--type", "aes_decrypt", input});
    return test::run(argv, "", env);
  }
  void SetUp() override {
    fs::create_directories(dir.file("bin"));
    fs::copy_file(ORVANE_DECRYPT_BIN, dir.file("bin/orvane-decrypt"));
  }
  test::ScratchDir dir;
};

TEST_P(SettingsLookupTest, UsesTheFirstFileFound) {
  ORVANE_NEEDS_PEERS();
  const Case& c = GetParam();
  if (c.alsoLogged.find("/etc/xdg") != std::string::npos &&
      fs::exists("/etc/xdg/orvane-config-decrypter/settings.json")) {
    GTEST_SKIP() << "this machine has /etc/xdg/orvane-config-decrypter/settings.json";
  }
  for (const auto& place : c.files) writePlace(place);
  std::vector<std::string> env;
  for (const auto& entry : kDefaultEnv) {
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& e : c.env) replaced |= e.substr(0, e.find('=')) == name;
    if (!replaced) env.push_back(at(entry));
  }
  for (const auto& e : c.env) env.push_back(at(e));

  const std::string plain = test::randomBytes(3000, 7);
  const std::string password = c.expected.empty() ? "whatever" : kPlaces.at(c.expected).password;
  test::writeFile(dir.file("backup.enc"), test::opensslAes(plain, password));
  const bool given = std::find(c.files.begin(), c.files.end(), "given") != c.files.end();
  auto r = decrypt(dir.file("backup.enc"), env, c.unset, given);
  if (c.expected.empty()) {
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("No default password is configured; type the password"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Reading settings from"), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::readFile(dir.file("decrypted_backup.tar.gz")), plain);
    EXPECT_NE(r.err.find("Reading settings from " + placePath(c.expected)), std::string::npos) << r.err;
  }
  if (!c.alsoLogged.empty()) {
    EXPECT_NE(r.err.find(at(c.alsoLogged)), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Places, SettingsLookupTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// The first file found is the one used, even when it is unusable: a broken
// file in the user's directory is reported, not quietly replaced by the
// system-wide one.
class SettingsFirstFoundTest : public SettingsLookupTest {};

TEST_F(SettingsFirstFoundTest, ABrokenOrUnreadableFirstFileIsReportedNotSkipped) {
  ORVANE_NEEDS_PEERS();
  writePlace("dirA");
  const std::string plain = test::randomBytes(100, 8);
  test::writeFile(dir.file("backup.enc"), test::opensslAes(plain, kPlaces.at("dirA").password));
  const std::vector<std::string> env = {at("HOME=@/home"), at("XDG_CONFIG_HOME=@/xdg-home"),
                                        at("XDG_CONFIG_DIRS=@/dir-a")};

  // A directory named settings.json is no file: the search goes on.
  fs::create_directories(placePath("configHome"));
  auto r = decrypt(dir.file("backup.enc"), env, {}, false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Reading settings from " + placePath("dirA")), std::string::npos) << r.err;
  fs::remove(placePath("configHome"));
  fs::remove(dir.file("decrypted_backup.tar.gz"));

  writeSettings(placePath("configHome"), "{\"defaultPassword\": ");
  r = decrypt(dir.file("backup.enc"), env, {}, false);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Settings file " + placePath("configHome") + " is not a JSON object"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("No default password is configured; type the password"), std::string::npos) << r.err;

  if (access("/usr/bin/setpriv", X_OK) != 0 || !test::runsAsRoot()) GTEST_SKIP() << "needs root and setpriv";
  // Root reads everything; an unprivileged user meets the file's mode.
  writePlace("configHome");
  ::chmod(placePath("configHome").c_str(), 0600);
  for (const char* d : {"", "/xdg-home", "/xdg-home/orvane-config-decrypter", "/bin"}) {
    ::chmod((dir.path() + d).c_str(), 0755);
  }
  ::chmod(dir.file("bin/orvane-decrypt").c_str(), 0755);
  ::chmod(dir.file("backup.enc").c_str(), 0644);
  r = test::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", dir.file("bin/orvane-decrypt"), "-vv",
                 "--type", "aes_decrypt", dir.file("backup.enc")},
                "", env);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Settings file " + placePath("configHome") + " cannot be read: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No default password is configured; type the password"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace orvane
