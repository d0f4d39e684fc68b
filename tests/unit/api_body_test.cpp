// Request bodies: grown in place across the size where they move into pages
// of their own, copied and moved whole, and a reservation the system refuses
// leaves the bytes as they were.
#include <gtest/gtest.h>

#include <string>

#include "http.h"

namespace kestrova {
namespace {

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return text;
}

TEST(RequestBody, GrowsInPiecesAcrossTheMappedSizeAndKeepsEveryByte) {
  const std::string expected = pattern(3 * 1024 * 1024 + 123);
  RequestBody body;
  for (std::size_t at = 0; at < expected.size(); at += 16 * 1024 + 7) {
    const std::size_t count = std::min<std::size_t>(16 * 1024 + 7, expected.size() - at);
    // As the server does: room first (with spare after the end), then the bytes.
    ASSERT_TRUE(body.reserve(body.size() + count + 64));
    body.append(expected.data() + at, count);
  }
  EXPECT_EQ(std::string_view(body), expected);
  EXPECT_GE(body.capacity() - body.size(), 64u);

  RequestBody copy = body;
  RequestBody moved = std::move(body);
  EXPECT_EQ(std::string_view(copy), expected);
  EXPECT_EQ(std::string_view(moved), expected);
  EXPECT_EQ(body.size(), 0u);  // NOLINT: a moved-from body is empty

  moved.release();
  EXPECT_EQ(std::string_view(moved), "");
  moved = "{}";
  EXPECT_EQ(std::string_view(moved), "{}");
}

TEST(RequestBody, ARefusedReservationKeepsTheBytes) {
  for (const std::size_t size : {std::size_t{10}, std::size_t{2 * 1024 * 1024}}) {
    RequestBody body(pattern(size));
    EXPECT_FALSE(body.reserve(std::size_t{1} << 60)) << size;
    EXPECT_EQ(std::string_view(body), pattern(size)) << size;
  }
}

}  // namespace
}  // namespace kestrova
