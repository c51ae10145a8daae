// orvane-decrypt: the back-end from a terminal and from scripts.
//
//   orvane-decrypt [--type TYPE] [-o FILE | -O DIR] [-f] [--pass SOURCE] INPUT...
//   orvane-decrypt --list [--long] [--type TYPE] [--pass SOURCE] INPUT...
//   orvane-decrypt --extract DIR [-f] [--type TYPE] [--pass SOURCE] INPUT...
//   orvane-decrypt --identify [--pass SOURCE] INPUT...
//   orvane-decrypt --messages
//   orvane-decrypt --list-types
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "cli/interrupt.h"
#include "cli/look.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/streams.h"
#include "decrypter/decrypters/recognise.h"
#include "decrypter/decrypters/table.h"
#include "decrypter/extract.h"
#include "decrypter/job.h"
#include "decrypter/log.h"
#include "decrypter/message.h"
#include "decrypter/output_path.h"
#include "decrypter/platform/paths.h"
#include "decrypter/platform/platform.h"
#include "decrypter/platform/temp.h"
#include "decrypter/request_pool.h"
#include "decrypter/settings.h"
#include "orvane/version.h"

namespace orvane::cli {
namespace {

using orvane::kVersion;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A password read from a file or standard input is its first line, of at
// most this many bytes.
constexpr size_t kMaxPasswordLine = 64 * 1024;

// The cause of the first write to standard output that failed; 0 while none.
int stdoutError = 0;

// Writes `text` to standard output; a failure is kept for closing it.
void writeOut(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && stdoutError == 0) stdoutError = errno;
}

// The first failed write to standard output as an error; none while none.
Error stdoutFailure() {
  if (stdoutError == 0) return Error();
  return Error::make(std::string("write standard output: ") + std::strerror(stdoutError), stdoutError);
}

// A path printed on standard output for whoever reads it: as it is into a
// pipe or a file, so that a script gets a name it can open (a newline in it
// too: find and ls print names so); escaped (oneLine) on a terminal, which
// would otherwise take commands from it.
std::string printedPath(const std::string& path) {
  static const bool toTerminal = platform::isTerminal(stdout);
  return toTerminal ? oneLine(path) : path;
}

int usageError(std::string text) {
  for (auto& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "orvane-decrypt: %s\nTry 'orvane-decrypt --help' for more information.\n", text.c_str());
  return kExitUsage;
}

// The table of types: key, the wizard's answers that lead to it, the input.
void listTypes() {
  for (const auto& type : decrypterTypes()) {
    writeOut(fmt::format("{:<18} {}\n{:<18} {}\n", type.key, type.answers, "", type.input));
  }
}

// The password from an OpenSSL-style source (pass:, env:, file:, stdin),
// its bytes as they are. Every failure is a usage error.
Result<std::string> readPassword(const std::string& source, int wakeFd) {
  if (source.starts_with("pass:")) return source.substr(5);
  if (source.starts_with("env:")) {
    // UTF-8 on every platform (on Windows from the wide environment).
    auto value = platform::environment(source.substr(4));
    if (!value) return Error::make("environment variable " + source.substr(4) + " is not set");
    return *value;
  }
  if (source.starts_with("file:")) {
    std::ifstream in(toNativePath(source.substr(5)), std::ios::binary);
    std::string line;
    if (!in || (!std::getline(in, line) && !in.eof())) {
      return Error::make("cannot read password file " + source.substr(5));
    }
    if (line.size() > kMaxPasswordLine) line.resize(kMaxPasswordLine);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  if (source == "stdin") return readLine(kStandardInput, "standard input", kMaxPasswordLine, wakeFd);
  return Error::make("unknown password source \"" + source + "\" (use pass:TEXT, env:VAR, file:PATH or stdin)");
}

// Where an input's output goes.
struct Target {
  std::string path;     // the output file, a device or FIFO, or "-" for standard output
  bool stream = false;  // written as a stream rather than renamed into place
};

// An output path as it will be written: a device or FIFO as a stream (a
// rename would replace it), a link through to the file it names.
Target resolveOutput(const std::string& path) {
  if (isStream(path)) return {path, true};
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(toNativePath(path), ec))) {
    auto real = std::filesystem::canonical(toNativePath(path), ec);
    if (!ec) return {fromNativePath(real), false};
  }
  return {path, false};
}

