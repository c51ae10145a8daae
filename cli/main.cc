// orvane-decrypt: the back-end from a terminal and from scripts.
//
//   orvane-decrypt --type TYPE [--pass SOURCE] [--settings FILE] [-v] INPUT...
//   orvane-decrypt --messages [--settings FILE] [-v]
#include <CLI/CLI.hpp>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "decrypter/decrypters/table.h"
#include "decrypter/log.h"
#include "decrypter/message.h"
#include "decrypter/platform/platform.h"
#include "decrypter/settings.h"
#include "orvane/version.h"

namespace {

using orvane::kVersion;

std::vector<std::string> typeKeys() {
  std::vector<std::string> keys;
  for (const auto& type : orvane::decrypterTypes()) keys.emplace_back(type.key);
  return keys;
}

// The table of types: key, the wizard's answers that lead to it, the input.
void listTypes() {
  for (const auto& type : orvane::decrypterTypes()) {
    std::printf("%-18s %.*s\n%-18s %.*s\n", std::string(type.key).c_str(), static_cast<int>(type.answers.size()),
                type.answers.data(), "", static_cast<int>(type.input.size()), type.input.data());
  }
}

struct Options {
  std::string type;
  std::string pass;
  bool passGiven = false;
  std::string settings;
  bool verbose = false;
  bool messages = false;
  bool listTypes = false;
  std::vector<std::string> inputs;
};

std::string firstLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The password from an OpenSSL-style source: pass:, env:, file:, stdin.
std::optional<std::string> readPassword(const std::string& source, std::string& problem) {
  if (source.rfind("pass:", 0) == 0) return source.substr(5);
  if (source.rfind("env:", 0) == 0) {
    const char* value = std::getenv(source.substr(4).c_str());
    if (value == nullptr) {
      problem = "environment variable " + source.substr(4) + " is not set";
      return std::nullopt;
    }
    return std::string(value);
  }
  if (source.rfind("file:", 0) == 0) {
    std::ifstream in(source.substr(5), std::ios::binary);
    if (!in) {
      problem = "cannot read password file " + source.substr(5);
      return std::nullopt;
    }
    return firstLine(in);
  }
  if (source == "stdin") return firstLine(std::cin);
  problem = "unknown password source \"" + source + "\" (use pass:TEXT, env:VAR, file:PATH or stdin)";
  return std::nullopt;
}

int decryptFiles(orvane::MessageHandler& handler, const Options& opts, const std::string& password) {
  int status = 0;
  for (const auto& input : opts.inputs) {
    nlohmann::json payload = {{"type", opts.type}, {"path", input}, {"password", password}};
    auto result = handler.handleMessages("msg_payload", payload.dump(-1, ' ', false,
                                                                     nlohmann::json::error_handler_t::replace));
    if (result.error) {
      std::fprintf(stderr, "%s: Error: %s\n", input.c_str(), result.error.text().c_str());
      status = 1;
    } else if (std::printf("%s\n", orvane::outputPath(input).c_str()) < 0 || std::fflush(stdout) != 0) {
      // The file is saved, but whoever reads our output would not learn where.
      std::fprintf(stderr, "%s: Error: cannot write to standard output: %s\n", input.c_str(), std::strerror(errno));
      status = 1;
    }
  }
  return status;
}

// Reads envelopes, one per line, and answers each with one line. Each
// request runs on a thread of its own, as the window runs each on a task of
// its own, so slow requests never hold up the ones behind them; replies may
// come in any order.
int serveMessages(orvane::MessageHandler& handler) {
  std::mutex mu;
  std::condition_variable done;
  size_t running = 0;      // guarded by mu
  bool replyLost = false;  // guarded by mu
  for (std::string line; std::getline(std::cin, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    {
      std::lock_guard lock(mu);
      ++running;
    }
    std::thread([&, line = std::move(line)] {
      auto reply = handler.handleEnvelope(line);
      std::lock_guard lock(mu);
      if (std::fprintf(stdout, "%s\n", reply ? reply->c_str() : "") < 0 || std::fflush(stdout) != 0) {
        replyLost = true;
      }
      if (--running == 0) done.notify_all();
    }).detach();
  }
  std::unique_lock lock(mu);
  done.wait(lock, [&] { return running == 0; });
  if (replyLost) {
    std::fprintf(stderr, "orvane-decrypt: Error: cannot write replies to standard output\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  CLI::App app{"Decrypts the maker's encrypted configuration and log bundles.\n"
               "Each output is written beside its input, named as the window names it.",
               "orvane-decrypt"};
  app.set_version_flag("--version", std::string("orvane-decrypt ") + kVersion);
  auto* type = app.add_option("--type", opts.type, "decrypter type (see --list-types)")->check(CLI::IsMember(typeKeys()));
  auto* pass = app.add_option("--pass", opts.pass,
                              "password source: pass:TEXT, env:VAR, file:PATH (first line) or stdin "
                              "(first line); without it a terminal is asked, else the default applies");
  app.add_option("--settings", opts.settings,
                 "default-password settings file (default: the first "
                 "orvane-config-decrypter/settings.json in $XDG_CONFIG_HOME, "
                 "$XDG_CONFIG_DIRS, else settings.json beside the executable)");
  app.add_flag("-v,--verbose", opts.verbose, "log debug lines");
  auto* messages = app.add_flag("--messages", opts.messages,
                                "answer message envelopes read from standard input, one JSON object per line");
  auto* list = app.add_flag("--list-types", opts.listTypes,
                            "list the decrypter types with the window's answers that lead to each");
  auto* inputs = app.add_option("INPUT", opts.inputs, "encrypted input files");
  messages->excludes(type)->excludes(inputs)->excludes(pass)->excludes(list);
  std::string footer = "Types:";
  for (const auto& key : typeKeys()) footer += " " + key;
  app.footer(footer + ".\nExit status: 0 all succeeded, 1 any failed, 2 usage error.");
  // CLI11 reports through exceptions; they stay inside this block.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::cerr << "orvane-decrypt: " << e.what() << "\n\n" << app.help();
    return 2;
  }
  if (opts.listTypes) {
    listTypes();
    return 0;
  }
  if (!opts.messages && (opts.type.empty() || opts.inputs.empty())) {
    std::cerr << "orvane-decrypt: --type and at least one INPUT are required (or --messages)\n\n" << app.help();
    return 2;
  }
  opts.passGiven = pass->count() > 0;

  orvane::logging::configure({opts.verbose, "", "orvane-decrypt", orvane::logging::Stream::kStderr});
  orvane::MessageHandler handler(
      orvane::loadSettings(opts.settings.empty() ? orvane::defaultSettingsPath() : opts.settings));
  if (opts.messages) return serveMessages(handler);

  std::string password;
  if (opts.passGiven) {
    std::string problem;
    auto value = readPassword(opts.pass, problem);
    if (!value) {
      std::cerr << "orvane-decrypt: " << problem << "\n";
      return 2;
    }
    password = *value;
  } else if (auto typed = orvane::platform::readPasswordNoEcho("Password (empty for the default): ")) {
    password = *typed;
  }
  return decryptFiles(handler, opts, password);
}
