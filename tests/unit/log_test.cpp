/*
 * Captures standard error around the logging calls to check a finished line: a timestamp, the
 * formatted text and a single newline. Control characters in an argument must come out as visible
 * escapes, so outside text can neither begin a second line nor send terminal sequences. A table
 * checks the escaping alone, and a death test checks the fatal call's output with its exit status.
 */
#include "log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace kestrova {
namespace {

TEST(Logger, PrefixesLocalDateAndTime) {
  ::testing::internal::CaptureStderr();
  logf("hello {} {}", "world", 42);
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, ::testing::MatchesRegex(
                       "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} hello world 42\n"));
}

TEST(Logger, TextsFromOutsideCannotStartALineOrDriveTheTerminal) {
  ::testing::internal::CaptureStderr();
  logf("Event emitted: alert (message: {})", "ok\n2025/10/30 06:40:55 Event emitted: forged");
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_THAT(out,
              ::testing::EndsWith("(message: ok\\n2025/10/30 06:40:55 Event emitted: forged)\n"));
}

TEST(EscapeControls, Table) {
  // Literals are split after \x9b because a hex escape would swallow the digits 3 and 1 behind it.
  // The nul case passes its length, 7, or the string would end at the zero byte.
  const std::pair<std::string, std::string> cases[] = {
      {"Selamat Datang", "Selamat Datang"},
      {"Mohon Tunggu\\nProcessing", "Mohon Tunggu\\nProcessing"},  // as sent: not a break
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\u009b31m"},  // U+009B, the one-byte CSI
      {"lone \x9b"
       "31m",
       "lone \\x9b31m"},  // not UTF-8
      {"caf\xc3\xa9 \xe2\x82\xac \xef\xbf\xbd", "caf\xc3\xa9 \xe2\x82\xac \xef\xbf\xbd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escapeControls(in), out) << in;
}

TEST(Logger, FatalLineEndsTheProcessWithStatusOne) {
  // This style re-executes the test program for the death test instead of continuing in a bare
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fatalf("Failed to start API server: {}", "boom"), ::testing::ExitedWithCode(1),
              "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} Failed to start API server: boom");
}

}  // namespace
}  // namespace kestrova