// One spelling per output, so that "./a" and "a" are seen as one.
std::string targetKey(const Target& target) { return target.path == kStdStream ? target.path : outputKey(target.path); }

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(toNativePath(path), ec));
}

// Where the job of the step under way after a decryption is held for an
// interruption, which cancels it from its own thread.
class StepSlot {
 public:
  void cancel() {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    if (job_ != nullptr) job_->cancel();
  }
  // `job` until the next hold(nullptr); cancelled at once after cancel().
  void hold(Job* job) {
    std::lock_guard lock(mu_);
    job_ = job;
    if (job_ != nullptr && cancelled_) job_->cancel();
  }

 private:
  std::mutex mu_;
  Job* job_ = nullptr;  // guarded by mu_
  bool cancelled_ = false;
};

// The step that reads a decrypted result (listing, unpacking) on the
// calling thread: a job bound for the step's life, held in the slot that
// an interruption cancels, whose progress is the second half of the
// input's line.
class LookStep {
 public:
  LookStep(ProgressLine& progress, StepSlot& slot, int64_t inputSize)
      : job_([&progress](int64_t done, int64_t total) { progress.update(done, total); }),
        slot_(slot),
        scope_(job_),
        secondHalf_(inputSize / 2, inputSize - inputSize / 2, inputSize) {
    slot_.hold(&job_);
  }
  ~LookStep() { slot_.hold(nullptr); }
  LookStep(const LookStep&) = delete;
  LookStep& operator=(const LookStep&) = delete;

 private:
  Job job_;
  StepSlot& slot_;
  JobScope scope_;
  ProgressRange secondHalf_;
};

// One call of orvane-decrypt over its inputs.
class Run {
 public:
  Run(MessageHandler& handler, const Settings& settings, const Options& opts, std::string password,
      Interrupts& interrupts, StepSlot& step, ProgressLine& progress)
      : handler_(handler),
        settings_(settings),
        opts_(opts),
        password_(std::move(password)),
        interrupts_(interrupts),
        step_(step),
        progress_(progress) {}

  int decryptAll();
  int listAll();
  int extractAll();
  int identifyAll();

 private:
  // A decrypted result in a private directory, which goes with it; never
  // flushed to disk.
  struct Scratch {
    TempDir dir;
    std::string path;
    int64_t inputSize = 0;  // of the encrypted input (its copy for a stream)
    // A plain archive's copy of a stream, which `path` names.
    std::optional<StagedInput> staged;
  };
  Target targetOf(const std::string& input, bool streamInput) const;
  // Whether writing `target` would change what one of the call's inputs
  // reads.
  bool isInput(const Target& target) const;
  Error decryptOne(const std::string& input, bool streamInput, const Target& target);
  // Decrypts `input` into a new private directory in `where` (the system's
  // temporary directory when empty), a stream input copied there first and
  // removed once decrypted. With `halfLine`, the decryption's progress is
  // the first half of the input's progress line; the step that reads the
  // result afterwards (LookStep) is the second. A plain tar.gz recognised
  // as such is not decrypted: `path` is the input itself (or its copy).
  Result<Scratch> decryptToScratch(const std::string& input, bool streamInput, const std::string& where, bool halfLine);
  Error listOne(const std::string& input, bool streamInput, bool headed);
  // Whether replacing `target` whole would take one of the call's inputs
  // with it: `target` is one of them, or a folder that holds one. The
  // input's name when it does; empty when not.
  std::string inputTakenBy(const std::string& target) const;
  Result<Extracted> extractOne(const std::string& input, bool streamInput, const std::string& target);
  // The type --type names, or the one recognised; nullptr for a plain
  // tar.gz (recognised, never with --type), which has nothing to decrypt.
  Result<const DecrypterType*> typeOf(const std::string& input, const std::string& path);
  // A stream is judged by its head (against --type's form when given) before
  // all of it is copied.
  StagedInput::HeadCheckFn headCheck() const {
    const DecrypterType* chosen = opts_.type == "auto" ? nullptr : findDecrypterType(opts_.type);
    return [chosen](std::string_view head) { return checkHead(head, chosen); };
  }
  ProgressFn progressFn() {
    return [this](int64_t done, int64_t total) { progress_.update(done, total); };
  }
  void fail(const std::string& input, const Error& err) {
    progress_.clear();
    std::fprintf(stderr, "%s: Error: %s\n", oneLine(input).c_str(), oneLine(err.text()).c_str());
    std::fflush(stderr);
  }

