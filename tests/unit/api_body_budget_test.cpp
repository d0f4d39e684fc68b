// Request bodies: grown in place across the size where they move into pages
// of their own, copied and moved whole, and a reservation the system refuses
// leaves the bytes as they were; the budget that bounds the bodies held at
// once.
#include <gtest/gtest.h>

#include <string>

#include "api/body_budget.h"
#include "http/http.h"
#include "records/json.h"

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

// Bodies arriving in pieces, side by side, as connections deliver them.
TEST(BodyBudget, BodiesGrowWithinTheBudgetAndARefusedOneIsLeftAsItWas) {
  constexpr std::size_t kLargest = 256 * 1024;
  BodyBudget budget(2 * (kLargest + kJsonPadding), kLargest);
  const std::string piece = pattern(4096 + 3);

  RequestBody first, second, third;
  std::size_t firstHeld = 0, secondHeld = 0, thirdHeld = 0;
  std::string expected;
  while (expected.size() + piece.size() <= kLargest) {
    ASSERT_TRUE(budget.append(first, firstHeld, piece));
    ASSERT_TRUE(budget.append(second, secondHeld, piece));
    expected += piece;
  }
  EXPECT_EQ(std::string_view(first), expected);
  EXPECT_EQ(std::string_view(second), expected);
  // No body takes more than the largest one's room, whatever its growth.
  EXPECT_LE(firstHeld, kLargest + kJsonPadding);
  EXPECT_GE(first.capacity(), first.size() + kJsonPadding);
  EXPECT_EQ(budget.held(), firstHeld + secondHeld);

  // Two full bodies fill it: a third finds no room, and holds nothing.
  ASSERT_TRUE(budget.append(first, firstHeld, std::string(kLargest - first.size(), 'x')));
  ASSERT_TRUE(budget.append(second, secondHeld, std::string(kLargest - second.size(), 'x')));
  EXPECT_FALSE(budget.append(third, thirdHeld, piece));
  EXPECT_EQ(thirdHeld, 0u);
  EXPECT_EQ(third.size(), 0u);

  // A finished body gives its room back to the next one.
  budget.release(first, firstHeld);
  EXPECT_EQ(firstHeld, 0u);
  EXPECT_EQ(first.size(), 0u);
  EXPECT_TRUE(budget.append(third, thirdHeld, piece));
  budget.release(second, secondHeld);
  budget.release(third, thirdHeld);
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace kestrova
