// Errors carry a kind set where they are made; control flow asks for it.
#include <gtest/gtest.h>

#include "decrypter/error.h"
#include "decrypter/job.h"
#include "decrypter/platform/file.h"
#include "decrypter/platform/output.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

// Passes when err.is(kind) holds; on failure prints the error's text and its kind as an integer.
void kindIs(const Error& err, ErrorKind kind) {
  EXPECT_TRUE(err.is(kind)) << err.text() << " is of kind " << static_cast<int>(err.kind());
}

TEST(Error, TheMakersSetTheKind) {
  EXPECT_FALSE(Error());
  kindIs(Error(), ErrorKind::kNone);
  kindIs(Error::make("unexpected EOF"), ErrorKind::kBadContent);
  // Any text given to make, even an empty one, yields kBadContent.
  kindIs(Error::make(""), ErrorKind::kBadContent);
  kindIs(Error::eof(), ErrorKind::kEndOfInput);
  kindIs(Error::cancelled(), ErrorKind::kCancelled);
  kindIs(Error::busy("lock x: held by another decryption"), ErrorKind::kBusy);
  EXPECT_EQ(Error::eof().text(), "EOF");
  EXPECT_EQ(Error::cancelled().text(), kCancelled);
}

// The kind follows the mark, not the text: rewording changes no decision.
TEST(Error, TheTextDecidesNothing) {
  kindIs(Error::make("EOF"), ErrorKind::kBadContent);
  kindIs(Error::make(kCancelled), ErrorKind::kBadContent);
  // Equality looks beyond the text: eof() has the text "EOF" too, yet a made error with that text
  // is not equal to it.
  EXPECT_NE(Error::make("EOF"), Error::eof());
  EXPECT_NE(Error::make(kCancelled), Error::cancelled());
  EXPECT_EQ(Error::cancelled(), Error::cancelled());
}

TEST(Error, TheSystemsErrorsHaveTheirKinds) {
  test::ScratchDir dir;
  auto missing = File::openRead(dir.file("missing"));
  ASSERT_FALSE(missing);
  kindIs(missing.error(), ErrorKind::kNotFound);
  // Besides the kind, an error from the system keeps the system's nonzero code.
  EXPECT_NE(missing.error().sysCode(), 0);

  ASSERT_TRUE(File::createNew(dir.file("here")));
  auto again = File::createNew(dir.file("here"));
  ASSERT_FALSE(again);
  kindIs(again.error(), ErrorKind::kExists);
  // makeDirNew on the name of an existing file reports kExists as well.
  kindIs(fs::makeDirNew(dir.file("here")), ErrorKind::kExists);
}

TEST(Error, AHeldOutputLockIsBusy) {
  test::ScratchDir dir;
  auto lock = OutputLock::acquire(dir.file("out"));
  ASSERT_TRUE(lock) << lock.error().text();
  // The first lock is still held here because lock stays in scope, so this second acquire must
  // fail.
  auto again = OutputLock::acquire(dir.file("out"));
  ASSERT_FALSE(again);
  kindIs(again.error(), ErrorKind::kBusy);
}

TEST(Error, ACancelledJobsErrorIsCancelled) {
  Job job;
  JobScope scope(job);
  // With job in scope, checkCancelled returns no error until job.cancel() is called.
  EXPECT_FALSE(checkCancelled());
  job.cancel();
  kindIs(checkCancelled(), ErrorKind::kCancelled);
}

}  // namespace
}  // namespace orvane