  MessageHandler& handler_;
  const Settings& settings_;
  const Options& opts_;
  const std::string password_;
  Interrupts& interrupts_;
  StepSlot& step_;
  ProgressLine& progress_;
};

// Only the output that -o names is written through a link or into a FIFO or
// device: the name the program makes (beside the input, or in -O's
// directory) is a file of its own, and whatever stands there, a link
// planted by someone else among them, is replaced whole or kept.
Target Run::targetOf(const std::string& input, bool streamInput) const {
  if (opts_.output == kStdStream) return {opts_.output, true};
  if (!opts_.output.empty()) return resolveOutput(opts_.output);
  if (!opts_.outputDir.empty()) return {joinPath(opts_.outputDir, outputPath(splitPath(input).base)), false};
  // A stream has no place beside it to write to (it may live in /dev).
  if (streamInput) return {std::string(kStdStream), true};
  return {outputPath(input), false};
}

bool Run::isInput(const Target& target) const {
  if (target.path == kStdStream) return false;
  return std::any_of(opts_.inputs.begin(), opts_.inputs.end(), [&](const std::string& input) {
    // The same file (a hard link or another spelling of it), or the same
    // name in the same directory (a link there is replaced, and the input
    // read through it would then read the output).
    return sameFile(target.path, input) || (input != kStdStream && outputKey(target.path) == outputKey(input));
  });
}

int Run::decryptAll() {
  struct Planned {
    bool streamInput;
    Target target;
  };
  std::vector<Planned> plan;
  bool dataOnStdout = false;
  for (const auto& input : opts_.inputs) {
    bool streamInput = isStream(input);
    plan.push_back({streamInput, targetOf(input, streamInput)});
    dataOnStdout = dataOnStdout || plan.back().target.path == kStdStream;
  }

  int status = kExitOk;
  std::map<std::string, std::string> firstInputOf;  // output key -> the input that writes it
  for (size_t i = 0; i < opts_.inputs.size() && interrupts_.signal() == 0; ++i) {
    const std::string& input = opts_.inputs[i];
    const Target& target = plan[i].target;
    auto [first, isNew] = firstInputOf.emplace(targetKey(target), input);
    Error err;
    if (isInput(target)) {
      err = Error::make(target.path + " is one of this call's inputs; write the output elsewhere with -o or -O");
    } else if (!isNew) {
      std::string name = target.path == kStdStream ? "standard output" : target.path;
      err = Error::make(name + " is already the output of " + first->second);
    } else if (!target.stream && !opts_.force && exists(target.path)) {
      err = Error::make(target.path + " exists; use --force to replace it");
    } else if (target.path == kStdStream && !opts_.force && platform::isTerminal(stdout)) {
      err = Error::make("standard output is a terminal; use -o FILE, redirect it, or --force");
    } else {
      progress_.begin(oneLine(input));
      err = decryptOne(input, plan[i].streamInput, target);
      progress_.end();
    }
    if (err) {
      fail(input, err);
      status = kExitFailed;
    } else if (target.path != kStdStream && !dataOnStdout) {
      const std::string line = printedPath(target.path) + "\n";
      if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
        // The file is saved, but whoever reads our output would not learn where.
        fail(input, Error::make(std::string("cannot write to standard output: ") + std::strerror(errno)));
        status = kExitFailed;
      }
    }
  }
  return interrupts_.signal() != 0 ? interrupts_.exitStatus() : status;
}

