// The decrypters when the disk fails under them: a write, the flush or the
// close of the output, the close of the input, injected through the disk
// they are given (decrypters/disk.h). The texts are the ones the fault
// suite (tests/faults) sees when the system calls themselves fail: the
// step's text and the cause in the log, the cause returned unchanged, and
// nothing left at the output's name (an earlier output stays as it was) or
// beside it.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include "decrypter/decrypters/decrypters.h"
#include "decrypter/decrypters/disk.h"
#include "tests/decrypt_fixtures.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

const std::string kPw = "Fault-Pw-16bytes";

enum class Fault { kWrite, kFlush, kClose, kInputClose };

// The real disk, but for one fault on the outputs (all of them, or only
// the one at `onlyOutput`) or on the inputs' closing. Counts the faults it
// injects, so that a test knows its path was taken.
class FaultyDisk final : public Disk {
 public:
  FaultyDisk(Fault fault, Error cause, std::string onlyOutput = "")
      : fault_(fault), cause_(std::move(cause)), onlyOutput_(std::move(onlyOutput)) {}

  Result<std::unique_ptr<InputFile>> openInput(const std::string& path) override {
    TRY_ASSIGN(auto real, realDisk().openInput(path));
    return std::unique_ptr<InputFile>(std::make_unique<Input>(std::move(real), *this));
  }
  Result<std::unique_ptr<OutputFile>> createOutput(const std::string& path, Durability durability) override {
    TRY_ASSIGN(auto real, realDisk().createOutput(path, durability));
    const bool target = onlyOutput_.empty() || path == onlyOutput_;
    return std::unique_ptr<OutputFile>(std::make_unique<Output>(std::move(real), *this, target));
  }
  int injected() const { return injected_; }

 private:
  class Input final : public InputFile {
   public:
    Input(std::unique_ptr<InputFile> real, FaultyDisk& disk) : real_(std::move(real)), disk_(disk) {}
    Result<size_t> read(Bytes buf) override { return real_->read(buf); }
    Result<int64_t> size() override { return real_->size(); }
    Result<int64_t> seek(int64_t offset, Whence whence) override { return real_->seek(offset, whence); }
    Error close() override {
      Error err = real_->close();
      return disk_.fault_ == Fault::kInputClose ? disk_.inject() : err;
    }

   private:
    std::unique_ptr<InputFile> real_;
    FaultyDisk& disk_;
  };

  // A failing flush or close fails the commit, which then leaves nothing,
  // as PendingOutput::commit does.
  class Output final : public OutputFile {
   public:
    Output(std::unique_ptr<OutputFile> real, FaultyDisk& disk, bool target)
        : real_(std::move(real)), disk_(disk), target_(target) {}
    Error write(ConstBytes buf) override {
      if (target_ && disk_.fault_ == Fault::kWrite) return disk_.inject();
      return real_->write(buf);
    }
    Error commit() override {
      if (target_ && (disk_.fault_ == Fault::kFlush || disk_.fault_ == Fault::kClose)) {
        real_->discard();
        return disk_.inject();
      }
      return real_->commit();
    }
    void discard() override { real_->discard(); }

   private:
    std::unique_ptr<OutputFile> real_;
    FaultyDisk& disk_;
    bool target_;
  };

  Error inject() {
    ++injected_;
    return cause_;
  }

  Fault fault_;
  Error cause_;
  std::string onlyOutput_;
  int injected_ = 0;
};

using DiskDecrypter = Error (*)(Disk&, const std::string&, const std::string&, const std::string&, Durability);

