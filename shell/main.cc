// The window program's entry point: reads the command line, configures the
// logger, logs the build stamp and runs the window shell with the page of the
// embedded resources and the request handler.
#include <spdlog/spdlog.h>

#include <cstdio>
#include <string>
#include <vector>

#include "assets/bind.h"
#include "shell/build_stamp.h"
#include "shell/command_line.h"
#include "decrypter/message.h"
#include "decrypter/platform/platform.h"
#include "decrypter/settings.h"
#include "orvane/version.h"
#include "shell/shell.h"

namespace {

// The application name handed to the shell.
constexpr char kAppName[] = "Orvane Config Decrypter";

orvane::shell::Options startupOptions(const orvane::CommandLine& commandLine,
                                      orvane::MessageHandler& handler) {
  orvane::shell::Options options;
  options.appName = kAppName;
  options.appVersion = orvane::kVersion;
  options.icon = "resources/icon.png";
  options.iconApple = "resources/icon.icns";
  // The asset callbacks only forward to the embedded-resource functions of assets/bind.h.
  options.assets.asset = [](std::string_view name) { return orvane::assets::Asset(name); };
  options.assets.assetDir = [](std::string_view name) { return orvane::assets::AssetDir(name); };
  options.assets.restoreAssets = [](const std::string& dir, std::string_view name) {
    return orvane::assets::RestoreAssets(dir, name);
  };
  options.debug = commandLine.debugMode;
  options.menu = {orvane::shell::MenuItem{}};  // one entry: no label, no action, no submenu
  // Answers every wait with a default-constructed Error, the same empty value that MainWindow's
  // methods return on success.
  options.onWait = [] { return orvane::Error(); };

  orvane::shell::WindowOptions window;
  window.homePage = "index.html";
  // The window callbacks capture `handler` by reference. It lives in main until after run returns,
  // so they stay valid while the shell runs.
  window.onMessage = [&handler](std::string_view message) { return handler.respond(message); };
  window.onRecognise = [&handler](const std::string& path, const std::string& password) {
    return handler.recogniseJson(path, password);
  };
  window.onCancel = [&handler](const std::string& inFile) { return handler.cancel(inFile); };
  window.onCancelAll = [&handler] { handler.cancelAll(); };
  window.onWaitIdle = [&handler] { handler.waitIdle(); };
  window.setProgressListener = [&handler](orvane::shell::ProgressListener listener) {
    handler.setProgressListener(std::move(listener));
  };
  window.backgroundColour = "#333";
  window.centre = true;
  window.width = 800;
  window.height = 550;
  window.minimumWidth = 640;
  window.minimumHeight = 480;
  options.windows = {window};
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  orvane::platform::openStandardDescriptors();
  orvane::platform::setUpStandardStreams();
  orvane::platform::setUpAllocator();
  // UTF-8 on every platform (on Windows from the wide command line).
  const std::vector<std::string> args = orvane::platform::arguments(argc, argv);
  // The fallback name serves only the usage text, for when no argv[0] came through.
  const std::string program = args.empty() ? "orvane-config-decrypter" : args[0];
  // Drops the program name; with no arguments at all, begin() + 0 leaves an empty list.
  auto parsed = orvane::parseCommandLine(program, std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  if (parsed.outcome != orvane::ParsedCommandLine::Outcome::kRun) {
    std::fputs(parsed.message.c_str(), stderr);
    // Help and bad switches both exit with status 2, before the logger is configured, so nothing
    // is logged.
    return 2;
  }
  // The logger is set up before anything logs. The build stamp is at debug level, so it shows only
  // with -v.
  orvane::logging::configure(orvane::loggerOptions(parsed.options));
  spdlog::debug("Running app built at {}", orvane::kBuildStamp);

  // The handler must outlive run, because the lambdas in startupOptions refer to it.
  orvane::MessageHandler handler(orvane::loadSettings(orvane::defaultSettingsPath()));
  if (auto err = orvane::shell::run(program.c_str(), startupOptions(parsed.options, handler))) {
    // Any error from run is logged as critical and gives exit status 1.
    spdlog::critical("{}: {}", orvane::shell::kRunFailed, err.text());
    return 1;
  }
  return 0;
}