Error Run::decryptOne(const std::string& input, bool streamInput, const Target& target) {
  if (target.stream) {
    // Decrypted into a private directory, which is gone before the first
    // byte is copied out; the file there is only a step on the way.
    TRY_ASSIGN(Scratch result, decryptToScratch(input, streamInput, "", false));
    TRY_ASSIGN(File plain, File::openRead(result.path));
    TRY_ASSIGN(int64_t size, plain.size());
    result.dir.remove();
    return copyToStream(plain, size, target.path, interrupts_.wakeFd(), progressFn());
  }
  // A stream is copied into a private file beside the output first (the
  // system's temporary directory can be small).
  std::optional<StagedInput> staged;
  std::string inPath = input;
  if (streamInput) {
    std::string dir = splitPath(target.path).dir;
    TRY_ASSIGN(StagedInput copy,
               StagedInput::create(input, dir.empty() ? "." : dir, interrupts_.wakeFd(), progressFn(), headCheck()));
    staged.emplace(std::move(copy));
    inPath = staged->path();
  }
  TRY_ASSIGN(const DecrypterType* type, typeOf(input, inPath));
  if (type == nullptr) return Error::make(std::string(kPlainArchive) + "; --list and --extract take it as it is");
  return handler_.decrypt(*type, inPath, target.path, password_);
}

Result<Run::Scratch> Run::decryptToScratch(const std::string& input, bool streamInput, const std::string& where,
                                           bool halfLine) {
  std::optional<StagedInput> staged;
  std::string inPath = input;
  if (streamInput) {
    TRY_ASSIGN(StagedInput copy, StagedInput::create(input, where, interrupts_.wakeFd(), progressFn(), headCheck()));
    staged.emplace(std::move(copy));
    inPath = staged->path();
  }
  TRY_ASSIGN(const DecrypterType* type, typeOf(input, inPath));
  std::error_code ec;
  const auto inputSize = static_cast<int64_t>(std::filesystem::file_size(toNativePath(inPath), ec));
  TRY_ASSIGN(TempDir dir, TempDir::create(where, std::string(kPrivateDirName)));
  if (type == nullptr) return Scratch{std::move(dir), inPath, ec ? 0 : inputSize, std::move(staged)};
  std::string path = joinPath(dir.path(), "output");
  {
    std::optional<ProgressRange> firstHalf;
    if (halfLine && !ec) firstHalf.emplace(0, inputSize / 2, inputSize);
    TRY(handler_.decrypt(*type, inPath, path, password_, Durability::kScratch));
  }
  if (interrupts_.signal() != 0) return Error::cancelled();
  return Scratch{std::move(dir), std::move(path), ec ? 0 : inputSize, std::nullopt};
}

int Run::listAll() {
  int status = kExitOk;
  const bool headed = opts_.inputs.size() > 1;
  for (const auto& input : opts_.inputs) {
    // Once standard output fails (a closed pipe), no later list can arrive.
    if (interrupts_.signal() != 0 || stdoutError != 0) break;
    progress_.begin(oneLine(input));
    Error err = listOne(input, isStream(input), headed);
    progress_.end();
    if (err) {
      fail(input, err);
      status = kExitFailed;
    }
  }
  return interrupts_.signal() != 0 ? interrupts_.exitStatus() : status;
}

// With several inputs, a list is headed as head(1) heads each file, and
// ended with an empty line, once the result is there to be read.
Error Run::listOne(const std::string& input, bool streamInput, bool headed) {
  TRY_ASSIGN(Scratch result, decryptToScratch(input, streamInput, "", true));
  LookStep step(progress_, step_, result.inputSize);
  if (headed) writeOut("==> " + tarQuoted(input) + " <==\n");
  // On a terminal the lines would mix with the progress line, which is
  // erased first (and drawn again below them).
  const bool toTerminal = platform::isTerminal(stdout);
  auto listed = listResult(result.path, opts_.longList, [&](const std::string& line) {
    if (toTerminal) progress_.clear();
    writeOut(line + "\n");
    return stdoutFailure();
  });
  if (headed) writeOut("\n");
  if (std::fflush(stdout) != 0 && stdoutError == 0) stdoutError = errno;
  if (!listed) return std::move(listed).error();
  TRY(stdoutFailure());
  if (*listed) {
    progress_.clear();
    std::fprintf(stderr, "%s: not an archive: %s\n", oneLine(input).c_str(), listed->value().c_str());
    std::fflush(stderr);
  }
  return Error();
}

std::string Run::inputTakenBy(const std::string& target) const {
  if (isInput(Target{target, false})) return target;
  std::error_code ec;
  const auto folder = std::filesystem::weakly_canonical(toNativePath(target), ec);
  if (ec) return "";
  for (const auto& input : opts_.inputs) {
    if (input == kStdStream) continue;
    const auto path = std::filesystem::weakly_canonical(toNativePath(input), ec);
    if (ec) continue;
    const auto below = path.lexically_relative(folder);
    if (!below.empty() && *below.begin() != ".." && below != ".") return input;
  }
  return "";
}

