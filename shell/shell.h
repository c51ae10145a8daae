// The window shell: shows the page of the restored resources in a native
// window on Qt WebEngine and carries the page's messages to a handler.
//
// Start-up describes what it wants in Options and calls run(), which returns
// when the user interface has ended. Nothing of Qt appears in this header.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decrypter/envelope.h"
#include "decrypter/error.h"

namespace orvane::shell {

// The fatal log line of a failed run begins with this text, then ": " and the
// cause.
inline constexpr char kRunFailed[] = "running bootstrap failed";

// One entry of the application menu.
struct MenuItem {
  enum class Type { kNormal, kCheckbox, kSeparator };
  std::string label;
  Type type = Type::kNormal;
  std::string accelerator;                   // e.g. "Ctrl+D"; empty for none
  std::function<void(bool checked)> action;  // none: the entry does nothing
  std::vector<MenuItem> subMenu;
};

// Takes one page message (the envelope's JSON text) and returns its reply:
// the envelope's JSON text (empty for an empty reply), and the output that
// a successful decrypt request wrote. Called on worker threads, several at
// once.
using MessageHandler = std::function<Reply(std::string_view)>;

// Receives the progress of a running request: its input path, the input
// bytes consumed and the input's size (0 when unknown). Called on the
// request's own thread.
using ProgressListener = std::function<void(const std::string& inFile, int64_t done, int64_t total)>;

struct WindowOptions {
  std::string homePage;  // below the resources folder's "app" folder unless it holds "://"
  MessageHandler onMessage;
  // What the file at a path is, as JSON text for the page, given the typed
  // password. Called on worker threads, several at once.
  std::function<std::string(const std::string& path, const std::string& password)> onRecognise;
  // Cancels the running request for an input path; false when none runs.
  std::function<bool(const std::string& inFile)> onCancel;
  // Cancels every running request; then blocks until none runs. The shell
  // calls them when the window closes or a signal arrives.
  std::function<void()> onCancelAll;
  std::function<void()> onWaitIdle;
  // Installs the listener that carries progress to the page; nullptr
  // removes it. The shell installs it before the window shows and removes it
  // once no request runs.
  std::function<void(ProgressListener)> setProgressListener;
  std::string backgroundColour = "#fff";
  bool centre = false;
  int width = 800;
  int height = 600;
  int minimumWidth = 0;  // 0: no minimum
  int minimumHeight = 0;
};

// The embedded asset store's operations that the shell uses.
struct AssetStore {
  std::function<Result<std::string>(std::string_view)> asset;
  std::function<Result<std::vector<std::string>>(std::string_view)> assetDir;
  std::function<Error(const std::string& dir, std::string_view name)> restoreAssets;
};

struct Options {
  std::string appName;
  std::string appVersion;
  std::string icon;       // relative to the data directory
  std::string iconApple;  // the same for Apple systems
  AssetStore assets;
  bool debug = false;  // adds the "Debug" entry that toggles the developer tools
  std::vector<MenuItem> menu;
  std::function<Error()> onWait;  // called once everything is up
  std::vector<WindowOptions> windows;
};

// Runs the shell: creates it, watches SIGINT and SIGTERM, brings the
// "resources" folder of the data directory up to date, opens the windows and
// waits until the last window closes or a signal arrives. Then it cancels
// the requests still running and waits for their end, so that they remove
// their temporary files before the process exits. `program` is argv[0].
// Returns no error after a normal end; otherwise "<step> failed: " followed
// by the cause, after closing what it had started.
Error run(const char* program, Options options);

}  // namespace orvane::shell
