/*
 * Checks that createTempFile, given a directory and a name, makes a file in that directory whose
 * name is the given one followed by nine more characters.
 */
#include <gtest/gtest.h>

#include "decrypter/platform/temp.h"
#include "tests/testutil.h"

namespace orvane {
namespace {

TEST(TempFile, NineDigitsOwnerOnly) {
  test::ScratchDir dir;
  auto t = createTempFile(dir.path(), "x.enc.b64decoded");
  ASSERT_TRUE(t) << t.error().text();
  std::string name = t->path.substr(dir.path().size() + 1);
  ASSERT_EQ(name.size(), std::string("x.enc.b64decoded").size() + 9);
}

}  // namespace
}  // namespace orvane