int Run::extractAll() {
  int status = kExitOk;
  std::map<std::string, std::string> firstInputOf;  // target key -> the input unpacked there
  for (const auto& input : opts_.inputs) {
    if (interrupts_.signal() != 0) break;
    const std::string target = joinPath(opts_.extractDir, extractName(input));
    auto [first, isNew] = firstInputOf.emplace(outputKey(target), input);
    const std::string taken = inputTakenBy(target);
    Error refused;
    if (!taken.empty()) {
      refused = Error::make(target + (taken == target ? " is one of this call's inputs"
                                                      : " holds " + taken + ", one of this call's inputs") +
                            "; unpack into another DIR");
    } else if (!isNew) {
      refused = Error::make(target + " is already the target of " + first->second);
    } else if (!opts_.force && exists(target)) {
      refused = Error::make(target + " exists; use --force to replace it");
    }
    if (refused) {
      fail(input, refused);
      status = kExitFailed;
      continue;
    }
    progress_.begin(oneLine(input));
    Result<Extracted> made = extractOne(input, isStream(input), target);
    progress_.end();
    if (!made) {
      fail(input, made.error());
      status = kExitFailed;
      continue;
    }
    if (made->skipped > 0) {
      std::fprintf(stderr, "%s: %lld member%s skipped\n", oneLine(input).c_str(),
                   static_cast<long long>(made->skipped), made->skipped == 1 ? "" : "s");
      std::fflush(stderr);
    }
    const std::string line = printedPath(made->path) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
      // The folder is made, but whoever reads our output would not learn where.
      fail(input, Error::make(std::string("cannot write to standard output: ") + std::strerror(errno)));
      status = kExitFailed;
    }
  }
  return interrupts_.signal() != 0 ? interrupts_.exitStatus() : status;
}

// Decrypted into scratch inside DIR: on the target's file system, so that
// DIR's free space is what counts, and gone with everything else in it.
Result<Extracted> Run::extractOne(const std::string& input, bool streamInput, const std::string& target) {
  TRY_ASSIGN(Scratch result, decryptToScratch(input, streamInput, opts_.extractDir, true));
  LookStep step(progress_, step_, result.inputSize);
  ExtractOptions options;
  options.force = opts_.force;
  options.onSkipped = [&](const std::string& member, const std::string& why) {
    progress_.clear();
    std::fprintf(stderr, "%s: skipped %s: %s\n", oneLine(input).c_str(), oneLine(member).c_str(),
                 oneLine(why).c_str());
    std::fflush(stderr);
  };
  return extractResult(result.path, target, options);
}

Result<const DecrypterType*> Run::typeOf(const std::string& input, const std::string& path) {
  if (opts_.type != "auto") return findDecrypterType(opts_.type);
  TRY_ASSIGN(Recognition found, recognise(path, password_, settings_));
  std::string keys;
  for (const auto* type : found.candidates) keys += (keys.empty() ? "" : ", ") + std::string(type->key);
  switch (found.verdict) {
    case Recognition::Verdict::kOne:
      spdlog::info("Recognised {} as {}: {}", input, keys, found.evidence);
      return found.candidates.front();
    case Recognition::Verdict::kSeveral:
      // Why it could not tell is the user's lead (a wrong password, say).
      spdlog::info("{} may be any of {}: {}", input, keys, found.evidence);
      return Error::make("this file may be any of " + keys + " (" + found.evidence + "); choose one with --type");
    case Recognition::Verdict::kPlain:
      spdlog::info("Recognised {} as a plain tar.gz: {}", input, found.evidence);
      return nullptr;
    case Recognition::Verdict::kNone:
      break;
  }
  spdlog::info("{} is none of the encrypted forms: {}", input, found.evidence);
  if (!found.hint.empty()) return Error::make("this file " + found.hint);
  return Error::make(kNotAForm);
}

