// open_or_die's report: which error numbers have a message of their own.
#include "cli/open_or_die.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(OpenOrDie, TellsKnownErrorNumbersFromUnknownOnes) {
  for (int err : {ENOENT, EACCES, EISDIR, ENOSPC, EROFS}) {
    SCOPED_TRACE(err);
    EXPECT_TRUE(has_system_message(err));
  }
  for (int err : {-1, 4242, 987653}) {
    SCOPED_TRACE(err);
    EXPECT_FALSE(has_system_message(err));
  }
}
