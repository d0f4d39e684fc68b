#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "log.h"

namespace kestrova {
namespace {

TEST(Logger, PrefixesLocalDateAndTime) {
  ::testing::internal::CaptureStderr();
  logf("hello {} {}", "world", 42);
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, ::testing::MatchesRegex(
                       "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} hello world 42\n"));
}

TEST(Logger, FatalLineEndsTheProcessWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fatalf("Failed to start API server: {}", "boom"), ::testing::ExitedWithCode(1),
              "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} Failed to start API server: boom");
}

}  // namespace
}  // namespace kestrova