int Run::identifyAll() {
  int status = kExitOk;
  for (const auto& input : opts_.inputs) {
    if (interrupts_.signal() != 0) break;
    std::optional<StagedInput> staged;
    std::string path = input;
    if (isStream(input)) {
      auto copy = StagedInput::create(input, "", interrupts_.wakeFd(), nullptr, headCheck());
      if (!copy) {
        fail(input, copy.error());
        status = kExitFailed;
        continue;
      }
      staged.emplace(std::move(copy).value());
      path = staged->path();
    }
    auto found = recognise(path, password_, settings_);
    if (!found) {
      fail(input, found.error());
      status = kExitFailed;
      continue;
    }
    spdlog::info("{}: {}", input, found->evidence);
    auto named = [](const std::vector<const DecrypterType*>& types) {
      std::string text;
      for (const auto* type : types) {
        text += (text.empty() ? "" : ", ") + std::string(type->key) + " (" + std::string(type->answers) + ")";
      }
      return text;
    };
    std::string text = named(found->candidates);
    switch (found->verdict) {
      case Recognition::Verdict::kOne:
        // Types that decrypt it the same way lead to it too.
        if (!found->alike.empty()) text += ", alike: " + named(found->alike);
        break;
      case Recognition::Verdict::kSeveral:
        text = "one of " + text;
        status = kExitFailed;
        break;
      case Recognition::Verdict::kPlain:
        text = found->hint;
        break;
      case Recognition::Verdict::kNone:
        text = found->hint.empty() ? "none of the encrypted forms this program reads" : found->hint;
        status = kExitFailed;
        break;
    }
    writeOut(oneLine(input) + ": " + text + "\n");
  }
  return interrupts_.signal() != 0 ? interrupts_.exitStatus() : status;
}

// Reads envelopes, one per line, and answers each with one line. The
// requests run on at most kMaxRunningRequests threads, as many as the
// window runs, so slow requests never hold up the ones behind them beyond
// that; the rest wait in the order they came (a waiting line costs its
// bytes), and reading goes on meanwhile. Replies may come in any order. A
// line longer than the handler takes is answered with the handler's own
// reply when it ends, without being held in memory. An interruption stops
// the reading and cancels the running requests, which still answer; those
// still waiting answer "Decryption cancelled" unrun. A request that no
// thread can run is answered with an error. A failing read of standard
// input ends the reading too, and the status is 1 once every reply is out.
int serveMessages(MessageHandler& handler, Interrupts& interrupts) {
  std::mutex outMu;
  bool replyLost = false;  // guarded by outMu
  auto reply = [&](const std::optional<std::string>& text) {
    std::lock_guard lock(outMu);
    if (std::fprintf(stdout, "%s\n", text ? text->c_str() : "") < 0 || std::fflush(stdout) != 0) {
      replyLost = true;
    }
  };
  RequestPool pool;  // after what its tasks use: it goes first
  auto submit = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Error refused = pool.submit([&, line = std::move(line)] {
      if (interrupts.signal() != 0) {
        reply(errorReply(kCancelled));
      } else {
        reply(handler.handleEnvelope(line));
      }
    });
    if (refused) reply(errorReply(refused.text()));
  };

  std::string line;    // the line read so far
  size_t skipped = 0;  // the length of a line too long to keep; 0 while none
  auto lineEnds = [&] {
    if (skipped > 0) {
      reply(oversizedReply(skipped));
    } else {
      submit(std::move(line));
    }
    line.clear();
    skipped = 0;
  };
  Error readFailed;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    auto n = readFrom(kStandardInput, "standard input", buffer.data(), buffer.size(), interrupts.wakeFd());
    if (!n && interrupts.signal() == 0) readFailed = std::move(n).error();
    if (!n || *n == 0) {
      // A line cut short by an interruption is not run.
      if ((n || interrupts.signal() == 0) && (!line.empty() || skipped > 0)) lineEnds();
      break;
    }
    std::string_view chunk(buffer.data(), *n);
    while (!chunk.empty()) {
      size_t end = chunk.find('\n');
      std::string_view piece = chunk.substr(0, end);
      if (skipped == 0 && line.size() + piece.size() > kMaxMessageBytes) {
        skipped = line.size();
        std::string().swap(line);
      }
      if (skipped > 0) {
        skipped += piece.size();
      } else {
        line += piece;
      }
      if (end == std::string_view::npos) break;
      lineEnds();
      chunk.remove_prefix(end + 1);
    }
  }
  pool.waitIdle();
  if (interrupts.signal() != 0) return interrupts.exitStatus();
  if (readFailed) {
    std::fprintf(stderr, "orvane-decrypt: Error: %s\n", readFailed.text().c_str());
    return kExitFailed;
  }
  if (replyLost) {
    std::fprintf(stderr, "orvane-decrypt: Error: cannot write replies to standard output\n");
    return kExitFailed;
  }
  return kExitOk;
}