// The input of each decrypter, made by the peers.
std::string inputOf(std::string_view name, const std::string& plain) {
  if (name == "aes") return test::opensslAes(plain, kPw);
  if (name == "blowfish") return test::opensslBlowfish(plain, kPw);
  if (name == "uploader") return test::uploaderFile(plain, kPw);
  test::ScratchDir members;
  test::writeFile(members.file("a.cfg.enc"), test::opensslBlowfish(plain, kPw));
  test::writeFile(members.file("b.bin"), test::uploaderFile(plain, kPw));
  auto r = test::run({"tar", "-C", members.path(), "-czf", members.file("old.tgz"), "a.cfg.enc", "b.bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  return test::readFile(members.file("old.tgz"));
}

class DiskFaults : public ::testing::Test {
 protected:
  void SetUp() override { test::setEnv("TMPDIR", tmp.path()); }
  void TearDown() override { test::unsetEnv("TMPDIR"); }

  struct Run {
    Error err;
    test::LogCapture log;
  };
  // Runs `fn` on `disk` over the input of `name`, an earlier output at the
  // output's name; `run.err` is what it returns.
  void decrypt(DiskDecrypter fn, std::string_view name, FaultyDisk& disk, Run& run) {
    test::writeFile(dir.file("in.enc"), inputOf(name, test::randomBytes(20000, 3)));
    test::writeFile(dir.file("out"), "earlier output");
    run.err = fn(disk, dir.file("in.enc"), dir.file("out"), kPw, Durability::kSynced);
  }
  // Nothing was left behind and the earlier output is as it was.
  void expectNothingLeft() {
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.enc", "out"}));
    EXPECT_EQ(test::readFile(dir.file("out")), "earlier output");
    EXPECT_TRUE(tmp.list().empty());
  }

  test::ScratchDir dir, tmp;
  const Error cause = Error::make("write /x: Input/output error", 5);
};

struct Named {
  const char* name;
  DiskDecrypter fn;
};
const Named kStreams[] = {{"aes", aesDecryptOn}, {"blowfish", bfDecryptOn}, {"uploader", bfwDecryptOn}};

TEST_F(DiskFaults, AFailingWriteIsLoggedAndReturned) {
  ORVANE_NEEDS_PEERS();
  for (const auto& d : kStreams) {
    SCOPED_TRACE(d.name);
    FaultyDisk disk(Fault::kWrite, cause);
    Run run;
    decrypt(d.fn, d.name, disk, run);
    EXPECT_EQ(run.err, cause);
    EXPECT_GT(disk.injected(), 0);
    EXPECT_TRUE(run.log.contains("error Write failed: " + cause.text())) << run.log.joined();
    expectNothingLeft();
  }
}

TEST_F(DiskFaults, AFailingFlushOrCloseOfTheOutputIsLoggedAndReturned) {
  ORVANE_NEEDS_PEERS();
  for (Fault fault : {Fault::kFlush, Fault::kClose}) {
    for (const auto& d : kStreams) {
      SCOPED_TRACE(std::string(d.name) + (fault == Fault::kFlush ? ", flush" : ", close"));
      FaultyDisk disk(fault, cause);
      Run run;
      decrypt(d.fn, d.name, disk, run);
      EXPECT_EQ(run.err, cause);
      EXPECT_EQ(disk.injected(), 1);
      EXPECT_TRUE(run.log.contains("error Failed to save the output file: " + cause.text())) << run.log.joined();
      expectNothingLeft();
    }
  }
}

TEST_F(DiskFaults, TheOutputIsClosedAfterItsFailureIsLogged) {
  ORVANE_NEEDS_PEERS();
  struct Case {
    DiskDecrypter fn;
    const char* name;
    std::vector<std::string> lastLines;
  } cases[] = {
      {bfDecryptOn,
       "blowfish",
       {"error Write failed: " + cause.text(), "error Decryption failed: " + cause.text(),
        "debug Closing decrypted file"}},
      {bfwDecryptOn,
       "uploader",
       {"error Write failed: " + cause.text(), "debug Closing output file", "debug Closing input file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyDisk disk(Fault::kWrite, cause);
    Run run;
    decrypt(c.fn, c.name, disk, run);
    std::vector<std::string> lines = run.log.lines();
    ASSERT_GE(lines.size(), c.lastLines.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<ptrdiff_t>(c.lastLines.size()), lines.end()),
              c.lastLines);
  }
}

TEST_F(DiskFaults, AFailingCloseOfTheInputChangesNothing) {
  ORVANE_NEEDS_PEERS();
  for (const Named& d : {Named{"uploader", bfwDecryptOn}, Named{"legacy", oldAppDecryptOn}}) {
    SCOPED_TRACE(d.name);
    FaultyDisk disk(Fault::kInputClose, cause);
    Run run;
    decrypt(d.fn, d.name, disk, run);
    EXPECT_FALSE(run.err) << run.err.text();
    EXPECT_GT(disk.injected(), 0);
    EXPECT_NE(test::readFile(dir.file("out")), "earlier output");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.enc", "out"}));
    EXPECT_TRUE(tmp.list().empty());
  }
}

TEST_F(DiskFaults, TheLegacyArchiveReportsFailuresOfItsMembersAndOfItsOutput) {
  ORVANE_NEEDS_PEERS();
  struct Case {
    const char* name;
    Fault fault;
    bool onlyTheOutput;
    std::string logged;
  } cases[] = {
      {"a member's write", Fault::kWrite, false, "error Write failed: "},
      {"a member's close", Fault::kClose, false, "error Failed to save the output file: "},
      {"the output's write", Fault::kWrite, true, "error Gzip writer failed: "},
      {"the output's flush", Fault::kFlush, true, "error Failed to save the output file: "},
      {"the output's close", Fault::kClose, true, "error Failed to save the output file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyDisk disk(c.fault, cause, c.onlyTheOutput ? dir.file("out") : "");
    Run run;
    decrypt(oldAppDecryptOn, "legacy", disk, run);
    EXPECT_EQ(run.err, cause);
    EXPECT_GT(disk.injected(), 0);
    EXPECT_TRUE(run.log.contains(c.logged + cause.text())) << run.log.joined();
    EXPECT_EQ(run.log.contains("Adding tar headers"), c.onlyTheOutput);
    expectNothingLeft();
  }
}

}  // namespace
}  // namespace orvane