// Flushes and closes standard output, the last step of every mode: output
// that never arrived (a full disk, a closed descriptor) fails the call, as
// it fails gzip and cat.
int closeStandardOutput(int status) {
  bool failed = std::ferror(stdout) != 0;
  int err = stdoutError;
  errno = 0;
  if (std::fflush(stdout) != 0) {
    failed = true;
    if (err == 0) err = errno;
  }
  if (std::fclose(stdout) != 0) {
    failed = true;
    if (err == 0) err = errno;
  }
  // A call that failed already has said why (a failed write to standard
  // output among the reasons).
  if (!failed || status != kExitOk) return status;
  std::fprintf(stderr, "orvane-decrypt: Error: write standard output: %s\n",
               err != 0 ? std::strerror(err) : "an earlier write failed");
  return kExitFailed;
}

int run(int argc, char** argv, Interrupts& interrupts) {
  platform::setUpStandardStreams();
  platform::setUpAllocator();
  // UTF-8 on every platform (on Windows from the wide command line).
  const std::vector<std::string> args = platform::arguments(argc, argv);
  std::vector<const char*> argPointers;
  for (const auto& arg : args) argPointers.push_back(arg.c_str());
  Options opts;
  CLI::App app{"Decrypts the maker's encrypted configuration and log bundles.\n"
               "Each output is written beside its input, named as the window names it, unless -o or -O\n"
               "say otherwise; a stream input (-, a FIFO, a device) goes to standard output.\n"
               "--list prints what each decrypted archive holds; --extract DIR unpacks each into a folder\n"
               "of DIR.",
               "orvane-decrypt"};
  // "/x.enc" is a path, never a Windows-style option.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string("orvane-decrypt ") + kVersion);
  addOptions(app, opts);
  auto* messages = app.get_option("--messages");
  auto* identify = app.get_option("--identify");
  for (const char* other : {"INPUT", "--type", "--pass", "--output", "--output-dir", "--force", "--identify",
                            "--list-types", "--progress"}) {
    messages->excludes(app.get_option(other));
  }
  for (const char* other : {"--output", "--output-dir", "--force", "--type", "--list-types"}) {
    identify->excludes(app.get_option(other));
  }
  // Listing and unpacking write no decrypted file of their own.
  auto* list = app.get_option("--list");
  auto* extract = app.get_option("--extract");
  for (const char* other : {"--output", "--output-dir", "--force", "--identify", "--messages", "--list-types",
                            "--extract"}) {
    list->excludes(app.get_option(other));
  }
  for (const char* other : {"--output", "--output-dir", "--identify", "--messages", "--list-types"}) {
    extract->excludes(app.get_option(other));
  }
  app.get_option("--long")->needs(list);
  app.get_option("--output")->excludes(app.get_option("--output-dir"));
  app.get_option("--progress")->excludes(app.get_option("--quiet"));
  std::string footer = "Types: auto";
  for (const auto& type : decrypterTypes()) footer += ", " + std::string(type.key);
  app.footer(footer +
             ".\nExit status: 0 all succeeded, 1 any failed, 2 usage error; 130, 143 or 129 when interrupted\n"
             "by SIGINT, SIGTERM or SIGHUP (nothing is left of the interrupted input).");
  // CLI11 reports through exceptions; they stay inside this block.
  try {
    app.parse(static_cast<int>(argPointers.size()), argPointers.data());
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    return usageError(e.what());
  }

  if (!opts.completion.empty()) {
    writeOut(completionScript(opts.completion));
    return kExitOk;
  }
  if (opts.listTypes) {
    listTypes();
    return kExitOk;
  }
  // Past this point a signal must cancel and clean up what runs.
  if (!interrupts.failure().empty()) {
    std::fprintf(stderr, "orvane-decrypt: Error: %s\n", interrupts.failure().c_str());
    return kExitFailed;
  }
  if (!opts.messages && opts.inputs.empty()) return usageError("give at least one INPUT (or --messages)");
  // An empty name (an unset variable in a script) would fall back to the
  // default output.
  if (app.get_option("--output")->count() > 0 && opts.output.empty()) {
    return usageError("-o needs a file name, or - for standard output; it was given an empty one");
  }
  if (!opts.output.empty() && opts.inputs.size() > 1) {
    return usageError("-o names the output of one INPUT; for several, use -O DIR");
  }
  if (std::count(opts.inputs.begin(), opts.inputs.end(), kStdStream) > 1) {
    return usageError("standard input (-) can be read only once");
  }
  bool readsStdin = std::find(opts.inputs.begin(), opts.inputs.end(), kStdStream) != opts.inputs.end();
  if (readsStdin && !opts.outputDir.empty()) {
    return usageError("standard input (-) has no name to write under in --output-dir; use -o FILE");
  }
  if (readsStdin && opts.pass == "stdin") {
    return usageError("--pass stdin and the input - cannot both read standard input");
  }
  // A password file that is one of the stream inputs (file:/dev/stdin with
  // -, a FIFO given twice) would take the first line of its data.
  if (opts.pass.starts_with("file:")) {
    const std::string passFile = opts.pass.substr(5);
    for (const auto& input : opts.inputs) {
      if (isStream(input) && sameFile(passFile, input)) {
        return usageError("--pass " + opts.pass + " and the input " + input + " cannot both read one stream");
      }
    }
  }

  using logging::Format;
  logging::configure({opts.verbosity >= 2, "", "orvane-decrypt", logging::Stream::kStderr,
                      opts.logFormat == "json" ? Format::kJson : Format::kText});
  // Quiet by default: log lines only when asked for.
  if (opts.verbosity == 0) spdlog::default_logger()->set_level(spdlog::level::off);
  bool stderrIsTerminal = platform::isTerminal(stderr);
  ProgressLine progress(!opts.quiet && !opts.messages && (opts.progress || stderrIsTerminal), stderrIsTerminal);
  progress.interleaveLogLines();

  Settings settings = loadSettings(opts.settings.empty() ? defaultSettingsPath() : opts.settings);
  MessageHandler handler(settings);
  // A signal cancels what runs (a decryption, or the step that reads its
  // result); a request that had not started when it came is cancelled at
  // its first progress report.
  handler.setProgressListener([&](const std::string& inFile, int64_t done, int64_t total) {
    if (interrupts.signal() != 0) handler.cancel(inFile);
    progress.update(done, total);
  });
  StepSlot step;
  interrupts.onInterrupt([&] {
    handler.cancelAll();
    step.cancel();
  });
  struct Detach {
    Interrupts& interrupts;
    ~Detach() { interrupts.onInterrupt(nullptr); }
  } detach{interrupts};

  if (opts.messages) return serveMessages(handler, interrupts);

  std::string password;
  if (app.get_option("--pass")->count() > 0) {
    auto value = readPassword(opts.pass, interrupts.wakeFd());
    if (interrupts.signal() != 0) return interrupts.exitStatus();
    if (!value) return usageError(value.error().text());
    password = std::move(value).value();
  } else if (!opts.identify) {
    auto typed = platform::readPasswordNoEcho("Password (empty for the default): ", interrupts.wakeFd());
    if (interrupts.signal() != 0) return interrupts.exitStatus();
    if (typed) password = std::move(*typed);
  }

  Run call(handler, settings, opts, std::move(password), interrupts, step, progress);
  if (opts.identify) return call.identifyAll();
  if (opts.list) return call.listAll();
  if (!opts.extractDir.empty()) return call.extractAll();
  return call.decryptAll();
}

}  // namespace
}  // namespace orvane::cli

int main(int argc, char** argv) {
  // Before anything opens a file: the interruptions' pipe among them.
  orvane::platform::openStandardDescriptors();
  // First, before any other thread exists.
  auto& interrupts = orvane::cli::Interrupts::start();
  int status = orvane::cli::run(argc, argv, interrupts);
  return orvane::cli::closeStandardOutput(status);
}
